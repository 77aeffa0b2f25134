// The vectorised engine against the plain scalar reference in reference/: every source, band counts with
// whole and partial lane groups, spans of awkward lengths, hold, noise and a mono side chain. Voices, noise,
// tracker and sibilance must match it exactly; the band path, which rounds in its own way, must stay as near
// the exact filters (the reference's band path in double) as float rounding allows.

#include "EngineTestHelpers.h"
#include "engine/BandLanes.h"
#include "engine/NoiseLanes.h"
#include "reference/ScalarReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{

constexpr double kFs = 48000.0;
constexpr int kLength = 48000;

/** A sung line: 180 → 260 Hz with vibrato, harmonics to 5 kHz and a syllable rhythm, so the tracker locks. */
std::vector<float> sungLine()
{
    std::vector<float> x(static_cast<size_t>(kLength));
    double phase = 0.0;
    for (int i = 0; i < kLength; ++i)
    {
        const double t = i / kFs;
        const double f0 =
            (180.0 + 80.0 * t) * std::pow(2.0, 0.25 / 12.0 * std::sin(2.0 * enginetest::kPi * 5.0 * t));
        double v = 0.0;
        for (int k = 1; k * f0 < 5000.0; ++k)
            v += std::sin(2.0 * enginetest::kPi * k * phase) / k;
        const double syllable = 0.55 + 0.45 * std::sin(2.0 * enginetest::kPi * 3.0 * t);
        x[static_cast<size_t>(i)] = static_cast<float>(0.2 * syllable * v);
        phase += f0 / kFs;
        phase -= std::floor(phase);
    }
    return x;
}

struct Case
{
    const char* name;
    int32_t source;
    int32_t bands;
    int span;
    bool hold;
    float noise;
    bool monoSidechain;
    /** Bands reshaped after the design (a weight, a section that is not a band-pass): the general kernel. */
    bool reshaped = false;
    /** Sharper bands amplify the rounding of the filters the most. */
    float resonance = 0.45f;
    /** At high rates the lowest bands' gains are smallest, and the band-pass form's scaling largest. */
    double rate = kFs;
};

void setUp(voc::Engine& e, const Case& c)
{
    e.prepare(c.rate);
    e.source = c.source;
    e.bands = c.bands;
    e.formant = 2.0f;
    e.wave = 0.3f;
    e.noise = c.noise;
    e.ensemble = 0.6f;
    e.resonance = c.resonance;
    e.intervals[1] = 4;
    e.intervals[2] = 7;
    e.intervals[3] = 12;
    e.buildBank();
    if (c.reshaped)
    {
        e.band[3].weight = 0.5f;
        e.band[5].synthLeft[0].b1 = 0.001f;
        e.bankChanged();
    }
    e.updateEnvelopeCoefficients();
    if (c.source == voc::Midi)
        for (const int note : { 36, 43, 48, 52, 55, 60, 64, 67 })
            e.noteOn(note, 100);
}

double relativeRms(const std::vector<float>& a, const std::vector<float>& b)
{
    double diff = 0.0;
    double ref = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        diff += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
        ref += double(b[i]) * double(b[i]);
    }
    return ref > 0.0 ? std::sqrt(diff / ref) : std::sqrt(diff);
}

/**
 * Largest relative RMS difference from the exact band filters (the reference's band path in double) where
 * the signal passes the band filters (-80 dB). The lanes run their band-pass sections without their gains
 * and with fused multiply-adds and sum the bands in another order; the float reference rounds as the
 * records' sections do. Both round, each its own way: at full resonance each stands about 1e-4 from the
 * exact filters and so about as far from the other. Voice slots, noise and tracker decisions are compared
 * exactly, with the float reference.
 */
constexpr double kBandFilterTolerance = 1e-4;

/** The engine's, the float reference's and the exact reference's outputs over the whole voice. */
struct Renders
{
    std::vector<float> fastLeft, fastRight, refLeft, refRight, exactLeft, exactRight;
};

/**
 * fast through Engine::process, reference through vocref::process and a copy of reference as it stands
 * through vocref::processExact, span samples at a time over kLength; beforeSpan(engine, at) runs on each
 * ahead of each span, to change the settings or the keys of all three alike.
 */
