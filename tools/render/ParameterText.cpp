#include "ParameterText.h"

#include "PluginProcessor.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace
{
/** A number at the start of the text in the C locale, and the rest of the text after it. */
struct LeadingNumber
{
    double value = 0.0;
    juce::String rest;
};

std::optional<LeadingNumber> leadingNumber(const juce::String& text)
{
    const std::string raw = text.trim().toStdString();
    // from_chars takes no leading plus sign, which the parameter texts show ("+2.0 st", "+1").
    const size_t start = !raw.empty() && raw[0] == '+' ? 1 : 0;
    double value = 0.0;
    const auto [end, error] = std::from_chars(raw.data() + start, raw.data() + raw.size(), value);
    if (error != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return LeadingNumber{ value, juce::String(end).trim() };
}

std::optional<double> wholeNumber(const juce::String& text)
{
    const auto number = leadingNumber(text);
    if (!number || number->rest.isNotEmpty())
        return std::nullopt;
    return number->value;
}

juce::String formatNumber(double value)
{
    return juce::String(value, 6).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

/** The text a float parameter shows for a plain value (getText is private in the float class). */
juce::String shownText(const juce::AudioParameterFloat& parameter, float plain)
{
    const juce::AudioProcessorParameter& base = parameter;
    return base.getText(parameter.convertTo0to1(plain), 1024);
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

float choiceValue(juce::AudioParameterChoice& choice, const juce::String& text)
{
    const auto& items = choice.choices;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].equalsIgnoreCase(text.trim()))
            return float(i);

    // Items that are numbers ("16" bands, "+1" octave) match by value, so "1" means "+1" and never
    // the item at index 1; their indices are not accepted, as they would read like the items.
    bool numericItems = true;
    for (const auto& item : items)
        numericItems = numericItems && wholeNumber(item).has_value();

    if (const auto number = wholeNumber(text))
    {
        for (int i = 0; numericItems && i < items.size(); ++i)
            if (*wholeNumber(items[i]) == *number)
                return float(i);
        if (!numericItems && *number == std::floor(*number) && *number >= 0 && *number < items.size())
            return float(*number);
    }
    throw UsageError(
        choice.getParameterID() + ": " + quoted(text) + " is not one of " + items.joinIntoString(", ")
        + (numericItems ? juce::String() : " (or an index 0.." + juce::String(items.size() - 1) + ")"));
}

float boolValue(juce::AudioParameterBool& toggle, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "true" || t == "yes" || t == "1")
        return 1.0f;
    if (t == "off" || t == "false" || t == "no" || t == "0")
        return 0.0f;
    throw UsageError(toggle.getParameterID() + ": " + quoted(text) + " is not on or off");
}

/** The values a stepped float can take that show the given text. Several steps may share one text
    ("Saw" is 0..4.9): a range end is preferred, then the value nearest zero ("Natural" is 0). */
std::optional<float> valueShowingText(juce::AudioParameterFloat& parameter, const juce::String& text)
{
    const auto& range = parameter.range;
    if (range.interval <= 0.0f)
        return std::nullopt;

    std::optional<float> best;
    const int steps = juce::roundToInt((range.end - range.start) / range.interval);
    for (int i = 0; i <= steps; ++i)
    {
        const float value = range.snapToLegalValue(range.start + float(i) * range.interval);
        if (!shownText(parameter, value).equalsIgnoreCase(text.trim()))
            continue;
        const bool isEnd = i == 0 || i == steps;
        if (isEnd)
            return value;
        if (!best || std::abs(value) < std::abs(*best))
            best = value;
    }
    return best;
}

/** A unit after a number is accepted when it is the parameter's label or ends the text the
    parameter shows for that number ("ms", "%", "dB", "st"). */
bool unitFits(juce::AudioParameterFloat& parameter, float value, const juce::String& unit)
{
    if (unit.isEmpty() || unit == parameter.getLabel())
        return true;
    const auto shown = shownText(parameter, value);
    return shown.endsWith(" " + unit) || shown.endsWith(unit);
}

float floatValue(juce::AudioParameterFloat& parameter, const juce::String& text)
{
    if (const auto shown = valueShowingText(parameter, text))
        return *shown;

    const auto& range = parameter.range;
    const auto number = leadingNumber(text);
    const auto id = parameter.getParameterID();
    if (!number || !unitFits(parameter, float(number->value), number->rest))
        throw UsageError(id + ": cannot read " + quoted(text) + " (give a number from "
                         + formatNumber(range.start) + " to " + formatNumber(range.end) + ")");

    const double tolerance = 1e-6 * (range.end - range.start);
    if (number->value < range.start - tolerance || number->value > range.end + tolerance)
        throw UsageError(id + ": " + formatNumber(number->value) + " is outside " + formatNumber(range.start)
                         + ".." + formatNumber(range.end));
    return range.snapToLegalValue(float(number->value));
}

juce::String rangeText(juce::RangedAudioParameter& parameter)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        return "choice: " + choice->choices.joinIntoString(" | ");
    if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
        return "on | off";

    const auto& range = parameter.getNormalisableRange();
    auto text = formatNumber(range.start) + " .. " + formatNumber(range.end);
    if (parameter.getLabel().isNotEmpty())
        text << " " << parameter.getLabel();
    return text << " (step " << formatNumber(range.interval) << ")";
}

