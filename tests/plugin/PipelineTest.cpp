// The block pipeline of VocoderProcessor::processBlock: input views, the hand-over of parameters to
// the engine, the rebuild test and the spans cut at MIDI event times.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;
// About 10.7 ms at kFs. This is longer than the 240 samples within which the last tests require
// the meters and band levels to be published, so one full block is enough to read them.
constexpr int kBlock = 512;

/** Level of a MIDI voice that has been gated for n samples from silence: 0.004 of the distance per sample. */
float attackLevel(float velocity, int n)
{
    // Closed form of n steps of level += 0.004 * (velocity - level), starting at 0. At velocity 1
    // it gives 0 for n = 0 and about 0.551 for n = 200.
    return velocity * (1.0f - std::pow(0.996f, static_cast<float>(n)));
}

// The length is taken from left, so right must hold at least as many samples. Both are copied,
// which leaves the vectors untouched for comparison after processBlock has overwritten the buffer.
juce::AudioBuffer<float> stereoBlock(const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer(2, static_cast<int>(left.size()));
    buffer.copyFrom(0, 0, left.data(), buffer.getNumSamples());
    buffer.copyFrom(1, 0, right.data(), buffer.getNumSamples());
    return buffer;
}

// Runs one block of zeros and drops the audio, as its callers look at the state left in the
// processor. The MIDI buffer belongs to the caller, who can see what the block left in it.
void processSilence(VocoderProcessor& processor, juce::MidiBuffer& midi, int numSamples = kBlock)
{
    // The block is processed in place, so there are two channels for the output even with fewer
    // inputs, and more when a side chain adds input channels.
    juce::AudioBuffer<float> buffer(juce::jmax(2, processor.getTotalNumInputChannels()), numSamples);
    buffer.clear();
    processor.processBlock(buffer, midi);
}

// For blocks without events; the buffer is new on each call, so nothing carries over from an
// earlier block.
void processSilence(VocoderProcessor& processor)
{
    juce::MidiBuffer none;
    processSilence(processor, none);
}

TEST(PipelineTest, ZeroLengthBlockChangesNothingAndKeepsItsMidi)
{
    auto processor = makeProcessor(kMidiChoice);
    // Neither meter would reach 3 dB from an empty or silent block, so a publication of any kind
    // would overwrite these marks and show.
    processor->inputLevelDb = 3.0f;
    processor->outputLevelDb = 3.0f;
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);

    processor->processBlock(empty, midi);

    // With no samples to play, the note-on is neither taken out of the buffer nor passed to a
    // voice.
    EXPECT_EQ(midi.getNumEvents(), 1);
    EXPECT_FALSE(processor->engine.voices[0].active);
    EXPECT_EQ(processor->inputLevelDb.load(), 3.0f);
    EXPECT_EQ(processor->outputLevelDb.load(), 3.0f);
}

TEST(PipelineTest, StereoInputIsCopiedDryAndAveragedIntoTheVoice)
{
    auto processor = makeProcessor(kRobotChoice);
    const auto left = sine(300.0, kFs, kBlock, 0.5f);
    // Another frequency and half the level of the left channel, so swapped channels, or a voice
    // taken from one side alone, cannot pass.
    const auto right = sine(700.0, kFs, kBlock, 0.25f);
    auto buffer = stereoBlock(left, right);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);

    for (int i = 0; i < kBlock; ++i)
    {
        // The dry copies must match bit for bit. Only the average involves arithmetic, so it alone
        // is compared with the few-units tolerance of ASSERT_FLOAT_EQ.
        ASSERT_EQ(processor->dryBuffer.getSample(0, i), left[size_t(i)]);
        ASSERT_EQ(processor->dryBuffer.getSample(1, i), right[size_t(i)]);
        ASSERT_FLOAT_EQ(processor->voiceBuffer.getSample(0, i), 0.5f * (left[size_t(i)] + right[size_t(i)]));
    }
    // The louder channel sets the meter: left peaks near 0.5, about -6 dB, while right peaks near
    // 0.25, about -12 dB.
    EXPECT_NEAR(processor->inputLevelDb.load(), decibels(peakAbs(left, 0, kBlock)), 1e-4);
}

