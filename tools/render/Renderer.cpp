#include "Renderer.h"

#include "AudioFileReader.h"
#include "FileSafety.h"
#include "ParameterText.h"
#include "PluginProcessor.h"
#include "UserPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <unistd.h>

// A sig_atomic_t can be set from a signal handler. The render loop polls it once per block and
// leaves by an exception, which lets the staged output clean up after itself.
volatile std::sig_atomic_t renderInterrupted = 0;

namespace
{
// The processor takes a state of any size its int argument holds; ours are under a kilobyte, and a
// newer version's with more parameters stays far below this.
constexpr juce::int64 kMaxStateBytes = 16 * 1024 * 1024;
constexpr juce::int64 kMaxMidiBytes = 64 * 1024 * 1024; // hours of dense MIDI
// Limits on the rate the processor runs at, not on the file's own rate: a 4000 Hz file is accepted
// when a rate such as 48000 is requested.
constexpr double kMinProcessingRate = 8000.0, kMaxProcessingRate = 384000.0;
constexpr double kProgressAboveSeconds = 30.0; // shorter renders finish before a bar would help

/** A file as the user most likely named it: relative below the working folder, else in full. */
juce::String shownName(const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return (file.isAChildOf(here) ? file.getRelativePathFrom(here) : file.getFullPathName()).quoted();
}

//==============================================================================
// File checks, all made before anything is rendered or written.

bool sameFile(const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    // The overloads taking an error_code report trouble through it instead of throwing
    // filesystem_error, which callers here do not expect.
    std::error_code error;
    const fs::path pa = a.getFullPathName().toStdString(), pb = b.getFullPathName().toStdString();
    // For two existing files the identity is compared rather than the path, so symbolic and hard
    // links to one file count as the same.
    if (fs::exists(pa, error) && fs::exists(pb, error))
        return fs::equivalent(pa, pb, error);
    // With at least one file missing only the paths can be compared. Resolving them first makes
    // "out/../a.wav" equal "a.wav" when out is a real folder.
    return fs::weakly_canonical(pa, error) == fs::weakly_canonical(pb, error);
}

void checkReadable(const juce::File& file, const char* role)
{
    // Existence is tested first so that a mistyped name gets its own message instead of "cannot be
    // read".
    if (!file.exists())
        throw UsageError(juce::String(role) + " " + shownName(file) + " does not exist");
    if (file.isDirectory())
        throw UsageError(juce::String(role) + " " + shownName(file) + " is a folder, not a file");
    if (!file.hasReadAccess())
        throw UsageError(juce::String(role) + " " + shownName(file) + " cannot be read");
}

void checkWritable(const juce::File& file, const char* role, bool force)
{
    if (file.isDirectory())
        throw UsageError(juce::String(role) + " " + shownName(file) + " is a folder");
    if (!file.getParentDirectory().isDirectory())
        throw UsageError(juce::String(role) + " folder " + shownName(file.getParentDirectory())
                         + " does not exist");
    // Renaming over a device or a pipe would replace it, not write into it (as root: /dev/null).
    std::error_code error;
    // This follows symbolic links, so a link to a device is judged by the device. A missing target
    // yields a "not found" status, which passes the test below.
    const auto status = std::filesystem::status(file.getFullPathName().toStdString(), error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw UsageError(juce::String(role) + " " + shownName(file) + " is not a regular file");
    if (file.existsAsFile() && !force)
        throw UsageError(juce::String(role) + " " + shownName(file) + " exists; add --force to replace it");
}

void checkFiles(const RenderJob& job)
{
    // The role travels with each file so that one loop can check them all and still name the
    // culprit in its message.
    std::vector<std::pair<juce::File, const char*>> inputs;
    if (job.voice)
        inputs.emplace_back(*job.voice, "voice file");
    if (job.sidechain)
        inputs.emplace_back(*job.sidechain, "side-chain file");
    if (job.midi)
        inputs.emplace_back(*job.midi, "MIDI file");
    if (job.stateIn)
        inputs.emplace_back(*job.stateIn, "state file");
    for (const auto& [file, role] : inputs)
        checkReadable(file, role);

    std::vector<std::pair<juce::File, const char*>> outputs;
    if (job.output)
    {
        if (!job.output->hasFileExtension("wav"))
            throw UsageError("output " + shownName(*job.output)
                             + " must end in .wav: the output is always a WAV file");
        outputs.emplace_back(*job.output, "output");
    }
    if (job.stateOut)
        outputs.emplace_back(*job.stateOut, "state output");

    // The comparison with the inputs comes before checkWritable because --force must not permit
    // overwriting a file that is also being read.
    for (const auto& [out, outRole] : outputs)
    {
        for (const auto& [in, inRole] : inputs)
            if (sameFile(out, in))
                throw UsageError(juce::String(outRole) + " " + shownName(out) + " is the " + inRole
                                 + "; choose another name");
        checkWritable(out, outRole, job.force);
    }
    if (job.output && job.stateOut && sameFile(*job.output, *job.stateOut))
        throw UsageError("the output and the state output are the same file");
}

//==============================================================================
// Settings.

void setPlain(VocoderProcessor& processor, const juce::String& id, float plain)
{
    // There is no null check here: the caller must have confirmed that the ID exists, as
    // applySettings does. The host-facing setter takes a normalised value, hence the conversion
    // from plain units.
    auto* parameter = processor.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

void loadState(VocoderProcessor& processor, const juce::File& file)
{
    const auto block = readBoundedInput(file, kMaxStateBytes, "state file " + shownName(file));
    // The processor ignores anything that is not its own state; only an accepted state counts a load.
    const int revision = processor.presetRevision.load();
    // The cast to int cannot overflow, since readBoundedInput has refused anything above 16 MiB.
    processor.setStateInformation(block.getData(), int(block.getSize()));
    if (processor.presetRevision.load() == revision)
        throw UsageError("state file " + shownName(file) + " is not a VESKA Vocoder state");
}

/** A factory preset by index or name, else a user preset by name; a name both have is the factory
    one's, and the user is told. */
void loadPreset(VocoderProcessor& processor, const juce::String& text, const userpresets::Folder& folder,
                std::ostream& err)
{
    const auto user = folder.find(text);
    std::optional<int> index;
    try
    {
        index = factoryPresetIndex(text);
    }
    catch (const UsageError&)
    {
        if (!user) // a number that no program has may still name a user preset ("42")
            throw;
    }
    if (index)
    {
        if (user)
            err << "note: \"" << user->name << "\" is a factory preset and a user preset too; the factory "
                << "preset is used (the user preset is in " << shownName(user->file) << ")\n";
        processor.setCurrentProgram(*index);
        return;
    }
    if (!user)
        throw UsageError("unknown preset \"" + text + "\": " + presetNamesLine(folder));
    const auto reading = userpresets::readFile(user->file);
    if (!reading.problem.isEmpty())
        throw UsageError("user preset "
                         + userpresets::Entry{ user->name, user->file, reading.problem }.refusal());
    userpresets::load(processor, reading);
}

void applySettings(VocoderProcessor& processor, const RenderJob& job, const userpresets::Folder& folder,
                   std::ostream& err)
{
    if (job.stateIn)
        loadState(processor, *job.stateIn);
    if (job.preset)
        loadPreset(processor, *job.preset, folder, err);
    for (const auto& assignment : job.assignments)
    {
        auto* parameter = processor.parameters.getParameter(assignment.id);
        if (parameter == nullptr)
            throw UsageError("unknown parameter " + assignment.id.quoted() + " (see --list-params)");
        setPlain(processor, assignment.id, plainValueFromText(*parameter, assignment.text));
    }
}

/** An --at change as the render applies it: the parameter, its plain value and its sample. */
struct ScheduledChange
{
    juce::int64 sample;
    juce::RangedAudioParameter* parameter;
    float plain;
};

/** The --at changes checked and placed on their samples, in time order (the given order within one
    sample). A change must fall inside the render: one after its end would silently do nothing. */
std::vector<ScheduledChange> scheduleChanges(VocoderProcessor& processor, const RenderJob& job, double rate,
                                             juce::int64 totalSamples)
{
    std::vector<ScheduledChange> changes;
    for (const auto& change : job.changes)
    {
        auto* parameter = processor.parameters.getParameter(change.assignment.id);
        if (parameter == nullptr)
            throw UsageError("unknown parameter " + change.assignment.id.quoted() + " (see --list-params)");
        const float plain = plainValueFromText(*parameter, change.assignment.text);
        const auto sample = change.time.sampleAt(rate);
        if (sample >= totalSamples)
            throw UsageError("--at " + change.time.text() + " lies after the end of the render ("
                             + juce::String(double(totalSamples) / rate, 3) + " s, "
                             + juce::String(totalSamples) + " smp)");
        changes.push_back({ sample, parameter, plain });
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const ScheduledChange& a, const ScheduledChange& b) { return a.sample < b.sample; });
    return changes;
}

juce::String sourceName(VocoderProcessor& processor)
{
    // Returns the text the parameter shows for its current value, which callers compare with
    // "MIDI" and "Sidechain". It is meaningful only after applySettings has run.
    auto* source = processor.parameters.getParameter(paramid::source);
    return source->getText(source->getValue(), 64);
}

//==============================================================================
// Inputs.

/** The reader as the resampler's source: the file's frames, then silence. */
class ReaderSource final : public juce::AudioSource
{
public:
    // Keeps a reference only, so the reader must outlive this object.
    explicit ReaderSource(AudioFileReader& readerIn)
        : reader(readerIn)
    {
    }

    void prepareToPlay(int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        // There are two slots, so the reader may have one or two channels; with a mono file the
        // second pointer stays null.
        float* destinations[2] = {};
        for (int channel = 0; channel < reader.channels(); ++channel)
            destinations[channel] = info.buffer->getWritePointer(channel, info.startSample);
        reader.read(destinations, info.numSamples);
    }

private:
    AudioFileReader& reader;
};

/** An audio file read block by block at the processing rate, silent after its end. */
class AudioInput
{
public:
    // Opens the file, settles the rate and builds the chain from reader through optional resampler
    // to source. Throws UsageError when the resulting rate is out of range, before any buffer is
    // allocated.
    AudioInput(const juce::File& file, const char* role, std::optional<double> processingRate, int block,
               std::ostream& err)
        : reader(openRegularFile(file, juce::String(role) + " " + shownName(file)),
                 juce::String(role) + " " + shownName(file))
        , readerSource(reader)
    {
        channels = reader.channels();
        fileRate = reader.sampleRate();
        rate = processingRate.value_or(fileRate);
        if (rate < kMinProcessingRate || rate > kMaxProcessingRate)
            throw UsageError(juce::String(role) + " " + shownName(file) + " is at " + juce::String(rate)
                             + " Hz; give --rate 8000..384000 to resample it");
        // Rounded up so that a fractional last sample is not cut off: 44101 frames at 44100 Hz
        // become 48001.09 at 48000 Hz, so 48002 are rendered.
        lengthAtRate = juce::int64(std::ceil(double(reader.lengthInFrames()) * rate / fileRate));
        if (reader.isTruncated())
        {
            // Said even with --quiet: the output is shorter than the file promised.
            err << "note: " << role << " " << shownName(file) << " is truncated or damaged: ";
            if (reader.declaredFrames() > reader.lengthInFrames())
                err << "its header declares " << juce::String(double(reader.declaredFrames()) / fileRate, 2)
                    << " s, ";
            err << juce::String(double(reader.lengthInFrames()) / fileRate, 2)
                << " s can be read, and only that is rendered\n";
        }
        scratch.setSize(channels, block);

        source = &readerSource;
        // With equal rates the reader is used directly, so the samples reach the processor without
        // interpolation.
        if (fileRate != rate)
        {
            resampler = std::make_unique<juce::ResamplingAudioSource>(&readerSource, false, channels);
            // The ratio is input samples per output sample: 44100 to 48000 Hz gives 0.91875. It
            // has to be set before prepareToPlay, which sizes the resampler's buffer from it.
            resampler->setResamplingRatio(fileRate / rate);
            source = resampler.get();
        }
        source->prepareToPlay(block, rate);
    }

    // The members still exist while this body runs, so source may point at either the resampler or
    // readerSource.
    ~AudioInput() { source->releaseResources(); }

    /** The next numSamples into the buffer's channels from firstChannel on (1 or 2 channels). */
    void readInto(juce::AudioBuffer<float>& buffer, int firstChannel, int numSamples)
    {
        // numSamples must not exceed the block size given to the constructor, which is the length
        // of scratch. The detour through scratch is needed because an AudioSource fills channels
        // from 0, while a carrier belongs after the voice's channels.
        juce::AudioSourceChannelInfo info(&scratch, 0, numSamples);
        source->getNextAudioBlock(info);
        for (int channel = 0; channel < channels; ++channel)
            buffer.copyFrom(firstChannel + channel, 0, scratch, channel, 0, numSamples);
    }

    int channels = 0;
    double fileRate = 0.0, rate = 0.0;
    // Length in frames at the processing rate, not the file's, so voice and carrier lengths can be
    // compared directly.
    juce::int64 lengthAtRate = 0;

private:
    // The declaration order matters: readerSource refers to reader and the resampler points at
    // readerSource, so each is built after, and destroyed before, what it uses.
    AudioFileReader reader;
    ReaderSource readerSource;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    juce::AudioSource* source = nullptr;
    juce::AudioBuffer<float> scratch;
};

// A MIDI event placed at an absolute sample position, counted from the start of the render at the
// processing rate.
struct TimedMidi
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// Flattens all tracks into one list ordered by sample, which lets renderAudio walk it once with a
// single index.
std::vector<TimedMidi> loadMidi(const juce::File& file, double rate)
{
    const auto bytes = readBoundedInput(file, kMaxMidiBytes, "MIDI file " + shownName(file));
    // The stream reads from bytes without copying them, so bytes has to stay alive until parsing
    // is done.
    juce::MemoryInputStream stream(bytes, false);
    juce::MidiFile midiFile;
    if (!midiFile.readFrom(stream, true))
        throw UsageError("MIDI file " + shownName(file) + " is not a standard MIDI file");
    // Uses the file's tempo events, so it must run before the loop below drops meta events.
    // Afterwards each timestamp is in seconds.
    midiFile.convertTimestampTicksToSeconds();

    std::vector<TimedMidi> events;
    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* event : *midiFile.getTrack(track))
        {
            const auto& message = event->message;
            const double seconds = message.getTimeStamp();
            if (message.isMetaEvent() || !std::isfinite(seconds) || seconds < 0.0)
                continue;
            // Rounded to the nearest sample: 1.5 s at 48000 Hz lands on sample 72000.
            events.push_back({ juce::int64(std::llround(seconds * rate)), message });
        }
    // Tracks are merged by time; within one time the file's order is kept (a note-off before the
    // next note-on at the same sample).
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });
    return events;
}

