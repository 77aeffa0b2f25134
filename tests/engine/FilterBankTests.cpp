#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace
{

constexpr double kFs = 48000.0;
/** Resonance at which the working Q equals the band-spacing Q: 0.7 + 2.3·res² = 1. */
const float kResonanceForBaseQ = std::sqrt(0.3f / 2.3f);

// The order matters: prepare supplies the sample rate, the fields supply the request, and
// buildBank turns both into coefficients, activeBands and makeup. Fields changed on the returned
// engine need another buildBank before the bank can be inspected.
voc::Engine bankEngine(double fs, int bands, float resonance, float formant = 0.0f)
{
    voc::Engine engine;
    engine.prepare(fs);
    engine.bands = bands;
    engine.resonance = resonance;
    engine.formant = formant;
    engine.buildBank();
    return engine;
}

// The two sections run in series, so their magnitudes multiply: two sections at their half-power
// point give 0.5 together.
double cascadeMagnitude(const voc::Biquad (&s)[2], double f, double fs)
{
    return magnitudeAt(s[0], f, fs) * magnitudeAt(s[1], f, fs);
}

struct BankCase
{
    int bands;
    // Step between neighbouring centres, 100^(1/(bands - 1)), because the bank spans 90 Hz to 9000
    // Hz. Eight bands give 100^(1/7) = 1.9307.
    double ratio;
    // Q whose half-power edges lie a factor sqrt(ratio) either side of the centre: sqrt(ratio) /
    // (ratio - 1). For 8 bands that is 1.3895 / 0.9307 = 1.493.
    double baseQ;
};

class BankGeometry : public ::testing::TestWithParam<BankCase>
{
};

} // namespace

TEST_P(BankGeometry, CentresAreLogSpacedFrom90HzTo9kHz)
{
    const BankCase c = GetParam();
    const voc::Engine engine = bankEngine(kFs, c.bands, 0.45f);
    // The loop below indexes the bank up to c.bands, so a different designed count has to stop the
    // test here.
    ASSERT_EQ(engine.activeBands, c.bands);

    for (int i = 0; i < c.bands; ++i)
    {
        SCOPED_TRACE("band " + std::to_string(i));
        const double expected = 90.0 * std::pow(c.ratio, i);
        const BandPassShape shape = bandPassShape(engine.band[i].analysis[0], kFs);
        // The tolerance is relative because the rounded table ratio is raised to the power i: an
        // error of 5e-6 in 1.16016 grows to about 1.3e-4 at band 31.
        EXPECT_NEAR(shape.centreHz, expected, expected * 3e-4);
        // Both sections of every pair are the same design.
        EXPECT_EQ(engine.band[i].analysis[1].a1, engine.band[i].analysis[0].a1);
        EXPECT_EQ(engine.band[i].synthRight[1].b0, engine.band[i].synthLeft[0].b0);
        // Constant 0 dB peak: the cascade passes its centre at unity gain.
        EXPECT_NEAR(cascadeMagnitude(engine.band[i].analysis, shape.centreHz, kFs), 1.0, 1e-3);
        EXPECT_NEAR(cascadeMagnitude(engine.band[i].synthLeft, shape.centreHz, kFs), 1.0, 1e-3);
    }
    EXPECT_NEAR(bandPassShape(engine.band[0].analysis[0], kFs).centreHz, 90.0, 0.05);
    EXPECT_NEAR(bandPassShape(engine.band[c.bands - 1].analysis[0], kFs).centreHz, 9000.0, 3.0);

    // Working Q at resonance 0.45 is the base Q times 0.7 + 2.3·0.45².
    const double q = bandPassShape(engine.band[c.bands / 2].analysis[0], kFs).q;
    EXPECT_NEAR(q / 1.16575, c.baseQ, 2e-3);
}

