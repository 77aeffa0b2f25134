// The preset box with the user's own presets: Save As, Save, Rename and Delete through the box, the
// modified mark, a file that cannot be loaded, a failed save, and two instances on one folder.

#include "EditorFixture.h"
#include "FileFaults.h"

#include <cstdlib>

using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{
/** An editor whose preset folder is a fresh one of the test's own (the box finds it through
    XDG_DATA_HOME when it is built). */
class UserPresetBoxTest : public editortest::EditorTest
{
protected:
    // The order matters: the variable is saved and changed before the base SetUp, because the box
    // picks its folder while it is being built. Set any later, it would have the test list and
    // write presets in the user's own folder.
    void SetUp() override
    {
        previousDataHome = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
        setenv("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
        EditorTest::SetUp();
    }
    // Undone in reverse: the base teardown runs while the variable still names the test's folder,
    // then the old value goes back, and the folder is deleted last. A test may also call this and
    // SetUp again to start afresh, since the path in dataHome stays the same.
    void TearDown() override
    {
        EditorTest::TearDown();
        setenv("XDG_DATA_HOME", previousDataHome.toRawUTF8(), 1);
        dataHome.deleteRecursively();
    }

    PresetBox& box() { return editor->presetBox; }

    /** The items of the box (not the commands), "text=id" each. */
    juce::String items()
    {
        // One string holds names, ids and order together, so a single comparison catches a
        // missing, misplaced or wrongly numbered item.
        juce::StringArray all;
        for (int i = 0; i < box().getNumItems(); ++i)
            all.add(box().getItemText(i) + "=" + juce::String(box().getItemId(i)));
        return all.joinIntoString("|");
    }

    /** Runs a command and types the name into the dialog it opens, then confirms. */
    void typeInto(PresetBox::Command command, const juce::String& name)
    {
        // The assertion below leaves this helper and not the calling test. After confirm() a
        // dialog may still be open, with a question about a taken name or with an error, so
        // callers check dialog() for themselves.
        box().runCommand(command);
        ASSERT_NE(box().dialog(), nullptr);
        box().dialog()->nameField.setText(name, false);
        box().dialog()->confirm();
    }

    /** Ticks the editor until the box has that many items, within a deadline. */
    [[nodiscard]] bool ticksUntilItems(int count)
    {
        // The folder is looked at on the editor's ticks, so waiting alone would never change the
        // list; each poll ticks first and then counts. The count takes in the factory presets: 12
        // means the eleven of them and one of the user's.
        return testing_helpers::waitUntil(
            [this, count]
            {
                tick();
                return box().getNumItems() == count;
            },
            10000);
    }

    // This makes a path and no directory. The random part of the name keeps test runs side by side
    // out of each other's presets. It has to be declared before folder, whose initializer reads
    // it.
    juce::File dataHome = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("veska-preset-box-" + juce::Uuid().toString());
    juce::File folder = dataHome.getChildFile("VESKA Vocoder").getChildFile("Presets");
    juce::String previousDataHome;
};

// Written as items() writes it. A factory item's id is its program number plus one, so program 1,
// Robot Voice, has id 2; user presets follow from 1001 in the order listed.
constexpr const char* kFactoryItems =
    "Auto Harmony Choir=1|Robot Voice=2|Power Vox=3|Dark Minor Choir=4|"
    "Whisper Ghost=5|Deep Machine=6|Lo-Fi Radio Talk=7|Classic Choir (MIDI)=8|"
    "Glass Pad (MIDI)=9|Talkbox Funk (MIDI)=10|Sidechain Classic=11";
} // namespace

TEST_F(UserPresetBoxTest, SaveAsListsThePresetUnderTheFactoryOnesAndSaveClearsTheMark)
{
    processor->setCurrentProgram(1);
    tick();
    EXPECT_FALSE(box().showsModified());
    setPlain(*processor, "mix", 55.0f);
    tick();
    EXPECT_TRUE(box().showsModified()) << "Robot Voice with its mix moved";
    // Kept to show below that saving a user preset leaves the host's program number as it was,
    // though the box now shows another name.
    const int program = processor->getCurrentProgram();

    // The spaces around the name are there to be dropped: the file, the item and the box's text
    // all read "My Robot".
    typeInto(PresetBox::saveAsCommand, "  My Robot  ");
    EXPECT_EQ(box().dialog(), nullptr);
    EXPECT_TRUE(folder.getChildFile("My Robot.veskapreset").existsAsFile());
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|My Robot=1001");
    EXPECT_EQ(box().getSelectedId(), 1001);
    EXPECT_EQ(box().getText(), "My Robot");
    EXPECT_FALSE(box().showsModified());
    EXPECT_EQ(processor->getCurrentProgram(), program);

    setPlain(*processor, "mix", 20.0f);
    tick();
    EXPECT_TRUE(box().showsModified());
    box().runCommand(PresetBox::saveCommand);
    EXPECT_FALSE(box().showsModified());
    const auto reading = userpresets::readFile(folder.getChildFile("My Robot.veskapreset"));
    ASSERT_EQ(reading.problem, "");
    // The file is loaded into a second processor, so the values checked can come from nowhere but
    // the file. Mix shows that the later edit was saved, attack that the untouched parameters were
    // saved along with it.
    VocoderProcessor check;
    userpresets::load(check, reading);
    EXPECT_FLOAT_EQ(plainValue(check, "mix"), 20.0f);
    EXPECT_FLOAT_EQ(plainValue(check, "attack"), 1.0f); // Robot Voice's

    // An edit undone is no edit.
    setPlain(*processor, "width", 3.0f);
    tick();
    EXPECT_TRUE(box().showsModified());
    setPlain(*processor, "width", 60.0f); // Robot Voice's width, saved with it
    tick();
    // The mark comes from comparing values and not from noticing that something moved: width goes
    // from 60 to 3 and back to 60, and the mark goes again without a save.
    EXPECT_FALSE(box().showsModified());
}

TEST_F(UserPresetBoxTest, ChoosingAUserPresetLoadsItAndKeepsTheHostsProgram)
{
    userpresets::Folder store{ folder };
    VocoderProcessor source;
    setPlain(source, "mix", 31.0f);
    setPlain(source, "output", -9.0f);
    ASSERT_TRUE(store.save("zeta", source.parameters.copyState(), false).wasOk());
    setPlain(source, "mix", 62.0f);
    ASSERT_TRUE(store.save("Alpha", source.parameters.copyState(), false).wasOk());
    // The two files were written behind the box's back, so it is told to look now. "zeta" was
    // saved first and still comes second: ids follow the sorted names and can shift when a preset
    // is added.
    box().refreshFromFolder();
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|Alpha=1001|zeta=1002");

    processor->setCurrentProgram(6);
    tick();
    const int revision = processor->presetRevision.load();
    // The synchronous notification runs the box's handler before this call returns, so the checks
    // that follow need no message loop.
    box().setSelectedId(1002, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 31.0f);
    EXPECT_FLOAT_EQ(plainValue(*processor, "output"), -9.0f);
    EXPECT_EQ(processor->getCurrentProgram(), 6);
    // Exactly one step: the choice loads the preset once. The editor has already caught up with
    // that revision, and the ticks below must not put the box back to program 6, which is still
    // the host's.
    EXPECT_EQ(processor->presetRevision.load(), revision + 1);
    EXPECT_EQ(editor->lastPresetRevision, revision + 1);
    tick(3);
    EXPECT_EQ(box().getText(), "zeta");
    EXPECT_FALSE(box().showsModified());

    // A reopened editor shows it still.
    editor = std::make_unique<VocoderEditor>(*processor);
    // With the timer stopped and no tick before the next check, the name must have been put in the
    // box as the editor was built.
    editor->stopTimer();
    EXPECT_EQ(editor->presetBox.getText(), "zeta");

    // A program the host selects replaces it, in the box too.
    processor->setCurrentProgram(2);
    tick();
    EXPECT_EQ(box().getSelectedId(), 3);
    EXPECT_FALSE(box().showsModified());
}

TEST_F(UserPresetBoxTest, TheCommandsNeedAUserPresetInForceAndOnlyJoinTheOpenList)
{
    struct Expect
    {
        int id;
        bool enabled;
    };
    // Walks the menu in order, so the expected list gives position as well as id. The menu is
    // built anew on each call and shows what is enabled at that moment.
    auto check = [this](std::initializer_list<Expect> expected)
    {
        // The iterator refers to this menu and does not copy it, so the menu needs a name and must
        // outlive the iterator.
        const auto menu = box().commandMenu();
        juce::PopupMenu::MenuItemIterator it(menu);
        for (const auto& e : expected)
        {
            ASSERT_TRUE(it.next());
            EXPECT_EQ(it.getItem().itemID, e.id);
            EXPECT_EQ(it.getItem().isEnabled, e.enabled) << e.id;
        }
    };
    check({ { 3001, true }, { 3002, false }, { 3003, false }, { 3004, false } });
    typeInto(PresetBox::saveAsCommand, "Mine");
    check({ { 3001, true }, { 3002, true }, { 3003, true }, { 3004, true } });
    // No tick follows: selecting a program takes the user preset out of force at once, and the
    // commands that need one are disabled. "Mine" stays in the list, as its file is still there.
    processor->setCurrentProgram(0);
    check({ { 3001, true }, { 3002, false }, { 3003, false }, { 3004, false } });
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|Mine=1001");
}

TEST_F(UserPresetBoxTest, RenameAndDeleteActOnThePresetInForce)
{
    typeInto(PresetBox::saveAsCommand, "Before");
    // The rename applies to "Before" without its being chosen, because the save just above put it
    // in force.
    typeInto(PresetBox::renameCommand, "After");
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|After=1001");
    EXPECT_EQ(box().getText(), "After");
    EXPECT_FALSE(folder.getChildFile("Before.veskapreset").exists());

    box().runCommand(PresetBox::deleteCommand);
    ASSERT_NE(box().dialog(), nullptr);
    EXPECT_EQ(box().dialog()->messageLabel.getText(), "Delete the preset \"After\"?");
    box().dialog()->cancel(); // asked, and not deleted
    EXPECT_TRUE(folder.getChildFile("After.veskapreset").existsAsFile());

    box().runCommand(PresetBox::deleteCommand);
    box().dialog()->confirm();
    EXPECT_FALSE(folder.getChildFile("After.veskapreset").exists());
    EXPECT_EQ(items(), kFactoryItems);
    // With its preset gone, the box falls back to the host's program, whose item id is the program
    // number plus one.
    EXPECT_EQ(box().getSelectedId(), processor->getCurrentProgram() + 1);
}

TEST_F(UserPresetBoxTest, SavingUnderATakenNameAsksFirst)
{
    setPlain(*processor, "mix", 11.0f);
    typeInto(PresetBox::saveAsCommand, "Pad");
    const auto file = folder.getChildFile("Pad.veskapreset");
    const auto before = file.loadFileAsString();

    // Another mix value makes the new contents differ from the old, so that comparing the file's
    // text can tell a replaced preset from an untouched one.
    setPlain(*processor, "mix", 77.0f);
    // Names are matched without regard to case, so "pad" meets "Pad" and the question quotes the
    // existing spelling. The confirm inside typeInto leads just to this question; a second one is
    // needed to replace.
    typeInto(PresetBox::saveAsCommand, "pad");
    ASSERT_NE(box().dialog(), nullptr);
    EXPECT_EQ(box().dialog()->messageLabel.getText(), "Replace the preset \"Pad\"?");
    box().dialog()->cancel();
    EXPECT_EQ(file.loadFileAsString(), before);

    typeInto(PresetBox::saveAsCommand, "pad");
    box().dialog()->confirm();
    EXPECT_NE(file.loadFileAsString(), before);
    // One item, in the new spelling: the replaced preset is not listed beside the new one.
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|pad=1001");
}

TEST_F(UserPresetBoxTest, AFileThatCannotBeLoadedSaysSoInOneLineAndChangesNothing)
{
    ASSERT_TRUE(folder.createDirectory());
    folder.getChildFile("broken.veskapreset").replaceWithText("\x01\x02 not text");
    box().refreshFromFolder();
    // The unreadable file stays in the list with an id of its own, so it can be chosen, and
    // choosing it is what brings up the message below.
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|broken  (unreadable)=1001");

    setPlain(*processor, "mix", 12.0f);
    tick();
    // An unchanged revision shows that no load took place at all, which the mix value alone could
    // not.
    const int revision = processor->presetRevision.load();
    box().setSelectedId(1001, juce::sendNotificationSync);
    ASSERT_NE(box().dialog(), nullptr);
    EXPECT_EQ(box().dialog()->messageLabel.getText(), "\"broken\" is damaged; nothing was loaded");
    EXPECT_FALSE(box().dialog()->nameField.isVisible());
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 12.0f);
    EXPECT_EQ(processor->presetRevision.load(), revision);
    EXPECT_EQ(box().getSelectedId(), 1); // still the program in force
    box().dialog()->confirm();
    EXPECT_EQ(box().dialog(), nullptr);
}