template <typename BeforeSpan>
Renders renderAll(voc::Engine& fast, voc::Engine& reference, const float* voice, const float* sideLeft,
                  const float* sideRight, int span, BeforeSpan beforeSpan)
{
    const auto buffer = [] { return std::vector<float>(kLength); };
    Renders r{ buffer(), buffer(), buffer(), buffer(), buffer(), buffer() };
    voc::Engine exact = reference;
    vocref::ExactBands exactBands;
    for (int b = 0; b < voc::kMaxBands; ++b)
    {
        exactBands.env[b] = reference.band[b].env;
        exactBands.carrierLevel[b] = reference.band[b].carrierLevel;
    }
    for (int at = 0; at < kLength; at += span)
    {
        beforeSpan(fast, at);
        beforeSpan(reference, at);
        beforeSpan(exact, at);
        const int n = std::min(span, kLength - at);
        const float* l = sideLeft ? sideLeft + at : nullptr;
        const float* rr = sideRight ? sideRight + at : nullptr;
        fast.process(voice + at, l, rr, r.fastLeft.data() + at, r.fastRight.data() + at, n);
        vocref::process(reference, voice + at, l, rr, r.refLeft.data() + at, r.refRight.data() + at, n);
        vocref::processExact(exact, exactBands, voice + at, l, rr, r.exactLeft.data() + at,
                             r.exactRight.data() + at, n);
    }
    return r;
}

/**
 * Both channels of the engine within kBandFilterTolerance of the exact filters, or within twice the float
 * reference's own distance from them: at full resonance the float reference itself stands 0.9e-4 to 1.1e-4
 * from the exact filters, and a float form that rounds otherwise (the baseline version, without fused
 * multiply-adds: 1.3e-4) cannot be held nearer than float's own rounding.
 */
void expectNearTheExactFilters(const Renders& r)
{
    const auto expectNear =
        [](const std::vector<float>& fast, const std::vector<float>& ref, const std::vector<float>& exact)
    {
        const double floatRounding = relativeRms(ref, exact);
        EXPECT_LT(relativeRms(fast, exact), std::max(kBandFilterTolerance, 2.0 * floatRounding))
            << "the float reference stands " << floatRounding << " from the exact filters";
    };
    expectNear(r.fastLeft, r.refLeft, r.exactLeft);
    expectNear(r.fastRight, r.refRight, r.exactRight);
}

/** A case by its name: CTest names the parameterised tests after it, not after the bytes of the case. */
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class MatchesScalarReference : public ::testing::TestWithParam<Case>
{
};

TEST_P(MatchesScalarReference, WithinFilterRounding)
{
    const Case& c = GetParam();
    static const std::vector<float> voice = sungLine();
    static const std::vector<float> side = enginetest::saw(110.0, kFs, kLength, 0.5f);

    voc::Engine fast;
    voc::Engine reference;
    setUp(fast, c);
    setUp(reference, c);

    // Hold engages half-way, so both a running and a frozen spectrum are compared.
    const Renders r =
        renderAll(fast, reference, voice.data(), side.data(), c.monoSidechain ? nullptr : side.data(), c.span,
                  [&](voc::Engine& e, int at) { e.hold = c.hold && at >= kLength / 2; });
    expectNearTheExactFilters(r);

    // The band records take the lanes' state, envelopes and carrier levels, once asked for.
    fast.syncBandRecords();
    for (int b = 0; b < voc::kMaxBands; ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b));
        const float tolerance = static_cast<float>(kBandFilterTolerance);
        EXPECT_NEAR(fast.band[b].env, reference.band[b].env, tolerance * (1.0f + reference.band[b].env));
        EXPECT_NEAR(fast.band[b].carrierLevel, reference.band[b].carrierLevel,
                    tolerance * (1.0f + reference.band[b].carrierLevel));
    }
    // The tracker sums its differences in another order but takes the same decisions here, and the
    // voices are not reordered at all.
    EXPECT_EQ(fast.pitchValid, reference.pitchValid);
    EXPECT_EQ(fast.basePitch, reference.basePitch);
    for (int v = 0; v < voc::kNumVoices; ++v)
    {
        EXPECT_EQ(fast.voices[v].active, reference.voices[v].active);
        EXPECT_EQ(fast.voices[v].phase, reference.voices[v].phase);
        EXPECT_EQ(fast.voices[v].level, reference.voices[v].level);
    }
    EXPECT_EQ(fast.noiseState, reference.noiseState);
}

