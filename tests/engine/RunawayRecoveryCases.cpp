// Runaway recovery of the pitch tracker's history, which only HARMONY reads: an overflowed value there
// spoils every period search until it leaves the ring, so the call that finds it starts the tracker
// afresh (that call's output is silence, as for every reset) and the voice is followed again.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

TEST(TrackerRecovery, APoisonedHistoryInHarmonyIsResetByTheNextCall)
{
    constexpr double kFs = 48000.0;
    constexpr int kBlock = 256;
    voc::Engine engine = preparedEngine(kFs, voc::Harmony);
    const auto voice = sine(185.0, kFs, static_cast<int>(0.3 * kFs), 0.3f);
    run(engine, voice, {}, {}, kBlock);
    ASSERT_TRUE(engine.pitchValid);

    // The newest decimated sample: left alone it would stay in every search for the next 60 ms.
    const int newest = (engine.ringPos + voc::kRingSize - 1) % voc::kRingSize;
    engine.ring[static_cast<size_t>(newest)] = 1e30f;

    std::vector<float> left(kBlock), right(kBlock);
    engine.process(voice.data(), nullptr, nullptr, left.data(), right.data(), kBlock);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_TRUE(left[static_cast<size_t>(i)] == 0.0f && right[static_cast<size_t>(i)] == 0.0f) << i;
    // 0.3 at most: the decimated voice, and no trace of the poisoned value.
    const float largest = *std::max_element(engine.ring.begin(), engine.ring.end(),
                                            [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_LE(std::fabs(largest), 0.31f);

    // Within 0.3 s the tracker has the voice again: 185 Hz is note 54.1 (snapped to 54).
    run(engine, voice, {}, {}, kBlock);
    EXPECT_TRUE(engine.pitchValid);
    EXPECT_NEAR(engine.detectedNote, 12.0 * std::log2(185.0 / 440.0) + 69.0, 0.05);
}
