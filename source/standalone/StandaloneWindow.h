#pragma once

// The Standalone's window: the face, the on-screen keyboard under it (shown from the Options menu),
// the notice that the input is muted, and the Options menu with the audio settings and the state
// files. It owns the processor, the audio device and the host that joins them, and keeps its settings
// (device, mute, keyboard, window position, the plug-in's state) in a property set.

#include "StandaloneHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace standalone
{

/** What sits in the window under its title bar: the muted-input notice, the face and the keyboard.
    Its size is theirs: the face's at its zoom, the keyboard as wide under it. */
class StandaloneContent : public juce::Component, private juce::ComponentListener
{
public:
    /** The keyboard: the face's width, 90 px high at every zoom, five octaves from C2 (C4 is note 60). */
    static constexpr int kKeyboardHeight = 90;
    static constexpr int kLowestNote = 36;
    static constexpr int kHighestNote = 96;
    static constexpr int kNoticeHeight = 30;

    StandaloneContent(juce::AudioProcessor& processor, juce::MidiKeyboardState& keyboardState);
    ~StandaloneContent() override;

    void setKeyboardShown(bool shown);
    [[nodiscard]] bool isKeyboardShown() const { return keyboard.isVisible(); }
    void setNoticeShown(bool shown);
    [[nodiscard]] bool isNoticeShown() const { return notice.isVisible(); }

    /** Opens the audio settings when the notice's button is clicked. */
    std::function<void()> onSettingsClicked;

    void resized() override;
    void paint(juce::Graphics& g) override;

    juce::AudioProcessor& processorRef;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MidiKeyboardComponent keyboard;

private:
    class Notice : public juce::Component
    {
    public:
        Notice();
        void paint(juce::Graphics& g) override;
        void resized() override;
        juce::Label text;
        juce::TextButton settingsButton;
    };

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    /** Places the face and the keyboard and takes the size they need. */
    void layOut();

    Notice notice;
    bool layingOut = false;
};

class StandaloneWindow : public juce::DocumentWindow
{
public:
    /** Menu item IDs of the Options menu. */
    enum MenuItem
    {
        audioSettings = 1,
        showKeyboard,
        saveState,
        loadState,
        resetState
    };

    /** Plays `processorToPlay` through the audio devices. `settings` keeps the device, the mute, the
        keyboard, the window's position and the plug-in's state; it may be null (nothing is kept). */
    StandaloneWindow(std::unique_ptr<juce::AudioProcessor> processorToPlay, juce::PropertySet* settings,
                     bool openAudioDevice = true);
    ~StandaloneWindow() override;

    [[nodiscard]] juce::PopupMenu optionsMenu() const;
    void handleMenuResult(int itemId);

    void setKeyboardShown(bool shown);
    [[nodiscard]] bool isKeyboardShown() const { return content->isKeyboardShown(); }
    void setInputMuted(bool muted);

    void showAudioSettings();
    /** Writes the plug-in's state (and the keyboard's and device's settings) to the settings. */
    void saveSettings();

    void closeButtonPressed() override;
    void resized() override;

    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioDeviceManager deviceManager;
    StandaloneHost host;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<StandaloneContent> content;

private:
    void restoreSettings(bool openAudioDevice);
    void askForStateFileToSave();
    void askForStateFileToLoad();
    void placeOnScreen();

    juce::PropertySet* settings;
    juce::MemoryBlock defaultState;
    juce::TextButton optionsButton{ "Options" };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneWindow)
};

} // namespace standalone
