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

/** When an --at change acts: seconds from the start of the render, or an exact sample. */
struct RenderTime
{
    double seconds = 0.0;
    /** Set when the time was given in samples ("120000smp"); then seconds is not read. */
    std::optional<juce::int64> sample;

    /** The sample at a processing rate: seconds rounded to the nearest sample, as MIDI events are. */
    [[nodiscard]] juce::int64 sampleAt(double rate) const;
    /** The time as the user gave it, for messages: "2.5 s" or "120000 smp". */
    [[nodiscard]] juce::String text() const;
};

/** One --at TIME ID=VALUE: a parameter change on one sample while rendering. */
struct TimedAssignment
{
    RenderTime time;
    ParameterAssignment assignment;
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
    /** In the order given; the renderer orders them by time, keeping that order within one sample. */
    std::vector<TimedAssignment> changes;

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
