#pragma once

// The right-click menu of a control bound to a parameter: the host's own items for that parameter
// (a VST3 host's automation lane, MIDI learn, ...) where the host offers any, then the plug-in's.
// Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace parametermenu
{
inline const juce::String kResetText{ "Reset to default" };
inline const juce::String kTypeText{ juce::String::fromUTF8("Type a value\xe2\x80\xa6") };

/** The host's items for the parameter, if host offers a menu for it, then "Reset to default" and,
    where typeValue is given, "Type a value…", which calls it. */
[[nodiscard]] juce::PopupMenu menuFor(juce::RangedAudioParameter& parameter,
                                      const juce::AudioProcessorEditorHostContext* host,
                                      std::function<void()> typeValue);

/** Sets the parameter to its default as one user's edit. */
void resetToDefault(juce::RangedAudioParameter& parameter);

/** A small field on the face, at a control, for a value of its parameter typed as the host and
    veska-render take it. Return sets the value as one user's edit and closes; a text that does not
    read shows why for a moment and changes nothing; Escape, a click outside it or the focus going
    elsewhere closes it unchanged. Return and Escape give the focus back to the control. */
class ValueEntry : public juce::Component, private juce::Timer
{
public:
    ValueEntry(juce::RangedAudioParameter& parameter, juce::Component& control);
    ~ValueEntry() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Reads the field: sets the value and closes, or shows the refusal and stays open. */
    void confirm();
    /** Closes without changing anything. */
    void cancel();

    /** Places the entry in its parent, under the control (over it where there is no room below). */
    void placeAt(juce::Component& parent);

    /** The refusal on show, empty while there is none. */
    [[nodiscard]] juce::String refusal() const { return refusalLabel.getText(); }

    juce::TextEditor field;
    juce::Label refusalLabel;
    /** Set by the owner: removes the entry (it is deleted then). */
    std::function<void()> onClose;

    static constexpr int kWidth = 260;
    static constexpr int kHeight = 80;
    static constexpr int kRefusalHeight = 46;
    static constexpr int kRefusalMs = 3000;

private:
    struct OutsideClicks : juce::MouseListener
    {
        explicit OutsideClicks(ValueEntry& e)
            : entry(e)
        {
        }
        void mouseDown(const juce::MouseEvent& e) override;
        ValueEntry& entry;
    };

    void timerCallback() override;
    [[nodiscard]] juce::Rectangle<int> captionArea() const;
    void showRefusal(const juce::String& problem);
    void close(bool focusToControl);

    juce::RangedAudioParameter& parameter;
    juce::Component::SafePointer<juce::Component> control;
    OutsideClicks outsideClicks{ *this };
    juce::uint32 openedMs = juce::Time::getMillisecondCounter();
    juce::uint32 refusalUntilMs = 0;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ValueEntry)
};
} // namespace parametermenu
