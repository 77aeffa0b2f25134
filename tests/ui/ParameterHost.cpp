/*
 * Supplies the processor and parameters that the control tests bind to. ParameterHost builds its
 * tree from makeLayout, setPlain moves a parameter as a control would, and a ParameterSpy counts
 * what the parameter's listeners are told. A spy is registered from construction to destruction,
 * so the parameter must outlive it.
 */
#include "ParameterHost.h"

namespace uitest
{
namespace
{

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{ "formant", 1 }, "Formant", juce::NormalisableRange<float>(-12.0f, 12.0f), 3.0f));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{ "mix", 1 }, "Mix",
                                                           juce::NormalisableRange<float>(0.0f, 1.0f), 1.0f));
    // The default is an index into the list, so 1 selects ROBOT.
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{ "source", 1 }, "Source",
        juce::StringArray{ "MIDI", "ROBOT", "HARMONY", "SIDECHAIN" }, 1));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{ "blend", 1 }, "Blend",
                                                           juce::NormalisableRange<float>(0.0f, 3.0f), 0.0f));
    return layout;
}

} // namespace

ParameterHost::ParameterHost()
    : parameters(*this, nullptr, "UiTest", makeLayout())
{
}

// The id must be one of those in makeLayout: the tree returns null for others, and the result is
// dereferenced unchecked.
juce::RangedAudioParameter& ParameterHost::parameter(const juce::String& id)
{
    return *parameters.getParameter(id);
}

ParameterSpy::ParameterSpy(juce::AudioProcessorParameter& p)
    : param(p)
{
    param.addListener(this);
}

ParameterSpy::~ParameterSpy()
{
    param.removeListener(this);
}

// The host works in 0 .. 1, so the value is converted first: -7 on the range -12 .. 12 becomes 5 /
// 24, about 0.208.
void setPlain(juce::RangedAudioParameter& p, float plain)
{
    p.setValueNotifyingHost(p.convertTo0to1(plain));
}

} // namespace uitest
