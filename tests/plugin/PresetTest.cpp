#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{
/** Counts host notifications, the way a host sees program changes arrive. */
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    int changes = 0;
    int gestures = 0;
};

/** The seventeen sound parameters a program writes, as plain values. */
std::vector<float> presetValues(VocoderProcessor& processor)
{
    std::vector<float> values;
    for (const char* id :
         { "source", "chord", "note", "bands", "formant", "wave", "noise", "ensemble", "octave", "attack",
           "release", "sibilance", "resonance", "snap", "hold", "mix", "width" })
        values.push_back(plainValue(processor, id));
    return values;
}

std::vector<float> expectedValues(const Preset& p)
{
    return { float(p.source), float(p.chord), p.note,      float(p.bands),       p.formant,
             p.wave,          p.noise,        p.ensemble,  float(p.octave + 2),  p.attack,
             p.release,       p.sibilance,    p.resonance, p.snap ? 1.0f : 0.0f, p.hold ? 1.0f : 0.0f,
             p.mix,           p.width };
}
} // namespace

TEST(FactoryPresets, ProgramListAndNames)
{
    VocoderProcessor processor;
    ASSERT_EQ(processor.getNumPrograms(), 11);
    EXPECT_EQ(processor.getProgramName(0), "Auto Harmony Choir");
    EXPECT_EQ(processor.getProgramName(7), "Classic Choir (MIDI)");
    EXPECT_EQ(processor.getProgramName(10), "Sidechain Classic");
    EXPECT_EQ(processor.getProgramName(11), "");
    EXPECT_EQ(processor.getProgramName(-1), "");

    processor.changeProgramName(1, "Renamed");
    EXPECT_EQ(processor.getProgramName(1), "Robot Voice");
}

TEST(FactoryPresets, NewInstanceStartsFromTheFirstProgram)
{
    VocoderProcessor processor;
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(presetValues(processor), expectedValues(kPresets[0]));
    EXPECT_FLOAT_EQ(plainValue(processor, "bands"), 4.0f); // 24 bands, not the layout default of 20
    EXPECT_FLOAT_EQ(plainValue(processor, "formant"), 2.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "width"), 130.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "output"), 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "gain_match"), 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "compare"), 0.0f);
}

TEST(FactoryPresets, EveryProgramLandsExactlyInItsParameters)
{
    VocoderProcessor processor;
    for (int index = 0; index < processor.getNumPrograms(); ++index)
    {
        SCOPED_TRACE(processor.getProgramName(index));
        processor.setCurrentProgram(index);
        EXPECT_EQ(processor.getCurrentProgram(), index);
        EXPECT_EQ(presetValues(processor), expectedValues(kPresets[size_t(index)]));
    }
}

TEST(FactoryPresets, ChoiceFieldsMapToTheirItems)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(2);
    EXPECT_EQ(processor.parameters.getParameter("octave")->getCurrentValueAsText(), "-1");
    processor.setCurrentProgram(5);
    EXPECT_EQ(processor.parameters.getParameter("note")->getCurrentValueAsText(), "C2");
    EXPECT_EQ(processor.parameters.getParameter("chord")->getCurrentValueAsText(), "OCTAVES");
    processor.setCurrentProgram(8);
    EXPECT_EQ(processor.parameters.getParameter("attack")->getCurrentValueAsText(), "12 ms");
    EXPECT_EQ(processor.parameters.getParameter("release")->getCurrentValueAsText(), "400 ms");
    EXPECT_EQ(processor.parameters.getParameter("bands")->getCurrentValueAsText(), "32");
    EXPECT_EQ(processor.parameters.getParameter("width")->getCurrentValueAsText(), "150%");
}

TEST(FactoryPresets, OutputSideParametersAreLeftAlone)
{
    VocoderProcessor processor;
    setPlain(processor, "output", -6.0f);
    setPlain(processor, "compare", 1.0f);
    setPlain(processor, "gain_match", 1.0f);
    for (int index = 0; index < 11; ++index)
    {
        processor.setCurrentProgram(index);
        EXPECT_FLOAT_EQ(plainValue(processor, "output"), -6.0f);
        EXPECT_FLOAT_EQ(plainValue(processor, "compare"), 1.0f);
        EXPECT_FLOAT_EQ(plainValue(processor, "gain_match"), 1.0f);
    }
}

TEST(FactoryPresets, OutOfRangeIndicesChangeNothing)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(4);
    setPlain(processor, "mix", 12.0f);
    const int revision = processor.presetRevision.load();
    const auto before = presetValues(processor);

    for (int index : { 11, -1, 1000, std::numeric_limits<int>::min() })
    {
        processor.setCurrentProgram(index);
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(processor.presetRevision.load(), revision);
        EXPECT_EQ(presetValues(processor), before);
    }
}

TEST(FactoryPresets, SelectingTheCurrentProgramAgainUndoesEditsAndTellsTheHost)
{
    VocoderProcessor processor;
    ChangeCounter counter;
    processor.setCurrentProgram(3);
    setPlain(processor, "mix", 12.0f);
    setPlain(processor, "hold", 1.0f);
    const int revision = processor.presetRevision.load();

    processor.addListener(&counter);
    processor.setCurrentProgram(3);
    processor.removeListener(&counter);

    EXPECT_EQ(presetValues(processor), expectedValues(kPresets[3]));
    EXPECT_EQ(processor.presetRevision.load(), revision + 1);
    EXPECT_EQ(counter.changes, 17); // every sound parameter is rewritten, changed or not
    EXPECT_EQ(counter.gestures, 0);
}
