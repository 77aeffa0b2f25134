#include "OutputStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kHalfPi = 1.57079632679489661923f;

float linearFromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

float widthFactor(const OutputSettings& settings)
{
    return settings.widthPercent * 0.01f;
}

float mixShare(const OutputSettings& settings)
{
    return settings.mixPercent * 0.01f;
}

float compareShare(const OutputSettings& settings)
{
    return settings.compare ? 1.0f : 0.0f;
}
} // namespace

float peakDecibels(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return -100.0f;
    // The framework's vectorised ranges: the largest magnitude is the larger of -min and max.
    const auto l = juce::FloatVectorOperations::findMinAndMax(left, numSamples);
    const auto r = juce::FloatVectorOperations::findMinAndMax(right, numSamples);
    const float peak = std::max(std::max(-l.getStart(), l.getEnd()), std::max(-r.getStart(), r.getEnd()));
    return peak > 0.0f ? std::max(-100.0f, 20.0f * std::log10(peak)) : -100.0f;
}

void OutputStage::prepare(double sampleRate, const OutputSettings& settings)
{
    mixSmoothed.reset(sampleRate, 0.03);
    outputSmoothed.reset(sampleRate, 0.03);
    widthSmoothed.reset(sampleRate, 0.03);
    compareSmoothed.reset(sampleRate, 0.02);
    matchSmoothed.reset(sampleRate, 0.3);

    mixSmoothed.setCurrentAndTargetValue(mixShare(settings));
    widthSmoothed.setCurrentAndTargetValue(widthFactor(settings));
    outputSmoothed.setCurrentAndTargetValue(linearFromDecibels(settings.outputDb));
    compareSmoothed.setCurrentAndTargetValue(compareShare(settings));
    matchSmoothed.setCurrentAndTargetValue(1.0f);

    dryPower = 0.0;
    wetPower = 0.0;
    powerDecay = std::exp(-1.0 / (1.5 * sampleRate));
}

void OutputStage::process(float* left, float* right, const float* dryLeft, const float* dryRight,
                          int numSamples, const OutputSettings& settings) noexcept
{
    widthSmoothed.setTargetValue(widthFactor(settings));
    applyWidth(left, right, numSamples);

    mixSmoothed.setTargetValue(mixShare(settings));
    applyMix(left, right, dryLeft, dryRight, numSamples);

    updatePowerAverages(left, right, dryLeft, dryRight, numSamples);

    matchSmoothed.setTargetValue(settings.gainMatch ? gainMatchGain() : 1.0f);
    compareSmoothed.setTargetValue(compareShare(settings));
    outputSmoothed.setTargetValue(linearFromDecibels(settings.outputDb));
    applyFinalBlend(left, right, dryLeft, dryRight, numSamples);

    lastMatchGainDb =
        settings.gainMatch ? std::max(-100.0f, 20.0f * std::log10(matchSmoothed.getCurrentValue())) : 0.0f;
    lastOutputPeakDb = peakDecibels(left, right, numSamples);
}

// While a smoother rests, its value is the same for every sample, so the steady loops take it once:
// that is most blocks, and it keeps the sine and cosine of the mix out of the per-sample path.

