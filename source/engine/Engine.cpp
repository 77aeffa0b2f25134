#include "engine/Engine.h"
#include "engine/BandLanes.h"

#include <algorithm>
#include <cmath>

namespace voc
{

namespace
{

/** One-pole coefficient for a time constant of `seconds`: share of the old value kept per sample. */
[[nodiscard]] float onePoleCoefficient(float seconds, float fs) noexcept
{
    return std::exp(-1.0f / (seconds * fs));
}

/** Uniform value in [-1, 1] from the top 23 bits of a generator state. */
[[nodiscard]] inline float noiseValue(uint32_t s) noexcept
{
    return 2.0f * static_cast<float>(s >> 9) / 8388607.0f - 1.0f;
}

/** Numerical Recipes linear congruential step, modulo 2^32. */
[[nodiscard]] inline uint32_t nextNoiseState(uint32_t s) noexcept
{
    return 1664525u * s + 1013904223u;
}

} // namespace

Engine::Engine()
    : ring(kRingSize, 0.0f)
{
}

void Engine::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    const float fs = static_cast<float>(sampleRate);

    // Pitch tracker: decimate to about 12 kHz.
    decimation = std::max(1, static_cast<int32_t>(std::lround(sampleRate / 12000.0)));
    trackerRate = static_cast<float>(sampleRate / decimation);
    ring.assign(kRingSize, 0.0f);
    ringPos = 0;
    decimCount = 0;
    hopCount = 0;
    decimSum = 0.0f;
    lp1 = 0.0f;
    lp2 = 0.0f;
    detectedNote = -1.0f;
    pitchValid = false;
    smoothedNote = 48.0f;

    // Sibilance: a fourth-order high-pass at 5 kHz, kept below Nyquist at low rates.
    const BiquadCoefficients hp = highPassCoefficients(std::min(0.45f * fs, 5000.0f), fs);
    for (auto& section : sibilanceHp)
        section.setCoefficients(hp);

    for (auto& b : band)
    {
        for (int s = 0; s < 2; ++s)
        {
            b.analysis[s].reset();
            b.synthLeft[s].reset();
            b.synthRight[s].reset();
        }
        b.env = 0.0f;
        b.carrierLevel = 0.0f;
    }
    for (auto& section : sibilanceHp)
        section.reset();

    // Phases, frequencies, velocity and age are kept: voiceCounter runs on, so the stamps stay ordered.
    for (auto& v : voices)
    {
        v.active = false;
        v.gate = false;
        v.level = 0.0f;
        v.note = -1;
    }

    source = Midi;
    bands = 20;
    formant = 0.0f;
    wave = 0.0f;
    noise = 0.0f;
    ensemble = 0.3f;
    octave = 0;
    attackMs = 2.0f;
    releaseMs = 60.0f;
    sibilance = 0.3f;
    resonance = 0.5f;
    robotNote = 48.0f;
    intervals[0] = 0;
    intervals[1] = kSilentInterval;
    intervals[2] = kSilentInterval;
    intervals[3] = kSilentInterval;
    snap = true;
    hold = false;

    buildBank();

    // 2 ms attack, 60 ms release, 10 ms carrier smoothing.
    attackCoef = onePoleCoefficient(0.002f, fs);
    releaseCoef = onePoleCoefficient(0.06f, fs);
    carrierCoef = onePoleCoefficient(0.01f, fs);
}

void Engine::updateEnvelopeCoefficients() noexcept
{
    const float fs = static_cast<float>(sampleRate);
    attackCoef = onePoleCoefficient(std::max(attackMs, 0.1f) * 0.001f, fs);
    releaseCoef = onePoleCoefficient(std::max(releaseMs, 1.0f) * 0.001f, fs);
    carrierCoef = onePoleCoefficient(0.01f, fs);
}

void Engine::process(const float* voice, const float* sideLeft, const float* sideRight, float* outLeft,
                     float* outRight, int numSamples) noexcept
{
    if (source == Robot || source == Harmony)
        setupChordVoices();
    if (numSamples <= 0)
        return;

    const CarrierShape shape = carrierShape();
    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    const BandControls controls{ hold, attackCoef, releaseCoef, carrierCoef };

    BandLanes lanes;
    loadBandLanes(lanes, band, numBands);

    // Bands are independent of the tracker, the voices and the sibilance path within a sample, so each
    // chunk runs in three passes: carrier, band kernel, output.
    float carrierLeft[kBandChunk];
    float carrierRight[kBandChunk];
    float sumLeft[kBandChunk];
    float sumRight[kBandChunk];
    for (int start = 0; start < numSamples; start += kBandChunk)
    {
        const int count = std::min(kBandChunk, numSamples - start);
        const float* x = voice + start;

        for (int t = 0; t < count; ++t)
        {
            if (source == Harmony)
                trackPitch(x[t]);

            float left = 0.0f;
            float right = 0.0f;
            if (source == Sidechain)
            {
                if (sideLeft != nullptr)
                {
                    left = sideLeft[start + t];
                    right = sideRight != nullptr ? sideRight[start + t] : sideLeft[start + t];
                }
            }
            else
            {
                renderVoices(shape, left, right);
            }

            if (noise > 0.0f)
            {
                const uint32_t s1 = nextNoiseState(noiseState);
                const uint32_t s2 = nextNoiseState(s1);
                noiseState = s2;
                const float u1 = noiseValue(s1);
                const float u2 = noiseValue(s2);
                // The right channel's noise is only partly correlated with the left's, for width.
                left += 1.5f * noise * u1;
                right += 1.5f * noise * (0.6f * u1 + 0.4f * u2);
            }
            carrierLeft[t] = left;
            carrierRight[t] = right;
        }

        runBandLanes(lanes, controls, x, carrierLeft, carrierRight, sumLeft, sumRight, count);

        const float sibilanceGain = 1.4f * sibilance;
        for (int t = 0; t < count; ++t)
        {
            // The high-pass runs whatever the amount, so raising it later finds no stale state.
            const float s = sibilanceGain * processCascade(sibilanceHp, x[t]);
            outLeft[start + t] = softLimit((sumLeft[t] + s) * makeup);
            outRight[start + t] = softLimit((sumRight[t] + s) * makeup);
        }
    }

    storeBandLanes(lanes, band, numBands);
}

} // namespace voc
