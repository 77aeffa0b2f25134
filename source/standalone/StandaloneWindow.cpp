/*
 * Builds the window around the processor and joins its editor, on-screen keyboard, audio device
 * and saved settings. The content component takes its size from the editor at its current zoom,
 * and the window follows the content. Mute and keyboard changes go through the window's setters,
 * which update the live object and the property set together. Construction takes the default state
 * first, then builds the content, restores the settings, opens the device and places the window.
 * Destruction saves first, then detaches the audio and MIDI callbacks before the content goes.
 */
#include "StandaloneWindow.h"

#include "UiKit.h"

namespace standalone
{
namespace
{
// Keys of the settings file; the same as JUCE's own Standalone used, so a user's device, mute,
// window position and plug-in state carry over.
constexpr const char* kAudioSetupKey = "audioSetup";
constexpr const char* kMuteKey = "shouldMuteInput";
constexpr const char* kStateKey = "filterState";
constexpr const char* kWindowXKey = "windowX";
constexpr const char* kWindowYKey = "windowY";
constexpr const char* kKeyboardKey = "keyboardShown";

// Opened by default; the settings panel offers up to kMostInputs.
constexpr int kVoiceChannels = 2;
constexpr int kMostInputs = 4; // the voice and the side chain
constexpr int kMostOutputs = 2;

/** The audio settings: the feedback guard, the device, its channels and the MIDI inputs. */
class SettingsPanel : public juce::Component
{
public:
    // The selector accepts 0 to 4 inputs and 0 to 2 outputs, lists MIDI inputs but no MIDI output,
    // and shows channels as stereo pairs, so inputs 3 and 4 are switched together.
    SettingsPanel(juce::AudioDeviceManager& devices, StandaloneWindow& windowIn)
        : window(windowIn)
        , selector(devices, 0, kMostInputs, 0, kMostOutputs, true, false, true, false)
    {
        // No notification: showing the present state must not count as a change by the user.
        muteButton.setToggleState(window.host.isInputMuted(), juce::dontSendNotification);
        muteButton.onClick = [this] { window.setInputMuted(muteButton.getToggleState()); };
        sidechainNote.setText("Make inputs 3 + 4 active to feed the side chain: the carrier of the "
                              "SIDECHAIN source.",
                              juce::dontSendNotification);
        sidechainNote.setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(muteButton);
        addAndMakeVisible(sidechainNote);
        addAndMakeVisible(selector);
        // Comes last because it triggers resized, which places the children added above.
        setSize(500, 560);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        // Placing the selector below calls childBoundsChanged; the flag keeps that from resizing
        // the panel in the middle of its own layout.
        const juce::ScopedValueSetter<bool> placing(layingOut, true);
        auto r = getLocalBounds().reduced(8, 6);
        muteButton.setBounds(r.removeFromTop(26).withTrimmedLeft(r.proportionOfWidth(0.35f)));
        // The selector sets its own height to what its rows need; the note goes under it.
        selector.setBounds(r.getX(), r.getY() + 6, r.getWidth(), juce::jmax(selector.getHeight(), 100));
        sidechainNote.setBounds(r.getX(), selector.getBottom() + 4, r.getWidth(), 36);
    }

