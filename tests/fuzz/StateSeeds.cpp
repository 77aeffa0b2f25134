// Writes the seed inputs of the state fuzz target: real saved states of this build (defaults, every
// program, random values), edited XML (unknown attributes and children, more parameters, values out
// of range or not numbers, other root and program texts), damaged blocks (truncated, wrong length,
// wrong magic), and nesting at and past the depth limit, the deepest behind markup in values and
// text. Usage: veska_fuzz_state_seeds <folder>

#include "PluginProcessor.h"
#include "StateBlocks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>

namespace
{
// Hands back the block as getStateInformation wrote it, header included, so a seed has the form a
// host would store.
juce::MemoryBlock stateOf(VocoderProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// copyXmlToBinary writes the magic number, a length field matching the text and a closing null, so
// an edited seed tests the handling of its XML rather than of its header.
juce::MemoryBlock blockFromXml(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// Keeps one file per seed in a single folder. Names must be unique within a run, since a second
// write under a name replaces the first.
class SeedWriter
{
public:
    explicit SeedWriter(juce::File folder)
        : dir(std::move(folder))
    {
        dir.createDirectory();
    }

    void write(const juce::String& name, const juce::MemoryBlock& block)
    {
        dir.getChildFile(name).replaceWithData(block.getData(), block.getSize());
        ++count;
    }

    /** The saved state of processor, its XML edited by edit. */
    void writeEdited(const juce::String& name, VocoderProcessor& processor,
                     const std::function<void(juce::XmlElement&)>& edit)
    {
        const auto block = stateOf(processor);
        // The result is null for a block without JUCE's header, and edit dereferences it, so
        // processor must save in JUCE's binary XML form.
        auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
        // Only the parsed copy changes. The processor keeps its state, so successive edited seeds
        // all start from the same values.
        edit(*xml);
        write(name, blockFromXml(*xml));
    }

    int count = 0;

private:
    juce::File dir;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Declared before the processor so that it is destroyed after it: the parameter tree's timer
    // needs JUCE's message machinery throughout.
    juce::ScopedJuceInitialiser_GUI juce;
    SeedWriter out(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));

    VocoderProcessor processor;
    // Must come before the program and parameter changes below, which alter this same processor.
    out.write("default", stateOf(processor));
    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        processor.setCurrentProgram(program);
        out.write("program-" + juce::String(program), stateOf(processor));
    }

    // A fixed seed gives the same random values on every run, so the corpus can be regenerated.
    juce::Random random(20261218);
    for (int i = 0; i < 4; ++i)
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(random.nextFloat());
        out.write("random-" + juce::String(i), stateOf(processor));
    }

    out.writeEdited("extra-attributes-and-children", processor,
                    [](juce::XmlElement& xml)
                    {
                        xml.setAttribute("writtenBy", "VESKA Vocoder 9.0");
                        auto* child = xml.createNewChildElement("EDITOR");
                        child->setAttribute("width", 1112);
                        // This PARAM lies inside EDITOR, one level below the root's own children,
                        // where a search of direct children does not meet it.
                        child->createNewChildElement("PARAM")->setAttribute("id", "nested");
                        xml.getFirstChildElement()->setAttribute("automationLane", 3);
                    });
    out.writeEdited("future-version", processor,
                    [](juce::XmlElement& xml)
                    {
                        xml.setAttribute("version", 7);
                        for (auto* id : { "tilt", "stereo_link", "drive" })
                        {
                            auto* param = xml.createNewChildElement("PARAM");
                            param->setAttribute("id", id);
                            param->setAttribute("value", 0.25);
                        }
                    });
    out.writeEdited("out-of-range", processor,
                    [](juce::XmlElement& xml)
                    {
                        // Children take these in rotation: the sixth gets 1e9 again. Even 1e38
                        // still fits a float, so the values stay finite when narrowed.
                        double values[] = { 1e9, -1e9, 7.5, -3.0, 1e38 };
                        int i = 0;
                        for (auto* param : xml.getChildIterator())
                            param->setAttribute("value", values[i++ % 5]);
                        xml.setAttribute("program", 99);
                    });
    out.writeEdited(
        "not-numbers", processor,
        [](juce::XmlElement& xml)
        {
            // Written as text, so the reader's own number parsing meets them: words, an empty
            // value, an exponent beyond double's range, a hexadecimal form and padding.
            const char* texts[] = { "nan", "inf", "-inf", "", "twelve", "1e999", "0x10", "  3  " };
            int i = 0;
            for (auto* param : xml.getChildIterator())
                param->setAttribute("value", texts[i++ % 8]);
            xml.setAttribute("program", "abc");
        });
    out.writeEdited("missing-and-duplicate", processor,
                    [](juce::XmlElement& xml)
                    {
                        xml.removeAttribute("program");
                        // The order matters. Children A B C D E F become B C D E F, then B C D E F
                        // B once the new first child is copied to the end. Index 3 is then E,
                        // which loses its value, and index 4 is F, which loses its id. The state
                        // needs at least six children for the duplicate to keep its id.
                        xml.removeChildElement(xml.getFirstChildElement(), true);
                        xml.addChildElement(new juce::XmlElement(*xml.getFirstChildElement()));
                        xml.getChildElement(3)->removeAttribute("value");
                        xml.getChildElement(4)->removeAttribute("id");
                    });
    out.writeEdited("lower-case-root", processor,
                    [](juce::XmlElement& xml) { xml.setTagName("veskavocoderstate"); });
    out.writeEdited("other-root", processor, [](juce::XmlElement& xml) { xml.setTagName("OTHER"); });

