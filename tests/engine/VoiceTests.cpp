#include "EngineTestHelpers.h"
#include "engine/Oscillator.h"
#include "engine/VoiceLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{

constexpr double kFs = 48000.0;

/** Carrier of the engine's own voices alone, sample by sample, as process forms it. */
Stereo renderCarrier(voc::Engine& engine, int n)
{
    if (engine.source == voc::Robot || engine.source == voc::Harmony)
        engine.setupChordVoices();
    const voc::CarrierShape shape = engine.carrierShape();
    Stereo out{ std::vector<float>(size_t(n)), std::vector<float>(size_t(n)) };
    for (size_t i = 0; i < size_t(n); ++i)
        engine.renderVoices(shape, out.left[i], out.right[i]);
    return out;
}

std::vector<float> sum(const Stereo& s)
{
    std::vector<float> x(s.left.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = s.left[i] + s.right[i];
    return x;
}

/** Cycles travelled by a phase over a run, counting its wraps. */
struct PhaseCounter
{
    double cycles = 0.0;
    float last = 0.0f;
    void start(float p) { last = p; }
    void step(float p)
    {
        cycles += double(p) - double(last) + (p < last ? 1.0 : 0.0);
        last = p;
    }
};

/** The carrier of a held Robot note: fundamental (Hz, from the phase travelled), one channel, and the
    naive saw 2p - 1 of the same phases (no band limiting). */
struct RobotTone
{
    double f0;
    std::vector<float> x;
    std::vector<float> naiveSaw;
};

/**
 * The centre oscillator of the Robot voice alone at `note`: the ensemble's copies off (no detune, no
 * spread), so every partial is a whole multiple of the fundamental. Two seconds for the glide from 220 Hz
 * and the envelope to settle, then n samples.
 */
RobotTone robotTone(double fs, float note, float wave, size_t n)
{
    voc::Engine engine = preparedEngine(fs, voc::Robot);
    engine.robotNote = note;
    engine.wave = wave;
    engine.setupChordVoices();
    voc::CarrierShape shape = engine.carrierShape();
    shape.detune = 1.0f;
    shape.spread = 0.0f;
    float left = 0.0f, right = 0.0f;
    for (int i = 0; i < int(2.0 * fs); ++i)
        engine.renderVoices(shape, left, right);

    RobotTone tone{ 0.0, std::vector<float>(n), std::vector<float>(n) };
    PhaseCounter cycles;
    cycles.start(engine.voices[0].phase);
    for (size_t i = 0; i < n; ++i)
    {
        engine.renderVoices(shape, tone.x[i], right);
        const float p = engine.voices[0].phase;
        cycles.step(p);
        tone.naiveSaw[i] = 2.0f * p - 1.0f;
    }
    tone.f0 = cycles.cycles / double(n) * fs;
    return tone;
}

/**
 * Energy away from the harmonics of f0 against the energy on them, dB. A bin within 8 bins (twice the
 * window's main lobe) of a harmonic below Nyquist counts as that harmonic's; the bins around DC count as
 * neither; everything else is aliasing (or noise).
 */
double nonHarmonicEnergyDb(const std::vector<float>& x, double f0, double fs)
{
    const std::vector<double> power = powerSpectrum(x, 0, x.size());
    const double binHz = fs / double(x.size());
    double harmonic = 0.0;
    double other = 0.0;
    for (size_t b = 0; b < power.size(); ++b)
    {
        const double f = double(b) * binHz;
        const double k = std::round(f / f0);
        const bool nearHarmonic = std::fabs(f - k * f0) <= 8.0 * binHz;
        if (nearHarmonic && k == 0.0)
            continue;
        (nearHarmonic ? harmonic : other) += power[b];
    }
    return 10.0 * std::log10(other / harmonic);
}

} // namespace