    void childBoundsChanged(juce::Component* child) override
    {
        // The selector changes its height when its rows change, and the panel follows. The 50 px
        // are the 4 px gap, the 36 px note and 10 px of margin.
        if (child == &selector && !layingOut)
            setSize(getWidth(), selector.getBottom() + 50);
    }

private:
    StandaloneWindow& window;
    bool layingOut = false;
    juce::ToggleButton muteButton{ "Mute audio input (avoids a feedback loop)" };
    juce::Label sidechainNote;
    juce::AudioDeviceSelectorComponent selector;
};
} // namespace

//==============================================================================
StandaloneContent::Notice::Notice()
{
    // Opaque means nothing is drawn behind the notice, so paint has to cover its whole area.
    setOpaque(true);
    text.setText("Audio input is muted to avoid feedback loop", juce::dontSendNotification);
    text.setColour(juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible(text);
    addAndMakeVisible(settingsButton);
    settingsButton.setButtonText("Settings...");
}

void StandaloneContent::Notice::paint(juce::Graphics& g)
{
    auto r = getLocalBounds();
    g.setColour(juce::Colours::darkgoldenrod);
    // removeFromBottom also shortens `r`, so the yellow fill below stops above this one-pixel
    // line.
    g.fillRect(r.removeFromBottom(1));
    g.setColour(juce::Colours::lightgoldenrodyellow);
    g.fillRect(r);
}

void StandaloneContent::Notice::resized()
{
    auto r = getLocalBounds().reduced(5);
    settingsButton.setBounds(r.removeFromRight(70));
    text.setBounds(r);
}

StandaloneContent::StandaloneContent(juce::AudioProcessor& processor, juce::MidiKeyboardState& keyboardState)
    : processorRef(processor)
    , editor(processor.createEditorIfNeeded())
    , keyboard(keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    // The callback is looked up at the click, not copied here, because the window assigns it only
    // after this constructor has run.
    notice.settingsButton.onClick = [this]
    {
        if (onSettingsClicked)
            onSettingsClicked();
    };
    // Added hidden; setNoticeShown decides when it appears.
    addChildComponent(notice);

    // The rack's own inks: warm white keys, the VOICE pink for a key held down.
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, ui::colours::text);
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, ui::colours::panel);
    keyboard.setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, ui::colours::border);
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, ui::colours::voice);
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                       ui::colours::voice.withAlpha((juce::uint8) 0x50));
    keyboard.setColour(juce::MidiKeyboardComponent::shadowColourId,
                       juce::Colours::black.withAlpha((juce::uint8) 0x40));
    keyboard.setAvailableRange(kLowestNote, kHighestNote);
    // The computer keys A to K play C3 to C4, beginning on the robot's default note.
    keyboard.setKeyPressBaseOctave(4);
    // Concerns the octave names only, not the notes played: note 60 reads C4, so the lowest key,
    // 36, reads C2.
    keyboard.setOctaveForMiddleC(4);
    // layOut fits the whole range into the width, so there is nothing to scroll to.
    keyboard.setScrollButtonsVisible(false);
    keyboard.setTitle("Keyboard");
    keyboard.setWantsKeyboardFocus(true);
    addChildComponent(keyboard);

    // A processor may have no editor. layOut then does nothing and the content keeps its size.
    if (editor != nullptr)
    {
        addAndMakeVisible(*editor);
        // This is how a zoom, which changes the editor's transform, leads to a new layout.
        editor->addComponentListener(this);
    }
    // The window fits itself to this component right after construction, so the size must be
    // settled by now.
    layOut();
}

StandaloneContent::~StandaloneContent()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        // The processor keeps a pointer to its active editor and must be told to forget it before
        // the editor is deleted. This also means the content has to be destroyed before the
        // processor.
        processorRef.editorBeingDeleted(editor.get());
        editor = nullptr;
    }
}

void StandaloneContent::setKeyboardShown(bool shown)
{
    // Visibility is set first because layOut reads it to decide whether the keyboard takes up
    // room.
    keyboard.setVisible(shown);
    layOut();
}

void StandaloneContent::setNoticeShown(bool shown)
{
    notice.setVisible(shown);
    layOut();
}

void StandaloneContent::paint(juce::Graphics& g)
{
    g.fillAll(ui::colours::panel);
}

void StandaloneContent::resized()
{
    layOut();
}

void StandaloneContent::componentMovedOrResized(juce::Component&, bool, bool)
{
    // A zoom changes the face's transform, which arrives here as a move.
    layOut();
}