TEST(PipelineTest, MonoInputFeedsBothDryChannelsAndIsTheVoice)
{
    BusSetup buses;
    buses.mainIn = juce::AudioChannelSet::mono();
    auto processor = makeProcessor(kRobotChoice, kFs, kBlock, buses);
    const auto input = sine(300.0, kFs, kBlock, 0.5f);
    // Two channels although the input is mono, because the output is written to the same buffer.
    // Channel 1 stays zero, so if it were averaged in as input, the voice would come out at half
    // its level.
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    buffer.copyFrom(0, 0, input.data(), kBlock);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);

    for (int i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(processor->dryBuffer.getSample(0, i), input[size_t(i)]);
        ASSERT_EQ(processor->dryBuffer.getSample(1, i), input[size_t(i)]);
        ASSERT_EQ(processor->voiceBuffer.getSample(0, i), input[size_t(i)]);
    }
}

// A host that gives the plug-in no main input still gets a running engine on a silent voice.
TEST(PipelineTest, NoMainInputGivesSilenceAndTheEngineStillRuns)
{
    BusSetup buses;
    buses.mainIn = juce::AudioChannelSet::disabled();
    auto processor = makeProcessor(kRobotChoice, kFs, kBlock, buses);
    ASSERT_EQ(processor->getMainBusNumInputChannels(), 0);

    juce::AudioBuffer<float> buffer(2, kBlock);
    // The buffer is filled with a tone on purpose. Without an input bus its contents are not
    // input, so none of it may reach the dry buffer, the voice or the meter.
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom(c, 0, sine(300.0, kFs, kBlock, 0.5f).data(), kBlock);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);

    EXPECT_EQ(processor->dryBuffer.getMagnitude(0, 0, kBlock), 0.0f);
    EXPECT_EQ(processor->dryBuffer.getMagnitude(1, 0, kBlock), 0.0f);
    EXPECT_EQ(processor->voiceBuffer.getMagnitude(0, 0, kBlock), 0.0f);
    // -100 dB is what the meter shows for silence, in place of the minus infinity of a true zero.
    EXPECT_EQ(processor->inputLevelDb.load(), -100.0f);
    // The robot's voice started and advanced during the block although nothing came in.
    EXPECT_TRUE(processor->engine.voices[0].active);
    EXPECT_GT(processor->engine.voices[0].level, 0.0f);
    // The tone that was in the buffer must have been overwritten too, not left standing as output.
    EXPECT_EQ(buffer.getMagnitude(0, kBlock), 0.0f);
}

TEST(PipelineTest, BlockLongerThanPreparedIsProcessedWhole)
{
    auto processor = makeProcessor(kRobotChoice);
    // Handed over in a single call, so the processor itself has to cope with a block four times as
    // long as usual.
    const int longBlock = 4 * kBlock;
    const auto input = steadyVowel(185.0, kFs, longBlock);
    auto buffer = stereoBlock(input, input);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);

    EXPECT_GE(processor->dryBuffer.getNumSamples(), longBlock);
    // Measures the last quarter, where processing that stopped at the prepared length would leave
    // no trace of a working output.
    EXPECT_GT(buffer.getRMSLevel(0, 3 * kBlock, kBlock), 0.01f);
    // Exact, because the average of two equal channels, 0.5 * (x + x), is x itself.
    EXPECT_EQ(processor->voiceBuffer.getSample(0, longBlock - 1), input.back());
}

//==============================================================================
// Spans cut at MIDI event times

struct EventTimeCase
{
    const char* name;
    // The offset given to addEvent, which may lie outside the block: a negative one acts at sample
    // 0, while kBlock or more takes effect after the last sample.
    int position;
    int soundingSamples; // samples of the block after the note-on took effect
};

class NoteOnTime : public ::testing::TestWithParam<EventTimeCase>
{
};

