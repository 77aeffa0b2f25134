#include "engine/BandLanes.h"

#include "engine/Engine.h"
#include "engine/LaneClones.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cstdint>

namespace voc
{

namespace
{

// GCC vector extensions: portable element-wise arithmetic that each clone lowers to its own instruction set.
using Vec = float __attribute__((vector_size(kBandGroupWidth * sizeof(float))));
using VecBits = int32_t __attribute__((vector_size(kBandGroupWidth * sizeof(float))));

[[gnu::always_inline]] inline Vec splat(float s) noexcept
{
    return Vec{} + s;
}

using Quad = float __attribute__((vector_size(4 * sizeof(float))));

/** *p in every lane. A vector built from a scalar in these always-inline helpers compiles to a chain of
    single-lane inserts in every clone (and Vec{} + s to an addition first); a shuffle of a one-lane load
    compiles to a broadcast. */
[[gnu::always_inline]] inline Vec broadcast(const float* p) noexcept
{
    Quad q;
    __builtin_memcpy(&q, p, sizeof(float));
    return __builtin_shufflevector(q, q, 0, 0, 0, 0, 0, 0, 0, 0);
}

/** p[k] in every lane of out[k], k = 0..7: one load and a shuffle or two each, where broadcast() takes a
    load, a register move and a broadcast a sample. */
[[gnu::always_inline]] inline void spreadEight(const float* p, Vec* out) noexcept
{
    const Vec v = simd::load<Vec>(p);
    out[0] = __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
    out[1] = __builtin_shufflevector(v, v, 1, 1, 1, 1, 1, 1, 1, 1);
    out[2] = __builtin_shufflevector(v, v, 2, 2, 2, 2, 2, 2, 2, 2);
    out[3] = __builtin_shufflevector(v, v, 3, 3, 3, 3, 3, 3, 3, 3);
    out[4] = __builtin_shufflevector(v, v, 4, 4, 4, 4, 4, 4, 4, 4);
    out[5] = __builtin_shufflevector(v, v, 5, 5, 5, 5, 5, 5, 5, 5);
    out[6] = __builtin_shufflevector(v, v, 6, 6, 6, 6, 6, 6, 6, 6);
    out[7] = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
}

[[gnu::always_inline]] inline Vec load(const float* p) noexcept
{
    return simd::load<Vec>(p);
}

[[gnu::always_inline]] inline Vec absolute(const Vec& v) noexcept
{
    return reinterpret_cast<Vec>(reinterpret_cast<VecBits>(v) & 0x7fffffff);
}

/** One group's coefficients of a section, held for the pass. */
struct SectionCoefficients
{
    Vec b0, b1, b2, a1, a2;

    [[gnu::always_inline]] static SectionCoefficients of(const SectionLanes& s, int at) noexcept
    {
        return { voc::load(s.b0 + at), voc::load(s.b1 + at), voc::load(s.b2 + at), voc::load(s.a1 + at),
                 voc::load(s.a2 + at) };
    }
};

/** One group's section state, carried from sample to sample. */
struct SectionState
{
    Vec z1, z2;

    [[gnu::always_inline]] static SectionState of(const SectionLanes& s, int at) noexcept
    {
        return { voc::load(s.z1 + at), voc::load(s.z2 + at) };
    }

    [[gnu::always_inline]] void store(SectionLanes& s, int at) const noexcept
    {
        simd::store(s.z1 + at, z1);
        simd::store(s.z2 + at, z2);
    }

