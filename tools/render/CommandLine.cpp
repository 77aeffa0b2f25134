/*
 * Turns the argument list into a RenderJob in one pass from left to right. parseCommandLine takes
 * each option from an ArgumentReader and passes the text of its value to a converter, which
 * returns a typed value or throws UsageError naming the option or quoting the text. Once the list
 * is used up, checkJobIsComplete judges the options together. No file is opened here; paths are
 * only resolved. RenderTime keeps seconds and sample counts apart because the processing rate may
 * not be known until later.
 */
#include "CommandLine.h"

#include "ParameterText.h"

#include <cmath>
#include <cstdlib>

namespace
{
// blockSizeArgument reads at most six digits, so a limit above 999999 would need that length test
// raised too.
constexpr int kMaxBlockSize = 65536;
// The same bounds are written out in the --rate error message and in usageText(), so change all
// three together.
constexpr double kMinRate = 8000.0, kMaxRate = 384000.0;
constexpr double kMaxTailSeconds = 600.0;

/** Walks the argument list; an option's value is the next argument or the text after "=". */
class ArgumentReader
{
public:
    // Keeps a reference to the list, which must therefore outlive the reader.
    explicit ArgumentReader(const juce::StringArray& argumentsIn)
        : arguments(argumentsIn)
    {
    }

    // Looks at whole arguments only; an inline value still waiting to be read does not count.
    [[nodiscard]] bool done() const { return position >= arguments.size(); }

    /** The next argument, split into option name and inline value ("--block=64"). */
    juce::String next()
    {
        // Moves on without a bounds check, so call done() first.
        auto argument = arguments[position++];
        // Cleared for each argument, or an inline value that the previous option left unread would
        // be handed to this one.
        inlineValue.reset();
        // Only arguments starting with two dashes are split. A voice file called "a=b.wav" stays
        // whole, and "-o=x.wav" is not read as -o.
        if (argument.startsWith("--") && argument.contains("="))
        {
            // Cuts at the first "=" only: "--set=bands=32" becomes the option "--set" with the
            // value "bands=32".
            inlineValue = argument.fromFirstOccurrenceOf("=", false, false);
            argument = argument.upToFirstOccurrenceOf("=", false, false);
        }
        return argument;
    }

    juce::String value(const juce::String& option)
    {
        // Taking the inline value also clears it, so a second call moves on to the list. For
        // "--at=2.5 bands=32" the first call returns "2.5" and the second "bands=32".
        if (inlineValue)
            return *std::exchange(inlineValue, std::nullopt);
        if (done())
            throw UsageError(option + " needs a value");
        // The argument is taken whatever it looks like, so a value may begin with a dash, such as
        // a negative number.
        return arguments[position++];
    }

    /** Flags take no value; "--force=yes" is a mistake worth telling. */
    void noValue(const juce::String& option) const
    {
        if (inlineValue)
            throw UsageError(option + " takes no value");
    }

private:
    const juce::StringArray& arguments;
    int position = 0;
    std::optional<juce::String> inlineValue;
};

double numberArgument(const juce::String& option, const juce::String& text)
{
    const auto trimmed = text.trim();
    // The character test comes first because getDoubleValue reads as far as it can: "48k" would
    // otherwise pass as 48. It also keeps out words such as "nan". Ranges are left to the caller.
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789.+-eE"))
        throw UsageError(option + ": " + text.quoted() + " is not a number");
    const double value = trimmed.getDoubleValue();
    if (!std::isfinite(value))
        throw UsageError(option + ": " + text.quoted() + " is not a number");
    return value;
}

int blockSizeArgument(const juce::String& text)
{
    const auto trimmed = text.trim();
    // Text that is not plain digits becomes 0, which the range test below refuses with the same
    // message. Six digits at most keep getIntValue from overflowing; "65537" is converted and then
    // refused as too large.
    const int value = trimmed.containsOnly("0123456789") && trimmed.length() <= 6 ? trimmed.getIntValue() : 0;
    if (value < 1 || value > kMaxBlockSize)
        throw UsageError("--block: " + text.quoted() + " is not a block size from 1 to "
                         + juce::String(kMaxBlockSize));
    return value;
}

SampleFormat formatArgument(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "16")
        return SampleFormat::Int16;
    if (t == "24")
        return SampleFormat::Int24;
    // A bare "32" means floating point here; there is no 32-bit integer format.
    if (t == "float" || t == "32f" || t == "32")
        return SampleFormat::Float32;
    throw UsageError("--format: " + text.quoted() + " is not 16, 24 or float");
}

// Shared by --set and --at; option only serves the error message. The ID is trimmed but the value
// is kept as typed, and neither is checked against the real parameters here.
ParameterAssignment assignmentArgument(const juce::String& text, const juce::String& option)
{
    if (!text.contains("="))
        throw UsageError(option + ": " + text.quoted() + " is not ID=VALUE");
    return { text.upToFirstOccurrenceOf("=", false, false).trim(),
             text.fromFirstOccurrenceOf("=", false, false) };
}

