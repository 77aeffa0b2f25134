// The band kernel's per-call controls: a new carrier smoothing or level floor takes effect in the call that
// brings it, whatever the lanes ran with before. The kernel keeps what it works out from them between
// calls, so a control that moves must reach every group, the narrow last group of 20 and 28 bands too.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double kFs = 48000.0;
/** Band counts with whole groups only, and with a narrow last group (20, 28). */
constexpr int32_t kBandCounts[] = { 8, 20, 28, 32 };

constexpr voc::BandControls kMoving{ false, 0.99f, 0.999f, 0.99f, 0.002f };

/** The band lanes of a designed bank, fed a voice and a side-chain saw chunk after chunk. */
struct LaneRun
{
    voc::Engine engine;
    voc::BandLanes lanes;
    std::vector<float> voice = enginetest::sine(440.0, kFs, 48000, 0.5f);
    std::vector<float> carrier = enginetest::saw(110.0, kFs, 48000, 0.5f);
    int at = 0;

    explicit LaneRun(int32_t bands)
    {
        engine.prepare(kFs);
        engine.bands = bands;
        engine.buildBank();
        voc::loadBandLanes(lanes, engine.band, engine.activeBands);
    }

    /** chunks calls of kBandChunk samples with controls c; the band sums of both channels, in turn. */
    std::vector<float> run(const voc::BandControls& c, int chunks)
    {
        std::vector<float> sums;
        float left[voc::kBandChunk];
        float right[voc::kBandChunk];
        for (int k = 0; k < chunks; ++k, at += voc::kBandChunk)
        {
            voc::runBandLanes(lanes, c, voice.data() + at, carrier.data() + at, carrier.data() + at, left,
                              right, voc::kBandChunk);
            for (int t = 0; t < voc::kBandChunk; ++t)
            {
                sums.push_back(left[t]);
                sums.push_back(right[t]);
            }
        }
        return sums;
    }

    std::vector<float> carrierLevels()
    {
        voc::Band bands[voc::kMaxBands];
        voc::storeBandLanes(lanes, bands, engine.activeBands);
        std::vector<float> levels;
        for (int b = 0; b < engine.activeBands; ++b)
            levels.push_back(bands[b].carrierLevel);
        return levels;
    }
};

float largestMagnitude(const std::vector<float>& x)
{
    float largest = 0.0f;
    for (float v : x)
        largest = std::max(largest, std::fabs(v));
    return largest;
}

} // namespace

/**
 * A smoothing of 1 takes in nothing, 0.5·(1 - 1) = 0 of the carrier, so level·1 + 0 leaves every band's
 * level exactly where the last call left it; a smoothing below 1 again moves them.
 */
TEST(BandLanes, ACarrierSmoothingOfOneHoldsTheLevelsFromTheCallItArrives)
{
    voc::BandControls frozen = kMoving;
    frozen.carrierCoef = 1.0f;
    for (int32_t bands : kBandCounts)
    {
        SCOPED_TRACE(std::to_string(bands) + " bands");
        LaneRun r(bands);
        r.run(kMoving, 8);
        const std::vector<float> before = r.carrierLevels();
        for (float level : before)
            ASSERT_GT(level, 0.0f);

        r.run(frozen, 4);
        const std::vector<float> held = r.carrierLevels();
        for (size_t b = 0; b < before.size(); ++b)
            EXPECT_EQ(held[b], before[b]) << "band " << b;

        r.run(kMoving, 4);
        const std::vector<float> moved = r.carrierLevels();
        for (size_t b = 0; b < before.size(); ++b)
            EXPECT_NE(moved[b], held[b]) << "band " << b;
    }
}

/** An infinite floor makes every gain env / inf = 0: the call that brings it adds nothing, to the bit. */
TEST(BandLanes, AnInfiniteLevelFloorSilencesTheBandsFromTheCallItArrives)
{
    voc::BandControls closed = kMoving;
    closed.levelFloor = std::numeric_limits<float>::infinity();
    for (int32_t bands : kBandCounts)
    {
        SCOPED_TRACE(std::to_string(bands) + " bands");
        LaneRun r(bands);
        EXPECT_GT(largestMagnitude(r.run(kMoving, 8)), 1e-3f);
        EXPECT_EQ(largestMagnitude(r.run(closed, 2)), 0.0f);
        EXPECT_GT(largestMagnitude(r.run(kMoving, 2)), 1e-3f);
    }
}
