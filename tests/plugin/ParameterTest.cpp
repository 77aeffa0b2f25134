/*
 * Checks the processor's parameters as a host sees them: order, names, ranges and defaults first,
 * then the conversion between values and text in both directions. Tests that need a processor
 * build their own, so no value set in one reaches another. The tables hold plain values in each
 * parameter's own units, and convertTo0to1 and convertFrom0to1 bridge to the 0..1 scale of JUCE's
 * text calls. Typed text is read through two entrances: readPlainValue gives an optional value and
 * a problem text, while getValueForText can answer only with a number, so a refusal has to show
 * there as the present value.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "TypedTextCases.h"

#include <gtest/gtest.h>

namespace
{
// Throws on an unknown id instead of handing back null, so callers can use the reference at once;
// GoogleTest turns the exception into a failure of the running test. The reference points into the
// processor and must not outlive it.
juce::RangedAudioParameter& parameterById(VocoderProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter(id);
    if (parameter == nullptr)
        throw std::runtime_error(std::string("missing parameter ") + id);
    return *parameter;
}

// The position of a row is part of the expectation: row i is compared with entry i of
// getParameters(), so a row moved here without the same move in the processor fails.
struct ParameterRow
{
    const char* id;
    const char* name;
    const char* label;
    // In the parameter's own units, not on the 0..1 scale. A choice holds its item index, so 3 for
    // bands means the item "20" and 2 for octave means the item "0".
    float defaultPlain;
};

// Hosts list, automate and save parameters in this order and under these names.
constexpr ParameterRow kExpectedParameters[] = {
    { "source", "Source", "", 1.0f },
    { "chord", "Chord", "", 3.0f },
    { "note", "Robot Note", "", 48.0f },
    { "bands", "Bands", "", 3.0f },
    { "formant", "Formant", "", 0.0f },
    { "wave", "Wave", "", 0.0f },
    { "noise", "Noise", "%", 0.0f },
    { "ensemble", "Ensemble", "%", 35.0f },
    { "octave", "Octave", "", 2.0f },
    { "attack", "Attack", "ms", 2.0f },
    { "release", "Release", "ms", 70.0f },
    { "sibilance", "Sibilance", "%", 30.0f },
    { "resonance", "Resonance", "%", 45.0f },
    { "snap", "Snap", "", 1.0f },
    { "hold", "Hold", "", 0.0f },
    { "mix", "Mix", "%", 100.0f },
    { "width", "Width", "%", 110.0f },
    { "output", "Output", "dB", 0.0f },
    { "gain_match", "Gain Match", "", 0.0f },
    { "compare", "Compare (Dry)", "", 0.0f },
};
} // namespace

TEST(ParameterSet, TwentyParametersInHostOrderWithNamesLabelsAndDefaults)
{
    VocoderProcessor processor;
    const auto& list = processor.getParameters();
    // Ends the test on any other count, because the loop below uses one fixed bound to index both
    // the list and the table.
    ASSERT_EQ(list.size(), 20);
    for (int i = 0; i < 20; ++i)
    {
        const auto& row = kExpectedParameters[i];
        SCOPED_TRACE(row.id);
        // The list holds base-class pointers; the ID, the version hint and the conversion to plain
        // values belong to derived types. A parameter of another kind gives null here and stops
        // the test.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(list[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), row.id);
        EXPECT_EQ(ranged->getVersionHint(), 1);
        // The argument is a maximum length, well above the longest name, so a name is compared
        // uncut.
        EXPECT_EQ(ranged->getName(100), row.name);
        EXPECT_EQ(ranged->getLabel(), row.label);
        EXPECT_TRUE(ranged->isAutomatable());
        // getDefaultValue() is on the 0..1 scale, so it is converted back first: the chord
        // default, item 3 of 0..7, arrives as 3/7.
        EXPECT_FLOAT_EQ(ranged->convertFrom0to1(ranged->getDefaultValue()), row.defaultPlain);
    }
}

// Order matters as much as wording, since the plain value of a choice is an index into these
// items: moving one would give an existing value another meaning.
TEST(ParameterSet, ChoiceItemsMatchTheirTables)
{
    VocoderProcessor processor;
    // Casting to a reference makes a parameter that is not a choice throw std::bad_cast, which
    // fails the test, where a pointer cast would need its own null check.
    auto items = [&](const char* id)
    { return dynamic_cast<juce::AudioParameterChoice&>(parameterById(processor, id)).choices; };
    EXPECT_EQ(items("source"), juce::StringArray({ "Robot", "Harmony", "MIDI", "Sidechain" }));
    EXPECT_EQ(items("chord"),
              juce::StringArray({ "UNISON", "OCTAVES", "POWER", "MAJOR", "MINOR", "SUS4", "MAJ7", "MIN7" }));
    EXPECT_EQ(items("bands"), juce::StringArray({ "8", "12", "16", "20", "24", "32" }));
    EXPECT_EQ(items("octave"), juce::StringArray({ "-2", "-1", "0", "+1", "+2" }));
}

// Covers the twelve number parameters. The other eight are choices and switches, whose items are
// checked elsewhere.
TEST(ParameterSet, RangesStepsAndSkews)
{
    VocoderProcessor processor;
    struct RangeRow
    {
        const char* id;
        float min, max, step;
    };
    constexpr RangeRow rows[] = {
        { "note", 24, 72, 1 },      { "formant", -12, 12, 0.1f },  { "wave", 0, 100, 0.1f },
        { "noise", 0, 100, 0.1f },  { "ensemble", 0, 100, 0.1f },  { "attack", 0.5f, 100, 0.1f },
        { "release", 10, 1000, 1 }, { "sibilance", 0, 100, 0.1f }, { "resonance", 0, 100, 0.1f },
        { "mix", 0, 100, 0.1f },    { "width", 0, 150, 0.1f },     { "output", -24, 24, 0.1f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        const auto& range = parameterById(processor, row.id).getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.min);
        EXPECT_FLOAT_EQ(range.end, row.max);
        EXPECT_FLOAT_EQ(range.interval, row.step);
        // A symmetric skew bends around the middle of the range, and the formula below, which
        // measures from the minimum, would not describe it.
        EXPECT_FALSE(range.symmetricSkew);
    }

    // The skewed times give the short end more travel: p maps to min + (max - min) * p^(1/0.4).
    const auto& attack = parameterById(processor, "attack");
    // The parameter rounds to its step of 0.1, so it may lie 0.05 off the curve, and the tolerance
    // leaves a little more. Here the formula gives about 18.09 and the rounded value is 18.1.
    EXPECT_NEAR(attack.convertFrom0to1(0.5f), 0.5f + 99.5f * std::pow(0.5f, 2.5f), 0.06f);
    const auto& release = parameterById(processor, "release");
    // The same allowance for a step of 1: half a step plus a margin. The formula gives 10 + 990 *
    // 0.03125 = 40.94, which rounds to 41.
    EXPECT_NEAR(release.convertFrom0to1(0.25f), 10.0f + 990.0f * std::pow(0.25f, 2.5f), 0.51f);
}

// The rows sit on both sides of each change of format: formant values within half a 0.1 step of
// zero read "Natural", wave names its pure shapes below 5 and above 95, attack drops its decimal
// from 10 ms, and a percentage shows a decimal only when it has one (35% but 35.5%).
TEST(ParameterSet, ValueTexts)
{
    VocoderProcessor processor;
    struct TextRow
    {
        const char* id;
        float plain;
        const char* text;
    };
    constexpr TextRow rows[] = {
        { "formant", 0.0f, "Natural" },    { "formant", 0.04f, "Natural" }, { "formant", -0.04f, "Natural" },
        { "formant", 0.1f, "+0.1 st" },    { "formant", -0.1f, "-0.1 st" }, { "formant", 2.5f, "+2.5 st" },
        { "formant", -12.0f, "-12.0 st" }, { "wave", 0.0f, "Saw" },         { "wave", 4.9f, "Saw" },
        { "wave", 5.0f, "Saw/Sq 5" },      { "wave", 50.0f, "Saw/Sq 50" },  { "wave", 95.0f, "Saw/Sq 95" },
        { "wave", 95.1f, "Square" },       { "attack", 0.5f, "0.5 ms" },    { "attack", 2.0f, "2.0 ms" },
        { "attack", 9.9f, "9.9 ms" },      { "attack", 10.0f, "10 ms" },    { "release", 70.0f, "70 ms" },
        { "release", 1000.0f, "1000 ms" }, { "note", 24.0f, "C1" },         { "note", 48.0f, "C3" },
        { "note", 61.0f, "C#4" },          { "note", 72.0f, "C5" },         { "ensemble", 35.0f, "35%" },
        { "ensemble", 35.5f, "35.5%" },    { "mix", 100.0f, "100%" },       { "width", 150.0f, "150%" },
        { "output", 0.0f, "0.0 dB" },      { "output", -3.5f, "-3.5 dB" },  { "output", 24.0f, "24.0 dB" },
        { "source", 2.0f, "MIDI" },        { "chord", 6.0f, "MAJ7" },       { "bands", 5.0f, "32" },
        { "octave", 3.0f, "+1" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(juce::String(row.id) + " " + juce::String(row.plain));
        auto& parameter = parameterById(processor, row.id);
        // getText takes a normalised value, so the plain one goes through convertTo0to1 first; the
        // 32 is a maximum length that none of these texts reaches.
        EXPECT_EQ(parameter.getText(parameter.convertTo0to1(row.plain), 32), row.text);
    }
}

// The item index and the engine's carrier code are two numberings joined by sourceFromParam, so a
// change to either has to keep this mapping.
TEST(ParameterSet, SourceCodesAndNoteNames)
{
    // The choice items in host order against the engine's carrier codes.
    const int sources[] = { voc::Robot, voc::Harmony, voc::Midi, voc::Sidechain };
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(sourceFromParam(index), sources[index]) << index;

    struct NameRow
    {
        int note;
        const char* name;
    };
    // The octave is note / 12 - 1 in whole numbers: 60 gives 4, 11 gives -1, and 127 = 10 * 12 + 7
    // gives G9. Black keys are written as sharps, so 70 is A#4.
    constexpr NameRow names[] = { { 0, "C-1" }, { 11, "B-1" }, { 24, "C1" },  { 48, "C3" },
                                  { 60, "C4" }, { 69, "A4" },  { 70, "A#4" }, { 127, "G9" } };
    for (const auto& row : names)
        EXPECT_EQ(noteName(row.note), row.name) << row.note;
}

// The one reader of typed values (veska-render's --set goes through it) gives no value for a text it
// cannot read and says why. The texts it reads, and their values, are typedtext::kCases, checked
// below through the reader and the host's text interface alike.
TEST(ParameterSet, TypedTextsThatDoNotReadGiveNoValueAndSayWhy)
{
    VocoderProcessor processor;
    // The problem text is compared whole, so the wording, the quoted input and the limits printed
    // from the range are all fixed by these rows.
    struct Refusal
    {
        const char* id;
        const char* text;
        const char* problem;
    };
    // Two kinds of refusal differ in what they print. Text that cannot be read is quoted as typed,
    // while a number that was read but lies out of range is shown converted: "1 s" becomes 1000
    // ms, "C9" becomes (9 + 1) * 12 = 120, and "Bb0" becomes 12 + 10 = 22.
    const Refusal refusals[] = {
        { "attack", "fast", "attack: cannot read \"fast\" (give a number from 0.5 to 100 ms)" },
        { "attack", "5 Hz", "attack: cannot read \"5 Hz\" (give a number from 0.5 to 100 ms)" },
        { "attack", "1 s", "attack: 1000 ms is outside 0.5..100 ms" },
        { "release", "100 s", "release: 100000 ms is outside 10..1000 ms" },
        { "mix", "150", "mix: 150% is outside 0..100%" },
        { "mix", "50 ms", "mix: cannot read \"50 ms\" (give a number from 0 to 100%)" },
        { "bands", "3", "bands: \"3\" is not one of 8, 12, 16, 20, 24, 32" },
        { "snap", "maybe", "snap: \"maybe\" is not on or off" },
        { "output", "", "output: no value given" },
        { "note", "H4", "note: cannot read \"H4\" (give a note name or a number from 24 to 72)" },
        { "note", "C9", "note: 120 is outside 24..72 (C1..C5)" },
        { "note", "Bb0", "note: 22 is outside 24..72 (C1..C5)" },
        // Seconds are read on the two time controls alone: on any other unit a number of seconds, in
        // range as a plain number once scaled by 1000, is no value at all.
        { "output", "0.01s", "output: cannot read \"0.01s\" (give a number from -24 to 24 dB)" },
        { "mix", "0.05 s", "mix: cannot read \"0.05 s\" (give a number from 0 to 100%)" },
        { "width", "0.1 sec", "width: cannot read \"0.1 sec\" (give a number from 0 to 150%)" },
        { "noise", "0.012 s", "noise: cannot read \"0.012 s\" (give a number from 0 to 100%)" },
        { "ensemble", "0.02s", "ensemble: cannot read \"0.02s\" (give a number from 0 to 100%)" },
        { "sibilance", "0.03 s", "sibilance: cannot read \"0.03 s\" (give a number from 0 to 100%)" },
        { "resonance", "0.04 S", "resonance: cannot read \"0.04 S\" (give a number from 0 to 100%)" },
        { "wave", "0.03 s", "wave: cannot read \"0.03 s\" (give a number from 0 to 100)" },
        { "formant", "0.002 s", "formant: cannot read \"0.002 s\" (give a number from -12 to 12)" },
        { "note", "0.06 s", "note: cannot read \"0.06 s\" (give a note name or a number from 24 to 72)" },
        // One past each choice's last item: word items by index 0..count - 1, number items by value.
        { "source", "4", "source: \"4\" is not one of Robot, Harmony, MIDI, Sidechain (or an index 0..3)" },
        { "chord", "8",
          "chord: \"8\" is not one of UNISON, OCTAVES, POWER, MAJOR, MINOR, SUS4, MAJ7, MIN7 (or an index "
          "0..7)" },
        { "source", "-1", "source: \"-1\" is not one of Robot, Harmony, MIDI, Sidechain (or an index 0..3)" },
        { "bands", "6", "bands: \"6\" is not one of 8, 12, 16, 20, 24, 32" },
        { "octave", "5", "octave: \"5\" is not one of -2, -1, 0, +1, +2" },
        { "snap", "2", "snap: \"2\" is not on or off" },
    };
    for (const auto& r : refusals)
    {
        SCOPED_TRACE(std::string(r.id) + " = \"" + r.text + "\"");
        auto* parameter = processor.parameters.getParameter(r.id);
        ASSERT_NE(parameter, nullptr);
        const auto reading = readPlainValue(*parameter, r.text);
        // Out of range must mean no value, not a clamped one: "150" on mix may not quietly turn
        // into 100.
        EXPECT_FALSE(reading.value.has_value());
        EXPECT_EQ(reading.problem, r.problem);
    }
}

// The host's parameter text interface reads typed texts through the same reader: JUCE's defaults read
// "C5" as the number 5 (C1 on the clamped note) and any word as 0 ("Square" gave Saw).
TEST(ParameterSet, HostTextInterfaceReadsTypedTextsAsTheEditorAndCommandLineDo)
{
    VocoderProcessor processor;
    for (const auto& c : typedtext::kCases)
    {
        SCOPED_TRACE(std::string(c.id) + " = \"" + c.text + "\"");
        juce::AudioProcessorParameter* hosted = nullptr;
        // Looks the parameter up in the list a host walks, not through the parameter tree, so the
        // text calls are made on the object the host would use.
        for (auto* p : processor.getParameters())
            if (dynamic_cast<juce::HostedAudioProcessorParameter&>(*p).getParameterID() == c.id)
                hosted = p;
        ASSERT_NE(hosted, nullptr);
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&>(*hosted);
        // The host's call answers on the 0..1 scale and has to be converted back. The tolerance
        // covers that float round trip and stays far below the finest step, 0.1.
        EXPECT_NEAR(ranged.convertFrom0to1(hosted->getValueForText(c.text)), c.plain, 1e-4f);

        const auto reading = readPlainValue(ranged, c.text);
        // Must stop here on a refusal, since reading an empty optional on the next line would be
        // undefined.
        ASSERT_TRUE(reading.value.has_value()) << reading.problem;
        EXPECT_NEAR(*reading.value, c.plain, 1e-4f);
    }
}

// A text the reader refuses gives the host the value the parameter has now, so setting the result
// changes nothing; JUCE's default would have given 0 (or the clamped number).
TEST(ParameterSet, HostTextThatDoesNotReadGivesThePresentValue)
{
    VocoderProcessor processor;
    struct Case
    {
        const char* id;
        float present;
        const char* text;
    };
    // All present values but the last are nonzero, so a fallback to 0 would show. The octave row
    // also tells items from indexes: "4" would be a legal index, but no item is called that, so
    // the value stays at 1.
    const Case cases[] = {
        { "wave", 50.0f, "fast" },
        { "wave", 50.0f, "" },
        { "note", 48.0f, "H4" },
        { "note", 48.0f, "C9" },
        { "note", 48.0f, "C99999999999" },
        { "note", 48.0f, "Cb" },
        { "mix", 70.0f, "150%" },
        { "attack", 12.0f, "5 Hz" },
        { "attack", 12.0f, "1 s" },
        { "output", -3.5f, "loud" },
        { "formant", 2.5f, "+2 Hz" },
        { "source", 2.0f, "Guitar" },
        { "chord", 6.0f, "M9" },
        { "bands", 3.0f, "3" },
        { "octave", 1.0f, "4" },
        { "snap", 1.0f, "maybe" },
        { "hold", 1.0f, "" },
        { "gain_match", 0.0f, "x" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " = \"" + c.text + "\"");
        auto& parameter = parameterById(processor, c.id);
        // Has to come before the reading, because the value set here is the one a refused text
        // must give back.
        testing_helpers::setPlain(processor, c.id, c.present);
        EXPECT_NEAR(parameter.convertFrom0to1(parameter.getValueForText(c.text)), c.present, 1e-4f);
    }
}

// Whatever a parameter shows, typed back, gives the value shown: on every step of each range (every
// item of a choice or a switch), getText(v) read back is v, but for the two wave texts that stand for a
// stretch of values ("Saw" 0..4.9 gives 0, "Square" 95.1..100 gives 100).
TEST(ParameterSet, EveryShownTextTypedBackGivesItsValue)
{
    VocoderProcessor processor;
    for (const char* id : paramid::all)
    {
        auto& parameter = parameterById(processor, id);
        const auto& range = parameter.getNormalisableRange();
        const bool stepped = dynamic_cast<juce::AudioParameterFloat*>(&parameter) != nullptr;
        // A float parameter is walked step by step with both ends included: release has (1000 -
        // 10) / 1 = 990 steps and so 991 values. Rounding keeps a quotient such as 24 / 0.1 from
        // losing a step if it falls just short. The rest are swept in 40 even parts, at most 0.175
        // of an item apart even for the eight chords, so no choice item is missed.
        const int steps = stepped ? juce::roundToInt((range.end - range.start) / range.interval) : 40;
        for (int i = 0; i <= steps; ++i)
        {
            // In float, index times interval lands only near a step, so it is snapped to the legal
            // value before it is normalised.
            const float normalised =
                stepped ? range.convertTo0to1(range.snapToLegalValue(range.start + float(i) * range.interval))
                        : float(i) / float(steps);
            // Taken back from the parameter because a sweep position may fall between two items:
            // 3/40 on bands is 0.375 of an item and counts as item 0, which is also what getText
            // names.
            const float plain = parameter.convertFrom0to1(normalised);
            const auto text = parameter.getText(normalised, 1024);
            SCOPED_TRACE(juce::String(id) + " " + juce::String(plain) + " \"" + text + "\"");

            float expected = plain;
            if (juce::String(id) == "wave" && text == "Saw")
                expected = 0.0f;
            if (juce::String(id) == "wave" && text == "Square")
                expected = 100.0f;

            const auto reading = readPlainValue(parameter, text);
            ASSERT_TRUE(reading.value.has_value()) << reading.problem;
            EXPECT_NEAR(*reading.value, expected, 1e-4f);
            EXPECT_NEAR(parameter.convertFrom0to1(parameter.getValueForText(text)), expected, 1e-4f);
        }
    }
}
