// A runaway or non-finite state is noticed once per call and reset, whatever put it there: the engine itself
// does not bound its input, so a burst near the top of float range reaches its filters here.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace enginetest;

namespace
{

constexpr double kFs = 48000.0;
constexpr int kBlock = 256;

/** Level of x[from, from + n) in dB, floored far below anything measured here. */
double levelDb(const std::vector<float>& x, size_t from, size_t n)
{
    return 10.0 * std::log10(meanSquare(x, from, from + n) + 1e-30);
}

bool allFinite(const Stereo& out)
{
    for (size_t i = 0; i < out.left.size(); ++i)
        if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i]))
            return false;
    return true;
}

struct EngineBurstCase
{
    const char* name;
    int32_t source;
    /** The burst's sample value, alternating in sign. */
    float amplitude;
    /** The burst goes into the side-chain carrier instead of the voice. */
    bool inCarrier;
};

class EngineBurst : public ::testing::TestWithParam<EngineBurstCase>
{
};

} // namespace

// 100 samples at +-1e30 or +-3.4e38 straight into the engine overflow its band filters (and the tracker's
// sums in HARMONY). The call that sees it resets what ran away; 100 ms after the burst the output is within
// 1 dB of an undisturbed twin's, window by window (10 ms), and finite throughout.
TEST_P(EngineBurst, ResetsWhatRanAwayAndFollowsTheVoiceAgain)
{
    const EngineBurstCase c = GetParam();
    const int n = static_cast<int>(1.5 * kFs);
    const int burstStart = static_cast<int>(0.5 * kFs) + 100; // inside a block, straddling the next
    const int burstLength = 100;

    const auto voice = sine(185.0, kFs, n, 0.3f);
    const auto carrier = saw(110.0, kFs, n, 0.5f);
    auto burst = [&](std::vector<float> x)
    {
        for (int i = 0; i < burstLength; ++i)
            x[static_cast<size_t>(burstStart + i)] = i % 2 == 0 ? c.amplitude : -c.amplitude;
        return x;
    };
    auto make = [&]
    {
        voc::Engine e = preparedEngine(kFs, c.source);
        if (c.source == voc::Midi)
            e.noteOn(48, 100);
        return e;
    };
    const bool side = c.source == voc::Sidechain;
    voc::Engine hit = make();
    voc::Engine calm = make();
    const Stereo out =
        run(hit, c.inCarrier ? voice : burst(voice),
            side ? (c.inCarrier ? burst(carrier) : carrier) : std::vector<float>{}, {}, kBlock);
    const Stereo ref = run(calm, voice, side ? carrier : std::vector<float>{}, {}, kBlock);

    EXPECT_TRUE(allFinite(out));
    const size_t window = 480;
    for (size_t from = static_cast<size_t>(burstStart + burstLength) + 4800; from + window <= out.left.size();
         from += window)
    {
        SCOPED_TRACE(testing::Message() << "window at " << from / kFs << " s");
        ASSERT_NEAR(levelDb(out.left, from, window), levelDb(ref.left, from, window), 1.0);
    }
    for (const auto& b : hit.band)
        EXPECT_TRUE(std::isfinite(b.env) && std::isfinite(b.carrierLevel)
                    && std::isfinite(b.synthLeft[1].z2));
    for (const auto& v : hit.voices)
        EXPECT_TRUE(std::isfinite(v.freq) && std::isfinite(v.level));
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, EngineBurst,
    ::testing::Values(EngineBurstCase{ "robot1e30", voc::Robot, 1e30f, false },
                      EngineBurstCase{ "robotFloatMax", voc::Robot, 3.4e38f, false },
                      EngineBurstCase{ "harmony1e30", voc::Harmony, 1e30f, false },
                      EngineBurstCase{ "harmonyFloatMax", voc::Harmony, 3.4e38f, false },
                      EngineBurstCase{ "midi1e30", voc::Midi, 1e30f, false },
                      EngineBurstCase{ "midiFloatMax", voc::Midi, 3.4e38f, false },
                      EngineBurstCase{ "sidechainFloatMax", voc::Sidechain, 3.4e38f, false },
                      EngineBurstCase{ "sidechainCarrier1e30", voc::Sidechain, 1e30f, true },
                      EngineBurstCase{ "sidechainCarrierFloatMax", voc::Sidechain, 3.4e38f, true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

namespace
{

struct PoisonCase
{
    const char* name;
    std::function<void(voc::Engine&)> poison;
};

class PoisonedState : public ::testing::TestWithParam<PoisonCase>
{
};

} // namespace

// A state that is already wrong, however it got there, is gone after one call: that call's output is
// silence and the next one's is finite and sounding again (ROBOT, a 185 Hz voice).
TEST_P(PoisonedState, IsResetByTheNextCall)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.2 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);
    GetParam().poison(engine);

    std::vector<float> left(kBlock), right(kBlock);
    engine.process(voice.data(), nullptr, nullptr, left.data(), right.data(), kBlock);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_TRUE(left[static_cast<size_t>(i)] == 0.0f && right[static_cast<size_t>(i)] == 0.0f) << i;

    const Stereo after = run(engine, voice, {}, {}, kBlock);
    EXPECT_TRUE(allFinite(after));
    // A 0.3 sine at 185 Hz vocoded through 20 bands sounds well above -40 dB once the envelopes rose again.
    EXPECT_GT(levelDb(after.left, after.left.size() / 2, after.left.size() / 2), -40.0);
}

INSTANTIATE_TEST_SUITE_P(
    States, PoisonedState,
    // Written into the band records by hand: the band kernel's lanes take it in only when told. The other
    // records are the state of record themselves, and are checked without being told.
    ::testing::Values(PoisonCase{ "bandFilterNaN",
                                  [](voc::Engine& e)
                                  {
                                      e.band[3].analysis[1].z1 = std::numeric_limits<float>::quiet_NaN();
                                      e.bankChanged();
                                  } },
                      PoisonCase{ "bandEnvelopeInfinite",
                                  [](voc::Engine& e)
                                  {
                                      e.band[7].env = std::numeric_limits<float>::infinity();
                                      e.bankChanged();
                                  } },
                      PoisonCase{ "carrierFilterRunaway",
                                  [](voc::Engine& e)
                                  {
                                      e.band[19].synthRight[0].z2 = 1e20f;
                                      e.bankChanged();
                                  } },
                      PoisonCase{ "sibilanceFilterNaN", [](voc::Engine& e)
                                  { e.sibilanceHp[1].z2 = std::numeric_limits<float>::quiet_NaN(); } },
                      PoisonCase{ "voiceLevelNaN", [](voc::Engine& e)
                                  { e.voices[0].level = std::numeric_limits<float>::quiet_NaN(); } },
                      PoisonCase{ "voicePhaseInfinite", [](voc::Engine& e)
                                  { e.voices[0].phaseUp = std::numeric_limits<float>::infinity(); } },
                      PoisonCase{ "dcServoInfinite", [](voc::Engine& e)
                                  { e.dcServo[1].sum = std::numeric_limits<float>::infinity(); } },
                      PoisonCase{ "trackerFilterRunaway", [](voc::Engine& e) { e.lp1 = 1e20f; } },
                      PoisonCase{ "trackedPitchNaN", [](voc::Engine& e)
                                  { e.smoothedNote = std::numeric_limits<float>::quiet_NaN(); } }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The check reads the band kernel's lanes, whose state in a narrow low band stands far above the records'
// (their sections run without their gains, g about 1e-3 there): a record value far below kRunawayLevel (1e6)
// is no runaway, however large its lane holds it, and the call sounds on. Band 0 of 20 at 48 kHz sits at 90
// Hz.
TEST(RunawayState, ABoundedStateInANarrowBandIsKept)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.2 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);
    ASSERT_LT(engine.band[0].analysis[0].b0, 0.01f);
    // About 1e8 in the lane (100 / g^2), a few hundred at most in the records as it dies away.
    engine.band[0].analysis[1].z1 = 100.0f;
    engine.bankChanged();

    std::vector<float> left(kBlock), right(kBlock);
    engine.process(voice.data(), nullptr, nullptr, left.data(), right.data(), kBlock);
    EXPECT_GT(levelDb(left, 0, kBlock), -60.0);
}

// Records are checked each on its own against kRunawayLevel (1e6): two within it that add up to more than
// half of it (the tracker's input filters at 3e5 each, which ROBOT does not run) are no runaway, and the
// call sounds on with them kept.
TEST(RunawayState, RecordsWithinTheLevelAreKeptThoughTheyAddUpToMoreThanHalfOfIt)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.2 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);
    engine.lp1 = 3e5f;
    engine.lp2 = -3e5f;

    std::vector<float> left(kBlock), right(kBlock);
    engine.process(voice.data(), nullptr, nullptr, left.data(), right.data(), kBlock);
    EXPECT_GT(levelDb(left, 0, kBlock), -60.0);
    EXPECT_EQ(engine.lp1, 3e5f);
    EXPECT_EQ(engine.lp2, -3e5f);
}

