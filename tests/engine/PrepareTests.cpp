/*
 * Checks the state an engine has when constructed and the state prepare leaves behind for a given
 * sample rate. The construction tests read a fresh engine, or run one, without calling prepare.
 * The others call prepare first and then inspect the tracker decimation, the sibilance filter, the
 * reset settings and the envelope coefficients. Prepare puts settings back to their defaults, so a
 * test that wants its own values assigns them afterwards. The longest test dirties an engine with
 * notes and audio, prepares it at a second rate, and separates what is cleared from what survives.
 */
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

TEST(EngineConstruction, StartsWithIdentityBandsAndAFullTrackerRing)
{
    const voc::Engine engine;
    EXPECT_EQ(engine.sampleRate, 48000.0);
    EXPECT_EQ(engine.activeBands, 20);
    EXPECT_EQ(engine.noiseState, 22222u);
    EXPECT_EQ(engine.band[0].analysis[0].b0, 1.0f);
    // Band 31 lies beyond the 20 active bands, so the unused bands must start as identity filters
    // too: b0 of 1 with zero feedback passes a signal unchanged.
    EXPECT_EQ(engine.band[31].synthRight[1].a2, 0.0f);
    EXPECT_EQ(engine.sibilanceHp[0].b0, 1.0f);
    EXPECT_EQ(engine.voices[7].phaseDown, 0.66f);
    ASSERT_EQ(engine.ring.size(), static_cast<size_t>(voc::kRingSize));
    for (const float v : engine.ring)
        EXPECT_EQ(v, 0.0f);
}

// Tracking before any prepare must not index an empty history.
TEST(EngineConstruction, HarmonyRunsBeforePrepare)
{
    voc::Engine engine;
    engine.source = voc::Harmony;
    const Stereo out = run(engine, sine(220.0, 48000.0, 48000, 0.5f));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;
    // Finite output would also come from a tracker that never ran; a valid pitch shows that the
    // history was really filled and searched.
    EXPECT_TRUE(engine.pitchValid);
}

namespace
{

struct TrackerRateCase
{
    double fs;
    int decimation;
    float trackerRate;
};

class TrackerRates : public ::testing::TestWithParam<TrackerRateCase>
{
};

} // namespace

// The factor is the sample rate over 12000, rounded to the nearest whole number and at least 1.
// 88200 / 12000 = 7.35 gives 7 and a tracker rate of 12600 Hz; 18000 / 12000 = 1.5 is the tie,
// which rounds up to 2; 8000 gives 0.67 and stays at 1.
TEST_P(TrackerRates, DecimateToAbout12kHz)
{
    const TrackerRateCase c = GetParam();
    voc::Engine engine;
    engine.prepare(c.fs);
    EXPECT_EQ(engine.decimation, c.decimation);
    EXPECT_FLOAT_EQ(engine.trackerRate, c.trackerRate);
}

// The generator casts the rate to int because GoogleTest allows no decimal point in a test name,
// and each name must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    SampleRates, TrackerRates,
    ::testing::Values(TrackerRateCase{ 8000.0, 1, 8000.0f }, TrackerRateCase{ 16000.0, 1, 16000.0f },
                      TrackerRateCase{ 18000.0, 2, 9000.0f }, TrackerRateCase{ 22050.0, 2, 11025.0f },
                      TrackerRateCase{ 44100.0, 4, 11025.0f }, TrackerRateCase{ 48000.0, 4, 12000.0f },
                      TrackerRateCase{ 88200.0, 7, 12600.0f }, TrackerRateCase{ 96000.0, 8, 12000.0f },
                      TrackerRateCase{ 176400.0, 15, 11760.0f }, TrackerRateCase{ 192000.0, 16, 12000.0f }),
    [](const auto& testInfo) { return std::to_string(static_cast<int>(testInfo.param.fs)) + "Hz"; });

// The expected corner is the lower of 5000 Hz and 0.45 of the sample rate. At 11000 Hz that is
// 4950 Hz, while at 11200 Hz the product is 5040 and the 5000 Hz limit takes over, so these two
// cases sit on either side of the switch.
TEST(Prepare, SibilanceHighPassSitsAt5kHzOrBelowNyquist)
{
    struct Case
    {
        double fs;
        double cornerHz;
    };
    for (const Case c : { Case{ 8000.0, 3600.0 }, Case{ 11000.0, 4950.0 }, Case{ 11200.0, 5000.0 },
                          Case{ 22050.0, 5000.0 }, Case{ 44100.0, 5000.0 }, Case{ 48000.0, 5000.0 },
                          Case{ 96000.0, 5000.0 }, Case{ 192000.0, 5000.0 } })
    {
        SCOPED_TRACE("fs " + std::to_string(c.fs));
        voc::Engine engine;
        engine.prepare(c.fs);
        for (const voc::Biquad& s : engine.sibilanceHp)
        {
            // A Butterworth section is 3 dB down at its corner, and 0.5% off the corner is measurably not.
            EXPECT_NEAR(magnitudeAt(s, c.cornerHz, c.fs), std::sqrt(0.5), 1e-3);
            // Near its corner the gain changes about in proportion to frequency, so 0.5% moves it
            // by at least 0.0035, well clear of the 0.001 margin.
            EXPECT_LT(magnitudeAt(s, c.cornerHz * 0.995, c.fs), std::sqrt(0.5) - 1e-3);
            EXPECT_GT(magnitudeAt(s, c.cornerHz * 1.005, c.fs), std::sqrt(0.5) + 1e-3);
            // Two octaves below the corner a second-order Butterworth high-pass has a gain of 1 /
            // sqrt(1 + 4^4) = 0.062 at most.
            EXPECT_LT(magnitudeAt(s, c.cornerHz / 4.0, c.fs), 0.07);
        }
    }
}