TEST(Oscillator, WaveMorphsFromSawToSquareHarmonics)
{
    struct Case
    {
        float wave;
        double h1;
        double h2OverH1;
        double h3OverH1;
    };
    // Saw 2p-1: harmonics -2/(πn); square: +4/(πn) on odd n only. Their mean: 1/π, then 1/(2π), 1/(3π).
    const Case cases[] = {
        { 0.0f, 2.0 / kPi, 0.5, 1.0 / 3.0 },
        { 1.0f, 4.0 / kPi, 0.0, 1.0 / 3.0 },
        { 0.5f, 1.0 / kPi, 0.5, 1.0 / 3.0 },
    };
    const float increment = 1.0f / 128.0f; // 375 Hz at 48 kHz, 32 whole periods in 4096 samples
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wave);
        std::vector<float> x(4096);
        float p = 0.0f;
        for (auto& v : x)
        {
            p = voc::advancePhase(p, increment);
            v = voc::oscillatorSample(p, increment, c.wave);
        }
        const double h1 = toneAmplitude(x, 375.0, kFs);
        EXPECT_NEAR(h1, c.h1, 0.01 * c.h1);
        EXPECT_NEAR(toneAmplitude(x, 750.0, kFs) / h1, c.h2OverH1, 0.01);
        EXPECT_NEAR(toneAmplitude(x, 1125.0, kFs) / h1, c.h3OverH1, 0.01);
    }
}

TEST(Oscillator, BlepSmoothsTheWrapToItsMidpoint)
{
    const float i = 0.01f;
    // Just after and just before the wrap the corrected saw meets at 0 instead of jumping by 2.
    EXPECT_NEAR(voc::sawWave(0.0f, i), 0.0f, 1e-6f);
    EXPECT_NEAR(voc::sawWave(1.0f - 1e-6f, i), 0.0f, 1e-3f);
    EXPECT_NEAR(voc::squareWave(0.0f, i), 0.0f, 1e-6f);
    EXPECT_NEAR(voc::squareWave(0.5f, i), 0.0f, 1e-6f);
    // Away from the edges no correction.
    EXPECT_EQ(voc::blep(0.3f, i), 0.0f);
    EXPECT_EQ(voc::blep(0.0f, 0.0f), 0.0f);
}

// An increment of a cycle or more (a note above the sample rate) once let "phase -= 1" run away.
TEST(Oscillator, PhaseStaysInRangeAndOutputBoundedForAnyIncrement)
{
    for (const float increment : { 0.0f, 0.3f, 0.999f, 1.0f, 1.1378f, 2.5f, 7.75f })
    {
        SCOPED_TRACE(increment);
        float p = 0.9f;
        for (int n = 0; n < 20000; ++n)
        {
            p = voc::advancePhase(p, increment);
            ASSERT_GE(p, 0.0f);
            ASSERT_LT(p, 1.0f);
            for (const float wave : { 0.0f, 0.5f, 1.0f })
            {
                const float y = voc::oscillatorSample(p, increment, wave);
                ASSERT_TRUE(std::isfinite(y));
                ASSERT_LE(std::fabs(y), 3.0f);
            }
        }
    }
}

TEST(Voices, KeyAboveTheSampleRateKeepsPhasesInRangeAndTheCarrierBounded)
{
    voc::Engine engine = preparedEngine(44100.0, voc::Midi);
    engine.octave = 2;
    engine.ensemble = 1.0f;
    engine.noteOn(127, 127);
    ASSERT_GT(engine.voices[0].freq, 44100.0f);

    const voc::CarrierShape shape = engine.carrierShape();
    const float bound = 3.0f * (1.0f + shape.spread);
    for (int n = 0; n < 44100; ++n)
    {
        float left = 0.0f, right = 0.0f;
        engine.renderVoices(shape, left, right);
        const voc::Voice& v = engine.voices[0];
        ASSERT_TRUE(v.phase >= 0.0f && v.phase < 1.0f) << n;
        ASSERT_TRUE(v.phaseUp >= 0.0f && v.phaseUp < 1.0f) << n;
        ASSERT_TRUE(v.phaseDown >= 0.0f && v.phaseDown < 1.0f) << n;
        ASSERT_LE(std::fabs(left), bound) << n;
        ASSERT_LE(std::fabs(right), bound) << n;
    }

    // Through the whole engine: finite output and bounded band carrier levels.
    const Stereo out = run(engine, whiteNoise(44100, 0.3f));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    for (int b = 0; b < engine.activeBands; ++b)
        EXPECT_LT(engine.band[b].carrierLevel, 10.0f) << "band " << b;
}

