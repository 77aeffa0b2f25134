#include "Renderer.h"

#include "ParameterText.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <unistd.h>

volatile std::sig_atomic_t renderInterrupted = 0;

namespace
{
constexpr juce::int64 kMaxStateBytes = 16 * 1024 * 1024;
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
    std::error_code error;
    const fs::path pa = a.getFullPathName().toStdString(), pb = b.getFullPathName().toStdString();
    if (fs::exists(pa, error) && fs::exists(pb, error))
        return fs::equivalent(pa, pb, error);
    return fs::weakly_canonical(pa, error) == fs::weakly_canonical(pb, error);
}

void checkReadable(const juce::File& file, const char* role)
{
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
    if (file.existsAsFile() && !force)
        throw UsageError(juce::String(role) + " " + shownName(file) + " exists; add --force to replace it");
}

void checkFiles(const RenderJob& job)
{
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
    auto* parameter = processor.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

void loadState(VocoderProcessor& processor, const juce::File& file)
{
    if (file.getSize() > kMaxStateBytes)
        throw UsageError("state file " + shownName(file) + " is too large to be a VESKA Vocoder state");
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        throw UsageError("state file " + shownName(file) + " cannot be read");
    // The processor ignores anything that is not its own state; only an accepted state counts a load.
    const int revision = processor.presetRevision.load();
    processor.setStateInformation(block.getData(), int(block.getSize()));
    if (processor.presetRevision.load() == revision)
        throw UsageError("state file " + shownName(file) + " is not a VESKA Vocoder state");
}

void applySettings(VocoderProcessor& processor, const RenderJob& job)
{
    if (job.stateIn)
        loadState(processor, *job.stateIn);
    if (job.preset)
        processor.setCurrentProgram(presetIndexFromText(*job.preset));
    for (const auto& assignment : job.assignments)
    {
        auto* parameter = processor.parameters.getParameter(assignment.id);
        if (parameter == nullptr)
            throw UsageError("unknown parameter " + assignment.id.quoted() + " (see --list-params)");
        setPlain(processor, assignment.id, plainValueFromText(*parameter, assignment.text));
    }
}

juce::String sourceName(VocoderProcessor& processor)
{
    auto* source = processor.parameters.getParameter(paramid::source);
    return source->getText(source->getValue(), 64);
}

//==============================================================================
// Inputs.

/** An audio file read block by block at the processing rate, silent after its end. */
class AudioInput
{
public:
    AudioInput(juce::AudioFormatManager& formats, const juce::File& file, const char* role, double rate,
               int block)
    {
        auto* reader = formats.createReaderFor(file);
        if (reader == nullptr)
            throw UsageError(juce::String(role) + " " + shownName(file)
                             + " is not an audio file veska-render can read (WAV, AIFF, FLAC, Ogg Vorbis)");
        readerSource = std::make_unique<juce::AudioFormatReaderSource>(reader, true);
        if (reader->numChannels < 1 || reader->numChannels > 2)
            throw UsageError(juce::String(role) + " " + shownName(file) + " has "
                             + juce::String(reader->numChannels) + " channels; give a mono or stereo file");
        if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0)
            throw UsageError(juce::String(role) + " " + shownName(file) + " holds no audio");

        channels = int(reader->numChannels);
        fileRate = reader->sampleRate;
        lengthAtRate = juce::int64(std::ceil(double(reader->lengthInSamples) * rate / fileRate));
        scratch.setSize(channels, block);

        source = readerSource.get();
        if (fileRate != rate)
        {
            resampler = std::make_unique<juce::ResamplingAudioSource>(readerSource.get(), false, channels);
            resampler->setResamplingRatio(fileRate / rate);
            source = resampler.get();
        }
        source->prepareToPlay(block, rate);
    }

    ~AudioInput() { source->releaseResources(); }

    /** The next numSamples into the buffer's channels from firstChannel on (1 or 2 channels). */
    void readInto(juce::AudioBuffer<float>& buffer, int firstChannel, int numSamples)
    {
        juce::AudioSourceChannelInfo info(&scratch, 0, numSamples);
        source->getNextAudioBlock(info);
        for (int channel = 0; channel < channels; ++channel)
            buffer.copyFrom(firstChannel + channel, 0, scratch, channel, 0, numSamples);
    }

    int channels = 0;
    double fileRate = 0.0;
    juce::int64 lengthAtRate = 0;

private:
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    juce::AudioSource* source = nullptr;
    juce::AudioBuffer<float> scratch;
};

