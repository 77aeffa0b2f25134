// The user preset folder: saving, loading, renaming and deleting, and what damaged files, hostile
// names, a full disk and a read-only folder do to it.

#include "UserPresets.h"
#include "FileFaults.h"
#include "PluginProcessor.h"
#include "StateBlocks.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{
/** Every test has a preset folder of its own, inside a parent that it also checks stays clean. */
class UserPresetFolder : public ::testing::Test
{
protected:
    // Only the parent is made here. The preset folder inside it stays missing until a save creates
    // it, which lets the tests see both the first save and the stamp of a folder that does not
    // exist.
    void SetUp() override { ASSERT_TRUE(parent.createDirectory()); }
    void TearDown() override
    {
        // AReadOnlyFolderIsReportedAndKeepsItsFiles leaves the folder at mode 0555, and an
        // ordinary user cannot delete files from such a folder. Write permission has to return
        // before the recursive delete. In a test that never saved, the folder is missing and chmod
        // just fails, so its result is not looked at.
        chmod(folder.getFullPathName().toRawUTF8(), 0755);
        parent.deleteRecursively();
    }

    /** Every name below the parent, hidden ones included, folders with a trailing slash. */
    [[nodiscard]] juce::StringArray everythingBelowParent() const
    {
        // Tests take this list before and after an operation and compare the two, so a leftover
        // temporary file or a newly made folder shows up as a difference. Links are listed but not
        // followed.
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(
                 parent, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
            names.add(entry.getFile().getRelativePathFrom(parent) + (entry.isDirectory() ? "/" : ""));
        // Directory iteration has no fixed order, so without the sort two snapshots of the same
        // tree could differ. The sort respects letter case and puts a folder before its contents,
        // as its path is a prefix of theirs.
        names.sort(false);
        return names;
    }

    // Keeps the order that list() returns and does not sort, because the expected strings in the
    // tests check that order too.
    [[nodiscard]] juce::StringArray listedNames() const
    {
        juce::StringArray names;
        for (const auto& entry : store.list())
            names.add(entry.name);
        return names;
    }

    // The three members are initialised in the order they are declared, each from the one before:
    // parent, then folder, then store. Keep that order. The Uuid gives each fixture its own
    // directory, so tests running at the same time do not meet.
    juce::File parent = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("veska-presets-test-" + juce::Uuid().toString());
    juce::File folder = parent.getChildFile("VESKA Vocoder").getChildFile("Presets");
    userpresets::Folder store{ folder };
};

/** "Dark Minor Choir" with output, gain match and compare moved too. */
void setUpSound(VocoderProcessor& processor)
{
    // The program comes first because it sets mix as well; selected after the edits, it would
    // overwrite the 42.
    processor.setCurrentProgram(3);
    setPlain(processor, "mix", 42.0f);
    setPlain(processor, "output", -6.0f);
    setPlain(processor, "compare", 1.0f);
}

// Saves a copy of the processor's current parameter state. With replace left at false, a name that
// is already taken is refused.
juce::Result saveFrom(userpresets::Folder& store, VocoderProcessor& processor, const juce::String& name,
                      bool replace = false)
{
    return store.save(name, processor.parameters.copyState(), replace);
}
} // namespace

