#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "UserPresets.h"

#include <optional>
#include <stdexcept>

/** A problem with what the user asked for: reported as one line, the program exits with code 2. */
struct UsageError : std::runtime_error
{
    explicit UsageError(const juce::String& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

/** The plain value for a parameter from the user's text, as the parameter reads it back
    (readPlainValue). Throws UsageError when the text gives no value. */
[[nodiscard]] float plainValueFromText(juce::RangedAudioParameter& parameter, const juce::String& text);

/** A factory preset index from its number (0..10) or its name, ignoring letter case; nothing when
    the text names no factory preset. Throws UsageError for a number that no preset has. */
[[nodiscard]] std::optional<int> factoryPresetIndex(const juce::String& text);

/** One line per parameter: ID, name, range, default, the value a new instance starts from, texts. */
[[nodiscard]] juce::String describeParameters(juce::AudioProcessorValueTreeState& parameters);

/** One line per factory preset: index, name and the settings that tell them apart; then the user
    presets of the folder, by name, a file that cannot be loaded with its problem. */
[[nodiscard]] juce::String describePresets(const userpresets::Folder& folder);

/** Every preset name --preset takes, on one line: the factory ones, then the user ones. */
[[nodiscard]] juce::String presetNamesLine(const userpresets::Folder& folder);
