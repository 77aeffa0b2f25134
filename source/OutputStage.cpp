#include "OutputStage.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

float peakMagnitude(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;
    // The framework's vectorised ranges: the largest magnitude is the larger of -min and max.
    const auto l = juce::FloatVectorOperations::findMinAndMax(left, numSamples);
    const auto r = juce::FloatVectorOperations::findMinAndMax(right, numSamples);
    return std::max(std::max(-l.getStart(), l.getEnd()), std::max(-r.getStart(), r.getEnd()));
}

float peakToDecibels(float peak) noexcept
{
    return peak > 0.0f ? std::max(-100.0f, 20.0f * std::log10(peak)) : -100.0f;
}

float peakDecibels(const float* left, const float* right, int numSamples) noexcept
{
    return peakToDecibels(peakMagnitude(left, right, numSamples));
}

float OutputStage::matchGainDb() const noexcept
{
    return lastGainMatch ? std::max(-100.0f, 20.0f * std::log10(lastMatchGain)) : 0.0f;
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
    decayFor = -1;
}

OutputStage::MixShares OutputStage::restingMixShares(float m) noexcept
{
    if (m != sharesFor)
    {
        const float a = m * kHalfPi;
        shares = { std::sin(a), std::cos(a) };
        sharesFor = m;
    }
    return shares;
}

float OutputStage::outputGain(float outputDb) noexcept
{
    if (outputDb != gainFor)
    {
        gain = linearFromDecibels(outputDb);
        gainFor = outputDb;
    }
    return gain;
}

double OutputStage::blockDecay(int numSamples) noexcept
{
    if (numSamples != decayFor)
    {
        decay = std::pow(powerDecay, numSamples);
        decayFor = numSamples;
    }
    return decay;
}

void OutputStage::process(float* left, float* right, const float* dryLeft, const float* dryRight,
                          int numSamples, const OutputSettings& settings) noexcept
{
    widthSmoothed.setTargetValue(widthFactor(settings));
    mixSmoothed.setTargetValue(mixShare(settings));
    PowerSums sums;
    if (!widthSmoothed.isSmoothing() && !mixSmoothed.isSmoothing())
    {
        sums = widenMixAndSum(left, right, dryLeft, dryRight, numSamples);
    }
    else
    {
        applyWidth(left, right, numSamples);
        applyMix(left, right, dryLeft, dryRight, numSamples);
        sums = sumPowers(left, right, dryLeft, dryRight, numSamples);
    }
    updatePowerAverages(sums, left, right, dryLeft, dryRight, numSamples);

    matchSmoothed.setTargetValue(settings.gainMatch ? gainMatchGain() : 1.0f);
    compareSmoothed.setTargetValue(compareShare(settings));
    outputSmoothed.setTargetValue(outputGain(settings.outputDb));
    const float peak = applyFinalBlend(left, right, dryLeft, dryRight, numSamples, sums.wetPeak);

    lastGainMatch = settings.gainMatch;
    lastMatchGain = matchSmoothed.getCurrentValue();
    lastOutputPeak = numSamples > 0 ? peak : 0.0f;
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
        const auto [wetShare, dryShare] = restingMixShares(mixSmoothed.getCurrentValue());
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

namespace
{
uint32_t bitsOf(float x) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
}

/** Sample i's squares into lane k of the sums, and the dry samples' bits (a dry sample of 2.0 or more
    sets bit 30). */
[[gnu::always_inline]] inline void addPowers(OutputStage::PowerSums& sums, int k, float left, float right,
                                             float dryLeft, float dryRight) noexcept
{
    sums.dry[k] += double(dryLeft) * dryLeft + double(dryRight) * dryRight;
    sums.wet[k] += double(left) * left + double(right) * right;
    sums.dryBits |= bitsOf(dryLeft) | bitsOf(dryRight);
}
} // namespace

