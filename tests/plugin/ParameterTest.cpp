#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
juce::RangedAudioParameter& parameterById(VocoderProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter(id);
    if (parameter == nullptr)
        throw std::runtime_error(std::string("missing parameter ") + id);
    return *parameter;
}

struct ParameterRow
{
    const char* id;
    const char* name;
    const char* label;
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
    ASSERT_EQ(list.size(), 20);
    for (int i = 0; i < 20; ++i)
    {
        const auto& row = kExpectedParameters[i];
        SCOPED_TRACE(row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(list[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), row.id);
        EXPECT_EQ(ranged->getVersionHint(), 1);
        EXPECT_EQ(ranged->getName(100), row.name);
        EXPECT_EQ(ranged->getLabel(), row.label);
        EXPECT_TRUE(ranged->isAutomatable());
        EXPECT_FLOAT_EQ(ranged->convertFrom0to1(ranged->getDefaultValue()), row.defaultPlain);
    }
}

TEST(ParameterSet, ChoiceItemsMatchTheirTables)
{
    VocoderProcessor processor;
    auto items = [&](const char* id)
    { return dynamic_cast<juce::AudioParameterChoice&>(parameterById(processor, id)).choices; };
    EXPECT_EQ(items("source"), juce::StringArray({ "Robot", "Harmony", "MIDI", "Sidechain" }));
    EXPECT_EQ(items("chord"),
              juce::StringArray({ "UNISON", "OCTAVES", "POWER", "MAJOR", "MINOR", "SUS4", "MAJ7", "MIN7" }));
    EXPECT_EQ(items("bands"), juce::StringArray({ "8", "12", "16", "20", "24", "32" }));
    EXPECT_EQ(items("octave"), juce::StringArray({ "-2", "-1", "0", "+1", "+2" }));
}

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
        EXPECT_FALSE(range.symmetricSkew);
    }

    // The skewed times give the short end more travel: p maps to min + (max - min) * p^(1/0.4).
    const auto& attack = parameterById(processor, "attack");
    EXPECT_NEAR(attack.convertFrom0to1(0.5f), 0.5f + 99.5f * std::pow(0.5f, 2.5f), 0.06f);
    const auto& release = parameterById(processor, "release");
    EXPECT_NEAR(release.convertFrom0to1(0.25f), 10.0f + 990.0f * std::pow(0.25f, 2.5f), 0.51f);
}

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
        EXPECT_EQ(parameter.getText(parameter.convertTo0to1(row.plain), 32), row.text);
    }
}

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
    constexpr NameRow names[] = { { 0, "C-1" }, { 11, "B-1" }, { 24, "C1" },  { 48, "C3" },
                                  { 60, "C4" }, { 69, "A4" },  { 70, "A#4" }, { 127, "G9" } };
    for (const auto& row : names)
        EXPECT_EQ(noteName(row.note), row.name) << row.note;
}
