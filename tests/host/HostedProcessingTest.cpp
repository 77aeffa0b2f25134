// The built VST3 and LV2 plug-ins, loaded through JUCE's own hosting classes, process as the
// processor does in this process: at every rate and block size, with the side chain on and off;
// their programs set the processor's values, and their editors open and close.

#include "HostTestSupport.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cfloat>
#include <cmath>

namespace
{
using hosttest::parameterNamed;
using hosttest::programNamed;

constexpr const char* kFormats[] = { "VST3", "LV2" };
constexpr int kSidechainClassic = 10;

/** A vowel-like voice on A3 in syllables (stereo), and a sawtooth chord as the side-chain carrier,
    after 0.1 s of silence in which the output stage's ramps settle. */
struct Signals
{
    Signals(double rate, int numSamples)
        : voice(2, numSamples)
        , carrier(2, numSamples)
    {
        voice.clear();
        carrier.clear();
        for (int i = int(0.1 * rate); i < numSamples; ++i)
        {
            const double t = i / rate;
            const double v = testsignals::sungVoice(t);
            const double c = testsignals::sawTriad(t);
            for (int ch = 0; ch < 2; ++ch)
            {
                voice.setSample(ch, i, float(v * (ch == 0 ? 1.0 : 0.85)));
                carrier.setSample(ch, i, float(0.2 * c));
            }
        }
    }

    juce::AudioBuffer<float> voice, carrier;
};

/** Runs the signals through a processor in blocks of the given size, the host's way: the main
    input first, the side chain after it when its bus is enabled, the output on the first two. */
juce::AudioBuffer<float> processInBlocks(juce::AudioProcessor& processor, const Signals& signals, int block)
{
    const int total = signals.voice.getNumSamples();
    const bool sidechainOn = processor.getBusCount(true) > 1 && processor.getBus(true, 1)->isEnabled();
    const int mainChannels = processor.getBus(true, 0)->getNumberOfChannels();
    juce::AudioBuffer<float> buffer(
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), block);
    juce::AudioBuffer<float> result(2, total);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int n = juce::jmin(block, total - start);
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < juce::jmin(2, mainChannels); ++ch)
            buffer.copyFrom(ch, 0, signals.voice, ch, start, n);
        if (sidechainOn)
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(processor.getChannelIndexInProcessBlockBuffer(true, 1, ch), 0,
                                signals.carrier, ch, start, n);
        midi.clear();
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom(ch, start, buffer, ch, 0, n);
    }
    return result;
}

/** The side chain as a host enables or disables it; false when the plug-in refuses the layout. */
bool setSidechain(juce::AudioProcessor& processor, bool enabled)
{
    auto layout = processor.getBusesLayout();
    if (layout.inputBuses.size() < 2)
        return false;
    layout.inputBuses.getReference(1) =
        enabled ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    return processor.setBusesLayout(layout);
}

/** Selects a program by name, then the Sidechain source without noise, which makes the output a
    function of the inputs alone (no free-running oscillator or noise generator). An LV2 host hands
    parameter changes over while processing, so a few short blocks run; releasing and preparing
    again then resets the processing state, as a host does when it restarts playback. */
void selectProgramOnSidechain(juce::AudioPluginInstance& plugin, int preset, double rate, int block)
{
    const int index = programNamed(plugin, kPresets[size_t(preset)].name);
    ASSERT_GE(index, 0) << kPresets[size_t(preset)].name;
    auto* source = parameterNamed(plugin, "Source");
    auto* noise = parameterNamed(plugin, "Noise");
    ASSERT_TRUE(source != nullptr && noise != nullptr);

    plugin.prepareToPlay(rate, block);
    juce::AudioBuffer<float> silence(
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
        juce::jmin(block, 64));
    silence.clear();
    juce::MidiBuffer midi;
    const auto runSilence = [&]
    {
        for (int i = 0; i < 3; ++i)
            plugin.processBlock(silence, midi);
    };
    // A VST3 host queues a program change for the next block, after which the edits must come.
    plugin.setCurrentProgram(index);
    runSilence();
    source->setValueNotifyingHost(1.0f); // the last item, "Sidechain"
    noise->setValueNotifyingHost(0.0f);
    runSilence();
    // JUCE's VST3 host skips a second prepareToPlay with unchanged settings unless released first.
    plugin.releaseResources();
    plugin.prepareToPlay(rate, block);
}

float rms(const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += double(audio.getSample(ch, i)) * audio.getSample(ch, i);
    return float(std::sqrt(sum / (double(audio.getNumSamples()) * audio.getNumChannels())));
}

struct SampleCheck
{
    float maxDifference = 0.0f;
    int nonFinite = 0;
    int denormals = 0;
};

SampleCheck checkSamples(const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    SampleCheck check;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const float x = actual.getSample(ch, i);
            check.nonFinite += std::isfinite(x) ? 0 : 1;
            check.denormals += (x != 0.0f && std::abs(x) < FLT_MIN) ? 1 : 0;
            check.maxDifference = std::max(check.maxDifference, std::abs(x - expected.getSample(ch, i)));
        }
    return check;
}

/** The same signals through the processor in this process: the program, then the Sidechain source
    without noise, the side chain carrying the carrier. */
juce::AudioBuffer<float> renderInProcess(int preset, double rate, const Signals& signals)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(preset);
    for (auto [id, plain] : { std::pair{ paramid::source, 3.0f }, std::pair{ paramid::noise, 0.0f } })
    {
        auto* parameter = processor.parameters.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
    }
    EXPECT_TRUE(setSidechain(processor, true));
    processor.setRateAndBufferSizeDetails(rate, 512);
    processor.prepareToPlay(rate, 512);
    return processInBlocks(processor, signals, 512);
}