// clang-format off
const Case kCases[] = {
    { "Robot8",            voc::Robot,     8,  512, false, 0.0f,  false },
    { "Robot20",           voc::Robot,     20, 512, false, 0.05f, false },
    { "Robot32",           voc::Robot,     32, 512, false, 0.0f,  false },
    { "Harmony8",          voc::Harmony,   8,  512, false, 0.05f, false },
    { "Harmony20",         voc::Harmony,   20, 512, false, 0.0f,  false },
    { "Harmony32",         voc::Harmony,   32, 512, false, 0.05f, false },
    { "Midi8",             voc::Midi,      8,  512, false, 0.0f,  false },
    { "Midi20",            voc::Midi,      20, 512, false, 0.0f,  false },
    { "Midi32",            voc::Midi,      32, 512, false, 0.05f, false },
    { "Sidechain8",        voc::Sidechain, 8,  512, false, 0.0f,  false },
    { "Sidechain20",       voc::Sidechain, 20, 512, false, 0.0f,  false },
    { "Sidechain32",       voc::Sidechain, 32, 512, false, 0.0f,  false },
    // Spans that do not fill the 64-sample chunks, partial lane groups, the smallest bank.
    { "Harmony12OddSpans", voc::Harmony,   12, 37,  false, 0.05f, false },
    { "Midi24OneSample",   voc::Midi,      24, 1,   false, 0.0f,  false },
    { "Robot4",            voc::Robot,     3,  100, false, 0.0f,  false },
    { "Robot32Hold",       voc::Robot,     32, 512, true,  0.0f,  false },
    { "SidechainMono20",   voc::Sidechain, 20, 300, false, 0.1f,  true  },
    { "Sidechain28Sharp",  voc::Sidechain, 28, 512, false, 0.0f,  false, false, 0.8f },
    { "Robot32Sharpest",   voc::Robot,     32, 512, false, 0.0f,  false, false, 1.0f },
    { "Robot32Sharpest192k", voc::Robot,   32, 512, false, 0.0f,  false, false, 1.0f, 192000.0 },
    { "Robot20Reshaped",   voc::Robot,     20, 512, false, 0.0f,  false, true },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(EverySource, MatchesScalarReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param)
                         { return std::string(param.param.name); });

/** The bank as designed takes the kernel that skips the multiplications by 0, 1 and -1. */
TEST(BandLanes, EveryDesignedBankIsPlainBandPass)
{
    voc::Engine e;
    for (const double fs : { 8000.0, 44100.0, 48000.0, 192000.0 })
        for (const int32_t bands : { 4, 8, 13, 20, 32 })
            for (const float formant : { -12.0f, 0.0f, 7.5f, 12.0f })
                for (const float resonance : { 0.0f, 0.45f, 1.0f })
                {
                    SCOPED_TRACE(std::to_string(fs) + " Hz, " + std::to_string(bands) + " bands, formant "
                                 + std::to_string(formant) + ", resonance " + std::to_string(resonance));
                    e.prepare(fs);
                    e.bands = bands;
                    e.formant = formant;
                    e.resonance = resonance;
                    e.buildBank();
                    voc::BandLanes lanes;
                    voc::loadBandLanes(lanes, e.band, e.activeBands);
                    EXPECT_TRUE(lanes.plainBandPass);
                }
    // Any section off the designed form takes the general kernel: a second analysis section that is no
    // band-pass, or a right synthesis unlike the left, whose coefficients the plain kernel would not read.
    struct Edit
    {
        const char* name;
        void (*apply)(voc::Band&);
    };
    const Edit edits[] = {
        { "analysis b1", [](voc::Band& b) { b.analysis[1].b1 = 1.0e-7f; } },
        { "second analysis section", [](voc::Band& b) { b.analysis[1].a1 *= 0.999f; } },
        { "right synthesis", [](voc::Band& b) { b.synthRight[0].a2 *= 0.999f; } },
        { "second left synthesis section", [](voc::Band& b) { b.synthLeft[1].b2 *= 0.999f; } },
        { "weight", [](voc::Band& b) { b.weight = 0.5f; } },
    };
    for (const Edit& edit : edits)
    {
        SCOPED_TRACE(edit.name);
        e.buildBank();
        edit.apply(e.band[e.activeBands - 1]);
        voc::BandLanes lanes;
        voc::loadBandLanes(lanes, e.band, e.activeBands);
        EXPECT_FALSE(lanes.plainBandPass);
    }
}

