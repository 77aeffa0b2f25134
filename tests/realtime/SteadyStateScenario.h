#pragma once

// The steady state the real-time tests watch: every source with the side chain connected, gain match
// on, MIDI notes starting, stopping and being stolen inside blocks, all-notes-off, blocks shorter
// than announced, the filter bank redesigned (band count, formant, resonance) and programs and saved
// states loaded between blocks. Only the processBlock calls are handed to the caller's wrapper.

#include "AudioTestUtils.h"
#include "ScenarioBlocks.h"

#include <functional>

namespace realtime
{
using namespace audio_test;

class SteadyStateScenario
{
public:
    static constexpr double kFs = 48000.0;
    static constexpr int kBlock = 512;

    explicit SteadyStateScenario(float sourceChoice)
    {
        BusSetup buses;
        buses.side = juce::AudioChannelSet::stereo();
        processor = makeProcessor(sourceChoice, kFs, kBlock, buses,
                                  [](VocoderProcessor& p)
                                  {
                                      testing_helpers::setPlain(p, paramid::gainMatch, 1.0f);
                                      testing_helpers::setPlain(p, paramid::chord, kMajorChord);
                                      testing_helpers::setPlain(p, paramid::noise, 10.0f);
                                      testing_helpers::setPlain(p, paramid::sibilance, 30.0f);
                                  });
        source = sourceChoice;
        channels = processor->getTotalNumInputChannels();
        voice = steadyVowel(185.0, kFs, kBlock);
        carrier = saw(110.0, kFs, kBlock);
        buffer.setSize(channels, kBlock);
        midi.ensureSize(4096);
        processor->getStateInformation(savedState);
    }

    /** Runs 8 warm-up blocks, then 192 watched blocks, each processBlock call inside watch(call). */
    void run(const Watch& watch)
    {
        const ScenarioBlocks blocks{ *processor, buffer, midi, 8, 192 };
        blocks.run(
            [this](int i)
            {
                const bool watched = i >= 8;
                // Parameter, program and state changes come from other threads in a host; they are
                // made outside the watched call.
                if (watched)
                    changeSettingsBetweenBlocks(i);
                fill(i);
                // A host may also send blocks shorter than it announced.
                return watched && i % 7 == 0 ? 100 + i : kBlock;
            },
            watch);
    }

    std::unique_ptr<VocoderProcessor> processor;

private:
    void fill(int blockIndex)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, (c < 2 ? voice : carrier).data(), kBlock);
        midi.clear();
        const int key = 48 + blockIndex % 24;
        midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(90)), (blockIndex * 37) % kBlock);
        midi.addEvent(juce::MidiMessage::noteOff(1, key - 5), (blockIndex * 53) % kBlock);
        if (blockIndex % 16 == 0)
            midi.addEvent(juce::MidiMessage::allNotesOff(1), kBlock - 1);
        if (blockIndex % 23 == 0)
            midi.addEvent(juce::MidiMessage::allSoundOff(1), blockIndex % kBlock);
    }

    void changeSettingsBetweenBlocks(int i)
    {
        using testing_helpers::setPlain;
        if (i % 10 == 0)
        {
            setPlain(*processor, paramid::bands, float((i / 10) % 6));
            setPlain(*processor, paramid::formant, float((i / 10) % 5) - 2.0f);
            setPlain(*processor, paramid::resonance, float(20 + (i / 10) % 7 * 10));
            setPlain(*processor, paramid::hold, float((i / 10) % 2));
        }
        // Programs and states may change the source; each returns to the one under test after.
        if (i % 25 == 0)
            processor->setCurrentProgram((i / 25) % processor->getNumPrograms());
        if (i % 40 == 0)
            processor->setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
        if (i % 25 == 0 || i % 40 == 0)
        {
            setPlain(*processor, paramid::source, source);
            setPlain(*processor, paramid::gainMatch, 1.0f);
        }
    }

    float source = 0.0f;
    int channels = 0;
    std::vector<float> voice, carrier;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::MemoryBlock savedState;
};
} // namespace realtime
