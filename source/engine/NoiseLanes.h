#pragma once

#include <cstdint>

namespace voc
{

/**
 * Adds count samples of the carrier noise at `amount` (0..1) to left and right. Per sample the linear
 * congruential generator advances twice (Numerical Recipes constants); the first state feeds both channels,
 * the second only the right, so the channels are partly correlated. Eight samples at a time are computed
 * from one state by jumping the generator ahead, which gives exactly the sequence of stepping it one by
 * one. Compiled for AVX-512, AVX2 and the baseline and chosen at load time.
 */
void addNoiseLanes(uint32_t& state, float amount, float* left, float* right, int count) noexcept;

} // namespace voc
