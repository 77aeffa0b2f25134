/*
 * Checks how VocoderProcessor writes its state to a block of bytes and reads it back through JUCE.
 * Tests mostly build a block with saved() or blockAround(), hand it to setStateInformation() on a
 * second processor, then compare the program, the plain parameter values and presetRevision. A
 * load that is accepted moves presetRevision up by one, and a refused one must leave all three as
 * they were. The later tests call the savedstate checks directly and cover the A/B slots, whose
 * second set of values travels in an attribute of the root element.
 */
#include "PluginProcessor.h"
#include "SavedState.h"
#include "StateBlocks.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using stateblocks::blockAround;
using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{
// Takes a snapshot in the fixed order of paramid::all, so two snapshots can be compared with ==
// and differ only where a parameter changed.
std::vector<float> allValues(VocoderProcessor& processor)
{
    std::vector<float> values;
    for (const char* id : paramid::all)
        values.push_back(plainValue(processor, id));
    return values;
}

// The value is in the parameter's own unit, not normalised to 0..1: 61 for a note is a MIDI
// number, and 6 for a chord is an index.
struct Edit
{
    const char* id;
    float plain;
};

/** Every parameter away from its preset and default value. */
constexpr Edit kEdits[] = {
    { "source", 2.0f },     { "chord", 6.0f },   { "note", 61.0f },      { "bands", 1.0f },
    { "formant", -3.7f },   { "wave", 42.3f },   { "noise", 12.5f },     { "ensemble", 77.7f },
    { "octave", 4.0f },     { "attack", 33.3f }, { "release", 555.0f },  { "sibilance", 66.6f },
    { "resonance", 11.1f }, { "snap", 0.0f },    { "hold", 1.0f },       { "mix", 44.4f },
    { "width", 22.2f },     { "output", -7.5f }, { "gain_match", 1.0f }, { "compare", 1.0f },
};

// Call this after setCurrentProgram(), because selecting a program writes the preset's values over
// the edits.
void editEverything(VocoderProcessor& processor)
{
    for (const auto& edit : kEdits)
        setPlain(processor, edit.id, edit.plain);
}

juce::MemoryBlock saved(VocoderProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Cuts the XML text out of a block: 8 bytes of header (magic and length) come before it and one
// zero byte after it, hence size - 9. A 309-byte block gives 300 bytes of text. The block must
// hold at least those 9 bytes, or the count goes negative.
juce::String xmlText(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, int(block.getSize()) - 9);
}
} // namespace

TEST(SavedState, RoundTripRestoresEveryParameterAndTheProgram)
{
    VocoderProcessor original;
    // The program comes first and the edits second, so the state holds program 3 together with
    // values that are not its own. A restore that mixed up the two sources would show.
    original.setCurrentProgram(3);
    editEverything(original);
    const auto state = saved(original);

    VocoderProcessor restored;
    restored.setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_EQ(restored.getCurrentProgram(), 3);
    // The tolerance allows for float rounding in conversions of the plain value; the byte
    // comparison below has no such slack.
    for (const auto& edit : kEdits)
        EXPECT_NEAR(plainValue(restored, edit.id), edit.plain, 1e-4f) << edit.id;

    // The next build restores what this one saved bit for bit: saving again gives the same bytes.
    EXPECT_EQ(saved(restored), state);
}

