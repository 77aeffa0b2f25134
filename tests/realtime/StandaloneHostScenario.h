#pragma once

// The Standalone's device callback in its steady state, for the allocation and the lock counters:
// four device inputs (the side chain routed), a block four times the announced size, and keyboard
// notes arriving between callbacks as the message thread sends them.

#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "standalone/StandaloneHost.h"

#include <cmath>
#include <functional>

namespace realtime
{
/** Runs `blocks` callbacks in the given source (a "source" choice index), handing each to watch. */
inline void runStandaloneCallbacks(float source, int blocks,
                                   const std::function<void(const std::function<void()>&)>& watch)
{
    VocoderProcessor processor;
    testing_helpers::setPlain(processor, "source", source);
    standalone::StandaloneHost host(processor);
    host.setInputMuted(false);
    host.prepare(48000.0, 256, 4, 2);
    juce::MidiKeyboardState keyboard;
    keyboard.addListener(&host);

    juce::AudioBuffer<float> in(4, 1024), out(2, 1024);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 1024; ++i)
            in.setSample(ch, i, 0.3f * std::sin(0.01f * (float) (i * (ch + 1))));
    const std::function<void()> callback = [&]
    { host.process(in.getArrayOfReadPointers(), 4, out.getArrayOfWritePointers(), 2, 1024); };
    callback(); // the first callback may settle the engine's state

    for (int block = 0; block < blocks; ++block)
    {
        if (block % 5 == 0)
            keyboard.noteOn(1, 48 + block % 12, 0.8f);
        if (block % 5 == 3)
            keyboard.noteOff(1, 48 + (block - 3) % 12, 0.0f);
        watch(callback);
    }
    keyboard.removeListener(&host);
}
} // namespace realtime
