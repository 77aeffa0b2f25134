#include "Parameters.h"

#include "engine/Engine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>

namespace
{
// Number texts must not follow a locale the host may have set (a decimal comma would break parsing).
std::string formatGeneral(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(6) << value;
    return out.str();
}

std::string formatOneDecimal(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(1) << value;
    return out.str();
}

juce::String percentText(float value, int)
{
    return formatGeneral(value) + "%";
}

juce::String millisecondsText(float value, int)
{
    return (value < 10.0f ? formatOneDecimal(value) : formatGeneral(value)) + " ms";
}

juce::String noteText(float value, int)
{
    return noteName(static_cast<int>(std::lround(value)));
}

juce::String formantText(float value, int)
{
    if (std::abs(value) < 0.05f)
        return "Natural";
    return (value > 0.0f ? "+" : "") + formatOneDecimal(value) + " st";
}

juce::String waveText(float value, int)
{
    if (value < 5.0f)
        return "Saw";
    if (value > 95.0f)
        return "Square";
    return "Saw/Sq " + formatGeneral(value);
}

juce::String decibelText(float value, int)
{
    return formatOneDecimal(value) + " dB";
}

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using TextFunction = juce::String (*)(float, int);

/** The parameter a value-from-text function reads for, filled in once the parameter is built. */
using ParameterSlot = std::shared_ptr<juce::RangedAudioParameter*>;

/** What the host and the editor's value boxes get for a typed text: readPlainValue's value, or the
    parameter's present value for a text it cannot read, so a typing slip changes nothing. */
float typedOrPresentValue(const ParameterSlot& slot, const juce::String& text)
{
    auto& parameter = **slot;
    const auto reading = readPlainValue(parameter, text);
    return reading.value ? *reading.value : parameter.convertFrom0to1(parameter.getValue());
}

template <typename Parameter>
void addFilled(Layout& layout, const ParameterSlot& slot, std::unique_ptr<Parameter> parameter)
{
    *slot = parameter.get();
    layout.add(std::move(parameter));
}

void addFloat(Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
              float defaultValue, const char* label, TextFunction toText)
{
    const auto slot = std::make_shared<juce::RangedAudioParameter*>(nullptr);
    addFilled(layout, slot,
              std::make_unique<juce::AudioParameterFloat>(
                  juce::ParameterID{ id, 1 }, name, range, defaultValue,
                  FloatAttributes()
                      .withLabel(label)
                      .withStringFromValueFunction(toText)
                      .withValueFromStringFunction([slot](const juce::String& text)
                                                   { return typedOrPresentValue(slot, text); })));
}

void addChoice(Layout& layout, const char* id, const char* name, const juce::StringArray& items,
               int defaultIndex)
{
    const auto slot = std::make_shared<juce::RangedAudioParameter*>(nullptr);
    addFilled(layout, slot,
              std::make_unique<juce::AudioParameterChoice>(
                  juce::ParameterID{ id, 1 }, name, items, defaultIndex,
                  juce::AudioParameterChoiceAttributes().withValueFromStringFunction(
                      [slot](const juce::String& text)
                      { return juce::roundToInt(typedOrPresentValue(slot, text)); })));
}

void addBool(Layout& layout, const char* id, const char* name, bool defaultValue)
{
    const auto slot = std::make_shared<juce::RangedAudioParameter*>(nullptr);
    addFilled(layout, slot,
              std::make_unique<juce::AudioParameterBool>(
                  juce::ParameterID{ id, 1 }, name, defaultValue,
                  juce::AudioParameterBoolAttributes().withValueFromStringFunction(
                      [slot](const juce::String& text) { return typedOrPresentValue(slot, text) >= 0.5f; })));
}

juce::StringArray bandChoiceTexts()
{
    juce::StringArray items;
    for (auto count : kBandChoices)
        items.add(juce::String(count));
    return items;
}

juce::StringArray chordChoiceTexts()
{
    juce::StringArray items;
    for (const auto& chord : kChords)
        items.add(chord.name);
    return items;
}

std::atomic<float>* rawValue(juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* value = state.getRawParameterValue(id);
    jassert(value != nullptr);
    return value;
}

//==============================================================================
// Reading typed texts back into values.

TextReading valueOf(float value)
{
    return { value, {} };
}

TextReading problemOf(const juce::String& problem)
{
    return { std::nullopt, problem };
}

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

/** The labels the editor's keys show for a choice's items, when they differ from the items. */
juce::StringArray keyLabels(const juce::AudioParameterChoice& choice)
{
    juce::StringArray keys;
    if (choice.getParameterID() == paramid::chord)
        for (const auto& chord : kChords)
            keys.add(chord.key);
    return keys;
}

/** The item whose key shows the text: in its own letter case first, as "M7" (MAJ7) and "m7" (MIN7)
    differ only by it; then in any case where that names one key alone ("maj" for MAJ). */
std::optional<int> itemOfKey(const juce::StringArray& keys, const juce::String& text)
{
    if (const int exact = keys.indexOf(text); exact >= 0)
        return exact;
    std::optional<int> found;
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase(text))
        {
            if (found)
                return std::nullopt;
            found = i;
        }
    return found;
}

