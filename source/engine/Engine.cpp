#include "engine/Engine.h"
#include "engine/BandLanes.h"
#include "engine/NoiseLanes.h"
#include "engine/VoiceLanes.h"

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

/** The side-chain carrier of samples start.. into left and right; a mono side chain feeds both. */
void copySidechain(const float* sideLeft, const float* sideRight, int start, float* left, float* right,
                   int count) noexcept
{
    if (sideLeft == nullptr)
    {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return;
    }
    const float* rightSource = sideRight != nullptr ? sideRight : sideLeft;
    std::copy(sideLeft + start, sideLeft + start + count, left);
    std::copy(rightSource + start, rightSource + start + count, right);
}

/** A band as after preparation: filters cleared, envelope and carrier level at rest. */
void resetBand(Band& b) noexcept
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
    pitchConfirmed = false;
    smoothedNote = 48.0f;

    // Sibilance: a fourth-order high-pass at 5 kHz, kept below Nyquist at low rates.
    const BiquadCoefficients hp = highPassCoefficients(std::min(0.45f * fs, 5000.0f), fs);
    for (auto& section : sibilanceHp)
        section.setCoefficients(hp);

    for (auto& b : band)
        resetBand(b);
    bankChanged();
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

void Engine::writeOutput(const float* sumLeft, const float* sumRight, const float* x, float* outLeft,
                         float* outRight, int count) noexcept
{
    // The high-pass runs whatever the amount, so raising it later finds no stale state.
    float sibilant[kBandChunk];
    count = std::min(count, kBandChunk);
    highPassCascade(sibilanceHp, x, sibilant, count);
    const float sibilanceGain = 1.4f * sibilance;
    for (int t = 0; t < count; ++t)
        sibilant[t] *= sibilanceGain;

    // Made up in one pass that vectorises; the limiter's knee only where a sample reaches it.
    const float gain = makeup;
    float* __restrict left = outLeft;
    float* __restrict right = outRight;
    int knee = 0;
    for (int t = 0; t < count; ++t)
    {
        left[t] = (sumLeft[t] + sibilant[t]) * gain;
        right[t] = (sumRight[t] + sibilant[t]) * gain;
        knee |= static_cast<int>(std::fabs(left[t]) >= kKneeStart)
                | static_cast<int>(std::fabs(right[t]) >= kKneeStart);
    }
    if (knee == 0)
        return;
    for (int t = 0; t < count; ++t)
    {
        outLeft[t] = softLimit(outLeft[t]);
        outRight[t] = softLimit(outRight[t]);
    }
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

    BandLanes& lanes = bandLanes;
    if (lanesBands != numBands || lanesVersion != bankVersion)
    {
        loadBandLanes(lanes, band, numBands);
        lanesBands = numBands;
        lanesVersion = bankVersion;
    }
    else
    {
        // The lanes hold the running state from the last call (see bankChanged).
        clearPaddingLanes(lanes);
    }
    // In Sidechain the slots are not advanced at all.
    const bool ownVoices = source != Sidechain;
    VoiceLanes voiceLanes;
    if (ownVoices)
        loadVoiceLanes(voiceLanes, voices);
    // The smoothing goal changes only with a detection (or snap, between calls): rounded once per change.
    float goal = pitchGoal();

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

        if (ownVoices)
        {
            // The tracker runs ahead over the chunk; a retune at sample t applies from that sample on, so
            // the voices run in stretches between retunes.
            int rendered = 0;
            for (int tracked = 0; source == Harmony && tracked < count;)
            {
                tracked += trackPitchUntilRetune(x + tracked, count - tracked, goal);
                // retuneCount is 0 right after a retune, here at sample tracked - 1.
                if (retuneCount != 0)
                    break;
                runVoiceLanes(voiceLanes, shape, carrierLeft + rendered, carrierRight + rendered,
                              tracked - 1 - rendered);
                rendered = tracked - 1;
                loadVoiceTargets(voiceLanes, voices);
            }
            runVoiceLanes(voiceLanes, shape, carrierLeft + rendered, carrierRight + rendered,
                          count - rendered);
        }
        else
        {
            copySidechain(sideLeft, sideRight, start, carrierLeft, carrierRight, count);
        }

        if (noise > 0.0f)
            addNoiseLanes(noiseState, noise, carrierLeft, carrierRight, count);

        runBandLanes(lanes, controls, x, carrierLeft, carrierRight, sumLeft, sumRight, count);

        writeOutput(sumLeft, sumRight, x, outLeft + start, outRight + start, count);
    }

    storeBandLanes(lanes, band, numBands);
    if (ownVoices)
        storeVoiceLanes(voiceLanes, voices);
    recoverRunawayState(outLeft, outRight, numSamples);
}

bool Engine::recoverRunawayState(float* outLeft, float* outRight, int numSamples) noexcept
{
    // One sum per record: a NaN, an infinity or a runaway value anywhere in it fails the one comparison.
    const auto runaway = [](float sum) { return !(sum <= kRunawayLevel); };
    const auto sectionSum = [](const Biquad& q) { return std::fabs(q.z1) + std::fabs(q.z2); };
    bool reset = false;

    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    for (int i = 0; i < numBands; ++i)
    {
        Band& b = band[i];
        float sum = std::fabs(b.env) + std::fabs(b.carrierLevel);
        for (int s = 0; s < 2; ++s)
            sum += sectionSum(b.analysis[s]) + sectionSum(b.synthLeft[s]) + sectionSum(b.synthRight[s]);
        if (!runaway(sum))
            continue;
        resetBand(b);
        bankChanged();
        reset = true;
    }

    if (runaway(sectionSum(sibilanceHp[0]) + sectionSum(sibilanceHp[1])))
    {
        for (auto& section : sibilanceHp)
            section.reset();
        reset = true;
    }

    // The tracker's history feeds its period search: one overflowed value there spoils every detection
    // until it leaves the ring, so the ring is summed too (in Harmony, the only source that reads it).
    float trackerSum = std::fabs(lp1) + std::fabs(lp2) + std::fabs(decimSum);
    if (source == Harmony)
    {
        float partial[8] = {};
        for (size_t i = 0; i + 8 <= ring.size(); i += 8)
            for (size_t k = 0; k < 8; ++k)
                partial[k] += std::fabs(ring[i + k]);
        for (const float p : partial)
            trackerSum += p;
    }
    if (runaway(trackerSum))
    {
        std::fill(ring.begin(), ring.end(), 0.0f);
        lp1 = 0.0f;
        lp2 = 0.0f;
        decimSum = 0.0f;
        decimCount = 0;
        reset = true;
    }
    // The pitch goes on from where it was unless it is itself wrong: it tunes every chord voice.
    if (runaway(std::fabs(detectedNote) + std::fabs(smoothedNote) + std::fabs(basePitch)))
    {
        detectedNote = -1.0f;
        pitchValid = false;
        pitchConfirmed = false;
        smoothedNote = 48.0f;
        basePitch = 48.0f;
        reset = true;
    }

    for (auto& v : voices)
    {
        if (!runaway(std::fabs(v.level) + std::fabs(v.freq) + std::fabs(v.targetFreq) + std::fabs(v.phase)
                     + std::fabs(v.phaseUp) + std::fabs(v.phaseDown)))
            continue;
        v = Voice{};
        reset = true;
    }

    if (reset && numSamples > 0)
    {
        std::fill(outLeft, outLeft + numSamples, 0.0f);
        std::fill(outRight, outRight + numSamples, 0.0f);
    }
    return reset;
}

} // namespace voc
