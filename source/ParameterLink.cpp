#include "ParameterLink.h"

#include <cmath>
#include <limits>

namespace ui
{

//==============================================================================
ParameterLink::ParameterLink(juce::RangedAudioParameter& p, std::function<void(float)> showValueCallback)
    : parameter(p)
    , showValue(std::move(showValueCallback))
    , shown(std::numeric_limits<float>::quiet_NaN())
    , controlThread(juce::Thread::getCurrentThreadId())
{
    parameter.addListener(this);
}

ParameterLink::~ParameterLink()
{
    // The parameter's listener lock: once this returns, no audio-thread call is inside this link.
    parameter.removeListener(this);
}

void ParameterLink::sendInitialUpdate()
{
    show(parameter.getValue());
}

void ParameterLink::refresh()
{
    // Exact comparison: any change at all, even one step of a float, is the host's to show.
    if (const float now = parameter.getValue(); !(now == shown))
        show(now);
}

void ParameterLink::parameterValueChanged(int, float newValue)
{
    // Any other thread (a host's audio callback above all) is left to the next refresh: nothing posted,
    // nothing locked, nothing allocated there. The framework's own message-thread test takes a mutex,
    // so the thread is told by its ID alone.
    if (juce::Thread::getCurrentThreadId() == controlThread)
        show(newValue);
}

void ParameterLink::show(float normalised)
{
    shown = normalised;
    if (showValue != nullptr)
        showValue(parameter.convertFrom0to1(normalised));
}

float ParameterLink::normalisedIfNew(float plainValue) const
{
    // A value the parameter already has is no edit; a host would record an empty one.
    const float normalised = parameter.convertTo0to1(plainValue);
    return parameter.getValue() == normalised ? std::numeric_limits<float>::quiet_NaN() : normalised;
}

void ParameterLink::beginGesture()
{
    parameter.beginChangeGesture();
}

void ParameterLink::setValueAsPartOfGesture(float plainValue)
{
    if (const float normalised = normalisedIfNew(plainValue); !std::isnan(normalised))
        parameter.setValueNotifyingHost(normalised);
}

void ParameterLink::endGesture()
{
    parameter.endChangeGesture();
}

void ParameterLink::setValueAsCompleteGesture(float plainValue)
{
    if (const float normalised = normalisedIfNew(plainValue); !std::isnan(normalised))
    {
        beginGesture();
        parameter.setValueNotifyingHost(normalised);
        endGesture();
    }
}

//==============================================================================
namespace
{
/** The parameter's own range for the slider, so that its skew, steps and snapping are the slider's. */
juce::NormalisableRange<double> sliderRangeOf(const juce::RangedAudioParameter& parameter)
{
    const auto range = parameter.getNormalisableRange();
    // The slider asks with its own ends; the parameter's mapping is applied between them.
    auto within = [range](double start, double end)
    {
        auto r = range;
        r.start = (float) start;
        r.end = (float) end;
        return r;
    };
    juce::NormalisableRange<double> result{
        (double) range.start, (double) range.end,
        [within](double start, double end, double normalised)
        { return (double) within(start, end).convertFrom0to1((float) normalised); },
        [within](double start, double end, double plain)
        { return (double) within(start, end).convertTo0to1((float) plain); },
        [within](double start, double end, double plain)
        { return (double) within(start, end).snapToLegalValue((float) plain); }
    };
    result.interval = range.interval;
    result.skew = range.skew;
    result.symmetricSkew = range.symmetricSkew;
    return result;
}
} // namespace

SliderLink::SliderLink(juce::RangedAudioParameter& parameter, juce::Slider& s)
    : slider(s)
    , link(parameter, [this](float plainValue) { show(plainValue); })
{
    auto* p = &parameter;
    slider.valueFromTextFunction = [p](const juce::String& text)
    { return (double) p->convertFrom0to1(p->getValueForText(text)); };
    slider.textFromValueFunction = [p](double value)
    { return p->getText(p->convertTo0to1((float) value), 0); };
    slider.setDoubleClickReturnValue(true, parameter.convertFrom0to1(parameter.getDefaultValue()));
    slider.setNormalisableRange(sliderRangeOf(parameter));

    link.sendInitialUpdate();
    // The value box takes the parameter's text, even when the value equals the slider's initial one.
    slider.valueChanged();
    slider.addListener(this);
}

SliderLink::~SliderLink()
{
    slider.removeListener(this);
}

void SliderLink::show(float plainValue)
{
    const juce::ScopedValueSetter<bool> inShow(showing, true);
    slider.setValue(plainValue, juce::sendNotificationSync);
}

void SliderLink::sliderValueChanged(juce::Slider*)
{
    if (!showing)
        link.setValueAsPartOfGesture((float) slider.getValue());
}

//==============================================================================
ButtonLink::ButtonLink(juce::RangedAudioParameter& parameter, juce::Button& b)
    : button(b)
    , link(parameter, [this](float plainValue) { show(plainValue); })
{
    link.sendInitialUpdate();
    button.addListener(this);
}

ButtonLink::~ButtonLink()
{
    button.removeListener(this);
}

void ButtonLink::show(float plainValue)
{
    const juce::ScopedValueSetter<bool> inShow(showing, true);
    button.setToggleState(plainValue >= 0.5f, juce::sendNotificationSync);
}

void ButtonLink::buttonClicked(juce::Button*)
{
    if (!showing)
        link.setValueAsCompleteGesture(button.getToggleState() ? 1.0f : 0.0f);
}

} // namespace ui
