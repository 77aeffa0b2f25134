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
    // Pure virtual in JUCE, so it needs a body; notices about the processor as a whole are
    // deliberately not counted.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    int changes = 0;
    int gestures = 0;
};

/** The seventeen sound parameters a program writes, as plain values. */
std::vector<float> presetValues(VocoderProcessor& processor)
{
    // The order is fixed, so two results can be compared element by element. Choices come out as
    // indices here: 24 bands reads as 4. The parameters output, gain_match and compare are left
    // out because no program writes them.
    std::vector<float> values;
    for (const char* id :
         { "source", "chord", "note", "bands", "formant", "wave", "noise", "ensemble", "octave", "attack",
           "release", "sibilance", "resonance", "snap", "hold", "mix", "width" })
        values.push_back(plainValue(processor, id));
    return values;
}

/** One factory program as the product ships it; choices by the text the host shows. */
struct ProgramRow
{
    const char* name;
    const char* source;
    const char* chord;
    float note;
    int bands; // band count, not the choice index
    float formant, wave, noise, ensemble;
    // Held as the choice's label, so "-1" is text to match, not an index or a number to compare.
    const char* octave;
    float attack, release, sibilance, resonance;
    bool snap, hold;
    float mix, width;
};

// Written out here rather than read from kPresets, so that a changed value in the table shows.
// clang-format off
constexpr ProgramRow kFactoryPrograms[] = {
    //  name                    source       chord      note bnd frm  wave noise ens  oct   att rel  sib res  snap  hold   mix  width
    { "Auto Harmony Choir",     "Harmony",   "MAJOR",   48,  24,  2,  10,  5,    60,  "0",  3,  90,  30, 40,  true, false, 80,  130 },
    { "Robot Voice",            "Robot",     "UNISON",  48,  16,  0,  55,  0,    0,   "0",  1,  40,  25, 55,  true, false, 100, 60  },
    { "Power Vox",              "Harmony",   "POWER",   48,  20,  0,  25,  0,    25,  "-1", 1,  50,  25, 65,  true, false, 100, 100 },
    { "Dark Minor Choir",       "Harmony",   "MIN7",    48,  24, -2,  15,  0,    55,  "-1", 4,  140, 25, 45,  true, false, 90,  130 },
    { "Whisper Ghost",          "Robot",     "UNISON",  48,  24,  3,  0,   100,  40,  "0",  4,  160, 60, 50,  true, false, 100, 140 },
    { "Deep Machine",           "Robot",     "OCTAVES", 36,  16, -5,  50,  0,    15,  "0",  1,  60,  15, 80,  true, false, 100, 90  },
    { "Lo-Fi Radio Talk",       "Harmony",   "UNISON",  48,  8,   4,  40,  10,   0,   "0",  1,  30,  20, 100, true, false, 100, 40  },
    { "Classic Choir (MIDI)",   "MIDI",      "UNISON",  48,  20,  0,  0,   0,    35,  "0",  2,  70,  30, 45,  true, false, 100, 110 },
    { "Glass Pad (MIDI)",       "MIDI",      "UNISON",  60,  32,  3,  30,  5,    80,  "0",  12, 400, 35, 60,  true, false, 100, 150 },
    { "Talkbox Funk (MIDI)",    "MIDI",      "UNISON",  48,  16,  1,  70,  0,    10,  "0",  1,  35,  35, 70,  true, false, 100, 70  },
    { "Sidechain Classic",      "Sidechain", "UNISON",  48,  20,  0,  0,   0,    0,   "0",  2,  70,  30, 45,  true, false, 100, 100 },
};
// clang-format on

juce::String shownText(VocoderProcessor& processor, const char* id)
{
    // The id must name an existing parameter, since the returned pointer is used unchecked.
    return processor.parameters.getParameter(id)->getCurrentValueAsText();
}

/** The program's values as the parameters hold them: plain values, and the texts of the choices. */
void expectProgram(VocoderProcessor& processor, const ProgramRow& row)
{
    // Choices are compared by text, so reordering a choice list without updating the programs
    // would fail here even if the stored indices still matched.
    EXPECT_EQ(shownText(processor, "source"), row.source);
    EXPECT_EQ(shownText(processor, "chord"), row.chord);
    EXPECT_FLOAT_EQ(plainValue(processor, "note"), row.note);
    // The plain value of this parameter is a choice index, so the count is turned into text first:
    // 24 is compared with the label "24", not with index 4.
    EXPECT_EQ(shownText(processor, "bands"), juce::String(row.bands));
    EXPECT_FLOAT_EQ(plainValue(processor, "formant"), row.formant);
    EXPECT_FLOAT_EQ(plainValue(processor, "wave"), row.wave);
    EXPECT_FLOAT_EQ(plainValue(processor, "noise"), row.noise);
    EXPECT_FLOAT_EQ(plainValue(processor, "ensemble"), row.ensemble);
    EXPECT_EQ(shownText(processor, "octave"), row.octave);
    EXPECT_FLOAT_EQ(plainValue(processor, "attack"), row.attack);
    EXPECT_FLOAT_EQ(plainValue(processor, "release"), row.release);
    EXPECT_FLOAT_EQ(plainValue(processor, "sibilance"), row.sibilance);
    EXPECT_FLOAT_EQ(plainValue(processor, "resonance"), row.resonance);
    // Switches hold 1 or 0 as plain values, so the row's bool is mapped before comparing.
    EXPECT_FLOAT_EQ(plainValue(processor, "snap"), row.snap ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "hold"), row.hold ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "mix"), row.mix);
    EXPECT_FLOAT_EQ(plainValue(processor, "width"), row.width);
}
} // namespace