TEST_P(BankGeometry, NeighbouringBandsMeetAtTheirHalfPowerEdges)
{
    const BankCase c = GetParam();
    const voc::Engine engine = bankEngine(kFs, c.bands, kResonanceForBaseQ);
    const double edge = std::sqrt(c.ratio);

    // Below 2 kHz the bilinear warping is small, so the analogue edges hold.
    for (int i = 0; i + 1 < c.bands && 90.0 * std::pow(c.ratio, i + 1) < 2000.0; ++i)
    {
        // The loop condition tests the upper neighbour's centre, so both bands of a pair lie below
        // 2 kHz. With 8 bands the last pair is 3 and 4, since band 5 would sit near 2414 Hz.
        SCOPED_TRACE("band " + std::to_string(i));
        const double fc = 90.0 * std::pow(c.ratio, i);
        const double meet = fc * edge;
        const double lower = magnitudeAt(engine.band[i].analysis[0], meet, kFs);
        const double upper = magnitudeAt(engine.band[i + 1].analysis[0], meet, kFs);
        EXPECT_NEAR(lower, std::sqrt(0.5), 0.01);
        EXPECT_NEAR(upper, std::sqrt(0.5), 0.01);
        EXPECT_NEAR(magnitudeAt(engine.band[i].analysis[0], fc / edge, kFs), std::sqrt(0.5), 0.01);
    }
}