// The stored mix of 12 differs from what selecting program 3 gives. If the restore selected the
// program after writing the values, or instead of writing them, the mix would fall back to the
// preset's. The revision goes up by exactly one, so a restore counts as a single change.
TEST(SavedState, RestoringDoesNotReapplyTheProgram)
{
    VocoderProcessor original;
    original.setCurrentProgram(3);
    setPlain(original, "mix", 12.0f);
    const auto state = saved(original);

    VocoderProcessor restored;
    const int revision = restored.presetRevision.load();
    restored.setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_EQ(restored.getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ(plainValue(restored, "mix"), 12.0f);
    EXPECT_EQ(restored.presetRevision.load(), revision + 1);
}

TEST(SavedState, BlockLayout)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(5);
    const auto block = saved(processor);
    const auto* bytes = static_cast<const uint8_t*>(block.getData());

    // An ASSERT rather than an EXPECT: size - 9 and size - 1 are unsigned and would wrap on a
    // shorter block, making the reads below go out of bounds.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    // Puts the length together byte by byte, lowest first, so the check doesn't depend on the byte
    // order of the machine. Bytes 2c 01 00 00 give 0x2c + (0x01 << 8) = 44 + 256 = 300. The length
    // counts the text alone, without the header or the closing zero.
    const uint32_t length =
        uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const auto text = xmlText(block);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESKAVocoderState "));
    // The whole text is on one line: a space, not a line break, follows the XML declaration.
    EXPECT_FALSE(text.containsAnyOf("\r\n"));

    auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "VESKAVocoderState");
    EXPECT_EQ(xml->getStringAttribute("program"), "5");
    EXPECT_EQ(xml->getNumChildElements(), 20);
    for (const char* id : paramid::all)
    {
        auto* child = xml->getChildByAttribute("id", id);
        ASSERT_NE(child, nullptr) << id;
        EXPECT_EQ(child->getTagName(), "PARAM");
        // Plain values, not normalised: the note is stored as a MIDI number, the chord as its index.
        EXPECT_FLOAT_EQ(float(child->getDoubleAttribute("value")), plainValue(processor, id)) << id;
    }
    // A fixed number for program 5's note, so that this check doesn't lean on plainValue() as the
    // loop above does.
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "note")->getDoubleAttribute("value"), 36.0);
}

// The program number belongs in the saved copy. If saving set it on the live parameter tree, the
// property would stay there afterwards, which the first check would catch.
TEST(SavedState, SavingHasNoSideEffect)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(2);
    const int revision = processor.presetRevision.load();
    saved(processor);
    EXPECT_FALSE(processor.parameters.state.hasProperty("program"));
    EXPECT_EQ(processor.presetRevision.load(), revision);
    EXPECT_EQ(processor.getCurrentProgram(), 2);
}

// These blocks have a flaw that must not cost the user their settings. The output of 3 has to
// arrive in each case, even where the program number is missing or matches no preset and falls
// back to 0. The stored length may exceed the data, since the size passed by the caller sets the
// bound.
TEST(SavedState, TolerantReadsOfOtherwiseValidBlocks)
{
    VocoderProcessor source;
    source.setCurrentProgram(6);
    setPlain(source, "output", 3.0f);
    const auto text = xmlText(saved(source));

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        int expectedProgram;
    };
    const Case cases[] = {
        { "root name in lower case", blockAround(text.replace("VESKAVocoderState", "veskavocoderstate")), 6 },
        { "no program attribute", blockAround(text.replace(" program=\"6\"", "")), 0 },
        { "length field beyond the data", blockAround(text, 0x21324356, 5000), 6 },
        { "program no preset has", blockAround(text.replace(" program=\"6\"", " program=\"99\"")), 0 },
        { "negative program", blockAround(text.replace(" program=\"6\"", " program=\"-3\"")), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        VocoderProcessor processor;
        // Program 2 is none of the expected results, so a load that did nothing can't pass for one
        // that ended on 0 or 6.
        processor.setCurrentProgram(2);
        const int revision = processor.presetRevision.load();
        processor.setStateInformation(c.block.getData(), int(c.block.getSize()));
        EXPECT_EQ(processor.getCurrentProgram(), c.expectedProgram);
        EXPECT_FLOAT_EQ(plainValue(processor, "output"), 3.0f);
        EXPECT_FLOAT_EQ(plainValue(processor, "bands"), 0.0f); // program 6 has 8 bands
        EXPECT_EQ(processor.presetRevision.load(), revision + 1);
    }
}

