#pragma once

#include <cstdint>

namespace voc
{

/**
 * Adds count samples of the carrier noise at `amount` (0..1) to fromLeft and fromRight into left and right
 * (which may be where they read from). Per sample the linear congruential generator advances twice
 * (Numerical Recipes constants); the first state feeds both channels, the second only the right, so the
 * channels are partly correlated. Eight samples at a time are computed from one state by jumping the
 * generator ahead, which gives exactly the sequence of stepping it one by one. Compiled for AVX-512, AVX2
 * and the baseline and chosen at load time.
 */
void addNoiseLanes(uint32_t& state, float amount, const float* fromLeft, const float* fromRight, float* left,
                   float* right, int count) noexcept;

/** The noise added to left and right in place. */
inline void addNoiseLanes(uint32_t& state, float amount, float* left, float* right, int count) noexcept
{
    addNoiseLanes(state, amount, left, right, left, right, count);
}

} // namespace voc