// A note starts on its own sample: its envelope has run for exactly the rest of the block.
TEST_P(NoteOnTime, StartsTheVoiceOnItsSample)
{
    const auto c = GetParam();
    auto processor = makeProcessor(kMidiChoice);
    // Taken from inside a vowel, so the voice is not zero on the block's first sample.
    const auto vowel = steadyVowel(185.0, kFs, kBlock + 37);
    const std::vector<float> input(vowel.begin() + 37, vowel.end());
    auto buffer = stereoBlock(input, input);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(127)), c.position);
    processor->processBlock(buffer, midi);

    const auto& voice = processor->engine.voices[0];
    // Holds for the two late cases as well: the event is taken in once the block's audio is done,
    // so the voice is already active and gated while its level is still 0.
    EXPECT_TRUE(voice.active);
    EXPECT_TRUE(voice.gate);
    // Velocity 127 is full scale and counts as 1. A start one sample early or late would miss the
    // expected level by far more than the tolerance, except near the end of a long attack.
    EXPECT_NEAR(voice.level, attackLevel(1.0f, c.soundingSamples), 1e-5f);
    // The buffer is emptied in all six cases, including those whose event lies at or past the end.
    EXPECT_EQ(midi.getNumEvents(), 0);

    // Before the note there is no carrier: only the dry share of a full mix (cos of a right angle in
    // single precision, about 4e-8) reaches the output until the event's sample.
    const int firstSound = kBlock - c.soundingSamples;
    for (int i = 0; i < firstSound; ++i)
        ASSERT_LT(std::abs(buffer.getSample(0, i)), 1e-7f) << "sample " << i;
    if (firstSound < kBlock)
    {
        // Looks at up to eight samples because a single one may happen to be near zero; when the
        // note falls on the last sample there is only that one to look at.
        EXPECT_GT(buffer.getMagnitude(0, firstSound, juce::jmin(8, kBlock - firstSound)), 1e-7f);
    }
}

// Positions outside the block share the expectation of the nearest edge: "negative" runs the full
// block like "first", and "beyondEnd" runs no samples, like "atEnd". GoogleTest needs the names in
// the lambda to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Positions, NoteOnTime,
    ::testing::Values(EventTimeCase{ "negative", -40, kBlock }, EventTimeCase{ "first", 0, kBlock },
                      EventTimeCase{ "inside", 200, kBlock - 200 }, EventTimeCase{ "last", kBlock - 1, 1 },
                      EventTimeCase{ "atEnd", kBlock, 0 }, EventTimeCase{ "beyondEnd", 5 * kBlock, 0 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PipelineTest, NoteBeyondTheBlockSoundsFromTheNextBlocksFirstSample)
{
    auto processor = makeProcessor(kMidiChoice);
    juce::MidiBuffer midi;
    // The extra 100 samples are not carried over: in the next block the envelope runs for all 512
    // samples, not for 412.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(127)), kBlock + 100);
    processSilence(*processor, midi);
    EXPECT_EQ(processor->engine.voices[0].level, 0.0f);

    processSilence(*processor);
    EXPECT_NEAR(processor->engine.voices[0].level, attackLevel(1.0f, kBlock), 1e-5f);
}

// Events that share a sample all act there, in buffer order, with no audio between them.
TEST(PipelineTest, CoincidingEventsActTogetherOnTheirSample)
{
    auto processor = makeProcessor(kMidiChoice);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(127)), 100);
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, juce::uint8(127)), 100);
    midi.addEvent(juce::MidiMessage::noteOn(1, 67, juce::uint8(127)), 300);
    midi.addEvent(juce::MidiMessage::noteOff(1, 67), 300);
    processSilence(*processor, midi);

    const auto& v = processor->engine.voices;
    EXPECT_NEAR(v[0].level, attackLevel(1.0f, kBlock - 100), 1e-5f);
    // Exact equality is meant: both envelopes took the same steps from the same sample, so a
    // single sample of audio between the two events would separate them.
    EXPECT_EQ(v[0].level, v[1].level);
    // Struck and released on one sample: the slot never rose and ended at once.
    EXPECT_FALSE(v[2].active);
    EXPECT_EQ(v[2].level, 0.0f);
}

