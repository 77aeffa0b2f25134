// The vectorised engine against the plain scalar reference in reference/: every source, band counts with
// whole and partial lane groups, spans of awkward lengths, hold, noise and a mono side chain. The two may
// differ only by floating-point summation order and fused multiply-adds.

#include "EngineTestHelpers.h"
#include "engine/BandLanes.h"
#include "reference/ScalarReference.h"

#include <gtest/gtest.h>

#include <cmath>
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
};

void setUp(voc::Engine& e, const Case& c)
{
    e.prepare(kFs);
    e.source = c.source;
    e.bands = c.bands;
    e.formant = 2.0f;
    e.wave = 0.3f;
    e.noise = c.noise;
    e.ensemble = 0.6f;
    e.resonance = 0.45f;
    e.intervals[1] = 4;
    e.intervals[2] = 7;
    e.intervals[3] = 12;
    e.buildBank();
    if (c.reshaped)
    {
        e.band[3].weight = 0.5f;
        e.band[5].synthLeft[0].b1 = 0.001f;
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

class MatchesScalarReference : public ::testing::TestWithParam<Case>
{
};

TEST_P(MatchesScalarReference, WithinSummationOrder)
{
    const Case& c = GetParam();
    static const std::vector<float> voice = sungLine();
    static const std::vector<float> side = enginetest::saw(110.0, kFs, kLength, 0.5f);

    voc::Engine fast;
    voc::Engine reference;
    setUp(fast, c);
    setUp(reference, c);

    std::vector<float> fastLeft(kLength), fastRight(kLength), refLeft(kLength), refRight(kLength);
    const float* sideRight = c.monoSidechain ? nullptr : side.data();
    for (int at = 0; at < kLength; at += c.span)
    {
        const int n = std::min(c.span, kLength - at);
        // Hold engages half-way, so both a running and a frozen spectrum are compared.
        fast.hold = reference.hold = c.hold && at >= kLength / 2;
        fast.process(voice.data() + at, side.data() + at, sideRight ? sideRight + at : nullptr,
                     fastLeft.data() + at, fastRight.data() + at, n);
        vocref::process(reference, voice.data() + at, side.data() + at, sideRight ? sideRight + at : nullptr,
                        refLeft.data() + at, refRight.data() + at, n);
    }

    EXPECT_LT(relativeRms(fastLeft, refLeft), 1e-5);
    EXPECT_LT(relativeRms(fastRight, refRight), 1e-5);

    // The band records stay the state of record: the levels the editor reads agree too.
    for (int b = 0; b < voc::kMaxBands; ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b));
        EXPECT_NEAR(fast.band[b].env, reference.band[b].env, 1e-5f * (1.0f + reference.band[b].env));
        EXPECT_NEAR(fast.band[b].carrierLevel, reference.band[b].carrierLevel,
                    1e-5f * (1.0f + reference.band[b].carrierLevel));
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
    e.band[0].analysis[1].b1 = 1.0e-7f;
    voc::BandLanes lanes;
    voc::loadBandLanes(lanes, e.band, e.activeBands);
    EXPECT_FALSE(lanes.plainBandPass);
}

/** Skipping the multiplications by 0, 1 and -1 changes no bit of the band sums or the band state. */
TEST(BandLanes, PlainBandPassKernelGivesTheGeneralKernelsValues)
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
    voc::BandLanes general = plain;
    general.plainBandPass = false;

    const voc::BandControls controls{ false, 0.99f, 0.999f, 0.999f };
    float plainSums[2][voc::kBandChunk];
    float generalSums[2][voc::kBandChunk];
    for (int at = 0; at + voc::kBandChunk <= 8192; at += voc::kBandChunk)
    {
        const float* x = voice.data() + at;
        const float* carrier = side.data() + at;
        voc::runBandLanes(plain, controls, x, carrier, carrier, plainSums[0], plainSums[1], voc::kBandChunk);
        voc::runBandLanes(general, controls, x, carrier, carrier, generalSums[0], generalSums[1],
                          voc::kBandChunk);
        for (int t = 0; t < voc::kBandChunk; ++t)
        {
            ASSERT_EQ(plainSums[0][t], generalSums[0][t]) << "sample " << at + t;
            ASSERT_EQ(plainSums[1][t], generalSums[1][t]) << "sample " << at + t;
        }
    }
    for (int b = 0; b < voc::kMaxBands; ++b)
    {
        EXPECT_EQ(plain.env[b], general.env[b]);
        EXPECT_EQ(plain.carrierLevel[b], general.carrierLevel[b]);
        EXPECT_EQ(plain.synthLeft[1].z1[b], general.synthLeft[1].z1[b]);
        EXPECT_EQ(plain.analysis[1].z2[b], general.analysis[1].z2[b]);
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

    std::vector<float> fastLeft(kLength), fastRight(kLength), refLeft(kLength), refRight(kLength);
    for (int at = 0; at < kLength; at += c.span)
    {
        if (c.release && at >= kLength / 2 && at - c.span < kLength / 2)
            for (const int note : c.notes)
            {
                fast.noteOff(note);
                reference.noteOff(note);
            }
        const int n = std::min(c.span, kLength - at);
        fast.process(voice.data() + at, nullptr, nullptr, fastLeft.data() + at, fastRight.data() + at, n);
        vocref::process(reference, voice.data() + at, nullptr, nullptr, refLeft.data() + at,
                        refRight.data() + at, n);
    }

    EXPECT_LT(relativeRms(fastLeft, refLeft), 1e-5);
    EXPECT_LT(relativeRms(fastRight, refRight), 1e-5);
    for (int v = 0; v < voc::kNumVoices; ++v)
    {
        SCOPED_TRACE("slot " + std::to_string(v));
        EXPECT_EQ(fast.voices[v].active, reference.voices[v].active);
        EXPECT_EQ(fast.voices[v].level, reference.voices[v].level);
        EXPECT_EQ(fast.voices[v].freq, reference.voices[v].freq);
        EXPECT_EQ(fast.voices[v].phase, reference.voices[v].phase);
        EXPECT_EQ(fast.voices[v].phaseUp, reference.voices[v].phaseUp);
        EXPECT_EQ(fast.voices[v].phaseDown, reference.voices[v].phaseDown);
    }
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

    std::vector<float> fastLeft(kLength), fastRight(kLength), refLeft(kLength), refRight(kLength);
    for (int at = 0; at < kLength; at += c.span)
    {
        const int n = std::min(c.span, kLength - at);
        fast.process(voice.data() + at, nullptr, nullptr, fastLeft.data() + at, fastRight.data() + at, n);
        vocref::process(reference, voice.data() + at, nullptr, nullptr, refLeft.data() + at,
                        refRight.data() + at, n);
    }

    int mismatches = 0;
    for (int i = 0; i < kLength; ++i)
        mismatches += (fastLeft[static_cast<size_t>(i)] != refLeft[static_cast<size_t>(i)])
                      + (fastRight[static_cast<size_t>(i)] != refRight[static_cast<size_t>(i)]);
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
