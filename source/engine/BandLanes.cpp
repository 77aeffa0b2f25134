#include "engine/BandLanes.h"

#include "engine/Engine.h"
#include "engine/LaneClones.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace voc
{

namespace
{

// GCC vector extensions: portable element-wise arithmetic that each version lowers to its own instruction
// set. The AVX versions run a group of eight lanes in one Vec8; the baseline (SSE2, NEON) runs it as two
// groups of four in Vec4, one after the other: a whole group's state in 128-bit halves would not fit its
// sixteen registers.
using Vec8 = float __attribute__((vector_size(8 * sizeof(float))));
using Vec4 = float __attribute__((vector_size(4 * sizeof(float))));
using Bits8 = int32_t __attribute__((vector_size(8 * sizeof(float))));
using Bits4 = int32_t __attribute__((vector_size(4 * sizeof(float))));
/** The eight-lane form's vector: its narrow last group and lane sums are written for eight lanes. */
using Vec = Vec8;
using Quad = Vec4;

/** Lanes of a vector type. */
template <typename V>
constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));

template <typename V>
[[gnu::always_inline]] inline V splat(float s) noexcept
{
    return V{} + s;
}

/** *p in every lane. A vector built from a scalar in these always-inline helpers compiles to a chain of
    single-lane inserts in every clone (and V{} + s to an addition first); a shuffle of a one-lane load
    compiles to a broadcast. */
template <typename V, bool fromMemory = false>
[[gnu::always_inline]] inline V broadcast(const float* p) noexcept
{
#if VOC_LANE_HAS_V3
    if constexpr (fromMemory && kWidth<V> == 8)
    {
        // GCC makes the shuffle a scalar load, a register move and a broadcast: one broadcast from memory
        // does all three (for the AVX2 version, see kMemoryOperandBandPassForm).
        V v;
        asm("vbroadcastss %1, %0" : "=v"(v) : "m"(*p));
        return v;
    }
#endif
    Quad q;
    __builtin_memcpy(&q, p, sizeof(float));
    if constexpr (kWidth<V> == 8)
        return __builtin_shufflevector(q, q, 0, 0, 0, 0, 0, 0, 0, 0);
    else
        return __builtin_shufflevector(q, q, 0, 0, 0, 0);
}

/** p[k] in every lane of out[t + k], k below the width of V: one load and a shuffle or two each, where
    broadcast() takes a load, a register move and a broadcast a sample. */
template <typename V, typename Out>
[[gnu::always_inline]] inline void spread(const float* p, const Out& out, int t) noexcept
{
    const V v = simd::load<V>(p);
    if constexpr (kWidth<V> == 8)
    {
        out[t] = __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
        out[t + 1] = __builtin_shufflevector(v, v, 1, 1, 1, 1, 1, 1, 1, 1);
        out[t + 2] = __builtin_shufflevector(v, v, 2, 2, 2, 2, 2, 2, 2, 2);
        out[t + 3] = __builtin_shufflevector(v, v, 3, 3, 3, 3, 3, 3, 3, 3);
        out[t + 4] = __builtin_shufflevector(v, v, 4, 4, 4, 4, 4, 4, 4, 4);
        out[t + 5] = __builtin_shufflevector(v, v, 5, 5, 5, 5, 5, 5, 5, 5);
        out[t + 6] = __builtin_shufflevector(v, v, 6, 6, 6, 6, 6, 6, 6, 6);
        out[t + 7] = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    }
    else
    {
        out[t] = __builtin_shufflevector(v, v, 0, 0, 0, 0);
        out[t + 1] = __builtin_shufflevector(v, v, 1, 1, 1, 1);
        out[t + 2] = __builtin_shufflevector(v, v, 2, 2, 2, 2);
        out[t + 3] = __builtin_shufflevector(v, v, 3, 3, 3, 3);
    }
}

/**
 * What the groups read and write over a chunk, one array a field: a vector of sample t lies 32·t bytes (16·t
 * in four lanes) into each, so that a loop over the chunk steps one index for the fields and the inputs alike
 * (a scaled index reaches both), where fields side by side by sample would step a pointer each.
 */
template <typename V>
struct ChunkTrace
{
    /** The modulator and the carrier pair in every lane; carrier holds left in lanes 0..3, right in 4..7. */
    V x[kBandChunk], left[kBandChunk], right[kBandChunk], carrier[kBandChunk];
    /** The envelopes after the sample, and the band outputs summed lane by lane over the groups. */
    V env[kBandChunk], accLeft[kBandChunk], accRight[kBandChunk], accNarrow[kBandChunk];
};

/** One field of the chunk's trace, indexed by sample. */
template <typename V, V (ChunkTrace<V>::*field)[kBandChunk]>
struct TraceField
{
    ChunkTrace<V>* trace;

    [[gnu::always_inline]] V& operator[](int t) const noexcept { return (trace->*field)[t]; }

    /** The trace keeps its stepped pointer (see forEachSampleEndingInPhaseZero). */
    [[gnu::always_inline]] void rebase() noexcept {}
};

template <typename V>
using EnvTrace = TraceField<V, &ChunkTrace<V>::env>;
template <typename V>
using AccLeft = TraceField<V, &ChunkTrace<V>::accLeft>;
template <typename V>
using AccRight = TraceField<V, &ChunkTrace<V>::accRight>;
template <typename V>
using AccNarrow = TraceField<V, &ChunkTrace<V>::accNarrow>;

template <typename V>
[[gnu::always_inline]] inline V load(const float* p) noexcept
{
    return simd::load<V>(p);
}

template <typename V>
[[gnu::always_inline]] inline V absolute(const V& v) noexcept
{
    using Bits = std::conditional_t<kWidth<V> == 8, Bits8, Bits4>;
    return reinterpret_cast<V>(reinterpret_cast<Bits>(v) & 0x7fffffff);
}

/** Every bit but the sign, in eight lanes. */
constexpr Bits8 kMagnitudeBits = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                                   0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };

/** absolute(v), with the mask as a memory operand where fromMemory: see RotatingSection::step. */
template <bool fromMemory, typename V>
[[gnu::always_inline]] inline V magnitude(const V& v) noexcept
{
    if constexpr (fromMemory)
    {
        V m;
        asm("vandps %2, %1, %0" : "=v"(m) : "v"(v), "m"(kMagnitudeBits));
        return m;
    }
    else
        return absolute(v);
}

/** One group's coefficients of a section, held for the pass. */
template <typename V>
struct SectionCoefficients
{
    V b0, b1, b2, a1, a2;

    [[gnu::always_inline]] static SectionCoefficients of(const SectionLanes& s, int at) noexcept
    {
        return { voc::load<V>(s.b0 + at), voc::load<V>(s.b1 + at), voc::load<V>(s.b2 + at),
                 voc::load<V>(s.a1 + at), voc::load<V>(s.a2 + at) };
    }
};