// A stored length is not to be trusted: the block here has no zero byte after its text and ends where
// the readable memory does, so a reader that went by the stored length (5000 bytes more) would run off
// the page and end the process. Within the bytes given, the text is whole and loads.
TEST(SavedState, ALengthBeyondTheLastReadableByteReadsOnlyTheBlock)
{
    VocoderProcessor source;
    setPlain(source, "mix", 37.0f);
    const auto text = xmlText(saved(source));
    // The last argument is added to the true text length in the header, so the stored length is
    // 5000 too large while the text itself is complete.
    const auto block = blockAround(text, 0x21324356, 5000);
    const size_t size = block.getSize() - 1; // without the zero byte

    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages and a size of 5000, (5000 + 4095) / 4096 *
    // 4096 = 8192.
    const size_t span = (size + page - 1) / page * page;
    // Maps one page more than the data needs; that last page becomes the barrier.
    void* memory = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* bytes = static_cast<char*>(memory);
    // With no access rights on the last page, a read of even one byte past the block faults at
    // once instead of quietly returning whatever is there.
    ASSERT_EQ(mprotect(bytes + span, page, PROT_NONE), 0);
    // Places the block flush against the barrier: with a span of 8192 and a size of 5000 it starts
    // at offset 3192, and its last byte is at 8191.
    char* start = bytes + span - size;
    std::memcpy(start, block.getData(), size);

    VocoderProcessor processor;
    processor.setStateInformation(start, int(size));
    EXPECT_FLOAT_EQ(plainValue(processor, "mix"), 37.0f);
    munmap(memory, span + page);
}

TEST(SavedState, UnusableBlocksLeaveTheProcessorUnchanged)
{
    VocoderProcessor source;
    source.setCurrentProgram(9);
    const auto good = saved(source);
    const auto text = xmlText(good);

    juce::MemoryBlock eightBytes(good.getData(), 8);
    // The header is kept, so its length still describes the full text, but half of the elements
    // are gone. Unlike an overlong length with whole text, this can't be parsed and must be
    // refused.
    juce::MemoryBlock truncatedXml(good.getData(), good.getSize() / 2);
    juce::MemoryBlock zeroFirstByte(good);
    // Offset 8 is the first byte of the text, right after the magic and the length.
    zeroFirstByte[8] = 0;
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // The negative offsets cancel the true text length: for 1000 bytes of text, 1000 - 1000 stores
    // 0 and 1000 - 1010 stores -10. The wrong magic differs from the right one by a single bit in
    // its first byte.
    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "only the header", eightBytes },
        { "wrong magic", blockAround(text, 0x21324357) },
        { "length zero", blockAround(text, 0x21324356, -int(text.getNumBytesAsUTF8())) },
        { "negative length", blockAround(text, 0x21324356, -int(text.getNumBytesAsUTF8()) - 10) },
        { "not XML", blockAround("this is not xml at all") },
        { "another root", blockAround(text.replace("VESKAVocoderState", "OtherPluginState")) },
        { "text starting with a zero byte", zeroFirstByte },
        { "XML cut in half", truncatedXml },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        VocoderProcessor processor;
        processor.setCurrentProgram(4);
        setPlain(processor, "mix", 33.0f);
        const int revision = processor.presetRevision.load();
        // Taken after the edit, so it holds the mix of 33 as well as program 4's values. Exact
        // equality is right at the end, because a refused load writes nothing that could round.
        const auto before = allValues(processor);

        processor.setStateInformation(c.block.getData(), int(c.block.getSize()));
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(processor.presetRevision.load(), revision);
        EXPECT_EQ(allValues(processor), before);
    }
}

