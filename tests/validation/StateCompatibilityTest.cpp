// Nothing lost: what this build saves restores bit for bit; a state with more than we know, or from a
// newer version, restores what it can; values out of range are clamped; damaged blocks are harmless.

#include "AudioTestUtils.h"
#include "StateBlocks.h"
#include "ValidationSupport.h"

#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace validation;

namespace
{
juce::MemoryBlock stateOf(VocoderProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(VocoderProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

void writeLittleEndian(char* bytes, juce::uint32 value)
{
    for (int b = 0; b < 4; ++b)
        bytes[b] = static_cast<char>((value >> (8 * b)) & 0xff);
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

/** Every parameter holds a finite raw value within its range. */
void expectAllInRange(VocoderProcessor& processor)
{
    for (const auto* id : paramid::all)
    {
        const float value = testing_helpers::plainValue(processor, id);
        const auto& range = processor.parameters.getParameterRange(id);
        EXPECT_TRUE(std::isfinite(value)) << id;
        EXPECT_GE(value, range.start) << id;
        EXPECT_LE(value, range.end) << id;
    }
    EXPECT_GE(processor.getCurrentProgram(), 0);
    EXPECT_LT(processor.getCurrentProgram(), processor.getNumPrograms());
}

/** One block of a steady tone: the restored settings must also sound clean. */
void expectCleanBlock(VocoderProcessor& processor)
{
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, 0.4f * std::sin(0.05f * static_cast<float>(i)));
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    OutputCheck check;
    check.scan(buffer, 2);
    EXPECT_EQ(check.nonFinite, 0);
}

/** A processor with a program chosen and then every parameter at a random value. */
std::unique_ptr<VocoderProcessor> randomised(uint32_t seed)
{
    auto processor = std::make_unique<VocoderProcessor>();
    std::mt19937 random(seed);
    processor->setCurrentProgram(static_cast<int>(seed % 11));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost(unit(random));
    return processor;
}

TEST(StateCompatibility, EveryParameterAtRandomRestoresBitForBit)
{
    for (uint32_t seed = 0; seed < 200; ++seed)
    {
        SCOPED_TRACE("seed " + juce::String(static_cast<int>(seed)));
        auto original = randomised(seed);
        const auto saved = stateOf(*original);

        VocoderProcessor restored;
        restore(restored, saved);
        for (const auto* id : paramid::all)
            EXPECT_EQ(testing_helpers::plainValue(restored, id), testing_helpers::plainValue(*original, id))
                << id;
        EXPECT_EQ(restored.getCurrentProgram(), original->getCurrentProgram());
        EXPECT_EQ(stateOf(restored), saved);
    }
}

TEST(StateCompatibility, UnknownAttributesAndChildrenAreIgnored)
{
    auto original = randomised(11);
    const auto saved = stateOf(*original);
    auto xml = xmlOf(saved);
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("writtenBy", "a later build");
    auto* editor = xml->createNewChildElement("EDITOR");
    editor->setAttribute("width", 1112);
    editor->createNewChildElement("PARAM")->setAttribute("id", "bands");
    editor->getFirstChildElement()->setAttribute("value", 0);
    for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
        param->setAttribute("lane", 4);
    xml->createNewChildElement("MIDI_LEARN")->addTextElement("cc 7 -> mix");

    VocoderProcessor restored;
    restore(restored, blockOf(*xml));
    for (const auto* id : paramid::all)
        EXPECT_EQ(testing_helpers::plainValue(restored, id), testing_helpers::plainValue(*original, id))
            << id;
    EXPECT_EQ(restored.getCurrentProgram(), original->getCurrentProgram());
    expectCleanBlock(restored);
}

TEST(StateCompatibility, AStateFromANewerVersionWithMoreParametersRestoresWhatItCan)
{
    auto original = randomised(12);
    auto xml = xmlOf(stateOf(*original));
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("version", 3);
    for (const char* id : { "tilt", "drive", "stereo_link" })
    {
        auto* param = xml->createNewChildElement("PARAM");
        param->setAttribute("id", id);
        param->setAttribute("value", 1e6);
    }
    VocoderProcessor restored;
    restore(restored, blockOf(*xml));
    for (const auto* id : paramid::all)
        EXPECT_EQ(testing_helpers::plainValue(restored, id), testing_helpers::plainValue(*original, id))
            << id;
    expectAllInRange(restored);
    expectCleanBlock(restored);
}

TEST(StateCompatibility, ValuesOutOfRangeAreClampedToTheRange)
{
    VocoderProcessor processor;
    auto xml = xmlOf(stateOf(processor));
    ASSERT_NE(xml, nullptr);
    for (const bool high : { true, false })
    {
        SCOPED_TRACE(high ? "above the range" : "below the range");
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            param->setAttribute("value", high ? 1.0e9 : -1.0e9);
        VocoderProcessor restored;
        restore(restored, blockOf(*xml));
        for (const auto* id : paramid::all)
        {
            const auto& range = restored.parameters.getParameterRange(id);
            EXPECT_EQ(testing_helpers::plainValue(restored, id), high ? range.end : range.start) << id;
        }
        expectCleanBlock(restored);
    }
}

// A value out of range that clamps to what the parameter already holds changes no parameter, so the
// tree that the next save writes must not keep the out-of-range text.
TEST(StateCompatibility, AnOutOfRangeValueIsSavedAgainClampedEvenWhenTheParameterDoesNotMove)
{
    struct Case
    {
        const char* id;
        double stored;
        float current; // what the parameter holds before the load: the clamped value
        float saved;
    };
    const Case cases[] = {
        { paramid::snap, 5.0, 1.0f, 1.0f },         { paramid::chord, 8.0, 7.0f, 7.0f },
        { paramid::bands, 6.0, 5.0f, 5.0f },        { paramid::hold, -3.0, 0.0f, 0.0f },
        { paramid::width, 1000.0, 150.0f, 150.0f }, { paramid::note, 99.0, 72.0f, 72.0f },
        { paramid::release, 1.0, 10.0f, 10.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        VocoderProcessor processor;
        testing_helpers::setPlain(processor, c.id, c.current);
        auto xml = xmlOf(stateOf(processor));
        ASSERT_NE(xml, nullptr);
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id") == c.id)
                param->setAttribute("value", c.stored);
        restore(processor, blockOf(*xml));
        EXPECT_EQ(testing_helpers::plainValue(processor, c.id), c.saved);

        const auto saved = xmlOf(stateOf(processor));
        ASSERT_NE(saved, nullptr);
        const auto* param = saved->getChildByAttribute("id", c.id);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getDoubleAttribute("value"), c.saved);
    }
}

TEST(StateCompatibility, ValueTextsThatAreNotPlainNumbersStayInRange)
{
    for (const char* text : { "inf", "-inf", "1e999", "", "twelve", "0x10", "  3  ", "-0", "1,5" })
    {
        SCOPED_TRACE(text);
        VocoderProcessor processor;
        auto xml = xmlOf(stateOf(processor));
        ASSERT_NE(xml, nullptr);
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            param->setAttribute("value", text);
        restore(processor, blockOf(*xml));
        expectAllInRange(processor);
        expectCleanBlock(processor);
    }
}

TEST(StateCompatibility, ProgramAttributesThatAreNotAProgramRestoreAsTheFirst)
{
    for (const char* text : { "11", "-1", "99999", "abc", "" })
    {
        SCOPED_TRACE(text);
        VocoderProcessor processor;
        auto xml = xmlOf(stateOf(processor));
        ASSERT_NE(xml, nullptr);
        xml->setAttribute("program", text);
        restore(processor, blockOf(*xml));
        EXPECT_EQ(processor.getCurrentProgram(), 0);
    }
}

// Every prefix of a real saved state, and the whole state behind every wrong length field.
TEST(StateCompatibility, TruncatedBlocksAndWrongLengthsAreHarmless)
{
    auto original = randomised(13);
    const auto saved = stateOf(*original);
    VocoderProcessor processor;
    for (size_t cut = 0; cut < saved.getSize(); ++cut)
    {
        juce::MemoryBlock prefix(saved.getData(), cut);
        restore(processor, prefix);
    }
    expectAllInRange(processor);

    for (const juce::uint32 length : { 0u, 1u, 9u, 100u, 0x7fffffffu, 0x80000000u, 0xffffffffu })
    {
        SCOPED_TRACE(static_cast<juce::int64>(length));
        auto edited = saved;
        writeLittleEndian(static_cast<char*>(edited.getData()) + 4, length);
        restore(processor, edited);
        expectAllInRange(processor);
    }
    expectCleanBlock(processor);
}

// A state from an older version lacks the parameters added since: they take their defaults.
TEST(StateCompatibility, ParametersMissingFromAStateTakeTheirDefaults)
{
    auto original = randomised(14);
    auto xml = xmlOf(stateOf(*original));
    ASSERT_NE(xml, nullptr);
    const char* missing[] = { paramid::noise, paramid::mix, paramid::output, paramid::width };
    for (const char* id : missing)
        xml->removeChildElement(xml->getChildByAttribute("id", id), true);

    VocoderProcessor restored;
    restore(restored, blockOf(*xml));
    for (const char* id : missing)
    {
        auto* parameter = restored.parameters.getParameter(id);
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(restored, id),
                        parameter->convertFrom0to1(parameter->getDefaultValue()))
            << id;
    }
}

// Open faults, found by fuzzing the state loader. Each is also kept as an input under
// tests/fuzz/open/state. Enable these once the loader guards against them.

// A saved value "nan" passes JUCE's parameter clamping and reaches the audio path as NaN.
TEST(StateCompatibility, ValueTextNaNKeepsEveryParameterFinite)
{
    VocoderProcessor processor;
    auto xml = xmlOf(stateOf(processor));
    ASSERT_NE(xml, nullptr);
    for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
        param->setAttribute("value", "nan");
    restore(processor, blockOf(*xml));
    expectAllInRange(processor);
    for (const auto* id : paramid::all)
        EXPECT_EQ(processor.parameters.getParameter(id)->getValue(),
                  processor.parameters.getParameter(id)->getDefaultValue())
            << id << " should fall back to its default";
    expectCleanBlock(processor);
}

// JUCE parses the "program" text with int arithmetic that overflows (undefined behaviour).
TEST(StateCompatibility, ProgramTextBeyondTheIntRangeRestoresAsTheFirst)
{
    VocoderProcessor processor;
    auto xml = xmlOf(stateOf(processor));
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("program", "10286102290");
    restore(processor, blockOf(*xml));
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

// Sixteen bytes make JUCE's XML parser loop for ever: a processing instruction inside an element.
TEST(StateCompatibility, AProcessingInstructionInsideAnElementDoesNotHang)
{
    auto processor = std::make_shared<VocoderProcessor>();
    const char text[] = "<VESKAVocoderState><?\?>r";
    auto block = std::make_shared<juce::MemoryBlock>();
    block->append("VC2!", 4);
    char lengthBytes[4];
    writeLittleEndian(lengthBytes, static_cast<juce::uint32>(sizeof(text) - 1));
    block->append(lengthBytes, 4);
    block->append(text, sizeof(text));
    std::promise<void> done;
    auto finished = done.get_future();
    // Detached, so that a hang fails this test instead of stopping the run.
    std::thread(
        [processor, block, promise = std::move(done)]() mutable
        {
            restore(*processor, *block);
            promise.set_value();
        })
        .detach();
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the restore had not ended after 30 s";
}

// Text ending inside a multi-byte UTF-8 sequence makes JUCE's XML parser read past its end
// (AddressSanitizer: heap-buffer-overflow in XmlDocument). A plain build may pass by luck.
TEST(StateCompatibility, TextThatIsNotValidUtf8IsIgnored)
{
    VocoderProcessor processor;
    const auto before = stateOf(processor);
    juce::MemoryBlock block;
    const char text[] =
        "<?xml version=\"1.0\"?> <VESKAVocoderState program=\"1\"><PARAM id=\"mix\" value=\"1\xd2";
    const auto length = static_cast<juce::uint32>(sizeof(text) - 1);
    block.append("VC2!", 4);
    char lengthBytes[4];
    writeLittleEndian(lengthBytes, length);
    block.append(lengthBytes, 4);
    block.append(text, length);
    block.append("\xa0\0", 2); // a continuation byte beyond the stated length
    restore(processor, block);
    EXPECT_EQ(stateOf(processor), before);
}
} // namespace

//==============================================================================
// A damaged project file through the VST3 wrapper, which appends a trailer (a size field and a
// marker) to our block and reads it back before we see the rest.

/** The host's state of a VST3 instance holds the plug-in's own block, base64-encoded. */
struct Vst3HostState
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::MemoryBlock component;

    explicit Vst3HostState(const juce::MemoryBlock& hostBlock)
        : xml(juce::AudioProcessor::getXmlFromBinary(hostBlock.getData(),
                                                     static_cast<int>(hostBlock.getSize())))
    {
        if (auto* element = xml != nullptr ? xml->getChildByName("IComponent") : nullptr)
            component.fromBase64Encoding(element->getAllSubText());
    }

    [[nodiscard]] juce::MemoryBlock withComponent(const juce::MemoryBlock& bytes) const
    {
        juce::XmlElement copy(*xml);
        auto* element = copy.getChildByName("IComponent");
        element->deleteAllTextElements();
        element->addTextElement(bytes.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(copy, block);
        return block;
    }
};

class DamagedVst3State : public HostedFixture
{
};

TEST_F(DamagedVst3State, EverySingleBitFlipLoadsHarmlessly)
{
    auto plugin = load("VST3");
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 256);
    plugin->setCurrentProgram(5);

    juce::MemoryBlock hostBlock;
    plugin->getStateInformation(hostBlock);
    const Vst3HostState state(hostBlock);
    ASSERT_NE(state.xml, nullptr);
    const auto& original = state.component;
    // Our block, then the trailer: eight zero bytes, the private data, its 8-byte size and the
    // 15-byte "JUCEPrivateData" marker.
    ASSERT_GT(original.getSize(), 64u);
    ASSERT_EQ(
        juce::String::fromUTF8(static_cast<const char*>(original.getData()) + original.getSize() - 15, 15),
        "JUCEPrivateData");

    // Every bit of the trailer and of the block's header, and a seeded spread over the rest.
    std::vector<size_t> bits;
    const size_t totalBits = original.getSize() * 8;
    for (size_t bit = 0; bit < totalBits; ++bit)
        if (bit < 16 * 8 || bit >= totalBits - 96 * 8)
            bits.push_back(bit);
    std::mt19937 random(20261218);
    for (int i = 0; i < 1500; ++i)
        bits.push_back(std::uniform_int_distribution<size_t>(0, totalBits - 1)(random));

    juce::AudioBuffer<float> buffer(channelsOf(*plugin), 256);
    juce::MidiBuffer midi;
    for (const size_t bit : bits)
    {
        juce::MemoryBlock damaged(original);
        static_cast<juce::uint8*>(damaged.getData())[bit / 8] ^= juce::uint8(1u << (bit % 8));
        const auto block = state.withComponent(damaged);
        plugin->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }

    // Still alive and sound: every parameter in its range, finite output.
    for (auto* parameter : plugin->getParameters())
    {
        EXPECT_GE(parameter->getValue(), 0.0f);
        EXPECT_LE(parameter->getValue(), 1.0f);
    }
    VoiceSignal voice(48000.0);
    double sawPhase = 0.0;
    OutputCheck check;
    for (int b = 0; b < 20; ++b)
    {
        fillInputs(*plugin, buffer, voice, sawPhase, 110.0 / 48000.0);
        plugin->processBlock(buffer, midi);
        check.scan(buffer, plugin->getTotalNumOutputChannels());
    }
    EXPECT_EQ(check.nonFinite, 0);

    // The undamaged state still restores exactly.
    plugin->setStateInformation(hostBlock.getData(), static_cast<int>(hostBlock.getSize()));
    juce::MemoryBlock again;
    plugin->getStateInformation(again);
    EXPECT_EQ(Vst3HostState(again).component, original);
}

// A project holding a state nested deep enough to run the XML parser's recursion off the stack,
// hidden behind "/>" in a value or in text: the plug-in keeps its settings. A state nested to the
// limit, through the same path, does load.
TEST_F(DamagedVst3State, DeeplyNestedStatesKeepTheSettings)
{
    auto plugin = load("VST3");
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 256);
    plugin->setCurrentProgram(5);
    auto* mix = plugin->getParameters()[15];
    ASSERT_EQ(mix->getName(64), "Mix");
    mix->setValueNotifyingHost(0.37f);
    // The plug-in tells the host of the program's values after the host's call has returned: the
    // settings kept are taken once the host shows "Deep Machine" (Bands 16, the third of six items:
    // 0.4; Width 90 % of 0..150: 0.6).
    auto* bands = plugin->getParameters()[3];
    auto* width = plugin->getParameters()[16];
    ASSERT_TRUE(testing_helpers::waitUntil(
        [&]
        { return std::abs(bands->getValue() - 0.4f) < 1e-4f && std::abs(width->getValue() - 0.6f) < 1e-4f; },
        10000))
        << "the host shows Bands " << bands->getValue() << " and Width " << width->getValue()
        << " after program 5";