    /** Transposed direct form II, as Biquad::process. */
    template <bool bandPass>
    [[gnu::always_inline]] Vec process(const SectionCoefficients& c, const Vec& x) noexcept
    {
        if (bandPass)
        {
            // With b1 = 0 and b0 = -b2 the products b1·x and b0·x are ±0 and -(b2·x), exactly, so
            // these six operations give the same values as the general form's nine.
            const Vec p = c.b2 * x;
            const Vec y = z1 - p;
            z1 = z2 - c.a1 * y;
            z2 = p - c.a2 * y;
            return y;
        }
        const Vec y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

/** Larger of v and floor in every lane, as one max instruction where the CPU has one. */
[[gnu::always_inline]] inline Vec atLeast(const Vec& v, const Vec& floor) noexcept
{
    return v > floor ? v : floor;
}

/**
 * Analysis cascade and envelope follower of one group; env after each sample goes to envTrace, with lanes
 * 0..3 repeated in 4..7 for a narrow last group (see resynthesiseNarrowGroup).
 */
template <bool hold, bool bandPass, bool narrow, typename Input>
[[gnu::always_inline]] inline void analyseGroup(BandLanes& lanes, const BandControls& controls, int at,
                                                Input x, Vec* envTrace, int count) noexcept
{
    // The bank designs both sections of a cascade alike: in the band-pass form one set serves both.
    const SectionCoefficients first = SectionCoefficients::of(lanes.analysis[0], at);
    const SectionCoefficients second = bandPass ? first : SectionCoefficients::of(lanes.analysis[1], at);
    SectionState s1 = SectionState::of(lanes.analysis[0], at);
    SectionState s2 = SectionState::of(lanes.analysis[1], at);
    Vec env = load(lanes.env + at);
    const Vec attack = splat(controls.attackCoef);
    const Vec release = splat(controls.releaseCoef);

#pragma GCC unroll 4
    for (int t = 0; t < count; ++t)
    {
        const Vec y = s2.process<bandPass>(second, s1.process<bandPass>(first, x[t]));
        if (!hold)
        {
            const Vec a = absolute(y);
            const Vec k = a > env ? attack : release;
            env = a + (env - a) * k;
        }
        envTrace[t] = narrow ? __builtin_shufflevector(env, env, 0, 1, 2, 3, 0, 1, 2, 3) : env;
    }

    s1.store(lanes.analysis[0], at);
    s2.store(lanes.analysis[1], at);
    simd::store(lanes.env + at, env);
}

/** Synthesis cascades, carrier level and gain of one group, accumulated into the per-sample lane sums. */
template <bool firstGroup, bool bandPass, typename Input>
[[gnu::always_inline]] inline void resynthesiseGroup(BandLanes& lanes, const BandControls& controls, int at,
                                                     Input left, Input right, const Vec* envTrace,
                                                     Vec* accLeft, Vec* accRight, int count) noexcept
{
    // Left and right synthesis are designed alike too: in the band-pass form one set serves all four
    // sections, which leaves the registers to the state.
    const SectionCoefficients leftFirst = SectionCoefficients::of(lanes.synthLeft[0], at);
    const SectionCoefficients leftSecond =
        bandPass ? leftFirst : SectionCoefficients::of(lanes.synthLeft[1], at);
    const SectionCoefficients rightFirst =
        bandPass ? leftFirst : SectionCoefficients::of(lanes.synthRight[0], at);
    const SectionCoefficients rightSecond =
        bandPass ? leftFirst : SectionCoefficients::of(lanes.synthRight[1], at);
    SectionState l1 = SectionState::of(lanes.synthLeft[0], at);
    SectionState l2 = SectionState::of(lanes.synthLeft[1], at);
    SectionState r1 = SectionState::of(lanes.synthRight[0], at);
    SectionState r2 = SectionState::of(lanes.synthRight[1], at);
    Vec level = load(lanes.carrierLevel + at);
    const Vec weight = load(lanes.weight + at);
    const Vec coef = splat(controls.carrierCoef);
    // The mean of the two carrier magnitudes, taken in at 1 - coef: level' = coef·level + (1 - coef)·m.
    const Vec intake = splat(0.5f * (1.0f - controls.carrierCoef));
    const Vec levelFloor = splat(controls.levelFloor);

#pragma GCC unroll 4
    for (int t = 0; t < count; ++t)
    {
        const Vec yl = l2.process<bandPass>(leftSecond, l1.process<bandPass>(leftFirst, left[t]));
        const Vec yr = r2.process<bandPass>(rightSecond, r1.process<bandPass>(rightFirst, right[t]));
        level = level * coef + (absolute(yl) + absolute(yr)) * intake;
        const Vec g = envTrace[t] / atLeast(level, levelFloor);
        // Unit weights: g itself. A padding lane has zero output, so it still adds nothing.
        const Vec wg = bandPass ? g : weight * g;
        if (firstGroup)
        {
            accLeft[t] = wg * yl;
            accRight[t] = wg * yr;
        }
        else
        {
            accLeft[t] += wg * yl;
            accRight[t] += wg * yr;
        }
    }

    l1.store(lanes.synthLeft[0], at);
    l2.store(lanes.synthLeft[1], at);
    r1.store(lanes.synthRight[0], at);
    r2.store(lanes.synthRight[1], at);
    simd::store(lanes.carrierLevel + at, level);
}

/** Lanes 0..3 from a, then lanes 0..3 from b. */
[[gnu::always_inline]] inline Vec halves(const float* a, const float* b) noexcept
{
    const Quad lo = simd::load<Quad>(a);
    const Quad hi = simd::load<Quad>(b);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

/** Lanes 0..3 of v to a, lanes 4..7 to b. */
[[gnu::always_inline]] inline void storeHalves(float* a, float* b, const Vec& v) noexcept
{
    simd::store(a, __builtin_shufflevector(v, v, 0, 1, 2, 3));
    simd::store(b, __builtin_shufflevector(v, v, 4, 5, 6, 7));
}

/**
 * Synthesis of a last group with at most four bands in use: their left synthesis in lanes 0..3 and their
 * right in 4..7 of one vector, so the group costs two cascades instead of four. carrier[t] holds the left
 * sample in lanes 0..3 and the right in 4..7, envTrace the envelopes in both halves; lanes 0..3 of
 * accNarrow[t] receive the left band outputs and lanes 4..7 the right.
 */
template <bool bandPass, typename Pairs>
[[gnu::always_inline]] inline void resynthesiseNarrowGroup(BandLanes& lanes, const BandControls& controls,
                                                           int at, Pairs carrier, const Vec* envTrace,
                                                           Vec* accNarrow, int count) noexcept
{
    const auto coefficientsOf = [at](const SectionLanes& l, const SectionLanes& r)
    {
        return SectionCoefficients{ halves(l.b0 + at, r.b0 + at), halves(l.b1 + at, r.b1 + at),
                                    halves(l.b2 + at, r.b2 + at), halves(l.a1 + at, r.a1 + at),
                                    halves(l.a2 + at, r.a2 + at) };
    };
    const auto stateOf = [at](const SectionLanes& l, const SectionLanes& r) {
        return SectionState{ halves(l.z1 + at, r.z1 + at), halves(l.z2 + at, r.z2 + at) };
    };
    const auto storeState = [at](const SectionState& st, SectionLanes& l, SectionLanes& r)
    {
        storeHalves(l.z1 + at, r.z1 + at, st.z1);
        storeHalves(l.z2 + at, r.z2 + at, st.z2);
    };

    const SectionCoefficients first = coefficientsOf(lanes.synthLeft[0], lanes.synthRight[0]);
    const SectionCoefficients second =
        bandPass ? first : coefficientsOf(lanes.synthLeft[1], lanes.synthRight[1]);
    SectionState s1 = stateOf(lanes.synthLeft[0], lanes.synthRight[0]);
    SectionState s2 = stateOf(lanes.synthLeft[1], lanes.synthRight[1]);
    Vec level = halves(lanes.carrierLevel + at, lanes.carrierLevel + at);
    const Vec weight = halves(lanes.weight + at, lanes.weight + at);
    const Vec coef = splat(controls.carrierCoef);
    const Vec intake = splat(0.5f * (1.0f - controls.carrierCoef));
    const Vec levelFloor = splat(controls.levelFloor);

#pragma GCC unroll 4
    for (int t = 0; t < count; ++t)
    {
        const Vec y = s2.process<bandPass>(second, s1.process<bandPass>(first, carrier[t]));
        const Vec a = absolute(y);
        // Lanes 0..3 add |yl| + |yr|, lanes 4..7 |yr| + |yl|: the same sum, so both halves keep one level.
        const Vec other = __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3);
        level = level * coef + (a + other) * intake;
        const Vec g = envTrace[t] / atLeast(level, levelFloor);
        const Vec wg = bandPass ? g : weight * g;
        accNarrow[t] = wg * y;
    }

    storeState(s1, lanes.synthLeft[0], lanes.synthRight[0]);
    storeState(s2, lanes.synthLeft[1], lanes.synthRight[1]);
    simd::store(lanes.carrierLevel + at, __builtin_shufflevector(level, level, 0, 1, 2, 3));
}

/** Sum of the lanes of a (left) and b (right), folded together. */
[[gnu::always_inline]] inline void sumLanes(const Vec& a, const Vec& b, float& sumA, float& sumB) noexcept
{
    const Vec halves = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11)
                       + __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    const Vec pairs = halves + __builtin_shufflevector(halves, halves, 2, 3, 0, 1, 6, 7, 4, 5);
    const Vec single = pairs + __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2, 5, 4, 7, 6);
    sumA = single[0];
    sumB = single[4];
}

/** [a0 + a1, a2 + a3, b0 + b1, b2 + b3 | a4 + a5, a6 + a7, b4 + b5, b6 + b7]: two in-lane shuffles. */
[[gnu::always_inline]] inline Vec pairSums(const Vec& a, const Vec& b) noexcept
{
    return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14)
           + __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

/**
 * The sums of the lanes of acc[0..7] into out[0..7]: three rounds of pairwise sums over eight samples at
 * once take 21 operations, where sumLanes takes about 11 a sample for the two channels.
 */
[[gnu::always_inline]] inline void sumEight(const Vec* acc, float* out) noexcept
{
    const Vec first = pairSums(pairSums(acc[0], acc[1]), pairSums(acc[2], acc[3]));
    const Vec second = pairSums(pairSums(acc[4], acc[5]), pairSums(acc[6], acc[7]));
    // Lanes 0..3 hold the low halves' sums of samples 0..3 (first) or 4..7 (second), lanes 4..7 the high.
    simd::store(out, __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11)
                         + __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15));
}

