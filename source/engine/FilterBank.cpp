#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace voc
{

void Engine::buildBank() noexcept
{
    const float fs = static_cast<float>(sampleRate);
    const int32_t n = std::clamp(bands, int32_t{ 4 }, int32_t{ kMaxBands });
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

    // Level compensation: 1.3 at 20 bands and Q = Q0, more for fewer bands and for narrower ones.
    makeup = 1.3f * std::pow(20.0f / static_cast<float>(n), 0.25f) * std::sqrt(sharpness);
}

} // namespace voc