struct TimedMidi
{
    juce::int64 sample;
    juce::MidiMessage message;
};

std::vector<TimedMidi> loadMidi(const juce::File& file, double rate)
{
    juce::FileInputStream stream(file);
    juce::MidiFile midiFile;
    if (!stream.openedOk() || !midiFile.readFrom(stream, true))
        throw UsageError("MIDI file " + shownName(file) + " is not a standard MIDI file");
    midiFile.convertTimestampTicksToSeconds();

    std::vector<TimedMidi> events;
    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* event : *midiFile.getTrack(track))
        {
            const auto& message = event->message;
            const double seconds = message.getTimeStamp();
            if (message.isMetaEvent() || !std::isfinite(seconds) || seconds < 0.0)
                continue;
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
    return 24;
}

const char* formatName(SampleFormat format)
{
    return format == SampleFormat::Int16 ? "16-bit" : format == SampleFormat::Int24 ? "24-bit" : "float";
}

/** A WAV file written beside its final name and moved there only when the render succeeded. */
class StagedWavFile
{
public:
    StagedWavFile(const juce::File& target, double rate, SampleFormat format)
        : staged(target, juce::TemporaryFile::useHiddenFile)
    {
        auto stream = staged.getFile().createOutputStream();
        if (stream == nullptr)
            throw RenderFailure("cannot write in " + shownName(target.getParentDirectory()));
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(stream.get(), rate, 2, bitsFor(format), {}, 0));
        if (writer == nullptr)
            throw RenderFailure("cannot write a WAV file at " + juce::String(rate) + " Hz");
        fileStream = stream.release(); // the writer owns it now
    }

    void write(const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, numSamples))
            throw writeFailed();
    }

    void commit()
    {
        // JUCE's FileOutputStream drops the result of the write it makes when the file is closed, so a
        // disk that fills up in the last buffer would pass for a whole file: the length on disk tells.
        writer->flush(); // completes the header and leaves the stream at the end of the data
        const auto expectedBytes = fileStream->getPosition();
        writer.reset(); // closes the file
        if (staged.getFile().getSize() != expectedBytes)
            throw writeFailed();
        if (!staged.overwriteTargetFileWithTemporary())
            throw RenderFailure("cannot move the rendered file to " + shownName(staged.getTargetFile()));
    }

private:
    [[nodiscard]] RenderFailure writeFailed() const
    {
        return RenderFailure("writing " + shownName(staged.getTargetFile()) + " failed (disk full?)");
    }

    juce::TemporaryFile staged;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* fileStream = nullptr; // owned by the writer
};

/** Peak and RMS of everything written, both channels together. */
struct LevelMeter
{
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
        count += 2 * juce::int64(numSamples);
    }

    [[nodiscard]] static juce::String decibels(double linear)
    {
        return linear > 0.0 ? juce::String(20.0 * std::log10(linear), 1) : juce::String("-inf");
    }

    [[nodiscard]] juce::String summary() const
    {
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
        if (enabled && shownPercent >= 0)
            err << "\r" << std::string(kWidth + 8, ' ') << "\r" << std::flush;
    }

private:
    static constexpr int kWidth = 40;
    std::ostream& err;
    bool enabled;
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

struct RenderResult
{
    juce::int64 samples = 0;
    LevelMeter levels;
};

