#include "engine/BandLanes.h"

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

[[gnu::always_inline]] inline Vec load(const float* p) noexcept
{
    return simd::load<Vec>(p);
}

[[gnu::always_inline]] inline Vec absolute(const Vec& v) noexcept
{
    return reinterpret_cast<Vec>(reinterpret_cast<VecBits>(v) & 0x7fffffff);
}

/** One group's section: coefficients held for the pass, state carried from sample to sample. */
struct SectionGroup
{
    Vec b0, b1, b2, a1, a2, z1, z2;

    [[gnu::always_inline]] void load(const SectionLanes& s, int at) noexcept
    {
        b0 = voc::load(s.b0 + at);
        b1 = voc::load(s.b1 + at);
        b2 = voc::load(s.b2 + at);
        a1 = voc::load(s.a1 + at);
        a2 = voc::load(s.a2 + at);
        z1 = voc::load(s.z1 + at);
        z2 = voc::load(s.z2 + at);
    }

    [[gnu::always_inline]] void storeState(SectionLanes& s, int at) const noexcept
    {
        simd::store(s.z1 + at, z1);
        simd::store(s.z2 + at, z2);
    }

    /** Transposed direct form II, as Biquad::process. */
    template <bool bandPass>
    [[gnu::always_inline]] Vec process(const Vec& x) noexcept
    {
        if (bandPass)
        {
            // With b1 = 0 and b0 = -b2 the products b1·x and b0·x are ±0 and -(b2·x), exactly, so
            // these six operations give the same values as the general form's nine.
            const Vec p = b2 * x;
            const Vec y = z1 - p;
            z1 = z2 - a1 * y;
            z2 = p - a2 * y;
            return y;
        }
        const Vec y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** Analysis cascades and envelope follower of one group; env after each sample goes to envTrace. */
template <bool hold, bool bandPass, typename Input>
[[gnu::always_inline]] inline void analyseGroup(BandLanes& lanes, const BandControls& controls, int at,
                                                Input x, Vec* envTrace, int count) noexcept
{
    SectionGroup first, second;
    first.load(lanes.analysis[0], at);
    second.load(lanes.analysis[1], at);
    Vec env = load(lanes.env + at);
    const Vec attack = splat(controls.attackCoef);
    const Vec release = splat(controls.releaseCoef);

    for (int t = 0; t < count; ++t)
    {
        const Vec y = second.process<bandPass>(first.process<bandPass>(x[t]));
        if (!hold)
        {
            const Vec a = absolute(y);
            const Vec k = a > env ? attack : release;
            env = a + (env - a) * k;
        }
        envTrace[t] = env;
    }

    first.storeState(lanes.analysis[0], at);
    second.storeState(lanes.analysis[1], at);
    simd::store(lanes.env + at, env);
}

/** Synthesis cascades, carrier level and gain of one group, accumulated into the per-sample lane sums. */
template <bool firstGroup, bool bandPass, typename Input>
[[gnu::always_inline]] inline void resynthesiseGroup(BandLanes& lanes, const BandControls& controls, int at,
                                                     Input left, Input right, const Vec* envTrace,
                                                     Vec* accLeft, Vec* accRight, int count) noexcept
{
    SectionGroup l1, l2, r1, r2;
    l1.load(lanes.synthLeft[0], at);
    l2.load(lanes.synthLeft[1], at);
    r1.load(lanes.synthRight[0], at);
    r2.load(lanes.synthRight[1], at);
    Vec level = load(lanes.carrierLevel + at);
    const Vec weight = load(lanes.weight + at);
    const Vec coef = splat(controls.carrierCoef);
    // The floor caps the gain of a carrier band that falls silent at env / 0.002.
    const Vec levelFloor = splat(0.002f);

    for (int t = 0; t < count; ++t)
    {
        const Vec yl = l2.process<bandPass>(l1.process<bandPass>(left[t]));
        const Vec yr = r2.process<bandPass>(r1.process<bandPass>(right[t]));
        const Vec m = (absolute(yl) + absolute(yr)) * 0.5f;
        level = m + (level - m) * coef;
        const Vec g = envTrace[t] / (levelFloor < level ? level : levelFloor);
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

    l1.storeState(lanes.synthLeft[0], at);
    l2.storeState(lanes.synthLeft[1], at);
    r1.storeState(lanes.synthRight[0], at);
    r2.storeState(lanes.synthRight[1], at);
    simd::store(lanes.carrierLevel + at, level);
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

/** True when bands 0..n-1 have band-pass sections only (b1 = 0, b0 = -b2) and unit weights. */
bool isPlainBandPass(const Band* bands, int n) noexcept
{
    const auto bandPass = [](const Biquad& q) { return q.b1 == 0.0f && q.b0 == -q.b2; };
    for (int i = 0; i < n; ++i)
    {
        const Band& b = bands[i];
        if (b.weight != 1.0f)
            return false;
        for (int s = 0; s < 2; ++s)
            if (!bandPass(b.analysis[s]) || !bandPass(b.synthLeft[s]) || !bandPass(b.synthRight[s]))
                return false;
    }
    return true;
}

/** The band loop for one form of section; see runBandLanes. */
template <bool bandPass, typename Input>
[[gnu::always_inline]] inline void runGroups(BandLanes& lanes, const BandControls& controls, Input x,
                                             Input left, Input right, Vec* envTrace, Vec* accLeft,
                                             Vec* accRight, int count) noexcept
{
    for (int g = 0; g < lanes.groups; ++g)
    {
        const int at = g * kBandGroupWidth;
        if (controls.hold)
            analyseGroup<true, bandPass, Input>(lanes, controls, at, x, envTrace, count);
        else
            analyseGroup<false, bandPass, Input>(lanes, controls, at, x, envTrace, count);
        if (g == 0)
            resynthesiseGroup<true, bandPass, Input>(lanes, controls, at, left, right, envTrace, accLeft,
                                                     accRight, count);
        else
            resynthesiseGroup<false, bandPass, Input>(lanes, controls, at, left, right, envTrace, accLeft,
                                                      accRight, count);
    }
}

/** Samples read and broadcast where they are used: for a single group, cheaper than storing them first. */
struct Broadcasts
{
    const float* samples;

    [[gnu::always_inline]] Vec operator[](int t) const noexcept { return broadcast(samples + t); }
};

template <typename Input>
[[gnu::always_inline]] inline void runBank(BandLanes& lanes, const BandControls& controls, Input x,
                                           Input left, Input right, Vec* envTrace, Vec* accLeft,
                                           Vec* accRight, int count) noexcept
{
    if (lanes.plainBandPass)
        runGroups<true>(lanes, controls, x, left, right, envTrace, accLeft, accRight, count);
    else
        runGroups<false>(lanes, controls, x, left, right, envTrace, accLeft, accRight, count);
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
    // A silent lane: zero coefficients and state give y = 0, a zero envelope and zero weight.
    const Biquad silent{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < padded; ++i)
    {
        const bool used = i < n;
        for (int s = 0; s < 2; ++s)
        {
            loadSection(lanes.analysis[s], i, used ? bands[i].analysis[s] : silent);
            loadSection(lanes.synthLeft[s], i, used ? bands[i].synthLeft[s] : silent);
            loadSection(lanes.synthRight[s], i, used ? bands[i].synthRight[s] : silent);
        }
        lanes.env[i] = used ? bands[i].env : 0.0f;
        lanes.carrierLevel[i] = used ? bands[i].carrierLevel : 0.0f;
        lanes.weight[i] = used ? bands[i].weight : 0.0f;
    }
    lanes.plainBandPass = isPlainBandPass(bands, n);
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

// One clone per instruction-set level (LaneClones.h); the loader picks the best the CPU has.
VOC_LANE_CLONES void runBandLanes(BandLanes& lanes, const BandControls& controls, const float* x,
                                  const float* left, const float* right, float* sumLeft, float* sumRight,
                                  int count) noexcept
{
    count = std::clamp(count, 0, kBandChunk);
    Vec envTrace[kBandChunk];
    Vec accLeft[kBandChunk];
    Vec accRight[kBandChunk];

    if (lanes.groups > 1)
    {
        // Every group reads the same inputs: broadcast once, then each use is a memory operand.
        Vec xs[kBandChunk];
        Vec ls[kBandChunk];
        Vec rs[kBandChunk];
        for (int t = 0; t < count; ++t)
        {
            xs[t] = broadcast(x + t);
            ls[t] = broadcast(left + t);
            rs[t] = broadcast(right + t);
        }
        runBank<const Vec*>(lanes, controls, xs, ls, rs, envTrace, accLeft, accRight, count);
    }
    else
    {
        runBank(lanes, controls, Broadcasts{ x }, Broadcasts{ left }, Broadcasts{ right }, envTrace, accLeft,
                accRight, count);
    }

    if (lanes.groups == 0)
    {
        for (int t = 0; t < count; ++t)
            sumLeft[t] = sumRight[t] = 0.0f;
        return;
    }
    for (int t = 0; t < count; ++t)
        sumLanes(accLeft[t], accRight[t], sumLeft[t], sumRight[t]);
}

} // namespace voc