void OutputStage::applyWidth(float* left, float* right, int numSamples) noexcept
{
    auto widen = [&](int i, float w)
    {
        const float mid = 0.5f * (left[i] + right[i]);
        const float side = 0.5f * (left[i] - right[i]) * w;
        left[i] = mid + side;
        right[i] = mid - side;
    };
    if (!widthSmoothed.isSmoothing())
    {
        const float w = widthSmoothed.getCurrentValue();
        for (int i = 0; i < numSamples; ++i)
            widen(i, w);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
        widen(i, widthSmoothed.getNextValue());
}

void OutputStage::applyMix(float* left, float* right, const float* dryLeft, const float* dryRight,
                           int numSamples) noexcept
{
    // Equal-power crossfade: halfway both signals sit at 0.7071, so the loudness holds.
    auto blend = [&](int i, float wetShare, float dryShare)
    {
        left[i] = left[i] * wetShare + dryLeft[i] * dryShare;
        right[i] = right[i] * wetShare + dryRight[i] * dryShare;
    };
    if (!mixSmoothed.isSmoothing())
    {
        const float a = mixSmoothed.getCurrentValue() * kHalfPi;
        const float wetShare = std::sin(a);
        const float dryShare = std::cos(a);
        for (int i = 0; i < numSamples; ++i)
            blend(i, wetShare, dryShare);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = mixSmoothed.getNextValue() * kHalfPi;
        blend(i, std::sin(a), std::cos(a));
    }
}

void OutputStage::updatePowerAverages(const float* left, const float* right, const float* dryLeft,
                                      const float* dryRight, int numSamples) noexcept
{
    // Four running sums each, so the double-precision squares vectorise. The bits of the dry samples are
    // OR-ed on the way: a dry sample of 2.0 or more sets bit 30.
    double dry[4] = {};
    double wet[4] = {};
    uint32_t dryBits = 0;
    const auto bitsOf = [](float x)
    {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof(bits));
        return bits;
    };
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        for (int k = 0; k < 4; ++k)
        {
            dry[k] += double(dryLeft[i + k]) * dryLeft[i + k] + double(dryRight[i + k]) * dryRight[i + k];
            wet[k] += double(left[i + k]) * left[i + k] + double(right[i + k]) * right[i + k];
            dryBits |= bitsOf(dryLeft[i + k]) | bitsOf(dryRight[i + k]);
        }
    for (; i < numSamples; ++i)
    {
        dry[0] += double(dryLeft[i]) * dryLeft[i] + double(dryRight[i]) * dryRight[i];
        wet[0] += double(left[i]) * left[i] + double(right[i]) * right[i];
        dryBits |= bitsOf(dryLeft[i]) | bitsOf(dryRight[i]);
    }

    // A block with a dry sample of 2.0 or more (+6 dBFS) holds something beyond ordinary audio, a burst
    // perhaps: it is summed again, each sample counting with at most full-scale power (wet: 2.0, what
    // the engine's limited output widened to 150 % and mixed with a full-scale dry signal stays under,
    // sqrt(1.5^2 + 1)), or 16 times (+12 dB) the running average once a hot signal has raised it. A burst
    // of any height then adds no more than a full-scale one of its length, while every other block, and
    // a real hot signal once its average has risen, counts as it is. From zero after preparation the
    // limits are these floors.
    if ((dryBits & 0x40000000u) != 0)
    {
        const double dryLimit = std::max(1.0, 16.0 * dryPower);
        const double wetLimit = std::max(4.0, 16.0 * wetPower);
        const auto bounded = [](float x, double limit) { return std::min(double(x) * x, limit); };
        for (double* sums : { dry, wet })
            std::fill(sums, sums + 4, 0.0);
        for (int j = 0; j < numSamples; ++j)
        {
            dry[j % 4] += bounded(dryLeft[j], dryLimit) + bounded(dryRight[j], dryLimit);
            wet[j % 4] += bounded(left[j], wetLimit) + bounded(right[j], wetLimit);
        }
    }
    const double drySum = (dry[0] + dry[1]) + (dry[2] + dry[3]);
    const double wetSum = (wet[0] + wet[1]) + (wet[2] + wet[3]);
    const double msDry = drySum / (2.0 * numSamples);
    const double msWet = wetSum / (2.0 * numSamples);

    // Near-silent blocks say nothing about the level ratio, so they leave both averages alone.
    if (msDry > 1e-7 && msWet > 1e-9)
    {
        const double k = std::pow(powerDecay, numSamples);
        dryPower = msDry + k * (dryPower - msDry);
        wetPower = msWet + k * (wetPower - msWet);
    }
}

float OutputStage::gainMatchGain() const noexcept
{
    if (dryPower <= 1e-7 || wetPower <= 1e-9)
        return 1.0f;
    // At most 24 dB either way, whatever the signals do.
    return std::clamp(static_cast<float>(std::sqrt(dryPower / wetPower)), 0.0630957261f, 15.8489332f);
}

void OutputStage::applyFinalBlend(float* left, float* right, const float* dryLeft, const float* dryRight,
                                  int numSamples) noexcept
{
    // Gain match scales only the processed share; the output gain scales the compare signal too.
    auto blend = [&](int i, float gm, float c, float o)
    {
        left[i] = o * (gm * (1.0f - c) * left[i] + c * dryLeft[i]);
        right[i] = o * (gm * (1.0f - c) * right[i] + c * dryRight[i]);
    };
    if (!matchSmoothed.isSmoothing() && !compareSmoothed.isSmoothing() && !outputSmoothed.isSmoothing())
    {
        const float gm = matchSmoothed.getCurrentValue();
        const float c = compareSmoothed.getCurrentValue();
        const float o = outputSmoothed.getCurrentValue();
        for (int i = 0; i < numSamples; ++i)
            blend(i, gm, c, o);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float gm = matchSmoothed.getNextValue();
        const float c = compareSmoothed.getNextValue();
        const float o = outputSmoothed.getNextValue();
        blend(i, gm, c, o);
    }
}
