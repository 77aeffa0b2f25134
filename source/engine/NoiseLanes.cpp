#include "engine/NoiseLanes.h"

#include "engine/LaneClones.h"
#include "engine/Simd.h"

namespace voc
{

namespace
{

/** Samples per vector: eight, sixteen generator steps. */
constexpr int kNoiseLanes = 8;

using Vec = float __attribute__((vector_size(kNoiseLanes * sizeof(float))));
using VecInt = int32_t __attribute__((vector_size(kNoiseLanes * sizeof(float))));
using VecState = uint32_t __attribute__((vector_size(kNoiseLanes * sizeof(float))));

constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kIncrement = 1013904223u;

/** Numerical Recipes linear congruential step, modulo 2^32. */
[[nodiscard]] constexpr uint32_t nextState(uint32_t s) noexcept
{
    return kMultiplier * s + kIncrement;
}

/** Uniform value in [-1, 1] from the top 23 bits of a generator state. */
[[nodiscard]] inline float noiseValue(uint32_t s) noexcept
{
    return 2.0f * static_cast<float>(s >> 9) / 8388607.0f - 1.0f;
}

/** k steps of the generator in one: s -> multiplier * s + increment, modulo 2^32. */
struct Jump
{
    uint32_t multiplier = 1u;
    uint32_t increment = 0u;
};

[[nodiscard]] constexpr Jump jumpOf(int steps) noexcept
{
    Jump j;
    for (int k = 0; k < steps; ++k)
    {
        j.multiplier = kMultiplier * j.multiplier;
        j.increment = kMultiplier * j.increment + kIncrement;
    }
    return j;
}

/** Jumps to the two states of each of eight samples: steps 2t + 1 (first) and 2t + 2 (second). */
struct BlockJumps
{
    uint32_t firstMultiplier[kNoiseLanes];
    uint32_t firstIncrement[kNoiseLanes];
    uint32_t secondMultiplier[kNoiseLanes];
    uint32_t secondIncrement[kNoiseLanes];
};

[[nodiscard]] constexpr BlockJumps blockJumps() noexcept
{
    BlockJumps b{};
    for (int t = 0; t < kNoiseLanes; ++t)
    {
        const Jump first = jumpOf(2 * t + 1);
        const Jump second = jumpOf(2 * t + 2);
        b.firstMultiplier[t] = first.multiplier;
        b.firstIncrement[t] = first.increment;
        b.secondMultiplier[t] = second.multiplier;
        b.secondIncrement[t] = second.increment;
    }
    return b;
}

constexpr BlockJumps kJumps = blockJumps();

/** noiseValue per lane. */
[[gnu::always_inline]] inline Vec noiseValues(const VecState& s) noexcept
{
    const Vec top = __builtin_convertvector(reinterpret_cast<VecInt>(s >> 9), Vec);
    return 2.0f * top / 8388607.0f - 1.0f;
}

} // namespace

VOC_LANE_CLONES void addNoiseLanes(uint32_t& state, float amount, const float* fromLeft,
                                   const float* fromRight, float* left, float* right, int count) noexcept
{
    const float gain = 1.5f * amount;
    const VecState firstMultiplier = simd::load<VecState>(kJumps.firstMultiplier);
    const VecState firstIncrement = simd::load<VecState>(kJumps.firstIncrement);
    const VecState secondMultiplier = simd::load<VecState>(kJumps.secondMultiplier);
    const VecState secondIncrement = simd::load<VecState>(kJumps.secondIncrement);

    uint32_t s = state;
    int t = 0;
    for (; t + kNoiseLanes <= count; t += kNoiseLanes)
    {
        const VecState first = firstMultiplier * s + firstIncrement;
        const VecState second = secondMultiplier * s + secondIncrement;
        s = second[kNoiseLanes - 1];
        const Vec u1 = noiseValues(first);
        const Vec u2 = noiseValues(second);
        // The right channel's noise is only partly correlated with the left's, for width.
        simd::store(left + t, simd::load<Vec>(fromLeft + t) + gain * u1);
        simd::store(right + t, simd::load<Vec>(fromRight + t) + gain * (0.6f * u1 + 0.4f * u2));
    }
    for (; t < count; ++t)
    {
        const uint32_t s1 = nextState(s);
        const uint32_t s2 = nextState(s1);
        s = s2;
        const float u1 = noiseValue(s1);
        const float u2 = noiseValue(s2);
        left[t] = fromLeft[t] + gain * u1;
        right[t] = fromRight[t] + gain * (0.6f * u1 + 0.4f * u2);
    }
    state = s;
}

} // namespace voc
