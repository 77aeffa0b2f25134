// What each source sounds like, judged by measurement on audio rendered through processBlock.
// Set VESKA_SOUND_DIR to a folder to also get the renders as WAV files.

#include "AudioTestUtils.h"
#include "Presets.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace audio_test;

namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;

int samples(double seconds)
{
    return static_cast<int>(seconds * kFs);
}

struct RobotCase
{
    float note;
    float octaveChoice;
    double expectedHz;
};

class RobotPitch : public ::testing::TestWithParam<RobotCase>
{
};

// The robot sings its own note whatever the voice's pitch (a 185 Hz vowel here).
TEST_P(RobotPitch, SingsTheChosenNote)
{
    const auto c = GetParam();
    auto processor = makeProcessor(kRobotChoice, kFs, kBlock, {},
                                   [&](VocoderProcessor& p)
                                   {
                                       testing_helpers::setPlain(p, paramid::note, c.note);
                                       testing_helpers::setPlain(p, paramid::octave, c.octaveChoice);
                                   });
    const auto out = render(*processor, dualMono(steadyVowel(185.0, kFs, samples(2.0))), kBlock);
    writeWavIfAsked("robot_note" + juce::String(c.note) + "_oct" + juce::String(c.octaveChoice - 2), out,
                    kFs);

    const double hz = fundamentalHz(out.left, samples(1.0), samples(1.5), kFs, 60.0, 600.0);
    EXPECT_NEAR(hz, c.expectedHz, 0.003 * c.expectedHz);
    EXPECT_GT(rms(out.left, samples(1.0), samples(1.5)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Notes, RobotPitch,
                         ::testing::Values(RobotCase{ 48.0f, kOctaveZero, 130.81 },
                                           RobotCase{ 57.0f, kOctaveZero, 220.0 },
                                           RobotCase{ 48.0f, kOctaveZero + 1.0f, 261.63 }));

struct ChordCase
{
    const char* name;
    float choice;
    /** The MIDI notes the chord sounds on C3 (48), by its intervals. */
    std::vector<int> notes;
    /** Notes of 49..59 that a lower chord note's harmonic lies on: 36 (C2) has its third on 55 (G3). */
    std::vector<int> harmonics = {};
};

// ROBOT on C3 with each chord: the output's spectrum has a line at each of the chord's notes within 15 dB
// of the root's, and the other semitones from C#3 to B3 stay 25 dB under it (measured: the notes at -2 to
// -9 dB, the rest at -32 dB or less). A wrong interval in the chord table moves a line by a semitone.
TEST(RobotSound, EachChordSoundsItsNotes)
{
    const ChordCase cases[] = {
        { "UNISON", 0.0f, { 48 } },
        { "OCTAVES", 1.0f, { 36, 48, 60 }, { 55 } },
        { "POWER", 2.0f, { 48, 55, 60 } },
        { "MAJOR", 3.0f, { 48, 52, 55, 60 } },
        { "MINOR", 4.0f, { 48, 51, 55, 60 } },
        { "SUS4", 5.0f, { 48, 53, 55, 60 } },
        { "MAJ7", 6.0f, { 48, 52, 55, 59 } },
        { "MIN7", 7.0f, { 48, 51, 55, 58 } },
    };
    const auto voice = dualMono(steadyVowel(97.0, kFs, samples(2.4)));
    // 1.5 s under a Hann window: a line 1.5 Hz off a note (the band gains' intermodulation puts some
    // there) falls outside the bin's main lobe.
    const int from = samples(0.9), to = samples(2.4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto processor = makeProcessor(kRobotChoice, kFs, kBlock, {},
                                       [&](VocoderProcessor& p)
                                       { testing_helpers::setPlain(p, paramid::chord, c.choice); });
        const auto out = render(*processor, voice, kBlock);
        writeWavIfAsked(juce::String("robot_chord_") + c.name, out, kFs);

        const double root = magnitudeAt(out.left, from, to, kFs, midiNoteHz(48));
        const auto levelOf = [&](int note)
        { return decibels(magnitudeAt(out.left, from, to, kFs, midiNoteHz(note)) / root); };
        for (const int note : c.notes)
            EXPECT_GT(levelOf(note), -15.0) << "note " << note << " does not sound";
        for (int note = 49; note <= 59; ++note)
        {
            const auto has = [note](const std::vector<int>& notes)
            { return std::find(notes.begin(), notes.end(), note) != notes.end(); };
            if (!has(c.notes) && !has(c.harmonics))
            {
                EXPECT_LT(levelOf(note), -25.0) << "note " << note << " sounds";
            }
        }
    }
}

// The harmony voice follows a vowel that glides up a fifth, here one octave below it.
TEST(HarmonySound, FundamentalFollowsAGlidingVoice)
{
    auto processor = makeProcessor(kHarmonyChoice, kFs, kBlock, {},
                                   [](VocoderProcessor& p)
                                   {
                                       testing_helpers::setPlain(p, paramid::octave, kOctaveZero - 1.0f);
                                       testing_helpers::setPlain(p, paramid::snap, 0.0f);
                                   });
    auto inputHz = [](double t) { return 150.0 * std::pow(1.5, std::clamp(t - 0.5, 0.0, 2.5) / 2.5); };
    const auto out = render(*processor, dualMono(sungVowel(inputHz, kFs, samples(3.5))), kBlock);
    writeWavIfAsked("harmony_glide", out, kFs);

    // The tracker, its smoothing and the voices' glide follow about 50 ms late.
    constexpr double lag = 0.05;
    constexpr int frame = 4096;
    std::vector<double> measured;
    for (double t = 0.3; t + frame / kFs < 3.5; t += 0.25)
    {
        const int from = samples(t);
        const double centre = t + 0.5 * frame / kFs;
        const double expected = 0.5 * inputHz(centre - lag);
        const double hz = fundamentalHz(out.left, from, from + frame, kFs, 50.0, 400.0);
        SCOPED_TRACE(testing::Message() << "at " << centre << " s");
        EXPECT_NEAR(hz, expected, 0.015 * expected);
        measured.push_back(hz);
    }
    EXPECT_NEAR(measured.back() / measured.front(), 1.5, 0.05);
}

// C major triad played from MIDI: the output's spectrum has its lines at the three played pitches.
TEST(MidiSound, ChordSoundsAtThePlayedPitches)
{
    auto processor = makeProcessor(kMidiChoice, kFs, kBlock);
    const std::array<int, 3> keys{ 60, 64, 67 };
    auto chord = [&](int start, int, juce::MidiBuffer& midi)
    {
        if (start == 0)
            for (int key : keys)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(100)), 0);
    };
    const auto out =
        render(*processor, dualMono(steadyVowel(97.0, kFs, samples(2.0))), kBlock, nullptr, chord);
    writeWavIfAsked("midi_chord", out, kFs);

    const int from = samples(0.8), to = samples(1.8);
    for (int key : keys)
    {
        SCOPED_TRACE(testing::Message() << "key " << key);
        const double hz = midiNoteHz(key);
        const auto line = peakNear(out.left, from, to, kFs, hz, 3.0);
        EXPECT_NEAR(line.hz, hz, 1.0);
        // A semitone either side there is no note: the line stands at least 20 dB above it.
        for (double neighbour : { midiNoteHz(key - 1), midiNoteHz(key + 1) })
            EXPECT_GT(decibels(line.magnitude / magnitudeAt(out.left, from, to, kFs, neighbour)), 20.0);
    }
}