//==============================================================================
// Output.

int bitsFor(SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::Int16:
            return 16;
        case SampleFormat::Int24:
            return 24;
        case SampleFormat::Float32:
            return 32; // JUCE's WAV writer stores 32 bits as IEEE float
    }
    // Reached only if the value is none of the named formats.
    return 24;
}

const char* formatName(SampleFormat format)
{
    return format == SampleFormat::Int16 ? "16-bit" : format == SampleFormat::Int24 ? "24-bit" : "float";
}

/** A WAV file written where nobody sees it and named only when the render succeeded. */
class StagedWavFile
{
public:
    StagedWavFile(const juce::File& target, double rate, SampleFormat format)
        : staged(target, shownName(target))
    {
        auto stream = staged.createStream();
        juce::WavAudioFormat wav;
        // The file has two channels whatever the voice has, matching the stereo output bus. The
        // writer takes the stream over only on success; when it is null, the unique_ptr still owns
        // the stream and deletes it.
        writer.reset(wav.createWriterFor(stream.get(), rate, 2, bitsFor(format), {}, 0));
        if (writer == nullptr)
            throw RenderFailure("cannot write a WAV file at " + juce::String(rate) + " Hz");
        stream.release(); // the writer owns it now
    }

    void write(const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        // A failure is kept by the staged file; stopping at once saves rendering for nothing.
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, numSamples))
            staged.throwIfWriteFailed();
    }

    /** Completes the header, then checks every write and flushes the file to the disk. */
    void finish()
    {
        // Destroying the writer makes it go back and complete the header, then delete its stream.
        // This must precede staged.finish(), or the header would be written after the check and
        // the flush.
        writer.reset();
        staged.finish();
    }

    void name(bool replace) { staged.name(replace); }

    juce::String summary; // the line printed once the file is named