// The check runs on the calls whose samples pass ±10, eight at a time and then one by one: a NaN as the last
// of 13 samples (ROBOT, 20 bands) is found, that call is silenced, and the next one is finite and sounding.
TEST(RunawayState, ANonFiniteLastSampleOfAnOddCallIsFound)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.2 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);

    std::vector<float> x(voice.begin(), voice.begin() + 13);
    x.back() = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> left(13), right(13);
    engine.process(x.data(), nullptr, nullptr, left.data(), right.data(), 13);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;

    const Stereo after = run(engine, voice, {}, {}, kBlock);
    EXPECT_TRUE(allFinite(after));
    EXPECT_GT(levelDb(after.left, after.left.size() / 2, after.left.size() / 2), -40.0);
}

// A value that overflowed into the tracker's history by hand, not through the input, leaves it within the
// ring's length (1024 decimated samples, 85 ms at 48 kHz); from 150 ms on, HARMONY sounds and follows the
// voice as an undisturbed twin does, window by window (10 ms), and tracks the same pitch.
TEST(RunawayState, APoisonedTrackerHistoryInHarmonyRecovers)
{
    const int n = static_cast<int>(0.6 * kFs);
    const auto voice = sine(185.0, kFs, n, 0.3f);
    voc::Engine hit = preparedEngine(kFs, voc::Harmony);
    voc::Engine calm = preparedEngine(kFs, voc::Harmony);
    const std::vector<float> lead(voice.begin(), voice.begin() + static_cast<long>(0.3 * kFs));
    const std::vector<float> rest(voice.begin() + static_cast<long>(0.3 * kFs), voice.end());
    run(hit, lead, {}, {}, kBlock);
    run(calm, lead, {}, {}, kBlock);
    ASSERT_TRUE(hit.pitchValid);
    hit.ring[static_cast<size_t>((hit.ringPos + 7) % voc::kRingSize)] = 1e30f;

    const Stereo out = run(hit, rest, {}, {}, kBlock);
    const Stereo ref = run(calm, rest, {}, {}, kBlock);
    EXPECT_TRUE(allFinite(out));
    const size_t window = 480;
    for (size_t from = static_cast<size_t>(0.15 * kFs); from + window <= out.left.size(); from += window)
    {
        SCOPED_TRACE(testing::Message() << "window at " << from / kFs << " s after the poison");
        ASSERT_NEAR(levelDb(out.left, from, window), levelDb(ref.left, from, window), 1.0);
    }
    EXPECT_TRUE(hit.pitchValid);
    EXPECT_NEAR(hit.basePitch, calm.basePitch, 0.01f);
}