TEST(PipelineTest, NoteOffOnItsSampleEndsTheAttack)
{
    auto processor = makeProcessor(kMidiChoice);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(127)), 100);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 300);
    processSilence(*processor, midi);

    // 200 samples rising by 0.004 of the distance, then 212 falling by 0.0004 of it.
    const float expected = attackLevel(1.0f, 200) * std::pow(0.9996f, float(kBlock - 300));
    // About 0.507: the rise reaches 0.551, and 212 samples of release multiply that by 0.9996^212,
    // about 0.919.
    EXPECT_NEAR(processor->engine.voices[0].level, expected, 1e-5f);
    // The gate drops with the note-off although the level is still well above zero; the voice goes
    // on fading.
    EXPECT_FALSE(processor->engine.voices[0].gate);
}

class OtherSourceMidi : public ::testing::TestWithParam<float>
{
};

// Outside the MIDI source events are dropped: the block sounds exactly as one without them.
TEST_P(OtherSourceMidi, EventsAreDiscardedAndChangeNothing)
{
    // Every source gets the same bus layout, so the Sidechain case has a carrier and does not
    // merely compare two silent outputs.
    BusSetup buses;
    buses.side = juce::AudioChannelSet::stereo();
    auto withEvents = makeProcessor(GetParam(), kFs, kBlock, buses);
    auto without = makeProcessor(GetParam(), kFs, kBlock, buses);
    const auto input = dualMono(steadyVowel(185.0, kFs, 8 * kBlock));
    const auto side = dualMono(saw(110.0, kFs, 8 * kBlock));

    // Two note-ons and an all-notes-off at separate offsets, so both starting and releasing voices
    // would be noticed if the events were acted on.
    auto events = [](int, int, juce::MidiBuffer& midi)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 10);
        midi.addEvent(juce::MidiMessage::noteOn(1, 72, juce::uint8(100)), 200);
        midi.addEvent(juce::MidiMessage::allNotesOff(1), 300);
    };
    const auto a = render(*withEvents, input, kBlock, &side, events);
    const auto b = render(*without, input, kBlock, &side);

    // Compared bit for bit, with no tolerance: both processors have the same settings and input,
    // so any difference comes from the events.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // -1 stands for no key. It must hold for every slot, even the one the robot source keeps
    // sounding by itself.
    for (const auto& voice : withEvents->engine.voices)
        EXPECT_EQ(voice.note, -1);
    for (const auto& held : withEvents->heldNotes)
        EXPECT_EQ(held.load(), -1);
}

INSTANTIATE_TEST_SUITE_P(Sources, OtherSourceMidi,
                         ::testing::Values(kRobotChoice, kHarmonyChoice, kSidechainChoice));

//==============================================================================
// Parameters into the engine

struct RebuildCase
{
    const char* name;
    const char* id;
    // In plain units, so for a choice it is the item index: 4 on bands selects 24.
    float newValue;
    bool rebuilds;
};

class BankRebuild : public ::testing::TestWithParam<RebuildCase>
{
};

// The bank is redesigned only when its shape moves. A marker written into the engine's make-up gain
// survives a block unless buildBank ran in it.
TEST_P(BankRebuild, OnlyBandsFormantAndResonanceRedesignTheBank)
{
    const auto c = GetParam();
    auto processor = makeProcessor(kRobotChoice);
    // Lets the processor settle first. A bank build still due from start-up would otherwise wipe
    // the marker and be mistaken for the parameter's doing.
    processSilence(*processor);

    processor->engine.makeup = 123.0f;
    setPlain(*processor, c.id, c.newValue);
    processSilence(*processor);

    if (c.rebuilds)
    {
        EXPECT_NE(processor->engine.makeup, 123.0f);
    }
    else
    {
        EXPECT_EQ(processor->engine.makeup, 123.0f);
    }
}

