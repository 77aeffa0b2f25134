// Runaway recovery of the pitch tracker's history, which only HARMONY reads. An overflowed value can enter
// it only with the samples of a call, and the call that writes it starts the tracker afresh; one put there
// any other way leaves the ring within its 1024 decimated samples (85 ms at 12 kHz). Either way the
// output stays finite and the voice is followed again.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace
{
float largestInRing(const voc::Engine& engine)
{
    const auto it = std::max_element(engine.ring.begin(), engine.ring.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return std::fabs(*it);
}
} // namespace

TEST(TrackerRecovery, APoisonedHistoryInHarmonyIsFollowedByTheVoiceAgain)
{
    constexpr double kFs = 48000.0;
    constexpr int kBlock = 256;
    voc::Engine engine = preparedEngine(kFs, voc::Harmony);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.3 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);
    ASSERT_TRUE(engine.pitchValid);

    // The newest decimated sample: every period search reads it until it leaves the ring.
    const int newest = (engine.ringPos + voc::kRingSize - 1) % voc::kRingSize;
    engine.ring[static_cast<size_t>(newest)] = 1e30f;

    // 0.1 s later (more than the ring's 85 ms): finite output, and of the history 0.3 at most, the
    // decimated voice.
    const std::vector<float> tenth(voice.begin(), voice.begin() + static_cast<long>(0.1 * kFs));
    const Stereo out = run(engine, tenth, {}, {}, kBlock);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_LE(largestInRing(engine), 0.31f);

    // Within 0.3 s more the tracker has the voice again: 185 Hz is note 54.1.
    run(engine, voice, {}, {}, kBlock);
    EXPECT_TRUE(engine.pitchValid);
    EXPECT_NEAR(engine.detectedNote, 12.0 * std::log2(185.0 / 440.0) + 69.0, 0.05);
}

// The tracker's input filters are where an overflow would come from: poisoned, the next call finds it in
// the values it wrote and starts the tracker afresh at once, its output silent as for every reset.
TEST(TrackerRecovery, APoisonedTrackerInputInHarmonyIsResetByTheNextCall)
{
    constexpr double kFs = 48000.0;
    constexpr int kBlock = 256;
    voc::Engine engine = preparedEngine(kFs, voc::Harmony);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.3 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);
    ASSERT_TRUE(engine.pitchValid);

    engine.lp2 = 1e30f;
    std::vector<float> left(kBlock), right(kBlock);
    engine.process(voice.data(), nullptr, nullptr, left.data(), right.data(), kBlock);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_TRUE(left[static_cast<size_t>(i)] == 0.0f && right[static_cast<size_t>(i)] == 0.0f) << i;
    EXPECT_LE(largestInRing(engine), 0.31f);

    run(engine, voice, {}, {}, kBlock);
    EXPECT_TRUE(engine.pitchValid);
    EXPECT_NEAR(engine.detectedNote, 12.0 * std::log2(185.0 / 440.0) + 69.0, 0.05);
}
