// The checks a strict plug-in validator runs, against the built VST3 and LV2 loaded through JUCE's
// hosting: every rate and block size, a minute of random automation in every source, state round
// trips, programs and the editor while another thread processes, and every order of release and
// re-preparation.

#include "TestHelpers.h"
#include "ValidationSupport.h"

#include <atomic>
#include <thread>

using namespace validation;

namespace
{

constexpr double kRates[] = { 8000.0,  11025.0, 16000.0, 22050.0,  32000.0, 44100.0,
                              48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr int kBlocks[] = { 1, 2, 17, 64, 512, 4096, 8192 };

class Hosted : public HostedFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    /** Loads the plug-in with every bus on (the side chain included) and its parameters found. */
    std::unique_ptr<juce::AudioPluginInstance> loadAll(double rate = 48000.0, int block = 512)
    {
        auto plugin = load(GetParam(), rate, block);
        if (plugin != nullptr)
        {
            plugin->enableAllBuses();
            EXPECT_EQ(ourParameters(*plugin).size(), 20u);
        }
        return plugin;
    }

    /** Runs n samples through plugin in blocks of block samples, scanning the output. */
    static void render(juce::AudioPluginInstance& plugin, double rate, int block, int64_t n,
                       OutputCheck& check, bool playNote = false)
    {
        VoiceSignal voice(rate);
        double sawPhase = 0.0;
        juce::AudioBuffer<float> buffer(channelsOf(plugin), block);
        juce::MidiBuffer midi;
        for (int64_t done = 0; done < n; done += block)
        {
            fillInputs(plugin, buffer, voice, sawPhase, 110.0 / rate);
            midi.clear();
            if (playNote && done == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 57, juce::uint8(100)), 0);
            plugin.processBlock(buffer, midi);
            check.scan(buffer, plugin.getTotalNumOutputChannels());
        }
    }

    static void setSource(juce::AudioPluginInstance& plugin, int source)
    {
        ourParameters(plugin)[kSourceIndex]->setValueNotifyingHost(kSourceValues[source]);
    }
};

TEST_P(Hosted, EveryRateAndBlockSizeGivesFiniteOutputWithoutDenormals)
{
    auto plugin = loadAll();
    ASSERT_NE(plugin, nullptr);
    float robotPeak = 0.0f;
    int config = 0;
    for (const double rate : kRates)
    {
        for (const int block : kBlocks)
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, blocks of " + juce::String(block));
            const int source = config++ % 4;
            setSource(*plugin, source);
            plugin->releaseResources();
            plugin->prepareToPlay(rate, block);
            OutputCheck check;
            render(*plugin, rate, block, juce::jmax(2 * block, 3000), check, source == 2);
            EXPECT_EQ(check.nonFinite, 0) << kSourceNames[source];
            EXPECT_EQ(check.denormal, 0) << kSourceNames[source];
            if (source == 0)
                robotPeak = juce::jmax(robotPeak, check.peak);
        }

        // A host that announces small blocks and then sends long ones. VST3 forbids this, and
        // JUCE's VST3 wrapper overruns its buffers on it (the processor itself copes: see
        // ProcessorRobustness), so only LV2, which has no such promise, is held to it.
        if (juce::String(GetParam()) != "LV2")
            continue;
        SCOPED_TRACE(juce::String(rate) + " Hz, blocks longer than announced");
        plugin->releaseResources();
        plugin->prepareToPlay(rate, 64);
        OutputCheck check;
        render(*plugin, rate, 8192, 8192, check);
        render(*plugin, rate, 4097, 4097, check);
        EXPECT_EQ(check.nonFinite, 0);
        EXPECT_EQ(check.denormal, 0);
    }
    // The sweep heard something: a silent plug-in would pass every check above.
    EXPECT_GT(robotPeak, 0.01f);
}

/** Width 150 %, the equal-power mix of correlated wet and dry, and gain match (up to +24 dB on the
    wet share) each lift peaks above the engine's soft limit; no setting may run away beyond this. */
constexpr float kNoRunaway = 4.0f;

/**
 * Audio in blocks of 32 samples, three parameters moved at random before every block (the bank is
 * redesigned whenever the band count, formant or resonance moves), MIDI notes in the MIDI source,
 * output gain held at 0 dB: the output stays finite, free of denormals and below peakLimit.
 */