// 30,000 open elements (270 KB) take the XML parser's recursion past the end of an 8 MB stack. A
// count of '<' against "/>" also counted the markup in the value or text before them, and passed them.
TEST(SavedState, DeeplyNestedStatesLeaveTheProcessorUnchanged)
{
    using stateblocks::Cover;
    struct Case
    {
        const char* what;
        Cover cover;
    };
    const Case cases[] = {
        { "plain", Cover::none },
        { "behind \"/>\" in a value", Cover::value },
        { "behind \"/>\" in a value in single quotes", Cover::singleQuoted },
        { "behind \"</\" in a value", Cover::closeTagsInValue },
        { "behind \"/>\" in text", Cover::text },
        { "behind \"/>\" in a comment", Cover::comment },
        { "behind \"/>\" in CDATA", Cover::cdata },
        { "behind \"/>\" in a processing instruction", Cover::instruction },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto block = blockAround(stateblocks::nestedText(30000, c.cover));
        VocoderProcessor processor;
        processor.setCurrentProgram(4);
        editEverything(processor);
        const int revision = processor.presetRevision.load();

        processor.setStateInformation(block.getData(), int(block.getSize()));
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(processor.presetRevision.load(), revision);
        for (const auto& edit : kEdits)
            EXPECT_NEAR(plainValue(processor, edit.id), edit.plain, 1e-4f) << edit.id;
    }
}

// A host may load a state on a thread of its own with a small stack: on 1 MB, 5,000 levels (45 KB)
// were enough. A state of the deepest allowed nesting still loads there.
TEST(SavedState, NestedStatesOnAThreadWithAOneMegabyteStack)
{
    using stateblocks::Cover;
    // The start values match none of the expected results, so an entry the thread never reached
    // fails its checks instead of passing as a refused load.
    struct Load
    {
        juce::MemoryBlock block;
        int program = -1;
        int revisionStep = -1;
        float mix = 0.0f;
    };
    std::vector<Load> loads;
    for (const auto cover : { Cover::none, Cover::value, Cover::text })
        loads.push_back({ blockAround(stateblocks::nestedText(5000, cover)) });
    // This one must stay last. It is the state that is accepted, and it changes the program and
    // the mix which the three refused loads before it are expected to leave alone.
    loads.push_back({ blockAround(stateblocks::stateNestedTo(16, { { "mix", 12.5f } })) });

    VocoderProcessor processor;
    processor.setCurrentProgram(4);
    setPlain(processor, "mix", 33.0f);

    struct Loader : juce::Thread
    {
        // The second argument to juce::Thread is the stack size in bytes, here 1 MB. The processor
        // and the list are held by reference, so both must outlive the thread.
        Loader(VocoderProcessor& p, std::vector<Load>& l)
            : juce::Thread("state loader", 1024 * 1024)
            , processor(p)
            , loads(l)
        {
        }
        void run() override
        {
            // The loads run one after the other on the same processor. Each result is recorded
            // here and judged later on the test's own thread.
            for (auto& load : loads)
            {
                const int revision = processor.presetRevision.load();
                processor.setStateInformation(load.block.getData(), int(load.block.getSize()));
                load.program = processor.getCurrentProgram();
                load.revisionStep = processor.presetRevision.load() - revision;
                load.mix = plainValue(processor, "mix");
            }
        }
        VocoderProcessor& processor;
        std::vector<Load>& loads;
    } loader(processor, loads);
    ASSERT_TRUE(loader.startThread());
    // The results may be read only once the thread has ended, since nothing else guards the list.
    // The time limit turns a parser that never returns into a failed test.
    ASSERT_TRUE(loader.waitForThreadToExit(30000)) << "the loads did not finish within 30 s";

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(loads[i].program, 4) << i;
        EXPECT_EQ(loads[i].revisionStep, 0) << i;
        EXPECT_FLOAT_EQ(loads[i].mix, 33.0f) << i;
    }
    EXPECT_EQ(loads[3].program, 3);
    EXPECT_EQ(loads[3].revisionStep, 1);
    EXPECT_FLOAT_EQ(loads[3].mix, 12.5f);
}