// The side chain's saw supplies the pitch, the gated vowel the rhythm and level.
TEST(SidechainSound, CarriesTheCarriersPitchWithTheVoicesEnvelope)
{
    BusSetup buses;
    buses.side = juce::AudioChannelSet::stereo();
    auto processor = makeProcessor(kSidechainChoice, kFs, kBlock, buses);

    constexpr double on = 0.25, off = 0.25;
    auto voice = steadyVowel(185.0, kFs, samples(3.0));
    gateSyllables(voice, kFs, on, off);
    const auto side = dualMono(saw(98.0, kFs, samples(3.0)));
    const auto out = render(*processor, dualMono(voice), kBlock, &side);
    writeWavIfAsked("sidechain_syllables", out, kFs);
    ASSERT_TRUE(processor->sidechainConnected.load());

    std::vector<double> syllableLevels, restLevels;
    for (double start = 0.5; start + on + off <= 3.0; start += on + off)
    {
        SCOPED_TRACE(testing::Message() << "syllable at " << start << " s");
        const int from = samples(start + 0.05), to = samples(start + on - 0.02);
        EXPECT_NEAR(fundamentalHz(out.left, from, to, kFs, 50.0, 400.0), 98.0, 0.005 * 98.0);
        syllableLevels.push_back(rms(out.left, from, to));
        restLevels.push_back(rms(out.left, samples(start + on + off - 0.1), samples(start + on + off)));
        // A 70 ms release has taken the band envelopes down by about 20 dB by the end of a rest.
        EXPECT_GT(decibels(syllableLevels.back() / restLevels.back()), 20.0);
    }

    // Level contours in 10 ms frames: the output rises and falls with the voice.
    std::vector<double> voiceContour, outContour;
    for (int from = samples(0.5); from + samples(0.01) <= samples(3.0); from += samples(0.01))
    {
        voiceContour.push_back(rms(voice, from, from + samples(0.01)));
        outContour.push_back(rms(out.left, from, from + samples(0.01)));
    }
    EXPECT_GT(correlation(voiceContour, outContour), 0.8);
}

