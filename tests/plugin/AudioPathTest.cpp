// The processor's audio path around the engine: where the output is written for each bus layout, and
// how a parameter's move reaches the next block whichever way it is made.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

#include <thread>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;

/** The same voice on both channels, so that a mono main input hands the engine the same voice; a carrier
    whose channels differ, so that the output's do. */
struct PathInput
{
    Stereo voice = dualMono(steadyVowel(190.0, kFs, 4096));
    Stereo carrier{ saw(110.0, kFs, 4096), saw(147.0, kFs, 4096) };
    /** What a mono side chain carries: the carrier's left channel. */
    Stereo monoCarrier = dualMono(carrier.left);
};

BusSetup layout(juce::AudioChannelSet mainIn, juce::AudioChannelSet side,
                juce::AudioChannelSet mainOut = juce::AudioChannelSet::stereo())
{
    BusSetup buses;
    buses.mainIn = mainIn;
    buses.side = side;
    buses.mainOut = mainOut;
    return buses;
}
} // namespace

// A mono main input puts the side chain in the host's channel 1, where the output goes: the engine must
// then write elsewhere and the carrier stay as the host gave it. Every layout gives the stereo one's
// output to the bit (a mono output: the mean of its two channels; a mono side chain: the stereo layout's
// with that channel on both sides), in whole blocks and with a short last one.
TEST(AudioPath, EveryBusLayoutGivesTheStereoLayoutsOutput)
{
    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        const char* name;
        BusSetup buses;
        bool monoSide;
        bool monoOut;
    };
    const LayoutCase cases[]{
        { "mono input, stereo side chain in channels 1 and 2", layout(Set::mono(), Set::stereo()), false,
          false },
        { "mono input, mono side chain in channel 1", layout(Set::mono(), Set::mono()), true, false },
        { "stereo input, mono side chain in channel 2", layout(Set::stereo(), Set::mono()), true, false },
        { "stereo input and side chain, mono output", layout(Set::stereo(), Set::stereo(), Set::mono()),
          false, true },
        { "mono input and output, stereo side chain", layout(Set::mono(), Set::stereo(), Set::mono()), false,
          true },
    };
    const PathInput in;
    for (const int block : { 512, 100 })
    {
        const auto stereoLayoutOutput = [&](const Stereo& carrier)
        {
            auto reference =
                makeProcessor(kSidechainChoice, kFs, block, layout(Set::stereo(), Set::stereo()));
            return render(*reference, in.voice, block, &carrier);
        };
        const auto fromStereoCarrier = stereoLayoutOutput(in.carrier);
        const auto fromMonoCarrier = stereoLayoutOutput(in.monoCarrier);
        ASSERT_GT(rms(fromStereoCarrier.left, 1024, 4096), 0.01) << "the reference should sound";
        ASSERT_NE(fromStereoCarrier.left, fromStereoCarrier.right)
            << "the reference's channels should differ";
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            auto processor = makeProcessor(kSidechainChoice, kFs, block, c.buses);
            const auto out = render(*processor, in.voice, block, &in.carrier);
            const auto& expected = c.monoSide ? fromMonoCarrier : fromStereoCarrier;
            for (size_t i = 0; i < expected.left.size(); ++i)
            {
                const float left =
                    c.monoOut ? 0.5f * (expected.left[i] + expected.right[i]) : expected.left[i];
                const float right = c.monoOut ? left : expected.right[i];
                ASSERT_EQ(out.left[i], left) << "sample " << i;
                ASSERT_EQ(out.right[i], right) << "sample " << i;
            }
        }
    }
}

// The audio thread reads the parameters only in a block after one moved: a move made as the editor makes
// it, on a thread of the host's as the plug-in wrappers make a host's automation, or by a restored state,
// reaches the engine and the output stage in the very next block, and so does a second move after blocks in
// which nothing moved.
TEST(AudioPath, AParameterMovedAnyWayReachesTheNextBlock)
{
    using Move = std::function<void(VocoderProcessor&, float bandsChoice, float mixPercent)>;
    struct MoveCase
    {
        const char* name;
        Move move;
    };
    const MoveCase cases[]{
        { "as the editor does",
          [](VocoderProcessor& p, float bands, float mix)
          {
              setPlain(p, paramid::bands, bands);
              setPlain(p, paramid::mix, mix);
          } },
        { "on another thread, as a wrapper does for a host's automation",
          [](VocoderProcessor& p, float bands, float mix)
          {
              std::thread host(
                  [&]
                  {
                      setPlain(p, paramid::bands, bands);
                      setPlain(p, paramid::mix, mix);
                  });
              host.join();
          } },
        { "by a restored state",
          [](VocoderProcessor& p, float bands, float mix)
          {
              VocoderProcessor source;
              juce::MemoryBlock state;
              p.getStateInformation(state);
              source.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
              setPlain(source, paramid::bands, bands);
              setPlain(source, paramid::mix, mix);
              source.getStateInformation(state);
              p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
          } },
    };
    struct Step
    {
        float bandsChoice;
        int bands;
        float mixPercent;
    };
    // Choice 5 is 32 bands and choice 2 is 16; the neutral sound starts at 20 bands and mix 100.
    const Step steps[]{ { 5.0f, 32, 25.0f }, { 2.0f, 16, 60.0f } };
    const auto silence = dualMono(std::vector<float>(256, 0.0f));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto processor = makeProcessor(kHarmonyChoice, kFs, 256);
        render(*processor, silence, 256);
        ASSERT_EQ(processor->engine.bands, 20);
        for (const auto& step : steps)
        {
            c.move(*processor, step.bandsChoice, step.mixPercent);
            render(*processor, silence, 256);
            EXPECT_EQ(processor->engine.bands, step.bands);
            EXPECT_FLOAT_EQ(processor->outputStage.mixSmoothed.getTargetValue(), step.mixPercent * 0.01f);
            // Blocks in which nothing moves keep what the move set.
            render(*processor, silence, 256);
            EXPECT_EQ(processor->engine.bands, step.bands);
        }
    }
}

