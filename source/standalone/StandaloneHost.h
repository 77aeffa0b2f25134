#pragma once

// The Standalone's audio and MIDI path: the device's callback runs the processor with the voice on
// the main input, inputs 3 and 4 on the side chain, and the MIDI of the on-screen keyboard and of the
// MIDI inputs. The audio thread takes no lock and allocates nothing: everything is sized when the
// device starts, and MIDI reaches it through lock-free queues.

#include "InputRouting.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

namespace standalone
{

/** Short MIDI messages (up to three bytes) from one producing thread to the audio thread. */
class MidiQueue
{
public:
    static constexpr int kCapacity = 512;

    /** From the producing thread only; a message that finds the queue full, or a longer one (system
        exclusive), is dropped. */
    bool push(const juce::MidiMessage& message) noexcept;
    /** On the audio thread: every queued message, in order, appended to `out` at sample 0. */
    void popAllInto(juce::MidiBuffer& out) noexcept;

private:
    struct Short
    {
        std::array<juce::uint8, 3> bytes{};
        int size = 0;
    };
    juce::AbstractFifo fifo{ kCapacity };
    std::array<Short, kCapacity> slots{};
};

class StandaloneHost : public juce::AudioIODeviceCallback,
                       public juce::MidiInputCallback,
                       public juce::MidiKeyboardState::Listener
{
public:
    explicit StandaloneHost(juce::AudioProcessor& processorToPlay);
    ~StandaloneHost() override;

    /** Silences the device's inputs, from the next block on: the guard against a microphone hearing
        the speakers. */
    void setInputMuted(bool muted) noexcept { inputMuted = muted; }
    [[nodiscard]] bool isInputMuted() const noexcept { return inputMuted; }

    /** The routing in force since the device last started. */
    [[nodiscard]] Routing routing() const noexcept { return current; }

    /** Sets the processor's buses for a device with this many active channels and prepares it. Called
        when the device starts, before its first callback. */
    void prepare(double sampleRate, int blockSize, int activeInputs, int activeOutputs);
    /** One device callback: runs the processor in pieces of at most the prepared block size. */
    void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                 int numSamples) noexcept;

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;

    /** MIDI from the enabled MIDI inputs (JUCE delivers all of them from one thread). */
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    /** Notes of the on-screen keyboard, on the message thread. */
    void handleNoteOn(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;

private:
    void processPiece(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int offset, int numSamples) noexcept;

    juce::AudioProcessor& processor;
    Routing current;
    int preparedBlockSize = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    MidiQueue keyboardNotes;
    MidiQueue deviceMidi;
    std::atomic<bool> inputMuted{ true };
    std::atomic<bool> prepared{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneHost)
};

} // namespace standalone