TEST_F(UserPresetBoxTest, AFailedSaveIsShownAndLeavesNoPreset)
{
    ASSERT_TRUE(folder.createDirectory());
    {
        // The limit lies below the size of a preset, so the write fails for real with the system's
        // own error text. The object lives in this block alone, which keeps the checks below out
        // of its scope.
        testing_helpers::FileSizeLimit limit(300); // a preset file is some 800 bytes
        ASSERT_TRUE(limit.applied);
        typeInto(PresetBox::saveAsCommand, "Too Big");
    }
    ASSERT_NE(box().dialog(), nullptr);
    EXPECT_EQ(box().dialog()->messageLabel.getText(), "Cannot save \"Too Big\": File too large");
    // Directories and all file names are counted, so a partly written or temporary file left
    // behind would fail here too.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_EQ(items(), kFactoryItems);
    EXPECT_FALSE(box().userPresetInForce());

    box().dialog()->confirm();
    // A name of nothing but a tab is refused with the message about length.
    typeInto(PresetBox::saveAsCommand, "\t");
    ASSERT_NE(box().dialog(), nullptr);
    EXPECT_EQ(box().dialog()->messageLabel.getText(), "A preset name needs 1 to 64 characters");
}

TEST_F(UserPresetBoxTest, AnotherInstancesSaveShowsWithoutReopening)
{
    auto otherProcessor = testing_helpers::makePreparedProcessor();
    auto otherEditor = std::make_unique<VocoderEditor>(*otherProcessor);
    otherEditor->stopTimer();

    setPlain(*otherProcessor, "mix", 44.0f);
    // typeInto works on this fixture's own box, so the other editor's dialog is filled in by hand
    // here.
    otherEditor->presetBox.runCommand(PresetBox::saveAsCommand);
    ASSERT_NE(otherEditor->presetBox.dialog(), nullptr);
    otherEditor->presetBox.dialog()->nameField.setText("From The Other One", false);
    otherEditor->presetBox.dialog()->confirm();

    // Only this editor's timer runs: the folder is looked at on its ticks.
    EXPECT_TRUE(ticksUntilItems(12));
    EXPECT_EQ(items(), juce::String(kFactoryItems) + "|From The Other One=1001");

    // And a deletion over there goes from the list here.
    otherEditor->presetBox.runCommand(PresetBox::deleteCommand);
    // No preset is chosen first: the one just saved over there is still in force there, and the
    // command deletes that one.
    otherEditor->presetBox.dialog()->confirm();
    EXPECT_TRUE(ticksUntilItems(11));
}

