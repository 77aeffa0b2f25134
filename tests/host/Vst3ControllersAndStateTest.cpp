// The built VST3 as a host meets it through its own interfaces: the MIDI controllers that reach the
// MIDI source only through the controller's IMidiMapping (VST3 carries no controller events, so a
// host turns a controller into a change of the parameter the plug-in names for it), the parameters
// the host is shown, and a session saved by an earlier build.

#include "Vst3RawHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

using namespace Steinberg;
using namespace rawhost;

namespace
{
double rmsDb(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float s : samples)
        sum += double(s) * s;
    return 10.0 * std::log10(std::max(sum / double(samples.size()), 1e-30));
}

class Vst3Instance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(Module::get().factory, nullptr) << "the VST3 module did not load";
        plugin.emplace(hostApp, nullptr);
        ASSERT_TRUE(plugin->ready());
    }

    void TearDown() override { plugin.reset(); }

    HostApplication hostApp;
    std::optional<Instance> plugin;
};

//==============================================================================
// MIDI controllers through the host's mapping

/** A voice rich enough to open every band: a 110 Hz pulse train at -12 dBFS peaks. */
void fillVoice(Block& block, int& phase)
{
    constexpr int period = 48000 / 110;
    for (int i = 0; i < kBlock; ++i, ++phase)
    {
        const float s = (phase % period) < 8 ? 0.25f : 0.0f;
        block.left[static_cast<size_t>(i)] = s;
        block.right[static_cast<size_t>(i)] = s;
    }
}

struct ControllerCase
{
    int16 controller;
    int16 channel; // 0..15, as VST3 counts them
    double value;  // the controller's value / 127, as the host hands it on
    bool releases;
};

class Vst3MidiControllers : public Vst3Instance
{
protected:
    /** Plays `seconds` of voice with the held notes; returns the RMS of the last 100 ms in dBFS. */
    double play(double seconds, ParamChanges& changes, EventList* events = nullptr)
    {
        const int blocks = static_cast<int>(seconds * kRate / kBlock);
        const int tailBlocks = static_cast<int>(0.1 * kRate / kBlock);
        std::vector<float> tail;
        for (int b = 0; b < blocks; ++b)
        {
            Block block;
            fillVoice(block, phase);
            plugin->process(changes, block, events);
            changes.clear();
            if (events != nullptr)
                events->clear();
            if (b >= blocks - tailBlocks)
            {
                tail.insert(tail.end(), block.outLeft.begin(), block.outLeft.end());
                tail.insert(tail.end(), block.outRight.begin(), block.outRight.end());
            }
        }
        return rmsDb(tail);
    }

    bool isShown(Vst::ParamID id) const
    {
        for (int32 i = 0; i < plugin->controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            if (plugin->controller->getParameterInfo(i, info) == kResultOk && info.id == id)
                return true;
        }
        return false;
    }

    int phase = 0;
};

// Held notes on the MIDI source sound at about -25 dBFS from this voice (measured: -25.1); after
// all-notes-off or all-sound-off on any channel the voices release (70 ms by default), so one
// second later the output is below -120 dBFS (measured: -176). Other controllers leave the notes
// sounding.
TEST_F(Vst3MidiControllers, AllNotesOffAndAllSoundOffThroughTheHostsMappingReleaseTheVoices)
{
    // Ardour 7.3 asks for 64, 121 and 123 on every channel and sends them when the transport stops.
    const ControllerCase cases[]{
        { Vst::kCtrlAllNotesOff, 0, 0.0, true },      { Vst::kCtrlAllSoundsOff, 15, 0.0, true },
        { Vst::kCtrlAllNotesOff, 9, 0.0, true },      { Vst::kCtrlSustainOnOff, 0, 1.0, false },
        { Vst::kCtrlResetAllCtrlers, 0, 0.0, false }, { Vst::kPitchBend, 0, 0.0, false }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "controller " << c.controller << " channel " << c.channel);
        TearDown();
        SetUp();
        phase = 0;
        Vst::IMidiMapping* mapping = nullptr;
        plugin->controller->queryInterface(Vst::IMidiMapping::iid, reinterpret_cast<void**>(&mapping));
        ASSERT_NE(mapping, nullptr) << "no IMidiMapping: a VST3 host has no way to pass controllers on";

        ParamChanges changes;
        changes.set(plugin->id("Source"), 2.0 / 3.0); // MIDI
        // Only the voices reach the output: the first program mixes in 20 % dry, some noise and
        // the voice's own sibilance.
        changes.set(plugin->id("Mix"), 1.0);
        changes.set(plugin->id("Noise"), 0.0);
        changes.set(plugin->id("Sibilance"), 0.0);
        EventList notes;
        for (const int16 pitch : { 48, 55, 60 })
            notes.noteOn(c.channel, pitch, 0.8f);
        const double sounding = play(0.5, changes, &notes);
        EXPECT_GT(sounding, -35.0) << "the held notes should sound";

        // What a host does with the controller: the parameter it is mapped to takes the value.
        Vst::ParamID id = Vst::kNoParamId;
        const bool mapped =
            mapping->getMidiControllerAssignment(0, c.channel, c.controller, id) == kResultTrue;
        mapping->release();
        if (mapped)
        {
            EXPECT_TRUE(isShown(id)) << "the controller is mapped to parameter " << id
                                     << ", which the host is not shown";
            changes.set(id, c.value);
        }
        else
        {
            EXPECT_FALSE(c.releases) << "the controller is not mapped, so it never reaches the voices";
        }

        const double after = play(1.0, changes);
        if (c.releases)
            EXPECT_LT(after, -120.0) << "the voices still sound " << (after - sounding) << " dB from held";
        else
            EXPECT_NEAR(after, sounding, 3.0) << "the controller changed what the held notes sound like";
    }
}

