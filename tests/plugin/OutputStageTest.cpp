// The output stage: width, equal-power mix, gain match, compare, output gain, the output bus and meter.
// First the stage alone on hand-made blocks, against figures worked out by hand; then through the
// processor, where the engine is deterministic, so a twin processor with width and mix at 100 gives
// the wet signal that the stage under test started from.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
//==============================================================================
// The stage alone

/** One block of constant processed and dry samples, and the stage's output for it. */
struct ConstantBlock
{
    float left, right, dryLeft, dryRight;
};

constexpr int kStageBlock = 64;

/** Runs blocks of constant samples through the stage as it stands for the given time (one block at
    least), calling afterBlock(index) after each, and returns the last output sample of each channel. */
std::pair<float, float> continueWith(OutputStage& stage, const OutputSettings& settings,
                                     const ConstantBlock& in, double seconds,
                                     const std::function<void(int)>& afterBlock = {})
{
    std::vector<float> left(kStageBlock), right(kStageBlock);
    const std::vector<float> dryLeft(kStageBlock, in.dryLeft), dryRight(kStageBlock, in.dryRight);
    const int blocks = std::max(1, static_cast<int>(seconds * 48000.0 / kStageBlock));
    for (int b = 0; b < blocks; ++b)
    {
        std::fill(left.begin(), left.end(), in.left);
        std::fill(right.begin(), right.end(), in.right);
        stage.process(left.data(), right.data(), dryLeft.data(), dryRight.data(), kStageBlock, settings);
        if (afterBlock)
            afterBlock(b);
    }
    return { left.back(), right.back() };
}

/** Runs blocks of constant samples through a stage prepared at 48 kHz on the same settings (so no
    glide is under way) for the given time, and returns the last output sample of each channel. */
std::pair<float, float> settledOutput(OutputStage& stage, const OutputSettings& settings,
                                      const ConstantBlock& in, double seconds = 0.0)
{
    stage.prepare(48000.0, settings);
    return continueWith(stage, settings, in, seconds);
}

OutputSettings withWidth(float width)
{
    OutputSettings s;
    s.widthPercent = width;
    return s;
}

OutputSettings withMix(float mix)
{
    OutputSettings s;
    s.mixPercent = mix;
    return s;
}

struct StageCase
{
    const char* name;
    OutputSettings settings;
    ConstantBlock in;
    float left, right;
};