/** A plain value with the text the parameter shows for it, e.g. 2 "2.0 ms" or 1 "Harmony". */
juce::String valueText(juce::RangedAudioParameter& parameter, float normalised)
{
    const auto plain = formatNumber(parameter.convertFrom0to1(normalised));
    const auto shown = parameter.getText(normalised, 1024);
    return shown == plain ? plain : plain + " \"" + shown + "\"";
}
} // namespace

float plainValueFromText(juce::RangedAudioParameter& parameter, const juce::String& text)
{
    if (text.trim().isEmpty())
        throw UsageError(parameter.getParameterID() + ": no value given");
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        return choiceValue(*choice, text);
    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(&parameter))
        return boolValue(*toggle, text);
    if (auto* number = dynamic_cast<juce::AudioParameterFloat*>(&parameter))
        return floatValue(*number, text);
    throw UsageError(parameter.getParameterID() + ": this kind of parameter cannot be set");
}

int presetIndexFromText(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.containsOnly("0123456789") && trimmed.isNotEmpty())
    {
        const int index = trimmed.length() <= 3 ? trimmed.getIntValue() : -1;
        if (index >= 0 && index < int(kPresets.size()))
            return index;
        throw UsageError("preset " + trimmed + " does not exist: give 0.." + juce::String(kPresets.size() - 1)
                         + " or a name (see --list-presets)");
    }
    for (size_t i = 0; i < kPresets.size(); ++i)
        if (trimmed.equalsIgnoreCase(kPresets[i].name))
            return int(i);
    throw UsageError("unknown preset " + quoted(text) + " (see --list-presets)");
}

juce::String describeParameters(juce::AudioProcessorValueTreeState& parameters)
{
    juce::String out;
    out << "A new instance starts from preset 0, \"" << kPresets[0].name << "\"; \"now\" is its value.\n";
    for (const char* id : paramid::all)
    {
        auto* parameter = parameters.getParameter(id);
        out << juce::String(id).paddedRight(' ', 11) << " " << parameter->getName(64).paddedRight(' ', 14)
            << " " << rangeText(*parameter).paddedRight(' ', 44) << " default "
            << valueText(*parameter, parameter->getDefaultValue()) << ", now "
            << valueText(*parameter, parameter->getValue()) << "\n";
    }
    return out;
}

juce::String describePresets()
{
    static const char* const sources[] = { "Robot", "Harmony", "MIDI", "Sidechain" };
    juce::String out;
    for (size_t i = 0; i < kPresets.size(); ++i)
    {
        const auto& preset = kPresets[i];
        out << juce::String(int(i)).paddedLeft(' ', 2) << "  "
            << juce::String(preset.name).paddedRight(' ', 22) << " "
            << juce::String(sources[preset.source]).paddedRight(' ', 10)
            << juce::String(kChords[size_t(preset.chord)].name).paddedRight(' ', 8) << " "
            << kBandChoices[size_t(preset.bands)] << " bands\n";
    }
    return out;
}