/** "2.5", "2.5 s", "250ms" or "120000smp": seconds or milliseconds as any number, samples whole. */
RenderTime timeArgument(const juce::String& text)
{
    const auto trimmed = text.trim().toLowerCase();
    // The longest run of number characters is the number and the rest is the unit: "250ms" gives
    // "250" and "ms". Lower case was applied first, so "1E3" and "250MS" work too.
    const auto number = trimmed.initialSectionContainingOnly("0123456789.+-e");
    const auto unit = trimmed.substring(number.length()).trim();
    const auto numberText = number.toStdString();
    char* end = nullptr;
    const double value = numberText.empty() ? 0.0 : std::strtod(numberText.c_str(), &end);
    // strtod must use up the whole text. "1-2" has only permitted characters, but reading stops
    // after the 1, so it is refused.
    const bool readsAsNumber = !numberText.empty() && end == numberText.c_str() + numberText.size();
    if (!readsAsNumber || !std::isfinite(value)
        || (unit.isNotEmpty() && unit != "s" && unit != "ms" && unit != "smp"))
        throw UsageError("--at: " + text.quoted()
                         + " is not a time: give seconds (2.5, 2.5s, 250ms) or samples (120000smp)");
    // Tested before the unit is looked at, so "-5smp" is refused here as well.
    if (value < 0.0)
        throw UsageError("--at: " + text.quoted() + " lies before the start");

    RenderTime time;
    if (unit == "smp")
    {
        // "1e3smp" and "12.0smp" are valid numbers but are refused, as a sample position must be
        // written in digits alone. Fifteen digits fit easily in 64 bits.
        if (!number.containsOnly("0123456789") || number.length() > 15)
            throw UsageError("--at: " + text.quoted() + " is not a whole number of samples");
        time.sample = number.getLargeIntValue();
    }
    else
        time.seconds = unit == "ms" ? value * 0.001 : value;
    return time;
}

juce::File fileArgument(const juce::String& text)
{
    // An empty name would resolve to the working directory itself, so it is stopped here. A
    // relative path is taken from that directory, and an absolute one is used as it stands.
    if (text.isEmpty())
        throw UsageError("an empty file name was given");
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

void checkJobIsComplete(const RenderJob& job)
{
    // Help and listings need no files, so they skip every check below.
    if (job.showHelp || job.listPresets || job.listParams)
        return;
    // Without a voice, a run is only useful if it saves a state or a preset. Past this test, a
    // missing voice means such a saving run, and the later tests refuse options that only
    // rendering uses.
    if (!job.voice && !job.stateOut && !job.savePreset)
        throw UsageError("no voice file given (see --help)");
    if (job.voice && !job.output)
        throw UsageError("no output file given: add -o OUT.wav");
    if (!job.voice && job.output)
        throw UsageError("-o needs a voice file to render");
    if (!job.voice && (job.sidechain || job.midi))
        throw UsageError("--sidechain and --midi need a voice file to render");
    if (!job.voice && !job.changes.empty())
        throw UsageError("--at needs a voice file to render");
}
} // namespace

juce::int64 RenderTime::sampleAt(double rate) const
{
    // A sample count ignores the rate. Seconds round to the nearest sample, halves away from zero:
    // 0.25 s at 22050 Hz is 5512.5, which gives 5513.
    return sample ? *sample : juce::int64(std::llround(seconds * rate));
}

juce::String RenderTime::text() const
{
    // A time given in milliseconds is shown in seconds, since only the converted value is kept:
    // 250ms reads "0.25 s".
    return sample ? juce::String(*sample) + " smp" : juce::String(seconds) + " s";
}