// The formant moves by a single step of 0.1, the smallest change it can make, so a comparison with
// more slack than that would fail to rebuild.
INSTANTIATE_TEST_SUITE_P(Parameters, BankRebuild,
                         ::testing::Values(RebuildCase{ "bands20to24", paramid::bands, 4.0f, true },
                                           RebuildCase{ "formantByATenth", paramid::formant, 0.1f, true },
                                           RebuildCase{ "resonance", paramid::resonance, 60.0f, true },
                                           RebuildCase{ "wave", paramid::wave, 50.0f, false },
                                           RebuildCase{ "noise", paramid::noise, 20.0f, false },
                                           RebuildCase{ "chord", paramid::chord, kMajorChord, false },
                                           RebuildCase{ "source", paramid::source, kHarmonyChoice, false }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PipelineTest, NewBandCountIsInUseInTheBlockThatChangesIt)
{
    auto processor = makeProcessor(kRobotChoice);
    processSilence(*processor);
    // Fixes the starting point, so the 24 below can only come from the change.
    ASSERT_EQ(processor->bandCount.load(), 20);

    setPlain(*processor, paramid::bands, 4.0f);
    processSilence(*processor);
    // Two copies must agree: activeBands is what the engine runs with, bandCount the value
    // published outside it. Both have to move in the very block that sees the new parameter.
    EXPECT_EQ(processor->engine.activeBands, 24);
    EXPECT_EQ(processor->bandCount.load(), 24);
}

struct HandOverCase
{
    const char* id;
    float plain;
    // Reads one field of the engine. Integers and flags are cast to float, so a single table and a
    // single comparison serve every parameter.
    std::function<float(const voc::Engine&)> field;
    float expected;
};

// Each parameter reaches its engine field in the engine's own units.
TEST(PipelineTest, ParametersReachTheEngineInItsUnits)
{
    // Per-sample factor of a one-pole smoother with a time constant in milliseconds: 10 ms is 480
    // samples at kFs, which gives exp(-1/480), about 0.99792.
    auto coef = [](float ms) { return std::exp(-1.0f / (ms * 0.001f * float(kFs))); };
    // Three kinds of conversion meet here: percentages become fractions (40 to 0.4), choice
    // indexes become the value they stand for (bands 0 to 8, octave 0 to -2), and times become
    // smoothing factors. Choices are tried at both ends of their lists, where an index off by one
    // would show.
    const std::vector<HandOverCase> cases{
        { paramid::source, kRobotChoice, [](const voc::Engine& e) { return float(e.source); },
          float(voc::Robot) },
        { paramid::source, kHarmonyChoice, [](const voc::Engine& e) { return float(e.source); },
          float(voc::Harmony) },
        { paramid::source, kMidiChoice, [](const voc::Engine& e) { return float(e.source); },
          float(voc::Midi) },
        { paramid::source, kSidechainChoice, [](const voc::Engine& e) { return float(e.source); },
          float(voc::Sidechain) },
        { paramid::bands, 0.0f, [](const voc::Engine& e) { return float(e.bands); }, 8.0f },
        { paramid::bands, 5.0f, [](const voc::Engine& e) { return float(e.bands); }, 32.0f },
        { paramid::formant, -3.5f, [](const voc::Engine& e) { return e.formant; }, -3.5f },
        { paramid::wave, 40.0f, [](const voc::Engine& e) { return e.wave; }, 0.4f },
        { paramid::noise, 20.0f, [](const voc::Engine& e) { return e.noise; }, 0.2f },
        { paramid::ensemble, 70.0f, [](const voc::Engine& e) { return e.ensemble; }, 0.7f },
        { paramid::octave, 0.0f, [](const voc::Engine& e) { return float(e.octave); }, -2.0f },
        { paramid::octave, 4.0f, [](const voc::Engine& e) { return float(e.octave); }, 2.0f },
        { paramid::attack, 10.0f, [](const voc::Engine& e) { return e.attackCoef; }, coef(10.0f) },
        { paramid::release, 200.0f, [](const voc::Engine& e) { return e.releaseCoef; }, coef(200.0f) },
        { paramid::sibilance, 50.0f, [](const voc::Engine& e) { return e.sibilance; }, 0.5f },
        { paramid::resonance, 80.0f, [](const voc::Engine& e) { return e.resonance; }, 0.8f },
        { paramid::note, 60.0f, [](const voc::Engine& e) { return e.robotNote; }, 60.0f },
        { paramid::snap, 0.0f, [](const voc::Engine& e) { return float(e.snap); }, 0.0f },
        { paramid::hold, 1.0f, [](const voc::Engine& e) { return float(e.hold); }, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.id << " = " << c.plain);
        // A new processor for each row, so a value set by an earlier row cannot influence a later
        // one.
        auto processor = makeProcessor(kRobotChoice);
        setPlain(*processor, c.id, c.plain);
        processSilence(*processor);
        // The tolerance has to be this small because smoothing factors crowd together near 1: a
        // release of 70 ms gives about 0.99970 and one of 200 ms about 0.99990.
        EXPECT_NEAR(c.field(processor->engine), c.expected, 1e-6f);
    }
}

TEST(PipelineTest, ChordChoiceSetsTheIntervals)
{
    struct ChordCase
    {
        float choice;
        // Offsets in semitones from the root, in the engine's order. Chords with fewer than four
        // notes fill the remaining slots with -99, which is compared as well.
        std::array<int32_t, 4> intervals;
    };
    const ChordCase cases[]{ { 6.0f, { 0, 4, 7, 11 } },       // MAJ7
                             { 0.0f, { 0, -99, -99, -99 } },  // UNISON
                             { 1.0f, { 0, 12, -12, -99 } } }; // OCTAVES
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "chord " << c.choice);
        auto processor = makeProcessor(kRobotChoice);
        setPlain(*processor, paramid::chord, c.choice);
        processSilence(*processor);
        for (size_t j = 0; j < 4; ++j)
            EXPECT_EQ(processor->engine.intervals[j], c.intervals[j]);
    }
}