TEST(Voices, RobotNoteTunesTheCarrierFundamental)
{
    struct Case
    {
        float note;
        int octave;
        double hz;
    };
    for (const Case c : { Case{ 48.0f, 0, 130.8128 }, Case{ 48.0f, 1, 261.6256 }, Case{ 60.0f, -1, 130.8128 },
                          Case{ 69.0f, 0, 440.0 }, Case{ 40.0f, -2, 20.6017 } })
    {
        SCOPED_TRACE("note " + std::to_string(c.note) + " octave " + std::to_string(c.octave));
        voc::Engine engine = preparedEngine(kFs, voc::Robot);
        engine.robotNote = c.note;
        engine.octave = c.octave;
        engine.ensemble = 0.0f;
        engine.process(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        EXPECT_NEAR(engine.voices[0].targetFreq, c.hz, c.hz * 1e-5);
        EXPECT_EQ(engine.basePitch, c.note);

        // Two seconds of glide from 220 Hz, then one second measured.
        const std::vector<float> x = sum(renderCarrier(engine, 144000));
        EXPECT_NEAR(strongestFrequency(x, kFs, c.hz, 2.0, 0.01, 96000), c.hz, 0.05);
    }
}

TEST(Voices, ChordSetupGatesSlotsByIntervalsAndGlidesNewVoicesIn)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    engine.noteOn(72, 100); // slot 0
    engine.noteOn(74, 100); // slot 1
    for (int k = 0; k < 4; ++k)
        engine.noteOn(76 + k, 100); // slots 2..5
    const float midiFreq = engine.voices[0].freq;

    // UNISON: only slot 0 is wanted.
    engine.process(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(engine.voices[0].gate);
    for (int j = 1; j < voc::kNumVoices; ++j)
        EXPECT_FALSE(engine.voices[j].gate) << "slot " << j;
    // Slot 0 was sounding: taken over as it is, gliding from its MIDI pitch.
    EXPECT_TRUE(engine.voices[0].active);
    EXPECT_EQ(engine.voices[0].freq, midiFreq);
    EXPECT_NEAR(engine.voices[0].targetFreq, 130.8128, 1e-3);
    // ...but as a chord voice it no longer holds key 72, so that key is not shown as held.
    EXPECT_EQ(engine.voices[0].note, -1);
    int held[4] = {};
    EXPECT_EQ(engine.heldNotes(held, 4), 0);

    // Let everything but slot 0 die away, then ask for MAJOR: slots 1..3 start afresh.
    renderCarrier(engine, 48000);
    for (int j = 1; j < voc::kNumVoices; ++j)
        ASSERT_FALSE(engine.voices[j].active) << "slot " << j;
    const float lastFreq = engine.voices[2].freq;
    engine.intervals[1] = 4;
    engine.intervals[2] = 7;
    engine.intervals[3] = 12;
    engine.process(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    const double major[] = { 130.8128, 164.8138, 195.9977, 261.6256 };
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE("slot " + std::to_string(j));
        EXPECT_TRUE(engine.voices[j].active);
        EXPECT_TRUE(engine.voices[j].gate);
        EXPECT_NEAR(engine.voices[j].targetFreq, major[j], major[j] * 1e-5);
    }
    EXPECT_EQ(engine.voices[2].freq, lastFreq);
    EXPECT_EQ(engine.voices[2].level, 0.0f);
    EXPECT_EQ(engine.voices[2].velocity, 0.8f);
    EXPECT_EQ(engine.voices[2].note, -1);
    for (int j = 4; j < voc::kNumVoices; ++j)
        EXPECT_FALSE(engine.voices[j].active);

    // The glide closes 0.2% of the distance per sample.
    const float glideFrom = engine.voices[2].freq;
    const float glideTo = engine.voices[2].targetFreq;
    renderCarrier(engine, 500);
    EXPECT_NEAR(engine.voices[2].freq - glideTo, (glideFrom - glideTo) * std::pow(0.998, 500.0), 0.01);

    // After the glide every chord voice sits on its pitch.
    renderCarrier(engine, 96000);
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(engine.voices[j].freq, major[j], 0.01) << "slot " << j;
}

TEST(Voices, EnvelopeRisesOver250SamplesAndReleasedSlotEnds)
{
    voc::Engine engine = preparedEngine(kFs, voc::Midi);
    engine.noteOn(60, 127);
    renderCarrier(engine, 250);
    EXPECT_NEAR(engine.voices[0].level, 1.0 - std::exp(-1.0), 2e-3);

    // In single precision the rise settles within 1e-5 of its target.
    renderCarrier(engine, 10000);
    EXPECT_NEAR(engine.voices[0].level, 1.0f, 1e-5f);
    engine.noteOff(60);
    // From 1.0 down to 0.0001 at 0.0004 per sample: ln(10⁴) / -ln(0.9996) ≈ 23021 samples.
    int samples = 0;
    const voc::CarrierShape shape = engine.carrierShape();
    while (engine.voices[0].active && samples < 100000)
    {
        float l = 0.0f, r = 0.0f;
        engine.renderVoices(shape, l, r);
        ++samples;
    }
    EXPECT_NEAR(samples, 23022, 10);
    EXPECT_FALSE(engine.voices[0].gate);
}

TEST(Voices, EnsembleDetunesTheCopiesAndSpreadsThem)
{
    struct Case
    {
        float ensemble;
        double cents;
        double spread;
    };
    for (const Case c : { Case{ 0.0f, 2.0, 0.4 }, Case{ 0.5f, 13.0, 0.7 }, Case{ 1.0f, 24.0, 1.0 } })
    {
        SCOPED_TRACE(c.ensemble);
        voc::Engine engine = preparedEngine(kFs, voc::Midi);
        engine.ensemble = c.ensemble;
        engine.noteOn(69 + 36, 127); // 3520 Hz: the copies sit several hertz apart even at 2 cents
        renderCarrier(engine, 12000);

        const voc::Voice& v = engine.voices[0];
        PhaseCounter centre, up, down;
        centre.start(v.phase);
        up.start(v.phaseUp);
        down.start(v.phaseDown);
        const voc::CarrierShape shape = engine.carrierShape();
        Stereo out{ std::vector<float>(144000), std::vector<float>(144000) };
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            engine.renderVoices(shape, out.left[i], out.right[i]);
            centre.step(v.phase);
            up.step(v.phaseUp);
            down.step(v.phaseDown);
        }
        EXPECT_NEAR(1200.0 * std::log2(up.cycles / centre.cycles), c.cents, 0.01);
        EXPECT_NEAR(1200.0 * std::log2(centre.cycles / down.cycles), c.cents, 0.01);

        // The upward copy is heard on the left only, the downward copy on the right only.
        const double f = 3520.0;
        const double ratio = std::pow(2.0, c.cents / 1200.0);
        const double centreLeft = toneAmplitude(out.left, f, kFs);
        EXPECT_NEAR(toneAmplitude(out.left, f * ratio, kFs) / centreLeft, c.spread, 0.003);
        EXPECT_NEAR(toneAmplitude(out.right, f / ratio, kFs) / centreLeft, c.spread, 0.003);
        EXPECT_LT(toneAmplitude(out.left, f / ratio, kFs) / centreLeft, 0.02);
        EXPECT_LT(toneAmplitude(out.right, f * ratio, kFs) / centreLeft, 0.02);
    }
}

