// The processor under what a careless host does: processing before any preparation or after a
// release, blocks longer than announced, program indices that do not exist.

#include "AudioTestUtils.h"
#include "ValidationSupport.h"

#include <climits>

using namespace audio_test;
using namespace validation;

namespace
{
// One bus arrangement to try. A disabled set keeps its bus in the layout but switched off, so each
// case still describes two input buses and one output bus.
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet mainIn, mainOut, side;
};

// Counting the side chain, the cases have 2 inputs to 2 outputs, 3 to 1 and 1 to 2: as many inputs
// as outputs, more, and fewer.
const LayoutCase kLayouts[] = {
    { "stereo in, stereo out", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
      juce::AudioChannelSet::disabled() },
    { "mono in, mono out, stereo side chain", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(),
      juce::AudioChannelSet::stereo() },
    { "no input, stereo out, mono side chain", juce::AudioChannelSet::disabled(),
      juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
};

/** Processes n samples of voice in blocks of block samples and scans the output. */
OutputCheck renderVoice(VocoderProcessor& processor, int64_t n, int block, double rate = 48000.0)
{
    VoiceSignal voice(rate);
    double sawPhase = 0.0;
    // Input and output share this buffer, so it needs the larger of the two counts: 3 for mono
    // with a stereo side chain, 2 when only a mono side chain feeds a stereo output.
    const int channels =
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    OutputCheck check;
    // Only whole blocks are rendered, so n is rounded up: 24000 samples in blocks of 512 become 47
    // blocks, or 24064 samples. The block size must be above zero or the loop would not end.
    for (int64_t done = 0; done < n; done += block)
    {
        fillInputs(processor, buffer, voice, sawPhase, 110.0 / rate);
        midi.clear();
        // The same key is struck at the start of each block and never released, so a note is there
        // whichever source is selected.
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
        processor.processBlock(buffer, midi);
        check.scan(buffer, processor.getTotalNumOutputChannels());
    }
    return check;
}

// A host may process a new instance before calling prepareToPlay, with no rate known yet.
TEST(ProcessorRobustness, ProcessingBeforeAnyPreparationIsFiniteInEveryLayoutAndSource)
{
    for (const auto& layoutCase : kLayouts)
    {
        for (int source = 0; source < 4; ++source)
        {
            SCOPED_TRACE(juce::String(layoutCase.name) + ", " + kSourceNames[source]);
            // A new instance for each combination, because the preparation further down would
            // spoil the unprepared start of the next one.
            VocoderProcessor processor;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(layoutCase.mainIn);
            layout.inputBuses.add(layoutCase.side);
            layout.outputBuses.add(layoutCase.mainOut);
            ASSERT_TRUE(processor.setBusesLayout(layout));
            testing_helpers::setPlain(processor, paramid::source, static_cast<float>(source));

            const auto before = renderVoice(processor, 3000, 1000);
            EXPECT_EQ(before.nonFinite, 0);
            EXPECT_EQ(before.denormal, 0);

            // Preparing afterwards still gives a working plug-in.
            processor.setRateAndBufferSizeDetails(48000.0, 512);
            // Called directly, prepareToPlay does not update the rate and block size that JUCE's
            // base class reports, hence the call before it.
            processor.prepareToPlay(48000.0, 512);
            const auto after = renderVoice(processor, 24000, 512);
            EXPECT_EQ(after.nonFinite, 0);
            EXPECT_EQ(after.denormal, 0);
        }
    }
}

TEST(ProcessorRobustness, ProcessingAfterAReleaseWithoutPreparingAgain)
{
    auto processor = makeProcessor(kRobotChoice, 44100.0, 256);
    EXPECT_EQ(renderVoice(*processor, 4410, 256, 44100.0).nonFinite, 0);
    processor->releaseResources();
    const auto check = renderVoice(*processor, 44100, 256, 44100.0);
    EXPECT_EQ(check.nonFinite, 0);
    EXPECT_EQ(check.denormal, 0);
    // Silence would pass the two checks above, so this also requires that a released processor
    // still sounds.
    EXPECT_GT(check.peak, 0.001f);
}

TEST(ProcessorRobustness, BlocksLongerThanAnnouncedAndEmptyBlocks)
{
    auto processor = makeProcessor(kHarmonyChoice, 96000.0, 16);
    // One processor takes all the sizes in turn, so each block meets the state left by the one
    // before, such as a single sample followed by 32768, which is 2048 times the announced 16.
    for (const int block : { 16, 0, 17, 9000, 0, 1, 32768, 5 })
    {
        SCOPED_TRACE(block);
        juce::AudioBuffer<float> buffer(2, block);
        buffer.clear();
        for (int i = 0; i < block; ++i)
            buffer.setSample(0, i, 0.5f * std::sin(0.02f * static_cast<float>(i)));
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        OutputCheck check;
        check.scan(buffer, 2);
        EXPECT_EQ(check.nonFinite, 0);
        EXPECT_EQ(check.denormal, 0);
    }
}

TEST(ProcessorRobustness, ProgramIndicesThatDoNotExistChangeNothing)
{
    auto processor = makeProcessor(kRobotChoice);
    // Not program 0, so that a bad index falling back to the first program would be noticed.
    processor->setCurrentProgram(3);
    juce::MemoryBlock before;
    processor->getStateInformation(before);
    const int revision = processor->presetRevision.load();
    // -1 and 11 lie just outside the valid 0 to 10; the int limits would expose index arithmetic
    // that overflows.
    for (const int index : { -1, 11, 12, 1000, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE(index);
        processor->setCurrentProgram(index);
        EXPECT_EQ(processor->getCurrentProgram(), 3);
        EXPECT_TRUE(processor->getProgramName(index).isEmpty());
        processor->changeProgramName(index, "x");
    }
    juce::MemoryBlock after;
    processor->getStateInformation(after);
    EXPECT_EQ(after, before);
    // Catches a program load that bumped the revision yet left the saved bytes the same.
    EXPECT_EQ(processor->presetRevision.load(), revision);
}
} // namespace
