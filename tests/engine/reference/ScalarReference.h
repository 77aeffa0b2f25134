#pragma once

// A plain scalar rendering of the engine's algorithm, one band and one voice slot at a time, kept as the
// yardstick for the vectorised engine: same data model, same order of operations per sample, none of the
// structure-of-arrays working copies or instruction-set clones.

#include "engine/Engine.h"

namespace vocref
{

/** voc::Engine::process on the same engine fields, computed the plain scalar way. */
void process(voc::Engine& e, const float* voice, const float* sideLeft, const float* sideRight,
             float* outLeft, float* outRight, int numSamples) noexcept;

/** The band filters, envelopes and carrier levels of every band in double precision. */
struct ExactBands
{
    double z[voc::kMaxBands][6][2] = {};
    double env[voc::kMaxBands] = {};
    double carrierLevel[voc::kMaxBands] = {};
};

/**
 * As process, with the band path (filters, envelope followers, carrier levels, gains and band sums) computed
 * in double on the bands' coefficients from state: what the float filters round towards. Voices, noise,
 * tracker and sibilance are process's own, so both see the same carrier and take the same decisions.
 */
void processExact(voc::Engine& e, ExactBands& state, const float* voice, const float* sideLeft,
                  const float* sideRight, float* outLeft, float* outRight, int numSamples) noexcept;

} // namespace vocref