private:
    // Declared before writer so that it is destroyed after it: on an early exit the writer still
    // writes its header through a stream over this file.
    StagedFile staged;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Peak and RMS of everything written, both channels together. */
struct LevelMeter
{
    // Reads channels 0 and 1 without a check, so the buffer must have at least two channels.
    void add(const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const float* samples = buffer.getReadPointer(channel);
            for (int i = 0; i < numSamples; ++i)
            {
                peak = std::max(peak, std::abs(double(samples[i])));
                sumOfSquares += double(samples[i]) * double(samples[i]);
            }
        }
        // Counts samples of both channels, as the RMS divides by it: a block of 512 frames adds
        // 1024.
        count += 2 * juce::int64(numSamples);
    }

    [[nodiscard]] static juce::String decibels(double linear)
    {
        // Silence has no finite level, so zero is handled before the logarithm. A linear 0.5 gives
        // "-6.0".
        return linear > 0.0 ? juce::String(20.0 * std::log10(linear), 1) : juce::String("-inf");
    }

    [[nodiscard]] juce::String summary() const
    {
        // A render of no samples would otherwise divide zero by zero.
        const double rms = count > 0 ? std::sqrt(sumOfSquares / double(count)) : 0.0;
        return "peak " + decibels(peak) + " dBFS, RMS " + decibels(rms) + " dBFS";
    }

    double peak = 0.0, sumOfSquares = 0.0;
    juce::int64 count = 0;
};

