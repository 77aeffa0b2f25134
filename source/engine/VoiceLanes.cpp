#include "engine/VoiceLanes.h"

#include "engine/LaneClones.h"
#include "engine/Simd.h"

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace voc
{

namespace
{

// GCC vector extensions, one lane per slot: eight lanes where the clone has 256-bit registers, four (two
// groups of slots) on SSE2 and NEON, whose registers hold four floats; a wider type there would be split
// into scalar pieces.
using Vec8 = float __attribute__((vector_size(8 * sizeof(float))));
using Vec4 = float __attribute__((vector_size(4 * sizeof(float))));

// The eight-wide form, for the AVX versions, or for a plain build whose target has AVX2 (the fuzz build).
#if VOC_LANE_HAS_V3 || VOC_LANE_HAS_V4 || defined(__AVX2__)
#define VOC_VOICES_EIGHT_WIDE 1
#else
#define VOC_VOICES_EIGHT_WIDE 0
#endif

/**
 * A plain build's target selects lanes in one instruction (SSE4.1 blendvps, NEON bsl): the selections are
 * then written as such.
 */
#if defined(__SSE4_1__) || defined(__aarch64__)
[[maybe_unused]] constexpr bool kPlainBlends = true;
#else
[[maybe_unused]] constexpr bool kPlainBlends = false;
#endif

/** The lane mask type of a vector: all bits set where a comparison holds. */
template <typename V>
using BitsOf = decltype(V{} < V{});

/** Lanes in a vector type. */
template <typename V>
constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));

/** Envelope rise per sample (time constant 250 samples) and fall (2500 samples), as Voices.cpp. */
constexpr float kAttackRate = 0.004f;
constexpr float kReleaseRate = 0.0004f;
/** Level below which a released slot ends. */
constexpr float kSilentLevel = 0.0001f;
/** From 2^23 up every float is a whole number and is its own floor. */
constexpr float kWholeFloats = 8388608.0f;

template <typename V>
[[gnu::always_inline]] inline V splat(float s) noexcept
{
    return V{} + s;
}

/**
 * v where m is set, +0 elsewhere: a single AND of the bits. The selections below are written with it where
 * the other side is zero or a subtraction of zero, which leaves a lane exactly as it is; SSE2 has no blend,
 * so a general selection costs three instructions and a copy.
 */
template <typename V>
[[gnu::always_inline]] inline V keepWhere(const BitsOf<V>& m, const V& v) noexcept
{
    return reinterpret_cast<V>(m & reinterpret_cast<BitsOf<V>>(v));
}

/**
 * The constant a where m is set and b elsewhere. With blend (AVX: one instruction) a plain selection,
 * otherwise b with the bits in which a differs flipped: two instructions for SSE2's three and a copy.
 */
template <bool blend, typename V>
[[gnu::always_inline]] inline V chooseConstant(const BitsOf<V>& m, float a, float b) noexcept
{
    if (blend)
        return m ? splat<V>(a) : splat<V>(b);
    const BitsOf<V> bitsA = reinterpret_cast<BitsOf<V>>(splat<V>(a));
    const BitsOf<V> bitsB = reinterpret_cast<BitsOf<V>>(splat<V>(b));
    return reinterpret_cast<V>(bitsB ^ (m & (bitsA ^ bitsB)));
}

/** floor for non-negative lanes, exact: truncation below 2^23, the value itself above. */
template <typename V>
[[gnu::always_inline]] inline V floorNonNegative(const V& x) noexcept
{
    const V clipped = x < kWholeFloats ? x : splat<V>(kWholeFloats);
    const V truncated = __builtin_convertvector(__builtin_convertvector(clipped, BitsOf<V>), V);
    return x < kWholeFloats ? truncated : x;
}

/**
 * advancePhase per lane. With smallSteps (every phase below 1 and every increment below 1) the wrapped
 * phase lies below 2, so its floor is exactly 1.
 */
template <bool smallSteps, bool blend, typename V>
[[gnu::always_inline]] inline V advance(const V& phase, const V& increment) noexcept
{
    const V p = phase + increment;
    if (smallSteps && blend)
        return p >= 1.0f ? p - 1.0f : p;
    if (smallSteps)
        return p - keepWhere(p >= 1.0f, splat<V>(1.0f));
    return p >= 1.0f ? p - floorNonNegative(p) : p;
}

/** blep per lane, without branches: one division serves whichever side of the wrap the phase is on. */
template <typename V>
[[gnu::always_inline]] inline V blepLanes(const V& t, const V& i) noexcept
{
    const BitsOf<V> rising = t < i;
    const BitsOf<V> falling = t > 1.0f - i;
    const V u = (t - keepWhere(~rising, splat<V>(1.0f))) / i;
    const V twiceU = 2.0f * u;
    const V squareU = u * u;
    const V afterWrap = twiceU - squareU - 1.0f;
    const V beforeWrap = squareU + twiceU + 1.0f;
    return rising ? afterWrap : (falling ? beforeWrap : V{});
}

/** True when any lane of m has a bit set. */
[[gnu::always_inline]] inline bool anyLane(const BitsOf<Vec4>& m) noexcept
{
#if defined(__SSE2__)
    // Lanes are all ones or all zeros, so the sign bits tell them apart.
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#else
    const BitsOf<Vec4> folded = m | __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (folded[0] | folded[1]) != 0;
#endif
}