TEST(Prepare, ClearsStatesFreesSlotsAndResetsSettingsButKeepsVoiceHistory)
{
    voc::Engine engine;
    engine.prepare(48000.0);
    engine.source = voc::Harmony;
    // Values such as 32 bands and resonance 0.9 differ from the defaults of 20 and 0.5, so a
    // setting that prepare left alone would show.
    engine.noise = 0.5f;
    engine.bands = 32;
    engine.formant = 5.0f;
    engine.wave = 0.7f;
    engine.ensemble = 0.9f;
    engine.octave = 2;
    engine.attackMs = 10.0f;
    engine.releaseMs = 300.0f;
    engine.sibilance = 1.0f;
    engine.resonance = 0.9f;
    engine.robotNote = 60.0f;
    engine.intervals[1] = 4;
    engine.snap = false;
    engine.hold = true;
    engine.buildBank();
    engine.noteOn(60, 100);
    engine.noteOn(64, 100);
    run(engine, sine(220.0, 48000.0, 24000, 0.5f));
    engine.hold = false;
    run(engine, whiteNoise(4800, 0.5f));

    // These are copies by value, taken before the second prepare so that it cannot change them.
    const voc::Voice kept[2] = { engine.voices[0], engine.voices[1] };
    const uint32_t counter = engine.voiceCounter;
    const uint32_t noiseState = engine.noiseState;
    // Without these guards the zero checks below could pass merely because nothing had been
    // stirred up.
    ASSERT_NE(engine.band[3].env, 0.0f);
    ASSERT_NE(engine.sibilanceHp[1].z1, 0.0f);
    ASSERT_NE(engine.ringPos, 0);

    // The new rate differs from the first, so coefficients kept from 48 kHz can be told apart from
    // redesigned ones.
    engine.prepare(44100.0);

    EXPECT_EQ(engine.sampleRate, 44100.0);
    for (const voc::Band& b : engine.band)
    {
        for (int s = 0; s < 2; ++s)
        {
            EXPECT_EQ(b.analysis[s].z1, 0.0f);
            EXPECT_EQ(b.analysis[s].z2, 0.0f);
            EXPECT_EQ(b.synthLeft[s].z1, 0.0f);
            EXPECT_EQ(b.synthRight[s].z2, 0.0f);
        }
        EXPECT_EQ(b.env, 0.0f);
        EXPECT_EQ(b.carrierLevel, 0.0f);
    }
    EXPECT_EQ(engine.sibilanceHp[0].z1, 0.0f);
    EXPECT_EQ(engine.sibilanceHp[1].z2, 0.0f);

    for (const voc::Voice& v : engine.voices)
    {
        EXPECT_FALSE(v.active);
        EXPECT_FALSE(v.gate);
        EXPECT_EQ(v.level, 0.0f);
        EXPECT_EQ(v.note, -1);
    }
    // Freeing a slot ends its note but keeps its frequency, phases, velocity and age, so these
    // must match the copies exactly.
    for (int j = 0; j < 2; ++j)
    {
        EXPECT_EQ(engine.voices[j].freq, kept[j].freq);
        EXPECT_EQ(engine.voices[j].targetFreq, kept[j].targetFreq);
        EXPECT_EQ(engine.voices[j].phase, kept[j].phase);
        EXPECT_EQ(engine.voices[j].phaseUp, kept[j].phaseUp);
        EXPECT_EQ(engine.voices[j].velocity, kept[j].velocity);
        EXPECT_EQ(engine.voices[j].age, kept[j].age);
    }
    EXPECT_EQ(engine.voiceCounter, counter);
    EXPECT_EQ(engine.noiseState, noiseState);

    EXPECT_EQ(engine.source, voc::Midi);
    EXPECT_EQ(engine.bands, 20);
    EXPECT_EQ(engine.formant, 0.0f);
    EXPECT_EQ(engine.wave, 0.0f);
    EXPECT_EQ(engine.noise, 0.0f);
    EXPECT_EQ(engine.ensemble, 0.3f);
    EXPECT_EQ(engine.octave, 0);
    EXPECT_EQ(engine.attackMs, 2.0f);
    EXPECT_EQ(engine.releaseMs, 60.0f);
    EXPECT_EQ(engine.sibilance, 0.3f);
    EXPECT_EQ(engine.resonance, 0.5f);
    EXPECT_EQ(engine.robotNote, 48.0f);
    EXPECT_EQ(engine.intervals[0], 0);
    EXPECT_EQ(engine.intervals[1], -99);
    EXPECT_EQ(engine.intervals[2], -99);
    EXPECT_EQ(engine.intervals[3], -99);
    EXPECT_TRUE(engine.snap);
    EXPECT_FALSE(engine.hold);

    // A 20-band bank designed for the new rate.
    EXPECT_EQ(engine.activeBands, 20);
    // Index 19 is the top band of 20. A filter centred on 9000 Hz at 48 kHz would read about 8269
    // Hz at 44.1 kHz, far outside the 3 Hz tolerance.
    EXPECT_NEAR(bandPassShape(engine.band[19].analysis[0], 44100.0).centreHz, 9000.0, 3.0);
    // 1.3 · sqrt(0.7 + 2.3 · 0.5²) at the default resonance.
    EXPECT_NEAR(engine.makeup, 1.467907, 1e-5);

    EXPECT_EQ(engine.ring.size(), static_cast<size_t>(voc::kRingSize));
    for (const float v : engine.ring)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(engine.ringPos, 0);
    EXPECT_EQ(engine.decimCount, 0);
    EXPECT_EQ(engine.hopCount, 0);
    EXPECT_EQ(engine.decimSum, 0.0f);
    EXPECT_EQ(engine.lp1, 0.0f);
    EXPECT_EQ(engine.lp2, 0.0f);
    EXPECT_EQ(engine.detectedNote, -1.0f);
    EXPECT_FALSE(engine.pitchValid);
    // While no detection is valid, smoothTrackedPitch leaves this note alone, so harmony voices
    // start from 48 until a pitch is found.
    EXPECT_EQ(engine.smoothedNote, 48.0f);
}