/**
 * How a group's sections run: the general transposed direct form II, or the band-pass form of plain
 * band-pass lanes (RotatingSection), with its inputs held in registers where the CPU's registers hold a
 * whole eight-lane vector (see RotatingSection::step). AVX2's sixteen registers are too few for the
 * synthesis loop's states besides its constants: there the pinned form also reads its coefficients, the
 * mix's mask and its inputs' broadcasts as memory operands. AVX-512's thirty-two need no such help.
 */
constexpr int kGeneralForm = 0;
constexpr int kBandPassForm = 1;
constexpr int kPinnedBandPassForm = 2;
constexpr int kMemoryOperandBandPassForm = 3;

/** The form keeps each section's input in a register of its own. */
constexpr bool pinsInputs(int form)
{
    return form == kPinnedBandPassForm || form == kMemoryOperandBandPassForm;
}

/** The form reads its constants as memory operands. */
constexpr bool readsMemoryOperands(int form)
{
    return form == kMemoryOperandBandPassForm;
}

/**
 * A group's constant at p: its vector, or in the memory-operand form the lanes' own floats, which the
 * instructions then read where they lie (a vector copy would be stored on the stack for them first).
 */
template <typename V, int form>
[[gnu::always_inline]] inline decltype(auto) constantAt(const float* p) noexcept
{
    if constexpr (readsMemoryOperands(form))
        return *reinterpret_cast<const float(*)[kWidth<V>]>(p);
    else
        return voc::load<V>(p);
}

/** One group's section state in the general form, carried from sample to sample. */
template <typename V>
struct SectionState
{
    V z1, z2;

    [[gnu::always_inline]] static SectionState of(const SectionLanes& s, int at) noexcept
    {
        return { voc::load<V>(s.z1 + at), voc::load<V>(s.z2 + at) };
    }

    [[gnu::always_inline]] void store(SectionLanes& s, int at) const noexcept
    {
        simd::store(s.z1 + at, z1);
        simd::store(s.z2 + at, z2);
    }

