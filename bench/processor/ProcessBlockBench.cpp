// Cost of VocoderProcessor::processBlock at 48 kHz in blocks of 512, per source and band count.
// Reports nanoseconds per sample and the realtime factor (seconds of audio processed per second).

#include "../BenchSignals.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using bench::kBlock;
using bench::kFs;
using bench::sawCarrier;
using bench::sungVowel;

/** "source" choice indices. */
enum SourceChoice
{
    robotChoice = 0,
    harmonyChoice = 1,
    midiChoice = 2,
    sidechainChoice = 3
};

void setPlain(VocoderProcessor& processor, const char* id, float plain)
{
    if (auto* parameter = processor.parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

void processBlockBenchmark(benchmark::State& state)
{
    const auto source = static_cast<int>(state.range(0));
    const auto bandsChoice = static_cast<float>(state.range(1));

    auto processor = std::make_unique<VocoderProcessor>();
    if (source == sidechainChoice)
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout(layout);
    }
    setPlain(*processor, paramid::source, float(source));
    setPlain(*processor, paramid::bands, bandsChoice);
    setPlain(*processor, paramid::chord, 3.0f); // MAJOR, for Robot and Harmony
    processor->setRateAndBufferSizeDetails(kFs, kBlock);
    processor->prepareToPlay(kFs, kBlock);

    static const std::vector<float> voice = sungVowel();
    const auto carrier = sawCarrier(static_cast<int>(voice.size()));
    const int channels =
        juce::jmax(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;

    // Eight held notes for the MIDI source: a spread chord, struck before timing starts.
    if (source == midiChoice)
        for (int key : { 36, 43, 48, 52, 55, 60, 64, 67 })
            midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(100)), 0);

    size_t position = 0;
    auto fillAndProcess = [&]
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, (c < 2 ? voice : carrier).data() + position, kBlock);
        position = (position + kBlock) % (voice.size() - kBlock);
        processor->processBlock(buffer, midi);
    };
    for (int i = 0; i < 100; ++i) // one second to settle envelopes, tracker and smoothers
        fillAndProcess();

    // The loop is also timed here, so that both figures print as plain numbers without rate units.
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        fillAndProcess();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

    const double samples = double(state.iterations()) * kBlock;
    state.counters["ns_per_sample"] = elapsed.count() * 1e9 / samples;
    state.counters["realtime_x"] = samples / kFs / elapsed.count();
    state.SetLabel(
        std::string(std::array{ "ROBOT MAJOR", "HARMONY", "MIDI 8 notes", "SIDECHAIN" }[size_t(source)])
        + ", " + std::to_string(kBandChoices[size_t(bandsChoice)]) + " bands");
}

// Bands choices 0, 2, 3 and 5 are 8, 16, 20 and 32 bands.
BENCHMARK(processBlockBenchmark)
    ->Name("VocoderProcessor_processBlock")
    ->ArgNames({ "source", "bandsChoice" })
    ->ArgsProduct({ { robotChoice, harmonyChoice, midiChoice, sidechainChoice }, { 0, 2, 3, 5 } })
    ->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The processor's parameter tree needs JUCE's message machinery.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