RenderResult renderAudio(VocoderProcessor& processor, const RenderJob& job, double rate, AudioInput& voice,
                         AudioInput* sidechain, const std::vector<TimedMidi>& midiEvents,
                         StagedWavFile& output, std::ostream& err)
{
    const int block = job.blockSize;
    const juce::int64 total = voice.lengthAtRate + juce::int64(std::llround(job.tailSeconds * rate));
    const int sidechainFirst = voice.channels;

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

/** Writes data to a new file. Not File::replaceWithData: it ignores whether its write succeeded, and
    FileOutputStream drops the result of the write it makes on closing, so a full disk would leave a
    short file. The length on disk tells. */
bool writeWholeFile(const juce::File& file, const juce::MemoryBlock& data)
{
    {
        juce::FileOutputStream stream(file);
        if (!stream.openedOk() || !stream.write(data.getData(), data.getSize()))
            return false;
    }
    return file.getSize() == juce::int64(data.getSize());
}

void writeStateFile(VocoderProcessor& processor, const juce::File& target, std::ostream& out, bool quiet)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    juce::TemporaryFile staged(target, juce::TemporaryFile::useHiddenFile);
    if (!writeWholeFile(staged.getFile(), state) || !staged.overwriteTargetFileWithTemporary())
        throw RenderFailure("cannot write the state file " + shownName(target));
    if (!quiet)
        out << shownName(target).unquoted() << ": state of " << state.getSize() << " bytes\n";
}

void renderJob(VocoderProcessor& processor, const RenderJob& job, std::ostream& out, std::ostream& err)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // The voice's own rate unless asked otherwise; the block size is only a first guess for sizing.
    double rate = job.sampleRate.value_or(0.0);
    if (rate <= 0.0)
    {
        AudioInput voiceAtItsRate(formats, *job.voice, "voice file", 48000.0, job.blockSize);
        rate = voiceAtItsRate.fileRate;
        if (rate < 8000.0 || rate > 384000.0)
            throw UsageError("voice file " + shownName(*job.voice) + " is at " + juce::String(rate)
                             + " Hz; give --rate 8000..384000 to resample it");
    }
    AudioInput voice(formats, *job.voice, "voice file", rate, job.blockSize);
    std::unique_ptr<AudioInput> sidechain;
    if (job.sidechain)
        sidechain =
            std::make_unique<AudioInput>(formats, *job.sidechain, "side-chain file", rate, job.blockSize);
    const auto midiEvents = job.midi ? loadMidi(*job.midi, rate) : std::vector<TimedMidi>{};

    setLayout(processor, voice.channels, sidechain ? sidechain->channels : 0);
    warnAboutUnusedInputs(processor, job, sidechain.get(), voice.lengthAtRate, err);

    StagedWavFile output(*job.output, rate, job.format);
    const auto result = renderAudio(processor, job, rate, voice, sidechain.get(), midiEvents, output, err);
    output.commit();

    // Integer samples stop at full scale; float files keep what lies above it.
    if (!job.quiet && result.levels.peak > 1.0 && job.format != SampleFormat::Float32)
        err << "note: the output went above full scale and was clipped; --set output=-"
            << juce::String(std::ceil(20.0 * std::log10(result.levels.peak)), 0)
            << " or --format float keeps the peaks\n";
    if (!job.quiet)
        out << shownName(*job.output).unquoted() << ": " << juce::String(double(result.samples) / rate, 2)
            << " s, " << juce::String(rate, 0) << " Hz stereo " << formatName(job.format) << ", "
            << result.levels.summary() << "\n";
}
} // namespace

void runJob(const RenderJob& job, std::ostream& out, std::ostream& err)
{
    VocoderProcessor processor;
    if (job.listPresets)
        out << describePresets();
    if (job.listParams)
        out << describeParameters(processor.parameters);
    if (job.listPresets || job.listParams)
        return;

    checkFiles(job);
    applySettings(processor, job);
    if (job.voice)
        renderJob(processor, job, out, err);
    if (job.stateOut)
        writeStateFile(processor, *job.stateOut, out, job.quiet);
}