TEST_F(UserPresetFolder, SavedPresetLoadsAllTwentyValuesAndKeepsTheProgram)
{
    VocoderProcessor original;
    setUpSound(original);
    ASSERT_TRUE(saveFrom(store, original, "My Choir").wasOk());
    // Comparing the whole tree, not just the expected file, also shows that the save left no
    // temporary file behind and created both missing folder levels.
    EXPECT_EQ(everythingBelowParent().joinIntoString(" "),
              "VESKA Vocoder/ VESKA Vocoder/Presets/ VESKA Vocoder/Presets/My Choir.veskapreset");

    VocoderProcessor other;
    // The receiving processor starts from another program, so a parameter that load() skipped
    // would keep a different value and fail in the table below.
    other.setCurrentProgram(5); // "Deep Machine": note 36, 12 bands, OCTAVES
    // Read after the program change, so that only what load() does counts towards the difference
    // checked below.
    const int revision = other.presetRevision.load();
    // The lookup ignores letter case, while the entry carries the name as it was saved.
    const auto entry = store.find("my choir");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "My Choir");
    const auto reading = userpresets::readFile(entry->file);
    ASSERT_EQ(reading.problem, "");
    userpresets::load(other, reading);

    // Dark Minor Choir's values, the edits, and the output side that a factory program leaves alone.
    const std::pair<const char*, float> expected[] = {
        { "source", 1 },    { "chord", 7 },      { "note", 48 },      { "bands", 4 },      { "formant", -2 },
        { "wave", 15 },     { "noise", 0 },      { "ensemble", 55 },  { "octave", 1 },     { "attack", 4 },
        { "release", 140 }, { "sibilance", 25 }, { "resonance", 45 }, { "snap", 1 },       { "hold", 0 },
        { "mix", 42 },      { "width", 130 },    { "output", -6 },    { "gain_match", 0 }, { "compare", 1 },
    };
    // The small tolerance lets float rounding pass; the id is printed to show which parameter is
    // off.
    for (const auto& [id, plain] : expected)
        EXPECT_NEAR(plainValue(other, id), plain, 1e-4f) << id;
    // The host's program index stays; program 5 is not applied over the preset.
    EXPECT_EQ(other.getCurrentProgram(), 5);
    // A load counts as one change, however many parameters it moves. The processor's userPreset
    // records the same revision number, which ties the remembered name and values to this load.
    EXPECT_EQ(other.presetRevision.load(), revision + 1);
    EXPECT_EQ(other.userPreset.name, "My Choir");
    EXPECT_EQ(other.userPreset.revision, revision + 1);
    // The table above has the same position for mix: counting from source as 0, it is entry 15.
    EXPECT_FLOAT_EQ(other.userPreset.values[15], 42.0f); // mix, in paramid::all order
}

TEST_F(UserPresetFolder, ListsByNameIgnoringCaseWithNumbersInOrder)
{
    VocoderProcessor processor;
    // Saved out of order, so neither creation order nor plain character order gives the expected
    // list. Character by character "gamma 10" would come before "gamma 9", since 1 is below 9, and
    // a case-sensitive sort would put "Zulu" ahead of "alpha 2".
    for (const char* name : { "gamma 10", "beta", "Alpha", "gamma 9", "Zulu", "alpha 2" })
        ASSERT_TRUE(saveFrom(store, processor, name).wasOk()) << name;
    EXPECT_EQ(listedNames().joinIntoString("|"), "Alpha|alpha 2|beta|gamma 9|gamma 10|Zulu");
}

TEST_F(UserPresetFolder, ANameThatExistsIsReplacedOnlyWhenAsked)
{
    VocoderProcessor processor;
    setPlain(processor, "mix", 10.0f);
    ASSERT_TRUE(saveFrom(store, processor, "Pad").wasOk());
    const auto file = folder.getChildFile("Pad.veskapreset");
    // The file's full text is kept, so that the refused save can be shown to have changed nothing,
    // not even part of it.
    const auto before = file.loadFileAsString();

    setPlain(processor, "mix", 70.0f);
    const auto refused = saveFrom(store, processor, "PAD");
    // The message quotes the stored spelling, "Pad", not the "PAD" that was typed, so the user
    // sees which preset is in the way.
    EXPECT_EQ(refused.getErrorMessage(), "A preset named \"Pad\" exists already");
    EXPECT_EQ(file.loadFileAsString(), before);

    ASSERT_TRUE(saveFrom(store, processor, "PAD", true).wasOk());
    EXPECT_EQ(listedNames().joinIntoString("|"), "PAD"); // one file, now under the new spelling
    VocoderProcessor loaded;
    // This reads the original path, Pad.veskapreset. Replacing under another letter case keeps the
    // file and changes only the name held inside it, unlike a rename, which moves the file as
    // well.
    userpresets::load(loaded, userpresets::readFile(file));
    EXPECT_FLOAT_EQ(plainValue(loaded, "mix"), 70.0f);
}