TEST_P(BankGeometry, ProcessedSineAtACentrePassesAtUnityGain)
{
    const BankCase c = GetParam();
    const voc::Engine engine = bankEngine(kFs, c.bands, 0.45f);
    // Picks a band inside the bank for each count: 2 of 8, 6 of 20 and 10 of 32.
    const int i = c.bands / 3;
    // The sine is tuned to the centre read back from the coefficients, not to the ideal one, so
    // rounding in the design cannot shift it off the peak.
    const double fc = bandPassShape(engine.band[i].analysis[0], kFs).centreHz;

    const std::vector<float> x = sine(fc, kFs, 48000, 0.5f);
    const std::vector<float> y = filtered(x, engine.band[i].analysis);
    // Skip the first half second of ringing in.
    EXPECT_NEAR(std::sqrt(meanSquare(y, 24000) / meanSquare(x, 24000)), 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(BandCounts, BankGeometry,
                         ::testing::Values(BankCase{ 8, 1.9307, 1.493 }, BankCase{ 20, 1.27427, 4.116 },
                                           BankCase{ 32, 1.16016, 6.725 }),
                         [](const auto& testInfo) { return std::to_string(testInfo.param.bands) + "Bands"; });

// The top centre is the smaller of 9000 Hz and 0.42 fs. At 21 kHz the rate decides with 0.42 ·
// 21000 = 8820 Hz, while the lowest centre stays at 90 Hz for every rate listed.
TEST(FilterBank, TopBandIs042TimesTheRateWhereThatIsBelow9kHz)
{
    struct Case
    {
        double fs;
        double topHz;
    };
    // 0.42 fs is 9261 Hz at 22.05 kHz, so 9 kHz holds from about 21.4 kHz up.
    for (const Case c : { Case{ 8000.0, 3360.0 }, Case{ 16000.0, 6720.0 }, Case{ 21000.0, 8820.0 },
                          Case{ 22050.0, 9000.0 }, Case{ 96000.0, 9000.0 } })
    {
        SCOPED_TRACE("fs " + std::to_string(c.fs));
        const voc::Engine engine = bankEngine(c.fs, 20, 0.45f);
        EXPECT_NEAR(bandPassShape(engine.band[19].analysis[0], c.fs).centreHz, c.topHz, 3.0);
        EXPECT_NEAR(bandPassShape(engine.band[0].analysis[0], c.fs).centreHz, 90.0, 0.05);
    }
}

TEST(FilterBank, RequestedBandCountIsClampedTo4To32)
{
    struct Case
    {
        int requested;
        int designed;
        /** 1.3 · (20 / designed)^0.25 · sqrt(1.16575) at resonance 0.45. */
        double makeup;
    };
    // Requests below 4, including zero and negative ones, are designed as 4, and 40 is designed as
    // 32. Makeup follows the designed count: for a request of 0 it is 1.3 · 5^0.25 · 1.0797 =
    // 2.0989, with no division by the requested zero.
    for (const Case c : { Case{ 3, 4, 2.098885 }, Case{ 0, 4, 2.098885 }, Case{ -5, 4, 2.098885 },
                          Case{ 4, 4, 2.098885 }, Case{ 32, 32, 1.248004 }, Case{ 40, 32, 1.248004 } })
    {
        SCOPED_TRACE("requested " + std::to_string(c.requested));
        const voc::Engine engine = bankEngine(kFs, c.requested, 0.45f);
        EXPECT_EQ(engine.activeBands, c.designed);
        EXPECT_NEAR(bandPassShape(engine.band[c.designed - 1].analysis[0], kFs).centreHz, 9000.0, 3.0);
        // The checks below read the band just past the designed ones, which has an index only
        // while the count is below kMaxBands.
        if (c.designed < voc::kMaxBands)
        {
            // Bands beyond the count are not designed: in a fresh engine they stay identity sections.
            voc::Engine fresh;
            fresh.bands = c.requested;
            fresh.buildBank();
            // The last designed band must differ from identity, otherwise the next two checks
            // would also pass on a bank that was not built at all.
            EXPECT_NE(fresh.band[c.designed - 1].analysis[0].b0, 1.0f);
            EXPECT_EQ(fresh.band[c.designed].analysis[0].b0, 1.0f);
            EXPECT_EQ(fresh.band[c.designed].analysis[0].a1, 0.0f);
        }
        EXPECT_NEAR(engine.makeup, c.makeup, 1e-4);
    }
}

TEST(FilterBank, FormantShiftMovesOnlyTheSynthesisBandsWithinLimits)
{
    struct Case
    {
        const char* name;
        double fs;
        float formant;
        int bandIndex;
        double synthesisHz;
    };
    const Case cases[] = {
        { "+12 at 44.1 kHz stays under 0.45 fs", 44100.0, 12.0f, 19, 18000.0 },
        { "+12 at 32 kHz stops at 0.45 fs", 32000.0, 12.0f, 19, 14400.0 },
        { "-12 halves the lowest band", 48000.0, -12.0f, 0, 45.0 },
        { "-24 stops at the 40 Hz floor", 48000.0, -24.0f, 0, 40.0 },
        // 90 · 100^(10/19) = 1015.9 Hz, times 2^(7/12).
        { "+7 moves a middle band", 48000.0, 7.0f, 10, 1522.211 },
    };
    // Twelve semitones double 9000 Hz to 18000 Hz, which fits under 0.45 · 44100 = 19845 Hz but
    // not under 0.45 · 32000 = 14400 Hz. Downwards, -24 semitones would put 90 Hz at 22.5 Hz, so
    // the 40 Hz floor takes over.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const voc::Engine shifted = bankEngine(c.fs, 20, 0.45f, c.formant);
        const voc::Engine plain = bankEngine(c.fs, 20, 0.45f);
        // Single-precision coefficients place a 40 Hz centre to within about 0.05 Hz.
        const double tolerance = std::max(c.synthesisHz * 3e-4, 0.05);
        EXPECT_NEAR(bandPassShape(shifted.band[c.bandIndex].synthLeft[0], c.fs).centreHz, c.synthesisHz,
                    tolerance);
        EXPECT_NEAR(bandPassShape(shifted.band[c.bandIndex].synthRight[1], c.fs).centreHz, c.synthesisHz,
                    tolerance);
        for (int i = 0; i < 20; ++i)
        {
            // Exact equality is intended: the formant must not enter the analysis design at all,
            // not even as a rounding difference.
            EXPECT_EQ(shifted.band[i].analysis[0].a1, plain.band[i].analysis[0].a1);
            EXPECT_EQ(shifted.band[i].analysis[0].b0, plain.band[i].analysis[0].b0);
        }
    }
}

TEST(FilterBank, ResonanceSetsQAndMakeup)
{
    struct Case
    {
        int bands;
        float resonance;
        double qFactor;
        double makeup;
    };
    // Makeup 1.3 · (20 / bands)^0.25 · sqrt(Q factor).
    const Case cases[] = {
        { 20, 0.0f, 0.7, 1.087658 }, { 20, 1.0f, 3.0, 2.251666 }, { 20, 0.45f, 1.16575, 1.403609 },
        { 8, 0.0f, 0.7, 1.367658 },  { 32, 1.0f, 3.0, 2.002046 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bands) + " bands, resonance " + std::to_string(c.resonance));
        const voc::Engine engine = bankEngine(kFs, c.bands, c.resonance);
        // Same band count at base Q, so the quotient below leaves just the resonance factor, 0.7 +
        // 2.3 · resonance².
        const voc::Engine reference = bankEngine(kFs, c.bands, kResonanceForBaseQ);
        const double baseQ = bandPassShape(reference.band[1].analysis[0], kFs).q;
        EXPECT_NEAR(bandPassShape(engine.band[1].analysis[0], kFs).q / baseQ, c.qFactor, 1e-3);
        EXPECT_NEAR(engine.makeup, c.makeup, 1e-4);

        // Measured: at the band edge fc·sqrt(r) one section gives 1/sqrt(1 + (Q/Q0)²).
        const double r = std::pow(100.0, 1.0 / (c.bands - 1));
        // Band 1 is centred at 90 · r, so its upper edge is another sqrt(r) higher. A Q factor of
        // 3 leaves 1/sqrt(10) = 0.316 there, and 0.7 leaves 0.819.
        const double edge = 90.0 * r * std::sqrt(r);
        EXPECT_NEAR(magnitudeAt(engine.band[1].analysis[0], edge, kFs),
                    1.0 / std::sqrt(1.0 + c.qFactor * c.qFactor), 0.01);
    }
}

