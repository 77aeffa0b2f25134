// The Standalone's device callback allocates nothing in the steady state: with the side chain routed,
// keyboard notes queued, and a block longer than the device announced.

#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "standalone/StandaloneHost.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(StandaloneHostRealtime, TheDeviceCallbackAllocatesNothing)
{
    for (const float source : { 2.0f, 3.0f }) // MIDI, Sidechain
    {
        SCOPED_TRACE(source);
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
        auto callback = [&]
        { host.process(in.getArrayOfReadPointers(), 4, out.getArrayOfWritePointers(), 2, 1024); };
        callback(); // the first blocks may settle the engine's state

        int allocations = 0;
        for (int block = 0; block < 50; ++block)
        {
            // Notes pressed and released between callbacks, as the message thread does.
            if (block % 5 == 0)
                keyboard.noteOn(1, 48 + block % 12, 0.8f);
            if (block % 5 == 3)
                keyboard.noteOff(1, 48 + (block - 3) % 12, 0.0f);
            allocations += realtime::allocationsOnThisThread(callback);
        }
        EXPECT_EQ(allocations, 0);
        keyboard.removeListener(&host);
    }
}