TEST(Voices, SidechainSourceFreezesTheVoices)
{
    voc::Engine engine = preparedEngine(kFs, voc::Robot);
    engine.intervals[1] = 7;
    run(engine, whiteNoise(4800, 0.3f));
    engine.source = voc::Sidechain;
    voc::Voice before[voc::kNumVoices];
    std::copy(std::begin(engine.voices), std::end(engine.voices), before);

    const std::vector<float> side = saw(110.0, kFs, 24000, 0.5f);
    run(engine, whiteNoise(24000, 0.3f), side);
    for (int j = 0; j < voc::kNumVoices; ++j)
    {
        SCOPED_TRACE("slot " + std::to_string(j));
        EXPECT_EQ(engine.voices[j].active, before[j].active);
        EXPECT_EQ(engine.voices[j].gate, before[j].gate);
        EXPECT_EQ(engine.voices[j].level, before[j].level);
        EXPECT_EQ(engine.voices[j].freq, before[j].freq);
        EXPECT_EQ(engine.voices[j].phase, before[j].phase);
        EXPECT_EQ(engine.voices[j].phaseUp, before[j].phaseUp);
        EXPECT_EQ(engine.voices[j].phaseDown, before[j].phaseDown);
    }

    // Back in Robot they run on from there.
    engine.source = voc::Robot;
    run(engine, whiteNoise(64, 0.3f));
    EXPECT_NE(engine.voices[0].phase, before[0].phase);
}