// Stacks notice, editor and keyboard from the top down, then sizes this component to the result.
// For a face 600 px high with both extras shown, that is 30 + 600 + 90 = 720 px.
void StandaloneContent::layOut()
{
    // Placing the face moves it, which calls back here.
    if (editor == nullptr || layingOut)
        return;
    const juce::ScopedValueSetter<bool> once(layingOut, true);
    const int top = notice.isVisible() ? kNoticeHeight : 0;
    // In the face's own coordinates, so that its corner lands under the notice whatever its scale.
    const auto scale = editor->getTransform();
    // The position is multiplied by the transform too. At a zoom of 1.5 with the notice shown, y
    // becomes 30 / 1.5 = 20, which lands at 30 on screen.
    editor->setTopLeftPosition(
        juce::Point<float>(0.0f, (float) top).transformedBy(scale.inverted()).roundToInt());
    // The area after the transform: an 800 by 600 editor at 1.5 gives 1200 by 900. The editor's
    // own width and height would leave the zoom out.
    const auto face = getLocalArea(editor.get(), editor->getLocalBounds());

    int bottom = face.getBottom();
    if (keyboard.isVisible())
    {
        // As wide as the face at any zoom, and always as high: the window outside the face keeps its
        // size, which the zoom menu counts on when it tells which steps fit the screen.
        keyboard.setBounds(0, face.getBottom(), face.getWidth(), kKeyboardHeight);
        // A face 1080 px wide gives white keys of 30 px, so the range fills the width exactly.
        keyboard.setKeyWidth((float) face.getWidth() / 36.0f); // the five octaves' 36 white keys
        bottom = keyboard.getBottom();
    }
    notice.setBounds(0, 0, face.getWidth(), kNoticeHeight);
    // This calls resized and so layOut again, where `layingOut` ends the recursion. The window
    // resizes itself around the new size.
    setSize(face.getWidth(), bottom);
}

//==============================================================================
StandaloneWindow::StandaloneWindow(std::unique_ptr<juce::AudioProcessor> processorToPlay,
                                   juce::PropertySet* settingsToUse, bool openAudioDevice)
    : juce::DocumentWindow(
        juce::String(processorToPlay->getName()),
        juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
        juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
    , processor(std::move(processorToPlay))
    , host(*processor)
    , settings(settingsToUse)
{
    // The last argument puts the buttons on the right, leaving the left of the title bar to the
    // Options button.
    setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                               false);
    // Called on Component directly, because ResizableWindow's version expects children to go into
    // the content component, and this button sits in the title bar.
    juce::Component::addAndMakeVisible(optionsButton);
    optionsButton.setTriggeredOnMouseDown(true);
    optionsButton.onClick = [this]
    {
        // The menu answers later, when the window may already be gone; the safe pointer is null by
        // then.
        juce::Component::SafePointer<StandaloneWindow> safe(this);
        optionsMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(optionsButton),
                                    [safe](int chosen)
                                    {
                                        if (safe != nullptr)
                                            safe->handleMenuResult(chosen);
                                    });
    };

    // What "Reset to default state" goes back to.
    processor->getStateInformation(defaultState);
    // Notes played on the on-screen keyboard reach the host's queue this way.
    keyboardState.addListener(&host);

    content = std::make_unique<StandaloneContent>(*processor, keyboardState);
    content->onSettingsClicked = [this] { showAudioSettings(); };
    // `content` keeps the ownership; `true` makes the window follow the content's size.
    setContentNonOwned(content.get(), true);

    // Needs the content, whose notice and keyboard it switches, and must follow the capture of
    // `defaultState`, or a reset would return to the saved state instead.
    restoreSettings(openAudioDevice);
    // Comes last: the notice, the keyboard and a restored editor zoom all change the size that
    // placement works with.
    placeOnScreen();
}

StandaloneWindow::~StandaloneWindow()
{
    if (settings != nullptr)
    {
        // The position is stored only here; saveSettings leaves it out.
        settings->setValue(kWindowXKey, getX());
        settings->setValue(kWindowYKey, getY());
    }
    // Must run while `content` exists, since it asks whether the keyboard is shown.
    saveSettings();
    // The host is detached from MIDI and audio before anything it uses is destroyed. The empty
    // identifier matches the one it was registered with.
    deviceManager.removeMidiInputDeviceCallback({}, &host);
    deviceManager.removeAudioCallback(&host);
    deviceManager.closeAudioDevice();
    keyboardState.removeListener(&host);
    // The window lets go of its pointer before the content is deleted.
    clearContentComponent();
    content = nullptr;
}