// Chosen from the open list, a command hands the box no result: a result would select an item the
// box does not have, blank its text, and reselecting the preset would load it over the edits.
TEST_F(UserPresetBoxTest, ACommandChosenFromTheListRunsAfterItClosesAndKeepsTheBoxAsItWas)
{
    processor->setCurrentProgram(4);
    // An edit that a reload of the preset would wipe out. Together with the revision it shows
    // below that opening the dialog loaded nothing.
    setPlain(*processor, "mix", 21.0f);
    tick();
    const int revision = processor->presetRevision.load();
    const auto menu = box().commandMenu();
    juce::PopupMenu::MenuItemIterator it(menu);
    ASSERT_TRUE(it.next());
    ASSERT_EQ(it.getItem().itemID, PresetBox::saveAsCommand);
    ASSERT_NE(it.getItem().customCallback, nullptr);

    // Returning false has JUCE close the menu with result 0 in place of the item's id. The command
    // itself is posted as a message, so the dialog appears once the messages are delivered.
    EXPECT_FALSE(it.getItem().customCallback->menuItemTriggered()) << "the list must close with no result";
    EXPECT_EQ(box().dialog(), nullptr) << "not while the list is still closing";
    testing_helpers::deliverPostedMessages();
    ASSERT_NE(box().dialog(), nullptr);
    EXPECT_EQ(box().dialog()->messageLabel.getText(), "Save the settings as a preset named:");
    EXPECT_EQ(box().getText(), "Whisper Ghost");
    EXPECT_EQ(processor->presetRevision.load(), revision);
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 21.0f);
    EXPECT_TRUE(box().showsModified());
}