// A carrier on one side only shows whether width keeps the sides where they belong.
TEST(OutputStageAlone, WidthMixCompareAndGainGiveTheHandWorkedFigures)
{
    OutputSettings compareAtMinus6;
    compareAtMinus6.compare = true;
    compareAtMinus6.outputDb = -6.0206f; // a gain of 0.5
    OutputSettings plus6;
    plus6.outputDb = 6.0f; // a gain of 1.99526

    const StageCase cases[] = {
        { "width 100 leaves a left-only carrier on the left", withWidth(100), { 1, 0, 0, 0 }, 1.0f, 0.0f },
        { "width 100 leaves a right-only carrier on the right", withWidth(100), { 0, 1, 0, 0 }, 0.0f, 1.0f },
        { "width 0 gives the mean on both sides", withWidth(0), { 1, 0, 0, 0 }, 0.5f, 0.5f },
        { "width 50 halves the side", withWidth(50), { 1, 0, 0, 0 }, 0.75f, 0.25f },
        // mid 0.5, side 0.5 scaled by 1.5
        { "width 150 scales the side by 1.5", withWidth(150), { 1, 0, 0, 0 }, 1.25f, -0.25f },
        { "width 150 on a right-only carrier", withWidth(150), { 0, 1, 0, 0 }, -0.25f, 1.25f },
        { "mix 0 is the dry input", withMix(0), { 1, 1, 0.5f, -0.5f }, 0.5f, -0.5f },
        // sin and cos of 45 degrees: 0.70711 * 1 + 0.70711 * (+-0.5)
        { "mix 50 is an equal-power blend", withMix(50), { 1, 1, 0.5f, -0.5f }, 1.06066f, 0.353553f },
        { "mix 100 is the processed signal", withMix(100), { 1, 1, 0.5f, -0.5f }, 1.0f, 1.0f },
        { "compare puts the dry input out, scaled by the output gain",
          compareAtMinus6,
          { 1, 1, 0.5f, -0.5f },
          0.25f,
          -0.25f },
        { "output +6 dB scales the processed signal", plus6, { 0.5f, -0.25f, 0, 0 }, 0.997631f, -0.498816f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OutputStage stage;
        const auto [left, right] = settledOutput(stage, c.settings, c.in);
        EXPECT_NEAR(left, c.left, 2e-6f);
        EXPECT_NEAR(right, c.right, 2e-6f);
    }
}

TEST(OutputStageAlone, GainMatchLevelsTheProcessedSignalToTheDryOneWithin24Db)
{
    OutputSettings matching;
    matching.gainMatch = true;
    struct Case
    {
        const char* name;
        float wet;
        float dry;
        float gainDb;
    };
    const Case cases[] = {
        { "a processed signal 12.04 dB quieter is raised by 12.04 dB", 0.25f, 1.0f, 12.0412f },
        { "a processed signal 6.02 dB louder is lowered by 6.02 dB", 0.5f, 0.25f, -6.0206f },
        { "a 40 dB gap is corrected by 24 dB at most", 0.01f, 1.0f, 24.0f },
        { "a -40 dB gap is corrected by -24 dB at most", 1.0f, 0.01f, -24.0f },
        { "a silent input leaves the gain at unity", 0.5f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OutputStage stage;
        // The averages share one decay, so their ratio is right from the first block; 2 s covers the
        // 0.3 s glide many times over.
        const auto [left, right] = settledOutput(stage, matching, { c.wet, c.wet, c.dry, c.dry }, 2.0);
        EXPECT_NEAR(stage.matchGainDb(), c.gainDb, 0.01f);
        const float expected = c.wet * std::pow(10.0f, c.gainDb / 20.0f);
        EXPECT_NEAR(left, expected, 1e-3f * expected);
        EXPECT_NEAR(right, expected, 1e-3f * expected);
    }
}

TEST(OutputStageAlone, MeterReadsThePeakOfEitherSideInDbfsFlooredAt100)
{
    struct Case
    {
        float left, right, db;
    };
    const Case cases[] = {
        { 0.5f, 0.25f, -6.0206f }, { 0.25f, -0.5f, -6.0206f }, { 1.0f, 0.0f, 0.0f },
        { 2.0f, 0.0f, 6.0206f },   { 1e-6f, 0.0f, -100.0f },   { 0.0f, 0.0f, -100.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.left << ", " << c.right);
        OutputStage stage;
        settledOutput(stage, withWidth(100), { c.left, c.right, 0, 0 });
        EXPECT_NEAR(stage.outputPeakDb(), c.db, 1e-4f);
        const std::vector<float> l(8, c.left), r(8, c.right);
        EXPECT_NEAR(peakDecibels(l.data(), r.data(), 8), c.db, 1e-4f);
    }
}

// The meter's peak is found in vectors of samples with a scalar remainder: a lone peak anywhere in a block of
// odd length, on either side and of either sign, is the one it reads.
TEST(OutputStageAlone, MeterFindsALonePeakAnywhereInTheBlock)
{
    struct Case
    {
        int at;
        bool rightSide;
        float value, db;
    };
    const Case cases[] = {
        { 0, false, 0.5f, -6.0206f },   { 5, true, -0.5f, -6.0206f }, { 17, false, -1.0f, 0.0f },
        { 35, true, 0.25f, -12.0412f }, { 36, false, 2.0f, 6.0206f }, { 36, true, -0.125f, -18.0618f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sample " << c.at << (c.rightSide ? " right" : " left"));
        std::vector<float> l(37, 0.01f), r(37, -0.01f);
        (c.rightSide ? r : l)[static_cast<size_t>(c.at)] = c.value;
        EXPECT_NEAR(peakDecibels(l.data(), r.data(), 37), c.db, 1e-4f);
    }
}

/** Processed and dry signals of both channels, and the stage's output for them. */
struct Signals
{
    std::vector<float> left, right, dryLeft, dryRight;
};

/** Tones of their own on each of the four inputs, so that no channel can stand in for another. */
Signals fourTones(int length)
{
    const auto tone = [length](double hz, float amplitude) { return sine(hz, 48000.0, length, amplitude); };
    return { tone(220.0, 0.5f), tone(330.0, 0.4f), tone(275.0, 0.3f), tone(410.0, 0.2f) };
}

/** The stage's output for the signals, run in blocks of blockSize from a stage prepared on prepared
    and then given settings. */
Signals processInBlocks(OutputStage& stage, const OutputSettings& prepared, const OutputSettings& settings,
                        Signals in, int blockSize)
{
    stage.prepare(48000.0, prepared);
    const int length = static_cast<int>(in.left.size());
    for (int at = 0; at < length; at += blockSize)
    {
        const int n = std::min(blockSize, length - at);
        stage.process(in.left.data() + at, in.right.data() + at, in.dryLeft.data() + at,
                      in.dryRight.data() + at, n, settings);
    }
    return in;
}

// While only the width glides, the mix still blends with its own sine and cosine: at mix 0 the output is
// the dry input to the bit, at mix 100 the processed signal alone.
TEST(OutputStageAlone, WhileOnlyTheWidthGlidesTheMixHoldsItsShares)
{
    constexpr int kRamp = 1440; // 30 ms at 48 kHz
    OutputSettings wide = withWidth(100);
    OutputSettings narrow = withWidth(0);
    wide.mixPercent = narrow.mixPercent = 0.0f;
    {
        SCOPED_TRACE("mix 0");
        OutputStage stage;
        const auto in = fourTones(2 * kRamp);
        const auto out = processInBlocks(stage, wide, narrow, in, 256);
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_EQ(out.left[i], in.dryLeft[i]) << i;
            ASSERT_EQ(out.right[i], in.dryRight[i]) << i;
        }
    }
    {
        SCOPED_TRACE("mix 100");
        // A left-only carrier, width gliding linearly from 1 to 0 over 1440 samples (sample i at
        // 1 - (i + 1) / 1440): left 0.5 + 0.5 w, right 0.5 - 0.5 w; the dry input would show as -1.
        wide.mixPercent = narrow.mixPercent = 100.0f;
        OutputStage stage;
        Signals in{ std::vector<float>(2 * kRamp, 1.0f), std::vector<float>(2 * kRamp, 0.0f),
                    std::vector<float>(2 * kRamp, -1.0f), std::vector<float>(2 * kRamp, -1.0f) };
        const auto out = processInBlocks(stage, wide, narrow, in, 256);
        struct Point
        {
            size_t at;
            float left, right;
        };
        const Point points[] = { { 0, 0.999653f, 0.000347f }, { 359, 0.875f, 0.125f }, { 719, 0.75f, 0.25f },
                                 { 1079, 0.625f, 0.375f },    { 1439, 0.5f, 0.5f },    { 2879, 0.5f, 0.5f } };
        for (const auto& p : points)
        {
            SCOPED_TRACE(testing::Message() << "sample " << p.at);
            // The glide adds its float step 1440 times: a few millionths off the line by the end.
            EXPECT_NEAR(out.left[p.at], p.left, 1e-5f);
            EXPECT_NEAR(out.right[p.at], p.right, 1e-5f);
        }
    }
}

// Blocks that are not a multiple of four end in a sample-by-sample loop: the same signal in blocks of 7
// and of 8 gives the same output, each channel from its own inputs.
// A stage at rest takes a shortcut on the settings it rested on; a move of any one of them must leave it.
TEST(OutputStageAlone, ASettingMovedAfterTheStageRestedTakesEffect)
{
    const ConstantBlock in{ 0.5f, 0.1f, 0.2f, -0.2f };
    struct MoveCase
    {
        const char* name;
        std::function<void(OutputSettings&)> move;
        float left, right;
    };
    // Mid 0.3; dry power 0.04 against wet (0.25 + 0.01) / 2 = 0.13, so gain match gives sqrt(0.04 / 0.13).
    const std::vector<MoveCase> cases = {
        { "width 0 %", [](OutputSettings& s) { s.widthPercent = 0.0f; }, 0.3f, 0.3f },
        { "mix 0 %", [](OutputSettings& s) { s.mixPercent = 0.0f; }, 0.2f, -0.2f },
        { "output -20 dB", [](OutputSettings& s) { s.outputDb = -20.0f; }, 0.05f, 0.01f },
        { "gain match on", [](OutputSettings& s) { s.gainMatch = true; }, 0.5f * 0.5547002f,
          0.1f * 0.5547002f },
        { "compare on", [](OutputSettings& s) { s.compare = true; }, 0.2f, -0.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OutputStage stage;
        const OutputSettings rested;
        const auto before = settledOutput(stage, rested, in, 0.1);
        ASSERT_NEAR(before.first, 0.5f, 1e-6f);
        ASSERT_NEAR(before.second, 0.1f, 1e-6f);
        OutputSettings moved = rested;
        c.move(moved);
        // Every glide (gain match's 0.3 s the longest) is over within half a second.
        const auto after = continueWith(stage, moved, in, 0.5);
        EXPECT_NEAR(after.first, c.left, 1e-5f);
        EXPECT_NEAR(after.second, c.right, 1e-5f);
    }
}

TEST(OutputStageAlone, BlocksOfSevenAndOfEightGiveTheSameOutput)
{
    OutputSettings wideHalf;
    wideHalf.widthPercent = 150.0f;
    wideHalf.mixPercent = 50.0f;
    OutputSettings quieterHalf = wideHalf;
    quieterHalf.outputDb = -6.0f;
    OutputSettings comparing = quieterHalf;
    comparing.compare = true;
    const std::pair<const char*, OutputSettings> cases[] = {
        { "mix 50, width 150", wideHalf },
        { "mix 50, output -6 dB", quieterHalf },
        { "compare, output -6 dB", comparing },
    };
    for (const auto& [name, settings] : cases)
    {
        SCOPED_TRACE(name);
        OutputStage inSevens, inEights;
        const auto sevens = processInBlocks(inSevens, settings, settings, fourTones(1000), 7);
        const auto eights = processInBlocks(inEights, settings, settings, fourTones(1000), 8);
        for (size_t i = 0; i < sevens.left.size(); ++i)
        {
            ASSERT_NEAR(sevens.left[i], eights.left[i], 1e-6f) << i;
            ASSERT_NEAR(sevens.right[i], eights.right[i], 1e-6f) << i;
        }
    }
}

// Preparing again starts gain match afresh: what the averages learnt of another signal before is gone,
// so a processed signal as loud as the dry one is matched at 0 dB from the first block.
TEST(OutputStageAlone, PreparingAgainForgetsTheLevelsMeasuredBefore)
{
    OutputSettings matching;
    matching.gainMatch = true;
    OutputStage stage;
    // A processed signal 20 dB under the dry one, for 2 s: a correction of +20 dB.
    settledOutput(stage, matching, { 0.05f, 0.05f, 0.5f, 0.5f }, 2.0);
    ASSERT_NEAR(stage.matchGainDb(), 20.0f, 0.01f);

    stage.prepare(48000.0, matching);
    float furthest = 0.0f; // from 0 dB, over the blocks of a second
    continueWith(stage, matching, { 0.5f, 0.5f, 0.5f, 0.5f }, 1.0,
                 [&](int) { furthest = std::max(furthest, std::abs(stage.matchGainDb())); });
    EXPECT_LT(furthest, 1e-3f);
}

// HOLD keeps the vocoder sounding when the voice stops: a silent dry input next to a sounding processed
// signal tells nothing of their ratio, so the match gain stays where the signals left it.
TEST(OutputStageAlone, GainMatchDoesNotDriftOverASilentDryInput)
{
    OutputSettings matching;
    matching.gainMatch = true;
    OutputStage stage;
    // A processed signal 6.02 dB over the dry one: a correction of -6.02 dB.
    settledOutput(stage, matching, { 0.5f, 0.5f, 0.25f, 0.25f }, 2.0);
    ASSERT_NEAR(stage.matchGainDb(), -6.0206f, 0.01f);

    const auto [left, right] = continueWith(stage, matching, { 0.5f, 0.5f, 0.0f, 0.0f }, 1.0);
    EXPECT_NEAR(stage.matchGainDb(), -6.0206f, 0.01f);
    // 0.5 lowered by 6.02 dB.
    EXPECT_NEAR(left, 0.25f, 1e-3f);
    EXPECT_NEAR(right, 0.25f, 1e-3f);
}

//==============================================================================
// Through the processor

constexpr double kFs = 48000.0;
constexpr int kBlock = 512;
constexpr int kLength = 24 * kBlock;
/** Samples of the 30 ms width, mix and output ramps at 48 kHz. */
constexpr int kGainRamp = 1440;
/** Samples of the 20 ms compare ramp at 48 kHz. */
constexpr int kCompareRamp = 960;

/** A stereo vowel whose channels differ, so that width has something to act on. */
Stereo stereoVowel()
{
    return { steadyVowel(185.0, kFs, kLength, 0.4f), steadyVowel(190.0, kFs, kLength, 0.3f) };
}

/** Robot with a wide ensemble, so that the wet signal has a side part too. */
std::unique_ptr<VocoderProcessor> robot(const std::function<void(VocoderProcessor&)>& configure = {},
                                        const BusSetup& buses = {})
{
    return makeProcessor(kRobotChoice, kFs, kBlock, buses,
                         [&](VocoderProcessor& p)
                         {
                             setPlain(p, paramid::ensemble, 80.0f);
                             if (configure)
                                 configure(p);
                         });
}

Stereo wetReference(const Stereo& input)
{
    auto reference = robot();
    return render(*reference, input, kBlock);
}

struct BlendCase
{
    const char* name;
    float width;
    float mix;
    /** Expected output sample from the wet reference (wl, wr) and the dry input (dl, dr). */
    std::function<std::pair<float, float>(float wl, float wr, float dl, float dr)> expected;
};

class WidthAndMix : public ::testing::TestWithParam<BlendCase>
{
};

TEST_P(WidthAndMix, ShapeTheWetSignalAndBlendItWithTheDry)
{
    const auto c = GetParam();
    const auto input = stereoVowel();
    const auto wet = wetReference(input);
    auto processor = robot(
        [&](VocoderProcessor& p)
        {
            setPlain(p, paramid::width, c.width);
            setPlain(p, paramid::mix, c.mix);
        });
    const auto out = render(*processor, input, kBlock);

    ASSERT_GT(rms(wet.left, 0, kLength), 0.01);
    for (size_t i = 0; i < size_t(kLength); ++i)
    {
        const auto [l, r] = c.expected(wet.left[i], wet.right[i], input.left[i], input.right[i]);
        ASSERT_NEAR(out.left[i], l, 1e-5f) << "sample " << i;
        ASSERT_NEAR(out.right[i], r, 1e-5f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WidthAndMix,
    ::testing::Values(BlendCase{ "width0IsMono", 0.0f, 100.0f,
                                 [](float wl, float wr, float, float) {
                                     return std::pair{ 0.5f * (wl + wr), 0.5f * (wl + wr) };
                                 } },
                      BlendCase{ "width150WidensTheSide", 150.0f, 100.0f,
                                 [](float wl, float wr, float, float)
                                 {
                                     const float mid = 0.5f * (wl + wr), side = 0.75f * (wl - wr);
                                     return std::pair{ mid + side, mid - side };
                                 } },
                      BlendCase{ "mix50IsEqualPower", 100.0f, 50.0f,
                                 [](float wl, float wr, float dl, float dr)
                                 {
                                     const float k = 0.70710678f;
                                     return std::pair{ k * (wl + dl), k * (wr + dr) };
                                 } }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Turning mix to 0 fades the wet signal out over 30 ms; from then on the output is the input, bit for bit.
TEST(OutputStage, MixZeroPassesTheDryInputExactlyOnceTheRampHasSettled)
{
    for (const bool monoInput : { false, true })
    {
        SCOPED_TRACE(monoInput ? "mono input" : "stereo input");
        BusSetup buses;
        if (monoInput)
            buses.mainIn = juce::AudioChannelSet::mono();
        auto processor = robot({}, buses);
        setPlain(*processor, paramid::mix, 0.0f);
        const auto input = stereoVowel();
        const auto out = render(*processor, input, kBlock);

        const auto& expectedRight = monoInput ? input.left : input.right;
        EXPECT_NE(out.left[kGainRamp / 2], input.left[kGainRamp / 2]);
        for (size_t i = kGainRamp; i < size_t(kLength); ++i)
        {
            ASSERT_EQ(out.left[i], input.left[i]) << "sample " << i;
            ASSERT_EQ(out.right[i], expectedRight[i]) << "sample " << i;
        }
    }
}

// Compare crossfades to the dry signal within 20 ms; the output gain still applies to it.
TEST(OutputStage, CompareReachesTheDryInputWithin20MsScaledByTheOutputGain)
{
    const auto input = stereoVowel();
    auto processor = robot([](VocoderProcessor& p) { setPlain(p, paramid::output, -24.0f); });
    setPlain(*processor, paramid::compare, 1.0f);
    const auto out = render(*processor, input, kBlock);

    const float gain = 0.0630957f;
    EXPECT_GT(std::abs(out.left[kCompareRamp / 2] - gain * input.left[kCompareRamp / 2]), 1e-4f);
    for (size_t i = kCompareRamp; i < size_t(kLength); ++i)
    {
        ASSERT_NEAR(out.left[i], gain * input.left[i], 1e-6f) << "sample " << i;
        ASSERT_NEAR(out.right[i], gain * input.right[i], 1e-6f) << "sample " << i;
    }
}

TEST(OutputStage, OutputGainRampsOver30MsAndThenScalesTheWetSignal)
{
    const auto input = stereoVowel();
    const auto wet = wetReference(input);
    auto processor = robot();
    setPlain(*processor, paramid::output, 6.0f);
    const auto out = render(*processor, input, kBlock);

    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (size_t i = kGainRamp; i < size_t(kLength); ++i)
        ASSERT_NEAR(out.left[i], gain * wet.left[i], 1e-5f) << "sample " << i;
    // Halfway along the linear ramp the gain is halfway between 1 and 1.995.
    const size_t half = kGainRamp / 2;
    if (std::abs(wet.left[half]) > 1e-3f)
    {
        EXPECT_NEAR(out.left[half] / wet.left[half], 0.5f * (1.0f + gain), 2e-3f);
    }
}

//==============================================================================
// Gain match

/**
 * Gain match needs a dry signal louder than the wet one by a chosen amount, while the engine hears the
 * same voice. The input is L = s + d, R = s - d: the voice (L + R)/2 is s alone, and the dry mean square
 * is ms(s) + ms(d), so d sets the dry level without touching the wet one.
 */
class GainMatch : public ::testing::Test
{
protected:
    static constexpr int kMatchLength = static_cast<int>(3.0 * kFs);

    void SetUp() override
    {
        voice = steadyVowel(185.0, kFs, kMatchLength, 0.3f);
        auto reference = robot();
        wet = render(*reference, dualMono(voice), kBlock);
        wetMs = meanSquare(wet);
        voiceMs = std::pow(rms(voice, 0, kMatchLength), 2.0);
    }

    static double meanSquare(const Stereo& x)
    {
        return 0.5 * (std::pow(rms(x.left, 0, x.size()), 2.0) + std::pow(rms(x.right, 0, x.size()), 2.0));
    }

    /** The input whose dry level stands dbAboveWet above the wet signal. */
    Stereo inputWithDryAbove(double dbAboveWet) const
    {
        const double extraMs = std::pow(10.0, dbAboveWet / 10.0) * wetMs - voiceMs;
        EXPECT_GT(extraMs, 0.0) << "the wet signal is already quieter than that";
        const auto d = sine(3100.0, kFs, kMatchLength, static_cast<float>(std::sqrt(2.0 * extraMs)));
        Stereo input = dualMono(voice);
        for (size_t i = 0; i < input.left.size(); ++i)
        {
            input.left[i] += d[i];
            input.right[i] -= d[i];
        }
        return input;
    }

    std::vector<float> voice;
    Stereo wet;
    double wetMs = 0.0;
    double voiceMs = 0.0;
};

TEST_F(GainMatch, RaisesAWetSignal12DbQuieterBy12Db)
{
    auto processor = robot([](VocoderProcessor& p) { setPlain(p, paramid::gainMatch, 1.0f); });
    const auto out = render(*processor, inputWithDryAbove(12.0), kBlock);

    EXPECT_NEAR(processor->matchGainDb.load(), 12.0f, 0.3f);
    const int lastHalfSecond = kMatchLength - static_cast<int>(0.5 * kFs);
    EXPECT_NEAR(
        decibels(rms(out.left, lastHalfSecond, kMatchLength) / rms(wet.left, lastHalfSecond, kMatchLength)),
        12.0, 0.3);
}

TEST_F(GainMatch, CapsTheCorrectionAt24Db)
{
    auto processor = robot([](VocoderProcessor& p) { setPlain(p, paramid::gainMatch, 1.0f); });
    const auto out = render(*processor, inputWithDryAbove(30.0), kBlock);

    EXPECT_NEAR(processor->matchGainDb.load(), 24.0f, 0.01f);
    const int lastHalfSecond = kMatchLength - static_cast<int>(0.5 * kFs);
    EXPECT_NEAR(
        decibels(rms(out.left, lastHalfSecond, kMatchLength) / rms(wet.left, lastHalfSecond, kMatchLength)),
        24.0, 0.05);
}

// Turning gain match off shows 0 dB at once, while the gain itself glides back to unity over 0.3 s.
TEST_F(GainMatch, TurningItOffReadsZeroAtOnceAndGlidesBackToUnity)
{
    auto processor = robot([](VocoderProcessor& p) { setPlain(p, paramid::gainMatch, 1.0f); });
    const auto input = inputWithDryAbove(12.0);
    render(*processor, input, kBlock);
    ASSERT_GT(processor->matchGainDb.load(), 11.0f);

    setPlain(*processor, paramid::gainMatch, 0.0f);
    const auto out = render(*processor, input, kBlock);
    EXPECT_EQ(processor->matchGainDb.load(), 0.0f);
    EXPECT_GT(decibels(rms(out.left, 0, kBlock) / rms(wet.left, kMatchLength - kBlock, kMatchLength)), 10.0);
    EXPECT_NEAR(processor->outputStage.matchSmoothed.getCurrentValue(), 1.0f, 1e-6f);
}

// HOLD keeps the vocoder sounding after the voice stops; a second of silent input beside it says
// nothing of the levels, and the match gain the voice left stays where it was.
TEST(OutputStage, GainMatchHoldsThroughASilentInputUnderHold)
{
    auto processor = robot([](VocoderProcessor& p) { setPlain(p, paramid::gainMatch, 1.0f); });
    render(*processor, dualMono(steadyVowel(185.0, kFs, static_cast<int>(3.0 * kFs), 0.3f)), kBlock);
    const float matched = processor->matchGainDb.load();

    setPlain(*processor, paramid::hold, 1.0f);
    const auto out = render(*processor, dualMono(std::vector<float>(size_t(kFs), 0.0f)), kBlock);
    ASSERT_GT(rms(out.left, int(kFs) - kBlock, int(kFs)), 1e-3) << "the held vocoder must still sound";
    EXPECT_NEAR(processor->matchGainDb.load(), matched, 0.05f);
}

TEST(OutputStage, GainMatchOnSilenceStaysAtUnity)
{
    auto processor = robot([](VocoderProcessor& p) { setPlain(p, paramid::gainMatch, 1.0f); });
    render(*processor, dualMono(std::vector<float>(size_t(kLength), 0.0f)), kBlock);
    EXPECT_EQ(processor->matchGainDb.load(), 0.0f);
    EXPECT_EQ(processor->outputStage.dryPower, 0.0);
    EXPECT_EQ(processor->outputStage.wetPower, 0.0);
}

//==============================================================================
// Output bus and meter

TEST(OutputStage, MonoOutputGetsTheMeanAndTheMeterStillReadsTheStereoResult)
{
    const auto input = stereoVowel();
    auto stereo = robot();
    const auto reference = render(*stereo, input, kBlock);
    BusSetup buses;
    buses.mainOut = juce::AudioChannelSet::mono();
    auto mono = robot({}, buses);
    ASSERT_EQ(mono->getMainBusNumOutputChannels(), 1);
    const auto out = render(*mono, input, kBlock);

    for (size_t i = 0; i < size_t(kLength); ++i)
        ASSERT_NEAR(out.left[i], 0.5f * (reference.left[i] + reference.right[i]), 1e-6f) << "sample " << i;
    EXPECT_EQ(mono->outputLevelDb.load(), stereo->outputLevelDb.load());
}

TEST(OutputStage, MeterReadsThePeakOfTheLastBlock)
{
    const auto input = stereoVowel();
    auto processor = robot();
    const auto out = render(*processor, input, kBlock);
    const float peak = juce::jmax(peakAbs(out.left, kLength - kBlock, kLength),
                                  peakAbs(out.right, kLength - kBlock, kLength));
    EXPECT_NEAR(processor->outputLevelDb.load(), decibels(peak), 1e-4);

    // Silence in, no voice envelope, no output: the meter reads its floor.
    auto silent = robot();
    render(*silent, dualMono(std::vector<float>(size_t(kBlock), 0.0f)), kBlock);
    EXPECT_EQ(silent->outputLevelDb.load(), -100.0f);
}
} // namespace