TEST_F(UserPresetFolder, RenameMovesTheFileAndKeepsTheValues)
{
    VocoderProcessor processor;
    setPlain(processor, "attack", 33.0f);
    ASSERT_TRUE(saveFrom(store, processor, "Old").wasOk());
    ASSERT_TRUE(saveFrom(store, processor, "Taken").wasOk());

    auto old = store.find("Old");
    ASSERT_TRUE(old.has_value());
    // The clash is found without regard to letter case: "taken" meets the stored "Taken", and the
    // message shows the stored spelling.
    EXPECT_EQ(store.rename(*old, "taken").getErrorMessage(), "A preset named \"Taken\" exists already");
    // Once the line break and the outer spaces are dropped nothing is left of this name, so it
    // fails the same length rule as an empty one.
    EXPECT_EQ(store.rename(*old, " \n ").getErrorMessage(), "A preset name needs 1 to 64 characters");

    ASSERT_TRUE(store.rename(*old, "New Name").wasOk());
    EXPECT_EQ(listedNames().joinIntoString("|"), "New Name|Taken");
    EXPECT_FALSE(folder.getChildFile("Old.veskapreset").exists());
    const auto renamed = userpresets::readFile(folder.getChildFile("New Name.veskapreset"));
    ASSERT_EQ(renamed.problem, "");
    // The name is stored inside the file, so a rename has to rewrite the content as well as change
    // the file name.
    EXPECT_EQ(renamed.name, "New Name");
    VocoderProcessor loaded;
    userpresets::load(loaded, renamed);
    EXPECT_FLOAT_EQ(plainValue(loaded, "attack"), 33.0f);

    // Another letter case only: the same file, the new name inside.
    ASSERT_TRUE(store.rename(*store.find("new name"), "NEW NAME").wasOk());
    EXPECT_EQ(listedNames().joinIntoString("|"), "NEW NAME|Taken");
    // On a file system that tells letter case apart, the two spellings are two different paths.
    // Both checks are needed to show that the file moved and was not copied. The preset's own old
    // name must not count as a clash here.
    EXPECT_TRUE(folder.getChildFile("NEW NAME.veskapreset").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("New Name.veskapreset").exists());
}

TEST_F(UserPresetFolder, DeleteRemovesOnlyAPresetFileOfTheFolder)
{
    VocoderProcessor processor;
    ASSERT_TRUE(saveFrom(store, processor, "Gone").wasOk());
    ASSERT_TRUE(saveFrom(store, processor, "Stays").wasOk());
    ASSERT_TRUE(store.remove(*store.find("Gone")).wasOk());
    EXPECT_EQ(listedNames().joinIntoString("|"), "Stays");

    // An entry naming a file elsewhere (made up, or from a folder since changed) is refused.
    const auto outside = parent.getChildFile("victim.veskapreset");
    // The stray file has the right extension, so its location is the only thing that can get it
    // refused.
    ASSERT_TRUE(outside.replaceWithText("keep"));
    const userpresets::Entry stray{ "Stray", outside, {} };
    EXPECT_EQ(store.remove(stray).getErrorMessage(), "\"Stray\" is not in the preset folder");
    EXPECT_TRUE(outside.existsAsFile());
}

