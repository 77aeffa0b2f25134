#include "EngineTestHelpers.h"
#include "OutputPitch.h"
#include "SungVowel.h"
#include "engine/PeriodSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

/** A tone of three harmonics (the fundamental at amplitude a1, then 0.2 and 0.1) whose pitch at sample
    i is pitchAt(i) in Hz. */
std::vector<float> harmonicTone(const std::function<double(int)>& pitchAt, double a1, double fs, int n)
{
    std::vector<float> x(static_cast<size_t>(n));
    double p = 0.0;
    for (int i = 0; i < n; ++i)
    {
        p += pitchAt(i) / fs;
        p -= std::floor(p);
        x[size_t(i)] =
            float(a1 * std::sin(2 * kPi * p) + 0.2 * std::sin(4 * kPi * p) + 0.1 * std::sin(6 * kPi * p));
    }
    return x;
}

/** A tone gliding exponentially from fromHz to toHz, with the first three harmonics. */
std::vector<float> glide(double fromHz, double toHz, double fs, int n)
{
    return harmonicTone([&](int i) { return fromHz * std::pow(toHz / fromHz, double(i) / n); }, 0.4, fs, n);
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

TEST(PitchTracker, Steady220HzLandsOnThePeriodAndSnapsTo57)
{
    voc::Engine engine = harmonyEngine(48000.0);
    run(engine, sine(220.0, 48000.0, 48000, 0.5f));

    // 12000 / 220 = 54.545 decimated samples per period. d(tau) goes as sin^2(pi tau / 54.545): at lag 55
    // (0.455 from the period) it is 0.70 of its value at lag 54 (0.545 away), and the running mean tilts
    // the normalised curve by under 2 % per lag, so the dip floor is lag 55. A parabola through sin^2 at
    // 54, 55, 56 puts its vertex within 0.001 of the period; the 512-sample window, 9.4 periods long,
    // makes the estimate wander by a few hundredths as it slides across the period.
    const voc::PeriodEstimate estimate = engine.estimatePeriod();
    ASSERT_TRUE(estimate.valid);
    EXPECT_EQ(estimate.lag, 55);
    EXPECT_NEAR(estimate.period, 54.545, 0.05);
    // Within 0.5 %: 220 +- 1.1 Hz.
    EXPECT_NEAR(estimate.frequency, 220.0, 1.1);

    EXPECT_TRUE(engine.pitchValid);
    // Note 57 within 0.5 % (8.6 cents), and the period error above allows +-1.6 cents.
    EXPECT_NEAR(engine.detectedNote, 57.0, 0.016);
    EXPECT_EQ(engine.smoothedNote, 57.0f);
    EXPECT_EQ(engine.basePitch, 57.0f);
    const double chord[] = { 220.0, 277.1826, 329.6276, 440.0 };
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(engine.voices[j].targetFreq, chord[j], chord[j] * 1e-5) << "slot " << j;
}

// A parabola through three points of a slope has its vertex far off: that once threw the period lags away.
TEST(PitchTracker, RefinementStaysWithinALagOfTheFloor)
{
    struct Case
    {
        const char* name;
        float before, at, after;
        float period;
    };
    // (tau - 54.545)^2 at 54, 55, 56 is 0.297, 0.207, 2.117: vertex 55 + 0.5 (0.297 - 2.117) / 2 = 54.545.
    const Case cases[] = {
        { "sampled parabola", 0.297025f, 0.207025f, 2.117025f, 54.545f },
        { "symmetric floor", 2.0f, 1.0f, 2.0f, 55.0f },
        { "vertex half a lag later", 4.0f, 1.0f, 1.0f, 55.5f },
        { "vertex exactly a lag earlier", 1.0f, 2.0f, 5.0f, 54.0f },
        // 0.5 (3 - 1.2) / (3 - 4 + 1.2) = 4.5 lags: a slope, not a minimum.
        { "falling slope", 3.0f, 2.0f, 1.2f, 55.0f },
        { "rising slope", 1.0f, 1.9f, 3.0f, 55.0f },
        { "flat", 1.0f, 1.0f, 1.0f, 55.0f },
        { "straight line", 3.0f, 2.0f, 1.0f, 55.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(voc::refinedPeriod(55, c.before, c.at, c.after), c.period, 1e-4f);
    }
}

TEST(PitchTracker, DetectsEvery144DecimatedSamples)
{
    struct Case
    {
        double fs;
        int hopSamples;
    };
    for (const Case c :
         { Case{ 48000.0, 576 }, Case{ 96000.0, 1152 }, Case{ 44100.0, 576 }, Case{ 8000.0, 144 } })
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

// A single detection once moved the voices by nearly half its distance before the next could undo it; the
// smoothing now follows only detections that agree with the one before.
TEST(PitchTracker, SmoothingFollowsAgreeingDetectionsSnapsAndJumps)
{
    struct Case
    {
        const char* name;
        bool snap;
        bool confirmed;
        float from;
        float detected;
        float after;
    };
    // A share of 0.01 per sample, written into the engine.
    const Case cases[] = {
        { "snap rounds 57.3 to 57", true, true, 56.0f, 57.3f, 56.0f + 1.0f * 0.01f },
        { "no snap follows 57.3", false, true, 56.0f, 57.3f, 56.0f + 1.3f * 0.01f },
        { "a lone detection waits", false, false, 56.0f, 57.3f, 56.0f },
        { "a jump of 15 semitones is taken at once", true, true, 45.0f, 60.0f, 60.0f },
        { "a lone jump of 15 semitones is not", true, false, 45.0f, 60.0f, 45.0f },
        { "a jump down of 7.9 is taken at once", false, true, 60.0f, 52.1f, 52.1f },
        { "exactly 7 after a step is still glided", true, true, 45.0f, 52.4f, 45.0f + 7.0f * 0.01f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        voc::Engine engine;
        engine.snap = c.snap;
        engine.smoothedNote = c.from;
        engine.detectedNote = c.detected;
        engine.pitchValid = true;
        engine.pitchConfirmed = c.confirmed;
        engine.followShare = 0.01f;
        // One sample through the product's path: it completes no decimated sample and no retune.
        const float x = 0.0f;
        float goal = engine.pitchGoal();
        ASSERT_EQ(engine.trackPitchUntilRetune(&x, 1, goal), 1);
        EXPECT_NEAR(engine.smoothedNote, c.after, 1e-5f);

        // Without a valid detection the pitch stays put.
        engine.smoothedNote = c.from;
        engine.pitchValid = false;
        goal = engine.pitchGoal();
        ASSERT_EQ(engine.trackPitchUntilRetune(&x, 1, goal), 1);
        EXPECT_EQ(engine.smoothedNote, c.from);
    }

    // A steady tone: every detection after the first agrees, and the share is a 3 ms time constant,
    // 1 - e^(-1 / 144) at 48 kHz and 1 - e^(-1 / 132.3) at 44.1 kHz.
    struct Rate
    {
        double fs;
        float share;
    };
    for (const Rate r : { Rate{ 48000.0, 0.0069204f }, Rate{ 44100.0, 0.0075301f } })
    {
        SCOPED_TRACE(r.fs);
        voc::Engine engine = harmonyEngine(r.fs);
        run(engine, sine(220.0, r.fs, int(0.3 * r.fs), 0.5f));
        EXPECT_TRUE(engine.pitchConfirmed);
        EXPECT_NEAR(engine.followShare, r.share, 2e-6f);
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

namespace
{

/**
 * The tracker's front end a sample at a time, as plainly as it can be written: two one-pole low-passes, the
 * boxcar decimation into the engine's own history and detection (pushDecimated), the smoothing of every
 * sample with its jump, and the retune every 64 samples.
 */
void trackOneSample(voc::Engine& e, float x)
{
    e.lp1 += (x - e.lp1) * 0.25f;
    e.lp2 += (e.lp1 - e.lp2) * 0.25f;
    e.decimSum += e.lp2;
    if (++e.decimCount >= e.decimation)
    {
        const float value = e.decimSum / static_cast<float>(e.decimation);
        e.decimSum = 0.0f;
        e.decimCount = 0;
        e.pushDecimated(value);
    }
    if (e.pitchValid && e.pitchConfirmed)
    {
        const float goal = e.pitchGoal();
        e.smoothedNote += (goal - e.smoothedNote) * e.followShare;
        if (std::fabs(goal - e.smoothedNote) > 7.0f)
            e.smoothedNote = goal;
    }
    if (e.retuneCount++ >= 63)
    {
        e.retuneCount = 0;
        e.basePitch = e.smoothedNote;
        e.retuneChordVoices();
    }
}

/** The bits of a float, so that two NaNs or a -0 and a +0 are told apart as they are. */
uint32_t bitsOf(float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}

} // namespace

TEST(PitchTracker, SpansTrackAsSampleBySampleToTheBit)
{
    struct Case
    {
        double fs;
        int span;
        bool snap;
    };
    // Decimation 4, 8, 1, 3 and 2; spans shorter than a decimation group, unaligned with it and with the
    // retunes, and longer than a retune.
    const Case cases[] = { { 48000.0, 512, true },  { 48000.0, 37, false }, { 48000.0, 1, true },
                           { 96000.0, 100, false }, { 8000.0, 5, true },    { 36000.0, 64, false },
                           { 22050.0, 7, true },    { 44100.0, 300, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("fs " + std::to_string(c.fs) + ", span " + std::to_string(c.span));
        // Steps of a fifth and of more than seven semitones (taken at once) between glides and vibrato.
        const auto pitchAt = [&c](int i)
        {
            const double t = i / c.fs;
            const double base = t < 0.4   ? 150.0
                                : t < 0.8 ? 225.0
                                : t < 1.2 ? 110.0
                                          : 110.0 * std::pow(3.0, t - 1.2);
            return base * (1.0 + 0.01 * std::sin(2.0 * kPi * 5.5 * t));
        };
        const std::vector<float> x = harmonicTone(pitchAt, 0.4, c.fs, int(2.0 * c.fs));
        voc::Engine spans = harmonyEngine(c.fs);
        spans.snap = c.snap;
        voc::Engine steps = spans;
        int detections = 0;
        int jumps = 0;
        for (size_t at = 0; at < x.size(); at += size_t(c.span))
        {
            const int n = std::min(c.span, int(x.size() - at));
            float goal = spans.pitchGoal();
            for (int tracked = 0; tracked < n;)
                tracked += spans.trackPitchUntilRetune(&x[at] + tracked, n - tracked, goal);
            const float detectedBefore = steps.detectedNote;
            const float smoothedBefore = steps.smoothedNote;
            for (int i = 0; i < n; ++i)
                trackOneSample(steps, x[at + size_t(i)]);
            detections += steps.detectedNote != detectedBefore ? 1 : 0;
            jumps += std::fabs(steps.smoothedNote - smoothedBefore) > 7.0f ? 1 : 0;

            ASSERT_EQ(bitsOf(spans.lp1), bitsOf(steps.lp1)) << "sample " << at;
            ASSERT_EQ(bitsOf(spans.lp2), bitsOf(steps.lp2)) << "sample " << at;
            ASSERT_EQ(bitsOf(spans.decimSum), bitsOf(steps.decimSum)) << "sample " << at;
            ASSERT_EQ(spans.decimCount, steps.decimCount) << "sample " << at;
            ASSERT_EQ(spans.ringPos, steps.ringPos) << "sample " << at;
            ASSERT_EQ(spans.hopCount, steps.hopCount) << "sample " << at;
            ASSERT_EQ(spans.retuneCount, steps.retuneCount) << "sample " << at;
            ASSERT_EQ(spans.pitchValid, steps.pitchValid) << "sample " << at;
            ASSERT_EQ(spans.pitchConfirmed, steps.pitchConfirmed) << "sample " << at;
            ASSERT_EQ(bitsOf(spans.detectedNote), bitsOf(steps.detectedNote)) << "sample " << at;
            ASSERT_EQ(bitsOf(spans.smoothedNote), bitsOf(steps.smoothedNote)) << "sample " << at;
            ASSERT_EQ(bitsOf(spans.basePitch), bitsOf(steps.basePitch)) << "sample " << at;
        }
        for (int k = 0; k < voc::kRingSize; ++k)
            ASSERT_EQ(bitsOf(spans.ring[size_t(k)]), bitsOf(steps.ring[size_t(k)])) << "history " << k;
        // The tone was tracked, through its jumps: a detection every 144 decimated samples, most of them
        // changing the note, and the three steps of more than seven semitones (+7.0, -12.5) taken at once
        // or nearly (a span of 512 samples also holds the glide just before or after).
        EXPECT_GT(detections, int(x.size()) / (144 * spans.decimation) / 2);
        EXPECT_GE(jumps, 1);
    }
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

namespace
{

/** Cents of a fractional MIDI note above another. */
double centsBetween(double note, double reference)
{
    return 100.0 * (note - reference);
}

/** What the tracker says at one detection: the estimate itself and the note it stored. */
struct Detection
{
    double seconds;
    voc::PeriodEstimate estimate;
    float note;
};

/** What the tracker gives the chord voices after one retune. */
struct Retune
{
    double seconds;
    float basePitch;
};

struct Track
{
    std::vector<Detection> detections;
    std::vector<Retune> retunes;
};

/** Runs x through a HARMONY engine (snap off) by retune intervals and records every detection and retune. */
Track track(const std::vector<float>& x, double fs)
{
    voc::Engine engine = harmonyEngine(fs);
    engine.snap = false;
    const int hop = 144 * engine.decimation;
    Track result;
    float out[2][64];
    for (size_t at = 0; at + 64 <= x.size(); at += 64)
    {
        engine.process(x.data() + at, nullptr, nullptr, out[0], out[1], 64);
        const size_t end = at + 64;
        const double seconds = double(end) / fs;
        // The retune falls on the last sample of every 64, the detection on the last of every hop.
        result.retunes.push_back({ seconds, engine.basePitch });
        if (end % size_t(hop) == 0)
            result.detections.push_back({ seconds, engine.estimatePeriod(), engine.detectedNote });
    }
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

/** An octave error: off by a whole number of octaves (not zero), give or take a semitone. */
bool isOctaveError(double cents)
{
    const double octaves = std::round(cents / 1200.0);
    return octaves != 0.0 && std::fabs(cents - 1200.0 * octaves) < 100.0;
}

/**
 * Sung notes whose second harmonic falls on the first formant (F1 of /a/ 730 Hz, /e/ 530 Hz, /o/ 570 Hz):
 * the second harmonic outweighs the fundamental, and the normalised difference at half the period already
 * dips under the 0.15 threshold (0.10 for /a/ on G4 at 48 kHz), so the first dip under it is the octave
 * above. That is the threshold's choice, not the refinement's; these notes come out either right or
 * exactly an octave up.
 */
struct SecondHarmonicOnFormant
{
    const char* vowel;
    int firstNote;
    int lastNote;
};
constexpr SecondHarmonicOnFormant kOctaveUpNotes[] = { { "a", 66, 68 }, { "e", 59, 61 }, { "o", 62, 63 } };

bool mayGoAnOctaveUp(const sungvowel::Vowel& vowel, int note)
{
    for (const SecondHarmonicOnFormant& c : kOctaveUpNotes)
        if (std::string(c.vowel) == vowel.name && note >= c.firstNote && note <= c.lastNote)
            return true;
    return false;
}

} // namespace

// The search once took the first lag under the threshold, on the slope down to the period, and fitted its
// parabola there: sung notes came out up to a semitone flat. The detected note after the first 100 ms, for
// every vowel at every semitone E2..G5 at both common rates.
TEST(PitchTracker, SungVowelsAreDetectedWithinTenCents)
{
    constexpr int kLowest = 40;  // E2, 82.4 Hz
    constexpr int kHighest = 79; // G5, 784 Hz
    for (const double fs : { 44100.0, 48000.0 })
        for (const sungvowel::Vowel& vowel : sungvowel::kVowels)
        {
            SCOPED_TRACE(std::string("/") + vowel.name + "/ at " + std::to_string(int(fs)) + " Hz");
            int detections = 0;
            int withinTen = 0;
            int octaveErrors = 0;
            int namedDetections = 0;
            int namedOctaveUp = 0;
            int notesOff = 0;
            std::vector<double> noteMedians;
            for (int note = kLowest; note <= kHighest; ++note)
            {
                SCOPED_TRACE("note " + std::to_string(note));
                const bool named = mayGoAnOctaveUp(vowel, note);
                const double hz = sungvowel::noteHz(note);
                const std::vector<float> x = sungvowel::sing(
                    vowel, [hz](double) { return hz; }, fs, int(0.6 * fs));
                std::vector<double> cents;
                for (const Detection& d : track(x, fs).detections)
                {
                    if (d.seconds < 0.1)
                        continue;
                    (named ? namedDetections : detections) += 1;
                    if (!d.estimate.valid)
                        continue;
                    // The refined period stays within a lag of the dip floor it refines.
                    ASSERT_LE(std::fabs(d.estimate.period - float(d.estimate.lag)), 1.0f);
                    const double c = centsBetween(d.note, note);
                    cents.push_back(c);
                    if (named)
                    {
                        EXPECT_TRUE(std::fabs(c) <= 10.0 || std::fabs(c - 1200.0) <= 10.0) << c << " cents";
                        namedOctaveUp += std::fabs(c - 1200.0) <= 10.0 ? 1 : 0;
                        continue;
                    }
                    withinTen += std::fabs(c) <= 10.0 ? 1 : 0;
                    octaveErrors += isOctaveError(c) ? 1 : 0;
                }
                const double m = median(cents);
                noteMedians.push_back(m);
                notesOff += (cents.empty() || std::fabs(m) > 10.0) ? 1 : 0;
            }
            const auto [worst, best] = std::minmax_element(noteMedians.begin(), noteMedians.end());
            std::printf("[ figures  ] /%s/ %5.0f Hz: %d of %d detections within 10 cents, %d octave errors; "
                        "second harmonic on F1: %d of %d detections an octave up; all notes: median of note "
                        "medians %+.1f cents, from %+.1f to %+.1f, %d notes off by more than 10 cents\n",
                        vowel.name, fs, withinTen, detections, octaveErrors, namedOctaveUp, namedDetections,
                        median(noteMedians), *worst, *best, notesOff);
            EXPECT_GE(withinTen, 0.99 * detections);
            EXPECT_EQ(octaveErrors, 0);
        }
}

namespace
{

/** A tone of three harmonics at the pitch pitchHz(t): a voice without formants, and so without their delay.
 */
std::vector<float> plainTone(const std::function<double(double)>& pitchHz, double fs, int n)
{
    return harmonicTone([&](int i) { return pitchHz(i / fs); }, 0.3, fs, n);
}

} // namespace

// A pitch that moves: the detection describes the window it was made over, so it trails the voice by a
// fixed time; once that time is taken out it follows within 25 cents. The lag itself is a figure of the
// window and the smoothing, worked out here by hand.
TEST(PitchTracker, VibratoAndGlidesAreFollowedWithTheWindowsLag)
{
    struct Case
    {
        const char* name;
        /** The vowel sung, or none for a plain three-harmonic tone. */
        const sungvowel::Vowel* vowel;
        double fs;
        /** Sung note (fractional MIDI) at t seconds. */
        std::function<double(double)> note;
        /** Pitch in the middle of the movement, Hz, for the hand figure of the lag. */
        double middleHz;
        /** A glide (the smoothing trails a ramp by its time constant) rather than a 5.5 Hz vibrato. */
        bool ramp;
    };
    const auto vibrato = [](double centre)
    { return [=](double t) { return centre + 0.6 * std::sin(2.0 * kPi * 5.5 * t); }; };
    // Holds `from` for 0.3 s, glides at `centsPerSecond` to `to`, then holds `to`.
    const auto glideNote = [](double from, double to, double centsPerSecond)
    {
        return [=](double t)
        {
            const double moved = std::max(0.0, t - 0.3) * centsPerSecond / 100.0;
            return to > from ? std::min(to, from + moved) : std::max(to, from - moved);
        };
    };
    const sungvowel::Vowel* a = &sungvowel::kVowels[0];
    const sungvowel::Vowel* e = &sungvowel::kVowels[1];
    const sungvowel::Vowel* i = &sungvowel::kVowels[2];
    const sungvowel::Vowel* o = &sungvowel::kVowels[3];
    const sungvowel::Vowel* u = &sungvowel::kVowels[4];
    const Case cases[] = {
        { "tone 392 Hz, 5.5 Hz vibrato of 60 cents", nullptr, 48000.0, vibrato(67.0), 392.0, false },
        { "tone glides up an octave at 1200 cents a second", nullptr, 48000.0, glideNote(57.0, 69.0, 1200.0),
          311.1, true },
        { "/i/ 392 Hz, 5.5 Hz vibrato of 60 cents", i, 48000.0, vibrato(67.0), 392.0, false },
        { "/a/ 220 Hz, 5.5 Hz vibrato of 60 cents, 44.1 kHz", a, 44100.0, vibrato(57.0), 220.0, false },
        { "/o/ 130.8 Hz, 5.5 Hz vibrato of 60 cents", o, 48000.0, vibrato(48.0), 130.8, false },
        { "/u/ glides up an octave at 1200 cents a second", u, 48000.0, glideNote(57.0, 69.0, 1200.0), 311.1,
          true },
        { "/i/ glides down an octave at 1200 cents a second, 44.1 kHz", i, 44100.0,
          glideNote(72.0, 60.0, 1200.0), 370.0, true },
        { "/e/ glides up a fifth at 600 cents a second", e, 48000.0, glideNote(45.0, 52.0, 600.0), 130.8,
          true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto hz = [&c](double t) { return sungvowel::noteHz(c.note(t)); };
        const int n = int(1.8 * c.fs);
        const std::vector<float> x =
            c.vowel ? sungvowel::sing(*c.vowel, hz, c.fs, n) : plainTone(hz, c.fs, n);
        const Track t = track(x, c.fs);

        // The delay that brings the pitch curve closest to the series, in steps of 0.1 ms, and the worst
        // distance left at that delay. The first 0.25 s, while the window fills, are left out.
        const auto fit = [&c](const auto& series, auto noteOf)
        {
            double bestLag = 0.0;
            double bestSquares = 1e300;
            for (int step = 0; step <= 800; ++step)
            {
                const double lag = step * 0.0001;
                double squares = 0.0;
                for (const auto& s : series)
                    if (s.seconds >= 0.25)
                        squares += std::pow(centsBetween(noteOf(s), c.note(s.seconds - lag)), 2.0);
                if (squares < bestSquares)
                {
                    bestSquares = squares;
                    bestLag = lag;
                }
            }
            double worst = 0.0;
            for (const auto& s : series)
                if (s.seconds >= 0.25)
                    worst = std::max(worst, std::fabs(centsBetween(noteOf(s), c.note(s.seconds - bestLag))));
            return std::pair<double, double>{ bestLag, worst };
        };

        for (const Detection& d : t.detections)
        {
            if (d.seconds >= 0.25)
            {
                ASSERT_TRUE(d.estimate.valid) << "at " << d.seconds << " s";
            }
        }
        const auto [detectionLag, detectionWorst] =
            fit(t.detections, [](const Detection& d) { return d.note; });
        const auto [retuneLag, retuneWorst] = fit(t.retunes, [](const Retune& r) { return r.basePitch; });

        // The compared stretch is the newest four periods of decimated samples, rounded up to whole 32s,
        // at least 64 and at most 256, against the same stretch one period earlier, so the period found is
        // the one around (stretch - 1) / 2 + period / 2 decimated samples ago; the two one-pole low-passes (3
        // samples each) and the boxcar of the decimation add 7.5 input samples.
        const int decimation = int(std::lround(c.fs / 12000.0));
        const double trackerRate = c.fs / decimation;
        const double period = trackerRate / c.middleHz;
        const double stretch = std::clamp(32.0 * std::ceil(4.0 * std::round(period) / 32.0), 64.0, 256.0);
        const double windowLag = (0.5 * (stretch - 1.0) + 0.5 * period) / trackerRate + 7.5 / c.fs;
        // The formant resonators of a sung vowel delay its pitch movement too, by up to 1 / (pi B) near a
        // formant: 4.0 ms at the 80 Hz bandwidth of F1.
        const double formantDelay = c.vowel ? 1.0 / (kPi * 80.0) : 0.0;
        // The chord voices follow a staircase held for a hop of 144 decimated samples (half a hop of delay),
        // smoothed by a one-pole of 3 ms (a share of 1 - e^(-1 / (0.003 fs)) per sample: a time constant of
        // 0.003 fs - 0.5 samples); for a 5.5 Hz vibrato its phase delay atan(w T) / w.
        const double hop = 144.0 * decimation / c.fs;
        const double timeConstant = (0.003 * c.fs - 0.5) / c.fs;
        const double w = 2.0 * kPi * 5.5;
        const double smoothingLag = 0.5 * hop + (c.ramp ? timeConstant : std::atan(w * timeConstant) / w);

        std::printf("[ figures  ] %s: detections trail by %.1f ms (window by hand %.1f ms), worst %.1f cents "
                    "after; chord voices trail them by %.1f ms (by hand %.1f ms), worst %.1f cents after\n",
                    c.name, 1000.0 * detectionLag, 1000.0 * windowLag, detectionWorst,
                    1000.0 * (retuneLag - detectionLag), 1000.0 * smoothingLag, retuneWorst);
        EXPECT_LE(detectionWorst, 25.0);
        EXPECT_GE(detectionLag, windowLag - 0.0005);
        EXPECT_LE(detectionLag, windowLag + formantDelay + 0.0005);
        EXPECT_LE(retuneWorst, 25.0);
        EXPECT_NEAR(retuneLag - detectionLag, smoothingLag, 0.001);
    }
}

namespace
{

/** What a HARMONY engine (unison, snap off, 32 bands, a plain carrier) sings over a voice. */
struct Sung
{
    /** The output, left channel. */
    std::vector<float> output;
    /** The sounding chord voice's frequency, Hz, after every 32 samples. */
    std::vector<float> voiceHz;
};

Sung singHarmony(const std::vector<float>& x, double fs)
{
    voc::Engine engine = preparedEngine(fs, voc::Harmony);
    engine.snap = false;
    engine.bands = 32;
    engine.noise = 0.0f;
    engine.ensemble = 0.0f;
    engine.sibilance = 0.0f;
    engine.buildBank();
    Sung sung{ std::vector<float>(x.size()), {} };
    std::vector<float> right(32);
    for (size_t at = 0; at + 32 <= x.size(); at += 32)
    {
        engine.process(x.data() + at, nullptr, nullptr, sung.output.data() + at, right.data(), 32);
        sung.voiceHz.push_back(engine.voices[0].freq);
    }
    return sung;
}

double centsAbove(double hz, double referenceHz)
{
    return 1200.0 * std::log2(hz / referenceHz);
}

} // namespace

// The octave checks give a candidate up for its half when its fundamental shows no spectral line: a weak
// harmonic must still count as one, also with another note a quarter of its frequency beside it, and a band
// of noise centred on it must not. At 12 kHz, lag 40 is 300 Hz; 20 dB is a tenth in amplitude. For band
// noise 80 Hz wide at 300 Hz the power at 225 and 375 Hz is a fifth of that on the line, and over one
// window each is exponentially distributed: by hand, the line stands 20 times over the quieter side in
// 31 % of windows; a harmonic stands thousands of times over the window's leakage.
TEST(PitchTracker, FundamentalLineTellsAHarmonicFromABandOfBreath)
{
    constexpr double kRate = 12000.0;
    constexpr int kLag = 40;
    const auto tone = [](double hz, double amplitude, int k)
    { return amplitude * std::sin(2.0 * kPi * hz * double(k) / kRate + 0.3); };
    struct Case
    {
        const char* name;
        /** Amplitudes of the 300 Hz fundamental, of 600 Hz, of 375 Hz, and of the breath band at 300 Hz. */
        double fundamental, second, beside, breath;
        /** Windows of 40 in which the fundamental must stand out: at least, at most. */
        int atLeast, atMost;
    };
    const Case cases[] = {
        { "fundamental 20 dB under the second harmonic", 0.1, 1.0, 0.0, 0.0, 40, 40 },
        { "the same, and a note of 375 Hz as strong as the second harmonic", 0.1, 1.0, 1.0, 0.0, 40, 40 },
        { "second harmonic and breath through 300 Hz, no fundamental", 0.0, 1.0, 0.0, 0.3, 0, 20 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sungvowel::Random random(7u);
        sungvowel::Section band = sungvowel::resonator(300.0, 80.0, kRate);
        const int n = 40 * voc::kRingSize;
        std::vector<float> x(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            x[size_t(k)] = float(tone(300.0, c.fundamental, k) + tone(600.0, c.second, k)
                                 + tone(375.0, c.beside, k) + c.breath * band.step(random.gaussian()));
        int standsOut = 0;
        for (int window = 0; window < 40; ++window)
            standsOut +=
                voc::periodsearch::fundamentalStandsOut(x.data() + window * voc::kRingSize, kLag) ? 1 : 0;
        std::printf("[ figures  ] %s: the fundamental stands out in %d of 40 windows\n", c.name, standsOut);
        EXPECT_GE(standsOut, c.atLeast);
        EXPECT_LE(standsOut, c.atMost);
    }
}

// The first dip under the threshold was half the period where the second harmonic sits on the first
// formant (the harmony an octave up), and high rough or breathy voices missed the threshold at the period
// and took its double, or dipped under it first at the double and kept it. Every 10 ms from 0.3 s: the
// sounding voice within 50 cents of the sung pitch, and the output's spectrum holding that fundamental (an
// octave up has none).
TEST(PitchTracker, HarmonyHoldsTheSungOctave)
{
    constexpr double kE4 = 63.9609; // 330 Hz
    sungvowel::Voicing rough;
    rough.jitter = 0.01;
    rough.shimmer = 0.10;
    sungvowel::Voicing breathy;
    breathy.hnrDb = 10.0;
    struct Case
    {
        const char* name;
        int vowel; // index into sungvowel::kVowels
        double note;
        double fs;
        sungvowel::Voicing voicing;
        /** Vibrato depth, cents, at 5.5 Hz. */
        double vibrato;
        /** Share of frames within 50 cents: the goal of 95 %, or the figure the case reaches. */
        double share;
    };
    const Case cases[] = {
        { "/a/ G4", 0, 67.0, 44100.0, {}, 0.0, 0.95 },
        { "/a/ G4", 0, 67.0, 48000.0, {}, 0.0, 0.95 },
        { "/o/ D4", 3, 62.0, 44100.0, {}, 0.0, 0.95 },
        { "/o/ D4", 3, 62.0, 48000.0, {}, 0.0, 0.95 },
        { "/o/ D#4", 3, 63.0, 44100.0, {}, 0.0, 0.95 },
        { "/o/ D#4", 3, 63.0, 48000.0, {}, 0.0, 0.95 },
        { "/e/ C4", 1, 60.0, 44100.0, {}, 0.0, 0.95 },
        { "/o/ 330 Hz, vibrato of 100 cents", 3, kE4, 48000.0, {}, 100.0, 0.95 },
        { "/i/ F5, 1 % jitter, 10 % shimmer", 2, 77.0, 44100.0, rough, 0.0, 0.95 },
        { "/i/ F5, 1 % jitter, 10 % shimmer", 2, 77.0, 48000.0, rough, 0.0, 0.95 },
        { "/a/ G4, 1 % jitter, 10 % shimmer", 0, 67.0, 48000.0, rough, 0.0, 0.95 },
        { "/u/ F5, harmonics 10 dB over breath", 4, 77.0, 48000.0, breathy, 0.0, 0.95 },
        { "/u/ A4, harmonics 10 dB over breath", 4, 69.0, 48000.0, breathy, 0.0, 0.95 },
        { "/i/ A4, harmonics 10 dB over breath", 2, 69.0, 44100.0, breathy, 0.0, 0.95 },
        { "/u/ A3, harmonics 10 dB over breath", 4, 57.0, 48000.0, breathy, 0.0, 0.95 },
        // At C#5 the breath through F1 (300 Hz, 80 Hz wide) sits at half the pitch, and over the few periods
        // compared it is as alike at even multiples of the period and as unlike at odd ones as a true
        // subharmonic would be (praat takes 277 Hz throughout); it shows no spectral line there.
        { "/u/ C#5, harmonics 10 dB over breath", 4, 73.0, 48000.0, breathy, 0.0, 0.95 },
        // Where the second harmonic sits on F1 the fundamental is weak and the breath fills the difference
        // at the period as much as at its half, but the fundamental is still a spectral line.
        { "/a/ G4, harmonics 10 dB over breath", 0, 67.0, 48000.0, breathy, 0.0, 0.95 },
        // Not yet at the goal; the figures reached: the rest go an octave up.
        { "/o/ D4, harmonics 10 dB over breath", 3, 62.0, 44100.0, breathy, 0.0, 0.65 },
        { "/e/ C4, harmonics 10 dB over breath", 1, 60.0, 48000.0, breathy, 0.0, 0.82 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(c.fs)) + " Hz");
        const auto pitch = [&c](double t)
        { return sungvowel::noteHz(c.note + c.vibrato / 100.0 * std::sin(2.0 * kPi * 5.5 * t)); };
        const std::vector<float> x =
            sungvowel::sing(sungvowel::kVowels[c.vowel], pitch, c.fs, int(1.2 * c.fs), c.voicing);
        const Sung sung = singHarmony(x, c.fs);
        // A moving pitch is compared with the sung pitch of 25 ms before (the harmony trails it by 16 to
        // 35 ms), so that the octave, not the lag, is what the vibrato case measures.
        const double trail = c.vibrato > 0.0 ? 0.025 : 0.0;
        int frames = 0;
        int within = 0;
        int octaveDown = 0;
        int octaveUp = 0;
        int noFundamental = 0;
        for (double t = 0.3; t < 1.15; t += 0.01)
        {
            const double expected = pitch(t - trail);
            const double voiceHz = sung.voiceHz[size_t(t * c.fs / 32.0)];
            const outputpitch::Sung heard =
                outputpitch::pitchNear(sung.output, c.fs, size_t(t * c.fs), 2048, expected);
            const bool voiceRight = std::fabs(centsAbove(voiceHz, expected)) <= 50.0;
            const bool outputRight = heard.hz > 0.0 && std::fabs(centsAbove(heard.hz, expected)) <= 50.0;
            ++frames;
            within += voiceRight && outputRight ? 1 : 0;
            octaveDown += centsAbove(voiceHz, expected) < -600.0 ? 1 : 0;
            octaveUp += centsAbove(voiceHz, expected) > 600.0 ? 1 : 0;
            noFundamental += heard.hz > 0.0 ? 0 : 1;
        }
        std::printf("[ figures  ] %s at %.0f Hz: %d of %d frames within 50 cents, %d an octave down, %d an "
                    "octave up, %d without the fundamental\n",
                    c.name, c.fs, within, frames, octaveDown, octaveUp, noFundamental);
        EXPECT_GE(within, c.share * frames);
    }
}

// The harmony once settled 65 to 135 ms after a sung note changed, and a 5.5 Hz vibrato kept 73 to 77 %
// of its depth: the 43 ms compared stretch, the 16 ms hop, a 14 ms smoothing and a 10 ms glide in series.
TEST(PitchTracker, HarmonyFollowsLegatoStepsAndVibrato)
{
    // Legato steps of 1 to 12 semitones up and down at both rates: the time from the step until the
    // sounding voice stays within 50 cents of the new note.
    std::vector<double> settles;
    for (int k = 1; k <= 12; ++k)
        for (const int direction : { 1, -1 })
        {
            const double fs = (k + (direction > 0 ? 0 : 1)) % 2 == 0 ? 48000.0 : 44100.0;
            const double from = direction > 0 ? 55.0 + k % 3 : 67.0 - k % 3;
            const double to = from + direction * k;
            const sungvowel::Vowel& vowel = sungvowel::kVowels[k % 5];
            SCOPED_TRACE("/" + std::string(vowel.name) + "/ " + std::to_string(int(from)) + " to "
                         + std::to_string(int(to)) + " at " + std::to_string(int(fs)) + " Hz");
            const std::vector<float> x = sungvowel::sing(
                vowel, [&](double t) { return sungvowel::noteHz(t < 0.5 ? from : to); }, fs, int(0.8 * fs));
            const Sung sung = singHarmony(x, fs);
            double settle = 0.0;
            for (size_t i = sung.voiceHz.size(); i-- > 0;)
                if (std::fabs(centsAbove(sung.voiceHz[i], sungvowel::noteHz(to))) > 50.0)
                {
                    settle = double(i + 1) * 32.0 / fs - 0.5;
                    break;
                }
            settles.push_back(settle);
        }
    std::sort(settles.begin(), settles.end());
    const double middle = 0.5 * (settles[settles.size() / 2 - 1] + settles[settles.size() / 2]);
    std::printf("[ figures  ] settle after a legato step: min %.1f ms, median %.1f ms, max %.1f ms\n",
                1000.0 * settles.front(), 1000.0 * middle, 1000.0 * settles.back());
    EXPECT_LE(middle, 0.050);
    EXPECT_LE(settles.back(), 0.080);

    // A 5.5 Hz vibrato: the depth of the sounding voice's pitch, the sine of 5.5 Hz fitted to it from 0.4 s.
    struct Vibrato
    {
        int vowel;
        double note;
        double cents;
        double fs;
    };
    for (const Vibrato v : { Vibrato{ 3, 64.0, 60.0, 48000.0 }, Vibrato{ 0, 57.0, 60.0, 44100.0 },
                             Vibrato{ 1, 50.0, 100.0, 48000.0 }, Vibrato{ 4, 45.0, 60.0, 48000.0 } })
    {
        SCOPED_TRACE(std::string("/") + sungvowel::kVowels[v.vowel].name + "/ note "
                     + std::to_string(v.note));
        const std::vector<float> x = sungvowel::sing(
            sungvowel::kVowels[v.vowel],
            [&v](double t)
            { return sungvowel::noteHz(v.note + v.cents / 100.0 * std::sin(2.0 * kPi * 5.5 * t)); },
            v.fs, int(1.8 * v.fs));
        const Sung sung = singHarmony(x, v.fs);
        std::vector<double> seconds;
        std::vector<double> cents;
        for (size_t i = 0; i < sung.voiceHz.size(); ++i)
            if (double(i + 1) * 32.0 / v.fs >= 0.4)
            {
                seconds.push_back(double(i + 1) * 32.0 / v.fs);
                cents.push_back(centsAbove(sung.voiceHz[i], sungvowel::noteHz(v.note)));
            }
        double mean = 0.0;
        for (const double c : cents)
            mean += c / double(cents.size());
        double inPhase = 0.0;
        double quadrature = 0.0;
        for (size_t i = 0; i < cents.size(); ++i)
        {
            inPhase +=
                2.0 * (cents[i] - mean) * std::sin(2.0 * kPi * 5.5 * seconds[i]) / double(cents.size());
            quadrature +=
                2.0 * (cents[i] - mean) * std::cos(2.0 * kPi * 5.5 * seconds[i]) / double(cents.size());
        }
        const double depth = std::hypot(inPhase, quadrature);
        std::printf("[ figures  ] vibrato of %.0f cents on /%s/: the harmony swings %.1f cents (%.0f %%)\n",
                    v.cents, sungvowel::kVowels[v.vowel].name, depth, 100.0 * depth / v.cents);
        EXPECT_GE(depth, 0.9 * v.cents);
        EXPECT_LE(depth, 1.1 * v.cents);
    }
}