TEST(FilterBank, RebuildingKeepsRunningStatesSoTheOutputIsUnchanged)
{
    voc::Engine once = preparedEngine(kFs, voc::Robot);
    once.intervals[1] = 4;
    once.intervals[2] = 7;
    // Copied before any audio runs, so both engines start from the same state and differ later by
    // the rebuilds alone.
    voc::Engine twice = once;

    const std::vector<float> voice = whiteNoise(8192, 0.3f);
    const std::vector<float> first(voice.begin(), voice.begin() + 4096);
    const std::vector<float> second(voice.begin() + 4096, voice.end());

    run(once, first);
    run(twice, first);
    // No parameter has changed, so the coefficients come out the same and a difference in the
    // second half could only come from disturbed state.
    twice.buildBank();
    twice.buildBank();
    const Stereo a = run(once, second);
    const Stereo b = run(twice, second);
    // Two silent outputs would compare equal as well, so the signal has to be audible first.
    ASSERT_GT(meanSquare(a.left), 1e-6);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(FilterBank, FewerBandsLeaveTheUpperBandsStatesAlone)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    run(engine, whiteNoise(4096, 0.3f));
    const voc::Band before = engine.band[15];
    // A zero envelope would make the comparison below pass even if the state had been cleared, so
    // band 15 must have run.
    ASSERT_NE(before.env, 0.0f);

    engine.bands = 8;
    engine.buildBank();
    // With 8 bands active, this block may update bands 0 to 7 only; band 15 has to keep its
    // envelope, carrier level and filter memories from the snapshot.
    run(engine, whiteNoise(1024, 0.3f, 99u));
    EXPECT_EQ(engine.activeBands, 8);
    EXPECT_EQ(engine.band[15].env, before.env);
    EXPECT_EQ(engine.band[15].carrierLevel, before.carrierLevel);
    EXPECT_EQ(engine.band[15].analysis[1].z1, before.analysis[1].z1);
    EXPECT_EQ(engine.band[15].synthLeft[0].z2, before.synthLeft[0].z2);
}

