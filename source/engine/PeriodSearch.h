#pragma once

// The period search of the Harmony tracker over its history of decimated samples, apart from how the
// differences are summed: the engine sums them in vector lanes, the tests' scalar reference one by one, and
// both take their decisions here.

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace voc
{

namespace periodsearch
{

/** A normalised difference under this is a dip of the period (YIN absolute threshold). */
constexpr float kTakeThreshold = 0.15f;
/** Without such a dip the lowest point of the range is taken when its normalised difference is at most this.
 */
constexpr float kAcceptThreshold = 0.35f;
/** From this lag on, where the normalised difference is at least kStepAbove, the search steps over every
    other pair of lags. */
constexpr int kStepFrom = 32;
constexpr float kStepAbove = 0.5f;
/** Where it is at least this, over two pairs. */
constexpr float kStepFarAbove = 0.8f;
/** The compared stretch spans this many periods of the lag it compares... */
constexpr int kPeriodsCompared = 4;
/** ...and at least this many samples: a whole number of vector lanes (differencePair)... */
constexpr int kShortestCompare = 64;
constexpr int kCompareStep = 32;
/**
 * ...and at most this many (21 ms at 12 kHz, longer than the longest period searched there). Four periods
 * of a low voice would be up to 43 ms: twice the cost in its search and octave checks, the figures no
 * better, and a stretch that reaches twice as far back into the note before.
 */
constexpr int kLongestCompare = 256;
/**
 * The octave below is taken when its mean difference is under this share of the candidate's: an octave too
 * high (the second harmonic on a formant) leaves the whole fundamental in the candidate's difference, while
 * the true period's double differs only by the voice's drift and noise.
 */
constexpr float kOctaveDownShare = 0.3f;
/**
 * The octave above (a part of the candidate lag: a half, a third) is taken when its mean difference is at
 * most this many times the candidate's: at the true period and at its double the voice differs by the same
 * noise (and the double by more drift), while half the true period leaves the fundamental in...
 */
constexpr float kOctaveUpShare = 1.25f;
/**
 * ...or when the lag one part beyond the candidate (candidate plus part) differs at most this many times
 * as much as the candidate. Where the part is the period, that lag is a multiple of it and as alike as the
 * candidate; where the candidate is, it is an odd multiple of the part and leaves the fundamental in. Breath
 * through a low formant (or jitter in a voice of a few samples' period) can make the part's own difference
 * the larger: the noise is coherent at one part's lag, nearly anti-phase, and fades over longer ones.
 */
constexpr float kBeyondShare = 1.5f;
/**
 * Octaves are weighed on their floors plus this share of the mean difference of unrelated samples (twice
 * the mean square): two
 * floors near zero (a clean voice at its period and at its double) then weigh alike, whichever the
 * parabola puts a hair lower.
 */
constexpr float kFloorMargin = 0.02f;
/** Lags either side of an octave's expected lag in which its floor is looked for. */
constexpr int kOctaveReach = 1;
/**
 * A candidate that keeps its lag against its half is still given up for the half when its fundamental
 * shows no spectral line: breath through a formant at half a high voice's pitch is as alike at even
 * multiples of the period and as unlike at odd ones as a true subharmonic over the few periods compared,
 * but it is a band of noise, nearly as strong a little beside the candidate's fundamental as on it, where a
 * harmonic, however weak, stands out of its neighbourhood. The line is weighed over the newest
 * kLineLength samples (43 ms at 12 kHz, 23 Hz apart), Hann-windowed, against the quieter of a quarter of
 * its frequency either side: just after a change of note the note before can sit on one side. Measured on
 * the breathy sung vowels: a weak fundamental stands 25 or more times over it, the breath at half the
 * pitch under 12 times in most detections.
 */
constexpr int kLineLength = 512;
constexpr float kLineContrast = 20.0f;
/** The line is looked at only for candidates up to this lag (down to 187 Hz at 12 kHz)... */
constexpr int kLineLongestLag = 64;
/** ...whose half differs at most this many times as much as they do: a strong fundamental decides alone. */
constexpr float kLineShare = 12.0f;
/**
 * The other way, a candidate is given up for its double, short of kOctaveDownShare, when the double
 * differs at most this share of the candidate's difference and the double's fundamental stands out
 * kLineDownContrast times: where the second harmonic sits on a formant the fundamental is weak, and breath
 * fills the difference at the period nearly as much as at its half, but the fundamental is still a line.
 * The contrast asked is ten times that of kLineContrast, since breath at half a high voice's pitch reaches
 * 20 in a quarter of detections; at 120 the breathy /u/ F5 lost frames to it, at 200 it loses none.
 */
constexpr float kLineDownShare = 0.8f;
constexpr float kLineDownContrast = 200.0f;

/** Samples compared at lag tau: kPeriodsCompared periods, whole vector lanes, 64 to 256. */
[[nodiscard]] constexpr int compareLength(int tau) noexcept
{
    // Rounded up to a whole step by a mask rather than a signed division, which needs a fix-up for
    // negative values at every lag asked for; for a lag of 0 or less both give a length under the shortest.
    static_assert((kCompareStep & (kCompareStep - 1)) == 0, "a step of a power of two");
    const int wanted = (kPeriodsCompared * tau + kCompareStep - 1) & -kCompareStep;
    return std::clamp(wanted, kShortestCompare, kLongestCompare);
}

/**
 * Power of the Hann-windowed newest kLineLength samples of w at `cycles` per sample (Goertzel), for each of
 * the three frequencies asked. The samples are summed in pairs first (half the rate, a line of at most
 * 1.2 kHz loses under 0.4 dB, a line and its sides nearly alike), which halves the work; the window's cosine
 * runs by recurrence, so that nothing here calls a cosine per sample.
 */
inline void linePowers(const float* w, const float (&cycles)[3], float (&power)[3]) noexcept
{
    constexpr float kTwoPi = 6.28318530717958647692f;
    constexpr int kPairs = kLineLength / 2;
    float coefficient[3];
    for (int i = 0; i < 3; ++i)
        coefficient[i] = 2.0f * std::cos(kTwoPi * 2.0f * cycles[i]);
    float s1[3] = {};
    float s2[3] = {};
    // cos(2 pi (k + 1/2) / N) for k = 0, 1, ...: c(k + 1) = 2 cos(2 pi / N) c(k) - c(k - 1).
    const float step = 2.0f * std::cos(kTwoPi / static_cast<float>(kPairs));
    float windowCos = std::cos(kTwoPi * 0.5f / static_cast<float>(kPairs));
    float windowCosBefore = std::cos(kTwoPi * -0.5f / static_cast<float>(kPairs));
    const float* x = w + kRingSize - kLineLength;
    for (int k = 0; k < kPairs; ++k)
    {
        const float v = (x[2 * k] + x[2 * k + 1]) * (0.5f - 0.5f * windowCos);
        for (int i = 0; i < 3; ++i)
        {
            const float s = v + coefficient[i] * s1[i] - s2[i];
            s2[i] = s1[i];
            s1[i] = s;
        }
        const float next = step * windowCos - windowCosBefore;
        windowCosBefore = windowCos;
        windowCos = next;
    }
    for (int i = 0; i < 3; ++i)
        power[i] = s1[i] * s1[i] + s2[i] * s2[i] - coefficient[i] * s1[i] * s2[i];
}

/** True when the fundamental of the lag (decimated samples) stands kLineContrast times over the quieter of
    the powers a quarter of its frequency either side. */
[[nodiscard]] inline float lineContrast(const float* w, int lag) noexcept
{
    const float f = 1.0f / static_cast<float>(lag);
    const float cycles[3] = { f, 0.75f * f, 1.25f * f };
    float power[3];
    linePowers(w, cycles, power);
    const float side = std::min(power[1], power[2]);
    return side > 0.0f ? power[0] / side : (power[0] > 0.0f ? 1.0e30f : 0.0f);
}

[[nodiscard]] inline bool fundamentalStandsOut(const float* w, int lag) noexcept
{
    return lineContrast(w, lag) >= kLineContrast;
}

/** The period found: the integer lag of the floor taken and the refined period, decimated samples; 0 for
 * none. */
struct Period
{
    int lag = 0;
    float period = 0.0f;
};

/**
 * The newest compareLength(lag) samples of the history w (kRingSize samples, oldest first) reach a mean
 * square of `gate`: as a voice stops, the stretch compared at its period falls silent before the older half
 * of the history does.
 */
[[nodiscard]] inline bool comparedStretchVoiced(const float* w, int lag, float gate) noexcept
{
    float sum = 0.0f;
    const int compared = compareLength(lag);
    for (int k = kRingSize - compared; k < kRingSize; ++k)
        sum += w[k] * w[k];
    return !(sum < gate * static_cast<float>(compared));
}

/** A lag with the mean difference at the floor of its dip over a given stretch. */
struct Floor
{
    int lag = 0;
    float mean = 0.0f;
};

/**
 * Mean difference at the vertex of the parabola through lag - 1, lag and lag + 1 over `length` samples:
 * the floor of the dip between the integer lags. Octaves are weighed on it, since the integer lag nearest
 * a period of 30.6 misses it by more than the one nearest its double.
 */
template <typename Difference>
[[nodiscard]] float floorMean(Difference& difference, int lag, int length, const LagRange& range) noexcept
{
    const float at = difference(lag, length);
    float floor = at;
    if (lag > 1 && lag < range.maxLag)
    {
        const float before = difference(lag - 1, length);
        const float after = difference(lag + 1, length);
        const float den = before - 2.0f * at + after;
        if (den > 0.0f && std::fabs(before - after) <= 2.0f * den)
            floor = std::max(0.0f, at - (before - after) * (before - after) / (8.0f * den));
    }
    return floor / static_cast<float>(length);
}

/**
 * The lowest dip within kOctaveReach lags of `centre`, over `length` samples for every lag, so that octaves
 * compare over one stretch. Lags outside minLag..maxLag are not looked at.
 */
template <typename Difference>
[[nodiscard]] Floor floorNear(Difference& difference, int centre, int length, const LagRange& range) noexcept
{
    int lowest = 0;
    float lowestDifference = 0.0f;
    for (int tau = std::max(centre - kOctaveReach, int{ range.minLag });
         tau <= std::min(centre + kOctaveReach, int{ range.maxLag }); ++tau)
    {
        const float d = difference(tau, length);
        if (lowest == 0 || d < lowestDifference)
        {
            lowest = tau;
            lowestDifference = d;
        }
    }
    if (lowest == 0)
        return {};
    return { lowest, floorMean(difference, lowest, length, range) };
}

/**
 * The period, in decimated samples, of the history the difference reads: YIN's cumulative-mean-normalised
 * difference over lags 1..maxLag, each lag compared over compareLength(lag) of the newest samples (a few of
 * its periods, so that a high voice is judged on the last few milliseconds, not on 43 ms), in mean square
 * per sample. The first dip under kTakeThreshold, walked down to its floor, or else the lowest point of the
 * range; then the octave above and below are weighed on their own mean differences, since the first dip
 * is an octave high where the second harmonic outweighs the fundamental, and the cumulative mean, small
 * over the shortest lags, can push a high voice's period over the threshold and leave its double lowest.
 * difference(tau, length) is the sum of squares of the newest `length` samples less those tau earlier;
 * meanSquare is the history's newest half's; w is the history (kRingSize samples, oldest first, at least the
 * newest kLineLength of them filled).
 * Returns a lag of 0 when nothing is periodic enough.
 */
template <typename Difference>
[[nodiscard]] Period searchPeriod(Difference& difference, const LagRange& range, float meanSquare,
                                  const float* w) noexcept
{
    const auto meanAt = [&difference](int tau, int length)
    { return difference(tau, length) / static_cast<float>(length); };

    float runningSum = 0.0f;
    float best = 1.0f;
    int bestLag = 0;
    int lag = 0;
    float dipFloor = 0.0f;
    for (int tau = 1; tau <= range.maxLag; ++tau)
    {
        const float d = meanAt(tau, compareLength(tau));
        runningSum += d;
        const float normalised = runningSum > 0.0f ? d * static_cast<float>(tau) / runningSum : 1.0f;
        if (lag != 0)
        {
            if (!(normalised < dipFloor))
                break;
            lag = tau;
            dipFloor = normalised;
            continue;
        }
        if (tau >= range.minLag && normalised < kTakeThreshold)
        {
            lag = tau;
            dipFloor = normalised;
            continue;
        }
        if (tau >= range.minLag && normalised < best)
        {
            best = normalised;
            bestLag = tau;
        }
        // Far over the threshold the curve is smooth: the next pair or two of lags are stepped over, their
        // differences taken on the line between their neighbours, unless the lag after them comes down
        // towards a dip.
        if (tau % 2 == 0 && tau >= kStepFrom && normalised >= kStepAbove)
        {
            const int skipped = normalised >= kStepFarAbove && tau + 5 <= range.maxLag ? 4 : 2;
            if (tau + skipped + 1 <= range.maxLag)
            {
                const int next = tau + skipped + 1;
                const float after = meanAt(next, compareLength(next));
                // The lags stepped over add skipped / 2 times d + after between them.
                const float stepped = runningSum + static_cast<float>(skipped / 2) * (d + after) + after;
                const float normalisedAfter = after * static_cast<float>(next) / stepped;
                if (normalisedAfter >= kStepAbove)
                {
                    runningSum = stepped;
                    if (normalisedAfter < best)
                    {
                        best = normalisedAfter;
                        bestLag = next;
                    }
                    tau = next;
                }
            }
        }
    }
    if (lag == 0)
    {
        if (bestLag == 0 || best > kAcceptThreshold)
            return {};
        lag = bestLag;
    }

    const float margin = kFloorMargin * 2.0f * meanSquare;
    const auto floorAt = [&difference, &range, margin](int tau, int length)
    { return floorMean(difference, tau, length, range) + margin; };

    // Octaves: up first (the double the range or the cumulative mean chose; a third, where the longest
    // stretch still reaches back into a note that has just ended; a double of breath with no line at its
    // fundamental), then down (the half the threshold chose, or whose double has a line at its
    // fundamental); a step up is never undone by a step down.
    bool movedUp = false;
    for (bool moved = true; moved;)
    {
        moved = false;
        const int length = compareLength(lag);
        for (int divisor = 2; divisor <= 3 && !moved && lag / divisor >= range.minLag; ++divisor)
        {
            const Floor part = floorNear(difference, (lag + divisor / 2) / divisor, length, range);
            moved = part.lag != 0 && part.mean + margin <= kOctaveUpShare * floorAt(lag, length);
            if (!moved && part.lag != 0 && lag + part.lag <= range.maxLag)
            {
                const Floor beyond = floorNear(difference, lag + part.lag, length, range);
                moved = beyond.lag != 0 && beyond.mean + margin <= kBeyondShare * floorAt(lag, length);
            }
            if (!moved && divisor == 2 && part.lag != 0 && lag <= kLineLongestLag
                && part.mean + margin <= kLineShare * floorAt(lag, length))
                moved = !fundamentalStandsOut(w, lag);
            if (moved)
                lag = part.lag;
        }
        movedUp = movedUp || moved;
    }
    if (!movedUp && 2 * lag <= range.maxLag)
    {
        const int length = compareLength(2 * lag);
        const Floor twice = floorNear(difference, 2 * lag, length, range);
        if (twice.lag != 0 && twice.mean + margin < kOctaveDownShare * floorAt(lag, length))
            lag = twice.lag;
        else if (twice.lag != 0 && twice.lag <= 2 * kLineLongestLag
                 && twice.mean + margin <= kLineDownShare * floorAt(lag, length)
                 && lineContrast(w, twice.lag) >= kLineDownContrast)
            lag = twice.lag;
    }

    // The parabola through the floor and its neighbours over one stretch; at the end of the range the floor
    // has no neighbour after it and stays the integer lag.
    if (lag < 2 || lag >= range.maxLag)
        return { lag, static_cast<float>(lag) };
    const int length = compareLength(lag);
    return { lag, refinedPeriod(lag, difference(lag - 1, length), difference(lag, length),
                                difference(lag + 1, length)) };
}

} // namespace periodsearch

} // namespace voc