namespace
{

struct RateCase
{
    const char* name;
    double fs;
};

class AbsurdRate : public ::testing::TestWithParam<RateCase>
{
};

} // namespace

// Any rate a host may ask for designs a bank that is stable: every band's poles inside the unit circle and
// a positive Q, and a second of every source (at most 96,000 samples) is finite and within full scale.
TEST_P(AbsurdRate, GivesFiniteLimitedOutputInEverySource)
{
    const RateCase c = GetParam();
    for (const int32_t source : { voc::Robot, voc::Harmony, voc::Midi, voc::Sidechain })
    {
        SCOPED_TRACE(testing::Message() << "source " << source);
        voc::Engine engine = preparedEngine(c.fs, source);
        for (const int bands : { 8, 20, 32 })
        {
            engine.bands = bands;
            engine.formant = 12.0f;
            engine.resonance = 1.0f;
            engine.buildBank();
            for (int i = 0; i < engine.activeBands; ++i)
                for (const auto& s : { engine.band[i].analysis[0], engine.band[i].synthLeft[0] })
                {
                    // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
                    ASSERT_LT(std::fabs(s.a2), 1.0f) << "band " << i;
                    ASSERT_LT(std::fabs(s.a1), 1.0f + s.a2) << "band " << i;
                    ASSERT_GT(s.b0, 0.0f) << "band " << i;
                }
        }
        if (source == voc::Midi)
            engine.noteOn(60, 100);
        const int n = std::clamp(static_cast<int>(c.fs), 4096, 96000);
        const auto voice = sine(std::min(185.0, 0.2 * c.fs), c.fs, n, 0.5f);
        const auto carrier = saw(std::min(110.0, 0.1 * c.fs), c.fs, n, 0.5f);
        const Stereo out =
            run(engine, voice, source == voc::Sidechain ? carrier : std::vector<float>{}, {}, kBlock);
        ASSERT_TRUE(allFinite(out));
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE(std::fabs(out.left[i]) <= 1.0f && std::fabs(out.right[i]) <= 1.0f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AbsurdRate,
                         ::testing::Values(RateCase{ "1Hz", 1.0 }, RateCase{ "100Hz", 100.0 },
                                           RateCase{ "214Hz", 214.3 }, RateCase{ "8kHz", 8000.0 },
                                           RateCase{ "768kHz", 768000.0 }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