OutputStage::PowerSums OutputStage::sumPowers(const float* left, const float* right, const float* dryLeft,
                                              const float* dryRight, int numSamples) noexcept
{
    // Four running sums each, so the double-precision squares vectorise.
    PowerSums sums;
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        for (int k = 0; k < 4; ++k)
            addPowers(sums, k, left[i + k], right[i + k], dryLeft[i + k], dryRight[i + k]);
    for (; i < numSamples; ++i)
        addPowers(sums, 0, left[i], right[i], dryLeft[i], dryRight[i]);
    return sums;
}

namespace
{
// Four samples at a time, in the vectors of the baseline instruction set.
using F4 = float __attribute__((vector_size(16)));
using D2 = double __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

// Lanes 0, 1 and lanes 2, 3 in double precision. The generic form compiles to a conversion per lane.
[[gnu::always_inline]] inline D2 lowPair(const F4& v) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtps_pd(v);
#else
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), D2);
#endif
}

[[gnu::always_inline]] inline D2 highPair(const F4& v) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtps_pd(_mm_movehl_ps(v, v));
#else
    return __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), D2);
#endif
}

[[gnu::always_inline]] inline F4 magnitude(const F4& v) noexcept
{
    return reinterpret_cast<F4>(reinterpret_cast<U4>(v) & 0x7fffffffu);
}

[[gnu::always_inline]] inline F4 larger(const F4& a, const F4& b) noexcept
{
    return a > b ? a : b;
}
} // namespace

OutputStage::PowerSums OutputStage::widenMixAndSum(float* left, float* right, const float* dryLeft,
                                                   const float* dryRight, int numSamples) noexcept
{
    // Width, mix and the power sums in one pass while neither glides: the same arithmetic as applyWidth,
    // applyMix and sumPowers one after the other, sample by sample, with lane k of the sums taking
    // samples k, k + 4, ... as sumPowers does.
    const float w = widthSmoothed.getCurrentValue();
    const auto [wetShare, dryShare] = restingMixShares(mixSmoothed.getCurrentValue());
    D2 dryLo{}, dryHi{}, wetLo{}, wetHi{};
    U4 bits{};
    F4 peaks{};
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const F4 l = voc::simd::load<F4>(left + i);
        const F4 r = voc::simd::load<F4>(right + i);
        const F4 dl = voc::simd::load<F4>(dryLeft + i);
        const F4 dr = voc::simd::load<F4>(dryRight + i);
        const F4 mid = 0.5f * (l + r);
        const F4 side = 0.5f * (l - r) * w;
        const F4 outL = (mid + side) * wetShare + dl * dryShare;
        const F4 outR = (mid - side) * wetShare + dr * dryShare;
        voc::simd::store(left + i, outL);
        voc::simd::store(right + i, outR);
        dryLo += lowPair(dl) * lowPair(dl) + lowPair(dr) * lowPair(dr);
        dryHi += highPair(dl) * highPair(dl) + highPair(dr) * highPair(dr);
        wetLo += lowPair(outL) * lowPair(outL) + lowPair(outR) * lowPair(outR);
        wetHi += highPair(outL) * highPair(outL) + highPair(outR) * highPair(outR);
        bits |= reinterpret_cast<U4>(dl) | reinterpret_cast<U4>(dr);
        peaks = larger(peaks, larger(magnitude(outL), magnitude(outR)));
    }
    PowerSums sums;
    sums.dry[0] = dryLo[0];
    sums.dry[1] = dryLo[1];
    sums.dry[2] = dryHi[0];
    sums.dry[3] = dryHi[1];
    sums.wet[0] = wetLo[0];
    sums.wet[1] = wetLo[1];
    sums.wet[2] = wetHi[0];
    sums.wet[3] = wetHi[1];
    sums.dryBits = bits[0] | bits[1] | bits[2] | bits[3];
    for (; i < numSamples; ++i)
    {
        const float mid = 0.5f * (left[i] + right[i]);
        const float side = 0.5f * (left[i] - right[i]) * w;
        left[i] = (mid + side) * wetShare + dryLeft[i] * dryShare;
        right[i] = (mid - side) * wetShare + dryRight[i] * dryShare;
        addPowers(sums, 0, left[i], right[i], dryLeft[i], dryRight[i]);
        peaks[0] = std::max(peaks[0], std::max(std::fabs(left[i]), std::fabs(right[i])));
    }
    sums.wetPeak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
    return sums;
}