TEST(EnvelopeCoefficients, KeepOneOverEAfterTheTimeConstant)
{
    struct Case
    {
        double fs;
        float attackMs;
        float releaseMs;
        double attackSeconds;
        double releaseSeconds;
    };
    const Case cases[] = {
        { 48000.0, 2.0f, 60.0f, 0.002, 0.06 },
        { 44100.0, 100.0f, 1000.0f, 0.1, 1.0 },
        { 96000.0, 0.5f, 10.0f, 0.0005, 0.01 },
        { 48000.0, 0.01f, 0.2f, 0.0001, 0.001 }, // below the 0.1 ms and 1 ms floors
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("fs " + std::to_string(c.fs) + " attack " + std::to_string(c.attackMs));
        voc::Engine engine;
        engine.prepare(c.fs);
        // The times are set after prepare, which would reset them, and take effect here through
        // the explicit update.
        engine.attackMs = c.attackMs;
        engine.releaseMs = c.releaseMs;
        engine.updateEnvelopeCoefficients();
        // ln(k) per sample times the time constant in samples is -1, to within the coefficient's float step.
        const auto expectTimeConstant = [&](float k, double seconds)
        {
            const double samples = seconds * c.fs;
            // Floats just below 1 are about 6e-8 apart, and the product scales that error by the
            // sample count: a 1 s release at 44.1 kHz spans 44100 samples, so about 0.0026 is
            // allowed.
            EXPECT_NEAR(std::log(double(k)) * samples, -1.0, 6e-8 * samples + 1e-6) << seconds << " s";
        };
        expectTimeConstant(engine.attackCoef, c.attackSeconds);
        expectTimeConstant(engine.releaseCoef, c.releaseSeconds);
        // The carrier follower keeps 10 ms whatever the attack and release settings are.
        expectTimeConstant(engine.carrierCoef, 0.01);
    }
}

// No explicit update is called here, so prepare itself must compute the coefficients. At 48 kHz
// the attack would be exp(-1/96) = 0.98964, which the tolerance rejects.
TEST(EnvelopeCoefficients, PrepareSetsTheDefaultTimes)
{
    voc::Engine engine;
    engine.prepare(44100.0);
    // 2 ms, 60 ms and 10 ms at 44.1 kHz: exp(-1/88.2), exp(-1/2646), exp(-1/441).
    EXPECT_NEAR(engine.attackCoef, 0.9887262, 1e-6);
    EXPECT_NEAR(engine.releaseCoef, 0.9996221, 1e-6);
    EXPECT_NEAR(engine.carrierCoef, 0.9977350, 1e-6);
}