TEST_F(UserPresetFolder, HostileNamesStayInsideTheFolderAndComeBackIntact)
{
    // One typed name and what must become of it. A null kept means that the name is refused, and
    // then file is null too.
    struct Case
    {
        const char* typed;
        const char* kept; // the name as cleanName keeps it
        const char* file; // the file it lands in
    };
    // Letters, digits, spaces, hyphens, underscores and parentheses may stay in a file name;
    // anything else becomes one underscore per character, not per byte. So "../../escape" gets six
    // underscores, and the two-byte letter in the third word of non-ASCII text gets one. Control
    // and invisible characters are dropped from the name itself, and its ends are trimmed. The
    // percent signs matter because the file stores names percent-escaped: "%41" must come back as
    // typed, not as "A". The last name is one character over the limit of 64.
    const Case cases[] = {
        { "../../escape", "../../escape", "______escape.veskapreset" },
        { "/etc/passwd", "/etc/passwd", "_etc_passwd.veskapreset" },
        { "a/b\\c", "a/b\\c", "a_b_c.veskapreset" },
        { "..", "..", "__.veskapreset" },
        { ".hidden", ".hidden", "_hidden.veskapreset" },
        { "Say \"hi\" & 'bye' <now>", "Say \"hi\" & 'bye' <now>", "Say _hi_ _ _bye_ _now_.veskapreset" },
        { "100% %41 %zz", "100% %41 %zz", "100_ _41 _zz.veskapreset" },
        { "Ch\xc5\x93ur \xe5\x90\x88\xe5\x94\xb1 \xf0\x9f\x8e\xa4",
          "Ch\xc5\x93ur \xe5\x90\x88\xe5\x94\xb1 \xf0\x9f\x8e\xa4", "Ch_ur __ _.veskapreset" },
        { "  line\nbreak\t and tab  ", "linebreak and tab", "linebreak and tab.veskapreset" },
        // A right-to-left override would show the name reversed; a zero-width space would hide a clash.
        { "abc\xe2\x80\xae"
          "def\xe2\x80\x8b",
          "abcdef", "abcdef.veskapreset" },
        { "\xe2\x80\x8b\xe2\x80\x8b", nullptr, nullptr },
        { "   ", nullptr, nullptr },
        { "", nullptr, nullptr },
        { "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr, nullptr }, // 65
    };
    VocoderProcessor processor;
    for (const auto& c : cases)
    {
        // The table holds UTF-8 bytes. Building a juce::String straight from a char pointer
        // expects plain ASCII, so the conversion has to be explicit.
        const auto typed = juce::String::fromUTF8(c.typed);
        SCOPED_TRACE(typed);
        const auto before = everythingBelowParent();
        const auto result = saveFrom(store, processor, typed);
        if (c.kept == nullptr)
        {
            EXPECT_EQ(result.getErrorMessage(), "A preset name needs 1 to 64 characters");
            // A refused name must be turned away before anything is written, so the tree is the
            // same as before the attempt.
            EXPECT_EQ(everythingBelowParent(), before);
            continue;
        }
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        const auto kept = juce::String::fromUTF8(c.kept);
        const auto entry = store.find(kept);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->file, folder.getChildFile(c.file));
        const auto reading = userpresets::readFile(entry->file);
        EXPECT_EQ(reading.problem, "");
        // The preset keeps the user's name even where the file name had to be altered; the display
        // name comes from the content, not from the path.
        EXPECT_EQ(reading.name, kept);
    }
    // Nothing but preset files, all in the folder.
    for (const auto& name : everythingBelowParent())
    {
        // Folders end in a slash in this list and have no extension, so the file rules below do
        // not apply to them.
        if (name.endsWithChar('/'))
            continue;
        // The dot is in the permitted set for the sake of the extension. The last condition then
        // rules out a leading dot, which would make the file hidden.
        EXPECT_TRUE(
            name.startsWith("VESKA Vocoder/Presets/") && name.endsWith(".veskapreset")
            && name.fromLastOccurrenceOf("/", false, false)
                   .containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-().")
            && !name.fromLastOccurrenceOf("/", false, false).startsWith("."))
            << name;
    }
}

TEST_F(UserPresetFolder, NamesThatShareAFileNameGetFilesOfTheirOwn)
{
    VocoderProcessor processor;
    // All three names reduce to the file name "A_B", yet they are different names, so none may be
    // refused or overwrite another. The later ones get a number: "A_B 2", then "A_B 3".
    for (const char* name : { "A/B", "A.B", "A?B" })
        ASSERT_TRUE(saveFrom(store, processor, name).wasOk()) << name;
    EXPECT_TRUE(folder.getChildFile("A_B.veskapreset").existsAsFile());
    EXPECT_TRUE(folder.getChildFile("A_B 2.veskapreset").existsAsFile());
    EXPECT_TRUE(folder.getChildFile("A_B 3.veskapreset").existsAsFile());
    // The order follows the names, not the files: "A/B" was saved first and holds the unnumbered
    // file, but a dot sorts before a slash.
    EXPECT_EQ(listedNames().joinIntoString("|"), "A.B|A/B|A?B");
}