void automateAtRandom(juce::AudioPluginInstance& plugin, int source, double seconds, float peakLimit)
{
    constexpr double rate = 48000.0;
    constexpr int block = 32;
    plugin.prepareToPlay(rate, block);
    auto parameters = ourParameters(plugin);
    ASSERT_EQ(parameters.size(), 20u);
    parameters[kSourceIndex]->setValueNotifyingHost(kSourceValues[source]);
    parameters[kOutputIndex]->setValueNotifyingHost(0.5f); // 0 dB in -24..+24

    std::mt19937 random(static_cast<uint32_t>(1000 + source));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> which(1, 19);
    std::uniform_int_distribution<int> key(36, 84);

    VoiceSignal voice(rate);
    double sawPhase = 0.0;
    juce::AudioBuffer<float> buffer(
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    OutputCheck check;
    const auto blocks = static_cast<int64_t>(seconds * rate / block);
    for (int64_t b = 0; b < blocks; ++b)
    {
        for (int k = 0; k < 3; ++k)
        {
            const int index = which(random);
            if (index != kOutputIndex)
                parameters[static_cast<size_t>(index)]->setValueNotifyingHost(unit(random));
        }
        fillInputs(plugin, buffer, voice, sawPhase, 110.0 / rate);
        midi.clear();
        if (b % 50 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, key(random), juce::uint8(100)),
                          static_cast<int>(b % block));
        if (b % 70 == 0)
            midi.addEvent(juce::MidiMessage::noteOff(1, key(random)), static_cast<int>(b % 29));
        plugin.processBlock(buffer, midi);
        check.scan(buffer, plugin.getTotalNumOutputChannels());
    }
    EXPECT_EQ(check.nonFinite, 0);
    EXPECT_EQ(check.denormal, 0);
    EXPECT_LE(check.peak, peakLimit) << check.aboveFullScale << " samples above full scale";
    EXPECT_GT(check.peak, 0.0f);
}

/** One format and one source for the automation run. */
struct AutomationCase
{
    const char* format;
    int source;
};

std::vector<AutomationCase> automationCases()
{
    std::vector<AutomationCase> cases;
    for (const char* format : { "VST3", "LV2" })
        for (int source = 0; source < 4; ++source)
            cases.push_back({ format, source });
    return cases;
}

/** Names the case in GoogleTest's listing, from which CTest names the test ".../LV2_Sidechain". */
void PrintTo(const AutomationCase& c, std::ostream* out)
{
    *out << c.format << "_" << kSourceNames[c.source];
}

class HostedAutomation : public HostedFixture, public ::testing::WithParamInterface<AutomationCase>
{
};

TEST_P(HostedAutomation, RandomAutomationEvery32Samples)
{
    auto plugin = load(GetParam().format);
    ASSERT_NE(plugin, nullptr);
    plugin->enableAllBuses();
    automateAtRandom(*plugin, GetParam().source, automationSeconds(), kNoRunaway);
}

/** One block, so that an LV2 host hands pending parameter changes to the plug-in. */
void processOneBlock(juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer(
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 256);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
}

juce::MemoryBlock stateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

TEST_P(Hosted, StateWithEveryParameterAtRandomRestoresEachValueAndTheSameBytes)
{
    std::mt19937 random(77);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE("round " + juce::String(round));
        auto first = loadAll();
        ASSERT_NE(first, nullptr);
        first->prepareToPlay(48000.0, 256);
        first->setCurrentProgram(round % first->getNumPrograms());
        processOneBlock(*first);
        for (auto* parameter : ourParameters(*first))
            parameter->setValueNotifyingHost(unit(random));
        processOneBlock(*first);
        const auto saved = stateOf(*first);
        EXPECT_EQ(stateOf(*first), saved) << "saving twice gave different bytes";

        auto second = loadAll();
        ASSERT_NE(second, nullptr);
        second->prepareToPlay(48000.0, 256);
        second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        processOneBlock(*second);

        // JUCE's hosts keep the normalised values they sent rather than the plug-in's snapped ones,
        // so values are compared exactly by the processor's own state test; through the host, the
        // restored instance must save the very same bytes.
        EXPECT_EQ(stateOf(*second), saved) << "a restored state saved different bytes";
    }
}