TEST_F(UserPresetBoxTest, TheMarkFollowsOneRuleForFactoryAndUserPresets)
{
    // The listening aids (COMPARE, GAIN MATCH, the output level) never mark a preset; a sound
    // parameter does, whichever kind of preset is in force.
    struct Change
    {
        const char* id;
        float plain;
        bool marks;
    };
    constexpr Change kChanges[] = {
        { "compare", 1.0f, false }, { "gain_match", 1.0f, false }, { "output", -6.0f, false },
        { "mix", 50.0f, true },     { "hold", 1.0f, true },
    };
    for (const bool user : { false, true })
        for (const auto& change : kChanges)
        {
            SCOPED_TRACE(juce::String(user ? "user preset, " : "factory program, ") + change.id);
            // Each of the ten cases starts from a new editor and an empty folder. Otherwise
            // earlier changes would still mark the preset, and the second "Mine" would bring up
            // the question about replacing. TearDown must come first, so that SetUp saves the
            // outer variable again and not the test's own.
            TearDown();
            SetUp();
            if (user)
                typeInto(PresetBox::saveAsCommand, "Mine");
            tick();
            ASSERT_FALSE(box().showsModified());
            setPlain(*processor, change.id, change.plain);
            tick();
            EXPECT_EQ(box().showsModified(), change.marks);
        }
}