// The twenty parameters of the product, bypass and the program list, plus the two all-off
// controllers and the one that takes every other controller the host maps.
TEST_F(Vst3Instance, TheHostIsShownTheProductsParametersAndTheControllersItAnswers)
{
    EXPECT_EQ(plugin->controller->getParameterCount(), 20 + 1 + 1 + 3);
}

//==============================================================================
// A session saved by an earlier build

/** Normalised value the fixture holds for each parameter, and the plain value it means. */
struct SavedValue
{
    const char* title;
    const char* id;
    double normalised;
    double plain;
};

// Every value away from its default and from the first program's. Attack and Release are skewed (0.4): 0.5
// normalised is start + (end - start) * 0.5^2.5, snapped to the step: 0.5 + 99.5 * 0.17678 = 18.09 -> 18.1
// ms, 10 + 990 * 0.17678 = 185.0 -> 185 ms.
constexpr std::array<SavedValue, 20> kSaved{ {
    { "Source", "source", 2.0 / 3.0, 2.0 },
    { "Chord", "chord", 6.0 / 7.0, 6.0 },
    { "Robot Note", "note", 0.75, 60.0 },
    { "Bands", "bands", 0.2, 1.0 },
    { "Formant", "formant", 15.5 / 24.0, 3.5 },
    { "Wave", "wave", 0.25, 25.0 },
    { "Noise", "noise", 0.125, 12.5 },
    { "Ensemble", "ensemble", 0.8, 80.0 },
    { "Octave", "octave", 1.0, 4.0 },
    { "Attack", "attack", 0.5, 18.1 },
    { "Release", "release", 0.5, 185.0 },
    { "Sibilance", "sibilance", 0.6, 60.0 },
    { "Resonance", "resonance", 0.9, 90.0 },
    { "Snap", "snap", 0.0, 0.0 },
    { "Hold", "hold", 1.0, 1.0 },
    { "Mix", "mix", 0.37, 37.0 },
    { "Width", "width", 0.5, 75.0 },
    { "Output", "output", 0.375, -6.0 },
    { "Gain Match", "gain_match", 1.0, 1.0 },
    { "Compare (Dry)", "compare", 1.0, 1.0 },
} };

// The fixture is the component state of 0.1.0 (commit f56feb9, every MIDI controller of every
// channel a parameter) holding kSaved; VESKA_WRITE_VST3_STATE=<file> makes it again from the build
// under test. The host restores it as Ardour does: component, then controller.
TEST_F(Vst3Instance, ASessionSavedByAnEarlierBuildRestoresEveryValue)
{
    if (const char* writeTo = std::getenv("VESKA_WRITE_VST3_STATE"))
    {
        ParamChanges changes;
        for (const auto& v : kSaved)
            changes.set(plugin->id(v.title), v.normalised);
        plugin->process(changes);
        Chunk chunk;
        plugin->component->getState(&chunk);
        std::ofstream(writeTo, std::ios::binary)
            .write(chunk.bytes.data(), std::streamsize(chunk.bytes.size()));
        GTEST_SKIP() << "wrote " << writeTo;
    }

    std::ifstream file(VESKA_HOST_TEST_DATA "/vst3-state-0.1.0.bin", std::ios::binary);
    ASSERT_TRUE(file.good()) << "fixture missing";
    Chunk chunk;
    chunk.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());

    ASSERT_EQ(plugin->component->setState(&chunk), kResultOk);
    chunk.rewind();
    plugin->controller->setComponentState(&chunk);
    ParamChanges none;
    plugin->process(none);

    const auto state = savedPlainValues(*plugin);
    for (const auto& v : kSaved)
    {
        // Within half a step of the snapped plain value (0.1 of Attack's 99.5 ms is 1e-3).
        EXPECT_NEAR(plugin->controller->getParamNormalized(plugin->id(v.title)), v.normalised, 5e-4)
            << v.title << " as the host reads it";
        ASSERT_EQ(state.count(v.id), 1u) << v.id << " missing from a fresh saved state";
        EXPECT_NEAR(state.at(v.id), v.plain, 1e-4) << v.id << " in a fresh saved state";
    }
}
} // namespace
