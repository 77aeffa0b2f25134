// A program for callgrind: the editor's readout tick with speech playing, in a window of its own on the
// X display, as the Standalone runs it. Each tick runs 32 ms of the voice through processBlock (three
// blocks of 512 at 48 kHz, factory program 0), then the editor's timer callback, then the window's
// repaint of what the tick asked for, then 30 ms of the message loop, in which the X server takes the
// image. bench/editor/
// editor-tick-cost counts instructions inside the tick and the repaint only (callgrind's
// --toggle-collect) for two tick counts and divides the difference, so the window's first paint drops out.
//
// Usage: veska_editor_tick_cost <ticks> <voice.f32>

#include "../BenchSignals.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace juce
{
// JUCE's own; its header keeps it to the framework.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

constexpr int kBlocksPerTick = 3;

/** Runs the message loop for a while: the X server's word that it took the image arrives, and a paint
    that had to wait for it is made (by the window's own repaint timer, and counted all the same). */
void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

} // namespace

int main(int argc, char** argv)
{
    const int ticks = argc == 3 ? std::atoi(argv[1]) : 0;
    const auto voice = argc == 3 ? bench::voiceFromFile(argv[2], bench::kBlock) : std::vector<float>();
    if (ticks <= 0 || voice.empty())
    {
        std::fprintf(stderr, "usage: %s <ticks> <voice.f32>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<VocoderProcessor>();
    processor->setRateAndBufferSizeDetails(bench::kFs, bench::kBlock);
    processor->prepareToPlay(bench::kFs, bench::kBlock);
    const int channels =
        juce::jmax(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, bench::kBlock);
    juce::MidiBuffer midi;

    std::unique_ptr<juce::AudioProcessorEditor> base(processor->createEditor());
    auto* editor = dynamic_cast<VocoderEditor*>(base.get());
    if (editor == nullptr)
        return 1;
    // Only the ticks this program drives count.
    editor->stopTimer();
    editor->setTopLeftPosition(40, 40);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible(true);
    auto* peer = editor->getPeer();
    if (peer == nullptr)
    {
        std::fprintf(stderr, "no window: is DISPLAY set?\n");
        return 1;
    }
    // Mapped, the first paint made and taken.
    pumpMessages(1000);

    const size_t blocksInVoice = voice.size() / (size_t) bench::kBlock;
    size_t block = 0;
    for (int t = 0; t < ticks; ++t)
    {
        for (int b = 0; b < kBlocksPerTick; ++b, ++block)
        {
            const auto* from = voice.data() + (block % blocksInVoice) * (size_t) bench::kBlock;
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom(c, 0, from, bench::kBlock);
            processor->processBlock(buffer, midi);
        }
        editor->timerCallback();
        peer->performAnyPendingRepaintsNow();
        pumpMessages(30);
    }
    std::printf("%d ticks\n", ticks);
    return 0;
}
