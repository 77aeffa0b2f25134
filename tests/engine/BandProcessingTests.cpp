#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace
{

constexpr double kFs = 48000.0;

/** Vowel-like modulator: white noise through two resonances, at 700 Hz and 2400 Hz. */
std::vector<float> vowel(int n, double firstHz = 700.0, double secondHz = 2400.0)
{
    voc::Biquad first[2], second[2];
    for (int s = 0; s < 2; ++s)
    {
        first[s].setCoefficients(voc::bandPassCoefficients(float(firstHz), 4.0f, float(kFs)));
        second[s].setCoefficients(voc::bandPassCoefficients(float(secondHz), 4.0f, float(kFs)));
    }
    const std::vector<float> source = whiteNoise(n, 1.0f, 777u);
    std::vector<float> x(source.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * voc::processCascade(first, source[i]) + 0.3f * voc::processCascade(second, source[i]);
    return x;
}

/** A steady voice with two formants: one sine per band centre, shaped by two bumps 0.3 octave wide. */
std::vector<float> formantVoice(int n, double firstHz, double secondHz)
{
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    for (int b = 0; b < 20; ++b)
    {
        const double fc = 90.0 * std::pow(100.0, b / 19.0);
        const double o1 = std::log2(fc / firstHz), o2 = std::log2(fc / secondHz);
        const double db = -30.0 + 30.0 * std::exp(-o1 * o1 / 0.18) + 24.0 * std::exp(-o2 * o2 / 0.18);
        const std::vector<float> s = sine(fc, kFs, n, float(0.1 * std::pow(10.0, db / 20.0)), 1.3 * b);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += s[i];
    }
    return x;
}

/** Band energies in dB, measured through fresh copies of the engine's analysis filters. */
std::vector<double> bandLevelsDb(const voc::Engine& engine, const std::vector<float>& x, size_t from)
{
    std::vector<double> levels;
    for (int b = 0; b < engine.activeBands; ++b)
        levels.push_back(10.0 * std::log10(meanSquare(filtered(x, engine.band[b].analysis), from) + 1e-20));
    return levels;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b, size_t from)
{
    double ma = 0.0, mb = 0.0;
    const double n = double(a.size() - from);
    for (size_t i = from; i < a.size(); ++i)
    {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = from; i < a.size(); ++i)
    {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

voc::Engine sidechainEngine()
{
    voc::Engine engine = preparedEngine(kFs, voc::Sidechain);
    engine.sibilance = 0.0f;
    engine.resonance = 0.45f;
    engine.buildBank();
    engine.updateEnvelopeCoefficients();
    return engine;
}

} // namespace

TEST(SoftLimit, LinearTo08ThenAKneeTowards1)
{
    struct Case
    {
        float in;
        float out;
    };
    for (const Case c : { Case{ 0.0f, 0.0f }, Case{ 0.5f, 0.5f }, Case{ 0.79f, 0.79f }, Case{ 0.8f, 0.8f },
                          Case{ 1.0f, 0.952318f }, Case{ -1.0f, -0.952318f }, Case{ -0.8f, -0.8f },
                          Case{ 1.4f, 0.999011f } })
    {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(voc::softLimit(c.in), c.out, 2e-6);
    }
    for (const float big : { 3.0f, 50.0f, 1e6f, 1e30f })
    {
        EXPECT_LE(voc::softLimit(big), 1.0f);
        EXPECT_GT(voc::softLimit(big), 0.999f);
        EXPECT_EQ(voc::softLimit(-big), -voc::softLimit(big));
    }
    // Continuous and rising through the knee.
    float previous = voc::softLimit(0.7f);
    for (float v = 0.7f; v < 3.0f; v += 0.001f)
    {
        const float y = voc::softLimit(v);
        ASSERT_GE(y, previous) << v;
        ASSERT_LT(y - previous, 0.0011f) << v;
        previous = y;
    }
}

TEST(BandProcessing, LoudInputStaysWithinTheLimiter)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    engine.intervals[1] = 7;
    const Stereo out = run(engine, whiteNoise(9600, 8.0f));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::fabs(out.left[i]) <= 1.0f && std::fabs(out.right[i]) <= 1.0f) << i;
    EXPECT_GT(*std::max_element(out.left.begin(), out.left.end()), 0.9f);
}

namespace
{

/** The output stage alone: band sums `sum` in both channels, no sibilance, make-up 1, in chunks. */
Stereo outputOf(voc::Engine& engine, const std::vector<float>& sum)
{
    engine.makeup = 1.0f;
    const std::vector<float> silence(voc::kBandChunk, 0.0f);
    Stereo out{ std::vector<float>(sum.size()), std::vector<float>(sum.size()) };
    for (size_t at = 0; at + voc::kBandChunk <= sum.size(); at += voc::kBandChunk)
        engine.writeOutput(sum.data() + at, sum.data() + at, silence.data(), out.left.data() + at,
                           out.right.data() + at, voc::kBandChunk);
    return out;
}

} // namespace

// DC at the output eats headroom and thumps on cuts. Below the knee the output stage is a second-order
// high-pass at 10 Hz with Q 0.75: |H|^2 = r^4 / ((1 - r^2)^2 + r^2 / Q^2) for r = f / 10 Hz, worked out by
// hand for each frequency.
TEST(EngineOutput, TakesOutDcAndLeavesTheResponseFrom20HzUp)
{
    struct Case
    {
        double hz;
        double gainDb;
        double toleranceDb;
    };
    const Case cases[] = {
        { 3.0, -20.86, 0.3 },                          // r = 0.3
        { 20.0, -0.030, 0.01 },                        // r = 2: the response above 20 Hz stays within 0.1 dB
        { 24.0, 0.037, 0.01 },  { 30.0, 0.054, 0.01 }, // r = 3, the highest point of the response
        { 40.0, 0.044, 0.01 },  { 100.0, 0.010, 0.01 }, { 1000.0, 0.0, 0.01 },
    };
    constexpr int n = 4 * 48000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz");
        voc::Engine engine = preparedEngine(kFs, voc::Sidechain);
        const Stereo out = outputOf(engine, sine(c.hz, kFs, n, 0.5f));
        // The last two seconds, long after the high-pass has settled.
        const double amplitude = toneAmplitude(out.left, c.hz, kFs, n / 2);
        EXPECT_NEAR(20.0 * std::log10(amplitude / 0.5), c.gainDb, c.toleranceDb);
    }

    // An offset of 0.3 under a tone is gone within a second; with the tone far into the knee the output
    // stays within the limiter while the offset goes.
    for (const float amplitude : { 0.3f, 3.0f })
    {
        SCOPED_TRACE(testing::Message() << "tone of " << amplitude << " on 0.3");
        voc::Engine engine = preparedEngine(kFs, voc::Sidechain);
        std::vector<float> sum = sine(200.0, kFs, n, amplitude);
        for (float& v : sum)
            v += 0.3f;
        const Stereo out = outputOf(engine, sum);
        double mean = 0.0;
        for (size_t i = size_t(n / 2); i < size_t(n); ++i)
            mean += out.left[i];
        EXPECT_LT(std::fabs(mean / (n / 2)), 1e-4);
        for (const float v : out.left)
            ASSERT_LE(std::fabs(v), 1.0f);
    }
}