TextReading choiceValue(juce::AudioParameterChoice& choice, const juce::String& text)
{
    const auto& items = choice.choices;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].equalsIgnoreCase(text.trim()))
            return valueOf(float(i));
    if (const auto item = itemOfKey(keyLabels(choice), text.trim()))
        return valueOf(float(*item));

    // Items that are numbers ("16" bands, "+1" octave) match by value, so "1" means "+1" and never
    // the item at index 1; their indices are not accepted, as they would read like the items.
    bool numericItems = true;
    for (const auto& item : items)
        numericItems = numericItems && wholeNumber(item).has_value();

    if (const auto number = wholeNumber(text))
    {
        for (int i = 0; numericItems && i < items.size(); ++i)
            if (*wholeNumber(items[i]) == *number)
                return valueOf(float(i));
        if (!numericItems && *number == std::floor(*number) && *number >= 0 && *number < items.size())
            return valueOf(float(*number));
    }
    return problemOf(
        choice.getParameterID() + ": " + quoted(text) + " is not one of " + items.joinIntoString(", ")
        + (numericItems ? juce::String() : " (or an index 0.." + juce::String(items.size() - 1) + ")"));
}

TextReading boolValue(juce::AudioParameterBool& toggle, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "true" || t == "yes" || t == "1")
        return valueOf(1.0f);
    if (t == "off" || t == "false" || t == "no" || t == "0")
        return valueOf(0.0f);
    return problemOf(toggle.getParameterID() + ": " + quoted(text) + " is not on or off");
}

/** The step nearest a plain value, within the range. */
float nearestStep(const juce::NormalisableRange<float>& range, double value)
{
    return range.snapToLegalValue(
        static_cast<float>(std::clamp(value, double(range.start), double(range.end))));
}

/** The value a stepped float shows the given text for, or nothing. Several steps may share one text
    ("Saw" is 0..4.9): a range end is preferred, then the value nearest zero ("Natural" is 0). Only the
    steps that can show the text are formatted: the ends and zero, where the texts that stand for a
    stretch of values lie, and the steps beside the first number in the text, which every other text
    writes. Formatting all of them would cost a thousand texts for one typed value. */
std::optional<float> valueShowingText(juce::AudioParameterFloat& parameter, const juce::String& text)
{
    const auto& range = parameter.range;
    if (range.interval <= 0.0f)
        return std::nullopt;
    const auto typed = text.trim();

    std::array<float, 6> candidates{ range.start, range.end, nearestStep(range, 0.0) };
    size_t count = 3;
    const int numberStart = typed.indexOfAnyOf("+-.0123456789");
    if (const auto number = numberStart >= 0 ? leadingNumber(typed.substring(numberStart)) : std::nullopt)
        for (const double offset : { -1.0, 0.0, 1.0 })
            candidates[count++] = nearestStep(range, number->value + offset * range.interval);

    std::optional<float> best;
    for (size_t i = 0; i < count; ++i)
    {
        const float value = candidates[i];
        if (!shownText(parameter, value).equalsIgnoreCase(typed))
            continue;
        if (value == range.start || value == range.end)
            return value;
        if (!best || std::abs(value) < std::abs(*best))
            best = value;
    }
    return best;
}