/** As sumLanes, with a narrow group's left outputs (lanes 0..3 of n) and right (4..7) added. */
[[gnu::always_inline]] inline void sumLanesAndNarrow(const Vec& a, const Vec& b, const Vec& n, float& sumA,
                                                     float& sumB) noexcept
{
    const Vec halves = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11)
                       + __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15) + n;
    const Vec pairs = halves + __builtin_shufflevector(halves, halves, 2, 3, 0, 1, 6, 7, 4, 5);
    const Vec single = pairs + __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2, 5, 4, 7, 6);
    sumA = single[0];
    sumB = single[4];
}

/** A narrow group's outputs alone, left in lanes 0..3 of n and right in 4..7, folded. */
[[gnu::always_inline]] inline void sumNarrow(const Vec& n, float& sumA, float& sumB) noexcept
{
    const Vec pairs = n + __builtin_shufflevector(n, n, 2, 3, 0, 1, 6, 7, 4, 5);
    const Vec single = pairs + __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2, 5, 4, 7, 6);
    sumA = single[0];
    sumB = single[4];
}

/**
 * True when bands 0..n-1 have unit weights and band-pass sections only (b1 = 0, b0 = -b2), both sections
 * of a cascade alike and the right synthesis like the left.
 */
bool isPlainBandPass(const Band* bands, int n) noexcept
{
    const auto bandPass = [](const Biquad& q) { return q.b1 == 0.0f && q.b0 == -q.b2; };
    const auto same = [](const Biquad& p, const Biquad& q)
    { return p.b0 == q.b0 && p.b1 == q.b1 && p.b2 == q.b2 && p.a1 == q.a1 && p.a2 == q.a2; };
    for (int i = 0; i < n; ++i)
    {
        const Band& b = bands[i];
        if (b.weight != 1.0f)
            return false;
        const Biquad& analysis = b.analysis[0];
        const Biquad& synthesis = b.synthLeft[0];
        if (!bandPass(analysis) || !bandPass(synthesis) || !same(analysis, b.analysis[1]))
            return false;
        for (int s = 0; s < 2; ++s)
            if (!same(synthesis, b.synthLeft[s]) || !same(synthesis, b.synthRight[s]))
                return false;
    }
    return true;
}