namespace
{

class SilentVoice : public ::testing::TestWithParam<int32_t>
{
};

} // namespace

TEST_P(SilentVoice, GivesExactZerosWithoutNoise)
{
    voc::Engine engine = preparedEngine(kFs, GetParam());
    engine.intervals[1] = 4;
    engine.intervals[2] = 7;
    engine.noteOn(60, 100);
    engine.noteOn(67, 100);
    const std::vector<float> side = saw(110.0, kFs, 9600, 0.8f);
    const Stereo out = run(engine, std::vector<float>(9600, 0.0f), side, side);
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
    EXPECT_EQ(engine.noiseState, 22222u);
}

INSTANTIATE_TEST_SUITE_P(EverySource, SilentVoice,
                         ::testing::Values(voc::Midi, voc::Robot, voc::Harmony, voc::Sidechain));

TEST(BandProcessing, VocodedSawTakesTheVoicesSpectralEnvelope)
{
    struct Case
    {
        double firstHz;
        double secondHz;
    };
    for (const Case c : { Case{ 700.0, 2400.0 }, Case{ 300.0, 3500.0 } })
    {
        SCOPED_TRACE(c.firstHz);
        voc::Engine engine = sidechainEngine();
        const int n = 72000;
        const std::vector<float> voice = formantVoice(n, c.firstHz, c.secondHz);
        const std::vector<float> carrier = saw(110.0, kFs, n, 0.5f);
        const Stereo out = run(engine, voice, carrier);

        const size_t from = 24000;
        const std::vector<double> voiceDb = bandLevelsDb(engine, voice, from);
        const std::vector<double> outDb = bandLevelsDb(engine, out.left, from);
        const std::vector<double> carrierDb = bandLevelsDb(engine, carrier, from);

        // Above the lowest bands, where the saw's harmonics are sparse, the output's band levels follow the
        // voice's and not the carrier's own falling spectrum.
        const size_t lowest = 3;
        EXPECT_GT(pearson(voiceDb, outDb, lowest), 0.85);
        EXPECT_LT(pearson(carrierDb, outDb, lowest), 0.3);

        // Both formants come out in their own bands, standing well above the valley between them.
        const auto nearestBand = [&](double hz)
        { return size_t(std::lround(std::log(hz / 90.0) / std::log(std::pow(100.0, 1.0 / 19.0)))); };
        const size_t first = nearestBand(c.firstHz);
        const size_t second = nearestBand(c.secondHz);
        const size_t valley = (first + second) / 2;
        for (const size_t peak : { first, second })
        {
            SCOPED_TRACE("band " + std::to_string(peak));
            const double localMax = std::max({ outDb[peak - 1], outDb[peak], outDb[peak + 1] });
            EXPECT_GT(localMax, outDb[peak - 2]);
            EXPECT_GT(localMax, outDb[std::min(peak + 2, outDb.size() - 1)] - 1e-9);
            EXPECT_GT(localMax - outDb[valley], 0.4 * (voiceDb[peak] - voiceDb[valley]));
        }
    }
}

