#pragma once

// Which of the audio device's channels reach which bus of the processor in the Standalone. No device
// and no window here: the rules alone, so they can be checked by figures.

#include <juce_audio_processors/juce_audio_processors.h>

namespace standalone
{

/** How the device's active inputs and outputs meet the processor's buses. */
struct Routing
{
    int mainInputs = 0;      // device inputs 1..mainInputs feed the main input (0, 1 or 2)
    int sidechainInputs = 0; // device inputs 3 and 4 feed the side chain (0 or 2)
    int outputs = 2;         // the main output's channels (1 or 2), written to device outputs 1..outputs

    bool operator==(const Routing& other) const noexcept
    {
        return mainInputs == other.mainInputs && sidechainInputs == other.sidechainInputs
               && outputs == other.outputs;
    }
};

/** The routing for a device with this many active inputs and outputs: the first two inputs are the
    voice, inputs 3 and 4 (from four active inputs on) the side chain; inputs past 4 are not read. */
[[nodiscard]] Routing routeChannels(int activeInputs, int activeOutputs) noexcept;

/** The processor's buses for a routing: main input, main output and side chain, in that order. */
[[nodiscard]] juce::AudioProcessor::BusesLayout layoutFor(const Routing& routing);

} // namespace standalone
