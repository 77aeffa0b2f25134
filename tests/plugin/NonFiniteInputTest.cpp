// Non-finite input and runaway oscillator increments must not leave the plug-in broken for good.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

#include <limits>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;
constexpr int kLength = 40 * kBlock;
/** The burst: 300 samples starting inside the fourth block, so it straddles a block edge. */
constexpr int kBurstStart = 3 * kBlock + 400;
constexpr int kBurstLength = 300;

struct BurstCase
{
    const char* name;
    float value;
    bool inSideChain;
};

class NonFiniteBurst : public ::testing::TestWithParam<BurstCase>
{
};

std::vector<float> withBurst(std::vector<float> x, float value)
{
    std::fill_n(x.begin() + kBurstStart, kBurstLength, value);
    return x;
}

/**
 * A non-finite burst is taken as silence where it enters: the output is the same, sample for sample, as
 * that of a twin fed zeros in its place, and so is finite throughout and back to normal right after.
 * Gain match is on, so the power averages and the match smoother are exposed as well.
 */
TEST_P(NonFiniteBurst, IsTreatedAsSilenceAndThePluginRecovers)
{
    const auto c = GetParam();
    BusSetup buses;
    buses.side = juce::AudioChannelSet::stereo();
    auto configure = [](VocoderProcessor& p)
    {
        setPlain(p, paramid::gainMatch, 1.0f);
        setPlain(p, paramid::sibilance, 30.0f);
        setPlain(p, paramid::noise, 5.0f);
    };
    const float source = c.inSideChain ? kSidechainChoice : kRobotChoice;
    auto poisoned = makeProcessor(source, kFs, kBlock, buses, configure);
    auto twin = makeProcessor(source, kFs, kBlock, buses, configure);
    auto clean = makeProcessor(source, kFs, kBlock, buses, configure);

    const auto voice = steadyVowel(185.0, kFs, kLength);
    const auto carrier = saw(110.0, kFs, kLength);
    const auto burstVoice = c.inSideChain ? voice : withBurst(voice, c.value);
    const auto zeroVoice = c.inSideChain ? voice : withBurst(voice, 0.0f);
    const auto burstSide = dualMono(c.inSideChain ? withBurst(carrier, c.value) : carrier);
    const auto zeroSide = dualMono(c.inSideChain ? withBurst(carrier, 0.0f) : carrier);
    const auto cleanSide = dualMono(carrier);

    const auto out = render(*poisoned, dualMono(burstVoice), kBlock, &burstSide);
    const auto reference = render(*twin, dualMono(zeroVoice), kBlock, &zeroSide);
    const auto undisturbed = render(*clean, dualMono(voice), kBlock, &cleanSide);

    EXPECT_TRUE(allFinite(out.left));
    EXPECT_TRUE(allFinite(out.right));
    EXPECT_EQ(out.left, reference.left);
    EXPECT_EQ(out.right, reference.right);

    // 100 ms after the burst the sound is back to where it would have been without it.
    const int from = kBurstStart + kBurstLength + static_cast<int>(0.1 * kFs);
    EXPECT_NEAR(decibels(rms(out.left, from, kLength) / rms(undisturbed.left, from, kLength)), 0.0, 0.5);

    auto& engine = poisoned->engine;
    // The records hold the lanes' filter states and levels only when asked.
    engine.syncBandRecords();
    for (int b = 0; b < engine.activeBands; ++b)
    {
        EXPECT_TRUE(std::isfinite(engine.band[b].env));
        EXPECT_TRUE(std::isfinite(engine.band[b].carrierLevel));
        EXPECT_TRUE(std::isfinite(engine.band[b].synthLeft[1].z1));
    }
    EXPECT_TRUE(std::isfinite(poisoned->outputStage.dryPower));
    EXPECT_TRUE(std::isfinite(poisoned->outputStage.wetPower));
    EXPECT_TRUE(std::isfinite(poisoned->matchGainDb.load()));
    EXPECT_TRUE(std::isfinite(poisoned->inputLevelDb.load()));
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, NonFiniteBurst,
    ::testing::Values(BurstCase{ "nanInMain", std::numeric_limits<float>::quiet_NaN(), false },
                      BurstCase{ "infinityInMain", std::numeric_limits<float>::infinity(), false },
                      BurstCase{ "minusInfinityInMain", -std::numeric_limits<float>::infinity(), false },
                      BurstCase{ "nanInSideChain", std::numeric_limits<float>::quiet_NaN(), true },
                      BurstCase{ "infinityInSideChain", std::numeric_limits<float>::infinity(), true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Key 127 two octaves up at 44.1 kHz asks for about 50 kHz: more than one cycle per sample. The phases
// must stay within [0, 1) and the carrier bounded, so the output stays finite and limited.
TEST(RunawayOscillator, TopKeyTwoOctavesUpStaysBounded)
{
    constexpr double fs = 44100.0;
    auto processor =
        makeProcessor(kMidiChoice, fs, kBlock, {},
                      [](VocoderProcessor& p) { setPlain(p, paramid::octave, kOctaveZero + 2.0f); });
    const auto voice = steadyVowel(185.0, fs, 200 * kBlock);
    auto key = [](int start, int, juce::MidiBuffer& midi)
    {
        if (start == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 127, juce::uint8(127)), 0);
    };
    const auto out = render(*processor, dualMono(voice), kBlock, nullptr, key);

    const auto& slot = processor->engine.voices[0];
    ASSERT_TRUE(slot.active);
    EXPECT_GT(slot.freq / fs, 1.0);
    for (float phase : { slot.phase, slot.phaseUp, slot.phaseDown })
    {
        EXPECT_GE(phase, 0.0f);
        EXPECT_LT(phase, 1.0f);
    }
    EXPECT_TRUE(allFinite(out.left));
    EXPECT_TRUE(allFinite(out.right));
    EXPECT_LE(peakAbs(out.left, 0, out.size()), 1.0f);
    EXPECT_LE(peakAbs(out.right, 0, out.size()), 1.0f);
}
} // namespace