TEST(BandProcessing, EnvelopeFallsWithTheReleaseTime)
{
    for (const float releaseMs : { 60.0f, 300.0f })
    {
        SCOPED_TRACE(releaseMs);
        voc::Engine engine = sidechainEngine();
        engine.releaseMs = releaseMs;
        engine.updateEnvelopeCoefficients();
        const int b = 10;
        const double fc = bandPassShape(engine.band[b].analysis[0], kFs).centreHz;
        run(engine, sine(fc, kFs, 24000, 0.3f));
        const float held = engine.band[b].env;
        ASSERT_GT(held, 0.25f);

        // The band's own ring-down (about 1.5 ms here) is short against the release.
        const int timeConstant = int(releaseMs * 0.001f * float(kFs));
        run(engine, std::vector<float>(size_t(timeConstant), 0.0f));
        EXPECT_NEAR(engine.band[b].env / held, std::exp(-1.0), 0.02);
    }
}

// Both carrier channels share one level per band, so a one-sided carrier keeps its balance.
TEST(BandProcessing, CarrierLevelIsTheMeanOfBothChannels)
{
    std::vector<float> voice = formantVoice(24000, 700.0, 2400.0);
    for (auto& v : voice)
        v *= 0.3f;
    // Loud enough that no band sits on the 0.002 level floor.
    const std::vector<float> carrier = saw(110.0, kFs, 24000, 0.9f);
    voc::Engine both = sidechainEngine();
    voc::Engine leftOnly = sidechainEngine();
    const Stereo a = run(both, voice, carrier, carrier);
    const Stereo b = run(leftOnly, voice, carrier, std::vector<float>(carrier.size(), 0.0f));
    ASSERT_LT(*std::max_element(b.left.begin(), b.left.end()), 0.8f); // below the limiter's knee
    EXPECT_NEAR(std::sqrt(meanSquare(b.left, 12000) / meanSquare(a.left, 12000)), 2.0, 0.04);
    EXPECT_EQ(meanSquare(b.right), 0.0);
}

TEST(BandProcessing, HoldFreezesTheSpectrumWhileTheVoiceChanges)
{
    voc::Engine engine = sidechainEngine();
    const int n = 24000;
    const std::vector<float> carrier = saw(110.0, kFs, n, 0.5f);
    run(engine, vowel(n), carrier);

    engine.hold = true;
    float frozen[voc::kMaxBands];
    for (int b = 0; b < engine.activeBands; ++b)
        frozen[b] = engine.band[b].env;

    // A different vowel, then silence: the envelopes stay and the output keeps its spectrum.
    const Stereo during = run(engine, vowel(n, 300.0, 3500.0), carrier);
    const Stereo after = run(engine, std::vector<float>(size_t(n), 0.0f), carrier);
    for (int b = 0; b < engine.activeBands; ++b)
        EXPECT_EQ(engine.band[b].env, frozen[b]) << "band " << b;

    const std::vector<double> duringDb = bandLevelsDb(engine, during.left, 4800);
    const std::vector<double> afterDb = bandLevelsDb(engine, after.left, 4800);
    for (int b = 2; b < engine.activeBands; ++b)
        EXPECT_NEAR(afterDb[size_t(b)], duringDb[size_t(b)], 0.5) << "band " << b;

    // Released again, silence in brings the output down.
    engine.hold = false;
    const Stereo released = run(engine, std::vector<float>(size_t(n), 0.0f), carrier);
    EXPECT_LT(meanSquare(released.left, size_t(n) - 4800), meanSquare(after.left) * 1e-6);
}

