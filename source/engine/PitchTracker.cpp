// The difference sums' vectors are wider than the baseline's registers; they never cross a call that is not
// inlined, so the ABI note GCC gives for them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/Engine.h"
#include "engine/LaneClones.h"
#include "engine/PeriodSearch.h"
#include "engine/Simd.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voc
{

namespace
{

/** Decimated samples between detections (12 ms at 12 kHz). */
constexpr int32_t kDetectionHop = 144;
/** Samples between retunes of the chord voices. */
constexpr int32_t kRetuneInterval = 64;
/** Mean square below which the window counts as silence, over the newest half of the history. */
constexpr float kEnergyGate = 0.000001f;
constexpr int kEnergyLength = kRingSize / 2;
/** Tracked pitch range, Hz. */
constexpr float kLowestPitch = 55.0f;
constexpr float kHighestPitch = 1000.0f;
/** A jump of more than this (semitones) is taken at once when two detections agree on it. */
constexpr float kPitchJump = 7.0f;
/** Two detections this close (semitones) agree: the voice holds a note or moves as a voice can. */
constexpr float kAgreement = 0.5f;
/** Time constant of the smoothing while detections agree, s: short beside a 5.5 Hz vibrato's period. */
constexpr float kFollowSeconds = 0.003f;

/** Working copy of the tracker's per-sample state: over a span of samples it stays in registers. */
struct TrackerSteps
{
    float lp1;
    float lp2;
    float decimSum;
    int32_t decimCount;
    float smoothedNote;
    int32_t retuneCount;
};

[[gnu::always_inline]] inline TrackerSteps stepsOf(const Engine& e) noexcept
{
    return { e.lp1, e.lp2, e.decimSum, e.decimCount, e.smoothedNote, e.retuneCount };
}

[[gnu::always_inline]] inline void storeSteps(Engine& e, const TrackerSteps& s) noexcept
{
    e.lp1 = s.lp1;
    e.lp2 = s.lp2;
    e.decimSum = s.decimSum;
    e.decimCount = s.decimCount;
    e.smoothedNote = s.smoothedNote;
    e.retuneCount = s.retuneCount;
}

/** Four floats; the low-passes use lanes 0 and 1. */
using Lanes = float __attribute__((vector_size(4 * sizeof(float))));

/**
 * The two one-pole low-passes against aliasing and the boxcar decimation over x[0..count-1], count >= 1: the
 * mean of each group completed goes into the history at `at`, which moves on around it, and the number of
 * them is returned. The second low-pass of a sample runs beside the first low-pass of the next sample, in
 * lanes 1 and 0 of one vector, and lane 1 of another sums the group: each lane rounds as the scalar filters
 * do, in five operations a sample for their eight. kFactor is the decimation where it is known at compile
 * time (whole groups then run unrolled), 0 where it is not.
 */
template <int kFactor>
[[gnu::always_inline]] inline int lowPassAndDecimate(TrackerSteps& s, const float* x, int count,
                                                     int32_t factor, float* history, int32_t& at) noexcept
{
    const int32_t f = kFactor > 0 ? kFactor : factor;
    const float groupLength = static_cast<float>(f);
    // Lane 0: lp1 of the sample after the one whose lp2 lane 1 holds.
    Lanes v = { s.lp1 + (x[0] - s.lp1) * 0.25f, s.lp2, 0.0f, 0.0f };
    Lanes sum = { 0.0f, s.decimSum, 0.0f, 0.0f };
    // Takes the next sample into lane 0 and the lp1 of this one into lane 1: lp2 of this sample comes out.
    const auto step = [&v, &sum](float next)
    {
        const Lanes in = __builtin_shufflevector(Lanes{ next, 0.0f, 0.0f, 0.0f }, v, 0, 4, 1, 5);
        v = v + (in - v) * 0.25f;
        sum = sum + v;
    };
    int made = 0;
    const auto emit = [&]()
    {
        history[at] = sum[1] / groupLength;
        at = (at + 1) & (kRingSize - 1);
        ++made;
        sum = Lanes{};
    };
    int32_t inGroup = s.decimCount;
    const int last = count - 1;
    int t = 0;
    const auto stepInGroup = [&]()
    {
        step(x[t + 1]);
        ++t;
        if (++inGroup >= f)
        {
            emit();
            inGroup = 0;
        }
    };
    if (kFactor > 0)
    {
        // The rest of a group begun before, then whole groups.
        while (t < last && inGroup != 0)
            stepInGroup();
        for (; t + kFactor <= last; t += kFactor)
        {
            for (int j = 1; j <= kFactor; ++j)
                step(x[t + j]);
            emit();
        }
        if (inGroup == 0 && t + kFactor == count)
        {
            // A whole group ends the span: the last sample's lp2, as below.
            for (int j = 1; j < kFactor; ++j)
                step(x[t + j]);
            s.lp1 = v[0];
            step(x[last]);
            emit();
            s.lp2 = v[1];
            s.decimSum = 0.0f;
            s.decimCount = 0;
            return made;
        }
    }
    while (t < last)
        stepInGroup();
    // The last sample's lp2; lane 0 then runs on a sample that is not there and is not kept.
    s.lp1 = v[0];
    step(x[last]);
    if (++inGroup >= f)
    {
        emit();
        inGroup = 0;
    }
    s.lp2 = v[1];
    s.decimSum = sum[1];
    s.decimCount = inGroup;
    return made;
}

/**
 * count samples of the pitch smoothing towards goal by `share`; settled is set once a step no longer moves
 * the pitch, and then no later one does until the goal changes. A confirmed jump of more than seven
 * semitones is taken at once; only the first step can take it, since each step leaves the pitch no farther
 * from the goal than it was.
 */
[[gnu::always_inline]] inline void smooth(float& note, float goal, float share, bool confirmed, bool& settled,
                                          int count) noexcept
{
    if (settled || count <= 0)
        return;
    float before = note;
    note += (goal - note) * share;
    if (confirmed && std::fabs(goal - note) > kPitchJump)
        note = goal;
    if (note == before)
    {
        settled = true;
        return;
    }
    for (int t = 1; t < count; ++t)
    {
        before = note;
        note += (goal - note) * share;
        if (note == before)
        {
            settled = true;
            return;
        }
    }
}

/** Partial sums of the difference: four 256-bit vectors of lanes, so that four additions run at once
    instead of each waiting for the one before. */
constexpr int kDifferenceLanes = 32;
static_assert(periodsearch::kCompareStep % kDifferenceLanes == 0, "the compared stretch fills whole lanes");

} // namespace

/**
 * YIN difference d(tau) and d(tau + 1): the newest `length` samples (a multiple of kDifferenceLanes) against
 * the same stretch tau and tau + 1 samples earlier; length + tau + 1 <= kRingSize. Summed in kDifferenceLanes
 * interleaved partial sums, so that the loop is vector arithmetic and not held up by the latency of one
 * chain of additions, and folded in halves. The search walks the lags in order, so two at a time read each
 * newest sample once for both; the squares are added in fused multiply-adds where the clone has them.
 * Compiled per instruction-set level, since up to 200 lags run in one sample step. Not internal, so that
 * each clone keeps its one body under its name.
 */
VOC_LANE_CLONES [[gnu::optimize("fp-contract=fast")]] void differencePair(const float* w, int tau, int length,
                                                                          float& d, float& next) noexcept
{
    // The first stretch of lanes sets the partial sums (a square added to zero is the square), so that
    // they need no clearing; the loops are left to the vectoriser, which takes the widest registers the
    // clone has.
    float partial[kDifferenceLanes];
    float partialNext[kDifferenceLanes];
    const float* now = w + kRingSize - length;
    const float* before = now - tau;
    const float* beforeNext = before - 1;
    for (int l = 0; l < kDifferenceLanes; ++l)
    {
        const float diff = now[l] - before[l];
        const float diffNext = now[l] - beforeNext[l];
        partial[l] = diff * diff;
        partialNext[l] = diffNext * diffNext;
    }
    for (int j = kDifferenceLanes; j < length; j += kDifferenceLanes)
        for (int l = 0; l < kDifferenceLanes; ++l)
        {
            const float diff = now[j + l] - before[j + l];
            const float diffNext = now[j + l] - beforeNext[j + l];
            partial[l] += diff * diff;
            partialNext[l] += diffNext * diffNext;
        }
    using Eight = float __attribute__((vector_size(8 * sizeof(float))));
    using Four = float __attribute__((vector_size(4 * sizeof(float))));
    // Lane l takes lane l + 16, then l + 8, l + 4, l + 2 and l + 1.
    const auto fold = [](const float* lanes)
    {
        const Eight eight = (simd::load<Eight>(lanes) + simd::load<Eight>(lanes + 16))
                            + (simd::load<Eight>(lanes + 8) + simd::load<Eight>(lanes + 24));
        const Four four = __builtin_shufflevector(eight, eight, 0, 1, 2, 3)
                          + __builtin_shufflevector(eight, eight, 4, 5, 6, 7);
        return (four[0] + four[2]) + (four[1] + four[3]);
    };
    d = fold(partial);
    next = fold(partialNext);
}

namespace
{

/**
 * d(tau) over `length` samples, each pair of lags computed once: the search walks the lags in order, and
 * its octave checks come back to lags it has passed and weigh each floor with its neighbours, so every
 * difference taken is kept by lag, with the length it was taken over.
 */
class DifferenceWalk
{
public:
    explicit DifferenceWalk(const float* window) noexcept
        : w(window)
    {
        lengthAt.fill(0);
    }

    [[nodiscard]] float operator()(int tau, int length) noexcept
    {
        const auto at = static_cast<size_t>(tau);
        if (lengthAt[at] != length)
        {
            differencePair(w, tau, length, valueAt[at], valueAt[at + 1]);
            lengthAt[at] = length;
            lengthAt[at + 1] = length;
        }
        return valueAt[at];
    }

private:
    const float* w;
    /** Lags 0..kRingSize / 2: the longest lag searched and the one after it. */
    std::array<float, kRingSize / 2 + 1> valueAt;
    std::array<int, kRingSize / 2 + 1> lengthAt;
};

} // namespace

float refinedPeriod(int32_t lag, float before, float at, float after) noexcept
{
    const auto period = static_cast<float>(lag);
    const float den = before - 2.0f * at + after;
    if (!(std::fabs(den) > 0.000000001f))
        return period;
    const float shift = 0.5f * (before - after) / den;
    return std::fabs(shift) <= 1.0f ? period + shift : period;
}

float Engine::pitchShare() const noexcept
{
    return pitchConfirmed ? followShare : 0.0f;
}

int Engine::trackPitchUntilRetune(const float* x, int count, float& goal) noexcept
{
    TrackerSteps s = stepsOf(*this);
    // Samples up to and including the next retune.
    const int untilRetune = s.retuneCount >= kRetuneInterval - 1 ? 1 : kRetuneInterval - s.retuneCount;
    const int n = std::min(count, untilRetune);
    if (n <= 0)
        return 0;
    const int32_t factor = decimation;
    // The sample of the span that completes the first decimation group: its first where a group begun
    // before is already full.
    const int firstGroupEnd = std::max(1, factor - s.decimCount) - 1;
    static_assert((kRingSize & (kRingSize - 1)) == 0, "the history wraps by a mask");
    float* history = ring.data();
    int32_t at = ringPos;
    const int made = factor == 4 ? lowPassAndDecimate<4>(s, x, n, factor, history, at)
                                 : lowPassAndDecimate<0>(s, x, n, factor, history, at);

    // The smoothing runs on its own: a detection changes it from the sample whose group completed on.
    bool settled = !pitchValid;
    float share = pitchShare();
    bool confirmed = pitchConfirmed;
    // At most one detection: a span holds fewer groups than a hop. It runs on the history up to the value
    // that completed its hop; the span's later values have gone over the oldest ones, which it does not read.
    static_assert(kRetuneInterval + 1 < kDetectionHop, "one detection a span at most");
    static_assert(
        std::max({ kEnergyLength, periodsearch::kLineLength, periodsearch::kLongestCompare + kRingSize / 2 })
                + kRetuneInterval + 1
            <= kRingSize,
        "a detection reads none of the values written after its own");
    const int toHop = hopCount >= kDetectionHop - 1 ? 1 : kDetectionHop - hopCount;
    int smoothed = 0;
    if (made >= toHop)
    {
        ringPos = ringPos + toHop < kRingSize ? ringPos + toHop : ringPos + toHop - kRingSize;
        detectPitch();
        const int detectedAt = firstGroupEnd + (toHop - 1) * factor;
        smooth(s.smoothedNote, goal, share, confirmed, settled, detectedAt);
        smoothed = detectedAt;
        goal = pitchGoal();
        settled = !pitchValid;
        share = pitchShare();
        confirmed = pitchConfirmed;
    }
    ringPos = at;
    hopCount = made >= toHop ? made - toHop : hopCount + made;
    smooth(s.smoothedNote, goal, share, confirmed, settled, n - smoothed);

    const bool retune = n == untilRetune;
    s.retuneCount = retune ? 0 : s.retuneCount + n;
    storeSteps(*this, s);
    if (retune)
    {
        basePitch = smoothedNote;
        retuneChordVoices();
    }
    return n;
}

bool Engine::pushDecimated(float value) noexcept
{
    ring[static_cast<size_t>(ringPos)] = value;
    ringPos = ringPos + 1 < kRingSize ? ringPos + 1 : 0;
    if (hopCount++ < kDetectionHop - 1)
        return false;
    hopCount = 0;
    detectPitch();
    return true;
}

float Engine::pitchGoal() const noexcept
{
    return snap ? std::round(detectedNote) : detectedNote;
}

LagRange Engine::lagRange() const noexcept
{
    // Periods from 60 Hz (longest lag) to 900 Hz (shortest).
    LagRange range;
    const auto longest = static_cast<int32_t>(trackerRate / 60.0f);
    range.maxLag = longest > 0 ? std::min(longest, int32_t{ kRingSize / 2 - 1 }) : 0;
    const auto shortest = static_cast<int32_t>(trackerRate / 900.0f);
    range.minLag = shortest < 3 ? 2 : shortest;
    return range;
}

PeriodEstimate Engine::estimatePeriod() const noexcept
{
    PeriodEstimate estimate;

    // Oldest first: w[kRingSize - 1] is the newest decimated sample. Only the newest samples anything here
    // reads are copied: the energy's half of the history (as long as the stretch the fundamental's line is
    // weighed over), or the longest stretch compared and a longest lag before it.
    const LagRange range = lagRange();
    const int newest =
        std::min(kRingSize, std::max({ kEnergyLength, periodsearch::kLineLength,
                                       periodsearch::kLongestCompare + static_cast<int>(range.maxLag) + 1 }));
    float w[kRingSize];
    const int start = kRingSize - newest;
    const int from = (((ringPos + start) % kRingSize) + kRingSize) % kRingSize;
    const int first = std::min(newest, kRingSize - from);
    std::copy(ring.begin() + from, ring.begin() + from + first, w + start);
    std::copy(ring.begin(), ring.begin() + (newest - first), w + start + first);

    float energy = 0.0f;
    for (int k = kRingSize - kEnergyLength; k < kRingSize; ++k)
        energy += w[k] * w[k];
    energy = energy / static_cast<float>(kEnergyLength);
    if (energy < kEnergyGate)
        return estimate;

    if (range.maxLag <= 0)
        return estimate;

    DifferenceWalk difference(w);
    const periodsearch::Period found = periodsearch::searchPeriod(difference, range, energy, w);
    if (found.lag == 0 || !periodsearch::comparedStretchVoiced(w, found.lag, kEnergyGate))
        return estimate;
    estimate.lag = found.lag;
    estimate.period = found.period;
    estimate.frequency = trackerRate / estimate.period;
    estimate.valid = estimate.frequency >= kLowestPitch && estimate.frequency <= kHighestPitch;
    return estimate;
}

void Engine::detectPitch() noexcept
{
    const PeriodEstimate estimate = estimatePeriod();
    const bool wasValid = pitchValid;
    pitchValid = estimate.valid;
    if (!estimate.valid)
    {
        pitchConfirmed = false;
        return;
    }
    const float note = 12.0f * std::log2(estimate.frequency / 440.0f) + 69.0f;
    // A detection that agrees with the one before is followed closely; a lone one is held back until the
    // next confirms it, so that a single wrong period (an octave slip in a breathy voice) moves no voice.
    pitchConfirmed = wasValid && std::fabs(note - detectedNote) <= kAgreement;
    followShare = 1.0f - std::exp(-1.0f / (kFollowSeconds * static_cast<float>(sampleRate)));
    detectedNote = note;
}

} // namespace voc
