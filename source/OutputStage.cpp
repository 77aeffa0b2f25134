#include "OutputStage.h"

#include "SampleVectors.h"
#include "engine/LaneClones.h"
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
    resting = false;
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

void OutputStage::processResting(float* left, float* right, const float* dryLeft, const float* dryRight,
                                 int numSamples) noexcept
{
    const PowerSums sums = widenMixAndSum(left, right, dryLeft, dryRight, numSamples);
    updatePowerAverages(sums, left, right, dryLeft, dryRight, numSamples);
    const float peak = restingAtUnity
                           ? sums.wetPeak
                           : applyFinalBlend(left, right, dryLeft, dryRight, numSamples, sums.wetPeak);
    lastOutputPeak = numSamples > 0 ? peak : 0.0f;
}

void OutputStage::processGliding(float* left, float* right, const float* dryLeft, const float* dryRight,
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

    // Gain match moves its target every block, so it never rests.
    resting = !settings.gainMatch && !widthSmoothed.isSmoothing() && !mixSmoothed.isSmoothing()
              && !matchSmoothed.isSmoothing() && !compareSmoothed.isSmoothing()
              && !outputSmoothed.isSmoothing();
    restingSettings = settings;
    restingAtUnity = matchSmoothed.getCurrentValue() == 1.0f && compareSmoothed.getCurrentValue() == 0.0f
                     && outputSmoothed.getCurrentValue() == 1.0f;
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
[[gnu::always_inline]] inline void addPowers(double* dry, double* wet, uint32_t& dryBits, int k, float left,
                                             float right, float dryLeft, float dryRight) noexcept
{
    dry[k] += double(dryLeft) * dryLeft + double(dryRight) * dryRight;
    wet[k] += double(left) * left + double(right) * right;
    dryBits |= bitsOf(dryLeft) | bitsOf(dryRight);
}

/** The four lanes' sums, added in the order every pass of the stage adds them. */
[[gnu::always_inline]] inline double laneTotal(const double* lanes) noexcept
{
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
} // namespace

OutputStage::PowerSums OutputStage::sumPowers(const float* left, const float* right, const float* dryLeft,
                                              const float* dryRight, int numSamples) noexcept
{
    // Four running sums each, so the double-precision squares vectorise.
    double dry[4] = {}, wet[4] = {};
    PowerSums sums;
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        for (int k = 0; k < 4; ++k)
            addPowers(dry, wet, sums.dryBits, k, left[i + k], right[i + k], dryLeft[i + k], dryRight[i + k]);
    for (; i < numSamples; ++i)
        addPowers(dry, wet, sums.dryBits, 0, left[i], right[i], dryLeft[i], dryRight[i]);
    sums.dry = laneTotal(dry);
    sums.wet = laneTotal(wet);
    return sums;
}

namespace
{
using namespace samplevec;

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

/** Sums of squares of two channels in four double lanes, lane k taking samples k, k + 4, ...: two vectors
    of two lanes in the baseline's registers. */
struct PairLanes
{
    D2 lo{}, hi{};

    [[gnu::always_inline]] void add(const F4& a, const F4& b) noexcept
    {
        lo += lowPair(a) * lowPair(a) + lowPair(b) * lowPair(b);
        hi += highPair(a) * highPair(a) + highPair(b) * highPair(b);
    }

    /** Lane 0, which takes the samples after the last whole group alone. */
    [[gnu::always_inline]] double first() const noexcept { return lo[0]; }
    [[gnu::always_inline]] void setFirst(double x) noexcept { lo[0] = x; }

    /** The lanes' total, added as laneTotal adds them, without a trip through memory. */
    [[gnu::always_inline]] double total() const noexcept { return (lo[0] + lo[1]) + (hi[0] + hi[1]); }
};

#if VOC_LANE_HAS_V3 || VOC_LANE_HAS_V4
/** Four floats in double precision in one AVX instruction, for the AVX versions alone: GCC compiles the
    generic conversion to two halves and a merge through memory, and an intrinsic would need the AVX target
    on every function that inlines it. */
[[gnu::always_inline]] inline D4 widened(const F4& v) noexcept
{
    D4 d;
    asm("vcvtps2pd %1, %0" : "=x"(d) : "x"(v));
    return d;
}

/** The same four lanes in one vector, for the AVX levels: each group of four samples converted at once. */
struct QuadLanes
{
    D4 all{};

    [[gnu::always_inline]] void add(const F4& a, const F4& b) noexcept
    {
        const D4 x = widened(a);
        const D4 y = widened(b);
        all += x * x + y * y;
    }

    [[gnu::always_inline]] void add(const F8& a, const F8& b) noexcept
    {
        add(__builtin_shufflevector(a, a, 0, 1, 2, 3), __builtin_shufflevector(b, b, 0, 1, 2, 3));
        add(__builtin_shufflevector(a, a, 4, 5, 6, 7), __builtin_shufflevector(b, b, 4, 5, 6, 7));
    }

    [[gnu::always_inline]] double first() const noexcept { return all[0]; }
    [[gnu::always_inline]] void setFirst(double x) noexcept { all[0] = x; }

    [[gnu::always_inline]] double total() const noexcept
    {
        const D2 lo = __builtin_shufflevector(all, all, 0, 1);
        const D2 hi = __builtin_shufflevector(all, all, 2, 3);
        return (lo[0] + lo[1]) + (hi[0] + hi[1]);
    }
};

/** Both totals at once, each added as laneTotal adds it: (0 + 1) + (2 + 3) of the dry lanes beside the
    same of the wet ones, in registers. Taken one at a time, GCC takes the lanes through memory. */
[[gnu::always_inline]] inline void totals(const QuadLanes& dry, const QuadLanes& wet, double& drySum,
                                          double& wetSum) noexcept
{
    const D4 firsts = __builtin_shufflevector(dry.all, wet.all, 0, 4, 2, 6);
    const D4 seconds = __builtin_shufflevector(dry.all, wet.all, 1, 5, 3, 7);
    const D4 pairs = firsts + seconds;
    const D2 both = __builtin_shufflevector(pairs, pairs, 0, 1) + __builtin_shufflevector(pairs, pairs, 2, 3);
    drySum = both[0];
    wetSum = both[1];
}
#endif

[[gnu::always_inline]] inline void totals(const PairLanes& dry, const PairLanes& wet, double& drySum,
                                          double& wetSum) noexcept
{
    drySum = dry.total();
    wetSum = wet.total();
}

/** The resting width and mix of one block. */
struct RestingBlend
{
    float width, wetShare, dryShare;
};

/** Width and mix of the samples i.. of one vector, the output's squares and peak and the dry bits. */
template <typename F, typename Lanes>
[[gnu::always_inline]] inline void
    widenMixAndSumAt(int i, float* left, float* right, const float* dryLeft, const float* dryRight,
                     const RestingBlend& blend, Lanes& dry, Lanes& wet, BitsOf<F>& bits, F& peaks) noexcept
{
    const F l = voc::simd::load<F>(left + i);
    const F r = voc::simd::load<F>(right + i);
    const F dl = voc::simd::load<F>(dryLeft + i);
    const F dr = voc::simd::load<F>(dryRight + i);
    const F mid = 0.5f * (l + r);
    const F side = 0.5f * (l - r) * blend.width;
    const F outL = (mid + side) * blend.wetShare + dl * blend.dryShare;
    const F outR = (mid - side) * blend.wetShare + dr * blend.dryShare;
    voc::simd::store(left + i, outL);
    voc::simd::store(right + i, outR);
    dry.add(dl, dr);
    wet.add(outL, outR);
    bits |= reinterpret_cast<BitsOf<F>>(dl) | reinterpret_cast<BitsOf<F>>(dr);
    peaks = larger(peaks, larger(magnitude(outL), magnitude(outR)));
}

/**
 * Width, mix and the power sums in one pass while neither glides: the same arithmetic as applyWidth,
 * applyMix and sumPowers one after the other, sample by sample, with lane k of the sums taking samples k,
 * k + 4, ... as sumPowers does. F is the widest vector the level has; a last group of four takes the
 * four-wide step, the rest a sample at a time.
 */
template <typename F, typename Lanes>
[[gnu::always_inline]] inline void
    widenMixAndSumLanes(float* left, float* right, const float* dryLeft, const float* dryRight,
                        int numSamples, const RestingBlend& blend, OutputStage::PowerSums& sums) noexcept
{
    constexpr int width = kWidth<F>;
    Lanes dry, wet;
    BitsOf<F> bits{};
    F peaks{};
    int i = 0;
    for (; i + width <= numSamples; i += width)
        widenMixAndSumAt<F>(i, left, right, dryLeft, dryRight, blend, dry, wet, bits, peaks);
    U4 bits4 = orOfHalves(bits);
    F4 peaks4 = largerOfHalves(peaks);
    if constexpr (width == 8)
        if (i + 4 <= numSamples)
        {
            widenMixAndSumAt<F4>(i, left, right, dryLeft, dryRight, blend, dry, wet, bits4, peaks4);
            i += 4;
        }
    uint32_t dryBits = allBits(bits4);
    if (i == numSamples)
    {
        // Whole vectors only, the usual block: no sample left for lane 0 to take alone.
        totals(dry, wet, sums.dry, sums.wet);
        sums.dryBits = dryBits;
        sums.wetPeak = largest(peaks4);
        return;
    }
    double dryFirst = dry.first();
    double wetFirst = wet.first();
    for (; i < numSamples; ++i)
    {
        const float mid = 0.5f * (left[i] + right[i]);
        const float side = 0.5f * (left[i] - right[i]) * blend.width;
        left[i] = (mid + side) * blend.wetShare + dryLeft[i] * blend.dryShare;
        right[i] = (mid - side) * blend.wetShare + dryRight[i] * blend.dryShare;
        addPowers(&dryFirst, &wetFirst, dryBits, 0, left[i], right[i], dryLeft[i], dryRight[i]);
        peaks4[0] = std::max(peaks4[0], std::max(std::fabs(left[i]), std::fabs(right[i])));
    }
    dry.setFirst(dryFirst);
    wet.setFirst(wetFirst);
    totals(dry, wet, sums.dry, sums.wet);
    sums.dryBits = dryBits;
    sums.wetPeak = largest(peaks4);
}

// One version per instruction-set level (LaneClones.h); the loader picks the best the CPU has. The file is
// compiled without fused multiply-adds, so every version rounds as the baseline does.
VOC_LANE_BASELINE void widenMixAndSumKernel(float* left, float* right, const float* dryLeft,
                                            const float* dryRight, int numSamples, RestingBlend blend,
                                            OutputStage::PowerSums& sums) noexcept
{
    widenMixAndSumLanes<F4, PairLanes>(left, right, dryLeft, dryRight, numSamples, blend, sums);
}

#if VOC_LANE_HAS_V3
VOC_LANE_V3 void widenMixAndSumKernel(float* left, float* right, const float* dryLeft, const float* dryRight,
                                      int numSamples, RestingBlend blend,
                                      OutputStage::PowerSums& sums) noexcept
{
    widenMixAndSumLanes<F8, QuadLanes>(left, right, dryLeft, dryRight, numSamples, blend, sums);
}
#endif

#if VOC_LANE_HAS_V4
VOC_LANE_V4 void widenMixAndSumKernel(float* left, float* right, const float* dryLeft, const float* dryRight,
                                      int numSamples, RestingBlend blend,
                                      OutputStage::PowerSums& sums) noexcept
{
    widenMixAndSumLanes<F8, QuadLanes>(left, right, dryLeft, dryRight, numSamples, blend, sums);
}
#endif
} // namespace

inline OutputStage::PowerSums OutputStage::widenMixAndSum(float* left, float* right, const float* dryLeft,
                                                          const float* dryRight, int numSamples) noexcept
{
    const auto [wetShare, dryShare] = restingMixShares(mixSmoothed.getCurrentValue());
    PowerSums sums;
    widenMixAndSumKernel(left, right, dryLeft, dryRight, numSamples,
                         { widthSmoothed.getCurrentValue(), wetShare, dryShare }, sums);
    return sums;
}

inline void OutputStage::updatePowerAverages(const PowerSums& sums, const float* left, const float* right,
                                             const float* dryLeft, const float* dryRight,
                                             int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    double drySum = sums.dry;
    double wetSum = sums.wet;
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
        double dry[4] = {}, wet[4] = {};
        for (int j = 0; j < numSamples; ++j)
        {
            dry[j % 4] += bounded(dryLeft[j], dryLimit) + bounded(dryRight[j], dryLimit);
            wet[j % 4] += bounded(left[j], wetLimit) + bounded(right[j], wetLimit);
        }
        drySum = laneTotal(dry);
        wetSum = laneTotal(wet);
    }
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