/** A bar on the terminal for long renders; nothing at all when stderr is not a terminal. */
class ProgressBar
{
public:
    ProgressBar(std::ostream& errIn, bool enabledIn)
        : err(errIn)
        , enabled(enabledIn)
    {
    }

    void show(double fraction)
    {
        // Cut to whole percents so the terminal is written to only when the number changes, not
        // for each block. At 50 percent, 20 of the 40 cells are filled.
        const int percent = int(fraction * 100.0);
        if (!enabled || percent == shownPercent)
            return;
        shownPercent = percent;
        const int filled = percent * kWidth / 100;
        err << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(kWidth - filled), '.') << "] "
            << std::setw(3) << percent << "%" << std::flush;
    }

    void clear()
    {
        // The drawn line is 47 characters wide: brackets, 40 cells, a space, three digits and the
        // percent sign. Overwriting 48 with spaces covers it all.
        if (enabled && shownPercent >= 0)
            err << "\r" << std::string(kWidth + 8, ' ') << "\r" << std::flush;
    }

private:
    static constexpr int kWidth = 40;
    std::ostream& err;
    bool enabled;
    // -1 means nothing has been drawn, so 0 percent still appears and clear() leaves an untouched
    // terminal alone.
    int shownPercent = -1;
};

//==============================================================================
// Rendering.