TEST(BandProcessing, MonoSidechainFeedsBothCarrierChannels)
{
    voc::Engine engine = sidechainEngine();
    const Stereo out = run(engine, vowel(24000), saw(110.0, kFs, 24000, 0.5f));
    ASSERT_GT(meanSquare(out.left), 1e-5);
    EXPECT_EQ(out.left, out.right);
}

TEST(BandProcessing, WithoutASidechainOnlySibilanceReachesTheOutput)
{
    voc::Engine engine = preparedEngine(kFs, voc::Sidechain);
    engine.sibilance = 0.6f;
    std::vector<float> voice = sine(10000.0, kFs, 48000, 0.3f);
    const std::vector<float> low = sine(1000.0, kFs, 48000, 0.3f);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] += low[i];
    const std::vector<float> right = saw(110.0, kFs, 48000, 0.5f);
    // A right channel alone does not make a carrier.
    const Stereo out = run(engine, voice, {}, right);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ(out.right[i], out.left[i]) << i;

    // Gain 1.4 · 0.6 · makeup 1.467907 = 1.233042 times the two 5 kHz Butterworth sections, whose squared
    // magnitude is 1 / (1 + (tan(pi fc / fs) / tan(pi f / fs))^4) each: 0.963112 at 10 kHz, 0.001388 at 1
    // kHz.
    EXPECT_NEAR(toneAmplitude(out.left, 10000.0, kFs, 4800), 0.3 * 1.233042 * 0.963112, 1e-3);
    EXPECT_NEAR(toneAmplitude(out.left, 1000.0, kFs, 4800), 0.3 * 1.233042 * 0.001388, 2e-5);
    EXPECT_LT(toneAmplitude(out.left, 110.0, kFs, 4800), 1e-6);
}

TEST(BandProcessing, NoiseIsAddedAndOnlyPartlyCorrelatedAcrossChannels)
{
    voc::Engine engine = preparedEngine(kFs, voc::Sidechain);
    engine.sibilance = 0.0f;
    engine.noise = 1.0f;
    const Stereo out = run(engine, vowel(48000));
    ASSERT_GT(meanSquare(out.left, 4800), 1e-4);
    ASSERT_GT(meanSquare(out.right, 4800), 1e-4);
    // Right noise is 0.6·u1 + 0.4·u2: a correlation of 0.6 / sqrt(0.52) ≈ 0.83 with the left.
    EXPECT_NEAR(correlation(out.left, out.right, 4800), 0.832, 0.05);
    EXPECT_NE(engine.noiseState, 22222u);
}

// A high-pass that stood still at amount 0 would start from stale states when raised.
TEST(BandProcessing, SibilanceFilterRunsAtZeroAmount)
{
    voc::Engine raised = preparedEngine(kFs, voc::Sidechain);
    voc::Engine always = raised;
    raised.sibilance = 0.0f;
    always.sibilance = 0.5f;

    const std::vector<float> voice = whiteNoise(9600, 0.2f);
    const std::vector<float> first(voice.begin(), voice.begin() + 4800);
    const std::vector<float> second(voice.begin() + 4800, voice.end());
    EXPECT_EQ(meanSquare(run(raised, first).left), 0.0);
    run(always, first);

    raised.sibilance = 0.5f;
    // The output's DC servo followed what each engine played, silence or not: only the filters are compared.
    raised.dcServo[0] = always.dcServo[0];
    raised.dcServo[1] = always.dcServo[1];
    const Stereo a = run(raised, second);
    const Stereo b = run(always, second);
    ASSERT_GT(meanSquare(a.left), 1e-5);
    EXPECT_EQ(a.left, b.left);
}

// A near-silent carrier must not be pulled up to the voice's level: its hiss would become the output.
TEST(BandProcessing, QuietCarrierBandGainIsCappedByTheLevelFloor)
{
    const std::vector<float> voice = formantVoice(24000, 700.0, 2400.0);
    const auto outputLevel = [&](float carrierAmplitude)
    {
        voc::Engine engine = sidechainEngine();
        return std::sqrt(
            meanSquare(run(engine, voice, saw(110.0, kFs, 24000, carrierAmplitude)).left, 12000));
    };
    const double loud = outputLevel(0.5f);
    const double quiet = outputLevel(1e-5f);
    // Below the 0.002 floor every band's gain is env / 0.002, so the output scales with the carrier.
    EXPECT_LT(quiet, loud * 1e-3);
    EXPECT_NEAR(outputLevel(2e-5f) / quiet, 2.0, 0.01);
    EXPECT_GT(quiet, 0.0);
}
