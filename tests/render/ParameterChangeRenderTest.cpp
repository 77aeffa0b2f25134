// Changes of Bands, Chord and Source while audio runs, through the built veska-render and its --at: the
// 25 ms after a change must hold no click. A click shows as level above 12 kHz, where a steady sung vowel
// through the vocoder has little, and as a sample-to-sample step larger than the sound's own.

#include "../engine/SungVowel.h"
#include "../support/TestSignals.h"
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kVoiceSamples = 48000;
constexpr double kChangeSeconds = 0.6;
constexpr size_t kWindow = 1200; // 25 ms

/** Section of an eighth-order Butterworth high-pass (RBJ cookbook), in double. */
struct HighPassSection
{
    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;

    HighPassSection(double hz, double q, double rate)
    {
        const double w = sungvowel::kTwoPi * hz / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 + std::cos(w)) / (2.0 * a0);
        b1 = -(1.0 + std::cos(w)) / a0;
        b2 = b0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double step(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** What a click leaves in one window: the level above 12 kHz and the largest step, the worse channel's. */
struct ClickFigures
{
    double highDb = -300.0;
    double largestStep = 0.0;
};

ClickFigures measureWindow(const std::vector<std::vector<float>>& audio, size_t from)
{
    ClickFigures figures;
    for (const auto& x : audio)
    {
        // Butterworth Qs of the four sections; run from the start so the window sees no start-up.
        HighPassSection sections[] = { { 12000.0, 0.50980, kRate },
                                       { 12000.0, 0.60135, kRate },
                                       { 12000.0, 0.89998, kRate },
                                       { 12000.0, 2.56292, kRate } };
        double sumOfSquares = 0.0;
        for (size_t i = 0; i < from + kWindow; ++i)
        {
            double y = x[i];
            for (auto& section : sections)
                y = section.step(y);
            if (i < from)
                continue;
            sumOfSquares += y * y;
            figures.largestStep = std::max(figures.largestStep, double(std::fabs(x[i] - x[i - 1])));
        }
        figures.highDb = std::max(figures.highDb, 10.0 * std::log10(sumOfSquares / double(kWindow) + 1e-30));
    }
    return figures;
}

struct ChangeCase
{
    std::string name;
    std::vector<std::string> settings;
    std::string change; // ID=VALUE
    bool loud = false;  // the voice at RMS 0.2 (-14 dBFS) instead of 0.1: the limiter's knee then shows more
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each factory program with a change to another count, chord or source. "Without the change" is the worse
// of two renders: the old value all along and the new one all along, since a new setting may well sound
// brighter (fewer, wider bands reach further above the top band).
const std::vector<ChangeCase> kChangeCases = {
    { "RobotVoiceBands16To8", { "--preset", "Robot Voice" }, "bands=8" },
    { "RobotVoiceBands16To12", { "--preset", "Robot Voice" }, "bands=12" },
    { "RobotVoiceBands16To20", { "--preset", "Robot Voice" }, "bands=20" },
    { "RobotVoiceBands16To24", { "--preset", "Robot Voice" }, "bands=24" },
    { "RobotVoiceBands16To32", { "--preset", "Robot Voice" }, "bands=32" },
    { "LoFiBands8To32", { "--preset", "Lo-Fi Radio Talk" }, "bands=32" },
    { "ChoirBands24To12", { "--preset", "Auto Harmony Choir" }, "bands=12" },
    { "SidechainBands20To8", { "--preset", "Sidechain Classic", "--sidechain", "pad.wav" }, "bands=8" },
    { "SidechainBands20To32", { "--preset", "Sidechain Classic", "--sidechain", "pad.wav" }, "bands=32" },
    { "RobotVoiceUnisonToOctaves", { "--preset", "Robot Voice" }, "chord=OCTAVES" },
    { "RobotVoiceUnisonToMajor", { "--preset", "Robot Voice" }, "chord=MAJOR" },
    { "RobotVoiceUnisonToMajorLoud", { "--preset", "Robot Voice" }, "chord=MAJOR", true },
    { "RobotVoiceUnisonToMin7", { "--preset", "Robot Voice" }, "chord=MIN7", true },
    { "PowerVoxPowerToOctaves", { "--preset", "Power Vox" }, "chord=OCTAVES" },
    { "PowerVoxPowerToUnison", { "--preset", "Power Vox" }, "chord=UNISON" },
    { "PowerVoxPowerToMaj7Loud", { "--preset", "Power Vox" }, "chord=MAJ7", true },
    { "DeepMachineOctavesToMaj7", { "--preset", "Deep Machine" }, "chord=MAJ7" },
    { "ChoirMajorToMinor", { "--preset", "Auto Harmony Choir" }, "chord=MINOR" },
    { "RobotVoiceToHarmony", { "--preset", "Robot Voice" }, "source=Harmony" },
    { "RobotVoiceToSidechain", { "--preset", "Robot Voice", "--sidechain", "pad.wav" }, "source=Sidechain" },
    { "SidechainToRobot",
      { "--preset", "Sidechain Classic", "--sidechain", "pad.wav" },
      "source=Robot",
      true },
    { "PowerVoxToRobot", { "--preset", "Power Vox" }, "source=Robot" },
    // The chord voice takes over the held C4's slot and glides to the Robot note, C3.
    { "MidiC4ToRobotC3Loud",
      { "--preset", "Robot Voice", "--set", "source=MIDI", "--midi", "c4.mid" },
      "source=Robot",
      true },
    // The side chain starts from no MIDI note: every band's carrier level at rest.
    { "MidiSilentToSidechain",
      { "--preset", "Robot Voice", "--set", "source=MIDI", "--sidechain", "pad.wav" },
      "source=Sidechain" },
    { "MidiSilentToSidechainLoud",
      { "--preset", "Robot Voice", "--set", "source=MIDI", "--sidechain", "pad.wav" },
      "source=Sidechain",
      true },
};

/**
 * Every change of source from every other, in Robot Voice, at both voice levels: MIDI and Sidechain once
 * with a carrier (a held C3, the saw chord) and once silent (no note, no side chain), since a carrier that
 * starts from silence finds every band's carrier level at rest.
 */
std::vector<ChangeCase> sourceChangeCases()
{
    const char* const sources[] = { "Robot", "Harmony", "MIDI", "Sidechain" };
    std::vector<ChangeCase> cases;
    for (const std::string from : sources)
        for (const std::string to : sources)
            for (const bool sounding : { true, false })
                for (const bool loud : { false, true })
                {
                    const std::string pair = from + to;
                    const bool ownCarriersOnly = pair == "RobotHarmony" || pair == "HarmonyRobot";
                    // A note that starts in another source is dropped: MIDI after Robot or Harmony is silent.
                    const bool silentOnly = pair == "RobotMIDI" || pair == "HarmonyMIDI";
                    if (from == to || (ownCarriersOnly && !sounding) || (silentOnly && sounding))
                        continue;
                    ChangeCase c{ "Source" + from + "To" + to + (sounding ? "" : "Silent")
                                      + (loud ? "Loud" : ""),
                                  { "--preset", "Robot Voice", "--set", "source=" + from },
                                  "source=" + to,
                                  loud };
                    if (sounding)
                        c.settings.insert(c.settings.end(),
                                          { "--midi", "note.mid", "--sidechain", "pad.wav" });
                    cases.push_back(c);
                }
    return cases;
}

/** A MIDI file holding `note` at velocity 100 from the start for longer than the voice lasts (120 bpm). */
void writeHeldNote(const juce::File& file, int note)
{
    juce::MidiMessageSequence notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(100)), 0.0);
    notes.addEvent(juce::MidiMessage::noteOff(1, note), 4.0 * 960.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(notes);
    file.deleteFile();
    juce::FileOutputStream stream(file);
    ASSERT_TRUE(stream.openedOk() && midi.writeTo(stream));
}

class ParameterChange : public ::testing::TestWithParam<ChangeCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.createDirectory());
        // A sung /a/ on D3 (RMS 0.1 or 0.2); a saw chord for the side chain.
        std::vector<float> voice = sungvowel::sing(
            sungvowel::kVowels[0], [](double) { return sungvowel::noteHz(50.0); }, kRate, kVoiceSamples);
        for (float& v : voice)
            v *= GetParam().loud ? 2.0f : 1.0f;
        std::vector<float> pad(static_cast<size_t>(kVoiceSamples));
        for (size_t i = 0; i < pad.size(); ++i)
            pad[i] = float(0.2 * testsignals::sawTriad(double(i) / kRate));
        renderrun::writeFloat(folder.getChildFile("voice.wav"), { voice }, kRate);
        renderrun::writeFloat(folder.getChildFile("pad.wav"), { pad, pad }, kRate);
        writeHeldNote(folder.getChildFile("note.mid"), 48);
        writeHeldNote(folder.getChildFile("c4.mid"), 60);
    }

    void TearDown() override { folder.deleteRecursively(); }

    std::vector<std::vector<float>> renderWith(const std::vector<std::string>& settings,
                                               const juce::StringArray& extra)
    {
        juce::StringArray args{ "voice.wav", "-o",    "out.wav", "--force", "-q",
                                "--format",  "float", "--tail",  "0" };
        for (const std::string& setting : settings)
            args.add(setting);
        args.addArray(extra);
        EXPECT_EQ(renderrun::render(args, folder), 0);
        return renderrun::readChannels(folder.getChildFile("out.wav"));
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("veska-change-render-" + juce::Uuid().toString());
};

