// The Standalone's audio path: device channels to the processor's buses and back, the feedback
// guard, blocks longer than announced, the side chain reaching the vocoder, and the keyboard's notes.

#include "standalone/StandaloneHost.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testing_helpers::setPlain;

namespace
{
/** Our processor with its buses and layout rules, its audio path replaced by a recorder: the first
    sample of each input channel, by bus, and 0.7, 0.8 written to the outputs. */
class ProbeProcessor : public VocoderProcessor
{
public:
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        main.clear();
        side.clear();
        for (int ch = 0; ch < getChannelCountOfBus(true, 0); ++ch)
            main.push_back(buffer.getSample(getChannelIndexInProcessBlockBuffer(true, 0, ch), 0));
        for (int ch = 0; ch < getChannelCountOfBus(true, 1); ++ch)
            side.push_back(buffer.getSample(getChannelIndexInProcessBlockBuffer(true, 1, ch), 0));
        longestBlock = juce::jmax(longestBlock, buffer.getNumSamples());
        samplesSeen += buffer.getNumSamples();
        for (int ch = 0; ch < getChannelCountOfBus(false, 0); ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.7f + 0.1f * (float) ch,
                                              buffer.getNumSamples());
    }

    std::vector<float> main, side;
    int longestBlock = 0;
    int samplesSeen = 0;
};

/** Device channels of numSamples samples each, as a device hands them to its callback. */
struct DeviceChannels
{
    DeviceChannels(int channels, int numSamples)
        : data(channels, numSamples)
    {
        data.clear();
    }
    const float* const* in() const { return data.getArrayOfReadPointers(); }
    float* const* out() { return data.getArrayOfWritePointers(); }
    juce::AudioBuffer<float> data;
};

float rmsDb(const juce::AudioBuffer<float>& b, int channel, int start, int count)
{
    const float rms = b.getRMSLevel(channel, start, count);
    return rms > 0.0f ? 20.0f * std::log10(rms) : -200.0f;
}
} // namespace

TEST(StandaloneHost, DeviceInputsReachTheirBusesAndTheOutputReachesTheDevice)
{
    // Device input k holds 0.1 * k throughout.
    struct Case
    {
        int inputs;
        int outputs;
        bool muted;
        std::vector<float> main, side, deviceOut;
    };
    const Case cases[] = {
        { 1, 2, false, { 0.1f }, {}, { 0.7f, 0.8f } },
        { 2, 2, false, { 0.1f, 0.2f }, {}, { 0.7f, 0.8f } },
        { 3, 2, false, { 0.1f, 0.2f }, {}, { 0.7f, 0.8f } },
        { 4, 2, false, { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.7f, 0.8f } },
        { 6, 2, false, { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.7f, 0.8f } },
        { 4, 1, false, { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.7f } },
        { 4, 3, false, { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.7f, 0.8f, 0.0f } },
        // The feedback guard silences every input, the side chain's too.
        { 4, 2, true, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.7f, 0.8f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out, muted " << c.muted);
        ProbeProcessor probe;
        standalone::StandaloneHost host(probe);
        host.setInputMuted(c.muted);
        host.prepare(48000.0, 256, c.inputs, c.outputs);

        DeviceChannels in(c.inputs, 256), out(c.outputs, 256);
        for (int k = 0; k < c.inputs; ++k)
            juce::FloatVectorOperations::fill(in.data.getWritePointer(k), 0.1f * (float) (k + 1), 256);
        out.data.applyGain(0.0f);
        for (int ch = 0; ch < c.outputs; ++ch)
            out.data.setSample(ch, 0, -1.0f); // stale data the host must overwrite
        host.process(in.in(), c.inputs, out.out(), c.outputs, 256);

        EXPECT_EQ(probe.main, c.main);
        EXPECT_EQ(probe.side, c.side);
        std::vector<float> written;
        for (int ch = 0; ch < c.outputs; ++ch)
            written.push_back(out.data.getSample(ch, 0));
        EXPECT_EQ(written, c.deviceOut);
    }
}

TEST(StandaloneHost, ABlockLongerThanAnnouncedReachesTheProcessorInPiecesOfTheAnnouncedSize)
{
    ProbeProcessor probe;
    standalone::StandaloneHost host(probe);
    host.prepare(48000.0, 256, 2, 2);
    DeviceChannels in(2, 1000), out(2, 1000);
    host.process(in.in(), 2, out.out(), 2, 1000);
    EXPECT_EQ(probe.longestBlock, 256);
    EXPECT_EQ(probe.samplesSeen, 1000);
    // The last piece, samples 768..999, was written too.
    EXPECT_FLOAT_EQ(out.data.getSample(1, 999), 0.8f);
}

TEST(StandaloneHost, InputsThreeAndFourAreTheCarrierOfTheSidechainSource)
{
    // A 1.5 s 150 Hz saw as the voice on inputs 1 and 2; a 220 Hz saw as the carrier on 3 and 4, or
    // nothing there. Mix 100 %, noise and sibilance off: whatever comes out is the carrier vocoded.
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    constexpr int kBlocks = 140;
    struct Case
    {
        int deviceInputs;
        bool carrierPlays;
        bool connected;
        const char* status;
        float lowestDb, highestDb; // RMS of the last half second, left output
    };
    const Case cases[] = {
        { 4, true, true, "SIDECHAIN  -  carrier connected", -40.0f, 0.0f },
        { 4, false, true, "SIDECHAIN  -  carrier connected", -200.0f, -90.0f },
        // Two inputs: the carrier on 3 and 4 is never read.
        { 2, true, false, "SIDECHAIN  -  choose a side chain source", -200.0f, -90.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.deviceInputs);
        VocoderProcessor processor;
        setPlain(processor, "source", 3.0f); // Sidechain
        setPlain(processor, "mix", 100.0f);
        setPlain(processor, "noise", 0.0f);
        setPlain(processor, "sibilance", 0.0f);
        standalone::StandaloneHost host(processor);
        host.setInputMuted(false);
        host.prepare(kRate, kBlock, c.deviceInputs, 2);

        DeviceChannels in(4, kBlock), out(2, kBlock);
        juce::AudioBuffer<float> recorded(1, kBlock * kBlocks);
        double voicePhase = 0.0, carrierPhase = 0.0;
        for (int b = 0; b < kBlocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const auto voice = (float) (0.5 * (2.0 * voicePhase - 1.0));
                const auto carrier = c.carrierPlays ? (float) (0.5 * (2.0 * carrierPhase - 1.0)) : 0.0f;
                voicePhase = std::fmod(voicePhase + 150.0 / kRate, 1.0);
                carrierPhase = std::fmod(carrierPhase + 220.0 / kRate, 1.0);
                in.data.setSample(0, i, voice);
                in.data.setSample(1, i, voice);
                in.data.setSample(2, i, carrier);
                in.data.setSample(3, i, carrier);
            }
            host.process(in.in(), c.deviceInputs, out.out(), 2, kBlock);
            recorded.copyFrom(0, b * kBlock, out.data, 0, 0, kBlock);
        }
        EXPECT_EQ(processor.sidechainConnected.load(), c.connected);
        const auto level = rmsDb(recorded, 0, (kBlocks * kBlock) - 24000, 24000);
        EXPECT_GE(level, c.lowestDb);
        EXPECT_LE(level, c.highestDb);
        BandDisplay display(processor);
        EXPECT_EQ(display.currentStatus().text, c.status);
    }
}

