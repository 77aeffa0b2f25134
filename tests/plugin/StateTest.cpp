#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{
std::vector<float> allValues(VocoderProcessor& processor)
{
    std::vector<float> values;
    for (const char* id : paramid::all)
        values.push_back(plainValue(processor, id));
    return values;
}

/** Every parameter away from its preset and default value. */
void editEverything(VocoderProcessor& processor)
{
    setPlain(processor, "source", 2.0f);
    setPlain(processor, "chord", 6.0f);
    setPlain(processor, "note", 61.0f);
    setPlain(processor, "bands", 1.0f);
    setPlain(processor, "formant", -3.7f);
    setPlain(processor, "wave", 42.3f);
    setPlain(processor, "noise", 12.5f);
    setPlain(processor, "ensemble", 77.7f);
    setPlain(processor, "octave", 4.0f);
    setPlain(processor, "attack", 33.3f);
    setPlain(processor, "release", 555.0f);
    setPlain(processor, "sibilance", 66.6f);
    setPlain(processor, "resonance", 11.1f);
    setPlain(processor, "snap", 0.0f);
    setPlain(processor, "hold", 1.0f);
    setPlain(processor, "mix", 44.4f);
    setPlain(processor, "width", 22.2f);
    setPlain(processor, "output", -7.5f);
    setPlain(processor, "gain_match", 1.0f);
    setPlain(processor, "compare", 1.0f);
}

juce::MemoryBlock saved(VocoderProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

/** A state block in the plug-in's layout around arbitrary text. */
juce::MemoryBlock blockAround(const juce::String& text, uint32_t magic = 0x21324356, int lengthAdjust = 0)
{
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(magic));
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()) + lengthAdjust);
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    return out.getMemoryBlock();
}

juce::String xmlText(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, int(block.getSize()) - 9);
}
} // namespace

TEST(SavedState, RoundTripRestoresEveryParameterAndTheProgram)
{
    VocoderProcessor original;
    original.setCurrentProgram(3);
    editEverything(original);
    const auto state = saved(original);

    VocoderProcessor restored;
    restored.setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_EQ(restored.getCurrentProgram(), 3);
    EXPECT_EQ(allValues(restored), allValues(original));

    // The next build restores what this one saved bit for bit: saving again gives the same bytes.
    EXPECT_EQ(saved(restored), state);
}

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

    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    const uint32_t length =
        uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const auto text = xmlText(block);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESKAVocoderState "));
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
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "note")->getDoubleAttribute("value"), 36.0);
}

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
        processor.setCurrentProgram(2);
        const int revision = processor.presetRevision.load();
        processor.setStateInformation(c.block.getData(), int(c.block.getSize()));
        EXPECT_EQ(processor.getCurrentProgram(), c.expectedProgram);
        EXPECT_FLOAT_EQ(plainValue(processor, "output"), 3.0f);
        EXPECT_FLOAT_EQ(plainValue(processor, "bands"), 0.0f); // program 6 has 8 bands
        EXPECT_EQ(processor.presetRevision.load(), revision + 1);
    }
}

TEST(SavedState, UnusableBlocksLeaveTheProcessorUnchanged)
{
    VocoderProcessor source;
    source.setCurrentProgram(9);
    const auto good = saved(source);
    const auto text = xmlText(good);

    juce::MemoryBlock eightBytes(good.getData(), 8);
    juce::MemoryBlock truncatedXml(good.getData(), good.getSize() / 2);
    juce::MemoryBlock zeroFirstByte(good);
    zeroFirstByte[8] = 0;
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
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
        const auto before = allValues(processor);

        processor.setStateInformation(c.block.getData(), int(c.block.getSize()));
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(processor.presetRevision.load(), revision);
        EXPECT_EQ(allValues(processor), before);
    }
}

TEST(SavedState, NullDataIsIgnored)
{
    VocoderProcessor processor;
    processor.setStateInformation(nullptr, 0);
    processor.setStateInformation(nullptr, 100);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}
