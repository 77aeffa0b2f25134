#include "engine/OutputLanes.h"

#include "engine/LaneClones.h"
#include "engine/Simd.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace voc
{

namespace
{

// Four lanes to a vector: the two channels of a sample side by side, the next sample's beside them.
using Four = float __attribute__((vector_size(4 * sizeof(float))));
using Bits = int32_t __attribute__((vector_size(4 * sizeof(float))));

/** Every lane of a comparison's outcome is set. */
[[nodiscard]] inline bool allSet(Bits v) noexcept
{
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(v)) == 0xf;
#else
    return (v[0] & v[1] & v[2] & v[3]) != 0;
#endif
}

/** The limiter's input read as it is. */
struct AsTheyAre
{
    const float* l;
    const float* r;
    [[nodiscard]] float left(int t) const noexcept { return l[t]; }
    [[nodiscard]] float right(int t) const noexcept { return r[t]; }
    [[nodiscard]] Four leftFour(int t) const noexcept { return simd::load<Four>(l + t); }
    [[nodiscard]] Four rightFour(int t) const noexcept { return simd::load<Four>(r + t); }
};

/**
 * The limiter's input made up from the band sums and the sibilance: (sum + sibilant * sibilanceGain) times
 * the make-up, or times gains[t] when PerSample, rounded as written out one step at a time.
 */
template <bool PerSample>
struct MadeUp
{
    const float* sumLeft;
    const float* sumRight;
    const float* sibilant;
    float sibilanceGain;
    float gain;
    const float* gains;
    [[nodiscard]] float gainAt(int t) const noexcept { return PerSample ? gains[t] : gain; }
    [[nodiscard]] Four gainFour(int t) const noexcept
    {
        if constexpr (PerSample)
            return simd::load<Four>(gains + t);
        else
            return Four{} + gain;
    }
    [[nodiscard]] float left(int t) const noexcept
    {
        return (sumLeft[t] + sibilant[t] * sibilanceGain) * gainAt(t);
    }
    [[nodiscard]] float right(int t) const noexcept
    {
        return (sumRight[t] + sibilant[t] * sibilanceGain) * gainAt(t);
    }
    [[nodiscard]] Four leftFour(int t) const noexcept
    {
        return (simd::load<Four>(sumLeft + t) + simd::load<Four>(sibilant + t) * sibilanceGain) * gainFour(t);
    }
    [[nodiscard]] Four rightFour(int t) const noexcept
    {
        return (simd::load<Four>(sumRight + t) + simd::load<Four>(sibilant + t) * sibilanceGain)
               * gainFour(t);
    }
};

/**
 * Samples from..to-1 of both channels one at a time, through the knee where they reach it, with the servo
 * state fast and sum: out of line, as the knee is seldom reached.
 */
template <typename Input>
[[gnu::noinline]] void limitEach(Four& fast, Four& sum, float fastRate, float slowRate, const Input& in,
                                 float* left, float* right, int from, int to) noexcept
{
    const float sumRate = fastRate * (1.0f + slowRate);
    for (int t = from; t < to; ++t)
    {
        Four y = Four{ in.left(t), in.right(t), 0.0f, 0.0f } - sum;
        if (!(std::fabs(y[0]) < kKneeStart && std::fabs(y[1]) < kKneeStart))
        {
            y[0] = softLimit(y[0]);
            y[1] = softLimit(y[1]);
        }
        const Four carry = sum + slowRate * fast;
        fast = fast + fastRate * y;
        sum = carry + sumRate * y;
        left[t] = y[0];
        right[t] = y[1];
    }
}

/**
 * The limiter inside the DC servo (Engine::limitWithoutDc) over count samples of `in` (AsTheyAre, MadeUp)
 * into left and right, which may be where in reads from.
 */
template <typename Input>
[[gnu::always_inline]] inline void limitServoed(DcServo (&dcServo)[2], float fastRate, float slowRate,
                                                const Input& in, float* left, float* right,
                                                int count) noexcept
{
    // The band products carry DC (a band's gain ripples with its own carrier), and the knee adds more where
    // it clips an uneven waveform; both follow the voice's loudness. Fed back before the knee, the output's
    // DC is taken out while the output stays within the limiter. Each sample waits for the last one's
    // feedback, so the loop carries the whole correction (DcServo::sum) and steps it by one multiply-add
    // of the new sample. The two channels are the first two lanes of one vector, each lane stepped as the
    // scalar servo is.
    const float sumRate = fastRate * (1.0f + slowRate);
    Four fast{ dcServo[0].fast, dcServo[1].fast, 0.0f, 0.0f };
    Four sum{ dcServo[0].sum, dcServo[1].sum, 0.0f, 0.0f };
    const auto feedBack = [&](Four y)
    {
        const Four carry = sum + slowRate * fast;
        fast = fast + fastRate * y;
        sum = carry + sumRate * y;
    };
    const auto belowKnee = [](Four v)
    { return reinterpret_cast<Four>(reinterpret_cast<Bits>(v) & 0x7fffffff) < kKneeStart; };

    // Four samples at a time as if below the knee, as nearly always; a group where an output reaches it (or
    // is not a number) runs again from its first sample one by one, so every sample comes out as it would
    // alone. The lanes beyond the pair carry the next sample along unused.
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        const Four l = in.leftFour(t);
        const Four r = in.rightFour(t);
        const Four pairs01 = __builtin_shufflevector(l, r, 0, 4, 1, 5);
        const Four pairs23 = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        const Four fastBefore = fast;
        const Four sumBefore = sum;
        const auto step = [&](Four pair)
        {
            const Four y = pair - sum;
            feedBack(y);
            return y;
        };
        const Four y0 = step(pairs01);
        const Four y1 = step(__builtin_shufflevector(pairs01, pairs01, 2, 3, 2, 3));
        const Four y2 = step(pairs23);
        const Four y3 = step(__builtin_shufflevector(pairs23, pairs23, 2, 3, 2, 3));
        const Four y01 = __builtin_shufflevector(y0, y1, 0, 1, 4, 5);
        const Four y23 = __builtin_shufflevector(y2, y3, 0, 1, 4, 5);
        const Four outLeft = __builtin_shufflevector(y01, y23, 0, 2, 4, 6);
        const Four outRight = __builtin_shufflevector(y01, y23, 1, 3, 5, 7);
        if (allSet(belowKnee(outLeft) & belowKnee(outRight)))
        {
            simd::store(left + t, outLeft);
            simd::store(right + t, outRight);
            continue;
        }
        fast = fastBefore;
        sum = sumBefore;
        limitEach(fast, sum, fastRate, slowRate, in, left, right, t, t + 4);
    }
    if (t < count)
        limitEach(fast, sum, fastRate, slowRate, in, left, right, t, count);
    dcServo[0] = DcServo{ fast[0], sum[0] };
    dcServo[1] = DcServo{ fast[1], sum[1] };
}

} // namespace

VOC_LANE_CLONES void limitLanes(DcServo (&servo)[2], float fastRate, float slowRate, const float* sumLeft,
                                const float* sumRight, const float* sibilant, float sibilanceGain, float gain,
                                const float* gains, float* left, float* right, int count) noexcept
{
    if (sibilant == nullptr)
        limitServoed(servo, fastRate, slowRate, AsTheyAre{ sumLeft, sumRight }, left, right, count);
    else if (gains == nullptr)
        limitServoed(servo, fastRate, slowRate,
                     MadeUp<false>{ sumLeft, sumRight, sibilant, sibilanceGain, gain, nullptr }, left, right,
                     count);
    else
        limitServoed(servo, fastRate, slowRate,
                     MadeUp<true>{ sumLeft, sumRight, sibilant, sibilanceGain, gain, gains }, left, right,
                     count);
}

} // namespace voc
