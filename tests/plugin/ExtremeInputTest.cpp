// Extreme but finite input: a burst of any amplitude leaves the output finite and back where it would have
// been soon after it ends, gain match included; and any preparation rate gives finite output.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;
/** Two seconds of settling first, so the gain match's 1.5 s averages hold the voice's levels. */
constexpr int kBurstStart = 188 * kBlock - 50; // straddles a block edge
/** 100 samples (2.1 ms), alternating in sign. */
constexpr int kBurstLength = 100;
/** Three seconds after the burst: twice the averages' time constant, where a polluted average shows. */
constexpr int kLength = kBurstStart + kBurstLength + 3 * 48000;
/** Levels are compared in 10 ms windows. */
constexpr int kWindow = 480;
/** From 100 ms after the burst ends. */
constexpr int kSettled = 4800;

constexpr float kAmplitudes[] = { 10.0f, 1e3f, 1e10f, 1e30f, 3.4e38f };

struct BurstCase
{
    const char* name;
    float source;
    bool gainMatch;
    /** The burst goes into the side-chain carrier instead of the voice. */
    bool inCarrier = false;
};

class ExtremeBurst : public ::testing::TestWithParam<BurstCase>
{
};

std::vector<float> withBurst(std::vector<float> x, float amplitude)
{
    for (int i = 0; i < kBurstLength; ++i)
        x[static_cast<size_t>(kBurstStart + i)] = i % 2 == 0 ? amplitude : -amplitude;
    return x;
}

/** The main output for the case, with a burst of the given amplitude (none at 0). The default release
    (70 ms) and sibilance (30 %), one held key in MIDI, a 110 Hz saw on the side chain. */
Stereo renderCase(const BurstCase& c, float amplitude)
{
    BusSetup buses;
    buses.side = juce::AudioChannelSet::stereo();
    auto processor = makeProcessor(c.source, kFs, kBlock, buses,
                                   [&](VocoderProcessor& p)
                                   {
                                       setPlain(p, paramid::gainMatch, c.gainMatch ? 1.0f : 0.0f);
                                       setPlain(p, paramid::sibilance, 30.0f);
                                   });
    const auto voice = steadyVowel(185.0, kFs, kLength);
    const auto carrier = saw(110.0, kFs, kLength);
    const bool hit = amplitude > 0.0f;
    const auto side = dualMono(hit && c.inCarrier ? withBurst(carrier, amplitude) : carrier);
    const auto main = dualMono(hit && !c.inCarrier ? withBurst(voice, amplitude) : voice);
    auto key = [](int start, int, juce::MidiBuffer& midi)
    {
        if (start == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 48, juce::uint8(100)), 0);
    };
    return render(*processor, main, kBlock, &side, key);
}
} // namespace

