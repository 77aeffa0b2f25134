#pragma once

// Binds the editor's controls to parameters without any help from the audio thread. A host's
// automation sets parameters inside its audio callback, and the framework's attachments answer each
// such change by posting a message to the editor, which allocates and locks on that thread. These
// links answer only changes made on the message thread at once; everything else they find on the
// next refresh(), which the editor's timer calls, by comparing the parameter's value with the one
// shown.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui
{

//==============================================================================
/** One parameter and a callback that shows its value (plain, not normalised) on the message thread.
    The set-value calls take plain values and tell the host of every change, as a user's edit. */
class ParameterLink : private juce::AudioProcessorParameter::Listener
{
public:
    ParameterLink(juce::RangedAudioParameter& parameter, std::function<void(float)> showValue);
    ~ParameterLink() override;

    /** Shows the parameter's value now, changed or not. */
    void sendInitialUpdate();
    /** Shows the parameter's value if it is not the one last shown. Message thread only. */
    void refresh();

    void beginGesture();
    void setValueAsPartOfGesture(float plainValue);
    void endGesture();
    /** Begin, set and end in one, for a click or a key: a host records it as one edit. */
    void setValueAsCompleteGesture(float plainValue);

    juce::RangedAudioParameter& parameter;

private:
    void parameterValueChanged(int, float newValue) override;
    void parameterGestureChanged(int, bool) override {}
    void show(float normalised);
    /** The plain value normalised, or NaN when the parameter already has it. */
    [[nodiscard]] float normalisedIfNew(float plainValue) const;

    std::function<void(float)> showValue;
    /** Normalised value last shown; NaN before the first. Message thread only. */
    float shown;
    /** The thread the link was made on, the message thread, which alone may touch the control. */
    const juce::Thread::ThreadID controlThread;

    JUCE_DECLARE_NON_COPYABLE(ParameterLink)
};

//==============================================================================
/** A slider bound to a parameter: the parameter's range, texts and default, and a drag, a typed
    value or a double-click reset as one gesture each. */
class SliderLink : private juce::Slider::Listener
{
public:
    SliderLink(juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderLink() override;

    void refresh() { link.refresh(); }

private:
    void show(float plainValue);
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override { link.beginGesture(); }
    void sliderDragEnded(juce::Slider*) override { link.endGesture(); }

    juce::Slider& slider;
    ParameterLink link;
    /** Set while the link itself moves the slider, so the move is not sent back. */
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE(SliderLink)
};

//==============================================================================
/** A toggle button bound to an on/off parameter: a click is one gesture. */
class ButtonLink : private juce::Button::Listener
{
public:
    ButtonLink(juce::RangedAudioParameter& parameter, juce::Button& button);
    ~ButtonLink() override;

    void refresh() { link.refresh(); }

private:
    void show(float plainValue);
    void buttonClicked(juce::Button*) override;

    juce::Button& button;
    ParameterLink link;
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE(ButtonLink)
};

} // namespace ui