juce::AudioChannelSet channelSet(int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

/** The layout a host would choose: the voice's channels in, stereo out, the side chain enabled
    only when a carrier file is given. */
void setLayout(VocoderProcessor& processor, int voiceChannels, int sidechainChannels)
{
    // The bus order decides the channel order in the processing buffer: the voice's channels
    // first, then the carrier's. renderAudio relies on this when it places the carrier.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSet(voiceChannels));
    layout.inputBuses.add(sidechainChannels > 0 ? channelSet(sidechainChannels)
                                                : juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        throw RenderFailure("the processor refused the channel layout");
}

void warnAboutUnusedInputs(VocoderProcessor& processor, const RenderJob& job, const AudioInput* sidechain,
                           juce::int64 voiceLength, std::ostream& err)
{
    if (job.quiet)
        return;
    // The settings must already be applied, since the notes depend on the source finally chosen.
    const auto source = sourceName(processor);
    if (job.midi && source != "MIDI")
        err << "note: the source is " << source
            << ", so the MIDI file is not played (--set source=MIDI plays it)\n";
    if (sidechain != nullptr && source != "Sidechain")
        err << "note: the source is " << source << ", so the side-chain carrier is not heard\n";
    if (sidechain == nullptr && source == "Sidechain")
        err << "note: the source is Sidechain but no --sidechain file was given: the carrier is silent\n";
    if (sidechain != nullptr && source == "Sidechain" && sidechain->lengthAtRate < voiceLength)
        err << "note: the side-chain carrier ends before the voice; the carrier is silent after it\n";
}

/** Samples rendered: the voice, then the tail. */
juce::int64 renderLength(const RenderJob& job, const AudioInput& voice, double rate)
{
    return voice.lengthAtRate + juce::int64(std::llround(job.tailSeconds * rate));
}

struct RenderResult
{
    juce::int64 samples = 0;
    LevelMeter levels;
};

/**
 * Runs one block, split at the samples of the changes that fall in it as a host splits a block for
 * sample-exact automation: each change is made between the parts, so the processor reads it from that
 * sample on. MIDI events go with the part that holds them.
 */
void processSplitAt(VocoderProcessor& processor, juce::AudioBuffer<float>& buffer,
                    const juce::MidiBuffer& midi, juce::int64 blockStart,
                    const std::vector<ScheduledChange>& changes, size_t& nextChange)
{
    const int n = buffer.getNumSamples();
    int from = 0;
    const auto processPart = [&](int to)
    {
        juce::AudioBuffer<float> part(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), from,
                                      to - from);
        juce::MidiBuffer partMidi;
        for (const auto event : midi)
            if (event.samplePosition >= from && event.samplePosition < to)
                partMidi.addEvent(event.data, event.numBytes, event.samplePosition - from);
        processor.processBlock(part, partMidi);
        from = to;
    };
    for (; nextChange < changes.size() && changes[nextChange].sample < blockStart + n; ++nextChange)
    {
        const auto& change = changes[nextChange];
        const int at = int(change.sample - blockStart);
        if (at > from)
            processPart(at);
        change.parameter->setValueNotifyingHost(change.parameter->convertTo0to1(change.plain));
    }
    if (from < n)
        processPart(n);
}

RenderResult renderAudio(VocoderProcessor& processor, const RenderJob& job, double rate, AudioInput& voice,
                         AudioInput* sidechain, const std::vector<TimedMidi>& midiEvents,
                         const std::vector<ScheduledChange>& changes, StagedWavFile& output,
                         std::ostream& err)
{
    const int block = job.blockSize;
    const juce::int64 total = renderLength(job, voice, rate);
    const int sidechainFirst = voice.channels;
    size_t nextChange = 0;

    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);

    juce::AudioBuffer<float> buffer(std::max(processor.getTotalNumInputChannels(), 2), block);
    juce::MidiBuffer midi;
    ProgressBar progress(err,
                         !job.quiet && isatty(STDERR_FILENO) && double(total) / rate > kProgressAboveSeconds);
    RenderResult result;
    size_t nextEvent = 0;

    for (juce::int64 start = 0; start < total; start += block)
    {
        if (renderInterrupted != 0)
            throw RenderFailure("interrupted; nothing was written");

        const int n = int(std::min<juce::int64>(block, total - start));
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        voice.readInto(buffer, 0, n);
        if (sidechain != nullptr)
            sidechain->readInto(buffer, sidechainFirst, n);

        midi.clear();
        for (; nextEvent < midiEvents.size() && midiEvents[nextEvent].sample < start + n; ++nextEvent)
            midi.addEvent(midiEvents[nextEvent].message, int(midiEvents[nextEvent].sample - start));

        if (nextChange < changes.size() && changes[nextChange].sample < start + n)
            processSplitAt(processor, buffer, midi, start, changes, nextChange);
        else
            processor.processBlock(buffer, midi);
        output.write(buffer, n);
        result.levels.add(buffer, n);
        result.samples += n;
        progress.show(double(start + n) / double(total));
    }
    progress.clear();
    processor.releaseResources();
    return result;
}