void OutputStage::updatePowerAverages(PowerSums& sums, const float* left, const float* right,
                                      const float* dryLeft, const float* dryRight, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    double* dry = sums.dry;
    double* wet = sums.wet;
    // A block with a dry sample of 2.0 or more (+6 dBFS) holds something beyond ordinary audio, a burst
    // perhaps: it is summed again, each sample counting with at most full-scale power (wet: 2.0, what
    // the engine's limited output widened to 150 % and mixed with a full-scale dry signal stays under,
    // sqrt(1.5^2 + 1)), or 16 times (+12 dB) the running average once a hot signal has raised it. A burst
    // of any height then adds no more than a full-scale one of its length, while every other block, and
    // a real hot signal once its average has risen, counts as it is. From zero after preparation the
    // limits are these floors.
    if ((sums.dryBits & 0x40000000u) != 0)
    {
        const double dryLimit = std::max(1.0, 16.0 * dryPower);
        const double wetLimit = std::max(4.0, 16.0 * wetPower);
        const auto bounded = [](float x, double limit) { return std::min(double(x) * x, limit); };
        for (double* lane : { dry, wet })
            std::fill(lane, lane + 4, 0.0);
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
        const double k = blockDecay(numSamples);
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

float OutputStage::applyFinalBlend(float* left, float* right, const float* dryLeft, const float* dryRight,
                                   int numSamples, float knownPeak) noexcept
{
    // Gain match scales only the processed share; the output gain scales the compare signal too. The
    // meter's peak is taken on the way.
    auto blend = [&](int i, float gm, float c, float o)
    {
        left[i] = o * (gm * (1.0f - c) * left[i] + c * dryLeft[i]);
        right[i] = o * (gm * (1.0f - c) * right[i] + c * dryRight[i]);
        return std::max(std::fabs(left[i]), std::fabs(right[i]));
    };
    float peak = 0.0f;
    if (matchSmoothed.isSmoothing() || compareSmoothed.isSmoothing() || outputSmoothed.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float gm = matchSmoothed.getNextValue();
            const float c = compareSmoothed.getNextValue();
            const float o = outputSmoothed.getNextValue();
            peak = std::max(peak, blend(i, gm, c, o));
        }
        return peak;
    }
    const float gm = matchSmoothed.getCurrentValue();
    const float c = compareSmoothed.getCurrentValue();
    const float o = outputSmoothed.getCurrentValue();
    // Unit gains and no compare, the usual resting state: 1 · (1 · 1 · x + 0 · dry) is x itself.
    if (gm == 1.0f && c == 0.0f && o == 1.0f && knownPeak >= 0.0f)
        return knownPeak;
    F4 peaks{};
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const F4 l =
            o * (gm * (1.0f - c) * voc::simd::load<F4>(left + i) + c * voc::simd::load<F4>(dryLeft + i));
        const F4 r =
            o * (gm * (1.0f - c) * voc::simd::load<F4>(right + i) + c * voc::simd::load<F4>(dryRight + i));
        voc::simd::store(left + i, l);
        voc::simd::store(right + i, r);
        peaks = larger(peaks, larger(magnitude(l), magnitude(r)));
    }
    for (; i < numSamples; ++i)
        peak = std::max(peak, blend(i, gm, c, o));
    return std::max(std::max(peak, std::max(peaks[0], peaks[1])), std::max(peaks[2], peaks[3]));
}