namespace
{
// The smallest useful preset: the right root element, a name attribute and a single parameter. The
// parameters it leaves out are what the defaults check at the end of the next test relies on.
juce::String goodPresetText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VESKAVocoderState name=\"Fine\">\n"
           "  <PARAM id=\"mix\" value=\"25.0\"/>\n</VESKAVocoderState>\n";
}
} // namespace

TEST_F(UserPresetFolder, BadFilesAreListedWithTheirProblemAndNeverLoad)
{
    // No save runs in this test, so nothing else would create the folder before the files are
    // written into it.
    ASSERT_TRUE(folder.createDirectory());
    struct Case
    {
        const char* file;
        std::function<void(const juce::File&)> make;
        const char* problem;
    };
    // The content is captured by value because the returned function runs later, in the loop after
    // the table, when the temporary string passed in here is gone.
    const auto text = [](const juce::String& content)
    { return [content](const juce::File& f) { f.replaceWithText(content); }; };
    const auto bytes = [](const juce::MemoryBlock& content)
    { return [content](const juce::File& f) { f.replaceWithData(content.getData(), content.getSize()); }; };
    const auto good = goodPresetText();
    juce::MemoryBlock binary;
    // Each round appends four bytes, 1200 in all. The explicit length is needed because the last
    // byte is a zero, which would otherwise end the text. The total stays far below the size
    // limit, so the size cannot be the reason for refusal.
    for (int i = 0; i < 300; ++i)
        binary.append("\x01\xff\x80\x00", 4);
    // Each file breaks one rule. "a state" has the right root but no name attribute, which is what
    // sets a preset apart from a saved state. "%G1" is no hex pair, and "%C5" is the first half of
    // a two-byte character. "huge" is 65537 bytes, one more than 64 KiB. An ordinary open of a
    // pipe waits until something writes to it, so "pipe" also shows that listing and reading do
    // not hang.
    const Case cases[] = {
        { "empty", text(""), "is empty" },
        { "binary", bytes(binary), "is damaged" },
        { "cut", text(good.substring(0, good.length() / 2)), "is damaged" },
        { "foreign", text("<?xml version=\"1.0\"?>\n<Patch name=\"x\"/>"), "is not a VESKA Vocoder preset" },
        { "a state",
          text("<VESKAVocoderState program=\"2\"><PARAM id=\"mix\" value=\"1\"/></VESKAVocoderState>"),
          "is not a VESKA Vocoder preset" },
        { "state block", bytes(stateblocks::blockAround(good)), "is damaged" },
        { "entities", text("<!DOCTYPE a [<!ENTITY x \"xx\">]><VESKAVocoderState name=\"&x;\"/>"),
          "is damaged" },
        { "deep", text(stateblocks::nestedText(5000, stateblocks::Cover::none)), "is damaged" },
        { "bad escape", text("<VESKAVocoderState name=\"%G1\"/>"), "is damaged" },
        { "newline in name", text("<VESKAVocoderState name=\"a%0Ab\"/>"), "is damaged" },
        { "half a character", text("<VESKAVocoderState name=\"a%C5\"/>"), "is damaged" },
        { "raw UTF-8", text(juce::String::fromUTF8("<VESKAVocoderState name=\"Ch\xc5\x93ur\"/>")),
          "is damaged" },
        { "huge", text(juce::String::repeatedString(" ", 64 * 1024 + 1)), "is too large to be a preset" },
        { "link",
          [good](const juce::File& f)
          {
              // The link leads to a perfectly good preset outside the folder, so it is refused for
              // being a link and not for its content.
              const auto target = f.getParentDirectory().getParentDirectory().getChildFile("elsewhere.xml");
              target.replaceWithText(good);
              ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
          },
          "is a link, not a preset file" },
        { "pipe", [](const juce::File& f) { ASSERT_EQ(mkfifo(f.getFullPathName().toRawUTF8(), 0644), 0); },
          "is not a regular file" },
    };
    for (const auto& c : cases)
        c.make(folder.getChildFile(juce::String(c.file) + ".veskapreset"));
    folder.getChildFile("fine.veskapreset").replaceWithText(good);
    // Neither a folder with the extension nor a hidden half-written file is a preset.
    ASSERT_TRUE(folder.getChildFile("sub.veskapreset").createDirectory());
    folder.getChildFile(".fine.veskapreset.1234.part").replaceWithText(good);

    const auto entries = store.list();
    // One entry per case plus the fine one. Damaged files stay in the list so that the user can be
    // told about them, while the sub folder and the hidden part file must not add to the count.
    ASSERT_EQ(entries.size(), std::size(cases) + 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // A file that cannot be used is listed under its file name without the extension, even if
        // its content holds a name.
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const userpresets::Entry& e) { return e.name == c.file; });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->problem, c.problem);
        EXPECT_FALSE(entry->usable());
        EXPECT_EQ(entry->refusal(), juce::String("\"") + c.file + "\" " + c.problem);
        // The listing and a direct read must agree on the problem, while find() offers usable
        // presets only.
        EXPECT_EQ(userpresets::readFile(entry->file).problem, c.problem);
        EXPECT_FALSE(store.find(c.file).has_value());
    }
    const auto fine = store.find("FINE");
    ASSERT_TRUE(fine.has_value());
    EXPECT_TRUE(fine->usable());

    // What a file does not name takes the default, as in a state restore.
    VocoderProcessor processor;
    // Width is moved off its default first, so the 110 below can only come from the load.
    setPlain(processor, "width", 3.0f);
    userpresets::load(processor, userpresets::readFile(fine->file));
    EXPECT_FLOAT_EQ(plainValue(processor, "mix"), 25.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "width"), 110.0f); // its default
}