#if VOC_VOICES_EIGHT_WIDE
[[gnu::always_inline]] inline bool anyLane(const BitsOf<Vec8>& m) noexcept
{
    return anyLane(__builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7));
}
#endif

/**
 * oscillatorSample per lane: saw morphing to square, for the lanes in `sounding`. The square needs the
 * correction at p and at the half-cycle point q. With smallSteps (increments below 0.2) at most one of the
 * two is non-zero, so a single correction at whichever phase is near its step serves both; and as most
 * samples find no sounding lane near a step, the corrections are then skipped: subtracting and adding a
 * zero correction leaves the saw and the square exactly as they are.
 */
template <bool smallSteps, bool blend, typename V>
[[gnu::always_inline]] inline V oscillatorLanes(const V& p, const V& i, const V& wave,
                                                const BitsOf<V>& sounding) noexcept
{
    V q = p + 0.5f;
    q = blend ? (q >= 1.0f ? q - 1.0f : q) : q - keepWhere(q >= 1.0f, splat<V>(1.0f));
    const V sign =
        blend ? (p < 0.5f ? splat<V>(1.0f) : splat<V>(-1.0f)) : keepWhere(p < 0.5f, splat<V>(2.0f)) - 1.0f;
    const V ramp = 2.0f * p - 1.0f;
    if (smallSteps)
    {
        const V lastStretch = 1.0f - i;
        const BitsOf<V> nearP = (p < i) | (p > lastStretch);
        const BitsOf<V> nearQ = (q < i) | (q > lastStretch);
        if (!anyLane((nearP | nearQ) & sounding))
            return ramp + wave * (sign - ramp);

        const V correction = blepLanes(nearP ? p : q, i);
        const V atP = blend ? (nearP ? correction : V{}) : keepWhere(nearP, correction);
        // sign + atP - atQ: one of the two is zero, and subtracting the other is adding it negated (the
        // sign bit flipped).
        const BitsOf<V> signBit = BitsOf<V>{} | INT32_MIN;
        const V signedCorrection =
            blend ? (nearP ? correction : -correction)
                  : reinterpret_cast<V>(reinterpret_cast<BitsOf<V>>(correction) ^ (~nearP & signBit));
        const V saw = ramp - atP;
        const V square = sign + signedCorrection;
        return saw + wave * (square - saw);
    }
    const V atP = blepLanes(p, i);
    const V saw = ramp - atP;
    const V square = sign + atP - blepLanes(q, i);
    return saw + wave * (square - saw);
}

