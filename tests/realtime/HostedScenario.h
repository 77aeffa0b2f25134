#pragma once

// The built VST3 or LV2 binary loaded through JUCE's hosting, side chain on, in one source, playing a
// voice and a carrier with MIDI notes in every block: the framework's wrapper runs around processBlock
// on the audio thread, as in a host. Only the processBlock calls are handed to the caller's wrapper.

#include "AudioTestUtils.h"
#include "HostTestSupport.h"

#include <functional>

namespace realtime
{
class HostedScenario
{
public:
    static constexpr double kFs = 48000.0;
    static constexpr int kBlock = 512;
    static constexpr int kWatchedBlocks = 184;

    /** sourceIndex: 0 Robot, 1 Harmony, 2 MIDI, 3 Sidechain. notesPerBlock: 1 (a note-on) or 2 (and a
        note-off). */
    HostedScenario(const char* format, int sourceIndex, bool gainMatch, int notesPerBlock)
        : notes(notesPerBlock)
    {
        hosttest::PluginLoader loader;
        plugin = loader.load(format, kFs, kBlock, error);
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
        plugin->prepareToPlay(kFs, kBlock);
        if (!setByName("Source", static_cast<float>(sourceIndex) / 3.0f)
            || !setByName("Gain Match", gainMatch ? 1.0f : 0.0f))
        {
            error = "parameter not found";
            return;
        }

        channels = juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        buffer.setSize(channels, kBlock);
        voice = audio_test::steadyVowel(185.0, kFs, kBlock);
        carrier = audio_test::saw(110.0, kFs, kBlock);
        midi.ensureSize(4096);
    }

    [[nodiscard]] bool loaded() const { return plugin != nullptr && error.isEmpty(); }

    /** Runs 16 warm-up blocks (first-use sizing, parameter hand-over), then kWatchedBlocks, each inside
        watch(call). Returns the output's peak over the watched blocks. */
    float run(const std::function<void(const std::function<void()>&)>& watch)
    {
        for (int i = 0; i < 16; ++i)
        {
            fill(i);
            plugin->processBlock(buffer, midi);
        }
        float peak = 0.0f;
        for (int i = 16; i < 16 + kWatchedBlocks; ++i)
        {
            fill(i);
            watch([this] { plugin->processBlock(buffer, midi); });
            peak = juce::jmax(peak, buffer.getMagnitude(0, 0, kBlock));
        }
        return peak;
    }

    juce::String error;

private:
    bool setByName(const juce::String& name, float normalised)
    {
        auto* parameter = hosttest::parameterNamed(*plugin, name);
        if (parameter != nullptr)
            parameter->setValueNotifyingHost(normalised);
        return parameter != nullptr;
    }

    void fill(int blockIndex)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom(ch, 0, (ch < 2 ? voice : carrier).data(), kBlock);
        midi.clear();
        const int key = 48 + blockIndex % 24;
        midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(90)), (blockIndex * 37) % kBlock);
        if (notes > 1)
            midi.addEvent(juce::MidiMessage::noteOff(1, key - 5), (blockIndex * 53) % kBlock);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int notes = 1;
    int channels = 0;
    juce::AudioBuffer<float> buffer;
    std::vector<float> voice, carrier;
    juce::MidiBuffer midi;
};
} // namespace realtime