// Sixteen levels is the limit: a preset nested to it loads, one level more is refused, whatever the
// values hold ("/>" in every value here).
TEST(SavedState, StatesAtTheDepthLimitLoadAndDeeperOnesAreRefused)
{
    struct Case
    {
        int depth;
        bool loads;
    };
    // Case is spelled out in each entry because a range-for can't deduce the element type from
    // nested bare braces.
    for (const auto& c :
         { Case{ 2, true }, Case{ 15, true }, Case{ 16, true }, Case{ 17, false }, Case{ 40, false } })
    {
        SCOPED_TRACE(c.depth);
        const auto block =
            blockAround(stateblocks::stateNestedTo(c.depth, { { "mix", 12.5f }, { "output", -6.0f } }));
        VocoderProcessor processor;
        processor.setCurrentProgram(4);
        setPlain(processor, "mix", 33.0f);
        setPlain(processor, "output", 2.0f);
        const int revision = processor.presetRevision.load();

        processor.setStateInformation(block.getData(), int(block.getSize()));
        // The state carries program 3, and the processor starts on 4. Mix and output also differ
        // before and after, so a half-applied load would show in one of the checks.
        EXPECT_EQ(processor.getCurrentProgram(), c.loads ? 3 : 4);
        EXPECT_EQ(processor.presetRevision.load(), revision + (c.loads ? 1 : 0));
        EXPECT_FLOAT_EQ(plainValue(processor, "mix"), c.loads ? 12.5f : 33.0f);
        EXPECT_FLOAT_EQ(plainValue(processor, "output"), c.loads ? -6.0f : 2.0f);
    }
}

