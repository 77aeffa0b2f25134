// A small program for callgrind: runs VocoderProcessor::processBlock at 48 kHz in blocks of 512 (or
// `block`) with factory program 0 in a given source and band count (MAJOR chord in Robot and Harmony, eight
// held notes in MIDI) for a number of frames after one second of settling, on the sung vowel or a voice from
// a file of raw floats. bench/callgrind-per-frame runs it twice with different frame counts and divides the
// difference, so JUCE's start-up cost drops out.
//
// Usage: veska_frame_cost_processor <robot|harmony|midi|sidechain> <bands> <frames> [block [voice.f32]]

#include "../BenchSignals.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

/** "source" choice indices by name. */
int sourceChoice(const char* name)
{
    constexpr const char* names[] = { "robot", "harmony", "midi", "sidechain" };
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, names[i]) == 0)
            return i;
    return -1;
}

int bandsChoice(int bands)
{
    for (size_t i = 0; i < kBandChoices.size(); ++i)
        if (kBandChoices[i] == bands)
            return static_cast<int>(i);
    return -1;
}

void setPlain(VocoderProcessor& processor, const char* id, float plain)
{
    if (auto* parameter = processor.parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

} // namespace

int main(int argc, char** argv)
{
    const bool counted = argc >= 4 && argc <= 6;
    const int source = counted ? sourceChoice(argv[1]) : -1;
    const int bands = counted ? bandsChoice(std::atoi(argv[2])) : -1;
    bench::FrameCostRun run;
    if (source < 0 || bands < 0 || !run.read(argc, argv, 4))
    {
        std::fprintf(
            stderr,
            "usage: %s <robot|harmony|midi|sidechain> <8|12|16|20|24|32> <frames> [block [voice.f32]]\n",
            argv[0]);
        return 2;
    }
    const long frames = std::atol(argv[3]);
    const int block = run.block;

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<VocoderProcessor>();
    if (source == 3)
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout(layout);
    }
    setPlain(*processor, paramid::source, static_cast<float>(source));
    setPlain(*processor, paramid::bands, static_cast<float>(bands));
    setPlain(*processor, paramid::chord, 3.0f); // MAJOR
    processor->setRateAndBufferSizeDetails(bench::kFs, block);
    processor->prepareToPlay(bench::kFs, block);

    const std::vector<float>& voice = run.voice;
    const std::vector<float> carrier = bench::sawCarrier(static_cast<int>(voice.size()));
    const int channels =
        juce::jmax(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    if (source == 2)
        for (int key : { 36, 43, 48, 52, 55, 60, 64, 67 })
            midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(100)), 0);

    const long blocksInSignal = static_cast<long>(voice.size()) / block;
    const long settleBlocks = static_cast<long>(bench::kFs) / block;
    const long blocks = settleBlocks + frames / block;
    double check = 0.0;
    for (long b = 0; b < blocks; ++b)
    {
        const size_t at = static_cast<size_t>(b % blocksInSignal) * static_cast<size_t>(block);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, (c < 2 ? voice : carrier).data() + at, block);
        processor->processBlock(buffer, midi);
        check += static_cast<double>(buffer.getSample(0, 0));
    }
    std::printf("%g\n", check);
    return 0;
}
