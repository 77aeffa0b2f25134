// The preset box: its items, what it shows on opening, loading a preset, and following loads made
// elsewhere without loading again.

#include "EditorFixture.h"

using editortest::EditorTest;
using testing_helpers::plainValue;
using testing_helpers::setPlain;

TEST_F(EditorTest, PresetBoxListsTheElevenFactoryProgramsWithIdsOneToEleven)
{
    const char* const names[] = { "Auto Harmony Choir",  "Robot Voice",          "Power Vox",
                                  "Dark Minor Choir",    "Whisper Ghost",        "Deep Machine",
                                  "Lo-Fi Radio Talk",    "Classic Choir (MIDI)", "Glass Pad (MIDI)",
                                  "Talkbox Funk (MIDI)", "Sidechain Classic" };
    ASSERT_EQ(editor->presetBox.getNumItems(), 11);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ(editor->presetBox.getItemId(i), i + 1);
        EXPECT_EQ(editor->presetBox.getItemText(i), names[i]);
    }
    EXPECT_EQ(editor->presetBox.getTextWhenNothingSelected(), "Presets");
}

TEST_F(EditorTest, OpeningShowsTheCurrentProgramWithoutLoadingIt)
{
    editor.reset();
    processor->setCurrentProgram(4);
    setPlain(*processor, "mix", 12.0f); // a tweak that loading the program again would undo
    const int revision = processor->presetRevision.load();

    editor = std::make_unique<VocoderEditor>(*processor);
    editor->stopTimer();
    tick(3);

    EXPECT_EQ(editor->presetBox.getSelectedId(), 5);
    EXPECT_EQ(editor->presetBox.getText(), "Whisper Ghost");
    EXPECT_EQ(processor->presetRevision.load(), revision);
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 12.0f);
    EXPECT_EQ(editor->lastPresetRevision, revision);
}

TEST_F(EditorTest, ChoosingAPresetLoadsItOnceAndTheTimerLeavesItAlone)
{
    const int revision = processor->presetRevision.load();
    editor->presetBox.setSelectedId(9, juce::sendNotificationSync);

    EXPECT_EQ(processor->getCurrentProgram(), 8);
    EXPECT_EQ(processor->presetRevision.load(), revision + 1);
    EXPECT_FLOAT_EQ(plainValue(*processor, "note"), 60.0f); // "Glass Pad (MIDI)" plays from C4
    EXPECT_EQ(editor->lastPresetRevision, revision + 1);

    setPlain(*processor, "width", 3.0f);
    tick(2);
    EXPECT_EQ(editor->presetBox.getSelectedId(), 9);
    EXPECT_EQ(processor->presetRevision.load(), revision + 1);
    EXPECT_FLOAT_EQ(plainValue(*processor, "width"), 3.0f);
}

TEST_F(EditorTest, ClearingTheSelectionLoadsNothing)
{
    const int revision = processor->presetRevision.load();
    editor->presetBox.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(processor->presetRevision.load(), revision);
    EXPECT_EQ(editor->presetBox.getText(), "");
}

TEST_F(EditorTest, HostProgramChangesAndStateLoadsShowWithinOneTick)
{
    // A saved state from another instance on program 9 (ID 10).
    juce::MemoryBlock savedOnProgram9;
    {
        VocoderProcessor other;
        other.setCurrentProgram(9);
        other.getStateInformation(savedOnProgram9);
    }

    struct Case
    {
        const char* name;
        std::function<void()> load;
        int expectedId;
    };
    const Case cases[] = {
        { "host program change", [this] { processor->setCurrentProgram(6); }, 7 },
        { "state load",
          [&] { processor->setStateInformation(savedOnProgram9.getData(), (int) savedOnProgram9.getSize()); },
          10 },
        { "same program again", [this] { processor->setCurrentProgram(9); }, 10 },
        { "first program", [this] { processor->setCurrentProgram(0); }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        editor->presetBox.setSelectedId(3, juce::dontSendNotification); // something else on show
        c.load();
        const int revision = processor->presetRevision.load();
        setPlain(*processor, "mix", 33.0f);

        tick();
        EXPECT_EQ(editor->presetBox.getSelectedId(), c.expectedId);
        EXPECT_EQ(editor->lastPresetRevision, revision);
        // Showing the program did not load it again.
        EXPECT_EQ(processor->presetRevision.load(), revision);
        EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 33.0f);
    }
}

namespace
{
/** The preset list is open: the box says so and its window is up, modal. */
bool presetListIsOpen(VocoderEditor& editor)
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    return editor.presetBox.isPopupActive() && modal.getNumModalComponents() > 0
           && modal.getModalComponent(0) != nullptr && modal.getModalComponent(0)->isShowing();
}

bool noModalComponentLeft()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
}
} // namespace

TEST_F(EditorTest, ClosingTheEditorWhileThePresetListIsOpenClosesTheListFirst)
{
    if (!editortest::haveDisplay())
        GTEST_SKIP() << "needs a display for the pop-up window (the test command runs under Xvfb)";

    ASSERT_TRUE(showInFocusedWindow());
    editor->presetBox.showPopup();
    ASSERT_TRUE(testing_helpers::waitUntil([this] { return presetListIsOpen(*editor); }));

    const int revision = processor->presetRevision.load();
    editor.reset();
    // Closed at once, not later when the menu notices its box has gone: until then it would paint
    // with the editor's look, which has been destroyed with the editor.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        EXPECT_FALSE(desktop.getComponent(i)->isVisible()) << "window " << i << " still showing";
    EXPECT_TRUE(testing_helpers::waitUntil(noModalComponentLeft));
    // The menu's result reaches the box's callback through the message queue.
    testing_helpers::deliverPostedMessages();
    EXPECT_EQ(processor->presetRevision.load(), revision) << "dismissing the list must not choose a preset";

    // A new editor can open its own list again.
    editor = std::make_unique<VocoderEditor>(*processor);
    ASSERT_TRUE(showInFocusedWindow());
    editor->presetBox.showPopup();
    EXPECT_TRUE(testing_helpers::waitUntil([this] { return presetListIsOpen(*editor); }));
    editor.reset();
    EXPECT_TRUE(testing_helpers::waitUntil(noModalComponentLeft));
}
