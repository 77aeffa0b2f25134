#include "../plugin/TypedTextCases.h"
#include "HostTestSupport.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
const char* const kParameterNames[] = { "Source",  "Chord",     "Robot Note", "Bands",      "Formant",
                                        "Wave",    "Noise",     "Ensemble",   "Octave",     "Attack",
                                        "Release", "Sibilance", "Resonance",  "Snap",       "Hold",
                                        "Mix",     "Width",     "Output",     "Gain Match", "Compare (Dry)" };

/** One block through the plug-in: an LV2 host delivers parameter changes only while processing. */
void processOneBlock(juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> audio(
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
    audio.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(audio, midi);
}

struct HostFixture : ::testing::Test
{
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& formatName)
    {
        juce::String error;
        auto instance = loader.load(formatName, 48000.0, 512, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return instance;
    }

    hosttest::PluginLoader loader;
    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};

class HostedPlugin : public HostFixture, public ::testing::WithParamInterface<const char*>
{
};

/** The plug-in's twenty parameters in our order, found by name: JUCE's LV2 host lists parameters
    alphabetically and adds a bypass of its own, while VST3 keeps the plug-in's order. */
std::vector<juce::AudioProcessorParameter*> ourParameters(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> found;
    for (const char* name : kParameterNames)
        if (auto* parameter = hosttest::parameterNamed(plugin, name))
            found.push_back(parameter);
    return found;
}
} // namespace

TEST_P(HostedPlugin, ShowsItsNameParametersAndPrograms)
{
    auto plugin = load(GetParam());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "VESKA Vocoder");

    EXPECT_EQ(ourParameters(*plugin).size(), 20u);
    if (juce::String(GetParam()) == "VST3")
    {
        const auto& parameters = plugin->getParameters();
        ASSERT_GE(parameters.size(), 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(parameters[i]->getName(100), kParameterNames[i]) << i;
    }

    ASSERT_EQ(plugin->getNumPrograms(), 11);
    juce::StringArray expected, shown;
    for (int i = 0; i < 11; ++i)
    {
        expected.add(kPresets[size_t(i)].name);
        shown.add(plugin->getProgramName(i));
    }
    // An LV2 host lists presets in its own order; VST3 keeps the plug-in's.
    if (juce::String(GetParam()) == "LV2")
    {
        expected.sort(false);
        shown.sort(false);
    }
    EXPECT_EQ(shown, expected);
}

TEST_P(HostedPlugin, StateSurvivesASaveInOneInstanceAndARestoreInAnother)
{
    auto first = load(GetParam());
    ASSERT_NE(first, nullptr);
    const auto parameters = ourParameters(*first);
    ASSERT_EQ(parameters.size(), 20u);
    // Move every parameter to an end it does not start at.
    std::vector<float> edited;
    for (auto* parameter : parameters)
    {
        edited.push_back(parameter->getValue() > 0.5f ? 0.0f : 1.0f);
        parameter->setValueNotifyingHost(edited.back());
    }

    processOneBlock(*first);
    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = load(GetParam());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), int(state.getSize()));
    processOneBlock(*second);

    const auto restored = ourParameters(*second);
    ASSERT_EQ(restored.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_NEAR(restored[i]->getValue(), edited[i], 1e-4f) << kParameterNames[i];
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin, ::testing::Values("VST3", "LV2"));

TEST_F(HostFixture, Vst3ShowsTheProcessorsValueTexts)
{
    auto plugin = load("VST3");
    ASSERT_NE(plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_GE(parameters.size(), 20);
    struct TextRow
    {
        int index;
        float plainFraction; // normalised value
        const char* text;
    };
    const TextRow rows[] = {
        { 2, 0.5f, "C3" },      // note 48 sits in the middle of 24..72
        { 4, 0.5f, "Natural" }, // formant 0
        { 17, 0.5f, "0.0 dB" }, // output 0 dB
        { 15, 1.0f, "100%" },   // mix
    };
    for (const auto& row : rows)
        EXPECT_EQ(parameters[row.index]->getText(row.plainFraction, 32), row.text) << row.index;
}

// A host's text entry reaches the plug-in's reader of typed texts through the VST3 wrapper, and reads
// the texts the editor and veska-render read; a text it refuses keeps the present value.
TEST_F(HostFixture, Vst3ReadsTypedTextsAsTheEditorAndCommandLineDo)
{
    auto plugin = load("VST3");
    ASSERT_NE(plugin, nullptr);
    VocoderProcessor ranges; // the hosted parameters answer in 0..1; this gives the plain values
    for (const auto& c : typedtext::kCases)
    {
        SCOPED_TRACE(std::string(c.id) + " = \"" + c.text + "\"");
        const auto at = std::find_if(paramid::all.begin(), paramid::all.end(),
                                     [&](const char* id) { return juce::String(id) == c.id; });
        ASSERT_NE(at, paramid::all.end());
        auto* hosted = hosttest::parameterNamed(*plugin, kParameterNames[at - paramid::all.begin()]);
        ASSERT_NE(hosted, nullptr);
        auto& parameter = *ranges.parameters.getParameter(c.id);
        EXPECT_NEAR(parameter.convertFrom0to1(hosted->getValueForText(c.text)), c.plain, 1e-4f);
    }

    auto* wave = hosttest::parameterNamed(*plugin, "Wave");
    ASSERT_NE(wave, nullptr);
    wave->setValueNotifyingHost(0.5f);
    processOneBlock(*plugin);
    EXPECT_NEAR(wave->getValueForText("Sqare"), 0.5f, 1e-4f);
}
