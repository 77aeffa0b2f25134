/*
 * Gives the editor tests snapshots, synthetic pointer moves and a fixture that builds a fresh
 * processor and editor for each test. The editor's timer is stopped in set-up, so tests advance it
 * by hand through tick.
 */
#include "EditorFixture.h"

namespace editortest
{

bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

juce::Image renderAtZoom(VocoderEditor& editor)
{
    juce::Component window;
    window.addAndMakeVisible(editor);
    // Mapping through the parent applies any transform on the editor, so a scaled face fits the
    // window uncropped.
    const auto area = window.getLocalArea(&editor, editor.getLocalBounds());
    window.setSize(area.getRight(), area.getBottom());
    auto image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    // The caller keeps ownership; the editor is only detached from this temporary parent.
    window.removeChildComponent(&editor);
    return image;
}

void movePointerTo(juce::Component& component, juce::Point<int> inComponent)
{
    juce::Desktop::setMousePosition(component.localPointToGlobal(inComponent));
    // Needs a component that is itself the desktop window: the peer reads the position as its own
    // coordinates.
    component.getPeer()->handleMouseEvent(
        juce::MouseInputSource::InputSourceType::mouse, inComponent.toFloat(), juce::ModifierKeys(),
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::Time::currentTimeMillis());
}

int brightness(juce::Colour c)
{
    // Integer mean ignoring alpha: (255, 128, 0) gives 383 / 3 = 127.
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3;
}

void EditorTest::SetUp()
{
    processor = testing_helpers::makePreparedProcessor();
    editor = std::make_unique<VocoderEditor>(*processor);
    editor->stopTimer();
}

void EditorTest::TearDown()
{
    // The editor refers to the processor, so it goes first.
    editor.reset();
    processor.reset();
}

void EditorTest::tick(int count)
{
    for (int i = 0; i < count; ++i)
        editor->timerCallback();
}

bool EditorTest::showInFocusedWindow()
{
    editor->setVisible(true);
    editor->addToDesktop(0);
    auto* peer = editor->getPeer();
    if (peer == nullptr)
        return false;
    // The window takes the focus once the server shows it; asking again is harmless.
    return testing_helpers::waitUntil(
        [peer]
        {
            peer->grabFocus();
            return peer->isFocused() && juce::Process::isForegroundProcess();
        });
}

} // namespace editortest
