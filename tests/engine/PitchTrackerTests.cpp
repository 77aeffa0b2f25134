#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace
{

voc::Engine harmonyEngine(double fs)
{
    voc::Engine engine = preparedEngine(fs, voc::Harmony);
    // MAJOR: 0, 4, 7, 12.
    engine.intervals[1] = 4;
    engine.intervals[2] = 7;
    engine.intervals[3] = 12;
    return engine;
}

/** A tone gliding exponentially from fromHz to toHz, with the first three harmonics. */
std::vector<float> glide(double fromHz, double toHz, double fs, int n)
{
    std::vector<float> x(static_cast<size_t>(n));
    double p = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = fromHz * std::pow(toHz / fromHz, double(i) / n);
        p += f / fs;
        p -= std::floor(p);
        x[size_t(i)] =
            float(0.4 * std::sin(2 * kPi * p) + 0.2 * std::sin(4 * kPi * p) + 0.1 * std::sin(6 * kPi * p));
    }
    return x;
}

} // namespace

TEST(PitchTracker, LagRangeFollowsTheTrackerRate)
{
    struct Case
    {
        double fs;
        int minLag;
        int maxLag;
    };
    for (const Case c : { Case{ 48000.0, 13, 200 }, Case{ 44100.0, 12, 183 }, Case{ 96000.0, 13, 200 },
                          Case{ 88200.0, 14, 210 }, Case{ 8000.0, 8, 133 }, Case{ 16000.0, 17, 266 } })
    {
        SCOPED_TRACE(c.fs);
        voc::Engine engine;
        engine.prepare(c.fs);
        const voc::LagRange range = engine.lagRange();
        EXPECT_EQ(range.minLag, c.minLag);
        EXPECT_EQ(range.maxLag, c.maxLag);
    }

    // Very low tracker rates: the shortest lag stays 2, and below 60 Hz no lag is searched at all.
    voc::Engine engine;
    engine.trackerRate = 2000.0f;
    EXPECT_EQ(engine.lagRange().minLag, 2);
    EXPECT_EQ(engine.lagRange().maxLag, 33);
    engine.trackerRate = 50.0f;
    EXPECT_EQ(engine.lagRange().maxLag, 0);
    engine.trackerRate = 60000.0f;
    EXPECT_EQ(engine.lagRange().maxLag, 511);
}

TEST(PitchTracker, Steady220HzTakesTheFirstLagUnderThresholdAndSnapsTo57)
{
    voc::Engine engine = harmonyEngine(48000.0);
    run(engine, sine(220.0, 48000.0, 48000, 0.5f));

    // 54.5 decimated samples per period at 12 kHz; the search stops on the falling slope at lag 50. The
    // estimate wanders by a few hundredths as the 512-sample window slides across the period.
    const voc::PeriodEstimate estimate = engine.estimatePeriod();
    ASSERT_TRUE(estimate.valid);
    EXPECT_EQ(estimate.lag, 50);
    EXPECT_NEAR(estimate.period, 54.96, 0.1);
    EXPECT_NEAR(estimate.frequency, 218.3, 0.4);

    EXPECT_TRUE(engine.pitchValid);
    EXPECT_NEAR(engine.detectedNote, 56.87, 0.035);
    EXPECT_EQ(engine.smoothedNote, 57.0f);
    EXPECT_EQ(engine.basePitch, 57.0f);
    const double chord[] = { 220.0, 277.1826, 329.6276, 440.0 };
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(engine.voices[j].targetFreq, chord[j], chord[j] * 1e-5) << "slot " << j;
}

TEST(PitchTracker, DetectsEvery192DecimatedSamples)
{
    struct Case
    {
        double fs;
        int hopSamples;
    };
    for (const Case c :
         { Case{ 48000.0, 768 }, Case{ 96000.0, 1536 }, Case{ 44100.0, 768 }, Case{ 8000.0, 192 } })
    {
        SCOPED_TRACE(c.fs);
        voc::Engine engine = harmonyEngine(c.fs);
        const std::vector<float> x = glide(150.0, 400.0, c.fs, int(2 * c.fs));
        float out[2];
        int changes = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float before = engine.detectedNote;
            engine.process(&x[i], nullptr, nullptr, &out[0], &out[1], 1);
            if (engine.detectedNote != before)
            {
                ++changes;
                ASSERT_EQ((i + 1) % size_t(c.hopSamples), 0u) << "sample " << i;
            }
        }
        // A glide changes the pitch at nearly every detection.
        EXPECT_GT(changes, int(x.size()) / c.hopSamples - 4);
    }
}

