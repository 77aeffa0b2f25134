#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** Sample format of the output WAV file. */
enum class SampleFormat
{
    Int16,
    Int24,
    Float32
};

/** One --set ID=VALUE, applied in the order given. */
struct ParameterAssignment
{
    juce::String id;
    juce::String text;
};

/** Everything one run of veska-render was asked to do. */
struct RenderJob
{
    bool showHelp = false;
    bool listPresets = false;
    bool listParams = false;

    std::optional<juce::File> voice;
    std::optional<juce::File> output;
    std::optional<juce::File> sidechain;
    std::optional<juce::File> midi;
    std::optional<juce::File> stateIn;
    std::optional<juce::File> stateOut;

    std::optional<juce::String> preset;
    std::optional<juce::String> savePreset; // a user preset's name
    std::vector<ParameterAssignment> assignments;

    std::optional<double> sampleRate; // processing rate; the voice's own rate when not given
    int blockSize = 512;
    double tailSeconds = 1.0;
    SampleFormat format = SampleFormat::Int24;
    bool force = false;
    bool quiet = false;
};

/** Reads the arguments (without the program name). Throws UsageError for anything it cannot use;
    files are only named here, their checks come later. */
[[nodiscard]] RenderJob parseCommandLine(const juce::StringArray& arguments);

/** The --help text. */
[[nodiscard]] juce::String usageText();