/** Renders the voice into a staged WAV file, left for the caller to finish and name. */
std::unique_ptr<StagedWavFile> renderJob(VocoderProcessor& processor, const RenderJob& job, std::ostream& err)
{
    // The voice's own rate unless asked otherwise.
    AudioInput voice(*job.voice, "voice file", job.sampleRate, job.blockSize, err);
    const double rate = voice.rate;
    std::unique_ptr<AudioInput> sidechain;
    if (job.sidechain)
        sidechain = std::make_unique<AudioInput>(*job.sidechain, "side-chain file", rate, job.blockSize, err);
    const auto midiEvents = job.midi ? loadMidi(*job.midi, rate) : std::vector<TimedMidi>{};

    const auto changes = scheduleChanges(processor, job, rate, renderLength(job, voice, rate));

    setLayout(processor, voice.channels, sidechain ? sidechain->channels : 0);
    warnAboutUnusedInputs(processor, job, sidechain.get(), voice.lengthAtRate, err);

    auto output = std::make_unique<StagedWavFile>(*job.output, rate, job.format);
    const auto result =
        renderAudio(processor, job, rate, voice, sidechain.get(), midiEvents, changes, *output, err);

    // Integer samples stop at full scale; float files keep what lies above it.
    if (!job.quiet && result.levels.peak > 1.0 && job.format != SampleFormat::Float32)
        err << "note: the output went above full scale and was clipped; --set output=-"
            << juce::String(std::ceil(20.0 * std::log10(result.levels.peak)), 0)
            << " or --format float keeps the peaks\n";
    output->summary = shownName(*job.output).unquoted() + ": "
                      + juce::String(double(result.samples) / rate, 2) + " s, " + juce::String(rate, 0)
                      + " Hz stereo " + formatName(job.format) + ", " + result.levels.summary();
    return output;
}
} // namespace