// Restores the processor's state and the mute before the audio callback is added, so the first
// block already runs with both.
void StandaloneWindow::restoreSettings(bool openAudioDevice)
{
    if (settings != nullptr)
    {
        juce::MemoryBlock state;
        // Text that does not decode, or decodes to nothing, leaves the processor in its default
        // state.
        if (state.fromBase64Encoding(settings->getValue(kStateKey)) && state.getSize() > 0)
            processor->setStateInformation(state.getData(), (int) state.getSize());
    }
    // Muted unless the settings say otherwise, so a first start cannot feed the speakers back into
    // a microphone.
    setInputMuted(settings == nullptr || settings->getBoolValue(kMuteKey, true));
    setKeyboardShown(settings != nullptr && settings->getBoolValue(kKeyboardKey, false));

    if (!openAudioDevice)
        return;
    // Two inputs open by default; inputs 3 and 4 join when the user makes them active.
    const auto savedSetup = settings != nullptr ? settings->getXmlValue(kAudioSetupKey) : nullptr;
    // A saved setup takes precedence over the two default channel counts. `true` lets JUCE fall
    // back to a default device if the saved one cannot be opened.
    deviceManager.initialise(kVoiceChannels, kMostOutputs, savedSetup.get(), true);
    // An empty identifier stands for all enabled MIDI inputs.
    deviceManager.addMidiInputDeviceCallback({}, &host);
    // If a device is open, this calls audioDeviceAboutToStart at once, which prepares the
    // processor.
    deviceManager.addAudioCallback(&host);
}

void StandaloneWindow::placeOnScreen()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // -100 marks a position that was not saved; if either coordinate has that value, the window is
    // centred instead.
    const int x = settings != nullptr ? settings->getIntValue(kWindowXKey, -100) : -100;
    const int y = settings != nullptr ? settings->getIntValue(kWindowYKey, -100) : -100;
    if (x != -100 && y != -100)
    {
        // Where it was, but never off the screen it was on.
        const auto area = displays.getDisplayForRect({ x, y, getWidth(), getHeight() })->userArea;
        // On an area from 0 to 1920, a window 1000 wide saved at x = 1500 moves to 920. For a
        // window wider than the area, the inner jmax keeps the upper limit from falling below the
        // lower one, so its left edge stays visible.
        setTopLeftPosition(
            juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - getWidth()), x),
            juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - getHeight()), y));
        return;
    }
    if (const auto* display = displays.getPrimaryDisplay())
        setCentrePosition(display->userArea.getCentre());
}

// Runs on a quit request, on the close button and in the destructor, so it must bear being called
// repeatedly.
void StandaloneWindow::saveSettings()
{
    if (settings == nullptr)
        return;
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    settings->setValue(kStateKey, state.toBase64Encoding());
    settings->setValue(kMuteKey, host.isInputMuted());
    settings->setValue(kKeyboardKey, isKeyboardShown());
    // JUCE returns null while no device setup has been chosen explicitly; the stored one, if any,
    // then stays.
    if (auto setup = deviceManager.createStateXml())
        settings->setValue(kAudioSetupKey, setup.get());
}

juce::PopupMenu StandaloneWindow::optionsMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(audioSettings, "Audio/MIDI Settings...");
    menu.addItem(showKeyboard, "Show keyboard", true, isKeyboardShown());
    menu.addSeparator();
    menu.addItem(saveState, "Save current state...");
    menu.addItem(loadState, "Load a saved state...");
    menu.addSeparator();
    menu.addItem(resetState, "Reset to default state");
    return menu;
}