// Before the input was bounded, +-3.4e38 made every later sample NaN, +-1e30 kept the output 14 dB too
// loud for 4.8 s, and with gain match on a burst of 10 held the match 7 dB too high for 5 s (the
// averages took the burst's power). A full-scale burst of the same length leaves this material within
// 1 dB at once at the default release, so 1 dB from 100 ms on measures what the extreme amplitude adds.
TEST_P(ExtremeBurst, OutputIsFiniteAndWithin1dBOfAnUndisturbedRunFrom100msAfter)
{
    const BurstCase c = GetParam();
    const Stereo undisturbed = renderCase(c, 0.0f);
    for (const float amplitude : kAmplitudes)
    {
        SCOPED_TRACE(testing::Message() << "burst of +-" << amplitude);
        const Stereo out = renderCase(c, amplitude);
        ASSERT_TRUE(allFinite(out.left) && allFinite(out.right));
        for (int from = kBurstStart + kBurstLength + kSettled; from + kWindow <= kLength; from += kWindow)
        {
            SCOPED_TRACE(testing::Message() << "window at " << (from - kBurstStart - kBurstLength) / kFs
                                            << " s after the burst");
            for (const auto* channel : { &out.left, &out.right })
            {
                const auto& reference = channel == &out.left ? undisturbed.left : undisturbed.right;
                ASSERT_NEAR(
                    decibels(rms(*channel, from, from + kWindow) / rms(reference, from, from + kWindow)), 0.0,
                    1.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ExtremeBurst,
                         ::testing::Values(BurstCase{ "robot", kRobotChoice, false },
                                           BurstCase{ "robotGainMatch", kRobotChoice, true },
                                           BurstCase{ "harmony", kHarmonyChoice, false },
                                           BurstCase{ "harmonyGainMatch", kHarmonyChoice, true },
                                           BurstCase{ "midi", kMidiChoice, false },
                                           BurstCase{ "midiGainMatch", kMidiChoice, true },
                                           BurstCase{ "sidechain", kSidechainChoice, false },
                                           BurstCase{ "sidechainGainMatch", kSidechainChoice, true },
                                           BurstCase{ "sidechainCarrier", kSidechainChoice, false, true },
                                           BurstCase{ "sidechainCarrierGainMatch", kSidechainChoice, true,
                                                      true }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

namespace
{
struct RateCase
{
    const char* name;
    double rate;
};

class AbsurdRate : public ::testing::TestWithParam<RateCase>
{
};
} // namespace

// A host may prepare at any rate: a second of each source (with gain match and the side chain on) is
// finite, at least 8,192 and at most 96,000 samples of it.
TEST_P(AbsurdRate, EverySourceGivesFiniteOutput)
{
    const RateCase c = GetParam();
    for (const float source : { kRobotChoice, kHarmonyChoice, kMidiChoice, kSidechainChoice })
    {
        SCOPED_TRACE(testing::Message() << "source choice " << source);
        BusSetup buses;
        buses.side = juce::AudioChannelSet::stereo();
        auto processor = makeProcessor(source, c.rate, kBlock, buses,
                                       [](VocoderProcessor& p) { setPlain(p, paramid::gainMatch, 1.0f); });
        const int n = std::clamp(static_cast<int>(c.rate), 8192, 96000);
        const auto voice = dualMono(sine(std::min(185.0, 0.2 * c.rate), c.rate, n));
        const auto carrier = dualMono(saw(std::min(110.0, 0.1 * c.rate), c.rate, n));
        auto key = [](int start, int, juce::MidiBuffer& midi)
        {
            if (start == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
        };
        const auto out = render(*processor, voice, kBlock, &carrier, key);
        ASSERT_TRUE(allFinite(out.left) && allFinite(out.right));
        EXPECT_TRUE(std::isfinite(processor->matchGainDb.load()));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AbsurdRate,
                         ::testing::Values(RateCase{ "1Hz", 1.0 }, RateCase{ "100Hz", 100.0 },
                                           RateCase{ "8kHz", 8000.0 }, RateCase{ "768kHz", 768000.0 }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

namespace
{
struct HotInputCase
{
    const char* name;
    /** Peak of the voice for the first two seconds, then for the remaining six. */
    float before;
    float after;
};

class GainMatchOnHotInput : public ::testing::TestWithParam<HotInputCase>
{
};
} // namespace

// The bound on what a sample adds to the averages must not stop them from following a real signal above
// full scale: with the voice at +6 dBFS peaks from the start, or rising there from -20 dBFS, the match
// ends within 0.3 dB of the ratio of the dry and wet powers measured over the last 1.5 s of a run with
// gain match off.
TEST_P(GainMatchOnHotInput, FollowsTheMeasuredRatio)
{
    const auto c = GetParam();
    constexpr int length = 8 * 48000;
    constexpr int tail = 72000;
    auto voice = steadyVowel(185.0, kFs, length, 1.0f);
    for (int i = 0; i < length; ++i)
        voice[static_cast<size_t>(i)] *= i < 2 * 48000 ? c.before : c.after;
    auto processorWith = [](bool gainMatch)
    {
        return makeProcessor(kRobotChoice, kFs, kBlock, {},
                             [&](VocoderProcessor& p)
                             { setPlain(p, paramid::gainMatch, gainMatch ? 1.0f : 0.0f); });
    };
    auto plain = processorWith(false);
    auto matched = processorWith(true);
    const auto wet = render(*plain, dualMono(voice), kBlock);
    render(*matched, dualMono(voice), kBlock);

    const double dryMs = std::pow(rms(voice, length - tail, length), 2.0);
    const double wetMs = 0.5
                         * (std::pow(rms(wet.left, length - tail, length), 2.0)
                            + std::pow(rms(wet.right, length - tail, length), 2.0));
    EXPECT_NEAR(matched->matchGainDb.load(), 10.0 * std::log10(dryMs / wetMs), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Levels, GainMatchOnHotInput,
                         ::testing::Values(HotInputCase{ "hotFromTheStart", 2.0f, 2.0f },
                                           HotInputCase{ "risingFromMinus20dB", 0.1f, 2.0f }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Every input sample is bounded to +-10 (+20 dBFS) before anything hears it, the dry signal too: with
// COMPARE on, the output is that dry signal, and a sample of 500 leaves at exactly 10.
TEST(InputBound, CompareShowsAnExtremeSampleBoundedToTen)
{
    auto processor = makeProcessor(kRobotChoice, kFs, kBlock, {},
                                   [](VocoderProcessor& p) { setPlain(p, paramid::compare, 1.0f); });
    struct Spike
    {
        int at;
        float left, right;
        float outLeft, outRight;
    };
    const Spike spikes[] = {
        { 1000, 500.0f, 0.25f, 10.0f, 0.25f },
        { 1517, -500.0f, 500.0f, -10.0f, 10.0f },
        { 2047, 9.5f, -3.0e6f, 9.5f, -10.0f },
    };
    Stereo input{ std::vector<float>(4096, 0.0f), std::vector<float>(4096, 0.0f) };
    for (const auto& s : spikes)
    {
        input.left[static_cast<size_t>(s.at)] = s.left;
        input.right[static_cast<size_t>(s.at)] = s.right;
    }
    const auto out = render(*processor, input, kBlock);
    for (const auto& s : spikes)
    {
        SCOPED_TRACE(testing::Message() << "sample " << s.at);
        EXPECT_EQ(out.left[static_cast<size_t>(s.at)], s.outLeft);
        EXPECT_EQ(out.right[static_cast<size_t>(s.at)], s.outRight);
    }
}
