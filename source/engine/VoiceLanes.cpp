#include "engine/VoiceLanes.h"

#include "engine/LaneClones.h"
#include "engine/Simd.h"

#include <cstdint>
#include <xmmintrin.h>

namespace voc
{

namespace
{

// GCC vector extensions, one lane per slot; each clone lowers them to its own instruction set.
using Vec = float __attribute__((vector_size(kNumVoices * sizeof(float))));
using VecBits = int32_t __attribute__((vector_size(kNumVoices * sizeof(float))));

/** Envelope rise per sample (time constant 250 samples) and fall (2500 samples), as Voices.cpp. */
constexpr float kAttackRate = 0.004f;
constexpr float kReleaseRate = 0.0004f;
/** Level below which a released slot ends. */
constexpr float kSilentLevel = 0.0001f;
/** Glide share per sample towards the target frequency. */
constexpr float kGlideRate = 0.002f;
/** From 2^23 up every float is a whole number and is its own floor. */
constexpr float kWholeFloats = 8388608.0f;

[[gnu::always_inline]] inline Vec splat(float s) noexcept
{
    return Vec{} + s;
}

/** floor for non-negative lanes, exact: truncation below 2^23, the value itself above. */
[[gnu::always_inline]] inline Vec floorNonNegative(const Vec& x) noexcept
{
    const Vec clipped = x < kWholeFloats ? x : splat(kWholeFloats);
    const Vec truncated = __builtin_convertvector(__builtin_convertvector(clipped, VecBits), Vec);
    return x < kWholeFloats ? truncated : x;
}

/**
 * advancePhase per lane. With smallSteps (every phase below 1 and every increment below 1) the wrapped
 * phase lies below 2, so its floor is exactly 1.
 */
template <bool smallSteps>
[[gnu::always_inline]] inline Vec advance(const Vec& phase, const Vec& increment) noexcept
{
    const Vec p = phase + increment;
    if (smallSteps)
        return p >= 1.0f ? p - 1.0f : p;
    return p >= 1.0f ? p - floorNonNegative(p) : p;
}

/** blep per lane, without branches: one division serves whichever side of the wrap the phase is on. */
[[gnu::always_inline]] inline Vec blepLanes(const Vec& t, const Vec& i) noexcept
{
    const VecBits rising = t < i;
    const VecBits falling = t > 1.0f - i;
    const Vec u = (rising ? t : t - 1.0f) / i;
    const Vec twiceU = 2.0f * u;
    const Vec squareU = u * u;
    const Vec afterWrap = twiceU - squareU - 1.0f;
    const Vec beforeWrap = squareU + twiceU + 1.0f;
    return rising ? afterWrap : (falling ? beforeWrap : Vec{});
}

/** True when any lane of m has a bit set: the two halves folded, then the SSE sign-bit mask. */
[[gnu::always_inline]] inline bool anyLane(const VecBits& m) noexcept
{
    using Half = float __attribute__((vector_size(16)));
    using HalfBits = int32_t __attribute__((vector_size(16)));
    const HalfBits folded =
        __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
    // Lanes are all ones or all zeros, so the sign bits tell them apart.
    return _mm_movemask_ps(reinterpret_cast<Half>(folded)) != 0;
}

/**
 * oscillatorSample per lane: saw morphing to square, for the lanes in `sounding`. The square needs the
 * correction at p and at the half-cycle point q. With smallSteps (increments below 0.2) at most one of the
 * two is non-zero, so a single correction at whichever phase is near its step serves both; and as most
 * samples find no sounding lane near a step, the corrections are then skipped: subtracting and adding a
 * zero correction leaves the saw and the square exactly as they are.
 */
template <bool smallSteps>
[[gnu::always_inline]] inline Vec oscillatorLanes(const Vec& p, const Vec& i, const Vec& wave,
                                                  const VecBits& sounding) noexcept
{
    Vec q = p + 0.5f;
    q = q >= 1.0f ? q - 1.0f : q;
    const Vec sign = p < 0.5f ? splat(1.0f) : splat(-1.0f);
    const Vec ramp = 2.0f * p - 1.0f;
    if (smallSteps)
    {
        const Vec lastStretch = 1.0f - i;
        const VecBits nearP = (p < i) | (p > lastStretch);
        const VecBits nearQ = (q < i) | (q > lastStretch);
        if (!anyLane((nearP | nearQ) & sounding))
            return ramp + wave * (sign - ramp);

        const Vec correction = blepLanes(nearP ? p : q, i);
        const Vec atP = nearP ? correction : Vec{};
        // sign + atP - atQ: one of the two is zero, and subtracting the other is adding it negated.
        const Vec signedCorrection = nearP ? correction : -correction;
        const Vec saw = ramp - atP;
        const Vec square = sign + signedCorrection;
        return saw + wave * (square - saw);
    }
    const Vec atP = blepLanes(p, i);
    const Vec saw = ramp - atP;
    const Vec square = sign + atP - blepLanes(q, i);
    return saw + wave * (square - saw);
}

/** Rows of eight samples (one lane per slot) turned into columns (one lane per sample). */
[[gnu::always_inline]] inline void transpose(const Vec* rows, Vec* columns) noexcept
{
    Vec t[8];
    for (int k = 0; k < 8; k += 2)
    {
        t[k] = __builtin_shufflevector(rows[k], rows[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(rows[k], rows[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Vec s[8];
    for (int k = 0; k < 8; k += 4)
    {
        s[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        s[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        s[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        s[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k)
    {
        columns[k] = __builtin_shufflevector(s[k], s[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        columns[k + 4] = __builtin_shufflevector(s[k], s[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/** Samples per pass of the slot sum: one transposed block of lanes. */
constexpr int kSumBlock = 8;
static_assert(kSumBlock == kNumVoices, "the transposed sum turns one lane per slot into one per sample");

/**
 * The per-sample sums over the slots of n <= kSumBlock rows, in slot order from 0 as the scalar loop adds
 * them, into out[0..n-1]. Rows n and up of a partial block are padding and are overwritten.
 */
[[gnu::always_inline]] inline void sumSlots(Vec* rows, float* out, int n) noexcept
{
    for (int k = n; k < kSumBlock; ++k)
        rows[k] = Vec{};
    Vec columns[kNumVoices];
    transpose(rows, columns);
    Vec sum{};
    for (const Vec& c : columns)
        sum += c;
    if (n == kSumBlock)
    {
        simd::store(out, sum);
        return;
    }
    for (int k = 0; k < n; ++k)
        out[k] = sum[k];
}

/** Every phase below 1 and every frequency the glide can reach below 0.19 fs in every copy. */
[[gnu::always_inline]] inline bool takesSmallSteps(const VoiceLanes& lanes,
                                                   const CarrierShape& shape) noexcept
{
    // The glide never leaves the range between freq and targetFreq.
    const float highest = 0.19f * shape.fs / shape.detune;
    bool small = true;
    for (int s = 0; s < kNumVoices; ++s)
        small = small && lanes.phase[s] < 1.0f && lanes.phaseUp[s] < 1.0f && lanes.phaseDown[s] < 1.0f
                && lanes.freq[s] < highest && lanes.targetFreq[s] < highest;
    return small;
}

/**
 * runVoiceLanes with the wrap and the corrections simplified when smallSteps holds. With steady (every
 * active slot's key held) no slot can end within the call, so the lanes are advanced without masks and the
 * slots that do not sound get their state back at the end.
 */
template <bool smallSteps, bool steady>
[[gnu::always_inline]] inline void renderLanes(VoiceLanes& lanes, const CarrierShape& shape, float* left,
                                               float* right, int count) noexcept
{
    VecBits active = simd::load<VecBits>(lanes.active);
    const VecBits gate = simd::load<VecBits>(lanes.gate);
    Vec level = simd::load<Vec>(lanes.level);
    Vec freq = simd::load<Vec>(lanes.freq);
    Vec phase = simd::load<Vec>(lanes.phase);
    Vec phaseUp = simd::load<Vec>(lanes.phaseUp);
    Vec phaseDown = simd::load<Vec>(lanes.phaseDown);
    const Vec target = gate ? simd::load<Vec>(lanes.velocity) : Vec{};
    const Vec targetFreq = simd::load<Vec>(lanes.targetFreq);
    const Vec fs = splat(shape.fs);
    const Vec detune = splat(shape.detune);
    const Vec spread = splat(shape.spread);
    const Vec wave = splat(shape.wave);

    for (int first = 0; first < count; first += kSumBlock)
    {
        const int n = count - first < kSumBlock ? count - first : kSumBlock;
        Vec towardsLeft[kSumBlock];
        Vec towardsRight[kSumBlock];
        for (int k = 0; k < n; ++k)
        {
            // Envelope of the active slots; a released slot that has fallen silent ends before it sounds.
            const Vec rate = target > level ? splat(kAttackRate) : splat(kReleaseRate);
            const Vec nextLevel = level + (target - level) * rate;
            const Vec nextFreq = freq + (targetFreq - freq) * kGlideRate;
            if (steady)
            {
                level = nextLevel;
                freq = nextFreq;
            }
            else
            {
                level = active ? nextLevel : level;
                const VecBits silent = level < kSilentLevel;
                active &= gate | ~silent;
                freq = active ? nextFreq : freq;
            }

            const Vec dt = freq / fs;
            const Vec dtUp = dt * detune;
            const Vec dtDown = dt / detune;
            const Vec nextPhase = advance<smallSteps>(phase, dt);
            const Vec nextPhaseUp = advance<smallSteps>(phaseUp, dtUp);
            const Vec nextPhaseDown = advance<smallSteps>(phaseDown, dtDown);
            phase = steady ? nextPhase : (active ? nextPhase : phase);
            phaseUp = steady ? nextPhaseUp : (active ? nextPhaseUp : phaseUp);
            phaseDown = steady ? nextPhaseDown : (active ? nextPhaseDown : phaseDown);

            const Vec outC = oscillatorLanes<smallSteps>(phase, dt, wave, active);
            const Vec outU = oscillatorLanes<smallSteps>(phaseUp, dtUp, wave, active);
            const Vec outD = oscillatorLanes<smallSteps>(phaseDown, dtDown, wave, active);

            // The upward copy goes left and the downward copy right: the ensemble's stereo spread. A lane
            // that does not sound adds an exact zero.
            towardsLeft[k] = active ? level * (outC + spread * outU) : Vec{};
            towardsRight[k] = active ? level * (outC + spread * outD) : Vec{};
        }
        sumSlots(towardsLeft, left + first, n);
        sumSlots(towardsRight, right + first, n);
    }

    if (steady)
    {
        // The lanes that do not sound ran along unmasked; their slots keep the state they had.
        level = active ? level : simd::load<Vec>(lanes.level);
        freq = active ? freq : simd::load<Vec>(lanes.freq);
        phase = active ? phase : simd::load<Vec>(lanes.phase);
        phaseUp = active ? phaseUp : simd::load<Vec>(lanes.phaseUp);
        phaseDown = active ? phaseDown : simd::load<Vec>(lanes.phaseDown);
    }
    simd::store(lanes.active, active);
    simd::store(lanes.level, level);
    simd::store(lanes.freq, freq);
    simd::store(lanes.phase, phase);
    simd::store(lanes.phaseUp, phaseUp);
    simd::store(lanes.phaseDown, phaseDown);
}

/** Every active slot's key is held: none of them can end. */
[[gnu::always_inline]] inline bool holdsEveryKey(const VoiceLanes& lanes) noexcept
{
    bool held = true;
    for (int s = 0; s < kNumVoices; ++s)
        held = held && (lanes.active[s] == 0 || lanes.gate[s] != 0);
    return held;
}

} // namespace

void loadVoiceLanes(VoiceLanes& lanes, const Voice* voices) noexcept
{
    for (int s = 0; s < kNumVoices; ++s)
    {
        const Voice& v = voices[s];
        lanes.active[s] = v.active ? -1 : 0;
        lanes.gate[s] = v.gate ? -1 : 0;
        lanes.level[s] = v.level;
        lanes.velocity[s] = v.velocity;
        lanes.freq[s] = v.freq;
        lanes.phase[s] = v.phase;
        lanes.phaseUp[s] = v.phaseUp;
        lanes.phaseDown[s] = v.phaseDown;
    }
    loadVoiceTargets(lanes, voices);
}

void loadVoiceTargets(VoiceLanes& lanes, const Voice* voices) noexcept
{
    for (int s = 0; s < kNumVoices; ++s)
        lanes.targetFreq[s] = voices[s].targetFreq;
}

void storeVoiceLanes(const VoiceLanes& lanes, Voice* voices) noexcept
{
    for (int s = 0; s < kNumVoices; ++s)
    {
        Voice& v = voices[s];
        v.active = lanes.active[s] != 0;
        v.level = lanes.level[s];
        v.freq = lanes.freq[s];
        v.phase = lanes.phase[s];
        v.phaseUp = lanes.phaseUp[s];
        v.phaseDown = lanes.phaseDown[s];
    }
}

// One clone per instruction-set level (LaneClones.h); the loader picks the best the CPU has. No clone fuses
// multiply-adds (-ffp-contract=off), so every clone rounds as the scalar slot does.
VOC_LANE_CLONES void runVoiceLanes(VoiceLanes& lanes, const CarrierShape& shape, float* left, float* right,
                                   int count) noexcept
{
    const bool smallSteps = takesSmallSteps(lanes, shape);
    const bool steady = holdsEveryKey(lanes);
    if (smallSteps && steady)
        renderLanes<true, true>(lanes, shape, left, right, count);
    else if (smallSteps)
        renderLanes<true, false>(lanes, shape, left, right, count);
    else if (steady)
        renderLanes<false, true>(lanes, shape, left, right, count);
    else
        renderLanes<false, false>(lanes, shape, left, right, count);
}

} // namespace voc
