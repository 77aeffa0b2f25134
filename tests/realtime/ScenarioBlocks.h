#pragma once

// The block loop the real-time scenarios share: warm-up blocks first, unwatched, as a host's first
// blocks may size what is sized on first use; then the watched ones, each processBlock call handed to
// the caller's watch (an allocation or a lock counter) and nothing else.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace realtime
{
/** What a test wraps each watched processBlock call in. */
using Watch = std::function<void(const std::function<void()>&)>;

/** The blocks of one scenario on a processor, its buffer and its MIDI. */
struct ScenarioBlocks
{
    juce::AudioProcessor& processor;
    juce::AudioBuffer<float>& buffer;
    juce::MidiBuffer& midi;
    int warmUp;
    int watched;

    /** Block i (0 .. warmUp + watched - 1): prepare(i) fills buffer and midi and returns the block's
        length; watched blocks run inside watch, and watchedOutput(view) sees each one's output. */
    void run(const std::function<int(int)>& prepare, const Watch& watch,
             const std::function<void(const juce::AudioBuffer<float>&)>& watchedOutput = {}) const
    {
        for (int i = 0; i < warmUp + watched; ++i)
        {
            const int length = prepare(i);
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), length);
            if (i < warmUp)
            {
                processor.processBlock(view, midi);
                continue;
            }
            watch([&] { processor.processBlock(view, midi); });
            if (watchedOutput)
                watchedOutput(view);
        }
    }
};
} // namespace realtime
