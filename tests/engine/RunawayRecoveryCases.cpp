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
constexpr double kFs = 48000.0;
constexpr int kBlock = 256;

/** 0.3 s of a 185 Hz tone (note 54.1), which a HARMONY engine follows. */
std::vector<float> tone()
{
    return sine(185.0, kFs, static_cast<int>(0.3 * kFs), 0.3f);
}

voc::Engine followingTheTone()
{
    voc::Engine engine = preparedEngine(kFs, voc::Harmony);
    run(engine, tone(), {}, {}, kBlock);
    return engine;
}

void expectTheToneFollowed(const voc::Engine& engine)
{
    EXPECT_TRUE(engine.pitchValid);
    EXPECT_NEAR(engine.detectedNote, 12.0 * std::log2(185.0 / 440.0) + 69.0, 0.05);
}

float largestInRing(const voc::Engine& engine)
{
    const auto it = std::max_element(engine.ring.begin(), engine.ring.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return std::fabs(*it);
}
} // namespace

TEST(TrackerRecovery, APoisonedHistoryInHarmonyIsFollowedByTheVoiceAgain)
{
    voc::Engine engine = followingTheTone();
    ASSERT_TRUE(engine.pitchValid);
    const auto voice = tone();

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
    expectTheToneFollowed(engine);
}

// The tracker's input filters are where an overflow would come from: poisoned, the next call finds it in
// the values it wrote and starts the tracker afresh at once, its output silent as for every reset.
TEST(TrackerRecovery, APoisonedTrackerInputInHarmonyIsResetByTheNextCall)
{
    voc::Engine engine = followingTheTone();
    ASSERT_TRUE(engine.pitchValid);
    const auto voice = tone();

    engine.lp2 = 1e30f;
    std::vector<float> left(kBlock), right(kBlock);
    engine.process(voice.data(), nullptr, nullptr, left.data(), right.data(), kBlock);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_TRUE(left[static_cast<size_t>(i)] == 0.0f && right[static_cast<size_t>(i)] == 0.0f) << i;
    EXPECT_LE(largestInRing(engine), 0.31f);

    run(engine, voice, {}, {}, kBlock);
    expectTheToneFollowed(engine);
}