//==============================================================================
// Source changes and the side chain

TEST(PipelineTest, LeavingMidiReleasesEveryHeldVoiceInTheFirstBlock)
{
    auto processor = makeProcessor(kMidiChoice);
    juce::MidiBuffer midi;
    for (int key : { 60, 64, 67, 71, 74 })
        midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(100)), 0);
    processSilence(*processor, midi);
    // Makes sure the notes were taken in. Without it the checks for -1 below would also pass if
    // the first block had ignored the keys.
    ASSERT_EQ(processor->heldNotes[0].load(), 60);

    setPlain(*processor, paramid::source, kSidechainChoice);
    processSilence(*processor);

    // Only the gates are checked: a released voice may still be fading, so its level need not be
    // zero yet.
    for (const auto& voice : processor->engine.voices)
        EXPECT_FALSE(voice.gate);
    for (const auto& held : processor->heldNotes)
        EXPECT_EQ(held.load(), -1);
}

TEST(PipelineTest, SidechainConnectedFollowsTheHostsBus)
{
    struct SideCase
    {
        juce::AudioChannelSet set;
        bool connected;
    };
    const SideCase cases[]{ { juce::AudioChannelSet::disabled(), false },
                            { juce::AudioChannelSet::mono(), true },
                            { juce::AudioChannelSet::stereo(), true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.set.getDescription());
        BusSetup buses;
        buses.side = c.set;
        auto processor = makeProcessor(kSidechainChoice, kFs, kBlock, buses);
        const auto input = dualMono(steadyVowel(185.0, kFs, 4 * kBlock));
        const auto side = dualMono(saw(110.0, kFs, 4 * kBlock));
        // The side signal is passed in all three cases, so the bus layout is the only thing that
        // differs between them.
        const auto out = render(*processor, input, kBlock, &side);

        EXPECT_EQ(processor->sidechainConnected.load(), c.connected);
        // Without a side chain the Sidechain source has no carrier: only silence comes out.
        if (c.connected)
        {
            // Only the last two of the four blocks are measured, which leaves the first two for
            // the filters and envelopes to start up.
            EXPECT_GT(rms(out.left, 2 * kBlock, 4 * kBlock), 0.01);
        }
        else
        {
            EXPECT_LT(rms(out.left, 2 * kBlock, 4 * kBlock), 1e-6);
        }
    }
}