/** The largest mean over any one-second window of x from `from` on, in steps of 10 ms. */
double largestOneSecondMean(const std::vector<float>& x, int from)
{
    double worst = 0.0;
    for (int start = from; start + samples(1.0) <= static_cast<int>(x.size()); start += samples(0.01))
    {
        double sum = 0.0;
        for (int i = start; i < start + samples(1.0); ++i)
            sum += x[static_cast<size_t>(i)];
        worst = std::max(worst, std::fabs(sum) / samples(1.0));
    }
    return worst;
}

struct DcCase
{
    const char* name;
    int program;
    float source; // a "source" choice, or -1 for the program's own
};

class OutputDc : public ::testing::TestWithParam<DcCase>
{
};

// The band products carry DC (a band's gain ripples with its own carrier) and the limiter adds more where
// it clips an uneven waveform: "Lo-Fi Radio Talk" gave 7.6e-3 on this voice. A sung "ah" at peaks around
// 0.6, DC-free itself; at most 1e-3 (-60 dBFS) in any second.
TEST_P(OutputDc, StaysBelowMinus60dBFSInEverySecond)
{
    const DcCase c = GetParam();
    const bool sidechain = c.source == kSidechainChoice
                           || (c.source < 0.0f && kPresets[static_cast<size_t>(c.program)].source == 3);
    BusSetup buses;
    if (sidechain)
        buses.side = juce::AudioChannelSet::stereo();
    auto processor = makeProcessor(kRobotChoice, kFs, kBlock, buses,
                                   [&](VocoderProcessor& p)
                                   {
                                       p.setCurrentProgram(c.program);
                                       if (c.source >= 0.0f)
                                           testing_helpers::setPlain(p, paramid::source, c.source);
                                   });
    std::vector<float> voice(static_cast<size_t>(samples(4.0)));
    std::vector<float> pad(voice.size());
    for (size_t i = 0; i < voice.size(); ++i)
    {
        voice[i] = static_cast<float>(2.0 * testsignals::sungVoice(double(i) / kFs));
        pad[i] = static_cast<float>(0.2 * testsignals::sawTriad(double(i) / kFs));
    }
    const Stereo side = dualMono(pad);
    // A held C major triad for the MIDI source.
    const MidiFiller chord = [](int blockStart, int, juce::MidiBuffer& midi)
    {
        if (blockStart == 0)
            for (const int note : { 48, 52, 55 })
                midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);
    };
    const auto out = render(*processor, dualMono(voice), kBlock, sidechain ? &side : nullptr, chord);
    EXPECT_GT(rms(out.left, samples(0.5), samples(4.0)), 0.01) << "the case should make sound";
    const double left = largestOneSecondMean(out.left, samples(0.5));
    const double right = largestOneSecondMean(out.right, samples(0.5));
    std::printf("[ figures  ] %s: DC %.2e left, %.2e right\n", c.name, left, right);
    EXPECT_LE(left, 1e-3);
    EXPECT_LE(right, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OutputDc,
    ::testing::Values(DcCase{ "AutoHarmonyChoir", 0, -1.0f }, DcCase{ "RobotVoice", 1, -1.0f },
                      DcCase{ "PowerVox", 2, -1.0f }, DcCase{ "DarkMinorChoir", 3, -1.0f },
                      DcCase{ "WhisperGhost", 4, -1.0f }, DcCase{ "DeepMachine", 5, -1.0f },
                      DcCase{ "LoFiRadioTalk", 6, -1.0f }, DcCase{ "ClassicChoirMidi", 7, -1.0f },
                      DcCase{ "GlassPadMidi", 8, -1.0f }, DcCase{ "TalkboxFunkMidi", 9, -1.0f },
                      DcCase{ "SidechainClassic", 10, -1.0f },
                      DcCase{ "LoFiRadioTalkRobot", 6, kRobotChoice },
                      DcCase{ "LoFiRadioTalkMidi", 6, kMidiChoice },
                      DcCase{ "LoFiRadioTalkSidechain", 6, kSidechainChoice }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
} // namespace
