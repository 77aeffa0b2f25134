#pragma once

// The built VST3 or LV2 binary loaded through JUCE's hosting, side chain on, in one source, playing a
// voice and a carrier with MIDI notes in every block: the framework's wrapper runs around processBlock
// on the audio thread, as in a host. Only the processBlock calls are handed to the caller's wrapper.
// Optionally the blocks have random lengths, every parameter is automated before every block, and
// the plug-in's editor is open on the message thread while another thread processes.

#include "AudioTestUtils.h"
#include "HostTestSupport.h"
#include "ScenarioBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace realtime
{
/** A table of hosted cases: the LV2 bundle is found through a home folder of the suite's own. */
template <typename Case>
class HostedCases : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};

class HostedScenario
{
public:
    static constexpr double kFs = 48000.0;
    static constexpr int kBlock = 512;
    static constexpr int kLongestRandomBlock = 4096;
    static constexpr int kWatchedBlocks = 184;

    /** Every block kBlock long, or each one a random length from 1 to kLongestRandomBlock, the
        plug-in prepared for the longest. */
    enum class Blocks
    {
        fixed,
        random
    };

    /** sourceIndex: 0 Robot, 1 Harmony, 2 MIDI, 3 Sidechain. notesPerBlock: 1 (a note-on) or 2 (and a
        note-off). */
    HostedScenario(const char* format, int sourceIndex, bool gainMatch, int notesPerBlock,
                   Blocks blockLengths = Blocks::fixed)
        : notes(notesPerBlock)
        , maxBlock(blockLengths == Blocks::random ? kLongestRandomBlock : kBlock)
        , randomLengths(blockLengths == Blocks::random)
    {
        hosttest::PluginLoader loader;
        plugin = loader.load(format, kFs, maxBlock, error);
        if (plugin == nullptr)
            return;
        auto layout = plugin->getBusesLayout();
        if (layout.inputBuses.size() < 2)
        {
            error = "no side-chain bus";
            return;
        }
        layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
        if (!plugin->setBusesLayout(layout))
        {
            error = "side chain refused";
            return;
        }
        plugin->prepareToPlay(kFs, maxBlock);
        if (!setByName("Source", static_cast<float>(sourceIndex) / 3.0f)
            || !setByName("Gain Match", gainMatch ? 1.0f : 0.0f))
        {
            error = "parameter not found";
            return;
        }

        channels = juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        buffer.setSize(channels, maxBlock);
        voice = audio_test::steadyVowel(185.0, kFs, maxBlock);
        carrier = audio_test::saw(110.0, kFs, maxBlock);
        midi.ensureSize(4096);
    }

    [[nodiscard]] bool loaded() const { return plugin != nullptr && error.isEmpty(); }

    /** Runs 16 warm-up blocks (first-use sizing, parameter hand-over), then kWatchedBlocks, each inside
        watch(call). Returns the output's peak over the watched blocks. */
    float run(const Watch& watch)
    {
        float peak = 0.0f;
        const ScenarioBlocks blocks{ *plugin, buffer, midi, 16, kWatchedBlocks };
        blocks.run([this](int i) { return prepareBlock(i); }, watch,
                   [&peak](const juce::AudioBuffer<float>& view)
                   { peak = juce::jmax(peak, view.getMagnitude(0, 0, view.getNumSamples())); });
        return peak;
    }

    /** Runs run(watch) on an audio thread of its own while this thread, the message thread, delivers
        the messages, as a host's threads do. With editorOpen the plug-in's editor is shown in a window
        meanwhile (created through the hosted plug-in, as a host creates it), its timer running; that
        needs a display. */
    float runOnAudioThread(const Watch& watch, bool editorOpen)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (editorOpen)
        {
            editor.reset(plugin->createEditorIfNeeded());
            if (editor == nullptr)
            {
                error = "no editor";
                return 0.0f;
            }
            editor->setVisible(true);
            editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        }

        std::atomic<bool> finished{ false };
        float peak = 0.0f;
        std::thread audio(
            [&]
            {
                peak = run(watch);
                finished = true;
            });
        if (!testing_helpers::waitUntil([&] { return finished.load(); }, 120000))
            error = "the audio thread did not finish";
        audio.join();
        if (editor != nullptr && editor->getPeer() == nullptr)
            error = "the editor was not on screen";

        // JUCE 7.0.5's XEmbedComponent, which both hosts embed the plug-in's window with, posts
        // callbacks holding bare pointers to itself: every one runs before the editor goes.
        testing_helpers::deliverPostedMessages();
        editor.reset();
        testing_helpers::deliverPostedMessages();
        return peak;
    }

    /** Moves every parameter of the plug-in (the host's bypass aside) before every block, on the audio
        thread, as a host plays back automation. */
    bool automateEveryParameter = false;

    juce::String error;

private:
    bool setByName(const juce::String& name, float normalised)
    {
        auto* parameter = hosttest::parameterNamed(*plugin, name);
        if (parameter != nullptr)
            parameter->setValueNotifyingHost(normalised);
        return parameter != nullptr;
    }

    /** Fills the next block, sets the parameters if they are automated, and returns its length. */
    int prepareBlock(int blockIndex)
    {
        const int length = randomLengths ? lengths(lengthEngine) : kBlock;
        if (automateEveryParameter)
            automate(blockIndex);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom(ch, 0, (ch < 2 ? voice : carrier).data(), length);
        midi.clear();
        const int key = 48 + blockIndex % 24;
        midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(90)), (blockIndex * 37) % length);
        if (notes > 1)
            midi.addEvent(juce::MidiMessage::noteOff(1, key - 5), (blockIndex * 53) % length);
        return length;
    }

    void automate(int blockIndex)
    {
        const auto* bypass = plugin->getBypassParameter();
        const auto& parameters = plugin->getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            if (parameters[i] != bypass)
            {
                // Each parameter on its own ramp, so that choices and switches change too.
                const float position = 0.137f * static_cast<float>(blockIndex + 3 * i);
                parameters[i]->setValue(position - std::floor(position));
            }
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int notes = 1;
    int maxBlock = kBlock;
    bool randomLengths = false;
    std::mt19937 lengthEngine{ 4096 };
    std::uniform_int_distribution<int> lengths{ 1, kLongestRandomBlock };
    int channels = 0;
    juce::AudioBuffer<float> buffer;
    std::vector<float> voice, carrier;
    juce::MidiBuffer midi;
};
} // namespace realtime