/** What a number followed by this unit is multiplied by to give the parameter's own unit: 1 for
    the parameter's label or the unit its texts end with ("ms", "%", "dB", "st"), in any letter case;
    1000 for seconds on a millisecond parameter; nothing for any other unit, which is then an error
    rather than a value read in the wrong unit ("100 s" is not 100 ms). */
std::optional<double> unitScale(juce::AudioParameterFloat& parameter, float value, const juce::String& unit)
{
    const auto label = parameter.getLabel();
    if (unit.isEmpty() || unit.equalsIgnoreCase(label))
        return 1.0;
    const auto shown = shownText(parameter, value);
    if (shown.endsWithIgnoreCase(" " + unit))
        return 1.0;
    if (label == "ms" && (unit.equalsIgnoreCase("s") || unit.equalsIgnoreCase("sec")))
        return 1000.0;
    return std::nullopt;
}

/** " ms", " dB", "%": the parameter's unit as its texts write it after a number, or nothing. */
juce::String unitSuffix(juce::AudioParameterFloat& parameter)
{
    const auto label = parameter.getLabel();
    if (label.isEmpty())
        return {};
    return label == "%" ? label : " " + label;
}

/** A note name as the display numbers octaves (C4 is 60), with a sharp or a flat: "C#4", "Bb3",
    "eb2". Nothing for any other text. */
std::optional<double> noteFromName(const juce::String& text)
{
    static constexpr std::array<int, 7> pitchClasses{ 9, 11, 0, 2, 4, 5, 7 }; // A..G
    const auto t = text.trim();
    const auto letter = juce::CharacterFunctions::toUpperCase(t[0]);
    if (letter < 'A' || letter > 'G')
        return std::nullopt;
    int note = pitchClasses[static_cast<size_t>(letter - 'A')];
    int next = 1;
    if (t[1] == '#' || t[1] == 'b')
    {
        note += t[1] == '#' ? 1 : -1;
        ++next;
    }
    const auto octave = t.substring(next);
    const auto digits = octave.startsWithChar('-') ? octave.substring(1) : octave;
    // Three digits at most: no note is that far out, and a longer number would overflow.
    if (digits.isEmpty() || digits.length() > 3 || !digits.containsOnly("0123456789"))
        return std::nullopt;
    return double(note + 12 * (octave.getIntValue() + 1));
}

TextReading floatValue(juce::AudioParameterFloat& parameter, const juce::String& text)
{
    if (const auto shown = valueShowingText(parameter, text))
        return valueOf(*shown);

    const auto& range = parameter.range;
    const auto id = parameter.getParameterID();
    const auto named = id == paramid::note ? noteFromName(text) : std::nullopt;
    const auto number =
        named ? std::optional<LeadingNumber>(LeadingNumber{ *named, {} }) : leadingNumber(text);
    const auto scale = number ? unitScale(parameter, float(number->value), number->rest) : std::nullopt;
    // The note is named as well as numbered, so its problems give the range both ways.
    const auto namedRange = id == paramid::note ? " (" + shownText(parameter, range.start) + ".."
                                                      + shownText(parameter, range.end) + ")"
                                                : juce::String();
    if (!scale)
        return problemOf(id + ": cannot read " + quoted(text) + " (give "
                         + (namedRange.isEmpty() ? juce::String() : "a note name or ") + "a number from "
                         + plainNumberText(range.start) + " to " + plainNumberText(range.end)
                         + unitSuffix(parameter) + ")");

    const double value = number->value * *scale;
    const double tolerance = 1e-6 * (range.end - range.start);
    if (value < range.start - tolerance || value > range.end + tolerance)
        return problemOf(id + ": " + plainNumberText(value) + unitSuffix(parameter) + " is outside "
                         + plainNumberText(range.start) + ".." + plainNumberText(range.end)
                         + unitSuffix(parameter) + namedRange);
    return valueOf(range.snapToLegalValue(float(value)));
}
} // namespace

int sourceFromParam(int index) noexcept
{
    constexpr std::array<int, 4> codes{ voc::Robot, voc::Harmony, voc::Midi, voc::Sidechain };
    return codes[static_cast<size_t>(juce::jlimit(0, 3, index))];
}

