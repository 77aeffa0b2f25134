#pragma once

#include "engine/Engine.h"

namespace voc
{

/**
 * The output limiter with its DC servo (Engine::limitWithoutDc) over count samples of both channels, into
 * left and right. Its input is (sumLeft + sibilant * sibilanceGain) times gain, or times gains[t] where
 * gains is given, rounded one step at a time as written; with sibilant null it is sumLeft and sumRight as
 * they are, which may then be left and right themselves. Four samples at a time where none reaches the
 * knee, to the bit as one at a time. Compiled for AVX-512, AVX2 and the baseline and chosen at load time.
 */
void limitLanes(DcServo (&servo)[2], float fastRate, float slowRate, const float* sumLeft,
                const float* sumRight, const float* sibilant, float sibilanceGain, float gain,
                const float* gains, float* left, float* right, int count) noexcept;

} // namespace voc
