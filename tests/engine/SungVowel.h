#pragma once

// Synthetic sung vowels of known pitch: a Rosenberg glottal pulse train, rendered four times oversampled
// and band-limited so that no alias lands between the harmonics, differentiated for the lip radiation and
// sent through a cascade of two-pole formant resonators; optionally rough (jitter, shimmer) and breathy.
// Plain C++: the engine tests and the render tests share it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sungvowel
{

constexpr double kTwoPi = 6.28318530717958647692;

/** Formant frequencies and bandwidths, Hz. */
struct Vowel
{
    const char* name;
    double frequency[4];
    double bandwidth[4];
};

// Peterson and Barney's averages for men (F1-F3; /e/ is their open /E/, /o/ their /O/), F4 at 3500 Hz,
// bandwidths widening with the formant as in Fant's measurements.
constexpr Vowel kVowels[] = {
    { "a", { 730.0, 1090.0, 2440.0, 3500.0 }, { 80.0, 90.0, 120.0, 150.0 } },
    { "e", { 530.0, 1840.0, 2480.0, 3500.0 }, { 80.0, 90.0, 120.0, 150.0 } },
    { "i", { 270.0, 2290.0, 3010.0, 3500.0 }, { 80.0, 90.0, 120.0, 150.0 } },
    { "o", { 570.0, 840.0, 2410.0, 3500.0 }, { 80.0, 90.0, 120.0, 150.0 } },
    { "u", { 300.0, 870.0, 2240.0, 3500.0 }, { 80.0, 90.0, 120.0, 150.0 } },
};

/** Rosenberg glottal flow over one period (phase 0..1): 40 % opening, 16 % closing, closed after. */
inline double rosenbergPulse(double phase)
{
    constexpr double opening = 0.40;
    constexpr double closing = 0.16;
    if (phase < opening)
        return 0.5 * (1.0 - std::cos(kTwoPi * 0.5 * phase / opening));
    if (phase < opening + closing)
        return std::cos(kTwoPi * 0.25 * (phase - opening) / closing);
    return 0.0;
}

/** Direct-form biquad in double precision. */
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double step(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** RBJ cookbook low-pass. */
inline Section lowPass(double cutoffHz, double q, double fs)
{
    const double w = kTwoPi * cutoffHz / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Section s;
    s.b0 = (1.0 - std::cos(w)) / 2.0 / a0;
    s.b1 = (1.0 - std::cos(w)) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * std::cos(w) / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

/** Two-pole resonator at a formant, unity gain at DC (Klatt's normalisation). */
inline Section resonator(double frequencyHz, double bandwidthHz, double fs)
{
    const double r = std::exp(-kTwoPi * 0.5 * bandwidthHz / fs);
    Section s;
    s.a1 = -2.0 * r * std::cos(kTwoPi * frequencyHz / fs);
    s.a2 = r * r;
    s.b0 = 1.0 + s.a1 + s.a2;
    return s;
}

/** Deterministic random numbers for the voice's irregularities (xorshift32, Box-Muller). */
class Random
{
public:
    explicit Random(uint32_t seed)
        : state(seed != 0 ? seed : 1u)
    {
    }

    /** Uniform in (0, 1). */
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (static_cast<double>(state) + 0.5) / 4294967296.0;
    }

    /** Standard normal. */
    double gaussian()
    {
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        return r * std::cos(kTwoPi * uniform());
    }

private:
    uint32_t state;
};

/**
 * How rough the voice is, in the figures a voice analyst reads (praat's local jitter and shimmer, and the
 * harmonics-to-noise ratio). Periods and pulse amplitudes vary independently from cycle to cycle, normally
 * distributed; for independent draws the mean difference of neighbours is 2 / sqrt(pi) times the standard
 * deviation, so the deviation is the local figure times sqrt(pi) / 2.
 */
struct Voicing
{
    /** Mean |T(i) - T(i-1)| / mean T, e.g. 0.01 for 1 %. */
    double jitter = 0.0;
    /** Mean |A(i) - A(i-1)| / mean A, e.g. 0.1 for 10 %. */
    double shimmer = 0.0;
    /** Harmonic to noise power, dB; breath is white noise through the same formants. Infinite: none. */
    double hnrDb = HUGE_VAL;
    uint32_t seed = 2024u;
};

/**
 * n samples of the vowel sung at the pitch pitchHz(t) (t in seconds), scaled to an RMS of 0.1. The pitch
 * drives a phase accumulator, so vibrato and glides come out as sung, without steps; jitter lengthens or
 * shortens a whole cycle and shimmer scales its pulse, both drawn as the cycle starts (the glottis is
 * closed there, so nothing jumps).
 */
inline std::vector<float> sing(const Vowel& vowel, const std::function<double(double)>& pitchHz, double fs,
                               int n, const Voicing& voicing = {})
{
    constexpr int oversampling = 4;
    const double fastRate = fs * oversampling;
    // Eighth-order Butterworth at 0.45 fs, as four sections.
    Section antiAlias[4] = { lowPass(0.45 * fs, 0.50980, fastRate), lowPass(0.45 * fs, 0.60135, fastRate),
                             lowPass(0.45 * fs, 0.89998, fastRate), lowPass(0.45 * fs, 2.56292, fastRate) };
    Section formants[4];
    Section breathFormants[4];
    for (int k = 0; k < 4; ++k)
        formants[k] = breathFormants[k] = resonator(vowel.frequency[k], vowel.bandwidth[k], fs);

    constexpr double halfRootPi = 0.88622692545275801365;
    const double periodDeviation = voicing.jitter * halfRootPi;
    const double amplitudeDeviation = voicing.shimmer * halfRootPi;
    Random random(voicing.seed);
    double periodScale = 1.0;
    double amplitude = 1.0;

    std::vector<float> out(static_cast<size_t>(n));
    double phase = 0.0;
    double previousFlow = 0.0;
    std::vector<double> voiced(static_cast<size_t>(n));
    std::vector<double> breath(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        double flow = 0.0;
        for (int k = 0; k < oversampling; ++k)
        {
            phase += pitchHz((i * oversampling + k) / fastRate) / (periodScale * fastRate);
            if (phase >= 1.0)
            {
                phase -= std::floor(phase);
                periodScale = std::max(0.5, 1.0 + periodDeviation * random.gaussian());
                amplitude = std::max(0.0, 1.0 + amplitudeDeviation * random.gaussian());
            }
            flow = amplitude * rosenbergPulse(phase);
            for (Section& s : antiAlias)
                flow = s.step(flow);
        }
        // Lip radiation: the first difference of the flow.
        double v = flow - previousFlow;
        previousFlow = flow;
        for (Section& s : formants)
            v = s.step(v);
        voiced[static_cast<size_t>(i)] = v;
        if (std::isfinite(voicing.hnrDb))
        {
            double b = random.gaussian();
            for (Section& s : breathFormants)
                b = s.step(b);
            breath[static_cast<size_t>(i)] = b;
        }
    }
    double voicedPower = 0.0;
    double breathPower = 0.0;
    for (size_t i = 0; i < voiced.size(); ++i)
    {
        voicedPower += voiced[i] * voiced[i];
        breathPower += breath[i] * breath[i];
    }
    const double breathGain =
        breathPower > 0.0 ? std::sqrt(voicedPower / breathPower * std::pow(10.0, -voicing.hnrDb / 10.0))
                          : 0.0;
    const double gain = 0.1 / std::sqrt((voicedPower + breathGain * breathGain * breathPower) / n);
    for (size_t i = 0; i < voiced.size(); ++i)
        out[i] = static_cast<float>(gain * (voiced[i] + breathGain * breath[i]));
    return out;
}

/** Frequency of a MIDI note, Hz. */
inline double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

} // namespace sungvowel