namespace
{
/** Constant processed and dry samples, as the stage sees them block after block. */
struct Constant
{
    float left, right, dryLeft, dryRight;
};

/** Runs the stage on blocks of 64 constant samples for the given time; returns the last output pair. */
std::pair<float, float> runStage(OutputStage& stage, const OutputSettings& settings, const Constant& in,
                                 double seconds)
{
    constexpr int kStageBlock = 64;
    std::vector<float> left(kStageBlock), right(kStageBlock);
    const std::vector<float> dryLeft(kStageBlock, in.dryLeft), dryRight(kStageBlock, in.dryRight);
    for (int b = 0; b < static_cast<int>(seconds * kFs / kStageBlock); ++b)
    {
        std::fill(left.begin(), left.end(), in.left);
        std::fill(right.begin(), right.end(), in.right);
        stage.process(left.data(), right.data(), dryLeft.data(), dryRight.data(), kStageBlock, settings);
    }
    return { left.back(), right.back() };
}
} // namespace

// After blocks in which nothing moved the stage runs on the gains it rests at; a setting moved then must
// still start its glide and end on the figure worked out by hand, and so must the way back to rest.
TEST(AudioPath, ASettingMovedAfterBlocksAtRestReachesItsFigure)
{
    OutputSettings atRest;
    OutputSettings wide;
    wide.widthPercent = 150.0f;
    OutputSettings halfMix;
    halfMix.mixPercent = 50.0f;
    OutputSettings compareAtMinus6;
    compareAtMinus6.compare = true;
    compareAtMinus6.outputDb = -6.0206f; // a gain of 0.5
    OutputSettings comparing;
    comparing.compare = true;
    OutputSettings plus6;
    plus6.outputDb = 6.0f; // a gain of 1.99526
    OutputSettings matching;
    matching.gainMatch = true;
    struct MoveCase
    {
        const char* name;
        OutputSettings from, to;
        Constant in;
        float left, right;
    };
    const MoveCase cases[]{
        // mid 0.5, side 0.5 scaled by 1.5
        { "width to 150", atRest, wide, { 1, 0, 0, 0 }, 1.25f, -0.25f },
        { "width back to 100", wide, atRest, { 1, 0, 0, 0 }, 1.0f, 0.0f },
        // sin and cos of 45 degrees: 0.70711 * 1 + 0.70711 * (+-0.5)
        { "mix to 50", atRest, halfMix, { 1, 1, 0.5f, -0.5f }, 1.06066f, 0.353553f },
        { "compare on", atRest, comparing, { 1, 1, 0.5f, -0.5f }, 0.5f, -0.5f },
        { "compare off", comparing, atRest, { 1, 1, 0.5f, -0.5f }, 1.0f, 1.0f },
        { "compare on at -6 dB", atRest, compareAtMinus6, { 1, 1, 0.5f, -0.5f }, 0.25f, -0.25f },
        { "compare off and back to 0 dB", compareAtMinus6, atRest, { 1, 1, 0.5f, -0.5f }, 1.0f, 1.0f },
        { "output to +6 dB", atRest, plus6, { 0.5f, -0.25f, 0, 0 }, 0.997631f, -0.498816f },
        // 0.25 raised by 12.04 dB to the dry input's level
        { "gain match on", atRest, matching, { 0.25f, 0.25f, 1, 1 }, 1.0f, 1.0f },
        { "gain match off", matching, atRest, { 0.25f, 0.25f, 1, 1 }, 0.25f, 0.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OutputStage stage;
        stage.prepare(kFs, c.from);
        runStage(stage, c.from, c.in, 0.1);
        // Two seconds cover the gain match's 0.3 s glide many times over, and the others' 20 and 30 ms.
        const auto [left, right] = runStage(stage, c.to, c.in, 2.0);
        EXPECT_NEAR(left, c.left, 1e-3f * std::max(1.0f, std::abs(c.left)));
        EXPECT_NEAR(right, c.right, 1e-3f * std::max(1.0f, std::abs(c.right)));
    }
}