// While audio runs the new bank warms up unheard for 10 ms (480 samples at 48 kHz) and takes over in the
// next 20 ms (960): a count asked for while it warms up replaces it at once, one asked for once it is
// heard waits for the crossfade to end, so that no bank still heard is cut off. Before any audio a new
// count is designed at once, as ever, so a render that sets its count first sounds as it always did.
TEST(BankCrossfade, ACountAskedForDuringTheCrossfadeTakesOverWhenItIsSafe)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    engine.bands = 16;
    engine.buildBank();
    EXPECT_EQ(engine.activeBands, 16);
    EXPECT_FALSE(engine.bankFading());
    const std::vector<float> voice = whiteNoise(8192, 0.3f);
    const auto runFor = [&](int samples, int at)
    {
        engine.process(voice.data() + at, nullptr, nullptr, std::vector<float>(size_t(samples)).data(),
                       std::vector<float>(size_t(samples)).data(), samples);
    };
    runFor(2048, 0);

    engine.bands = 8;
    engine.buildBank();
    EXPECT_EQ(engine.activeBands, 8);
    EXPECT_TRUE(engine.bankFading());
    runFor(400, 2048); // 400 of the 480 warm-up samples

    engine.bands = 32;
    engine.buildBank();
    EXPECT_EQ(engine.activeBands, 32) << "the unheard bank gives way";
    runFor(800, 2448); // heard from sample 480 of the new crossfade on

    engine.bands = 12;
    engine.buildBank();
    EXPECT_EQ(engine.activeBands, 32) << "a bank already heard is not cut off";
    runFor(639, 3248); // 1439 of 1440 samples
    EXPECT_EQ(engine.activeBands, 32);
    runFor(2, 3887); // the crossfade ends; the next call starts the next one
    runFor(1, 3889);
    EXPECT_EQ(engine.activeBands, 12);
    EXPECT_TRUE(engine.bankFading());
}

// process leaves the band records' filter states and carrier levels behind the lanes; a rebuild takes them
// on from the records (a new formant or resonance keeps them, a new count carries the levels over), so it
// must bring them up to date first. Either way the output is the same to the bit as that of a twin whose
// records are brought up to date after every call, in blocks of 64.
TEST(FilterBank, ARebuildWhileAudioRunsTakesTheLanesState)
{
    struct Change
    {
        const char* name;
        void (*apply)(voc::Engine&);
    };
    const Change changes[] = {
        { "formant", [](voc::Engine& e) { e.formant = 3.0f; } },
        { "resonance", [](voc::Engine& e) { e.resonance = 0.9f; } },
        { "band count", [](voc::Engine& e) { e.bands = 32; } },
    };
    const auto voice = whiteNoise(9600, 0.3f);
    const int block = 64;
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        voc::Engine lazy = preparedEngine(kFs, voc::Robot);
        voc::Engine eager = preparedEngine(kFs, voc::Robot);
        std::vector<float> lazyOut(2 * voice.size()), eagerOut(2 * voice.size());
        for (size_t at = 0; at < voice.size(); at += block)
        {
            if (at == voice.size() / 2)
                for (voc::Engine* e : { &lazy, &eager })
                {
                    change.apply(*e);
                    e->buildBank();
                }
            lazy.process(voice.data() + at, nullptr, nullptr, lazyOut.data() + at,
                         lazyOut.data() + voice.size() + at, block);
            eager.process(voice.data() + at, nullptr, nullptr, eagerOut.data() + at,
                          eagerOut.data() + voice.size() + at, block);
            eager.syncBandRecords();
        }
        ASSERT_GT(meanSquare(eagerOut, voice.size() / 2 + 2400), 1e-6);
        EXPECT_EQ(lazyOut, eagerOut);
    }
}
