/*
 * Translates between the user's text and the plug-in's parameters and presets. One half reads: it
 * turns text into a plain parameter value or a factory preset index, and throws UsageError for
 * what it cannot accept. The other half builds the listings from the parameter state, the kPresets
 * table and the user preset folder, and returns them as strings for the caller to print.
 */
#include "ParameterText.h"

#include "PluginProcessor.h"

namespace
{
juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String rangeText(juce::RangedAudioParameter& parameter)
{
    // Choice and switch parameters are ranged parameters too, so they are picked out first; the
    // general case below would show them as bare numbers.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        return "choice: " + choice->choices.joinIntoString(" | ");
    if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
        return "on | off";

    const auto& range = parameter.getNormalisableRange();
    auto text = plainNumberText(range.start) + " .. " + plainNumberText(range.end);
    if (parameter.getLabel().isNotEmpty())
        text << " " << parameter.getLabel();
    return text << " (step " << plainNumberText(range.interval) << ")";
}

/** A plain value with the text the parameter shows for it, e.g. 2 "2.0 ms" or 1 "Harmony". */
juce::String valueText(juce::RangedAudioParameter& parameter, float normalised)
{
    // Takes the normalised 0..1 value, which is what getValue() and getDefaultValue() deliver, and
    // converts it to the plain one. The shown text is added only when it differs from the number.
    const auto plain = plainNumberText(parameter.convertFrom0to1(normalised));
    const auto shown = parameter.getText(normalised, 1024);
    return shown == plain ? plain : plain + " \"" + shown + "\"";
}
} // namespace

float plainValueFromText(juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto reading = readPlainValue(parameter, text);
    // A reading without a value carries the reason in problem, which becomes the error message.
    if (!reading.value)
        throw UsageError(reading.problem);
    return *reading.value;
}

std::optional<int> factoryPresetIndex(const juce::String& text)
{
    const auto trimmed = text.trim();
    // The test for empty text is needed because containsOnly accepts an empty string.
    if (trimmed.containsOnly("0123456789") && trimmed.isNotEmpty())
    {
        // More than three digits count as out of range without being converted, so a long number
        // cannot overflow. Text made of digits either gives an index or throws; it never falls
        // through to the name search.
        const int index = trimmed.length() <= 3 ? trimmed.getIntValue() : -1;
        if (index >= 0 && index < int(kPresets.size()))
            return index;
        throw UsageError("preset " + trimmed + " does not exist: give 0.." + juce::String(kPresets.size() - 1)
                         + " or a name (see --list-presets)");
    }
    for (size_t i = 0; i < kPresets.size(); ++i)
        if (trimmed.equalsIgnoreCase(kPresets[i].name))
            return int(i);
    return std::nullopt;
}

juce::String describeParameters(juce::AudioProcessorValueTreeState& parameters)
{
    juce::String out;
    out << "A new instance starts from preset 0, \"" << kPresets[0].name << "\"; \"now\" is its value.\n";
    for (const char* id : paramid::all)
    {
        // Used without a null test, so every ID in paramid::all must exist in this parameter
        // state.
        auto* parameter = parameters.getParameter(id);
        out << juce::String(id).paddedRight(' ', 11) << " " << parameter->getName(64).paddedRight(' ', 14)
            << " " << rangeText(*parameter).paddedRight(' ', 44) << " default "
            << valueText(*parameter, parameter->getDefaultValue()) << ", now "
            << valueText(*parameter, parameter->getValue()) << "\n";
    }
    return out;
}

juce::String describePresets(const userpresets::Folder& folder)
{
    // Indexed by preset.source, so the order must match its values, and a new source needs an
    // entry here.
    static const char* const sources[] = { "Robot", "Harmony", "MIDI", "Sidechain" };
    juce::String out;
    for (size_t i = 0; i < kPresets.size(); ++i)
    {
        // The chord and bands members are positions in kChords and kBandChoices, not the values to
        // print.
        const auto& preset = kPresets[i];
        out << juce::String(int(i)).paddedLeft(' ', 2) << "  "
            << juce::String(preset.name).paddedRight(' ', 22) << " "
            << juce::String(sources[preset.source]).paddedRight(' ', 10)
            << juce::String(kChords[size_t(preset.chord)].name).paddedRight(' ', 8) << " "
            << kBandChoices[size_t(preset.bands)] << " bands\n";
    }
    const auto entries = folder.list();
    out << "User presets in " << folder.location().getFullPathName() << ":"
        << (entries.empty() ? " none\n" : "\n");
    for (const auto& entry : entries)
        out << "    "
            << (entry.usable() ? entry.name : entry.name + "  (cannot be loaded: " + entry.problem + ")")
            << "\n";
    return out;
}

juce::String presetNamesLine(const userpresets::Folder& folder)
{
    juce::StringArray factory, user;
    for (const auto& preset : kPresets)
        factory.add(quoted(preset.name));
    // Files that cannot be loaded are left out here, whereas describePresets lists them with their
    // problem.
    for (const auto& entry : folder.list())
        if (entry.usable())
            user.add(quoted(entry.name));
    return "factory presets " + factory.joinIntoString(", ") + "; user presets "
           + (user.isEmpty() ? juce::String("none") : user.joinIntoString(", "));
}
