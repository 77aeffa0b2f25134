// The engine's scalar algorithm as it stood before the band loop was vectorised, rewritten as free functions
// on a voc::Engine. Do not optimise this file: it is the yardstick of VectorisedEngineTests.

#include "ScalarReference.h"

#include "engine/Biquad.h"
#include "engine/Oscillator.h"
#include "engine/PeriodSearch.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace vocref
{

using namespace voc;

namespace
{

/** Envelope follower step: attack coefficient while the rectified input is above the envelope. */
[[nodiscard]] inline float followEnvelope(float env, float a, float attackCoef, float releaseCoef) noexcept
{
    const float k = a > env ? attackCoef : releaseCoef;
    return a + (env - a) * k;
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

/** Envelope rise per sample (time constant 250 samples) and fall (2500 samples). */
constexpr float kAttackRate = 0.004f;
constexpr float kReleaseRate = 0.0004f;
/** Level below which a released slot ends. */
constexpr float kSilentLevel = 0.0001f;
/** Glide share per sample towards the target frequency; Harmony's chord voices glide with a 1 ms time
    constant. */
constexpr float kGlideRate = 0.002f;
constexpr float kHarmonyGlideSeconds = 0.001f;

/** A chord slot sounds unless its interval is below -98 (the table writes -99). */
[[nodiscard]] inline bool isWanted(int32_t interval) noexcept
{
    return interval >= -98;
}

/** Frequency in Hz of MIDI key `note` shifted by `octave` octaves. */
[[nodiscard]] inline float midiNoteFrequency(int32_t octave, int32_t note) noexcept
{
    return 440.0f * std::exp2(static_cast<float>(12 * octave + note - 69) / 12.0f);
}

/** Decimated samples between detections (12 ms at 12 kHz). */
constexpr int32_t kDetectionHop = 144;
/** Samples between retunes of the chord voices. */
constexpr int32_t kRetuneInterval = 64;
/** Mean square below which the window counts as silence, over the newest half of the history. */
constexpr float kEnergyGate = 0.000001f;
constexpr int kEnergyLength = kRingSize / 2;
/** Tracked pitch range, Hz. */
constexpr float kLowestPitch = 55.0f;
constexpr float kHighestPitch = 1000.0f;
/** Jump (semitones) taken at once when two detections agree on it; agreement, semitones; time constant of
    the smoothing while they agree, s. */
constexpr float kPitchJump = 7.0f;
constexpr float kAgreement = 0.5f;
constexpr float kFollowSeconds = 0.003f;

/** YIN difference d(tau): the newest `length` samples against the same stretch tau samples earlier. */
[[nodiscard]] float difference(const float* w, int tau, int length) noexcept
{
    float d = 0.0f;
    for (int j = kRingSize - length; j < kRingSize; ++j)
    {
        const float diff = w[j] - w[j - tau];
        d += diff * diff;
    }
    return d;
}

void retuneChordVoices(Engine& e) noexcept;

void setupChordVoices(Engine& e) noexcept
{
    for (int j = 0; j < kChordVoices; ++j)
    {
        Voice& v = e.voices[j];
        const bool wanted = isWanted(e.intervals[j]);
        if (wanted && !v.active)
        {
            // freq and phases carry over: a new chord voice glides in from where the slot last was.
            v.active = true;
            v.level = 0.0f;
            v.velocity = 0.8f;
        }
        // A chord voice holds no key, also when it takes over a slot whose MIDI note still sounds:
        // otherwise that old key would be published as held for as long as the chord plays.
        if (wanted)
            v.note = -1;
        v.gate = wanted;
    }
    for (int j = kChordVoices; j < kNumVoices; ++j)
        e.voices[j].gate = false;

    if (e.source == Robot)
        e.basePitch = e.robotNote;
    retuneChordVoices(e);
}

void retuneChordVoices(Engine& e) noexcept
{
    for (int j = 0; j < kChordVoices; ++j)
        if (isWanted(e.intervals[j]))
            e.voices[j].targetFreq = chordVoiceFrequency(e.octave, e.intervals[j], e.basePitch);
}

CarrierShape carrierShape(const Engine& e) noexcept
{
    CarrierShape shape;
    shape.fs = static_cast<float>(e.sampleRate);
    shape.detune = std::exp2((22.0f * e.ensemble + 2.0f) / 1200.0f); // 2 cents at 0, 24 cents at 1
    shape.spread = 0.4f + 0.6f * e.ensemble;
    shape.wave = e.wave;
    shape.glide =
        e.source == Harmony ? 1.0f - std::exp(-1.0f / (kHarmonyGlideSeconds * shape.fs)) : kGlideRate;
    return shape;
}

void renderVoices(Engine& e, const CarrierShape& shape, float& left, float& right) noexcept
{
    left = 0.0f;
    right = 0.0f;
    for (auto& v : e.voices)
    {
        if (!v.active)
            continue;

        const float target = v.gate ? v.velocity : 0.0f;
        v.level += (target - v.level) * (target > v.level ? kAttackRate : kReleaseRate);
        if (!v.gate && v.level < kSilentLevel)
        {
            v.active = false;
            continue;
        }

        v.freq += (v.targetFreq - v.freq) * shape.glide;
        const float dt = v.freq / shape.fs;
        const float dtUp = dt * shape.detune;
        const float dtDown = dt / shape.detune;
        v.phase = advancePhase(v.phase, dt);
        v.phaseUp = advancePhase(v.phaseUp, dtUp);
        v.phaseDown = advancePhase(v.phaseDown, dtDown);

        const float outC = oscillatorSample(v.phase, dt, shape.wave);
        const float outU = oscillatorSample(v.phaseUp, dtUp, shape.wave);
        const float outD = oscillatorSample(v.phaseDown, dtDown, shape.wave);

        // The upward copy goes left and the downward copy right: the e.ensemble's stereo spread.
        left += v.level * (outC + shape.spread * outU);
        right += v.level * (outC + shape.spread * outD);
    }
}

void smoothTrackedPitch(Engine& e) noexcept
{
    // After a failed detection the pitch stays where it was, and a lone detection waits for the next.
    if (!e.pitchValid || !e.pitchConfirmed)
        return;

    const float n = e.snap ? std::round(e.detectedNote) : e.detectedNote;
    e.smoothedNote += (n - e.smoothedNote) * e.followShare;
    if (std::fabs(n - e.smoothedNote) > kPitchJump)
        e.smoothedNote = n;
}

LagRange lagRange(const Engine& e) noexcept
{
    // Periods from 60 Hz (longest lag) to 900 Hz (shortest).
    LagRange range;
    const auto longest = static_cast<int32_t>(e.trackerRate / 60.0f);
    range.maxLag = longest > 0 ? std::min(longest, int32_t{ kRingSize / 2 - 1 }) : 0;
    const auto shortest = static_cast<int32_t>(e.trackerRate / 900.0f);
    range.minLag = shortest < 3 ? 2 : shortest;
    return range;
}

PeriodEstimate estimatePeriod(const Engine& e) noexcept
{
    PeriodEstimate estimate;

    // Oldest first: w[kRingSize - 1] is the newest decimated sample.
    float w[kRingSize];
    for (int k = 0; k < kRingSize; ++k)
        w[k] = e.ring[static_cast<size_t>((e.ringPos + k) % kRingSize)];

    float energy = 0.0f;
    for (int k = kRingSize - kEnergyLength; k < kRingSize; ++k)
        energy += w[k] * w[k];
    energy = energy / static_cast<float>(kEnergyLength);
    if (energy < kEnergyGate)
        return estimate;

    const LagRange range = lagRange(e);
    if (range.maxLag <= 0)
        return estimate;

    // The decisions are the engine's own (PeriodSearch.h); only the sums are plain here.
    const auto plainDifference = [&w](int tau, int length) { return difference(w, tau, length); };
    const periodsearch::Period found = periodsearch::searchPeriod(plainDifference, range, energy, w);
    if (found.lag == 0 || !periodsearch::comparedStretchVoiced(w, found.lag, kEnergyGate))
        return estimate;
    estimate.lag = found.lag;
    estimate.period = found.period;
    estimate.frequency = e.trackerRate / found.period;
    estimate.valid = estimate.frequency >= kLowestPitch && estimate.frequency <= kHighestPitch;
    return estimate;
}

void detectPitch(Engine& e) noexcept
{
    const PeriodEstimate estimate = estimatePeriod(e);
    const bool wasValid = e.pitchValid;
    e.pitchValid = estimate.valid;
    e.pitchConfirmed = false;
    if (!estimate.valid)
        return;
    const float note = 12.0f * std::log2(estimate.frequency / 440.0f) + 69.0f;
    e.pitchConfirmed = wasValid && std::fabs(note - e.detectedNote) <= kAgreement;
    e.followShare = 1.0f - std::exp(-1.0f / (kFollowSeconds * static_cast<float>(e.sampleRate)));
    e.detectedNote = note;
}

void trackPitch(Engine& e, float x) noexcept
{
    // Two one-pole low-passes against aliasing before the boxcar e.decimation.
    e.lp1 += (x - e.lp1) * 0.25f;
    e.lp2 += (e.lp1 - e.lp2) * 0.25f;
    e.decimSum += e.lp2;

    if (++e.decimCount >= e.decimation)
    {
        e.ring[static_cast<size_t>(e.ringPos)] = e.decimSum / static_cast<float>(e.decimation);
        e.ringPos = (e.ringPos + 1) % kRingSize;
        e.decimSum = 0.0f;
        e.decimCount = 0;

        if (e.hopCount++ >= kDetectionHop - 1)
        {
            e.hopCount = 0;
            detectPitch(e);
        }
    }

    smoothTrackedPitch(e);

    if (e.retuneCount++ >= kRetuneInterval - 1)
    {
        e.retuneCount = 0;
        e.basePitch = e.smoothedNote;
        retuneChordVoices(e);
    }
}

/** The bands as the engine runs them, on the Band records, in float. */
struct FloatBands
{
    void run(Engine& e, int numBands, float x, float left, float right, double& outLeft,
             double& outRight) noexcept
    {
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        for (int b = 0; b < numBands; ++b)
        {
            Band& bd = e.band[b];
            const float y = processCascade(bd.analysis, x);
            if (!e.hold)
                bd.env = followEnvelope(bd.env, std::fabs(y), e.attackCoef, e.releaseCoef);

            const float yl = processCascade(bd.synthLeft, left);
            const float yr = processCascade(bd.synthRight, right);
            const float m = (std::fabs(yl) + std::fabs(yr)) / 2.0f;
            bd.carrierLevel = m + (bd.carrierLevel - m) * e.carrierCoef;

            // The floor caps the gain of a carrier e.band that falls silent at env / 0.002.
            const float g = bd.env / std::max(0.002f, bd.carrierLevel);
            sumLeft += bd.weight * g * yl;
            sumRight += bd.weight * g * yr;
        }
        outLeft = sumLeft;
        outRight = sumRight;
    }
};

/** The same in double, on the records' coefficients and a state of its own. */
struct DoubleBands
{
    ExactBands& s;

    static double section(const Biquad& q, double (&z)[2], double x) noexcept
    {
        const double y = double(q.b0) * x + z[0];
        z[0] = double(q.b1) * x - double(q.a1) * y + z[1];
        z[1] = double(q.b2) * x - double(q.a2) * y;
        return y;
    }

    void run(Engine& e, int numBands, float x, float left, float right, double& outLeft,
             double& outRight) noexcept
    {
        outLeft = 0.0;
        outRight = 0.0;
        for (int b = 0; b < numBands; ++b)
        {
            const Band& bd = e.band[b];
            double(&z)[6][2] = s.z[b];
            const double y = section(bd.analysis[1], z[1], section(bd.analysis[0], z[0], x));
            if (!e.hold)
            {
                const double a = std::fabs(y);
                const double k = a > s.env[b] ? e.attackCoef : e.releaseCoef;
                s.env[b] = a + (s.env[b] - a) * k;
            }
            const double yl = section(bd.synthLeft[1], z[3], section(bd.synthLeft[0], z[2], left));
            const double yr = section(bd.synthRight[1], z[5], section(bd.synthRight[0], z[4], right));
            const double m = (std::fabs(yl) + std::fabs(yr)) / 2.0;
            s.carrierLevel[b] = m + (s.carrierLevel[b] - m) * double(e.carrierCoef);
            const double g = s.env[b] / std::max(0.002, s.carrierLevel[b]);
            outLeft += double(bd.weight) * g * yl;
            outRight += double(bd.weight) * g * yr;
        }
    }
};

/** The limiter inside the DC servo: the output's integral and double integral fed back before the knee. */
float limitWithoutDc(const Engine& e, DcServo& servo, float v) noexcept
{
    const float y = softLimit(v - servo.sum);
    const float slowStep = e.dcServoSlowRate * servo.fast;
    servo.sum = (servo.sum + slowStep) + e.dcServoFastRate * (1.0f + e.dcServoSlowRate) * y;
    servo.fast += e.dcServoFastRate * y;
    return y;
}

template <typename Bands>
void processWith(Engine& e, Bands bands, const float* voice, const float* sideLeft, const float* sideRight,
                 float* outLeft, float* outRight, int numSamples) noexcept
{
    if (e.source == Robot || e.source == Harmony)
        setupChordVoices(e);

    const CarrierShape shape = carrierShape(e);
    const int numBands = std::clamp(e.activeBands, 0, kMaxBands);

    for (int t = 0; t < numSamples; ++t)
    {
        const float x = voice[t];

        if (e.source == Harmony)
            trackPitch(e, x);

        float left = 0.0f;
        float right = 0.0f;
        if (e.source == Sidechain)
        {
            if (sideLeft != nullptr)
            {
                left = sideLeft[t];
                right = sideRight != nullptr ? sideRight[t] : sideLeft[t];
            }
        }
        else
        {
            renderVoices(e, shape, left, right);
        }

        if (e.noise > 0.0f)
        {
            const uint32_t s1 = nextNoiseState(e.noiseState);
            const uint32_t s2 = nextNoiseState(s1);
            e.noiseState = s2;
            const float u1 = noiseValue(s1);
            const float u2 = noiseValue(s2);
            // The right channel's e.noise is only partly correlated with the left's, for width.
            left += 1.5f * e.noise * u1;
            right += 1.5f * e.noise * (0.6f * u1 + 0.4f * u2);
        }

        double sumLeft = 0.0;
        double sumRight = 0.0;
        bands.run(e, numBands, x, left, right, sumLeft, sumRight);

        // The high-pass runs whatever the amount, so raising it later finds no stale state.
        const float h = processCascade(e.sibilanceHp, x);
        const float s = 1.4f * e.sibilance * h;

        // float sums give float arithmetic here, as the engine's; the exact ones are rounded only at the end.
        if constexpr (std::is_same_v<Bands, FloatBands>)
        {
            outLeft[t] = limitWithoutDc(e, e.dcServo[0], (static_cast<float>(sumLeft) + s) * e.makeup);
            outRight[t] = limitWithoutDc(e, e.dcServo[1], (static_cast<float>(sumRight) + s) * e.makeup);
        }
        else
        {
            outLeft[t] =
                limitWithoutDc(e, e.dcServo[0], static_cast<float>((sumLeft + s) * double(e.makeup)));
            outRight[t] =
                limitWithoutDc(e, e.dcServo[1], static_cast<float>((sumRight + s) * double(e.makeup)));
        }
    }
}

} // namespace

void process(Engine& e, const float* voice, const float* sideLeft, const float* sideRight, float* outLeft,
             float* outRight, int numSamples) noexcept
{
    processWith(e, FloatBands{}, voice, sideLeft, sideRight, outLeft, outRight, numSamples);
}

void processExact(Engine& e, ExactBands& state, const float* voice, const float* sideLeft,
                  const float* sideRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    processWith(e, DoubleBands{ state }, voice, sideLeft, sideRight, outLeft, outRight, numSamples);
}

} // namespace vocref
