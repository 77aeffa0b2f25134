#pragma once

// Signals, output checks and a hosted-plug-in fixture shared by the validation tests.

#include "../host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace validation
{
/** Display names of the twenty parameters, in the plug-in's order. */
inline const char* const kParameterNames[] = { "Source",    "Chord",  "Robot Note", "Bands",
                                               "Formant",   "Wave",   "Noise",      "Ensemble",
                                               "Octave",    "Attack", "Release",    "Sibilance",
                                               "Resonance", "Snap",   "Hold",       "Mix",
                                               "Width",     "Output", "Gain Match", "Compare (Dry)" };
constexpr int kSourceIndex = 0;
constexpr int kOutputIndex = 17;

/** Normalised "source" values of Robot, Harmony, MIDI and Sidechain (four items). */
constexpr float kSourceValues[] = { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f };
inline const char* const kSourceNames[] = { "Robot", "Harmony", "MIDI", "Sidechain" };

/** Seconds of audio for the long automation runs: a minute, unless a slow build asks for less. */
inline double automationSeconds()
{
    const char* text = std::getenv("VESKA_VALIDATION_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 60.0;
    return seconds > 0.0 ? seconds : 60.0;
}

/** A voice-like test input: a 185 Hz vowel-ish harmonic tone with a little breath, peak below 0.6. */
class VoiceSignal
{
public:
    explicit VoiceSignal(double sampleRate)
        : step(185.0 / sampleRate)
    {
    }

    float next()
    {
        phase += step;
        phase -= std::floor(phase);
        noise = noise * 1664525u + 1013904223u;
        const double breath = static_cast<double>(static_cast<int32_t>(noise)) / 2147483648.0;
        const double w = 2.0 * 3.14159265358979323846 * phase;
        return static_cast<float>(0.3 * std::sin(w) + 0.15 * std::sin(3.0 * w) + 0.1 * std::sin(4.0 * w)
                                  + 0.02 * breath);
    }

private:
    double step;
    double phase = 0.0;
    uint32_t noise = 12345;
};

/** Counts what the output must never hold. */
struct OutputCheck
{
    int64_t nonFinite = 0;
    int64_t denormal = 0;
    int64_t aboveFullScale = 0;
    float peak = 0.0f;

    void scan(const juce::AudioBuffer<float>& buffer, int channels)
    {
        for (int c = 0; c < juce::jmin(channels, buffer.getNumChannels()); ++c)
        {
            const float* x = buffer.getReadPointer(c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (!std::isfinite(x[i]))
                {
                    ++nonFinite;
                    continue;
                }
                if (std::fpclassify(x[i]) == FP_SUBNORMAL)
                    ++denormal;
                const float magnitude = std::abs(x[i]);
                if (magnitude > 1.0f)
                    ++aboveFullScale;
                peak = juce::jmax(peak, magnitude);
            }
        }
    }
};

/** Fills the input channels of buffer: voice on the main input, a saw on the side chain. */
inline void fillInputs(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& buffer, VoiceSignal& voice,
                       double& sawPhase, double sawStep)
{
    const int mainIns = plugin.getBusCount(true) > 0 ? plugin.getChannelCountOfBus(true, 0) : 0;
    const int ins = plugin.getTotalNumInputChannels();
    buffer.clear();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float v = voice.next();
        sawPhase += sawStep;
        sawPhase -= std::floor(sawPhase);
        const float s = static_cast<float>(0.8 * (2.0 * sawPhase - 1.0));
        for (int c = 0; c < juce::jmin(ins, buffer.getNumChannels()); ++c)
            buffer.setSample(c, i, c < mainIns ? v : s);
    }
}

/** The twenty parameters of a hosted instance in the plug-in's order, found by name. */
inline std::vector<juce::AudioProcessorParameter*> ourParameters(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> found;
    for (const char* name : kParameterNames)
        if (auto* parameter = hosttest::parameterNamed(plugin, name))
            found.push_back(parameter);
    return found;
}

/** Loads the built plug-in in a format named by the test parameter. */
class HostedFixture : public ::testing::Test
{
public:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

protected:
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& format, double rate = 48000.0,
                                                    int block = 512)
    {
        juce::String error;
        auto plugin = loader.load(format, rate, block, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    static int channelsOf(juce::AudioProcessor& plugin)
    {
        return juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    }

    hosttest::PluginLoader loader;
    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};
} // namespace validation
