#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace voc
{

namespace
{

/**
 * The value at position `at` (a fractional band index) of values[0..n-1], interpolated between the two
 * bands around it. Band i of an n-band bank sits at 90·r^i with the top band at the top frequency for every
 * count, so a band's index scaled by (n - 1) is its place on the logarithmic axis.
 */
[[nodiscard]] float valueAtBandPosition(const float* values, int n, float at) noexcept
{
    const int below = std::clamp(static_cast<int>(at), 0, n - 1);
    const int above = std::min(below + 1, n - 1);
    const float share = std::clamp(at - static_cast<float>(below), 0.0f, 1.0f);
    return values[below] + (values[above] - values[below]) * share;
}

} // namespace

void Engine::buildBank() noexcept
{
    // The records take the filter states on, or hand them to the lanes of the new design.
    syncBandRecords();
    const float fs = static_cast<float>(sampleRate);
    const int32_t requested = std::clamp(bands, int32_t{ 4 }, int32_t{ kMaxBands });
    const int32_t oldCount = activeBands;
    // Band k of another count sits elsewhere: the old bands' states would meet the new coefficients and
    // click. While audio runs the old bank plays on beside the new one instead. A new bank still unheard
    // (warming up) gives way to the next count at once; one already heard finishes its crossfade first.
    const bool newCount = requested != oldCount && audioRan;
    const bool replacesUnheard = newCount && bankFading() && fadePosition < fadeWarmUp;
    bankPending = newCount && bankFading() && !replacesUnheard;
    const bool crossfade = newCount && !bankPending;
    const int32_t n = bankPending ? oldCount : requested;

    float oldEnv[kMaxBands];
    float oldCarrierLevel[kMaxBands];
    const float oldQ = bankQ;
    if (crossfade)
    {
        if (!replacesUnheard)
        {
            // The lanes hold the running state after a call unless the records were written by hand since.
            if (lanesBands != oldCount || lanesVersion != bankVersion)
                loadBandLanes(bandLanes, band, oldCount);
            fadeLanes = bandLanes;
            clearPaddingLanes(fadeLanes);
            fadeMakeup = makeup;
        }
        fadePosition = 0;
        for (int32_t i = 0; i < oldCount; ++i)
        {
            oldEnv[i] = band[i].env;
            oldCarrierLevel[i] = band[i].carrierLevel;
        }
    }

    activeBands = n;
    ++bankVersion;

    // Logarithmic layout from 90 Hz to the top band, edges of neighbours meeting at fc·sqrt(r). Below
    // about 430 Hz of sample rate the top falls under 180 Hz: the layout then spans one octave under it,
    // so the bands still rise (a falling or single-point layout gives a negative or infinite Q).
    const float top = std::min(0.42f * fs, 9000.0f);
    const float bottom = std::min(90.0f, 0.5f * top);
    const float r = std::pow(top / bottom, 1.0f / static_cast<float>(n - 1));
    const float q0 = std::sqrt(r) / (r - 1.0f);
    const float sharpness = 0.7f + 2.3f * resonance * resonance;
    const float q = q0 * sharpness;
    const float formantRatio = std::exp2(formant / 12.0f);
    const float nyquistGuard = 0.45f * fs;
    bankQ = q;

    for (int32_t i = 0; i < n; ++i)
    {
        const float centre = bottom * std::pow(r, static_cast<float>(i));
        const float fa = std::min(centre, nyquistGuard);
        const float fy = std::min(std::max(centre * formantRatio, 40.0f), nyquistGuard);

        const BiquadCoefficients analysisCoefficients = bandPassCoefficients(fa, q, fs);
        const BiquadCoefficients synthesisCoefficients = bandPassCoefficients(fy, q, fs);

        Band& b = band[i];
        for (int s = 0; s < 2; ++s)
        {
            b.analysis[s].setCoefficients(analysisCoefficients);
            b.synthLeft[s].setCoefficients(synthesisCoefficients);
            b.synthRight[s].setCoefficients(synthesisCoefficients);
        }
        b.weight = 1.0f;
    }

    if (crossfade)
    {
        // The new bands start from rest, so their filters rise without a step, and with the levels the old
        // bank had at their frequencies, so that the gain env / carrierLevel is right from the first sample
        // and a held spectrum stays held. A band's level of a broad spectrum grows with the root of its
        // width, which is 1/Q.
        const float widthScale = std::sqrt(oldQ / q);
        const float toOld = static_cast<float>(oldCount - 1) / static_cast<float>(n - 1);
        for (int32_t i = 0; i < n; ++i)
        {
            Band& b = band[i];
            for (int s = 0; s < 2; ++s)
            {
                b.analysis[s].reset();
                b.synthLeft[s].reset();
                b.synthRight[s].reset();
            }
            const float at = static_cast<float>(i) * toOld;
            b.env = widthScale * valueAtBandPosition(oldEnv, oldCount, at);
            b.carrierLevel = widthScale * valueAtBandPosition(oldCarrierLevel, oldCount, at);
        }
    }

    // Level compensation: 1.3 at 20 bands and Q = Q0, more for fewer bands and for narrower ones.
    makeup = 1.3f * std::pow(20.0f / static_cast<float>(n), 0.25f) * std::sqrt(sharpness);
}

} // namespace voc
