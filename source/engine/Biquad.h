#pragma once

#include <cmath>

namespace voc
{

/** 2π in single precision: filter design runs in float like the rest of the engine. */
constexpr float kTwoPi = 6.28318530717958647692f;

/** Coefficients of one second-order section, a0 normalised to 1. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** One second-order section in transposed direct form II; a fresh section passes its input unchanged. */
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    /** One sample through the section. */
    float process(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /** Takes new coefficients; the state carries on, so a redesign does not click. */
    void setCoefficients(const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    void reset() noexcept
    {
        z1 = 0.0f;
        z2 = 0.0f;
    }
};

/** Runs x through two sections in cascade (a fourth-order response from two identical sections). */
inline float processCascade(Biquad (&sections)[2], float x) noexcept
{
    return sections[1].process(sections[0].process(x));
}

/** RBJ cookbook band-pass with constant 0 dB peak gain at frequencyHz. */
[[nodiscard]] inline BiquadCoefficients bandPassCoefficients(float frequencyHz, float q, float fs) noexcept
{
    const float w = kTwoPi * frequencyHz / fs;
    const float alpha = std::sin(w) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    BiquadCoefficients c;
    c.b0 = alpha / a0;
    c.b1 = 0.0f;
    c.b2 = -alpha / a0;
    c.a1 = -2.0f * std::cos(w) / a0;
    c.a2 = (1.0f - alpha) / a0;
    return c;
}

/** RBJ cookbook high-pass with Q = 1/sqrt(2) (Butterworth section), -3 dB at frequencyHz. */
[[nodiscard]] inline BiquadCoefficients highPassCoefficients(float frequencyHz, float fs) noexcept
{
    const float w = kTwoPi * frequencyHz / fs;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / 1.4142f;
    const float a0 = 1.0f + alpha;
    BiquadCoefficients h;
    h.b0 = (1.0f + c) / (2.0f * a0);
    h.b1 = -(1.0f + c) / a0;
    h.b2 = (1.0f + c) / (2.0f * a0);
    h.a1 = -2.0f * c / a0;
    h.a2 = (1.0f - alpha) / a0;
    return h;
}

} // namespace voc
