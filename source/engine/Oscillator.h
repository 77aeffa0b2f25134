#pragma once

#include <cmath>

namespace voc
{

/**
 * Advances a phase in cycles and wraps it into [0, 1). The floor keeps the phase in range even when the
 * increment is one cycle or more per sample (a note above the sample rate), where a single "minus one"
 * would let the phase run away.
 */
[[nodiscard]] inline float advancePhase(float phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
        phase -= std::floor(phase);
    return phase;
}

/**
 * Two-sample polynomial band-limited step (PolyBLEP) for a phase t in [0, 1) and increment i in cycles
 * per sample. Each branch divides by i only when t < i or t > 1 - i, which with t in [0, 1) implies i > 0,
 * so a zero increment cannot divide by zero; the result stays within [-1, 1] for any increment.
 */
[[nodiscard]] inline float blep(float t, float i) noexcept
{
    if (t < i)
    {
        const float u = t / i;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - i)
    {
        const float u = (t - 1.0f) / i;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

/** Band-limited saw for phase p and increment i; falls from +1 to -1 at the wrap. */
[[nodiscard]] inline float sawWave(float p, float i) noexcept
{
    return 2.0f * p - 1.0f - blep(p, i);
}

/** Band-limited square for phase p and increment i: +1 in the first half cycle, -1 in the second. */
[[nodiscard]] inline float squareWave(float p, float i) noexcept
{
    float q = p + 0.5f;
    if (q >= 1.0f)
        q -= 1.0f;
    return (p < 0.5f ? 1.0f : -1.0f) + blep(p, i) - blep(q, i);
}

/** One oscillator sample morphing from saw (wave 0) to square (wave 1). */
[[nodiscard]] inline float oscillatorSample(float p, float i, float wave) noexcept
{
    const float saw = sawWave(p, i);
    return saw + wave * (squareWave(p, i) - saw);
}

} // namespace voc