// Aliases of the partials above Nyquist fold back between the harmonics (the first, of harmonic 11, at
// 44100 - 11 f0 = 21078 Hz). The goal is 60 dB below the harmonics; the two-sample PolyBLEP reaches only
// -27.9 dB (saw), -28.6 dB (square) and -27.9 dB (half and half, whose harmonics and aliases are the saw's
// halved), its first alias 29 dB under the fundamental. The limits sit 3 dB above those figures, so a
// weaker band limit fails.
TEST(Oscillator, AliasingOfAHighRobotNote)
{
    struct Case
    {
        const char* name;
        float wave;
        double limitDb;
    };
    const Case cases[] = {
        { "saw", 0.0f, -24.9 },
        { "square", 1.0f, -25.6 },
        { "half saw, half square", 0.5f, -24.9 },
    };
    constexpr double fs = 44100.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // C7: 2093 Hz, ten harmonics below Nyquist; 2^16 samples resolve 0.67 Hz. The glide stops 0.06 Hz
        // short of the note, where its float steps round to nothing.
        const RobotTone tone = robotTone(fs, 96.0f, c.wave, 65536);
        EXPECT_NEAR(tone.f0, 2093.0, 0.1);
        EXPECT_LT(nonHarmonicEnergyDb(tone.x, tone.f0, fs), c.limitDb);

        // The measurement catches aliasing: the naive saw of the same phases comes out at -12.1 dB.
        EXPECT_GT(nonHarmonicEnergyDb(tone.naiveSaw, tone.f0, fs), -15.0);
    }
    // ...and its own floor (window side lobes, float rounding) is far below the limits: -92.9 dB for a sine.
    EXPECT_LT(nonHarmonicEnergyDb(sine(2093.0, fs, 65536, 0.5f), 2093.0, fs), -85.0);
}