    juce::MemoryBlock hostBlock;
    plugin->getStateInformation(hostBlock);
    const Vst3HostState state(hostBlock);
    ASSERT_NE(state.xml, nullptr);
    // The wrapper's trailer follows our block: magic, length, text and its zero byte.
    const auto* component = static_cast<const char*>(state.component.getData());
    const size_t ours = 9 + juce::ByteOrder::littleEndianInt(component + 4);
    ASSERT_LT(ours, state.component.getSize());
    const auto withTrailer = [&](juce::MemoryBlock block)
    {
        block.append(component + ours, state.component.getSize() - ours);
        return state.withComponent(block);
    };

    std::vector<float> before;
    for (auto* parameter : plugin->getParameters())
        before.push_back(parameter->getValue());
    for (const auto cover : { stateblocks::Cover::value, stateblocks::Cover::text })
    {
        const auto block = withTrailer(stateblocks::blockAround(stateblocks::nestedText(30000, cover)));
        plugin->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        testing_helpers::deliverPostedMessages();
        EXPECT_EQ(plugin->getCurrentProgram(), 5);
        EXPECT_FLOAT_EQ(mix->getValue(), 0.37f);
        std::vector<float> after;
        for (auto* parameter : plugin->getParameters())
            after.push_back(parameter->getValue());
        EXPECT_EQ(after, before);
    }

    const auto limit =
        withTrailer(stateblocks::blockAround(stateblocks::stateNestedTo(16, { { "mix", 12.5f } })));
    plugin->setStateInformation(limit.getData(), static_cast<int>(limit.getSize()));
    EXPECT_TRUE(testing_helpers::waitUntil([&] { return std::abs(mix->getValue() - 0.125f) < 1e-4f; }, 10000))
        << "mix shows " << mix->getValue() << " after a state nested to the limit";
}