class HostedFormat : public ::testing::TestWithParam<const char*>
{
protected:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto plugin = loader.load(GetParam(), rate, block, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    hosttest::PluginLoader loader;
    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};
} // namespace

//==============================================================================
// Each program must reach the processor through the host's program interface: the hosted output
// equals the processor's own with the same program, for every one of the eleven.
TEST_P(HostedFormat, EveryProgramSoundsAsInTheProcessor)
{
    const double rate = 48000.0;
    const Signals signals(rate, 19200);
    for (int preset = 0; preset < int(kPresets.size()); ++preset)
    {
        SCOPED_TRACE(kPresets[size_t(preset)].name);
        auto plugin = load(rate, 512);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(setSidechain(*plugin, true));
        selectProgramOnSidechain(*plugin, preset, rate, 512);
        const auto hosted = processInBlocks(*plugin, signals, 512);
        const auto expected = renderInProcess(preset, rate, signals);
        EXPECT_GT(rms(expected), 0.005f);
        EXPECT_LT(checkSamples(hosted, expected).maxDifference, 1e-5f);
    }
}

// The side chain carries the carrier only while the host has it enabled. An LV2 plug-in's ports are
// fixed, and JUCE's LV2 wrapper reads every input port: as LV2 the side chain is always on.
TEST_P(HostedFormat, TheSidechainCarriesTheCarrierOnlyWhenEnabled)
{
    const double rate = 48000.0;
    const Signals signals(rate, 24000);
    for (bool enabled : { true, false })
    {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        auto plugin = load(rate, 512);
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(plugin->getBusCount(true), 2);
        const bool accepted = setSidechain(*plugin, enabled);
        if (juce::String(GetParam()) == "LV2" && !enabled)
        {
            EXPECT_FALSE(accepted) << "an LV2 host cannot switch the side-chain ports off";
            continue;
        }
        ASSERT_TRUE(accepted);
        EXPECT_EQ(plugin->getBus(true, 1)->isEnabled(), enabled);

        selectProgramOnSidechain(*plugin, kSidechainClassic, rate, 512);
        auto* sibilance = parameterNamed(*plugin, "Sibilance");
        ASSERT_NE(sibilance, nullptr);
        sibilance->setValueNotifyingHost(0.0f); // only the carrier's bands may sound
        const auto output = processInBlocks(*plugin, signals, 512);
        if (enabled)
            EXPECT_GT(rms(output), 0.02f);
        else
            EXPECT_LT(rms(output), 1e-4f);
    }
}

//==============================================================================
struct RateAndBlock
{
    const char* format;
    double rate;
    int block;
};

std::vector<RateAndBlock> ratesAndBlocks()
{
    std::vector<RateAndBlock> cases;
    for (const char* format : kFormats)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 1, 64, 511, 4096 })
                cases.push_back({ format, rate, block });
    return cases;
}

class HostedRatesAndBlocks : public ::testing::TestWithParam<RateAndBlock>
{
protected:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }
    hosttest::PluginLoader loader;
    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};

// The wrappers must hand every sample through unchanged at any rate and block size: the Sidechain
// source is fully decided by its inputs, so the hosted output equals the processor's own.
TEST_P(HostedRatesAndBlocks, OutputEqualsTheProcessorRunInProcess)
{
    const auto& c = GetParam();
    juce::String error;
    auto plugin = loader.load(c.format, c.rate, c.block, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(setSidechain(*plugin, true));
    selectProgramOnSidechain(*plugin, kSidechainClassic, c.rate, c.block);

    const Signals signals(c.rate, int(0.3 * c.rate));
    const auto hosted = processInBlocks(*plugin, signals, c.block);
    const auto expected = renderInProcess(kSidechainClassic, c.rate, signals);

    const auto check = checkSamples(hosted, expected);
    EXPECT_EQ(check.nonFinite, 0);
    EXPECT_EQ(check.denormals, 0);
    EXPECT_GT(rms(expected), 0.02f);
    EXPECT_LT(check.maxDifference, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostedRatesAndBlocks, ::testing::ValuesIn(ratesAndBlocks()),
                         [](const auto& testInfo)
                         {
                             return std::string(testInfo.param.format) + "_"
                                    + std::to_string(int(testInfo.param.rate)) + "Hz_block"
                                    + std::to_string(testInfo.param.block);
                         });

//==============================================================================
// A host opens the editor in a window of its own, may close and reopen it, and keeps processing.
TEST_P(HostedFormat, TheEditorOpensAndClosesInAWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (the suite runs under Xvfb)";

    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    const Signals signals(48000.0, 2048);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setVisible(true);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        EXPECT_TRUE(testing_helpers::waitUntil(
            [&] { return editor->isShowing() && editor->getWidth() == 1112 && editor->getHeight() == 560; }))
            << "the window shows " << editor->getWidth() << " x " << editor->getHeight();
        processInBlocks(*plugin, signals, 512);
        EXPECT_NE(editor->getPeer(), nullptr);
        // JUCE 7.0.5's XEmbedComponent, which both hosts embed the plug-in's window with, answers a
        // ConfigureNotify of that window with a callback holding a bare pointer to itself; one still
        // queued when the editor goes would run on freed memory. Every posted callback runs first.
        testing_helpers::deliverPostedMessages();
        editor.reset();
        // What the closing posted runs while the plug-in is still loaded.
        testing_helpers::deliverPostedMessages();
        EXPECT_EQ(plugin->getActiveEditor(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedFormat, ::testing::ValuesIn(kFormats));