TEST(FactoryPresets, ProgramListAndNames)
{
    VocoderProcessor processor;
    // The count must hold before going on, because the loop below indexes the table of eleven rows
    // by program number.
    ASSERT_EQ(processor.getNumPrograms(), 11);
    for (int index = 0; index < 11; ++index)
        EXPECT_EQ(processor.getProgramName(index), kFactoryPrograms[index].name) << index;
    // 11 is one past the last index and -1 one before the first; both lookups have to return
    // without reaching outside the program list.
    EXPECT_EQ(processor.getProgramName(11), "");
    EXPECT_EQ(processor.getProgramName(-1), "");

    // The host may ask for a rename, but factory names are fixed, so the request must leave the
    // name as it was.
    processor.changeProgramName(1, "Renamed");
    EXPECT_EQ(processor.getProgramName(1), "Robot Voice");
}

TEST(FactoryPresets, NewInstanceStartsFromTheFirstProgram)
{
    VocoderProcessor processor;
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    expectProgram(processor, kFactoryPrograms[0]);
    EXPECT_FLOAT_EQ(plainValue(processor, "bands"), 4.0f); // 24 bands, not the layout default of 20
    // No program covers these three, so they must start neutral on their own: no output gain and
    // both switches off.
    EXPECT_FLOAT_EQ(plainValue(processor, "output"), 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "gain_match"), 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "compare"), 0.0f);
}

// Each program through setCurrentProgram, as a host selects it, read back through the parameters and
// through the band count the engine then runs with. While audio runs a new count takes over in a
// crossfade (30 ms, and one more when it was asked for during the last one): it must be in use
// within 100 ms.
TEST(FactoryPresets, EveryProgramLandsExactlyInItsParameters)
{
    auto processor = testing_helpers::makePreparedProcessor(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int index = 0; index < 11; ++index)
    {
        const auto& row = kFactoryPrograms[index];
        SCOPED_TRACE(row.name);
        processor->setCurrentProgram(index);
        EXPECT_EQ(processor->getCurrentProgram(), index);
        EXPECT_EQ(processor->getProgramName(index), row.name);
        expectProgram(*processor, row);

        int processed = 0;
        do
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            processed += buffer.getNumSamples();
        } while (processor->bandCount.load() != row.bands && processed < 4800);
        EXPECT_EQ(processor->bandCount.load(), row.bands);
    }
}

TEST(FactoryPresets, ProgramValuesShowAsTheirTexts)
{
    struct TextRow
    {
        int program;
        const char* id;
        const char* text;
    };
    // Each row pairs a stored value with its display form. Program 5 stores note 36, shown as
    // "C2", which puts note 60 at C4; its formant of -5 gains a decimal and a unit as "-5.0 st".
    constexpr TextRow rows[] = {
        { 2, "octave", "-1" },      { 5, "note", "C2" },         { 5, "chord", "OCTAVES" },
        { 8, "attack", "12 ms" },   { 8, "release", "400 ms" },  { 8, "bands", "32" },
        { 8, "width", "150%" },     { 5, "formant", "-5.0 st" }, { 1, "wave", "Saw/Sq 55" },
        { 6, "resonance", "100%" }, { 0, "snap", "On" },         { 0, "hold", "Off" },
    };
    VocoderProcessor processor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << kFactoryPrograms[row.program].name << " " << row.id);
        // Every row selects its own program, so the rows don't depend on their order.
        processor.setCurrentProgram(row.program);
        EXPECT_EQ(shownText(processor, row.id), juce::String(row.text));
    }
}

TEST(FactoryPresets, OutputSideParametersAreLeftAlone)
{
    VocoderProcessor processor;
    // All three are moved off their starting value of 0 first, so a program that reset them would
    // be noticed.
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
    // Program 4 has a mix of 100. With the edit to 12 in place, a bad index that merely reloaded
    // the current program would also be caught.
    setPlain(processor, "mix", 12.0f);
    const int revision = processor.presetRevision.load();
    const auto before = presetValues(processor);

    // The first two lie just outside the range 0 to 10, where clamping would land on a real
    // program; the others are far out, down to the smallest int.
    for (int index : { 11, -1, 1000, std::numeric_limits<int>::min() })
    {
        processor.setCurrentProgram(index);
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        // The revision must stand still too, so that a refused selection isn't announced as a
        // loaded program.
        EXPECT_EQ(processor.presetRevision.load(), revision);
        EXPECT_EQ(presetValues(processor), before);
    }
}

TEST(FactoryPresets, SelectingTheCurrentProgramAgainUndoesEditsAndTellsTheHost)
{
    VocoderProcessor processor;
    ChangeCounter counter;
    processor.setCurrentProgram(3);
    // Program 3 has a mix of 90 and hold off, so both edits differ from what the second selection
    // has to restore.
    setPlain(processor, "mix", 12.0f);
    setPlain(processor, "hold", 1.0f);
    const int revision = processor.presetRevision.load();

    // The counter is attached only around the second selection, so the first one and the edits
    // don't add to the count. It must be removed again because it is destroyed before the
    // processor.
    processor.addListener(&counter);
    processor.setCurrentProgram(3);
    processor.removeListener(&counter);

    expectProgram(processor, kFactoryPrograms[3]);
    EXPECT_EQ(processor.presetRevision.load(), revision + 1);
    EXPECT_EQ(counter.changes, 17); // every sound parameter is rewritten, changed or not
    // A gesture tells the host that a user is holding a control, which a program load must not
    // claim.
    EXPECT_EQ(counter.gestures, 0);
}