/** Refuses, before anything is rendered, a preset name that cannot be saved as it stands. */
void checkPresetName(const RenderJob& job, const userpresets::Folder& folder)
{
    if (!job.savePreset)
        return;
    const auto name = userpresets::cleanName(*job.savePreset);
    if (name.isEmpty())
        throw UsageError("--save-preset: a preset name needs 1 to "
                         + juce::String(userpresets::kMaxNameLength) + " characters");
    if (!job.force)
        if (const auto existing = folder.find(name))
            throw UsageError("user preset \"" + existing->name + "\" exists; add --force to replace it");
}

void runJob(const RenderJob& job, std::ostream& out, std::ostream& err)
{
    VocoderProcessor processor;
    userpresets::Folder presetFolder;
    if (job.listPresets)
        out << describePresets(presetFolder);
    if (job.listParams)
        out << describeParameters(processor.parameters);
    if (job.listPresets || job.listParams)
        return;

    checkFiles(job);
    checkPresetName(job, presetFolder);
    applySettings(processor, job, presetFolder, err);
    // The state and the preset are the settings', taken before the render's --at changes move any
    // parameter.
    juce::MemoryBlock stateBytes;
    if (job.stateOut)
        processor.getStateInformation(stateBytes);
    const auto settings = processor.parameters.copyState();
    // Both files are complete before either is named, so a failure in one leaves neither.
    std::unique_ptr<StagedWavFile> audio;
    if (job.voice)
        audio = renderJob(processor, job, err);
    std::unique_ptr<StagedFile> state;
    if (job.stateOut)
    {
        state = std::make_unique<StagedFile>(*job.stateOut, shownName(*job.stateOut));
        state->append(stateBytes.getData(), stateBytes.getSize());
    }
    if (audio != nullptr)
        audio->finish();
    if (state != nullptr)
        state->finish();
    if (audio != nullptr)
    {
        audio->name(job.force);
        if (!job.quiet)
            out << audio->summary << "\n";
    }
    if (state != nullptr)
    {
        state->name(job.force);
        if (!job.quiet)
            out << shownName(*job.stateOut).unquoted() << ": state of " << stateBytes.getSize() << " bytes\n";
    }
    // Last, once every file is named: a preset is written in one step of its own.
    if (job.savePreset)
    {
        const auto saved = presetFolder.save(*job.savePreset, settings, job.force);
        if (saved.failed())
            throw RenderFailure(saved.getErrorMessage());
        if (!job.quiet)
            out << "user preset \"" << userpresets::cleanName(*job.savePreset) << "\" saved in "
                << presetFolder.location().getFullPathName() << "\n";
    }
}