/** Processes on its own thread until stopped, scanning every block. */
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& pluginToRun)
        : plugin(pluginToRun)
    {
        plugin.prepareToPlay(48000.0, 512);
        worker = std::thread([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    OutputCheck check;
    std::atomic<int> blocks{ 0 };

private:
    void run()
    {
        VoiceSignal voice(48000.0);
        double sawPhase = 0.0;
        juce::AudioBuffer<float> buffer(
            juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        int sizes[] = { 512, 64, 1, 300, 17 };
        while (running)
        {
            const int n = sizes[blocks % 5];
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            fillInputs(plugin, view, voice, sawPhase, 110.0 / 48000.0);
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + blocks % 24, juce::uint8(90)), 0);
            plugin.processBlock(view, midi);
            check.scan(view, plugin.getTotalNumOutputChannels());
            ++blocks;
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running{ true };
    std::thread worker;
};

TEST_P(Hosted, ProgramsSelectedAtRandomWhileProcessing)
{
    auto plugin = loadAll();
    ASSERT_NE(plugin, nullptr);
    const int programs = plugin->getNumPrograms();
    ASSERT_EQ(programs, 11);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, programs - 1);
    {
        AudioThread audio(*plugin);
        for (int i = 0; i < 200; ++i)
        {
            plugin->setCurrentProgram(pick(random));
            // The next change only once the audio thread has processed a block in between: however
            // busy the machine, every change lands while processing runs.
            const int blocksBefore = audio.blocks.load();
            ASSERT_TRUE(testing_helpers::waitUntil([&] { return audio.blocks.load() > blocksBefore; }))
                << "the audio thread processed no block within 30 s of program change " << i;
        }
        audio.stop();
        EXPECT_GT(audio.blocks.load(), 0);
        EXPECT_EQ(audio.check.nonFinite, 0);
        EXPECT_EQ(audio.check.denormal, 0);
    }
}

TEST_P(Hosted, EditorOpenedAndClosedWhileAnotherThreadProcesses)
{
    auto plugin = loadAll();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    AudioThread audio(*plugin);
    for (int i = 0; i < 4; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setVisible(true);
        // Messages run (the editor's readout timer among them) while the audio thread processes a
        // few hundred blocks against the open editor.
        const int blocksBefore = audio.blocks.load();
        EXPECT_TRUE(testing_helpers::waitUntil([&] { return audio.blocks.load() >= blocksBefore + 300; }))
            << "the audio thread processed " << audio.blocks.load() - blocksBefore << " blocks in 30 s";
        // JUCE 7.0.5's XEmbedComponent, which the LV2 host embeds the plug-in's window with, answers
        // a ConfigureNotify of that window with a callback holding a bare pointer to itself: every
        // posted callback runs before the editor goes, or one could run on freed memory.
        testing_helpers::deliverPostedMessages();
        plugin->editorBeingDeleted(editor.get());
        editor.reset();
        testing_helpers::deliverPostedMessages();
    }
    audio.stop();
    EXPECT_GT(audio.blocks.load(), 0);
    EXPECT_EQ(audio.check.nonFinite, 0);
}

/** One host step in a lifecycle: prepare at a rate and block size, release, or process. */
struct Step
{
    enum Kind
    {
        prepare,
        release,
        process
    } kind;
    double rate = 0.0;
    int block = 0;
};

struct Lifecycle
{
    const char* name;
    std::vector<Step> steps;
};

const Lifecycle kLifecycles[] = {
    { "prepare, process, release, prepare at another rate, process",
      { { Step::prepare, 48000, 512 },
        { Step::process },
        { Step::release },
        { Step::prepare, 96000, 64 },
        { Step::process } } },
    { "release before the first preparation",
      { { Step::release }, { Step::prepare, 44100, 256 }, { Step::process } } },
    { "prepared twice without a release",
      { { Step::prepare, 48000, 512 }, { Step::prepare, 22050, 1024 }, { Step::process } } },
    { "released twice",
      { { Step::prepare, 48000, 512 },
        { Step::process },
        { Step::release },
        { Step::release },
        { Step::prepare, 192000, 4096 },
        { Step::process } } },
    { "re-prepared while the same rate runs",
      { { Step::prepare, 44100, 128 },
        { Step::process },
        { Step::prepare, 44100, 128 },
        { Step::process } } },
    { "from a large block to a single sample",
      { { Step::prepare, 48000, 8192 },
        { Step::process },
        { Step::release },
        { Step::prepare, 8000, 1 },
        { Step::process } } },
};

TEST_P(Hosted, ReleaseAndPreparationInEveryHostOrder)
{
    for (const auto& lifecycle : kLifecycles)
    {
        SCOPED_TRACE(lifecycle.name);
        auto plugin = loadAll();
        ASSERT_NE(plugin, nullptr);
        setSource(*plugin, 0);
        double rate = 48000.0;
        int block = 512;
        OutputCheck last;
        for (const auto& step : lifecycle.steps)
        {
            if (step.kind == Step::prepare)
            {
                rate = step.rate;
                block = step.block;
                plugin->prepareToPlay(rate, block);
            }
            else if (step.kind == Step::release)
                plugin->releaseResources();
            else
            {
                last = {};
                render(*plugin, rate, block, juce::jmax(block, static_cast<int>(rate / 10)), last);
                EXPECT_EQ(last.nonFinite, 0);
                EXPECT_EQ(last.denormal, 0);
            }
        }
        // The Robot source sings on a voice input: after any order the plug-in still sounds.
        EXPECT_GT(last.peak, 0.001f);
        plugin->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Hosted, ::testing::Values("VST3", "LV2"));
INSTANTIATE_TEST_SUITE_P(Formats, HostedAutomation, ::testing::ValuesIn(automationCases()));
} // namespace