TEST_F(UserPresetFolder, AFullDiskIsReportedAndLeavesNoFile)
{
    VocoderProcessor processor;
    setPlain(processor, "mix", 10.0f);
    ASSERT_TRUE(saveFrom(store, processor, "Existing").wasOk());
    const auto existingBytes = folder.getChildFile("Existing.veskapreset").loadFileAsString();
    // A preset file of twenty values is some 800 bytes; 300 bytes run out part way.
    ASSERT_GT(existingBytes.length(), 600);
    const auto before = everythingBelowParent();

    setPlain(processor, "mix", 90.0f);
    struct Case
    {
        const char* name;
        bool replace;
    };
    // One save makes a new file and the other replaces an existing one; both must fail without
    // leaving a trace.
    for (const auto& c : { Case{ "New One", false }, Case{ "Existing", true } })
    {
        SCOPED_TRACE(c.name);
        // juce::Result has no public default constructor, so it starts as ok. It lives outside the
        // inner block so that the checks run after the size limit is lifted.
        juce::Result result = juce::Result::ok();
        {
            testing_helpers::FileSizeLimit limit(300);
            ASSERT_TRUE(limit.applied);
            result = saveFrom(store, processor, c.name, c.replace);
        }
        EXPECT_EQ(result.getErrorMessage(), juce::String("Cannot save \"") + c.name + "\": File too large");
        EXPECT_EQ(everythingBelowParent(), before);
        // The old preset must survive a failed replacement byte for byte, which writing straight
        // over it would not allow: the first 300 bytes would already be gone.
        EXPECT_EQ(folder.getChildFile("Existing.veskapreset").loadFileAsString(), existingBytes);
    }
    // A rename writes the new file first: the old one stays when that fails.
    {
        testing_helpers::FileSizeLimit limit(300);
        ASSERT_TRUE(limit.applied);
        EXPECT_TRUE(store.rename(*store.find("Existing"), "Moved").failed());
    }
    EXPECT_EQ(everythingBelowParent(), before);
}