    // Damaged blocks: cut at many points, a length field that overstates or understates the text,
    // another magic number.
    processor.setCurrentProgram(4);
    // All the damaged blocks derive from this one, so each differs from a good state only by its
    // own damage.
    const auto whole = stateOf(processor);
    // The header takes eight bytes: 4 cuts it after the magic number, 8 leaves no text and 9
    // leaves one byte of it. The last cut drops just the closing null.
    for (size_t cut : { size_t(0), size_t(4), size_t(8), size_t(9), size_t(40), whole.getSize() / 2,
                        whole.getSize() - 12, whole.getSize() - 1 })
    {
        juce::MemoryBlock truncated(whole.getData(), cut);
        out.write("truncated-" + juce::String(static_cast<int>(cut)), truncated);
    }
    for (juce::uint32 length : { 0u, 1u, 100u, 0x7fffffffu, 0xffffffffu })
    {
        auto edited = whole;
        auto* bytes = static_cast<char*>(edited.getData());
        // The length field sits in bytes 4 to 7, lowest byte first: 100 is stored as 64 00 00 00
        // in hexadecimal, and its file is named length-64.
        for (int b = 0; b < 4; ++b)
            bytes[4 + b] = static_cast<char>((length >> (8 * b)) & 0xff);
        out.write("length-" + juce::String::toHexString(static_cast<juce::int64>(length)), edited);
    }
    auto wrongMagic = whole;
    // Flipping one bit guarantees a different byte whatever it was, while length and text stay
    // intact.
    static_cast<char*>(wrongMagic.getData())[0] ^= 0x20;
    out.write("wrong-magic", wrongMagic);

    // 30,000 levels ran the parser's recursion off the stack once markup in a value or text had
    // hidden them from the depth check.
    using stateblocks::Cover;
    const std::pair<const char*, Cover> covers[] = {
        { "nested-30000-behind-slash-gt-in-a-value", Cover::value },
        { "nested-30000-behind-slash-gt-in-single-quotes", Cover::singleQuoted },
        { "nested-30000-behind-close-tags-in-a-value", Cover::closeTagsInValue },
        { "nested-30000-behind-slash-gt-in-text", Cover::text },
    };
    for (const auto& [name, cover] : covers)
        out.write(name, stateblocks::blockAround(stateblocks::nestedText(30000, cover)));
    // Neighbouring depths, one level apart, to catch an off-by-one in the depth check. They have
    // to move if the limit does.
    for (const int depth : { 16, 17 })
        out.write("nested-to-depth-" + juce::String(depth),
                  stateblocks::blockAround(stateblocks::stateNestedTo(depth, { { "mix", 12.5f } })));

    std::printf("wrote %d seeds\n", out.count);
    return 0;
}