// A skirt reported around every harmonic of C6 (1046.5 Hz) at 44.1 kHz for the square and the half and
// half, and not for the saw: here all three stay at the two-sample PolyBLEP's own aliasing, the same at
// both rates and on the neighbouring notes (B5 -31.7 / -31.7 / -33.0 dB, C#6 -30.4 / -30.4 / -33.0 dB at
// 44.1 kHz). Its aliases fall 0.14 f0 (146 Hz) from the harmonics at 44.1 kHz, 0.13 f0 at 48 kHz: 44100 /
// 1046.5 = 42.14 periods, 48000 / 1046.5 = 45.87. The half and half is the saw halved and moved by half a
// cycle, so it can differ from the saw in nothing but level. Limits 3 dB above the figures, and neither
// step shape more than 1 dB above the saw at the same note and rate.
TEST(Oscillator, NoSkirtAroundC6AtEitherRate)
{
    struct Case
    {
        double fs;
        float wave;
        double measuredDb;
    };
    const Case cases[] = {
        { 44100.0, 0.0f, -31.8 }, { 44100.0, 0.5f, -31.8 }, { 44100.0, 1.0f, -34.4 },
        { 48000.0, 0.0f, -31.1 }, { 48000.0, 0.5f, -31.1 }, { 48000.0, 1.0f, -32.3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, wave " << c.wave);
        const RobotTone tone = robotTone(c.fs, 84.0f, c.wave, 65536);
        EXPECT_NEAR(tone.f0, 1046.5, 0.1);
        const double skirtDb = nonHarmonicEnergyDb(tone.x, tone.f0, c.fs);
        EXPECT_LT(skirtDb, c.measuredDb + 3.0);
        const RobotTone saw = robotTone(c.fs, 84.0f, 0.0f, 65536);
        EXPECT_LT(skirtDb, nonHarmonicEnergyDb(saw.x, saw.f0, c.fs) + 1.0);
    }
}

namespace
{

/**
 * The eight slots in one layout: per slot 'H' a held key, 'R' a released key just above the silent level
 * (it ends within about 100 samples), '-' a slot that does not sound. Slot s plays baseHz * (1 + 0.26 s) and
 * glides towards glide times that; a held key starts at heldLevel (0.8, its velocity, is where its envelope
 * stays, and glide 1 is a glide that has arrived: the kernel then leaves the envelope or the glide out).
 */
struct SlotLayout
{
    const char* name;
    const char* slots;
    float baseHz;
    float wave;
    float ensemble;
    float glide = 1.5f;
    float heldLevel = 0.3f;
};

// clang-format off
const SlotLayout kSlotLayouts[] = {
    { "NoSlotSounds",        "--------", 220.0f,   0.3f, 0.5f },
    // The chord of ROBOT and HARMONY: slots 0..3 alone.
    { "LowerFourHeld",       "HHHH----", 130.8f,   0.1f, 0.6f },
    { "UpperFourHeld",       "----HHHH", 98.0f,    0.6f, 0.2f },
    { "AllEightHeld",        "HHHHHHHH", 65.4f,    0.4f, 1.0f },
    { "OneInEachFour",       "--H---H-", 440.0f,   1.0f, 0.0f },
    // Released slots that end within the run, beside held ones and alone.
    { "UpperReleasedToEnd",  "HHHH-R-R", 196.0f,   0.2f, 0.6f },
    { "LowerReleasedToEnd",  "RR--HH--", 261.6f,   0.5f, 0.4f },
    { "AllReleasedToEnd",    "RRRRRRRR", 110.0f,   0.0f, 0.3f },
    // 6 to 25 kHz and beyond: corrections at both steps of the square, phases passing 2 before they wrap.
    { "HighNotesUpperFour",  "----HHHH", 6000.0f,  0.7f, 1.0f },
    { "HighNotesReleased",   "RH-R--HR", 12000.0f, 0.9f, 0.8f },
    // Envelopes and glides that have arrived, one, the other or both: ROBOT's chord, eight MIDI notes.
    { "LowerFourArrived",    "HHHH----", 146.8f,   0.1f, 0.6f, 1.0f, 0.8f },
    { "AllEightArrived",     "HHHHHHHH", 82.4f,    0.25f, 0.7f, 1.0f, 0.8f },
    { "GlideAtFullLevel",    "HHHH----", 196.0f,   0.1f, 0.6f, 1.5f, 0.8f },
    { "RisingOnArrivedNotes", "----HHHH", 220.0f,  0.5f, 0.3f, 1.0f, 0.3f },
    // Long stretches between steps, and oscillators that stand still.
    { "LowestNotes",         "HHHHHHHH", 8.2f,     0.3f, 1.0f, 1.0f, 0.8f },
    { "StandingStill",       "HH--HH--", 0.0f,     0.6f, 0.5f, 1.0f, 0.8f },
    // Negative frequencies run the phases backwards, below 0: no shortcut may assume they rise.
    { "RunningBackwards",    "HHHH----", -300.0f,  0.4f, 0.5f, 1.0f, 0.8f },
};
// clang-format on

void setUpSlots(voc::Engine& engine, const SlotLayout& layout)
{
    engine.prepare(kFs);
    engine.source = voc::Midi;
    engine.wave = layout.wave;
    engine.ensemble = layout.ensemble;
    for (int s = 0; s < voc::kNumVoices; ++s)
    {
        voc::Voice& v = engine.voices[s];
        const char kind = layout.slots[s];
        v.active = kind != '-';
        v.gate = kind == 'H';
        v.note = kind == '-' ? -1 : 40 + s;
        v.freq = layout.baseHz * (1.0f + 0.26f * static_cast<float>(s));
        v.targetFreq = layout.glide * v.freq;
        v.phase = 0.07f * static_cast<float>(s);
        v.phaseUp = 0.5f + 0.05f * static_cast<float>(s);
        v.phaseDown = 0.93f - 0.1f * static_cast<float>(s);
        v.level = kind == 'R' ? 0.000104f : layout.heldLevel;
        v.velocity = 0.8f;
    }
}

} // namespace

/**
 * The lane kernel against the scalar slot loop, bit for bit, for every layout of sounding slots and call
 * lengths that split its blocks of four and eight samples. Guards the groups of slots the kernel skips or
 * runs, their sum in slot order, and a carrier buffer that must be overwritten, not added to.
 */
TEST(VoiceLanes, EveryLayoutOfSlotsMatchesTheScalarSlotsBitForBit)
{
    constexpr int kSamples = 600;
    for (const SlotLayout& layout : kSlotLayouts)
        for (const int span : { 1, 3, 4, 5, 8, 13, 64 })
        {
            SCOPED_TRACE(std::string(layout.name) + ", calls of " + std::to_string(span) + " samples");
            voc::Engine fast;
            voc::Engine reference;
            setUpSlots(fast, layout);
            setUpSlots(reference, layout);
            const voc::CarrierShape shape = reference.carrierShape();

            Stereo expected{ std::vector<float>(kSamples), std::vector<float>(kSamples) };
            for (size_t t = 0; t < size_t(kSamples); ++t)
                reference.renderVoices(shape, expected.left[t], expected.right[t]);

            // Stale values where the kernel writes: it must overwrite them.
            Stereo got{ std::vector<float>(kSamples, 7.0f), std::vector<float>(kSamples, -7.0f) };
            voc::VoiceLanes lanes;
            voc::loadVoiceLanes(lanes, fast.voices);
            for (int at = 0; at < kSamples; at += span)
                voc::runVoiceLanes(lanes, shape, got.left.data() + at, got.right.data() + at,
                                   std::min(span, kSamples - at));
            voc::storeVoiceLanes(lanes, fast.voices);

            EXPECT_EQ(got.left, expected.left);
            EXPECT_EQ(got.right, expected.right);
            enginetest::expectSameVoiceSlots(fast, reference);
        }
}

/**
 * Slots that do not sound cost nothing and stay as they were: with none sounding the carrier is exact
 * silence, and a released slot, once ended, keeps the phases it ended with.
 */
TEST(VoiceLanes, SlotsThatDoNotSoundKeepTheirStateAndAddSilence)
{
    voc::Engine engine;
    setUpSlots(engine, kSlotLayouts[0]);
    const voc::CarrierShape shape = engine.carrierShape();
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    voc::VoiceLanes lanes;
    voc::loadVoiceLanes(lanes, engine.voices);
    voc::runVoiceLanes(lanes, shape, left.data(), right.data(), 64);
    voc::storeVoiceLanes(lanes, engine.voices);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    // The set-up's values for slot 3 (setUpSlots): frequency 220 * 1.78, phases 0.21, 0.65, 0.63.
    EXPECT_FALSE(engine.voices[3].active);
    EXPECT_FLOAT_EQ(engine.voices[3].freq, 391.6f);
    EXPECT_FLOAT_EQ(engine.voices[3].phase, 0.21f);
    EXPECT_FLOAT_EQ(engine.voices[3].phaseUp, 0.65f);
    EXPECT_FLOAT_EQ(engine.voices[3].phaseDown, 0.63f);
}
