// The burst recovery table through the built VST3 and LV2, loaded with JUCE's hosting: bursts of 10 up
// to 3.4e38 on the voice leave the output finite and within 1 dB of an undisturbed twin's from 100 ms
// after each burst on, in every source, with gain match off and on.

#include "ValidationSupport.h"

#include <cmath>
#include <vector>

using namespace validation;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
/** Two seconds to settle the gain match's averages, then one burst every three seconds. */
constexpr int kSettle = 2 * 48000;
constexpr int kSpacing = 3 * 48000;
/** 100 samples (2.1 ms), alternating in sign, starting 50 samples before a block edge. */
constexpr int kBurstLength = 100;
constexpr int kOffset = kBlock - 50;
constexpr float kAmplitudes[] = { 10.0f, 1e3f, 1e10f, 1e30f, 3.4e38f };
constexpr int kBursts = static_cast<int>(sizeof(kAmplitudes) / sizeof(kAmplitudes[0]));
/** Whole blocks. */
constexpr int kLength = (kSettle + kBursts * kSpacing + kBlock - 1) / kBlock * kBlock;
/** Levels compared in 10 ms windows from 100 ms after a burst until the next one. */
constexpr int kWindow = 480;
constexpr int kSettled = 4800;

int burstStart(int k)
{
    return kSettle + k * kSpacing + kOffset;
}

struct HostedBurstCase
{
    const char* format;
    int source; // index into kSourceValues
    bool gainMatch;
};

class HostedBurst : public HostedFixture, public ::testing::WithParamInterface<HostedBurstCase>
{
protected:
    /** The plug-in as a host leaves it (program 0's settings), every bus on, the case's source and gain
        match. */
    std::unique_ptr<juce::AudioPluginInstance> prepared()
    {
        const auto c = GetParam();
        auto plugin = load(c.format, kRate, kBlock);
        if (plugin == nullptr)
            return nullptr;
        plugin->enableAllBuses();
        auto* source = hosttest::parameterNamed(*plugin, "Source");
        auto* gainMatch = hosttest::parameterNamed(*plugin, "Gain Match");
        EXPECT_NE(source, nullptr);
        EXPECT_NE(gainMatch, nullptr);
        if (source == nullptr || gainMatch == nullptr)
            return nullptr;
        source->setValueNotifyingHost(kSourceValues[c.source]);
        gainMatch->setValueNotifyingHost(c.gainMatch ? 1.0f : 0.0f);
        plugin->prepareToPlay(kRate, kBlock);
        return plugin;
    }

    /** Left and right output for the voice (the same on both main channels) and the side-chain saw. */
    static std::vector<std::vector<float>> render(juce::AudioPluginInstance& plugin,
                                                  const std::vector<float>& voice,
                                                  const std::vector<float>& saw, bool holdKey)
    {
        const int mainIns = plugin.getChannelCountOfBus(true, 0);
        const int ins = plugin.getTotalNumInputChannels();
        juce::AudioBuffer<float> buffer(juce::jmax(ins, plugin.getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        std::vector<std::vector<float>> out(2, std::vector<float>(voice.size()));
        for (int start = 0; start < kLength; start += kBlock)
        {
            buffer.clear();
            for (int c = 0; c < ins; ++c)
                buffer.copyFrom(c, 0, (c < mainIns ? voice : saw).data() + start, kBlock);
            midi.clear();
            if (holdKey && start == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 48, juce::uint8(100)), 0);
            plugin.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::copy_n(buffer.getReadPointer(c), kBlock, out[static_cast<size_t>(c)].begin() + start);
        }
        return out;
    }
};

double rmsOf(const std::vector<float>& x, int from, int n)
{
    double sum = 0.0;
    for (int i = from; i < from + n; ++i)
        sum += double(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return std::sqrt(sum / n);
}
} // namespace

TEST_P(HostedBurst, OutputIsFiniteAndWithin1dBOfAnUndisturbedTwinFrom100msAfterEachBurst)
{
    const auto c = GetParam();
    VoiceSignal signal(kRate);
    std::vector<float> voice(static_cast<size_t>(kLength));
    std::vector<float> saw(static_cast<size_t>(kLength));
    for (int i = 0; i < kLength; ++i)
    {
        voice[static_cast<size_t>(i)] = signal.next();
        const double phase = std::fmod(110.0 * i / kRate, 1.0);
        saw[static_cast<size_t>(i)] = static_cast<float>(0.8 * (2.0 * phase - 1.0));
    }
    std::vector<float> burst = voice;
    for (int k = 0; k < kBursts; ++k)
        for (int i = 0; i < kBurstLength; ++i)
            burst[static_cast<size_t>(burstStart(k) + i)] = i % 2 == 0 ? kAmplitudes[k] : -kAmplitudes[k];

    auto calm = prepared();
    auto hit = prepared();
    ASSERT_NE(calm, nullptr);
    ASSERT_NE(hit, nullptr);
    const bool holdKey = c.source == 2;
    const auto reference = render(*calm, voice, saw, holdKey);
    const auto out = render(*hit, burst, saw, holdKey);

    for (int k = 0; k < kBursts; ++k)
    {
        SCOPED_TRACE(testing::Message() << "burst of +-" << kAmplitudes[k]);
        const int end = burstStart(k) + kBurstLength;
        const int next = k + 1 < kBursts ? burstStart(k + 1) : kLength;
        for (int from = burstStart(k); from < next; ++from)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(ch)][static_cast<size_t>(from)])) << from;
        for (int from = end + kSettled; from + kWindow <= next; from += kWindow)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                SCOPED_TRACE(testing::Message() << "channel " << ch << ", window at " << (from - end) / kRate
                                                << " s after the burst");
                const double ratio = rmsOf(out[ch], from, kWindow) / rmsOf(reference[ch], from, kWindow);
                ASSERT_NEAR(20.0 * std::log10(ratio), 0.0, 1.0);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedBurst,
                         ::testing::ValuesIn(
                             []
                             {
                                 std::vector<HostedBurstCase> cases;
                                 for (const char* format : { "VST3", "LV2" })
                                     for (int source = 0; source < 4; ++source)
                                         for (const bool gainMatch : { false, true })
                                             cases.push_back({ format, source, gainMatch });
                                 return cases;
                             }()),
                         [](const auto& testInfo)
                         {
                             const auto& c = testInfo.param;
                             return std::string(c.format) + kSourceNames[c.source]
                                    + (c.gainMatch ? "GainMatch" : "");
                         });