TEST_F(UserPresetFolder, AReadOnlyFolderIsReportedAndKeepsItsFiles)
{
    VocoderProcessor processor;
    ASSERT_TRUE(saveFrom(store, processor, "Kept").wasOk());
    const auto before = everythingBelowParent();
    // Mode 0555 still lets the folder be listed and its files be read, so find() works below, but
    // no entry can be added, renamed or removed.
    ASSERT_EQ(chmod(folder.getFullPathName().toRawUTF8(), 0555), 0);

    juce::Result saved = juce::Result::ok(), renamed = juce::Result::ok(), removed = juce::Result::ok();
    {
        // Root passes over permission bits, so the override has to be in force for the calls to
        // fail as they would for any user. Other users have no such privilege to drop, hence the
        // check only for user id 0.
        testing_helpers::NoPermissionOverride asAnyUser;
        if (geteuid() == 0)
        {
            ASSERT_TRUE(asAnyUser.applied);
        }
        saved = saveFrom(store, processor, "New");
        renamed = store.rename(*store.find("Kept"), "Other");
        removed = store.remove(*store.find("Kept"));
    }
    const auto why = "the folder " + folder.getFullPathName() + " cannot be written (Permission denied)";
    EXPECT_EQ(saved.getErrorMessage(), "Cannot save \"New\": " + why);
    // The rename reports a failed save under the new name, because writing the new file is its
    // first step.
    EXPECT_EQ(renamed.getErrorMessage(), "Cannot save \"Other\": " + why);
    EXPECT_EQ(removed.getErrorMessage(), "Cannot delete \"Kept\": Permission denied");
    EXPECT_EQ(everythingBelowParent(), before);
    EXPECT_TRUE(store.find("Kept").has_value());
}

TEST_F(UserPresetFolder, AnotherInstanceSeesASaveThroughTheFolderStamp)
{
    // A second object on the same path shares nothing with store except the folder on disk, much
    // like a second plug-in instance.
    userpresets::Folder otherInstance{ folder };
    EXPECT_EQ(otherInstance.stamp(), 0); // no folder yet
    VocoderProcessor processor;
    ASSERT_TRUE(saveFrom(store, processor, "First").wasOk());
    // The stamp is in nanoseconds: the wait below multiplies milliseconds by 1000000 to compare,
    // and its margin of 50000000 is 50 ms.
    const auto afterFirst = otherInstance.stamp();
    EXPECT_NE(afterFirst, 0);
    EXPECT_EQ(otherInstance.list().size(), 1u);

    // A folder's time moves in the kernel's clock ticks, so a second save is made once the clock has
    // left the first one's tick far behind.
    ASSERT_TRUE(testing_helpers::waitUntil(
        [&] { return juce::Time::currentTimeMillis() * 1000000 > afterFirst + 50000000; }, 5000));
    ASSERT_TRUE(saveFrom(store, processor, "Second").wasOk());
    // A changed stamp is the sign to list again; the first stamp has to differ from the second for
    // the new preset to be noticed.
    EXPECT_NE(otherInstance.stamp(), afterFirst);
    juce::StringArray seen;
    for (const auto& entry : otherInstance.list())
        seen.add(entry.name);
    EXPECT_EQ(seen.joinIntoString("|"), "First|Second");
}

TEST(UserPresetLocation, FollowsXdgDataHomeAndFallsBackToTheHomeFolder)
{
    // The environment belongs to the whole process, so the old values are read before they are
    // changed. juce::String holds its own copy, which the setenv calls below cannot alter.
    const auto savedXdg = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    const auto savedHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    setenv("HOME", "/home/someone", 1);
    // Only an absolute path is used. An empty or relative value counts as not set, and the
    // location falls back to .local/share under HOME.
    const std::pair<const char*, const char*> cases[] = {
        { "/data/xdg", "/data/xdg/VESKA Vocoder/Presets" },
        { "", "/home/someone/.local/share/VESKA Vocoder/Presets" },
        { "relative/path", "/home/someone/.local/share/VESKA Vocoder/Presets" },
    };
    for (const auto& [xdg, expected] : cases)
    {
        SCOPED_TRACE(xdg);
        setenv("XDG_DATA_HOME", xdg, 1);
        EXPECT_EQ(userpresets::defaultFolder().getFullPathName(), expected);
    }
    // A variable that is missing altogether is a different case from the empty one in the table,
    // but must lead to the same fallback.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(userpresets::defaultFolder().getFullPathName(),
              "/home/someone/.local/share/VESKA Vocoder/Presets");
    setenv("HOME", savedHome.toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", savedXdg.toRawUTF8(), 1);
}