/**
 * The band-pass form (sections without their gains, fused multiply-adds) gives the general kernel's band
 * sums and band state, on the records, within the rounding of float.
 */
TEST(BandLanes, PlainBandPassKernelAgreesWithTheGeneralKernel)
{
    static const std::vector<float> voice = sungLine();
    static const std::vector<float> side = enginetest::saw(110.0, kFs, kLength, 0.5f);
    voc::Engine e;
    e.prepare(kFs);
    e.bands = 28;
    e.resonance = 0.8f;
    e.buildBank();
    voc::BandLanes plain;
    voc::loadBandLanes(plain, e.band, e.activeBands);
    ASSERT_TRUE(plain.plainBandPass);
    voc::BandLanes general;
    voc::loadBandLanes(general, e.band, e.activeBands);
    general.plainBandPass = false;

    const voc::BandControls controls{ false, 0.99f, 0.999f, 0.999f };
    constexpr int kSamples = 8192;
    std::vector<float> plainSums[2] = { std::vector<float>(kSamples), std::vector<float>(kSamples) };
    std::vector<float> generalSums[2] = { std::vector<float>(kSamples), std::vector<float>(kSamples) };
    for (int at = 0; at + voc::kBandChunk <= kSamples; at += voc::kBandChunk)
    {
        const float* x = voice.data() + at;
        const float* carrier = side.data() + at;
        voc::runBandLanes(plain, controls, x, carrier, carrier, plainSums[0].data() + at,
                          plainSums[1].data() + at, voc::kBandChunk);
        voc::runBandLanes(general, controls, x, carrier, carrier, generalSums[0].data() + at,
                          generalSums[1].data() + at, voc::kBandChunk);
    }
    // Each stands up to about kBandFilterTolerance from the exact filters, so up to twice that from the
    // other.
    EXPECT_LT(relativeRms(plainSums[0], generalSums[0]), 2.0 * kBandFilterTolerance);
    EXPECT_LT(relativeRms(plainSums[1], generalSums[1]), 2.0 * kBandFilterTolerance);

    voc::Band plainBands[voc::kMaxBands];
    voc::Band generalBands[voc::kMaxBands];
    voc::storeBandLanes(plain, plainBands, e.activeBands);
    voc::storeBandLanes(general, generalBands, e.activeBands);
    const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-3f * (std::fabs(b) + 1e-6f); };
    for (int b = 0; b < e.activeBands; ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b));
        EXPECT_PRED2(near, plainBands[b].env, generalBands[b].env);
        EXPECT_PRED2(near, plainBands[b].carrierLevel, generalBands[b].carrierLevel);
    }
}

/** The generator one step at a time, as NoiseLanes.h states it: the yardstick of the jump-ahead lanes. */
void addNoiseOneByOne(uint32_t& state, float amount, float* left, float* right, int count)
{
    const auto step = [](uint32_t s) { return 1664525u * s + 1013904223u; };
    const auto value = [](uint32_t s) { return 2.0f * static_cast<float>(s >> 9) / 8388607.0f - 1.0f; };
    const float gain = 1.5f * amount;
    for (int t = 0; t < count; ++t)
    {
        const uint32_t s1 = step(state);
        const uint32_t s2 = step(s1);
        state = s2;
        left[t] += gain * value(s1);
        right[t] += gain * (0.6f * value(s1) + 0.4f * value(s2));
    }
}

