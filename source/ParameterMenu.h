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
} // namespace parametermenu