// The second call claims 100 bytes behind a null pointer, so the pointer has to be checked apart
// from the size.
TEST(SavedState, NullDataIsIgnored)
{
    VocoderProcessor processor;
    processor.setStateInformation(nullptr, 0);
    processor.setStateInformation(nullptr, 100);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

// Strict means more than the right number of continuation bytes. c0 af has the proper shape but
// decodes to 0x2f, a plain slash that fits in one byte, so it is refused as overlong. ed a0 80
// decodes to U+D800, a surrogate, and f4 90 80 80 to U+110000, one past the last code point.
TEST(SavedStateChecks, StrictUtf8)
{
    struct Row
    {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Row rows[] = {
        { "ascii", "<a b=\"1\"/>", true },
        { "two-byte", "\xc3\xa9", true },
        { "three-byte", "\xe2\x82\xac", true },
        { "four-byte", "\xf0\x9f\x8e\xb5", true },
        { "lead byte at the end", "abc\xd2", false },
        { "three-byte cut short", "\xe2\x82", false },
        { "stray continuation", "\x80", false },
        { "overlong slash", "\xc0\xaf", false },
        { "overlong three-byte", "\xe0\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false },
        { "bad continuation", "\xc3\x28", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(savedstate::isStrictUtf8(row.bytes.data(), row.bytes.size()), row.valid) << row.what;
}

TEST(SavedStateChecks, StructureTheParserMustNotSee)
{
    struct Row
    {
        juce::String text;
        bool unsafe;
    };
    // Makes opening tags without closing ones. The check judges depth and forbidden constructs,
    // not whether the text is well formed, so an unclosed text can still come out as not unsafe.
    const auto levels = [](int n) { return juce::String::repeatedString("<a>", n); };
    // The root counts as a level: <S> with levels(16) is 17 deep and refused, with levels(15) it
    // is 16 deep and passes. A closing tag takes one level off, while a "/>" in text takes off
    // none. So after "</a>" the depth is 15, one more tag makes 16 and passes, and two make 17 and
    // are refused.
    const Row rows[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <S><PARAM id=\"a\" value=\"1\"/></S>", false },
        { "<S><PARAM/></S>", false },
        { "<S><?pi?></S>", true },         // JUCE's parser loops for ever on this
        { "<?xml version=\"1.0\"", true }, // an unterminated declaration
        { "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a></a></a></"
          "a>"
          "</a></a></a></a></a>",
          true }, // nesting past 16 levels
        { "<!-- note --><S/>", true },
        { "<S a=\"&#x44a44;\"/>", true }, // character references send the parser past its buffer
        { "<S a=\"&amp;&lt;&gt;&quot;&apos;\"/>", false }, // the five standard escapes are fine
        { "<S a=\"&#60;\"/>", true },
        { "<!DOCTYPE S [<!ENTITY e \"x\">]><S>&e;</S>", true },
        { "<S a=\"caf\xc3\xa9\"/>", true },
        // Markup inside a value or text is not nesting, so it neither hides levels nor adds any.
        { "<S v=\"/>/>/>\">" + levels(16), true },
        { "<S v='/>/>/>'>" + levels(16), true },
        { "<S v=\"</</</\">" + levels(16), true },
        { "<S>/>/>/>" + levels(16), true },
        { "<S v=\"/>/>/>\">" + levels(15), false },
        { "<S v=\"" + levels(20) + "\"/>", false },
        { "<S v='\"/>'>" + levels(15), false },
        { "<S>" + levels(15) + "</a>/>/>/>/>" + levels(1), false }, // back to 15, then 16
        { "<S>" + levels(15) + "</a>/>" + levels(2), true },
    };
    for (const auto& row : rows)
        EXPECT_EQ(savedstate::hasUnsafeStructure(row.text, 16), row.unsafe) << row.text;
}

TEST(SavedStateChecks, ProgramAndValueTexts)
{
    // The property is set as text because that is how an XML attribute arrives in a ValueTree.
    auto treeWithProgram = [](const char* text)
    {
        juce::ValueTree tree("S");
        tree.setProperty("program", text, nullptr);
        return tree;
    };
    // The second argument is the number of programs, so 0 to 10 are valid. Blanks around the
    // number are accepted, but a sign, an exponent or trailing letters turn the whole text into
    // program 0. 10286102290 doesn't fit in 32 bits and must not wrap round to some other number.
    EXPECT_EQ(savedstate::programOf(treeWithProgram("7"), 11), 7);
    EXPECT_EQ(savedstate::programOf(treeWithProgram(" 10 "), 11), 10);
    for (const char* bad : { "11", "-1", "10286102290", "3x", "", "+2", "1e1" })
        EXPECT_EQ(savedstate::programOf(treeWithProgram(bad), 11), 0) << bad;
    EXPECT_EQ(savedstate::programOf(juce::ValueTree("S"), 11), 0);

    // The second argument is the fallback for a text that isn't a number. It differs from the
    // expected values here, so a wrongly refused text shows.
    EXPECT_FLOAT_EQ(savedstate::plainValueOf("36.0", 1.0f), 36.0f);
    EXPECT_FLOAT_EQ(savedstate::plainValueOf("-3.5", 1.0f), -3.5f);
    // 1e40 is a valid double but beyond the float range of about 3.4e38, so it is limited to 1e30
    // and stays finite. 1e999 below overflows even a double and gives the fallback.
    EXPECT_FLOAT_EQ(savedstate::plainValueOf("1e40", 1.0f), 1.0e30f); // clamped later to the range
    // A reader that stopped at the first bad character would return 1.2 for "1.2.3" and 1 for
    // "1e". The fallback of 2 tells such a partial read from a refusal.
    for (const char* bad : { "nan", "inf", "abc", "", "1e999", "0x10",
                             "1.0e38666666666666666666666666666666666", "1.2.3", "-", "e5", "1e" })
        EXPECT_FLOAT_EQ(savedstate::plainValueOf(bad, 2.0f), 2.0f) << bad;
}

//==============================================================================
// The A/B slots are kept outside the twenty parameters: the PARAM children stay the slot in force.

TEST(SavedStateSlots, BothSlotsAndTheSlotInForceComeBack)
{
    VocoderProcessor original;
    VocoderProcessor::setValueAsUserEdit(*original.parameters.getParameter("mix"), 44.4f); // A
    original.switchToSlot(SettingsSlots::b);
    VocoderProcessor::setValueAsUserEdit(*original.parameters.getParameter("mix"), 12.0f); // B
    VocoderProcessor::setValueAsUserEdit(*original.parameters.getParameter("note"), 61.0f);
    const auto state = saved(original);

    // The twenty parameters' saved form: twenty PARAM children holding the slot in force.
    auto xml = juce::parseXML(xmlText(state));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 20);
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "mix")->getDoubleAttribute("value"), 12.0);
    EXPECT_EQ(xml->getStringAttribute("slot"), "B");

    VocoderProcessor restored;
    restored.setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_EQ(restored.slots.inForce, SettingsSlots::b);
    EXPECT_NEAR(plainValue(restored, "mix"), 12.0f, 1e-4f);
    // Byte equality also covers the slot that isn't in force, as its values are part of the saved
    // text.
    EXPECT_EQ(saved(restored), state);

    restored.switchToSlot(SettingsSlots::a);
    EXPECT_NEAR(plainValue(restored, "mix"), 44.4f, 1e-4f);
    // The note was changed to 61 only while B was in force, so A must still have program 0's
    // value. A restore that gave both slots the same values would fail here.
    EXPECT_FLOAT_EQ(plainValue(restored, "note"), 48.0f); // program 0's
}

TEST(SavedStateSlots, AnOlderStateLoadsAsBothSlots)
{
    VocoderProcessor original;
    editEverything(original);
    auto xml = juce::parseXML(xmlText(saved(original)));
    ASSERT_NE(xml, nullptr);
    // Without these attributes the state holds just the program and the parameter values. Slot A
    // then comes into force, and B is filled with the same values.
    for (const char* name : { "slot", "otherSlot", "userPreset", "userPresetValues" })
        xml->removeAttribute(name);
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary(*xml, older);

    VocoderProcessor restored;
    restored.switchToSlot(SettingsSlots::b); // whatever it held before goes
    restored.setStateInformation(older.getData(), int(older.getSize()));
    EXPECT_EQ(restored.slots.inForce, SettingsSlots::a);
    restored.switchToSlot(SettingsSlots::b);
    EXPECT_EQ(restored.slots.inForce, SettingsSlots::b);
    for (const auto& edit : kEdits)
        EXPECT_NEAR(plainValue(restored, edit.id), edit.plain, 1e-4f) << edit.id;
}

// Each entry of the list stands or falls alone. A bad one takes the value from the PARAM children
// (mix 44.4, note 61) without spoiling its neighbours: "mix=25" still counts beside an unknown ID
// and a "note" with no value. Numbers out of range are limited, so 500 becomes 100 and -9 becomes
// 24. Where an ID appears twice the first entry wins, 25 and not 30.
TEST(SavedStateSlots, UnusableSlotTextsFallBackToTheState)
{
    // A damaged or foreign list: unknown IDs, texts that are no number, values out of range.
    struct Case
    {
        const char* otherSlot;
        float mix;  // expected in B
        float note; // expected in B
    };
    constexpr Case kCases[] = {
        { "mix=25 note=40", 25.0f, 40.0f },
        { "mix=abc note=1e999", 44.4f, 61.0f },
        { "mix=500 note=-9", 100.0f, 24.0f },
        { "bogus=1 mix=25 mix=30 note", 25.0f, 61.0f },
        { "", 44.4f, 61.0f },
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.otherSlot);
        VocoderProcessor source;
        setPlain(source, "mix", 44.4f);
        setPlain(source, "note", 61.0f);
        auto xml = juce::parseXML(xmlText(saved(source)));
        ASSERT_NE(xml, nullptr);
        xml->setAttribute("otherSlot", c.otherSlot);
        juce::MemoryBlock block;
        // Wraps the edited XML again, so the header's length fits the new text and the slot list
        // is the one thing under test.
        juce::AudioProcessor::copyXmlToBinary(*xml, block);

        VocoderProcessor restored;
        restored.setStateInformation(block.getData(), int(block.getSize()));
        // The source never left slot A, so the restored processor starts there. Switching to B
        // brings out the values read from the list.
        restored.switchToSlot(SettingsSlots::b);
        EXPECT_NEAR(plainValue(restored, "mix"), c.mix, 1e-4f);
        EXPECT_NEAR(plainValue(restored, "note"), c.note, 1e-4f);
    }
}
