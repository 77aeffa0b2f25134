#pragma once

#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace editortest
{

/** True when a display is there to put windows on (the test command provides one with Xvfb). */
[[nodiscard]] bool haveDisplay();

/** The component and its children as they would appear on screen, at 1:1 scale. */
[[nodiscard]] juce::Image render(juce::Component& component);

/** The editor inside a parent at its zoom, drawn through its transform as a host's window draws it. */
[[nodiscard]] juce::Image renderAtZoom(VocoderEditor& editor);

/** Moves the pointer over a point of the component's window (which may lie outside it), as the window
    system reports a move: the real pointer too, since the framework asks the window system where it is. */
void movePointerTo(juce::Component& component, juce::Point<int> inComponent);

/** 0..255: mean of red, green and blue. */
[[nodiscard]] int brightness(juce::Colour c);

/** A prepared processor with an open editor whose timer is stopped, so each test drives the ticks. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Runs `count` readout ticks. */
    void tick(int count = 1);

    /** Puts the editor in a window of its own and gives that window the keyboard focus, as a host's
        window has once the user clicks in it; false if the focus did not arrive. JUCE's pop-up menus
        close themselves when no window of the process has the focus (the user has gone to another
        application), and on a bare X server, with no window manager, none has it. */
    [[nodiscard]] bool showInFocusedWindow();

    std::unique_ptr<VocoderProcessor> processor;
    std::unique_ptr<VocoderEditor> editor;
};

/** The editor in a focused window, keys typed through the window's peer as the window system
    delivers them. */
class WindowedEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        ASSERT_TRUE(showInFocusedWindow());
        peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
    }

    void press(const juce::KeyPress& key) { peer->handleKeyPress(key); }

    void type(const juce::String& text)
    {
        for (auto c : text)
            press(juce::KeyPress(int(c), juce::ModifierKeys(), c));
    }

    /** A press and release at a point of the face, with the button the modifiers name. */
    void click(juce::Point<float> at, int buttonModifier = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(buttonModifier), juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now + 10);
    }

    juce::ComponentPeer* peer = nullptr;
};

} // namespace editortest