/** Eight samples at a time from one state give the sequence of stepping the generator one by one. */
TEST(NoiseLanes, MatchTheGeneratorSteppedOneByOne)
{
    for (const uint32_t seed : { 22222u, 0u, 0xffffffffu })
        for (const int count : { 1, 3, 8, 13, 64 })
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(count) + " samples");
            std::vector<float> left(size_t(count), 0.25f), right(size_t(count), -0.5f);
            std::vector<float> refLeft = left, refRight = right;
            uint32_t state = seed;
            uint32_t refState = seed;
            for (int call = 0; call < 3; ++call)
            {
                voc::addNoiseLanes(state, 0.37f, left.data(), right.data(), count);
                addNoiseOneByOne(refState, 0.37f, refLeft.data(), refRight.data(), count);
            }
            EXPECT_EQ(state, refState);
            EXPECT_EQ(left, refLeft);
            EXPECT_EQ(right, refRight);
        }
}

/** The first samples from the engine's seed at full amount, worked out by hand from the generator's law. */
TEST(NoiseLanes, FirstSamplesFromTheSeed)
{
    // States 3643240405, 3855318832 | 1747028175, 1054629858 | 2565201369, 1085320548: left 1.5·u1,
    // right 1.5·(0.6·u1 + 0.4·u2) with u = 2·(s >> 9) / 8388607 - 1.
    const float left[] = { 1.0447740f, -0.2797149f, 0.2917723f };
    const float right[] = { 1.1040281f, -0.4731689f, -0.1217016f };
    // Three samples take the one-by-one tail, sixteen the eight-wide lanes; the state after them is the
    // seed stepped 6 or 32 times.
    struct Run
    {
        int count;
        uint32_t stateAfter;
    };
    for (const Run run : { Run{ 3, 1085320548u }, Run{ 16, 644794990u } })
    {
        const int count = run.count;
        SCOPED_TRACE(std::to_string(count) + " samples");
        std::vector<float> l(size_t(count), 0.0f), r(size_t(count), 0.0f);
        uint32_t state = 22222u;
        voc::addNoiseLanes(state, 1.0f, l.data(), r.data(), count);
        for (size_t t = 0; t < 3; ++t)
        {
            EXPECT_NEAR(l[t], left[t], 1e-6f) << "sample " << t;
            EXPECT_NEAR(r[t], right[t], 1e-6f) << "sample " << t;
        }
        EXPECT_EQ(state, run.stateAfter);
    }
}

/**
 * The level law: gain 1.5·amount on a uniform [-1, 1] value (RMS 1/sqrt(3)), so the left RMS is
 * 0.8660·amount and the right, 0.6·u1 + 0.4·u2, is sqrt(0.52) of that: 0.6245·amount. A law that agreed only
 * at amount 1 (a square, a root, a dB curve) is caught at 0.25 and 0.5.
 */
TEST(NoiseLanes, LevelIsLinearInTheAmount)
{
    struct LevelCase
    {
        float amount;
        double leftRms;
        double rightRms;
    };
    const LevelCase cases[] = {
        { 0.0f, 0.0, 0.0 },
        { 0.25f, 0.216506, 0.156125 },
        { 0.5f, 0.433013, 0.312250 },
        { 1.0f, 0.866025, 0.624500 },
    };
    for (const LevelCase& c : cases)
    {
        SCOPED_TRACE(c.amount);
        std::vector<float> left(65536, 0.0f), right(65536, 0.0f);
        uint32_t state = 22222u;
        for (size_t at = 0; at < left.size(); at += voc::kBandChunk)
            voc::addNoiseLanes(state, c.amount, left.data() + at, right.data() + at, voc::kBandChunk);
        // 2^16 samples pin an RMS to about 0.2 % (one standard deviation).
        EXPECT_NEAR(std::sqrt(enginetest::meanSquare(left)), c.leftRms, 0.01 * c.leftRms);
        EXPECT_NEAR(std::sqrt(enginetest::meanSquare(right)), c.rightRms, 0.01 * c.rightRms);
    }
}

/** The voice slots alone, at pitches and in phases of their life the sung material never reaches. */
struct VoiceCase
{
    const char* name;
    int32_t octave;
    int notes[4];
    float wave;
    float ensemble;
    /** Every note is released half-way, so the slots fall silent and end. */
    bool release;
    int span;
};