    /** Transposed direct form II, as Biquad::process. */
    [[gnu::always_inline]] V process(const SectionCoefficients<V>& c, const V& x) noexcept
    {
        const V y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

/**
 * One group's section in the band-pass form: without its gain g (b0 = g, b1 = 0, b2 = -g), so 1 - z^-2
 * over 1 + a1 z^-1 + a2 z^-2, in transposed direct form II with both states negated (see unscale). That
 * leaves three operations, two of them fused multiply-adds where the CPU has them, where the scaled form
 * takes six. The two states and a spare live in three variables that trade roles every sample: the spare
 * takes the input and then the new second state, the second state's variable the new first state. Each
 * multiply-add then writes into the variable it adds to, so no register is copied from sample to sample;
 * the roles come back every third sample (forEachSampleEndingInPhaseZero).
 */
template <typename V>
struct RotatingSection
{
    V a, b, c;

    /** The states as they stand after `phase` samples: first, second, spare. */
    template <int phase>
    [[gnu::always_inline]] V& first() noexcept
    {
        return phase == 0 ? a : phase == 1 ? b : c;
    }
    template <int phase>
    [[gnu::always_inline]] V& second() noexcept
    {
        return phase == 0 ? b : phase == 1 ? c : a;
    }
    template <int phase>
    [[gnu::always_inline]] V& spare() noexcept
    {
        return phase == 0 ? c : phase == 1 ? a : b;
    }

    template <int phase, int form, typename Coefficient>
    [[gnu::always_inline]] V step(const Coefficient& a1, const Coefficient& a2, const V& x) noexcept
    {
        V& z1 = first<phase>();
        V& z2 = second<phase>();
        V& in = spare<phase>();
        in = x;
        // Left to itself GCC reads x again as a memory operand of the second multiply-add, which must
        // then write into a copy of a2: the empty statement makes it keep the loaded input in `in`. Only
        // for the AVX versions, whose registers hold a whole eight-lane vector.
        if constexpr (pinsInputs(form))
            asm("" : "+v"(in));
        const V y = in - z1;
        if constexpr (readsMemoryOperands(form))
        {
            // The same two multiply-adds with the coefficients as memory operands: four sections' states,
            // the mix's values and two coefficients in registers leave AVX2's sixteen too few, and GCC then
            // spills states every sample rather than read a coefficient from memory.
            asm("vfmadd231ps %2, %1, %0" : "+v"(z2) : "v"(y), "m"(a1));
            asm("vfmadd231ps %2, %1, %0" : "+v"(in) : "v"(y), "m"(a2));
        }
        else
        {
            z2 = z2 + a1 * y;
            in = in + a2 * y;
        }
        return y;
    }

    /** Takes the states z1 and z2 into their roles at `phase`. */
    template <int phase>
    [[gnu::always_inline]] void enter(const V& z1, const V& z2) noexcept
    {
        first<phase>() = z1;
        second<phase>() = z2;
    }

    template <int phase>
    [[gnu::always_inline]] void enter(const SectionLanes& s, int at) noexcept
    {
        enter<phase>(voc::load<V>(s.z1 + at), voc::load<V>(s.z2 + at));
    }

    /** The states in their roles at phase 0, where forEachSampleEndingInPhaseZero leaves them. */
    [[gnu::always_inline]] void store(SectionLanes& s, int at) const noexcept
    {
        simd::store(s.z1 + at, a);
        simd::store(s.z2 + at, b);
    }
};

template <int phase>
using Phase = std::integral_constant<int, phase>;

/**
 * body(t, Phase<p>) for t = 0..count-1 (count >= 0), p = (t - count) mod 3: the rotating sections' roles end
 * at phase 0 whatever the count, so they are stored without a choice of roles. The one or two samples that
 * do not fill an iteration of three run first, after enter(Phase<p>) has put the states into the roles of
 * their phase; the loop that follows ends where its head began. A remainder run last instead would leave
 * the roles to be told apart at run time, and costs GCC spills of the loop's states for it.
 *
 * rebase() runs at the head of every iteration: the AVX2 version hides its inputs' base pointers there (an
 * empty statement that may change them), so that GCC cannot step a pointer of its own for each input. The
 * carrier's left and right then share one stepped index (base + index), one addition an iteration fewer.
 * The trace keeps its stepped pointer: hidden too, its address was worked out again every sample.
 */
template <typename Enter, typename Body, typename Rebase>
[[gnu::always_inline]] inline void forEachSampleEndingInPhaseZero(int count, Enter&& enter, Body&& body,
                                                                  Rebase&& rebase) noexcept
{
    int t = count % 3;
    if (t == 1)
    {
        enter(Phase<2>{});
        body(0, Phase<2>{});
    }
    else if (t == 2)
    {
        enter(Phase<1>{});
        body(0, Phase<1>{});
        body(1, Phase<2>{});
    }
    else
    {
        enter(Phase<0>{});
    }
    // Counted down apart from t: GCC then steps one index, which the exit tests, for the inputs and the trace
    // of the AVX2 version's synthesis, where a loop on t kept a counter besides.
    for (int iterations = (count - t) / 3; iterations > 0; --iterations, t += 3)
    {
        rebase();
        body(t, Phase<0>{});
        body(t + 1, Phase<1>{});
        body(t + 2, Phase<2>{});
    }
}

/** Larger of v and floor in every lane, as one max instruction where the CPU has one. */
template <typename V>
[[gnu::always_inline]] inline V atLeast(const V& v, const V& floor) noexcept
{
    return v > floor ? v : floor;
}

/**
 * Analysis cascade and envelope follower of one group; env after each sample goes to envTrace, with lanes
 * 0..3 repeated in 4..7 for a narrow last group (see resynthesiseNarrowGroup).
 */
template <typename V, bool hold, int form, bool narrow, typename Input>
[[gnu::always_inline]] inline void analyseGroup(BandLanes& lanes, const BandControls& controls, int at,
                                                Input x, const EnvTrace<V>& envTrace, int count) noexcept
{
    constexpr bool bandPass = form != kGeneralForm;
    V env = load<V>(lanes.env + at);
    const V attack = splat<V>(controls.attackCoef);
    const V release = splat<V>(controls.releaseCoef);
    const auto follow = [&](int t, const V& y) __attribute__((always_inline))
    {
        if (!hold)
        {
            // The sign of env - a tells a > env (a difference of two floats is 0 only where they are
            // equal), and a blend takes its mask from the sign bits: no comparison.
            using Bits = std::conditional_t<kWidth<V> == 8, Bits8, Bits4>;
            const V a = absolute(y);
            const V d = env - a;
            const V k = reinterpret_cast<Bits>(d) < 0 ? attack : release;
            env = a + d * k;
        }
        if constexpr (narrow)
            envTrace[t] = __builtin_shufflevector(env, env, 0, 1, 2, 3, 0, 1, 2, 3);
        else
            envTrace[t] = env;
    };

    if constexpr (bandPass)
    {
        // The bank designs both sections of a cascade alike: one set of coefficients serves both.
        const auto& a1 = constantAt<V, form>(lanes.analysis[0].a1 + at);
        const auto& a2 = constantAt<V, form>(lanes.analysis[0].a2 + at);
        RotatingSection<V> s1, s2;
        forEachSampleEndingInPhaseZero(
            count,
            [&](auto p) __attribute__((always_inline)) {
                constexpr int P = decltype(p)::value;
                s1.template enter<P>(lanes.analysis[0], at);
                s2.template enter<P>(lanes.analysis[1], at);
            },
            [&](int t, auto p) __attribute__((always_inline)) {
                constexpr int P = decltype(p)::value;
                const V y1 = s1.template step<P, form>(a1, a2, x[t]);
                follow(t, s2.template step<P, form>(a1, a2, y1));
            },
            [&]() __attribute__((always_inline)) {
                if constexpr (readsMemoryOperands(form))
                {
                    x.rebase();
                }
            });
        s1.store(lanes.analysis[0], at);
        s2.store(lanes.analysis[1], at);
    }
    else
    {
        const SectionCoefficients<V> first = SectionCoefficients<V>::of(lanes.analysis[0], at);
        const SectionCoefficients<V> second = SectionCoefficients<V>::of(lanes.analysis[1], at);
        SectionState<V> s1 = SectionState<V>::of(lanes.analysis[0], at);
        SectionState<V> s2 = SectionState<V>::of(lanes.analysis[1], at);
#pragma GCC unroll 2
        for (int t = 0; t < count; ++t)
            follow(t, s2.process(second, s1.process(first, x[t])));
        s1.store(lanes.analysis[0], at);
        s2.store(lanes.analysis[1], at);
    }
    simd::store(lanes.env + at, env);
}

/** Per-lane constants of the carrier level and band gain. */
template <typename V>
struct LevelControls
{
    V coef, intake, floor;
};

/**
 * The carrier level's smoothing and floor for lanes whose intake and floor scales are intakeScale and
 * floorScale: the band-pass form's level and floor are in its own units (see unscale); the general form's
 * scales are 1.
 */
template <typename V>
[[gnu::always_inline]] inline LevelControls<V>
    levelControls(const BandControls& controls, const V& intakeScale, const V& floorScale) noexcept
{
    // The mean of the two carrier magnitudes, taken in at 1 - coef: level' = coef·level + (1 - coef)·m.
    return { splat<V>(controls.carrierCoef), splat<V>(0.5f * (1.0f - controls.carrierCoef)) * intakeScale,
             splat<V>(controls.levelFloor) * floorScale };
}

/** Synthesis cascades, carrier level and gain of one group, accumulated into the per-sample lane sums. */
template <typename V, bool firstGroup, int form, typename Left, typename Right>
[[gnu::always_inline]] inline void resynthesiseGroup(BandLanes& lanes, int at, Left left, Right right,
                                                     ChunkTrace<V>* trace, int count) noexcept
{
    constexpr bool bandPass = form != kGeneralForm;
    V level = load<V>(lanes.carrierLevel + at);
    const V weight = load<V>(lanes.weight + at);
    // Worked out by bandLanes for the call's controls (updateLevelControls).
    const auto& coef = constantAt<V, form>(lanes.levelCoef);
    const auto& intake = constantAt<V, form>(lanes.levelIntake + at);
    const auto& floor = constantAt<V, form>(lanes.levelFloor + at);
    // The envelopes in, the band outputs out: one stepped pointer serves the three fields.
    const EnvTrace<V> envAt{ trace };
    const auto mix = [&](int t, const V& yl, const V& yr) __attribute__((always_inline))
    {
        const AccLeft<V> leftAt{ envAt.trace };
        const AccRight<V> rightAt{ envAt.trace };
        V least;
        if constexpr (readsMemoryOperands(form))
        {
            // As below, the constants read where they lie: level·coef fused with the rounded intake, written
            // into level's own register so that it stays in one from sample to sample.
            V m = magnitude<true>(yl) + magnitude<true>(yr);
            asm("vmulps %1, %0, %0" : "+v"(m) : "m"(intake));
            asm("vfmadd132ps %2, %1, %0" : "+v"(level) : "v"(m), "m"(coef));
            asm("vmaxps %2, %1, %0" : "=v"(least) : "v"(level), "m"(floor));
        }
        else
        {
            level = level * coef + (absolute(yl) + absolute(yr)) * intake;
            least = atLeast(level, floor);
        }
        const V g = envAt[t] / least;
        // Unit weights: g itself. A padding lane's gain is 0, so it still adds nothing.
        const V wg = bandPass ? g : weight * g;
        if (firstGroup)
        {
            leftAt[t] = wg * yl;
            rightAt[t] = wg * yr;
        }
        else
        {
            leftAt[t] += wg * yl;
            rightAt[t] += wg * yr;
        }
    };

    if constexpr (bandPass)
    {
        // Left and right synthesis are designed alike too: one set serves all four sections.
        const auto& a1 = constantAt<V, form>(lanes.synthLeft[0].a1 + at);
        const auto& a2 = constantAt<V, form>(lanes.synthLeft[0].a2 + at);
        RotatingSection<V> l1, l2, r1, r2;
        forEachSampleEndingInPhaseZero(
            count,
            [&](auto p) __attribute__((always_inline)) {
                constexpr int P = decltype(p)::value;
                l1.template enter<P>(lanes.synthLeft[0], at);
                l2.template enter<P>(lanes.synthLeft[1], at);
                r1.template enter<P>(lanes.synthRight[0], at);
                r2.template enter<P>(lanes.synthRight[1], at);
            },
            [&](int t, auto p) __attribute__((always_inline)) {
                constexpr int P = decltype(p)::value;
                const V yl = l2.template step<P, form>(a1, a2, l1.template step<P, form>(a1, a2, left[t]));
                const V yr = r2.template step<P, form>(a1, a2, r1.template step<P, form>(a1, a2, right[t]));
                mix(t, yl, yr);
            },
            [&]() __attribute__((always_inline)) {
                if constexpr (readsMemoryOperands(form))
                {
                    left.rebase();
                    right.rebase();
                }
            });
        l1.store(lanes.synthLeft[0], at);
        l2.store(lanes.synthLeft[1], at);
        r1.store(lanes.synthRight[0], at);
        r2.store(lanes.synthRight[1], at);
    }
    else
    {
        const SectionCoefficients<V> leftFirst = SectionCoefficients<V>::of(lanes.synthLeft[0], at);
        const SectionCoefficients<V> leftSecond = SectionCoefficients<V>::of(lanes.synthLeft[1], at);
        const SectionCoefficients<V> rightFirst = SectionCoefficients<V>::of(lanes.synthRight[0], at);
        const SectionCoefficients<V> rightSecond = SectionCoefficients<V>::of(lanes.synthRight[1], at);
        SectionState<V> l1 = SectionState<V>::of(lanes.synthLeft[0], at);
        SectionState<V> l2 = SectionState<V>::of(lanes.synthLeft[1], at);
        SectionState<V> r1 = SectionState<V>::of(lanes.synthRight[0], at);
        SectionState<V> r2 = SectionState<V>::of(lanes.synthRight[1], at);
#pragma GCC unroll 2
        for (int t = 0; t < count; ++t)
        {
            const V yl = l2.process(leftSecond, l1.process(leftFirst, left[t]));
            const V yr = r2.process(rightSecond, r1.process(rightFirst, right[t]));
            mix(t, yl, yr);
        }
        l1.store(lanes.synthLeft[0], at);
        l2.store(lanes.synthLeft[1], at);
        r1.store(lanes.synthRight[0], at);
        r2.store(lanes.synthRight[1], at);
    }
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
template <int form, typename Pairs>
[[gnu::always_inline]] inline void
    resynthesiseNarrowGroup(BandLanes& lanes, int at, Pairs carrier, const EnvTrace<Vec>& envTrace,
                            const AccNarrow<Vec>& accNarrow, int count) noexcept
{
    constexpr bool bandPass = form != kGeneralForm;
    const auto both = [at](const float* l, const float* r) { return halves(l + at, r + at); };
    const auto bothSame = [at](const float* p) { return halves(p + at, p + at); };
    SectionLanes& left1 = lanes.synthLeft[0];
    SectionLanes& right1 = lanes.synthRight[0];
    SectionLanes& left2 = lanes.synthLeft[1];
    SectionLanes& right2 = lanes.synthRight[1];

    Vec level = bothSame(lanes.carrierLevel);
    const Vec weight = bothSame(lanes.weight);
    const LevelControls<Vec> c{ load<Vec>(lanes.levelCoef), bothSame(lanes.levelIntake),
                                bothSame(lanes.levelFloor) };
    const auto mix = [&](int t, const Vec& y) __attribute__((always_inline))
    {
        const Vec a = absolute(y);
        // Lanes 0..3 add |yl| + |yr|, lanes 4..7 |yr| + |yl|: the same sum, so both halves keep one level.
        const Vec other = __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3);
        level = level * c.coef + (a + other) * c.intake;
        const Vec g = envTrace[t] / atLeast(level, c.floor);
        const Vec wg = bandPass ? g : weight * g;
        accNarrow[t] = wg * y;
    };

    if constexpr (bandPass)
    {
        const Vec a1 = both(left1.a1, right1.a1);
        const Vec a2 = both(left1.a2, right1.a2);
        RotatingSection<Vec> s1, s2;
        forEachSampleEndingInPhaseZero(
            count,
            [&](auto p) __attribute__((always_inline)) {
                constexpr int P = decltype(p)::value;
                s1.template enter<P>(both(left1.z1, right1.z1), both(left1.z2, right1.z2));
                s2.template enter<P>(both(left2.z1, right2.z1), both(left2.z2, right2.z2));
            },
            [&](int t, auto p) __attribute__((always_inline)) {
                constexpr int P = decltype(p)::value;
                const Vec y1 = s1.template step<P, form>(a1, a2, carrier[t]);
                mix(t, s2.template step<P, form>(a1, a2, y1));
            },
            []() {});
        storeHalves(left1.z1 + at, right1.z1 + at, s1.a);
        storeHalves(left1.z2 + at, right1.z2 + at, s1.b);
        storeHalves(left2.z1 + at, right2.z1 + at, s2.a);
        storeHalves(left2.z2 + at, right2.z2 + at, s2.b);
    }
    else
    {
        const auto coefficientsOf = [&](const SectionLanes& l, const SectionLanes& r)
        {
            return SectionCoefficients<Vec>{ both(l.b0, r.b0), both(l.b1, r.b1), both(l.b2, r.b2),
                                             both(l.a1, r.a1), both(l.a2, r.a2) };
        };
        const SectionCoefficients<Vec> first = coefficientsOf(left1, right1);
        const SectionCoefficients<Vec> second = coefficientsOf(left2, right2);
        SectionState<Vec> s1{ both(left1.z1, right1.z1), both(left1.z2, right1.z2) };
        SectionState<Vec> s2{ both(left2.z1, right2.z1), both(left2.z2, right2.z2) };
#pragma GCC unroll 2
        for (int t = 0; t < count; ++t)
            mix(t, s2.process(second, s1.process(first, carrier[t])));
        storeHalves(left1.z1 + at, right1.z1 + at, s1.z1);
        storeHalves(left1.z2 + at, right1.z2 + at, s1.z2);
        storeHalves(left2.z1 + at, right2.z1 + at, s2.z1);
        storeHalves(left2.z2 + at, right2.z2 + at, s2.z2);
    }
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

/**
 * [a0 + a1, a2 + a3, b0 + b1, b2 + b3 | a4 + a5, a6 + a7, b4 + b5, b6 + b7]: two in-lane shuffles, or in
 * the AVX2 version the one horizontal addition that is exactly this (GCC does not find it), with b read
 * where it lies. The same additions in the same order either way.
 */
template <bool horizontal>
[[gnu::always_inline]] inline Vec pairSums(const Vec& a, const Vec& b) noexcept
{
#if VOC_LANE_HAS_V3
    if constexpr (horizontal)
    {
        Vec sums;
        asm("vhaddps %2, %1, %0" : "=v"(sums) : "v"(a), "vm"(b));
        return sums;
    }
#endif
    return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14)
           + __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

/**
 * The sums of the lanes of acc[t..t+7] into out[0..7]: three rounds of pairwise sums over eight samples at
 * once take 21 operations, where sumLanes takes about 11 a sample for the two channels.
 */
template <bool horizontal, typename Acc>
[[gnu::always_inline]] inline void sumEight(const Acc& acc, int t, float* out) noexcept
{
    const auto sums = [](const Vec& a, const Vec& b) { return pairSums<horizontal>(a, b); };
    const Vec first = sums(sums(acc[t], acc[t + 1]), sums(acc[t + 2], acc[t + 3]));
    const Vec second = sums(sums(acc[t + 4], acc[t + 5]), sums(acc[t + 6], acc[t + 7]));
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
    // The band-pass form divides the state by g^4 at most (see unscale): a gain too small for that to stay
    // finite takes the general form.
    const auto bandPass = [](const Biquad& q) { return q.b1 == 0.0f && q.b0 == -q.b2 && q.b0 >= 1.0e-5f; };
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
template <typename V, typename X, typename Left, typename Right, typename Pairs>
struct ChunkFlow
{
    X x;
    Left left;
    Right right;
    /** Left carrier in lanes 0..3 and right in 4..7, for a narrow last group. */
    Pairs carrier;
    EnvTrace<V> envTrace;
    AccLeft<V> accLeft;
    AccRight<V> accRight;
    AccNarrow<V> accNarrow;
    int count;
};

/** Analysis and synthesis of the group of kWidth<V> lanes from at. */
template <typename V, int form, bool narrow, typename Flow>
[[gnu::always_inline]] inline void analyseAndResynthesise(BandLanes& lanes, const BandControls& controls,
                                                          int at, bool firstGroup, const Flow& f) noexcept
{
    if (controls.hold)
        analyseGroup<V, true, form, narrow>(lanes, controls, at, f.x, f.envTrace, f.count);
    else
        analyseGroup<V, false, form, narrow>(lanes, controls, at, f.x, f.envTrace, f.count);
    if constexpr (narrow)
        resynthesiseNarrowGroup<form>(lanes, at, f.carrier, f.envTrace, f.accNarrow, f.count);
    else if (firstGroup)
        resynthesiseGroup<V, true, form>(lanes, at, f.left, f.right, f.envTrace.trace, f.count);
    else
        resynthesiseGroup<V, false, form>(lanes, at, f.left, f.right, f.envTrace.trace, f.count);
}

/** Groups of kWidth<V> lanes over the bands in use: the padding lanes' groups of four are skipped. */
template <typename V>
[[gnu::always_inline]] inline int groupsOf(const BandLanes& lanes) noexcept
{
    if constexpr (kWidth<V> == kBandGroupWidth)
        return lanes.groups;
    else
        return (std::max(lanes.inUse, 0) + kWidth<V> - 1) / kWidth<V>;
}

/** The band loop for one form of section; see runBandLanes. */
template <typename V, int form, typename Flow>
[[gnu::always_inline]] inline void runGroups(BandLanes& lanes, const BandControls& controls,
                                             const Flow& f) noexcept
{
    // Four lanes to a vector need no narrow last group: a group of four is one of their own.
    const bool narrowLast = kWidth<V> == kBandGroupWidth && lanes.narrowLast;
    const int wide = groupsOf<V>(lanes) - (narrowLast ? 1 : 0);
    for (int g = 0; g < wide; ++g)
        analyseAndResynthesise<V, form, false>(lanes, controls, g * kWidth<V>, g == 0, f);
    if constexpr (kWidth<V> == kBandGroupWidth)
        if (narrowLast)
            analyseAndResynthesise<V, form, true>(lanes, controls, wide * kWidth<V>, false, f);
}

/** Samples read and broadcast where they are used: for a single group, cheaper than storing them first. */
template <typename V, bool fromMemory>
struct Broadcasts
{
    const float* samples;

    [[gnu::always_inline]] V operator[](int t) const noexcept
    {
        return broadcast<V, fromMemory>(samples + t);
    }

    [[gnu::always_inline]] void rebase() noexcept { asm("" : "+r"(samples)); }
};

/** Left and right samples read and broadcast to the two halves where they are used. */
template <bool fromMemory>
struct PairBroadcasts
{
    const float* left;
    const float* right;

    [[gnu::always_inline]] Vec operator[](int t) const noexcept
    {
        return __builtin_shufflevector(broadcast<Vec, fromMemory>(left + t),
                                       broadcast<Vec, fromMemory>(right + t), 0, 1, 2, 3, 12, 13, 14, 15);
    }

    [[gnu::always_inline]] void rebase() noexcept { asm("" : "+r"(left), "+r"(right)); }
};

template <typename V, int bandPassForm, typename Flow>
[[gnu::always_inline]] inline void runBank(BandLanes& lanes, const BandControls& controls,
                                           const Flow& flow) noexcept
{
    if (lanes.plainBandPass)
        runGroups<V, bandPassForm>(lanes, controls, flow);
    else
        runGroups<V, kGeneralForm>(lanes, controls, flow);
}

/**
 * How lane i's running values stand to its band record's: record = sign · lane · scale, the scales built
 * from g of its analysis sections and of its synthesis sections (see forEachRunningValue). The general form's
 * lanes hold the records' values: sign and gains 1.
 */
struct LaneGains
{
    float analysis, synthesis, sign;

    static LaneGains of(const BandLanes& lanes, int i) noexcept
    {
        if (!lanes.plainBandPass)
            return { 1.0f, 1.0f, 1.0f };
        return { lanes.analysis[0].b0[i], lanes.synthLeft[0].b0[i], -1.0f };
    }

    /** Scale of the envelope, and of the carrier level. */
    [[nodiscard]] float envelope() const noexcept { return analysis * analysis; }
    [[nodiscard]] float level() const noexcept { return envelope() * (synthesis * synthesis); }
};

/** f(laneValue, recordValue, sign, scale) for the envelope of lane i and its band record (forEachLevel). */
template <typename Lanes, typename Record, typename F>
void forEnvelope(Lanes& lanes, int i, Record& band, F&& f) noexcept
{
    f(lanes.env[i], band.env, 1.0f, LaneGains::of(lanes, i).envelope());
}

/**
 * f(laneValue, recordValue, sign, scale) for the envelope and carrier level of lane i and its band record.
 * The envelope follows the analysis output without its g², the carrier level the synthesis output without
 * its g² and with the envelope's g² taken out as well, so that the gain env / max(level, floor) comes out in
 * the units the synthesis output lacks (floorScale).
 */
template <typename Lanes, typename Record, typename F>
void forEachLevel(Lanes& lanes, int i, Record& band, F&& f) noexcept
{
    forEnvelope(lanes, i, band, f);
    f(lanes.carrierLevel[i], band.carrierLevel, 1.0f, LaneGains::of(lanes, i).level());
}

/**
 * f(laneValue, recordValue, sign, scale) for every running value of lane i and its band record, where
 * record = sign · lane · scale: its levels (forEachLevel) and its filter states. In the band-pass form the
 * first section of a cascade runs on the input without its gain g and with negated states, so it holds
 * -z / g; the second runs on that output, so -z / g². The general form's lanes hold the records' values.
 */
template <typename Lanes, typename Record, typename F>
void forEachRunningValue(Lanes& lanes, int i, Record& band, F&& f) noexcept
{
    const LaneGains g = LaneGains::of(lanes, i);
    const auto cascade = [&](auto& c, auto& out, float gain)
    {
        f(c[0].z1[i], out[0].z1, g.sign, gain);
        f(c[0].z2[i], out[0].z2, g.sign, gain);
        f(c[1].z1[i], out[1].z1, g.sign, gain * gain);
        f(c[1].z2[i], out[1].z2, g.sign, gain * gain);
    };
    cascade(lanes.analysis, band.analysis, g.analysis);
    cascade(lanes.synthLeft, band.synthLeft, g.synthesis);
    cascade(lanes.synthRight, band.synthRight, g.synthesis);
    forEachLevel(lanes, i, band, f);
}

/** A band record's running state in lane i's units. */
void unscale(BandLanes& lanes, int i, const Band& band) noexcept
{
    forEachRunningValue(lanes, i, band,
                        [](float& lane, float record, float sign, float scale)
                        { lane = sign * record / scale; });
}

/**
 * As unscale, but only for values the record no longer holds as the lane last stored them: process runs
 * call after call on the same lanes, and a trip through the record's units each call would round their
 * state differently with every way a host splits its blocks.
 */
void unscaleChanged(BandLanes& lanes, int i, const Band& band) noexcept
{
    forEachRunningValue(lanes, i, band,
                        [](float& lane, float record, float sign, float scale)
                        {
                            if (sign * lane * scale != record)
                                lane = sign * record / scale;
                        });
}

/** The record's value of a lane's: what unscale undoes. */
constexpr auto kStoreScaled = [](const float& lane, float& record, float sign, float scale)
{ record = sign * lane * scale; };

/** The lanes hold bands 0..n-1 of exactly this design already (coefficients and weights). */
bool holdsDesign(const BandLanes& lanes, const Band* bands, int n) noexcept
{
    if (lanes.inUse != n)
        return false;
    const auto same = [](const SectionLanes& s, int i, const Biquad& q)
    { return s.b0[i] == q.b0 && s.b1[i] == q.b1 && s.b2[i] == q.b2 && s.a1[i] == q.a1 && s.a2[i] == q.a2; };
    for (int i = 0; i < n; ++i)
    {
        const Band& b = bands[i];
        if (lanes.weight[i] != b.weight)
            return false;
        for (int s = 0; s < 2; ++s)
            if (!same(lanes.analysis[s], i, b.analysis[s]) || !same(lanes.synthLeft[s], i, b.synthLeft[s])
                || !same(lanes.synthRight[s], i, b.synthRight[s]))
                return false;
    }
    return true;
}

} // namespace

void loadBandLanes(BandLanes& lanes, const Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    // A bank rebuilt to the same design (a setting set to the value it had) must not round the state on a
    // trip through the records' units: the output then goes on exactly as without the rebuild.
    if (holdsDesign(lanes, bands, n))
    {
        loadBandStates(lanes, bands, n);
        return;
    }
    lanes.inUse = n;
    lanes.groups = (n + kBandGroupWidth - 1) / kBandGroupWidth;
    const int padded = lanes.groups * kBandGroupWidth;
    lanes.plainBandPass = isPlainBandPass(bands, n);
    lanes.levelsStale = true;
    lanes.narrowLast = n % kBandGroupWidth != 0 && n % kBandGroupWidth <= kBandGroupWidth / 2;

    const auto loadCoefficients = [](SectionLanes& s, int i, const Biquad& q)
    {
        s.b0[i] = q.b0;
        s.b1[i] = q.b1;
        s.b2[i] = q.b2;
        s.a1[i] = q.a1;
        s.a2[i] = q.a2;
    };
    // A silent lane: zero coefficients and state give y = 0, a zero envelope and zero weight.
    const Band silent{ { Biquad{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, Biquad{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
                       { Biquad{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, Biquad{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
                       { Biquad{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, Biquad{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
                       0.0f,
                       0.0f,
                       0.0f };
    for (int i = 0; i < padded; ++i)
    {
        const Band& b = i < n ? bands[i] : silent;
        for (int s = 0; s < 2; ++s)
        {
            loadCoefficients(lanes.analysis[s], i, b.analysis[s]);
            loadCoefficients(lanes.synthLeft[s], i, b.synthLeft[s]);
            loadCoefficients(lanes.synthRight[s], i, b.synthRight[s]);
        }
        lanes.weight[i] = b.weight;
    }
    for (int i = 0; i < n; ++i)
    {
        const LaneGains g = LaneGains::of(lanes, i);
        lanes.intakeScale[i] = 1.0f / g.envelope();
        // Rounded as the kernel was tuned with, not as level() groups it.
        lanes.floorScale[i] = 1.0f / (g.envelope() * g.synthesis * g.synthesis);
        unscale(lanes, i, bands[i]);
    }
    // Without its gain a silent band-pass lane's section passes its input; an infinite floor makes its band
    // gain 0.
    for (int i = n; i < padded; ++i)
    {
        lanes.intakeScale[i] = lanes.plainBandPass ? 0.0f : 1.0f;
        lanes.floorScale[i] = lanes.plainBandPass ? std::numeric_limits<float>::infinity() : 1.0f;
    }
    clearPaddingLanes(lanes);
}

void loadBandStates(BandLanes& lanes, const Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    for (int i = 0; i < n; ++i)
        unscaleChanged(lanes, i, bands[i]);
    clearPaddingLanes(lanes);
}

void clearPaddingLanes(BandLanes& lanes) noexcept
{
    const Band resting{};
    for (int i = std::max(lanes.inUse, 0); i < lanes.groups * kBandGroupWidth; ++i)
        forEachRunningValue(lanes, i, resting, [](float& lane, float, float, float) { lane = 0.0f; });
}

void storeBandLanes(const BandLanes& lanes, Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    for (int i = 0; i < n; ++i)
        forEachRunningValue(lanes, i, bands[i], kStoreScaled);
}

void storeBandEnvelopes(const BandLanes& lanes, Band* bands, int numBands) noexcept
{
    const int n = std::clamp(numBands, 0, kMaxBands);
    for (int i = 0; i < n; ++i)
        forEnvelope(lanes, i, bands[i], kStoreScaled);
}

/**
 * processCascade over count samples, x into y, with the two sections side by side in the lanes of one
 * vector: the second section takes sample t - 1 of the first while the first takes sample t. Each lane
 * computes exactly as Biquad::process does, so the result is the same to the bit, in about half the steps.
 * Compiled per instruction-set level like the band kernel: the three-operand forms save the copies.
 */
VOC_LANE_CLONES [[gnu::optimize("fp-contract=off")]] void
    highPassCascade(Biquad (&sections)[2], const float* x, float* y, int count) noexcept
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
    // Two samples an iteration: the loop's counting and the copy of the first section's output are paid once.
#pragma GCC unroll 2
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

namespace
{

/** [a0 + a1, a2 + a3, b0 + b1, b2 + b3] */
[[gnu::always_inline]] inline Quad pairSums(const Quad& a, const Quad& b) noexcept
{
    return __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

/** The sums of the lanes of acc[t..t+3] into out[0..3], four samples at once. */
template <typename Acc>
[[gnu::always_inline]] inline void sumFour(const Acc& acc, int t, float* out) noexcept
{
    simd::store(out, pairSums(pairSums(acc[t], acc[t + 1]), pairSums(acc[t + 2], acc[t + 3])));
}

/** The sum of the lanes of a. */
[[gnu::always_inline]] inline float sumOf(const Quad& a) noexcept
{
    const Quad pairs = a + __builtin_shufflevector(a, a, 2, 3, 0, 1);
    return pairs[0] + pairs[1];
}

/** Works out the lanes' level constants for controls (BandLanes::levelIntake). */
template <typename V>
[[gnu::always_inline]] inline void updateLevelControls(BandLanes& lanes,
                                                       const BandControls& controls) noexcept
{
    // The general form's level runs in the records' units whatever the scales hold.
    const bool scaled = lanes.plainBandPass;
    LevelControls<V> c{};
    for (int at = 0; at < lanes.groups * kBandGroupWidth; at += kWidth<V>)
    {
        c = scaled ? levelControls(controls, load<V>(lanes.intakeScale + at), load<V>(lanes.floorScale + at))
                   : levelControls(controls, splat<V>(1.0f), splat<V>(1.0f));
        simd::store(lanes.levelIntake + at, c.intake);
        simd::store(lanes.levelFloor + at, c.floor);
    }
    c.coef = splat<V>(controls.carrierCoef);
    for (int at = 0; at < kBandGroupWidth; at += kWidth<V>)
        simd::store(lanes.levelCoef + at, c.coef);
    lanes.levelsCoef = controls.carrierCoef;
    lanes.levelsFloor = controls.levelFloor;
    lanes.levelsPlain = scaled;
    lanes.levelsStale = false;
}

/**
 * The band sums of the lane sums of a chunk, for the eight-lane form (its narrow last group included);
 * horizontal for the AVX2 version (pairSums).
 */
template <bool horizontal>
[[gnu::always_inline]] inline void sumChunk(const BandLanes& lanes, ChunkTrace<Vec8>* trace, float* sumLeft,
                                            float* sumRight, int count) noexcept
{
    const AccLeft<Vec8> accLeft{ trace };
    const AccRight<Vec8> accRight{ trace };
    const AccNarrow<Vec8> accNarrow{ trace };
    if (!lanes.narrowLast)
    {
        int t = 0;
        for (; t + 8 <= count; t += 8)
        {
            sumEight<horizontal>(accLeft, t, sumLeft + t);
            sumEight<horizontal>(accRight, t, sumRight + t);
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

/** The same for the four-lane form. */
template <bool>
[[gnu::always_inline]] inline void sumChunk(const BandLanes&, ChunkTrace<Vec4>* trace, float* sumLeft,
                                            float* sumRight, int count) noexcept
{
    const AccLeft<Vec4> accLeft{ trace };
    const AccRight<Vec4> accRight{ trace };
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        sumFour(accLeft, t, sumLeft + t);
        sumFour(accRight, t, sumRight + t);
    }
    for (; t < count; ++t)
    {
        sumLeft[t] = sumOf(accLeft[t]);
        sumRight[t] = sumOf(accRight[t]);
    }
}

/**
 * runBandLanes' body, with groups of kWidth<V> lanes; bandPassForm is the version's form for plain band-pass
 * lanes (kBandPassForm, or one of the pinned forms where its registers hold a whole vector of them).
 */
template <typename V, int bandPassForm>
[[gnu::always_inline]] inline void bandLanes(BandLanes& lanes, const BandControls& controls, const float* x,
                                             const float* left, const float* right, float* sumLeft,
                                             float* sumRight, int count) noexcept
{
    count = std::clamp(count, 0, kBandChunk);
    // A NaN control compares unequal and is worked out every call, as it was before this cache.
    if (lanes.levelsStale || lanes.levelsPlain != lanes.plainBandPass
        || controls.carrierCoef != lanes.levelsCoef || controls.levelFloor != lanes.levelsFloor)
        updateLevelControls<V>(lanes, controls);
    ChunkTrace<V> chunk;
    ChunkTrace<V>* const trace = &chunk;
    const EnvTrace<V> envTrace{ trace };
    const AccLeft<V> accLeft{ trace };
    const AccRight<V> accRight{ trace };
    const AccNarrow<V> accNarrow{ trace };
    const int groups = groupsOf<V>(lanes);

    // The AVX2 version's band-pass form loads each input into a register of its own before it uses it: a
    // broadcast from the input itself costs the same instruction, so the broadcasts stored first would only
    // add theirs.
    constexpr bool fromMemory = readsMemoryOperands(bandPassForm);
    const bool broadcastWhereUsed = fromMemory && lanes.plainBandPass;
    if (groups > 1 && !broadcastWhereUsed)
    {
        // Every group reads the same inputs: broadcast once, then each use is a memory operand.
        const TraceField<V, &ChunkTrace<V>::x> xs{ trace };
        const TraceField<V, &ChunkTrace<V>::left> ls{ trace };
        const TraceField<V, &ChunkTrace<V>::right> rs{ trace };
        const TraceField<V, &ChunkTrace<V>::carrier> pairs{ trace };
        int t = 0;
        for (; t + kWidth<V> <= count; t += kWidth<V>)
        {
            spread<V>(x + t, xs, t);
            spread<V>(left + t, ls, t);
            spread<V>(right + t, rs, t);
        }
        for (; t < count; ++t)
        {
            xs[t] = broadcast<V, fromMemory>(x + t);
            ls[t] = broadcast<V, fromMemory>(left + t);
            rs[t] = broadcast<V, fromMemory>(right + t);
        }
        if constexpr (kWidth<V> == 8)
            if (lanes.narrowLast)
                for (int k = 0; k < count; ++k)
                    pairs[k] = __builtin_shufflevector(ls[k], rs[k], 0, 1, 2, 3, 12, 13, 14, 15);
        runBank<V, bandPassForm>(lanes, controls,
                                 ChunkFlow<V, decltype(xs), decltype(ls), decltype(rs), decltype(pairs)>{
                                     xs, ls, rs, pairs, envTrace, accLeft, accRight, accNarrow, count });
    }
    else if (groups == 1 || (broadcastWhereUsed && groups > 1))
    {
        using Samples = Broadcasts<V, fromMemory>;
        if constexpr (kWidth<V> == 8)
            runBank<V, bandPassForm>(lanes, controls,
                                     ChunkFlow<V, Samples, Samples, Samples, PairBroadcasts<fromMemory>>{
                                         Samples{ x }, Samples{ left }, Samples{ right },
                                         PairBroadcasts<fromMemory>{ left, right }, envTrace, accLeft,
                                         accRight, accNarrow, count });
        else
            runBank<V, bandPassForm>(lanes, controls,
                                     ChunkFlow<V, Samples, Samples, Samples, Samples>{
                                         Samples{ x }, Samples{ left }, Samples{ right }, Samples{ left },
                                         envTrace, accLeft, accRight, accNarrow, count });
    }
    else
    {
        for (int t = 0; t < count; ++t)
            sumLeft[t] = sumRight[t] = 0.0f;
        return;
    }
    sumChunk<fromMemory>(lanes, trace, sumLeft, sumRight, count);
}

// One version per instruction-set level (LaneClones.h); the loader picks the best the CPU has.
VOC_LANE_BASELINE void bandKernel(BandLanes& lanes, const BandControls& controls, const float* x,
                                  const float* left, const float* right, float* sumLeft, float* sumRight,
                                  int count) noexcept
{
    bandLanes<Vec4, kBandPassForm>(lanes, controls, x, left, right, sumLeft, sumRight, count);
}

#if VOC_LANE_HAS_V3
VOC_LANE_V3 void bandKernel(BandLanes& lanes, const BandControls& controls, const float* x, const float* left,
                            const float* right, float* sumLeft, float* sumRight, int count) noexcept
{
    bandLanes<Vec8, kMemoryOperandBandPassForm>(lanes, controls, x, left, right, sumLeft, sumRight, count);
}
#endif

#if VOC_LANE_HAS_V4
VOC_LANE_V4 void bandKernel(BandLanes& lanes, const BandControls& controls, const float* x, const float* left,
                            const float* right, float* sumLeft, float* sumRight, int count) noexcept
{
    bandLanes<Vec8, kPinnedBandPassForm>(lanes, controls, x, left, right, sumLeft, sumRight, count);
}
#endif

} // namespace

namespace
{

/**
 * Lane by lane the sum of the magnitudes of its record's running values, from the lane's own at the scales of
 * forEachRunningValue, into sums[0..groups·8), a group of eight lanes at a time; returns their total.
 */
[[gnu::always_inline]] inline float recordMagnitudes(const BandLanes& lanes, float* sums) noexcept
{
    const bool bandPass = lanes.plainBandPass;
    const auto magnitude = [](const SectionLanes& s, int at)
    { return absolute(load<Vec>(s.z1 + at)) + absolute(load<Vec>(s.z2 + at)); };
    Vec total{};
    for (int at = 0; at < lanes.groups * kBandGroupWidth; at += kBandGroupWidth)
    {
        const Vec ga = bandPass ? load<Vec>(lanes.analysis[0].b0 + at) : splat<Vec>(1.0f);
        const Vec gs = bandPass ? load<Vec>(lanes.synthLeft[0].b0 + at) : splat<Vec>(1.0f);
        const Vec envelopeScale = ga * ga;
        const Vec sum = ga * magnitude(lanes.analysis[0], at)
                        + envelopeScale * magnitude(lanes.analysis[1], at)
                        + gs * (magnitude(lanes.synthLeft[0], at) + magnitude(lanes.synthRight[0], at))
                        + gs * gs * (magnitude(lanes.synthLeft[1], at) + magnitude(lanes.synthRight[1], at))
                        + envelopeScale * absolute(load<Vec>(lanes.env + at))
                        + envelopeScale * (gs * gs) * absolute(load<Vec>(lanes.carrierLevel + at));
        simd::store(sums + at, sum);
        total += sum;
    }
    const Quad half =
        __builtin_shufflevector(total, total, 0, 1, 2, 3) + __builtin_shufflevector(total, total, 4, 5, 6, 7);
    return sumOf(half);
}

} // namespace

VOC_LANE_CLONES uint32_t runawayLanes(const BandLanes& lanes, float limit) noexcept
{
    alignas(32) float sums[kMaxBands];
    // The magnitudes are never negative: a total within the limit clears every lane at once. A NaN or an
    // infinity anywhere fails it, as does a runaway value; only then are the lanes told apart.
    if (recordMagnitudes(lanes, sums) <= limit)
        return 0;
    uint32_t found = 0;
    for (int i = 0; i < std::max(lanes.inUse, 0); ++i)
        if (!(sums[i] <= limit))
            found |= 1u << i;
    return found;
}

VOC_LANE_CLONES bool withinInputBound(const float* x, const float* left, const float* right,
                                      int count) noexcept
{
    // On the bits of the magnitudes, as integers: they order as the magnitudes do, and a NaN's lie above
    // every number's, so one integer comparison a sample, eight at a time, tells both.
    int32_t bound = 0;
    __builtin_memcpy(&bound, &kInputBound, sizeof(bound));
    const float* const inputs[] = { x, left, right };
    Bits8 outside{};
    int t = 0;
    for (; t + 8 <= count; t += 8)
        for (const float* p : inputs)
            outside |= (simd::load<Bits8>(p + t) & 0x7fffffff) > bound;
    int32_t any = 0;
    for (; t < count; ++t)
        for (const float* p : inputs)
        {
            int32_t bits = 0;
            __builtin_memcpy(&bits, p + t, sizeof(bits));
            any |= (bits & 0x7fffffff) > bound ? 1 : 0;
        }
    for (int k = 0; k < 8; ++k)
        any |= outside[k];
    return any == 0;
}

void runBandLanes(BandLanes& lanes, const BandControls& controls, const float* x, const float* left,
                  const float* right, float* sumLeft, float* sumRight, int count) noexcept
{
    bandKernel(lanes, controls, x, left, right, sumLeft, sumRight, count);
}

} // namespace voc
