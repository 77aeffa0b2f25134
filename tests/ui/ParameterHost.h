#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace uitest
{

/** A minimal processor holding a parameter tree for the controls to bind to. */
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost();

    const juce::String getName() const override { return "ui test host"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    /** "formant": -12 .. +12 semitones, default +3; "mix": 0 .. 1, default 1;
        "source": four choices, default 1; "blend": 0 .. 3 continuous, for in-between values. */
    juce::AudioProcessorValueTreeState parameters;

    [[nodiscard]] juce::RangedAudioParameter& parameter(const juce::String& id);
};

/** Counts what a parameter hears: value changes and gesture begins and ends. */
class ParameterSpy : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterSpy(juce::AudioProcessorParameter& p);
    ~ParameterSpy() override;

    int valueChanges = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;

private:
    void parameterValueChanged(int, float) override { ++valueChanges; }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? gestureBegins : gestureEnds); }

    juce::AudioProcessorParameter& param;
};

/** Sets a parameter from a plain value, telling the host as a control would. */
void setPlain(juce::RangedAudioParameter& p, float plain);

} // namespace uitest