// A repeated single-value option overwrites the earlier one, while --set and --at add to their
// lists. A second voice file is an error. Unknown arguments starting with a dash are refused,
// except a lone "-", which counts as a file name.
RenderJob parseCommandLine(const juce::StringArray& arguments)
{
    RenderJob job;
    ArgumentReader reader(arguments);
    while (!reader.done())
    {
        const auto option = reader.next();
        if (option == "-h" || option == "--help")
            job.showHelp = true;
        else if (option == "--list-presets")
            job.listPresets = true;
        else if (option == "--list-params")
            job.listParams = true;
        else if (option == "-o" || option == "--output")
            job.output = fileArgument(reader.value(option));
        else if (option == "-p" || option == "--preset")
            job.preset = reader.value(option);
        else if (option == "-s" || option == "--set")
            job.assignments.push_back(assignmentArgument(reader.value(option), "--set"));
        else if (option == "--at")
        {
            const auto time = timeArgument(reader.value(option));
            // --at takes two values. Checking here lets the message name the time already read,
            // instead of the general one from value().
            if (reader.done())
                throw UsageError("--at " + time.text() + " needs ID=VALUE after the time");
            job.changes.push_back({ time, assignmentArgument(reader.value(option), option) });
        }
        else if (option == "--sidechain")
            job.sidechain = fileArgument(reader.value(option));
        else if (option == "--midi")
            job.midi = fileArgument(reader.value(option));
        else if (option == "--state")
            job.stateIn = fileArgument(reader.value(option));
        else if (option == "--save-state")
            job.stateOut = fileArgument(reader.value(option));
        else if (option == "--save-preset")
            job.savePreset = reader.value(option);
        else if (option == "--rate")
        {
            const double rate = numberArgument(option, reader.value(option));
            if (rate < kMinRate || rate > kMaxRate)
                throw UsageError("--rate: " + juce::String(rate) + " Hz is outside 8000..384000");
            job.sampleRate = rate;
        }
        else if (option == "--block")
            job.blockSize = blockSizeArgument(reader.value(option));
        else if (option == "--tail")
        {
            // Stored before it is tested, which does no harm: the exception abandons the whole
            // job.
            job.tailSeconds = numberArgument(option, reader.value(option));
            if (job.tailSeconds < 0.0 || job.tailSeconds > kMaxTailSeconds)
                throw UsageError("--tail: give 0 to 600 seconds");
        }
        else if (option == "--format")
            job.format = formatArgument(reader.value(option));
        else if (option == "--force")
        {
            reader.noValue(option);
            job.force = true;
        }
        else if (option == "-q" || option == "--quiet")
            job.quiet = true;
        else if (option.startsWith("-") && option != "-")
            throw UsageError("unknown option " + option + " (see --help)");
        else if (!job.voice)
            job.voice = fileArgument(option);
        else
            throw UsageError("more than one voice file given: " + option);
    }
    // Has to wait for the end of the loop, because options may come in any order.
    checkJobIsComplete(job);
    return job;
}

juce::String usageText()
{
    // The limits and defaults in this text are typed by hand. Keep them in step with the constants
    // above and the initial values in RenderJob.
    return R"(veska-render: runs VESKA Vocoder offline over audio files, exactly as a host would.

Usage:
  veska-render VOICE -o OUT.wav [options]
  veska-render [--state FILE] [--preset P] [--set ID=VALUE]... --save-state FILE
  veska-render [--state FILE] [--preset P] [--set ID=VALUE]... --save-preset NAME
  veska-render --list-presets | --list-params

The voice (WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis or CAF; mono or stereo; 1000..768000 Hz) goes to
the main input. The output is a stereo WAV file holding the voice's length plus the tail. A file
whose header claims more than it holds is rendered for what it holds, with a note.

Settings, applied in this order:
  --state FILE          load a saved state block (as --save-state writes it; at most 16 MiB)
  -p, --preset P        factory preset by index (0..10) or name, e.g. "Robot Voice", or a user
                        preset by name (a factory name wins when both have it)
  -s, --set ID=VALUE    a parameter by ID, as a plain value or as the parameter shows it:
                        source=MIDI  bands=16  attack="12 ms"  note=C4  formant=Natural  snap=off
  --save-state FILE     write the state block after the settings are applied (without --at changes)
  --save-preset NAME    write the settings as a user preset, the one the plug-in's preset box lists
                        (in $XDG_DATA_HOME/VESKA Vocoder/Presets; with --force it replaces one)

Changes while rendering, each on its exact sample (the block is split there, as a host's automation
does); repeatable, in time order, and in the order given within one sample:
  --at TIME ID=VALUE    TIME in seconds (2.5, 2.5s, 250ms) or samples (120000smp); VALUE as for --set:
                        --at 2.5 bands=32  --at 120000smp chord=MAJOR  --at 1s source=MIDI

Inputs:
  --sidechain FILE      carrier for the side-chain input (mono or stereo). Another sample rate is
                        resampled; a shorter carrier is followed by silence, a longer one is cut.
  --midi FILE           standard MIDI file played to the MIDI source, every event on its exact sample

Rendering:
  --rate HZ             processing rate (8000..384000; default: the voice's rate); inputs are resampled
  --block N             block size handed to the processor, 1..65536 (default 512)
  --tail SECONDS        rendered after the voice ends (default 1, the plug-in's tail)
  --format 16|24|float  output sample format (default 24)
  --force               replace existing output files and a user preset of the same name
  -q, --quiet           no summary line, no progress bar

Exit codes: 0 done, 2 a problem with the command line or an input file, 1 a failure while writing.
Nothing is written under the final names unless the whole run succeeds; an output that another
program creates meanwhile is kept (exit 1) unless --force.
)";
}
