// Fuzz target: the audio path as a careless or hostile host drives it. The input is a small program:
// a bus layout, a sample rate and a block size, an input signal, then a sequence of operations:
// parameter changes (in range and raw), MIDI bytes at any time, blocks of any length (longer than
// announced, or empty), program changes, re-preparation, release, layout changes and state round
// trips. Output channels must stay finite and free of denormals whenever the input is sane.

#include "FuzzSupport.h"

#include <array>
#include <limits>
#include <vector>

namespace
{
constexpr std::array<double, 13> kRates{ 8000.0,  11025.0, 16000.0,  22050.0,  32000.0,  44100.0, 48000.0,
                                         88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 12345.6 };
constexpr int kMaxBlock = 9000;
constexpr int kMaxSamplesPerInput = 1 << 14;
constexpr int kMaxOperations = 256;

juce::AudioChannelSet channelSet(int code)
{
    switch (code % 3)
    {
        case 0:
            return juce::AudioChannelSet::stereo();
        case 1:
            return juce::AudioChannelSet::mono();
        default:
            return juce::AudioChannelSet::disabled();
    }
}

/** A layout from one byte; layouts the processor refuses are offered too and must be refused. */
void applyLayout(VocoderProcessor& processor, uint8_t code)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSet(code));
    layout.inputBuses.add(channelSet((code / 3) % 3 == 0 ? 2 : (code / 3) % 3 - 1));
    layout.outputBuses.add((code / 9) % 4 == 3 ? juce::AudioChannelSet::quadraphonic()
                                               : channelSet((code / 9) % 2));
    processor.setBusesLayout(layout);
}

/** The input signal: its kind decides whether the output must be finite. */
struct Signal
{
    int kind = 0;
    float amplitude = 0.5f;
    uint32_t noise = 1;
    double phase = 0.0;

    [[nodiscard]] bool sane() const { return kind <= 4; }

    float next()
    {
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>(static_cast<int32_t>(noise)) / 2147483648.0f;
        phase += 0.0371;
        switch (kind)
        {
            case 0:
                return 0.0f;
            case 1:
                return amplitude * static_cast<float>(std::sin(phase));
            case 2:
                return amplitude * white;
            case 3:
                return white > 0.0f ? amplitude : -amplitude; // full-scale square noise
            case 4:
                return 1.0e-39f * white; // denormals in, none out
            case 5:
                return white > 0.9f ? std::numeric_limits<float>::quiet_NaN() : white;
            case 6:
                return white > 0.9f ? std::numeric_limits<float>::infinity() : white;
            default:
                return std::numeric_limits<float>::max() * white;
        }
    }
};

class ProcessRun
{
public:
    explicit ProcessRun(fuzz::ByteReader& input)
        : in(input)
    {
    }

    void run()
    {
        const uint8_t layoutCode = in.byte();
        applyLayout(processor, layoutCode);
        const uint8_t signalCode = in.byte();
        signal.kind = signalCode % 8;
        signal.amplitude = (signalCode / 8) % 4 == 0 ? 1.0f : 0.5f / static_cast<float>((signalCode / 8) % 4);
        // Some hosts process before they prepare.
        if (layoutCode < 128)
            prepare();

        for (int op = 0; op < kMaxOperations && !in.empty() && samplesLeft > 0; ++op)
            step(in.byte());
        // Whatever the operations did, one more block must still come out clean.
        processBlock(64);
    }

private:
    void prepare()
    {
        rate = kRates[in.byte() % kRates.size()];
        announced = 1 + in.u16() % kMaxBlock;
        processor.setRateAndBufferSizeDetails(rate, announced);
        processor.prepareToPlay(rate, announced);
    }

    void step(uint8_t op)
    {
        switch (op % 10)
        {
            case 0:
            case 1:
                setParameter(in.unit());
                break;
            case 2:
                setParameterRaw();
                break;
            case 3:
            case 4:
                addMidi();
                break;
            case 5:
            case 6:
                processBlock(in.u16() % (kMaxBlock + 1));
                break;
            case 7:
                processor.setCurrentProgram(static_cast<int8_t>(in.byte()));
                break;
            case 8:
                hostLifecycle(in.byte());
                break;
            default:
                roundTripState();
                break;
        }
    }

    juce::RangedAudioParameter* parameterFromByte()
    {
        return processor.parameters.getParameter(paramid::all[in.byte() % paramid::all.size()]);
    }

    void setParameter(float normalised)
    {
        if (auto* parameter = parameterFromByte())
            parameter->setValueNotifyingHost(normalised);
    }

    /** A host may send any float as a normalised value; the parameter keeps it within range. */
    void setParameterRaw()
    {
        auto* parameter = parameterFromByte();
        const float value = in.anyFloat();
        if (parameter != nullptr && std::isfinite(value))
            parameter->setValueNotifyingHost(value);
    }

    void addMidi()
    {
        std::array<uint8_t, 3> bytes{ in.byte(), in.byte(), in.byte() };
        const int length = 1 + in.byte() % 3;
        const int time = static_cast<int16_t>(in.u16());
        // Running status and stray data bytes are what a broken MIDI stream looks like.
        if ((bytes[0] & 0x80) == 0)
            bytes[0] |= 0x80;
        if (bytes[0] == 0xF0 || bytes[0] == 0xF7)
            return; // a lone sysex start has no defined length
        midi.addEvent(bytes.data(), length, time);
    }

    void hostLifecycle(uint8_t code)
    {
        switch (code % 4)
        {
            case 0:
                processor.releaseResources();
                break;
            case 1:
                prepare();
                break;
            case 2:
                processor.releaseResources();
                applyLayout(processor, in.byte());
                prepare();
                break;
            default:
                processor.reset();
                break;
        }
    }

    void roundTripState()
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        fuzz::checkParametersInRange(processor, false);
    }

    void processBlock(int length)
    {
        length = juce::jmin(length, samplesLeft);
        samplesLeft -= length;
        const int channels =
            juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        audio.setSize(channels, length, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                audio.setSample(c, i, signal.next());

        processor.processBlock(audio, midi);
        if (length > 0 && !midi.isEmpty())
            fuzz::fail("the MIDI buffer was not emptied");
        if (signal.sane())
            fuzz::checkFiniteOutput(audio, processor.getTotalNumOutputChannels());
        midi.clear();
    }

    fuzz::ByteReader& in;
    VocoderProcessor processor;
    Signal signal;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    double rate = 48000.0;
    int announced = 512;
    int samplesLeft = kMaxSamplesPerInput;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::initialiseJuceOnce();
    fuzz::ByteReader input(data, size);
    ProcessRun run(input);
    run.run();
    return 0;
}