// In blocks of 16 the editor's band levels are the engine's own at least once in every 5 ms of audio
// (240 samples at 48 kHz), far inside the editor's 30 Hz poll.
TEST(PipelineTest, SmallBlocksPublishTheBandLevelsAtLeastEveryFiveMilliseconds)
{
    constexpr int kSmall = 16;
    auto processor = makeProcessor(kRobotChoice, kFs, kSmall);
    const auto voice = steadyVowel(180.0, kFs, 9600);
    juce::MidiBuffer midi;
    // Samples processed since the published levels last equalled the engine's. Mismatches in
    // between are expected, because the envelopes move in every block while the copies stand
    // still.
    int sinceMatch = 0;
    int longest = 0;
    for (int at = 0; at + kSmall <= static_cast<int>(voice.size()); at += kSmall)
    {
        const std::vector<float> piece(voice.begin() + at, voice.begin() + at + kSmall);
        auto buffer = stereoBlock(piece, piece);
        processor->processBlock(buffer, midi);
        sinceMatch += kSmall;
        // The engine's records hold its envelopes only when asked.
        processor->engine.syncBandEnvelopes();
        // The count and each active band must all match exactly, as a published level is a plain
        // copy; one stale band makes the whole block count as a mismatch.
        bool same = processor->bandCount.load() == processor->engine.activeBands;
        for (int i = 0; i < processor->engine.activeBands; ++i)
            same = same && processor->bandLevels[size_t(i)].load() == processor->engine.band[i].env;
        if (same)
            sinceMatch = 0;
        // Updated after the reset, so a matching block adds nothing. The limit of 240 allows 15
        // mismatching blocks of 16 in a row; a sixteenth would reach 256 and fail.
        longest = std::max(longest, sinceMatch);
    }
    EXPECT_LE(longest, 240);
    // Guards against an empty success: levels stuck at zero on both sides would match in every
    // block.
    EXPECT_GT(processor->bandLevels[5].load(), 0.0f) << "the voice reached the bands";
}

// A peak in one small block between two publications still reaches the meter: it shows the largest
// sample since the last one, not only the last block's.
TEST(PipelineTest, MeterKeepsAPeakThatFellBetweenTwoPublications)
{
    constexpr int kSmall = 16;
    auto processor = makeProcessor(kRobotChoice, kFs, kSmall);
    juce::MidiBuffer midi;
    // Aligns the test with the publishing rhythm: the click comes straight after a publication and
    // so has the longest wait until the next.
    processSilence(*processor, midi, kSmall);
    ASSERT_EQ(processor->inputLevelDb.load(), -100.0f) << "the first block publishes";

    std::vector<float> click(kSmall, 0.0f);
    click[3] = 0.5f;
    auto buffer = stereoBlock(click, click);
    processor->processBlock(buffer, midi);
    // Fourteen silent blocks, which with the click's own block make 15 * 16 = 240 samples, the
    // span within which a publication is due. A peak of 0.5 reads as -6.02 dB.
    for (int n = kSmall; n < 240; n += kSmall)
        processSilence(*processor, midi, kSmall);
    EXPECT_NEAR(processor->inputLevelDb.load(), -6.0206f, 1e-3f);

    // Another 240 samples, all silent, bring the next publication. The held peak must have been
    // cleared by the last one, or the meter would stay at -6 dB.
    for (int n = 0; n < 240; n += kSmall)
        processSilence(*processor, midi, kSmall);
    EXPECT_EQ(processor->inputLevelDb.load(), -100.0f) << "and lets it go at the next";
}
} // namespace