#if VOC_VOICES_EIGHT_WIDE
/** Rows of eight samples (one lane per slot) turned into columns (one lane per sample). */
[[gnu::always_inline]] inline void transpose(const Vec8* rows, Vec8* columns) noexcept
{
    Vec8 t[8];
    for (int k = 0; k < 8; k += 2)
    {
        t[k] = __builtin_shufflevector(rows[k], rows[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(rows[k], rows[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Vec8 s[8];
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

#endif

/** Rows of four samples (one lane per slot of a group) turned into columns (one lane per sample). */
[[gnu::always_inline]] inline void transpose(const Vec4* rows, Vec4* columns) noexcept
{
    const Vec4 t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
    const Vec4 t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
    const Vec4 t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
    const Vec4 t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
    columns[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    columns[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    columns[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    columns[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

/**
 * The slots of n <= width rows summed in slot order, as the scalar loop adds them, into out[0..n-1], or
 * added to what it holds with `accumulate` (a later group of slots). Rows n and up of a partial block are
 * padding and are overwritten.
 */
template <typename V>
[[gnu::always_inline]] inline void sumSlots(V* rows, float* out, int n, bool accumulate) noexcept
{
    constexpr int width = kWidth<V>;
    for (int k = n; k < width; ++k)
        rows[k] = V{};
    V columns[width];
    transpose(rows, columns);
    V sum{};
    if (accumulate && n == width)
        sum = simd::load<V>(out);
    else if (accumulate)
        for (int k = 0; k < n; ++k)
            sum[k] = out[k];
    for (const V& c : columns)
        sum += c;
    if (n == width)
    {
        simd::store(out, sum);
        return;
    }
    for (int k = 0; k < n; ++k)
        out[k] = sum[k];
}

/**
 * Every phase of slots first..first + width - 1 below 1 and every frequency the glide can reach within
 * [0, 0.19 fs) in every copy. (A negative frequency runs a phase down below 0, where both corrections of the
 * square can be non-zero.)
 */
[[gnu::always_inline]] inline bool takesSmallSteps(const VoiceLanes& lanes, const CarrierShape& shape,
                                                   int first, int width) noexcept
{
    // The glide never leaves the range between freq and targetFreq.
    const float highest = 0.19f * shape.fs / shape.detune;
    // Four slots a step, the comparisons of one slot in one mask: a slot by slot loop was most of a short
    // call's set-up. A NaN fails every comparison, as it did there.
    const Vec4 high = splat<Vec4>(highest);
    BitsOf<Vec4> outside{};
    for (int at = first; at < first + width; at += 4)
    {
        const Vec4 freq = simd::load<Vec4>(lanes.freq + at);
        const Vec4 targetFreq = simd::load<Vec4>(lanes.targetFreq + at);
        const BitsOf<Vec4> within = (simd::load<Vec4>(lanes.phase + at) < 1.0f)
                                    & (simd::load<Vec4>(lanes.phaseUp + at) < 1.0f)
                                    & (simd::load<Vec4>(lanes.phaseDown + at) < 1.0f) & (freq < high)
                                    & (targetFreq < high) & (freq >= 0.0f) & (targetFreq >= 0.0f);
        outside |= ~within;
    }
    return !anyLane(outside);
}

/**
 * The slots first..first + width - 1 for count samples, into left and right, or added to them with
 * accumulate. With smallSteps the wrap
 * and the corrections are simplified. With steady (every active slot's key held) no slot can end within the
 * call, so the lanes are advanced without masks and the slots that do not sound get their state back at
 * the end.
 */
template <typename V, bool smallSteps, bool steady, bool blend>
[[gnu::always_inline]] inline void renderGroup(VoiceLanes& lanes, int first, const CarrierShape& shape,
                                               float* left, float* right, int count, bool accumulate) noexcept
{
    using Bits = BitsOf<V>;
    constexpr int width = kWidth<V>;
    Bits active = simd::load<Bits>(lanes.active + first);
    const Bits gate = simd::load<Bits>(lanes.gate + first);
    V level = simd::load<V>(lanes.level + first);
    V freq = simd::load<V>(lanes.freq + first);
    V phase = simd::load<V>(lanes.phase + first);
    V phaseUp = simd::load<V>(lanes.phaseUp + first);
    V phaseDown = simd::load<V>(lanes.phaseDown + first);
    const V target = gate ? simd::load<V>(lanes.velocity + first) : V{};
    const V targetFreq = simd::load<V>(lanes.targetFreq + first);
    const V fs = splat<V>(shape.fs);
    const V detune = splat<V>(shape.detune);
    const V spread = splat<V>(shape.spread);
    const V wave = splat<V>(shape.wave);
    const V glide = splat<V>(shape.glide);

    for (int start = 0; start < count; start += width)
    {
        const int n = count - start < width ? count - start : width;
        V towardsLeft[width];
        V towardsRight[width];
        for (int k = 0; k < n; ++k)
        {
            // Envelope of the active slots; a released slot that has fallen silent ends before it sounds.
            const V rate = chooseConstant<blend, V>(target > level, kAttackRate, kReleaseRate);
            const V nextLevel = level + (target - level) * rate;
            const V nextFreq = freq + (targetFreq - freq) * glide;
            if (steady)
            {
                level = nextLevel;
                freq = nextFreq;
            }
            else
            {
                level = active ? nextLevel : level;
                const Bits silent = level < kSilentLevel;
                active &= gate | ~silent;
                freq = active ? nextFreq : freq;
            }

            const V dt = freq / fs;
            const V dtUp = dt * detune;
            const V dtDown = dt / detune;
            const V nextPhase = advance<smallSteps, blend>(phase, dt);
            const V nextPhaseUp = advance<smallSteps, blend>(phaseUp, dtUp);
            const V nextPhaseDown = advance<smallSteps, blend>(phaseDown, dtDown);
            phase = steady ? nextPhase : (active ? nextPhase : phase);
            phaseUp = steady ? nextPhaseUp : (active ? nextPhaseUp : phaseUp);
            phaseDown = steady ? nextPhaseDown : (active ? nextPhaseDown : phaseDown);

            const V outC = oscillatorLanes<smallSteps, blend>(phase, dt, wave, active);
            const V outU = oscillatorLanes<smallSteps, blend>(phaseUp, dtUp, wave, active);
            const V outD = oscillatorLanes<smallSteps, blend>(phaseDown, dtDown, wave, active);

            // The upward copy goes left and the downward copy right: the ensemble's stereo spread. A lane
            // that does not sound adds an exact zero.
            towardsLeft[k] = keepWhere(active, level * (outC + spread * outU));
            towardsRight[k] = keepWhere(active, level * (outC + spread * outD));
        }
        sumSlots(towardsLeft, left + start, n, accumulate);
        sumSlots(towardsRight, right + start, n, accumulate);
    }

    if (steady)
    {
        // The lanes that do not sound ran along unmasked; their slots keep the state they had.
        level = active ? level : simd::load<V>(lanes.level + first);
        freq = active ? freq : simd::load<V>(lanes.freq + first);
        phase = active ? phase : simd::load<V>(lanes.phase + first);
        phaseUp = active ? phaseUp : simd::load<V>(lanes.phaseUp + first);
        phaseDown = active ? phaseDown : simd::load<V>(lanes.phaseDown + first);
    }
    simd::store(lanes.active + first, active);
    simd::store(lanes.level + first, level);
    simd::store(lanes.freq + first, freq);
    simd::store(lanes.phase + first, phase);
    simd::store(lanes.phaseUp + first, phaseUp);
    simd::store(lanes.phaseDown + first, phaseDown);
}

/** Samples a clear stretch covers at most: the rounding margin below holds for this many phase additions. */
constexpr int kLongestStretch = 64;
/**
 * Distance a clear stretch keeps from the phases where a correction starts: covers kLongestStretch rounded
 * phase additions (each off by at most 2^-25) and the rounding of p + 0.5, 1 - i and the bound, with room.
 */
constexpr float kPhaseMargin = 1e-5f;

/** The smaller of a and b per lane. */
template <typename V>
[[gnu::always_inline]] inline V lesser(const V& a, const V& b) noexcept
{
    return a < b ? a : b;
}

/** The smallest lane of v. */
[[gnu::always_inline]] inline float smallestLane(Vec4 v) noexcept
{
    v = lesser(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
    v = lesser(v, __builtin_shufflevector(v, v, 1, 0, 3, 2));
    return v[0];
}

#if VOC_VOICES_EIGHT_WIDE
[[gnu::always_inline]] inline float smallestLane(const Vec8& v) noexcept
{
    return smallestLane(
        lesser(__builtin_shufflevector(v, v, 0, 1, 2, 3), __builtin_shufflevector(v, v, 4, 5, 6, 7)));
}
#endif

/**
 * How many more samples an oscillator at phase p, whose increment stays within (0, step], runs clear of
 * both steps: its phase neither wraps nor comes within an increment of 0, 0.5 or 1, so the corrections
 * are zero and the square's sign stays. Below 1 (or negative) where it is near a step now.
 */
template <bool blend, typename V>
[[gnu::always_inline]] inline V clearSamples(const V& p, const V& step) noexcept
{
    const BitsOf<V> firstHalf = p < 0.5f;
    const V reach = step + kPhaseMargin;
    const V from = chooseConstant<blend, V>(firstHalf, 0.0f, 0.5f) + reach;
    const V to = chooseConstant<blend, V>(firstHalf, 0.5f, 1.0f) - reach;
    const V room = (to - p) / step;
    return blend ? (p >= from ? room : V{}) : keepWhere(p >= from, room);
}

/** The square's sign at phase p: +1 in the first half cycle, -1 in the second. */
template <bool blend, typename V>
[[gnu::always_inline]] inline V squareSign(const V& p) noexcept
{
    return blend ? (p < 0.5f ? splat<V>(1.0f) : splat<V>(-1.0f)) : keepWhere(p < 0.5f, splat<V>(2.0f)) - 1.0f;
}

/** oscillatorLanes away from both steps: the saw's ramp morphing to the square's sign, as the full form. */
template <typename V>
[[gnu::always_inline]] inline V clearOscillator(const V& p, const V& sign, const V& wave) noexcept
{
    const V ramp = 2.0f * p - 1.0f;
    return ramp + wave * (sign - ramp);
}

/** Which copy an oscillator is: its increment is dt, dt * detune or dt / detune, or the upward and the
    downward copy side by side in one vector of twice the width. */
enum class Copy
{
    Centre,
    Up,
    Down,
    UpAndDown
};

/**
 * One oscillator of a group for length <= kLongestStretch samples, into out, in stretches: while no active
 * lane comes near a step, the phase advances without the wrap and the values come without the corrections
 * and with the square's sign of the stretch start, which gives the same values; the samples near a step
 * take the full form, with the corrections of the active lanes. Every increment stays within [0, step]; a
 * lane that does not sound runs along unmasked and holds no stretch back (idle: kLongestStretch there, 0 in
 * the active lanes). The increment of sample t is `fixed` with fixedFreq, else worked out from dts[t].
 */
template <Copy copy, bool fixedFreq, bool blend, typename V, typename D = V>
[[gnu::always_inline]] inline void runOscillator(V& phase, const V& fixed, const D* dts, const D& detune,
                                                 const V& step, const V& wave, const BitsOf<V>& active,
                                                 const V& idle, V* out, int length) noexcept
{
    const auto increment = [&](int t) -> V
    {
        if constexpr (fixedFreq)
            return fixed;
        else if constexpr (copy == Copy::Up)
            return dts[t] * detune;
        else if constexpr (copy == Copy::Down)
            return dts[t] / detune;
        else if constexpr (copy == Copy::UpAndDown)
            return __builtin_shufflevector(dts[t] * detune, dts[t] / detune, 0, 1, 2, 3, 4, 5, 6, 7);
        else
            return dts[t];
    };
    int t = 0;
    while (t < length)
    {
        const V clear = clearSamples<blend>(phase, step);
        const float smallest =
            smallestLane(blend ? (active ? clear : idle) : keepWhere(active, clear) + idle);
        const int stretch = smallest >= static_cast<float>(length - t) ? length - t
                            : smallest >= 1.0f                         ? static_cast<int>(smallest)
                                                                       : 0;
        if (stretch > 0)
        {
            const V sign = squareSign<blend>(phase);
            if (fixedFreq)
            {
                // Twice the phase: doubling is exact and, with the sums at least kPhaseMargin, rounds as the
                // phase does, so 2 p - 1 comes from one subtraction.
                const V twiceIncrement = fixed + fixed;
                V twicePhase = phase + phase;
#pragma GCC unroll 4
                for (const int end = t + stretch; t < end; ++t)
                {
                    twicePhase = twicePhase + twiceIncrement;
                    const V ramp = twicePhase - 1.0f;
                    out[t] = ramp + wave * (sign - ramp);
                }
                phase = twicePhase * 0.5f;
                continue;
            }
#pragma GCC unroll 4
            for (const int end = t + stretch; t < end; ++t)
            {
                phase = phase + increment(t);
                out[t] = clearOscillator(phase, sign, wave);
            }
            continue;
        }
        const V i = increment(t);
        phase = advance<true, blend>(phase, i);
        out[t] = oscillatorLanes<true, blend>(phase, i, wave, active);
        ++t;
    }
}

/** One step of a held slot's envelope towards its velocity. */
template <bool blend, typename V>
[[gnu::always_inline]] inline V nextLevel(const V& level, const V& target) noexcept
{
    return level + (target - level) * chooseConstant<blend, V>(target > level, kAttackRate, kReleaseRate);
}

#if VOC_VOICES_EIGHT_WIDE
/**
 * The mix of a group of four slots for length samples with 256-bit registers: the left sum's lanes (the
 * upward copy) and the right's (the downward copy) side by side in one vector, each lane taking the same
 * operations as in a vector of its own, and the slots summed in slot order by one transposition of both
 * halves. upAndDown holds the two copies' values side by side; level moves on with the envelope unless
 * fixedLevel.
 */
template <bool fixedLevel>
[[gnu::always_inline]] inline void mixBothChannels(Vec4& level, const Vec4& target,
                                                   const BitsOf<Vec4>& active, const Vec4& spread,
                                                   const Vec4* centre, const Vec8* upAndDown, float* left,
                                                   float* right, int length, bool accumulate) noexcept
{
    const auto pair = [](const Vec4& a, const Vec4& b)
    { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); };
    const BitsOf<Vec8> activeBoth = __builtin_shufflevector(active, active, 0, 1, 2, 3, 0, 1, 2, 3);
    const Vec8 spreadBoth = pair(spread, spread);
    Vec8 levelBoth = pair(level, level);
    const auto row = [&](int t)
    {
        if (!fixedLevel)
        {
            level = nextLevel<true>(level, target);
            levelBoth = pair(level, level);
        }
        return keepWhere(activeBoth, levelBoth * (pair(centre[t], centre[t]) + spreadBoth * upAndDown[t]));
    };
    // The slots of n <= 4 rows summed in slot order into left and right (added to what they hold with
    // accumulate), both halves in one transposition as transpose(const Vec4*, Vec4*) does it.
    const auto sumRows = [accumulate, &pair](const Vec8(&rows)[4], float* toLeft, float* toRight, int n)
    {
        const Vec8 t0 = __builtin_shufflevector(rows[0], rows[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const Vec8 t1 = __builtin_shufflevector(rows[0], rows[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const Vec8 t2 = __builtin_shufflevector(rows[2], rows[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const Vec8 t3 = __builtin_shufflevector(rows[2], rows[3], 2, 10, 3, 11, 6, 14, 7, 15);
        Vec8 sum{};
        if (accumulate && n == 4)
            sum = pair(simd::load<Vec4>(toLeft), simd::load<Vec4>(toRight));
        else if (accumulate)
            for (int k = 0; k < n; ++k)
            {
                sum[k] = toLeft[k];
                sum[4 + k] = toRight[k];
            }
        sum += __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        sum += __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        sum += __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        sum += __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
        if (n == 4)
        {
            simd::store(toLeft, __builtin_shufflevector(sum, sum, 0, 1, 2, 3));
            simd::store(toRight, __builtin_shufflevector(sum, sum, 4, 5, 6, 7));
            return;
        }
        for (int k = 0; k < n; ++k)
        {
            toLeft[k] = sum[k];
            toRight[k] = sum[4 + k];
        }
    };
    int start = 0;
    for (; start + 4 <= length; start += 4)
    {
        const Vec8 rows[4] = { row(start), row(start + 1), row(start + 2), row(start + 3) };
        sumRows(rows, left + start, right + start, 4);
    }
    if (start == length)
        return;
    // Rows past the end are zeros; the lanes they reach are not stored.
    Vec8 rows[4] = {};
    for (int k = 0; start + k < length; ++k)
        rows[k] = row(start + k);
    sumRows(rows, left + start, right + start, length - start);
}
#endif

/**
 * renderGroup for the common case, every active key held and small steps: the glide first, then each
 * oscillator over the chunk on its own (runOscillator), then the envelope and the mix. With fixedLevel
 * (every active level already where its envelope stays) and fixedFreq (every active glide arrived) the
 * envelope and the glide are left out, and with fixedFreq the increments are worked out once.
 */
template <typename V, bool blend, bool fixedLevel, bool fixedFreq>
[[gnu::always_inline]] inline void renderSteadyGroup(VoiceLanes& lanes, int first, const CarrierShape& shape,
                                                     float* left, float* right, int count,
                                                     bool accumulate) noexcept
{
    using Bits = BitsOf<V>;
    constexpr int width = kWidth<V>;
    const Bits active = simd::load<Bits>(lanes.active + first);
    V level = simd::load<V>(lanes.level + first);
    V freq = simd::load<V>(lanes.freq + first);
    V phase = simd::load<V>(lanes.phase + first);
    V phaseUp = simd::load<V>(lanes.phaseUp + first);
    V phaseDown = simd::load<V>(lanes.phaseDown + first);
    // Every active key is held, so every active envelope heads for its velocity.
    const V target = simd::load<V>(lanes.velocity + first);
    const V targetFreq = simd::load<V>(lanes.targetFreq + first);
    const V fs = splat<V>(shape.fs);
    const V detune = splat<V>(shape.detune);
    const V spread = splat<V>(shape.spread);
    const V wave = splat<V>(shape.wave);
    const V glide = splat<V>(shape.glide);

    // The glide stays between freq and targetFreq, and the increments are rounded from it monotonically:
    // these bound every increment of the call. The tiny addend keeps a zero frequency from dividing 0 by 0.
    const V highestFreq = freq > targetFreq ? freq : targetFreq;
    const V highestDt = highestFreq / fs;
    const V stepC = highestDt + 1e-30f;
    const V stepU = highestDt * detune + 1e-30f;
    const V stepD = highestDt / detune + 1e-30f;
    const V idle = keepWhere(~active, splat<V>(static_cast<float>(kLongestStretch)));

    const V dt = freq / fs;
    const V dtUp = dt * detune;
    const V dtDown = dt / detune;

    V dts[kLongestStretch];
    V outC[kLongestStretch];
    // The upward and downward copies, then the left and right sums of the slots.
    V towardsLeft[kLongestStretch];
    V towardsRight[kLongestStretch];
    for (int chunk = 0; chunk < count; chunk += kLongestStretch)
    {
        const int length = count - chunk < kLongestStretch ? count - chunk : kLongestStretch;
        if (!fixedFreq)
            for (int t = 0; t < length; ++t)
            {
                freq = freq + (targetFreq - freq) * glide;
                dts[t] = freq / fs;
            }
        runOscillator<Copy::Centre, fixedFreq, blend>(phase, dt, dts, detune, stepC, wave, active, idle, outC,
                                                      length);
#if VOC_VOICES_EIGHT_WIDE
        if constexpr (width == 4 && blend)
        {
            // With 256-bit registers the upward and downward copies run side by side in one vector, each
            // lane as in a vector of its own, and go on to the mix so.
            const auto pair = [](const V& a, const V& b)
            { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); };
            Vec8 phaseBoth = pair(phaseUp, phaseDown);
            Vec8 outBoth[kLongestStretch];
            runOscillator<Copy::UpAndDown, fixedFreq, blend, Vec8, V>(
                phaseBoth, pair(dtUp, dtDown), dts, detune, pair(stepU, stepD), pair(wave, wave),
                __builtin_shufflevector(active, active, 0, 1, 2, 3, 0, 1, 2, 3), pair(idle, idle), outBoth,
                length);
            phaseUp = __builtin_shufflevector(phaseBoth, phaseBoth, 0, 1, 2, 3);
            phaseDown = __builtin_shufflevector(phaseBoth, phaseBoth, 4, 5, 6, 7);
            mixBothChannels<fixedLevel>(level, target, active, spread, outC, outBoth, left + chunk,
                                        right + chunk, length, accumulate);
            continue;
        }
#endif
        runOscillator<Copy::Up, fixedFreq, blend>(phaseUp, dtUp, dts, detune, stepU, wave, active, idle,
                                                  towardsLeft, length);
        runOscillator<Copy::Down, fixedFreq, blend>(phaseDown, dtDown, dts, detune, stepD, wave, active, idle,
                                                    towardsRight, length);
#pragma GCC unroll 4
        for (int t = 0; t < length; ++t)
        {
            if (!fixedLevel)
                level = nextLevel<blend>(level, target);
            // The upward copy goes left and the downward copy right: the ensemble's stereo spread.
            towardsLeft[t] = keepWhere(active, level * (outC[t] + spread * towardsLeft[t]));
            towardsRight[t] = keepWhere(active, level * (outC[t] + spread * towardsRight[t]));
        }
        for (int start = 0; start < length; start += width)
        {
            const int n = length - start < width ? length - start : width;
            sumSlots(towardsLeft + start, left + chunk + start, n, accumulate);
            sumSlots(towardsRight + start, right + chunk + start, n, accumulate);
        }
    }

    // The lanes that do not sound ran along unmasked; their slots keep the state they had.
    simd::store(lanes.level + first, active ? level : simd::load<V>(lanes.level + first));
    simd::store(lanes.freq + first, active ? freq : simd::load<V>(lanes.freq + first));
    simd::store(lanes.phase + first, active ? phase : simd::load<V>(lanes.phase + first));
    simd::store(lanes.phaseUp + first, active ? phaseUp : simd::load<V>(lanes.phaseUp + first));
    simd::store(lanes.phaseDown + first, active ? phaseDown : simd::load<V>(lanes.phaseDown + first));
}

/** Every active lane of values is unchanged by one more step of its update. */
template <typename V>
[[gnu::always_inline]] inline bool settled(const BitsOf<V>& active, const V& values, const V& next) noexcept
{
    return !anyLane(active & (next != values));
}

/** renderSteadyGroup with the envelope and the glide left out where they have arrived. */
template <typename V, bool blend>
[[gnu::always_inline]] inline void renderSteadyGroup(VoiceLanes& lanes, int first, const CarrierShape& shape,
                                                     float* left, float* right, int count,
                                                     bool accumulate) noexcept
{
    const BitsOf<V> active = simd::load<BitsOf<V>>(lanes.active + first);
    const V level = simd::load<V>(lanes.level + first);
    const V target = simd::load<V>(lanes.velocity + first);
    const V freq = simd::load<V>(lanes.freq + first);
    const V rate = chooseConstant<blend, V>(target > level, kAttackRate, kReleaseRate);
    const bool fixedLevel = settled(active, level, level + (target - level) * rate);
    const bool fixedFreq = settled(
        active, freq, freq + (simd::load<V>(lanes.targetFreq + first) - freq) * splat<V>(shape.glide));
    if (fixedLevel && fixedFreq)
        renderSteadyGroup<V, blend, true, true>(lanes, first, shape, left, right, count, accumulate);
    else if (fixedLevel)
        renderSteadyGroup<V, blend, true, false>(lanes, first, shape, left, right, count, accumulate);
    else if (fixedFreq)
        renderSteadyGroup<V, blend, false, true>(lanes, first, shape, left, right, count, accumulate);
    else
        renderSteadyGroup<V, blend, false, false>(lanes, first, shape, left, right, count, accumulate);
}

/** Every active slot of first..first + width - 1 has its key held: none of them can end. Four slots a
    comparison. */
[[gnu::always_inline]] inline bool holdsEveryKey(const VoiceLanes& lanes, int first, int width) noexcept
{
    using Bits = BitsOf<Vec4>;
    Bits released{};
    for (int at = first; at < first + width; at += 4)
        released |= (simd::load<Bits>(lanes.active + at) != 0) & (simd::load<Bits>(lanes.gate + at) == 0);
    return !anyLane(released);
}

/** Any slot of first..first + width - 1 sounds (width 4 or 8). */
[[gnu::always_inline]] inline bool anySounds(const VoiceLanes& lanes, int first, int width) noexcept
{
    using Bits = BitsOf<Vec4>;
    Bits any = simd::load<Bits>(lanes.active + first);
    if (width == 8)
        any |= simd::load<Bits>(lanes.active + first + 4);
    return anyLane(any != 0);
}

/**
 * runVoiceLanes in groups of V's width; blend where the instruction set has a blend (AVX). A group none of
 * whose slots sounds is left out: its state would not move and it would add exact zeros. The first group that
 * sounds writes the carrier and each later one adds its slots in slot order, as the scalar loop sums them
 * from 0; with none sounding the carrier is silence.
 */
template <typename V, bool blend>
[[gnu::always_inline]] inline void renderVoices(VoiceLanes& lanes, const CarrierShape& shape, float* left,
                                                float* right, int count) noexcept
{
    bool written = false;
    for (int first = 0; first < kNumVoices; first += kWidth<V>)
    {
        if (!anySounds(lanes, first, kWidth<V>))
            continue;
        // Each group takes the form its own slots allow: a group that does not sound is not looked at.
        const bool smallSteps = takesSmallSteps(lanes, shape, first, kWidth<V>);
        const bool steady = holdsEveryKey(lanes, first, kWidth<V>);
        if (smallSteps && steady)
            renderSteadyGroup<V, blend>(lanes, first, shape, left, right, count, written);
        else if (smallSteps)
            renderGroup<V, true, false, blend>(lanes, first, shape, left, right, count, written);
        else if (steady)
            renderGroup<V, false, true, blend>(lanes, first, shape, left, right, count, written);
        else
            renderGroup<V, false, false, blend>(lanes, first, shape, left, right, count, written);
        written = true;
    }
    if (written)
        return;
    for (int t = 0; t < count; ++t)
    {
        left[t] = 0.0f;
        right[t] = 0.0f;
    }
}

/**
 * Eight lanes where both groups of four slots sound (MIDI chords); four where only one group does (the
 * chords of ROBOT and HARMONY use slots 0..3), which halves the work of the lanes that would not sound and
 * spares the wider transposition.
 */
#if VOC_VOICES_EIGHT_WIDE
[[gnu::always_inline]] inline void renderWideOrNarrow(VoiceLanes& lanes, const CarrierShape& shape,
                                                      float* left, float* right, int count) noexcept
{
    if (anySounds(lanes, 0, 4) && anySounds(lanes, 4, 4))
        renderVoices<Vec8, true>(lanes, shape, left, right, count);
    else
        renderVoices<Vec4, true>(lanes, shape, left, right, count);
}
#endif

// One version per instruction-set level (LaneClones.h): the baseline (SSE2, NEON) with the four lanes its
// registers hold, the AVX levels with eight or four. The loader picks the best the CPU has. No version
// fuses multiply-adds (-ffp-contract=off), so every one rounds as the scalar slot does.
VOC_LANE_BASELINE void voiceKernel(VoiceLanes& lanes, const CarrierShape& shape, float* left, float* right,
                                   int count) noexcept
{
#if VOC_VOICES_EIGHT_WIDE && !VOC_LANE_HAS_V3 && !VOC_LANE_HAS_V4
    renderWideOrNarrow(lanes, shape, left, right, count);
#else
    renderVoices<Vec4, kPlainBlends>(lanes, shape, left, right, count);
#endif
}

#if VOC_LANE_HAS_V3
VOC_LANE_V3 void voiceKernel(VoiceLanes& lanes, const CarrierShape& shape, float* left, float* right,
                             int count) noexcept
{
    renderWideOrNarrow(lanes, shape, left, right, count);
}
#endif

#if VOC_LANE_HAS_V4
VOC_LANE_V4 void voiceKernel(VoiceLanes& lanes, const CarrierShape& shape, float* left, float* right,
                             int count) noexcept
{
    renderWideOrNarrow(lanes, shape, left, right, count);
}
#endif

} // namespace

void loadVoiceLanes(VoiceLanes& lanes, const Voice* voices) noexcept
{
    static_assert(kNumVoices == 8, "two groups of four slots");
    static_assert(offsetof(Voice, level) == offsetof(Voice, phase) + 3 * sizeof(float),
                  "a record's phases and level lie side by side");
    lanes.loaded = 0;
    // Unrolled, so that each group's offsets are constants.
#pragma GCC unroll 2
    for (int first = 0; first < kNumVoices; first += 4)
    {
        const Voice* group = voices + first;
        if (group[0].active && group[1].active && group[2].active && group[3].active)
        {
            // A chord sounds in all four: the records' phases and level, side by side, go over as one
            // transposition instead of sixteen single copies.
            lanes.loaded |= 0xfu << first;
            const Vec4 rows[4] = { simd::load<Vec4>(&group[0].phase), simd::load<Vec4>(&group[1].phase),
                                   simd::load<Vec4>(&group[2].phase), simd::load<Vec4>(&group[3].phase) };
            Vec4 columns[4];
            transpose(rows, columns);
            simd::store(lanes.phase + first, columns[0]);
            simd::store(lanes.phaseUp + first, columns[1]);
            simd::store(lanes.phaseDown + first, columns[2]);
            simd::store(lanes.level + first, columns[3]);
            simd::store(lanes.active + first, BitsOf<Vec4>{} - 1);
            for (int k = 0; k < 4; ++k)
            {
                lanes.gate[first + k] = group[k].gate ? -1 : 0;
                lanes.velocity[first + k] = group[k].velocity;
                lanes.freq[first + k] = group[k].freq;
            }
            continue;
        }
        // Most other groups have none or a few slots sounding: the rest are cleared rather than copied
        // field by field, in straight vector stores (a call to memset costs more than they do).
        const auto clear = [first](auto* field) { simd::store(field + first, Vec4{}); };
        clear(lanes.active);
        clear(lanes.gate);
        clear(lanes.level);
        clear(lanes.velocity);
        clear(lanes.freq);
        clear(lanes.phase);
        clear(lanes.phaseUp);
        clear(lanes.phaseDown);
        for (int s = first; s < first + 4; ++s)
        {
            const Voice& v = voices[s];
            if (!v.active)
                continue;
            lanes.loaded |= 1u << s;
            lanes.active[s] = -1;
            lanes.gate[s] = v.gate ? -1 : 0;
            lanes.level[s] = v.level;
            lanes.velocity[s] = v.velocity;
            lanes.freq[s] = v.freq;
            lanes.phase[s] = v.phase;
            lanes.phaseUp[s] = v.phaseUp;
            lanes.phaseDown[s] = v.phaseDown;
        }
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
    // Unrolled, so that each group's offsets are constants.
#pragma GCC unroll 2
    for (int first = 0; first < kNumVoices; first += 4)
    {
        Voice* group = voices + first;
        const uint32_t groupLoaded = (lanes.loaded >> first) & 0xfu;
        if (groupLoaded == 0)
            continue;
        if (groupLoaded == 0xfu)
        {
            // The transposition of loadVoiceLanes, undone.
            const Vec4 columns[4] = { simd::load<Vec4>(lanes.phase + first),
                                      simd::load<Vec4>(lanes.phaseUp + first),
                                      simd::load<Vec4>(lanes.phaseDown + first),
                                      simd::load<Vec4>(lanes.level + first) };
            Vec4 rows[4];
            transpose(columns, rows);
            for (int k = 0; k < 4; ++k)
            {
                simd::store(&group[k].phase, rows[k]);
                group[k].active = lanes.active[first + k] != 0;
                group[k].freq = lanes.freq[first + k];
            }
            continue;
        }
        for (int s = first; s < first + 4; ++s)
        {
            if ((lanes.loaded & (1u << s)) == 0)
                continue;
            Voice& v = voices[s];
            v.active = lanes.active[s] != 0;
            v.level = lanes.level[s];
            v.freq = lanes.freq[s];
            v.phase = lanes.phase[s];
            v.phaseUp = lanes.phaseUp[s];
            v.phaseDown = lanes.phaseDown[s];
        }
    }
}

void runVoiceLanes(VoiceLanes& lanes, const CarrierShape& shape, float* left, float* right,
                   int count) noexcept
{
    voiceKernel(lanes, shape, left, right, count);
}

} // namespace voc