TEST(StandaloneHost, TheKeyboardsNotesPlayTheMidiSource)
{
    VocoderProcessor processor;
    setPlain(processor, "source", 2.0f); // MIDI
    standalone::StandaloneHost host(processor);
    host.prepare(48000.0, 512, 2, 2);
    juce::MidiKeyboardState keyboard;
    keyboard.addListener(&host);
    DeviceChannels in(2, 512), out(2, 512);

    keyboard.noteOn(1, 48, 0.8f);
    keyboard.noteOn(1, 55, 0.8f);
    host.process(in.in(), 2, out.out(), 2, 512);
    EXPECT_EQ(processor.heldNotes[0].load(), 48);
    EXPECT_EQ(processor.heldNotes[1].load(), 55);

    keyboard.noteOff(1, 48, 0.0f);
    keyboard.noteOff(1, 55, 0.0f);
    host.process(in.in(), 2, out.out(), 2, 512);
    EXPECT_EQ(processor.heldNotes[0].load(), -1);
    keyboard.removeListener(&host);
}

TEST(StandaloneHost, TheMidiQueueKeepsOrderAndDropsWhatDoesNotFit)
{
    standalone::MidiQueue queue;
    juce::MidiBuffer out;
    for (int i = 0; i < standalone::MidiQueue::kCapacity + 10; ++i)
        (void) queue.push(juce::MidiMessage::noteOn(1, i % 128, (juce::uint8) 100));
    // System exclusive does not fit a short slot.
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x00, 0xf7 };
    EXPECT_FALSE(queue.push(juce::MidiMessage(sysex, 4)));
    queue.popAllInto(out);
    EXPECT_EQ(out.getNumEvents(), standalone::MidiQueue::kCapacity - 1); // a FIFO keeps one slot free
    int expected = 0;
    for (const auto metadata : out)
    {
        EXPECT_EQ(metadata.samplePosition, 0);
        EXPECT_EQ(metadata.getMessage().getNoteNumber(), expected++ % 128);
    }
}