juce::String noteName(int noteNumber)
{
    static constexpr std::array<const char*, 12> names{ "C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B" };
    const int pitchClass = ((noteNumber % 12) + 12) % 12;
    return juce::String(names[static_cast<size_t>(pitchClass)]) + juce::String(noteNumber / 12 - 1);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;
    addChoice(layout, paramid::source, "Source", { "Robot", "Harmony", "MIDI", "Sidechain" }, 1);
    addChoice(layout, paramid::chord, "Chord", chordChoiceTexts(), 3);
    addFloat(layout, paramid::note, "Robot Note", { 24.0f, 72.0f, 1.0f, 1.0f }, 48.0f, "", noteText);
    addChoice(layout, paramid::bands, "Bands", bandChoiceTexts(), 3);
    addFloat(layout, paramid::formant, "Formant", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "", formantText);
    addFloat(layout, paramid::wave, "Wave", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "", waveText);
    addFloat(layout, paramid::noise, "Noise", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "%", percentText);
    addFloat(layout, paramid::ensemble, "Ensemble", { 0.0f, 100.0f, 0.1f, 1.0f }, 35.0f, "%", percentText);
    addChoice(layout, paramid::octave, "Octave", { "-2", "-1", "0", "+1", "+2" }, 2);
    addFloat(layout, paramid::attack, "Attack", { 0.5f, 100.0f, 0.1f, 0.4f }, 2.0f, "ms", millisecondsText);
    addFloat(layout, paramid::release, "Release", { 10.0f, 1000.0f, 1.0f, 0.4f }, 70.0f, "ms",
             millisecondsText);
    addFloat(layout, paramid::sibilance, "Sibilance", { 0.0f, 100.0f, 0.1f, 1.0f }, 30.0f, "%", percentText);
    addFloat(layout, paramid::resonance, "Resonance", { 0.0f, 100.0f, 0.1f, 1.0f }, 45.0f, "%", percentText);
    addBool(layout, paramid::snap, "Snap", true);
    addBool(layout, paramid::hold, "Hold", false);
    addFloat(layout, paramid::mix, "Mix", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%", percentText);
    addFloat(layout, paramid::width, "Width", { 0.0f, 150.0f, 0.1f, 1.0f }, 110.0f, "%", percentText);
    addFloat(layout, paramid::output, "Output", { -24.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB", decibelText);
    addBool(layout, paramid::gainMatch, "Gain Match", false);
    addBool(layout, paramid::compare, "Compare (Dry)", false);
    return layout;
}

ParameterRefs::ParameterRefs(juce::AudioProcessorValueTreeState& state)
    : source(rawValue(state, paramid::source))
    , chord(rawValue(state, paramid::chord))
    , note(rawValue(state, paramid::note))
    , bands(rawValue(state, paramid::bands))
    , formant(rawValue(state, paramid::formant))
    , wave(rawValue(state, paramid::wave))
    , noise(rawValue(state, paramid::noise))
    , ensemble(rawValue(state, paramid::ensemble))
    , octave(rawValue(state, paramid::octave))
    , attack(rawValue(state, paramid::attack))
    , release(rawValue(state, paramid::release))
    , sibilance(rawValue(state, paramid::sibilance))
    , resonance(rawValue(state, paramid::resonance))
    , snap(rawValue(state, paramid::snap))
    , hold(rawValue(state, paramid::hold))
    , mix(rawValue(state, paramid::mix))
    , width(rawValue(state, paramid::width))
    , output(rawValue(state, paramid::output))
    , gainMatch(rawValue(state, paramid::gainMatch))
    , compare(rawValue(state, paramid::compare))
{
}

TextReading readPlainValue(juce::RangedAudioParameter& parameter, const juce::String& text)
{
    if (text.trim().isEmpty())
        return problemOf(parameter.getParameterID() + ": no value given");
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        return choiceValue(*choice, text);
    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(&parameter))
        return boolValue(*toggle, text);
    if (auto* number = dynamic_cast<juce::AudioParameterFloat*>(&parameter))
        return floatValue(*number, text);
    return problemOf(parameter.getParameterID() + ": this kind of parameter cannot be set");
}

juce::String plainNumberText(double value)
{
    return juce::String(value, 6).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}
