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

} // namespace vocref