TEST_F(UserPresetBoxTest, TheUserPresetInForceIsShownAgainAfterTheSessionReopens)
{
    // The literal is split because a hex escape takes in as many hex digits as follow: joined up,
    // the "b" of "bot" would be read as part of \xb6. The ampersand and angle brackets are
    // characters that XML has to escape.
    const auto name = juce::String::fromUTF8("R\xc3\xb6"
                                             "bot & <Friends>");
    typeInto(PresetBox::saveAsCommand, name);
    ASSERT_EQ(box().getText(), name);

    struct Case
    {
        const char* name;
        bool edited;
    };
    // The order counts: both cases share one processor, and the edit made for the second is not
    // undone.
    for (const auto& c : { Case{ "as saved", false }, Case{ "edited since", true } })
    {
        SCOPED_TRACE(c.name);
        if (c.edited)
            setPlain(*processor, "mix", 33.0f);
        juce::MemoryBlock state;
        processor->getStateInformation(state);

        VocoderProcessor reopened;
        reopened.setStateInformation(state.getData(), (int) state.getSize());
        EXPECT_TRUE(reopened.userPresetIsInForce());
        EXPECT_EQ(reopened.userPreset.name, name);
        // The state carries the preset's own values apart from the live parameters. In the edited
        // case mix is 33 in the processor and 80 here, and that difference lets the reopened box
        // show the mark.
        EXPECT_FLOAT_EQ(reopened.userPreset.values[15], 80.0f); // mix, as the preset was saved

        VocoderEditor reopenedEditor(reopened);
        reopenedEditor.stopTimer();
        // The timer is stopped, so the box is ticked by hand before its text and mark are checked.
        reopenedEditor.presetBox.tick();
        EXPECT_EQ(reopenedEditor.presetBox.getText(), name);
        EXPECT_EQ(reopenedEditor.presetBox.showsModified(), c.edited);
    }
}
