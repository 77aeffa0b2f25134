#include "InputRouting.h"

namespace standalone
{

Routing routeChannels(int activeInputs, int activeOutputs) noexcept
{
    Routing r;
    r.mainInputs = juce::jlimit(0, 2, activeInputs);
    // A carrier is a stereo pair: a third input alone is not one.
    r.sidechainInputs = activeInputs >= 4 ? 2 : 0;
    // A device with no outputs still runs the processor (the meters move); its stereo output is dropped.
    r.outputs = activeOutputs == 1 ? 1 : 2;
    return r;
}

juce::AudioProcessor::BusesLayout layoutFor(const Routing& routing)
{
    auto channels = [](int count)
    {
        return count == 0 ? juce::AudioChannelSet::disabled()
                          : juce::AudioChannelSet::canonicalChannelSet(count);
    };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels(routing.mainInputs));
    layout.inputBuses.add(channels(routing.sidechainInputs));
    layout.outputBuses.add(channels(routing.outputs));
    return layout;
}

} // namespace standalone