// The item IDs start at 1 because a menu dismissed without a choice reports 0, which ends in the
// default case.
void StandaloneWindow::handleMenuResult(int itemId)
{
    switch (itemId)
    {
        case audioSettings:
            showAudioSettings();
            break;
        case showKeyboard:
            setKeyboardShown(!isKeyboardShown());
            break;
        case saveState:
            askForStateFileToSave();
            break;
        case loadState:
            askForStateFileToLoad();
            break;
        case resetState:
            processor->setStateInformation(defaultState.getData(), (int) defaultState.getSize());
            // The stored state goes too, until the next saveSettings writes the current one.
            if (settings != nullptr)
                settings->removeValue(kStateKey);
            break;
        default:
            break;
    }
}

void StandaloneWindow::setKeyboardShown(bool shown)
{
    content->setKeyboardShown(shown);
    if (settings != nullptr)
        settings->setValue(kKeyboardKey, shown);
    // Shown from the menu, it takes the computer keyboard at once.
    if (shown && isShowing())
        content->keyboard.grabKeyboardFocus();
}

// The restored setting and the settings panel's button both come through here, which keeps the
// host, the notice and the stored value in step.
void StandaloneWindow::setInputMuted(bool muted)
{
    host.setInputMuted(muted);
    content->setNoticeShown(muted);
    if (settings != nullptr)
        settings->setValue(kMuteKey, muted);
}

void StandaloneWindow::showAudioSettings()
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the panel and deletes it on closing, so each opening builds a new one from
    // the current state.
    options.content.setOwned(new SettingsPanel(deviceManager, *this));
    options.dialogTitle = "Audio/MIDI Settings";
    options.dialogBackgroundColour =
        options.content->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    // Applies to the user's dragging; the panel still changes its own height with the selector.
    options.resizable = false;
    options.launchAsync();
}

void StandaloneWindow::askForStateFileToSave()
{
    // Held in a member because launchAsync returns at once, and the chooser has to live until the
    // user answers.
    chooser = std::make_unique<juce::FileChooser>(
        "Save current state", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::warnAboutOverwriting,
                         [this](const juce::FileChooser& fc)
                         {
                             // An empty result means the dialog was cancelled.
                             if (fc.getResult() == juce::File{})
                                 return;
                             juce::MemoryBlock state;
                             // The state is taken once the file is chosen, not when the dialog
                             // opens. It is written as raw bytes, without the Base64 text used in
                             // the settings.
                             processor->getStateInformation(state);
                             // replaceWithData writes a temporary file first and then swaps it in,
                             // so a failed write leaves the existing file as it was.
                             if (!fc.getResult().replaceWithData(state.getData(), state.getSize()))
                                 juce::AlertWindow::showMessageBoxAsync(
                                     juce::MessageBoxIconType::WarningIcon, "Error whilst saving",
                                     "Couldn't write to the specified file!");
                         });
}

void StandaloneWindow::askForStateFileToLoad()
{
    chooser = std::make_unique<juce::FileChooser>(
        "Load a saved state", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [this](const juce::FileChooser& fc)
                         {
                             if (fc.getResult() == juce::File{})
                                 return;
                             juce::MemoryBlock state;
                             // Hands the processor the file's bytes unchanged, the counterpart of
                             // the raw save above. If reading fails, the current state stays.
                             if (fc.getResult().loadFileAsData(state))
                                 processor->setStateInformation(state.getData(), (int) state.getSize());
                             else
                                 juce::AlertWindow::showMessageBoxAsync(
                                     juce::MessageBoxIconType::WarningIcon, "Error whilst loading",
                                     "Couldn't read from the specified file!");
                         });
}

void StandaloneWindow::closeButtonPressed()
{
    // The window is not deleted here: quit only asks the application to end, and its shutdown then
    // destroys the window.
    saveSettings();
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::resized()
{
    // The base class places the title bar and the content; only the added button is left to do. In
    // a title bar 26 px high it is 18 px high and ends 2 px above the bar's lower edge.
    juce::DocumentWindow::resized();
    optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
}

} // namespace standalone