/** What the groups read and write over one chunk. */
template <typename Input, typename Pairs>
struct ChunkFlow
{
    Input x, left, right;
    /** Left carrier in lanes 0..3 and right in 4..7, for a narrow last group. */
    Pairs carrier;
    Vec* envTrace;
    Vec* accLeft;
    Vec* accRight;
    Vec* accNarrow;
    int count;
};

/** The band loop for one form of section; see runBandLanes. */
template <bool bandPass, typename Input, typename Pairs>
[[gnu::always_inline]] inline void runGroups(BandLanes& lanes, const BandControls& controls,
                                             const ChunkFlow<Input, Pairs>& f) noexcept
{
    const int wide = lanes.groups - (lanes.narrowLast ? 1 : 0);
    for (int g = 0; g < wide; ++g)
    {
        const int at = g * kBandGroupWidth;
        if (controls.hold)
            analyseGroup<true, bandPass, false, Input>(lanes, controls, at, f.x, f.envTrace, f.count);
        else
            analyseGroup<false, bandPass, false, Input>(lanes, controls, at, f.x, f.envTrace, f.count);
        if (g == 0)
            resynthesiseGroup<true, bandPass, Input>(lanes, controls, at, f.left, f.right, f.envTrace,
                                                     f.accLeft, f.accRight, f.count);
        else
            resynthesiseGroup<false, bandPass, Input>(lanes, controls, at, f.left, f.right, f.envTrace,
                                                      f.accLeft, f.accRight, f.count);
    }
    if (!lanes.narrowLast)
        return;
    const int at = wide * kBandGroupWidth;
    if (controls.hold)
        analyseGroup<true, bandPass, true, Input>(lanes, controls, at, f.x, f.envTrace, f.count);
    else
        analyseGroup<false, bandPass, true, Input>(lanes, controls, at, f.x, f.envTrace, f.count);
    resynthesiseNarrowGroup<bandPass, Pairs>(lanes, controls, at, f.carrier, f.envTrace, f.accNarrow,
                                             f.count);
}