TEST(PitchTracker, UnusableInputGivesNoPitchAndKeepsTheTuning)
{
    struct Case
    {
        const char* name;
        double fs;
        std::vector<float> input;
        bool periodTooShort;
    };
    // At a 12 kHz tracker rate the shortest lag (13) already stops near 923 Hz; the 1000 Hz limit
    // itself acts where the lag floor allows more, as at an 8 kHz rate.
    const Case cases[] = {
        { "quiet", 48000.0, sine(220.0, 48000.0, 48000, 0.0005f), false },
        { "silence", 48000.0, std::vector<float>(48000, 0.0f), false },
        { "below 55 Hz", 48000.0, sine(45.0, 48000.0, 48000, 0.5f), false },
        { "above 1000 Hz at an 8 kHz rate", 8000.0, sine(1050.0, 8000.0, 8000, 0.5f), true },
        { "unpitched", 48000.0, whiteNoise(48000, 0.3f), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        voc::Engine engine = harmonyEngine(c.fs);
        run(engine, sine(220.0, c.fs, int(c.fs), 0.5f));
        ASSERT_TRUE(engine.pitchValid);
        ASSERT_EQ(engine.basePitch, 57.0f);

        // Once the tone has left the window nothing is detected, and the voices keep their tuning.
        const size_t settle = c.input.size() / 2;
        run(engine, std::vector<float>(c.input.begin(), c.input.begin() + long(settle)));
        ASSERT_FALSE(engine.pitchValid);
        const float note = engine.detectedNote;
        const float base = engine.basePitch;
        const float target = engine.voices[0].targetFreq;
        run(engine, std::vector<float>(c.input.begin() + long(settle), c.input.end()));
        EXPECT_FALSE(engine.pitchValid);
        const voc::PeriodEstimate estimate = engine.estimatePeriod();
        EXPECT_FALSE(estimate.valid);
        if (c.periodTooShort)
            EXPECT_GT(estimate.frequency, 1000.0f);
        else
            EXPECT_EQ(estimate.lag, 0);
        EXPECT_EQ(engine.detectedNote, note);
        EXPECT_EQ(engine.basePitch, base);
        EXPECT_EQ(engine.voices[0].targetFreq, target);
        EXPECT_NEAR(base, 57.0f, 0.5f);
    }
}

TEST(PitchTracker, SmoothingSnapsGlidesAndJumps)
{
    struct Case
    {
        const char* name;
        bool snap;
        float from;
        float detected;
        float after;
    };
    const Case cases[] = {
        { "snap rounds 57.3 to 57", true, 56.0f, 57.3f, 56.0f + 1.0f * 0.0015f },
        { "no snap follows 57.3", false, 56.0f, 57.3f, 56.0f + 1.3f * 0.0015f },
        { "a slide of two semitones is glided", true, 57.0f, 59.0f, 57.0f + 2.0f * 0.0015f },
        { "a jump of 15 semitones is taken at once", true, 45.0f, 60.0f, 60.0f },
        { "a jump down of 7.9 is taken at once", false, 60.0f, 52.1f, 52.1f },
        { "exactly 7 after a step is still glided", true, 45.0f, 52.4f, 45.0f + 7.0f * 0.0015f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        voc::Engine engine;
        engine.snap = c.snap;
        engine.smoothedNote = c.from;
        engine.detectedNote = c.detected;
        engine.pitchValid = true;
        engine.smoothTrackedPitch();
        EXPECT_NEAR(engine.smoothedNote, c.after, 1e-5f);

        // Without a valid detection the pitch stays put.
        engine.smoothedNote = c.from;
        engine.pitchValid = false;
        engine.smoothTrackedPitch();
        EXPECT_EQ(engine.smoothedNote, c.from);
    }
}

TEST(PitchTracker, RetunesTheChordVoicesEvery64Samples)
{
    voc::Engine engine = harmonyEngine(48000.0);
    engine.detectedNote = 60.0f;
    engine.pitchValid = true;
    engine.smoothedNote = 60.0f;
    const std::vector<float> silence(64, 0.0f);

    run(engine, std::vector<float>(silence.begin(), silence.begin() + 63));
    EXPECT_EQ(engine.basePitch, 48.0f);
    EXPECT_NEAR(engine.voices[0].targetFreq, 130.8128f, 1e-3f);

    run(engine, std::vector<float>(1, 0.0f));
    EXPECT_EQ(engine.basePitch, 60.0f);
    const double chord[] = { 261.6256, 329.6276, 391.9954, 523.2511 };
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(engine.voices[j].targetFreq, chord[j], chord[j] * 1e-5) << "slot " << j;
    EXPECT_EQ(engine.retuneCount, 0);
}

TEST(PitchTracker, StandsStillOutsideTheHarmonySource)
{
    for (const int32_t source : { voc::Robot, voc::Midi, voc::Sidechain })
    {
        SCOPED_TRACE(source);
        voc::Engine engine = preparedEngine(48000.0, source);
        run(engine, sine(220.0, 48000.0, 9600, 0.5f));
        EXPECT_EQ(engine.ringPos, 0);
        EXPECT_EQ(engine.decimCount, 0);
        EXPECT_EQ(engine.lp1, 0.0f);
        EXPECT_FALSE(engine.pitchValid);
        for (const float v : engine.ring)
            ASSERT_EQ(v, 0.0f);
    }
}