void PrintTo(const VoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class VoiceLanesMatchScalarSlots : public ::testing::TestWithParam<VoiceCase>
{
};

TEST_P(VoiceLanesMatchScalarSlots, BitForBit)
{
    const VoiceCase& c = GetParam();
    static const std::vector<float> voice = sungLine();

    voc::Engine fast;
    voc::Engine reference;
    for (voc::Engine* e : { &fast, &reference })
    {
        e->prepare(kFs);
        e->source = voc::Midi;
        e->bands = 8;
        e->octave = c.octave;
        e->wave = c.wave;
        e->ensemble = c.ensemble;
        e->buildBank();
        e->updateEnvelopeCoefficients();
        for (const int note : c.notes)
            e->noteOn(note, 90);
    }

    const Renders r = renderAll(fast, reference, voice.data(), nullptr, nullptr, c.span,
                                [&](voc::Engine& e, int at)
                                {
                                    if (c.release && at >= kLength / 2 && at - c.span < kLength / 2)
                                        for (const int note : c.notes)
                                            e.noteOff(note);
                                });
    expectNearTheExactFilters(r);
    enginetest::expectSameVoiceSlots(fast, reference);
}

// clang-format off
const VoiceCase kVoiceCases[] = {
    // Increments of 0.2 to 0.7 cycles per sample: the corrections at both steps of the square overlap.
    { "HighNotes",          2, { 100, 108, 116, 120 }, 0.5f, 1.0f, false, 512 },
    // Above the sample rate (about 1.04 cycles per sample): the phase passes 2 before it wraps.
    { "AboveSampleRate",    2, { 127, 60, 125, 36 },   1.0f, 1.0f, false, 512 },
    { "LowNotesSquare",     -2, { 24, 31, 36, 40 },    1.0f, 0.0f, false, 64  },
    // Released half-way: the slots fall below the silent level and end, one after the other.
    { "ReleasedToSilence",  0, { 48, 55, 60, 64 },     0.2f, 0.6f, true,  333 },
    { "ReleasedHighNotes",  2, { 110, 120, 127, 90 },  0.7f, 0.3f, true,  77  },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(PitchAndLife, VoiceLanesMatchScalarSlots, ::testing::ValuesIn(kVoiceCases),
                         [](const ::testing::TestParamInfo<VoiceCase>& param)
                         { return std::string(param.param.name); });

/** With a silent carrier the output is the sibilance path alone: the paired high-pass sections exactly. */
struct SibilanceCase
{
    const char* name;
    float sibilance;
    int span;
};

void PrintTo(const SibilanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SibilanceMatchesScalarSections : public ::testing::TestWithParam<SibilanceCase>
{
};

TEST_P(SibilanceMatchesScalarSections, BitForBit)
{
    const SibilanceCase& c = GetParam();
    static const std::vector<float> voice = sungLine();

    voc::Engine fast;
    voc::Engine reference;
    for (voc::Engine* e : { &fast, &reference })
    {
        e->prepare(kFs);
        e->source = voc::Sidechain;
        e->sibilance = c.sibilance;
        e->buildBank();
    }

    const Renders r =
        renderAll(fast, reference, voice.data(), nullptr, nullptr, c.span, [](voc::Engine&, int) {});

    int mismatches = 0;
    for (size_t i = 0; i < r.fastLeft.size(); ++i)
        mismatches += (r.fastLeft[i] != r.refLeft[i]) + (r.fastRight[i] != r.refRight[i]);
    EXPECT_EQ(mismatches, 0);
    for (int s = 0; s < 2; ++s)
    {
        EXPECT_EQ(fast.sibilanceHp[s].z1, reference.sibilanceHp[s].z1);
        EXPECT_EQ(fast.sibilanceHp[s].z2, reference.sibilanceHp[s].z2);
    }
}

// clang-format off
const SibilanceCase kSibilanceCases[] = {
    { "Full",        1.0f, 512 },
    { "OneSample",   0.5f, 1   },
    { "TwoSamples",  0.5f, 2   },
    { "OddSpans",    0.3f, 37  },
    // Silent amount: the sections still run, the output is exact zeros on both sides.
    { "Off",         0.0f, 64  },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Spans, SibilanceMatchesScalarSections, ::testing::ValuesIn(kSibilanceCases),
                         [](const ::testing::TestParamInfo<SibilanceCase>& param)
                         { return std::string(param.param.name); });

} // namespace