/** Samples read and broadcast where they are used: for a single group, cheaper than storing them first. */
struct Broadcasts
{
    const float* samples;

    [[gnu::always_inline]] Vec operator[](int t) const noexcept { return broadcast(samples + t); }
};

/** Left and right samples read and broadcast to the two halves where they are used. */
struct PairBroadcasts
{
    const float* left;
    const float* right;

    [[gnu::always_inline]] Vec operator[](int t) const noexcept
    {
        return __builtin_shufflevector(broadcast(left + t), broadcast(right + t), 0, 1, 2, 3, 12, 13, 14, 15);
    }
};

template <typename Input, typename Pairs>
[[gnu::always_inline]] inline void runBank(BandLanes& lanes, const BandControls& controls,
                                           const ChunkFlow<Input, Pairs>& flow) noexcept
{
    if (lanes.plainBandPass)
        runGroups<true>(lanes, controls, flow);
    else
        runGroups<false>(lanes, controls, flow);
}

} // namespace

void loadBandLanes(BandLanes& lanes, const Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    lanes.groups = (n + kBandGroupWidth - 1) / kBandGroupWidth;
    const int padded = lanes.groups * kBandGroupWidth;

    const auto loadSection = [](SectionLanes& s, int i, const Biquad& q)
    {
        s.b0[i] = q.b0;
        s.b1[i] = q.b1;
        s.b2[i] = q.b2;
        s.a1[i] = q.a1;
        s.a2[i] = q.a2;
        s.z1[i] = q.z1;
        s.z2[i] = q.z2;
    };
    for (int i = 0; i < n; ++i)
    {
        const Band& b = bands[i];
        for (int s = 0; s < 2; ++s)
        {
            loadSection(lanes.analysis[s], i, b.analysis[s]);
            loadSection(lanes.synthLeft[s], i, b.synthLeft[s]);
            loadSection(lanes.synthRight[s], i, b.synthRight[s]);
        }
        lanes.env[i] = b.env;
        lanes.carrierLevel[i] = b.carrierLevel;
        lanes.weight[i] = b.weight;
    }
    // A silent lane: zero coefficients and state give y = 0, a zero envelope and zero weight.
    const Biquad silent{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (int i = n; i < padded; ++i)
    {
        for (int s = 0; s < 2; ++s)
        {
            loadSection(lanes.analysis[s], i, silent);
            loadSection(lanes.synthLeft[s], i, silent);
            loadSection(lanes.synthRight[s], i, silent);
        }
        lanes.env[i] = 0.0f;
        lanes.carrierLevel[i] = 0.0f;
        lanes.weight[i] = 0.0f;
    }
    lanes.plainBandPass = isPlainBandPass(bands, n);
    lanes.narrowLast = n % kBandGroupWidth != 0 && n % kBandGroupWidth <= kBandGroupWidth / 2;
}

void loadBandStates(BandLanes& lanes, const Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    const auto loadState = [](SectionLanes& s, int i, float z1, float z2)
    {
        s.z1[i] = z1;
        s.z2[i] = z2;
    };
    for (int i = 0; i < n; ++i)
    {
        const Band& b = bands[i];
        for (int s = 0; s < 2; ++s)
        {
            loadState(lanes.analysis[s], i, b.analysis[s].z1, b.analysis[s].z2);
            loadState(lanes.synthLeft[s], i, b.synthLeft[s].z1, b.synthLeft[s].z2);
            loadState(lanes.synthRight[s], i, b.synthRight[s].z1, b.synthRight[s].z2);
        }
        lanes.env[i] = b.env;
        lanes.carrierLevel[i] = b.carrierLevel;
    }
    // A non-finite input would leave NaN in a silent lane (0 times NaN), and from there in every sum.
    for (int i = n; i < lanes.groups * kBandGroupWidth; ++i)
    {
        for (int s = 0; s < 2; ++s)
        {
            loadState(lanes.analysis[s], i, 0.0f, 0.0f);
            loadState(lanes.synthLeft[s], i, 0.0f, 0.0f);
            loadState(lanes.synthRight[s], i, 0.0f, 0.0f);
        }
        lanes.env[i] = 0.0f;
        lanes.carrierLevel[i] = 0.0f;
    }
}

void storeBandLanes(const BandLanes& lanes, Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    for (int i = 0; i < n; ++i)
    {
        for (int s = 0; s < 2; ++s)
        {
            bands[i].analysis[s].z1 = lanes.analysis[s].z1[i];
            bands[i].analysis[s].z2 = lanes.analysis[s].z2[i];
            bands[i].synthLeft[s].z1 = lanes.synthLeft[s].z1[i];
            bands[i].synthLeft[s].z2 = lanes.synthLeft[s].z2[i];
            bands[i].synthRight[s].z1 = lanes.synthRight[s].z1[i];
            bands[i].synthRight[s].z2 = lanes.synthRight[s].z2[i];
        }
        bands[i].env = lanes.env[i];
        bands[i].carrierLevel = lanes.carrierLevel[i];
    }
}

/**
 * processCascade over count samples, x into y, with the two sections side by side in the lanes of one
 * vector: the second section takes sample t - 1 of the first while the first takes sample t. Each lane
 * computes exactly as Biquad::process does, so the result is the same to the bit, in about half the steps.
 * Compiled per instruction-set level like the band kernel: the three-operand forms save the copies.
 */
VOC_LANE_CLONES void highPassCascade(Biquad (&sections)[2], const float* x, float* y, int count) noexcept
{
    if (count <= 0)
        return;
    using Pair = float __attribute__((vector_size(4 * sizeof(float))));
    Biquad& first = sections[0];
    Biquad& second = sections[1];
    float fromFirst = first.process(x[0]);

    const Pair b0{ first.b0, second.b0, 0.0f, 0.0f };
    const Pair b1{ first.b1, second.b1, 0.0f, 0.0f };
    const Pair b2{ first.b2, second.b2, 0.0f, 0.0f };
    const Pair a1{ first.a1, second.a1, 0.0f, 0.0f };
    const Pair a2{ first.a2, second.a2, 0.0f, 0.0f };
    Pair z1{ first.z1, second.z1, 0.0f, 0.0f };
    Pair z2{ first.z2, second.z2, 0.0f, 0.0f };
    for (int t = 1; t < count; ++t)
    {
        const Pair in{ x[t], fromFirst, 0.0f, 0.0f };
        const Pair out = b0 * in + z1;
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        fromFirst = out[0];
        y[t - 1] = out[1];
    }
    first.z1 = z1[0];
    first.z2 = z2[0];
    second.z1 = z1[1];
    second.z2 = z2[1];
    y[count - 1] = second.process(fromFirst);
}

// One clone per instruction-set level (LaneClones.h); the loader picks the best the CPU has.
VOC_LANE_CLONES void runBandLanes(BandLanes& lanes, const BandControls& controls, const float* x,
                                  const float* left, const float* right, float* sumLeft, float* sumRight,
                                  int count) noexcept
{
    count = std::clamp(count, 0, kBandChunk);
    Vec envTrace[kBandChunk];
    Vec accLeft[kBandChunk];
    Vec accRight[kBandChunk];
    Vec accNarrow[kBandChunk];

    if (lanes.groups > 1)
    {
        // Every group reads the same inputs: broadcast once, then each use is a memory operand.
        Vec xs[kBandChunk];
        Vec ls[kBandChunk];
        Vec rs[kBandChunk];
        Vec pairs[kBandChunk];
        int t = 0;
        for (; t + kBandGroupWidth <= count; t += kBandGroupWidth)
        {
            spreadEight(x + t, xs + t);
            spreadEight(left + t, ls + t);
            spreadEight(right + t, rs + t);
        }
        for (; t < count; ++t)
        {
            xs[t] = broadcast(x + t);
            ls[t] = broadcast(left + t);
            rs[t] = broadcast(right + t);
        }
        if (lanes.narrowLast)
            for (int k = 0; k < count; ++k)
                pairs[k] = __builtin_shufflevector(ls[k], rs[k], 0, 1, 2, 3, 12, 13, 14, 15);
        runBank(lanes, controls,
                ChunkFlow<const Vec*, const Vec*>{ xs, ls, rs, pairs, envTrace, accLeft, accRight, accNarrow,
                                                   count });
    }
    else
    {
        runBank(lanes, controls,
                ChunkFlow<Broadcasts, PairBroadcasts>{ Broadcasts{ x }, Broadcasts{ left },
                                                       Broadcasts{ right }, PairBroadcasts{ left, right },
                                                       envTrace, accLeft, accRight, accNarrow, count });
    }

    if (lanes.groups == 0)
    {
        for (int t = 0; t < count; ++t)
            sumLeft[t] = sumRight[t] = 0.0f;
        return;
    }
    if (!lanes.narrowLast)
    {
        int t = 0;
        for (; t + 8 <= count; t += 8)
        {
            sumEight(accLeft + t, sumLeft + t);
            sumEight(accRight + t, sumRight + t);
        }
        for (; t < count; ++t)
            sumLanes(accLeft[t], accRight[t], sumLeft[t], sumRight[t]);
        return;
    }
    if (lanes.groups == 1)
    {
        for (int t = 0; t < count; ++t)
            sumNarrow(accNarrow[t], sumLeft[t], sumRight[t]);
        return;
    }
    for (int t = 0; t < count; ++t)
        sumLanesAndNarrow(accLeft[t], accRight[t], accNarrow[t], sumLeft[t], sumRight[t]);
}

} // namespace voc