// The faults: a new band count ran the old bands' states through the new coefficients; a new chord swept
// or switched voices into bands faster than their carrier levels follow, and the gains burst out; a carrier
// that started from silence met carrier levels at rest, and the gains burst out until they had risen. The
// windows after the first show that a mend does not merely put the burst off.
TEST_P(ParameterChange, LeavesNoClickInThe25msAfterIt)
{
    const ChangeCase& c = GetParam();
    const auto before = renderWith(c.settings, {});
    const auto after = renderWith(c.settings, { "--set", juce::String(c.change) });
    const auto changed =
        renderWith(c.settings, { "--at", juce::String(kChangeSeconds), juce::String(c.change) });
    for (size_t window = 0; window < 3; ++window)
    {
        const size_t from = size_t(kChangeSeconds * kRate) + window * kWindow;
        const ClickFigures quietBefore = measureWindow(before, from);
        const ClickFigures quietAfter = measureWindow(after, from);
        const ClickFigures figures = measureWindow(changed, from);
        const double quietHighDb = std::max(quietBefore.highDb, quietAfter.highDb);
        const double quietStep = std::max(quietBefore.largestStep, quietAfter.largestStep);
        std::printf("[ figures  ] %s, %d..%d ms: above 12 kHz %.1f dB (without the change %.1f, %.1f), "
                    "largest step %.3f (%.3f, %.3f)\n",
                    c.name.c_str(), int(window * 25), int(window * 25 + 25), figures.highDb,
                    quietBefore.highDb, quietAfter.highDb, figures.largestStep, quietBefore.largestStep,
                    quietAfter.largestStep);
        SCOPED_TRACE(testing::Message()
                     << "the " << window * 25 << ".." << window * 25 + 25 << " ms after it");
        EXPECT_LE(figures.highDb, quietHighDb + 3.0);
        EXPECT_LE(figures.largestStep, 2.0 * quietStep);
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, ParameterChange, ::testing::ValuesIn(kChangeCases),
                         [](const auto& testInfo) { return testInfo.param.name; });
INSTANTIATE_TEST_SUITE_P(Sources, ParameterChange, ::testing::ValuesIn(sourceChangeCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

} // namespace
