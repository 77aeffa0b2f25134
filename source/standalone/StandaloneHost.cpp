/*
 * Runs an audio processor from the audio device's callback. Starting the device picks a bus layout
 * from its channel counts and sizes the working buffers; each callback is then cut into pieces
 * that are copied into one buffer, processed in place and copied out. Notes and MIDI input arrive
 * on other threads through two queues, which the audio thread drains at the start of each piece.
 * prepare has to come before process, which gives silence until then and again after the device
 * stops.
 */
#include "StandaloneHost.h"

namespace standalone
{

bool MidiQueue::push(const juce::MidiMessage& message) noexcept
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return false;
    // The slot is published when `scope` is destroyed on return, so the reader cannot see it half
    // written. AbstractFifo keeps one slot free to tell full from empty: 512 slots hold 511
    // messages.
    const auto scope = fifo.write(1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;
    auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    std::copy_n(message.getRawData(), size, slot.bytes.begin());
    slot.size = size;
    return true;
}

void MidiQueue::popAllInto(juce::MidiBuffer& out) noexcept
{
    // The count is taken once; a message pushed during the loop waits for the next drain. The
    // slots become free for writing only when `scope` ends, after the copying.
    const auto scope = fifo.read(fifo.getNumReady());
    scope.forEach([&](int index)
                  { out.addEvent(slots[(size_t) index].bytes.data(), slots[(size_t) index].size, 0); });
}

//==============================================================================
StandaloneHost::StandaloneHost(juce::AudioProcessor& processorToPlay)
    : processor(processorToPlay)
{
}

StandaloneHost::~StandaloneHost()
{
    // audioDeviceStopped clears the flag, so resources it has released are not released a second
    // time here.
    if (prepared)
        processor.releaseResources();
}

void StandaloneHost::prepare(double sampleRate, int blockSize, int activeInputs, int activeOutputs)
{
    if (prepared)
        processor.releaseResources();
    // process advances by the prepared size, so a size of 0 would keep its loop from ending.
    blockSize = juce::jmax(1, blockSize);

    current = routeChannels(activeInputs, activeOutputs);
    if (!processor.setBusesLayout(layoutFor(current)))
    {
        // A processor that refuses the routing still plays the voice in stereo.
        current = { 2, 0, 2 };
        processor.setBusesLayout(layoutFor(current));
    }
    // The layout is settled first, so prepareToPlay sees the final channel counts. prepareToPlay
    // does not itself store the rate and size that getSampleRate and getBlockSize return; this
    // call does.
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    // Inputs and outputs share the buffer, so it needs the larger count: 4 inputs and 2 outputs
    // take 4 channels.
    const int channels =
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    buffer.setSize(channels, blockSize);
    // Both queues full in one block, at their largest stored size each.
    midi.ensureSize((size_t) (2 * MidiQueue::kCapacity * 16));
    preparedBlockSize = blockSize;
    prepared = true;
}

// With 512 samples prepared, a callback of 1200 runs as pieces of 512, 512 and 176.
void StandaloneHost::process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                             int numSamples) noexcept
{
    if (!prepared)
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear(outputs[ch], numSamples);
        return;
    }
    // Devices may deliver more than they announced; the processor never sees more than it was told.
    for (int offset = 0; offset < numSamples; offset += preparedBlockSize)
        processPiece(inputs, numInputs, outputs, numOutputs, offset,
                     juce::jmin(preparedBlockSize, numSamples - offset));
}

void StandaloneHost::processPiece(const float* const* inputs, int numInputs, float* const* outputs,
                                  int numOutputs, int offset, int numSamples) noexcept
{
    // Read once, so a mute that changes midway cannot split the channels of one piece.
    const bool muted = inputMuted.load();
    auto fill = [&](int deviceInput, int processorChannel)
    {
        auto* dest = buffer.getWritePointer(processorChannel);
        // A routed input the device does not deliver counts as silence.
        if (muted || deviceInput >= numInputs || inputs[deviceInput] == nullptr)
            juce::FloatVectorOperations::clear(dest, numSamples);
        else
            juce::FloatVectorOperations::copy(dest, inputs[deviceInput] + offset, numSamples);
    };

    // Output channels without an input are not filled below: with one input and two outputs,
    // channel 1 would keep the previous piece's sound.
    buffer.clear(0, numSamples);
    for (int ch = 0; ch < current.mainInputs; ++ch)
        fill(ch, ch);
    // The side chain's channels follow the main input's in the processor's buffer.
    for (int ch = 0; ch < current.sidechainInputs; ++ch)
        fill(2 + ch, current.mainInputs + ch);

    // The first piece of a callback takes whatever is waiting; later pieces find only what has
    // arrived since.
    keyboardNotes.popAllInto(midi);
    deviceMidi.popAllInto(midi);

    // A view of the first numSamples samples; at most a few channels, so it takes no allocation.
    juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    if (processor.isSuspended())
        view.clear();
    else
        processor.processBlock(view, midi);
    // Drops the messages just played and whatever the processor wrote there. It also runs while
    // the processor is suspended, so notes from that time are not played later.
    midi.clear();

    for (int ch = 0; ch < numOutputs; ++ch)
    {
        if (outputs[ch] == nullptr)
            continue;
        // The view has at least `current.outputs` channels. With a routing of one output, device
        // output 0 gets the sound and further ones are cleared.
        if (ch < current.outputs)
            juce::FloatVectorOperations::copy(outputs[ch] + offset, view.getReadPointer(ch), numSamples);
        else
            juce::FloatVectorOperations::clear(outputs[ch] + offset, numSamples);
    }
}

void StandaloneHost::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // The routing depends on how many channels are active, not on which: inputs 1, 2, 5 and 6
    // count as four and bring in the side chain.
    prepare(device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(),
            device->getActiveInputChannels().countNumberOfSetBits(),
            device->getActiveOutputChannels().countNumberOfSetBits());
}

void StandaloneHost::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                      float* const* outputs, int numOutputs, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    process(inputs, numInputs, outputs, numOutputs, numSamples);
}

void StandaloneHost::audioDeviceStopped()
{
    if (prepared)
        processor.releaseResources();
    prepared = false;
}

// Has a queue apart from the on-screen keyboard's because each queue allows a single producing
// thread.
void StandaloneHost::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    deviceMidi.push(message);
}

void StandaloneHost::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    keyboardNotes.push(juce::MidiMessage::noteOn(channel, note, velocity));
}

void StandaloneHost::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    keyboardNotes.push(juce::MidiMessage::noteOff(channel, note, velocity));
}

} // namespace standalone
