#include "../plugin/TypedTextCases.h"
#include "FileFaults.h"
#include "PluginProcessor.h"
#include "SpawnedProcess.h"
#include "StateBlocks.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kVoiceSamples = 38400; // 0.8 s

/** A buzzy "ah" on A3 that swells in syllables: enough spectrum for every band to move. */
juce::AudioBuffer<float> makeVoice(int channels, int numSamples, double rate)
{
    juce::AudioBuffer<float> voice(channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        double s = 0.0;
        for (int k = 1; k <= 18; ++k)
        {
            const double f = 220.0 * k;
            const double formant = std::exp(-std::pow((f - 800.0) / 300.0, 2.0)) + 0.1;
            s += formant * std::sin(juce::MathConstants<double>::twoPi * f * t) / std::sqrt(double(k));
        }
        const double syllable = 0.55 + 0.45 * std::sin(juce::MathConstants<double>::twoPi * 3.0 * t);
        for (int c = 0; c < channels; ++c)
            voice.setSample(c, i, float(0.3 * syllable * s * (c == 0 ? 1.0 : 0.8)));
    }
    return voice;
}

/** A sawtooth chord, the kind of pad a side chain carries. */
juce::AudioBuffer<float> makeCarrier(int channels, int numSamples, double rate)
{
    juce::AudioBuffer<float> carrier(channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        double s = 0.0;
        for (double f : { 110.0, 138.6, 164.8 })
            s += 2.0 * std::fmod(f * i / rate, 1.0) - 1.0;
        for (int c = 0; c < channels; ++c)
            carrier.setSample(c, i, float(0.2 * s));
    }
    return carrier;
}

void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    ASSERT_NE(format, nullptr) << file.getFileName();
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, unsigned(audio.getNumChannels()), bits, {},
                                format->getQualityOptions().size() > 0 ? 5 : 0));
    ASSERT_NE(writer, nullptr) << file.getFileName();
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

struct ReadAudio
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

ReadAudio readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ReadAudio result;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return result;
    }
    result.audio.setSize(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&result.audio, 0, int(reader->lengthInSamples), 0, true, true);
    result.rate = reader->sampleRate;
    result.bits = int(reader->bitsPerSample);
    result.isFloat = reader->usesFloatingPointData;
    return result;
}

/** A format-0 MIDI file at 120 bpm, 960 ticks per quarter: one tick is 25 samples at 48 kHz. */
void writeMidi(const juce::File& file, const std::vector<std::pair<int, juce::MidiMessage>>& tickedEvents)
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
    for (const auto& [tick, message] : tickedEvents)
        track.addEvent(message, tick);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(track);
    file.deleteFile();
    juce::FileOutputStream stream(file);
    ASSERT_TRUE(stream.openedOk());
    ASSERT_TRUE(midi.writeTo(stream, 0));
}

struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

juce::StringArray toolCommand(const juce::StringArray& arguments)
{
    juce::StringArray command{ VESKA_RENDER_BINARY };
    command.addArray(arguments);
    return command;
}

/** The tool resolves relative names against its working folder, so it runs in the test's folder. */
RunResult runTool(const juce::StringArray& arguments, const juce::File& workingFolder)
{
    testing_helpers::SpawnedProcess tool(toolCommand(arguments), workingFolder);
    RunResult result;
    result.exitCode = tool.wait();
    result.output = tool.output;
    return result;
}

/** Every test works in a folder of its own, removed afterwards. */
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    [[nodiscard]] juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    RunResult run(const juce::StringArray& arguments) const { return runTool(arguments, folder); }

    /** Runs the tool with the arguments and --save-state, and loads the state it saved into a new
        processor (nullptr, with a failure, when the run or the file fails). */
    std::unique_ptr<VocoderProcessor> processorFromSavedState(juce::StringArray arguments) const
    {
        file("state.bin").deleteFile();
        arguments.addArray({ "--save-state", "state.bin" });
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        juce::MemoryBlock state;
        if (result.exitCode != 0 || !file("state.bin").loadFileAsData(state))
            return nullptr;
        auto processor = std::make_unique<VocoderProcessor>();
        processor->setStateInformation(state.getData(), int(state.getSize()));
        return processor;
    }

    [[nodiscard]] juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles,
                                                               juce::File::FollowSymlinks::no))
            names.add(entry.getFile().getFileName());
        names.sort(false);
        return names;
    }

    // A unique name: tests run in parallel processes, and a name another process has picked but
    // not yet created would be shared, then deleted under the other test's feet.
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("veska-render-test-" + juce::Uuid().toString());
};

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels,
                    int numSamples)
{
    float worst = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            worst = std::max(worst, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return worst;
}

float rms(const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < start + numSamples; ++i)
            sum += double(audio.getSample(c, i)) * audio.getSample(c, i);
    return float(std::sqrt(sum / (double(numSamples) * audio.getNumChannels())));
}

/** A sine tone in every channel. */
juce::AudioBuffer<float> makeTone(int channels, int numSamples, double rate, double hz)
{
    juce::AudioBuffer<float> tone(channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < channels; ++c)
            tone.setSample(c, i, float(0.3 * std::sin(juce::MathConstants<double>::twoPi * hz * i / rate)));
    return tone;
}

/** In-place iterative radix-2 FFT; the size is a power of two. */
void fourierTransform(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -juce::MathConstants<double>::twoPi / double(length);
        for (size_t first = 0; first < n; first += length)
            for (size_t k = 0; k < length / 2; ++k)
            {
                const std::complex<double> w = std::polar(1.0, angle * double(k));
                const auto a = x[first + k];
                const auto b = x[first + k + length / 2] * w;
                x[first + k] = a + b;
                x[first + k + length / 2] = a - b;
            }
    }
}

/**
 * Frequency of the strongest line above 20 Hz in one channel: the peak of a Hann-windowed FFT
 * zero-padded to at least four times the stretch (bins of 0.37 Hz for 0.5 s at 48 kHz), refined by a
 * parabola through the log magnitudes of the peak bin and its neighbours.
 */
double strongestLineHz(const juce::AudioBuffer<float>& audio, int channel, int start, int numSamples,
                       double rate)
{
    size_t size = 1;
    while (size < size_t(4 * numSamples))
        size <<= 1;
    std::vector<std::complex<double>> bins(size);
    for (int i = 0; i < numSamples; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / (numSamples - 1));
        bins[size_t(i)] = window * audio.getSample(channel, start + i);
    }
    fourierTransform(bins);

    const double binHz = rate / double(size);
    size_t peak = size_t(std::ceil(20.0 / binHz));
    for (size_t k = peak; k < size / 2; ++k)
        if (std::abs(bins[k]) > std::abs(bins[peak]))
            peak = k;
    const double a = std::log(std::abs(bins[peak - 1]) + 1e-30);
    const double b = std::log(std::abs(bins[peak]) + 1e-30);
    const double c = std::log(std::abs(bins[peak + 1]) + 1e-30);
    return (double(peak) + 0.5 * (a - c) / (a - 2.0 * b + c)) * binHz;
}

double cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

//==============================================================================
/** One way of running the tool, and the same run made in this process as a host would. */
struct HostCase
{
    const char* name;
    int preset;
    int voiceChannels;
    bool sidechain;
    bool midi;
    int block;
    double tailSeconds;
};

const HostCase kHostCases[] = {
    { "RobotMonoVoice", 1, 1, false, false, 64, 1.0 },
    { "SidechainStereo", 10, 2, true, false, 511, 0.25 },
    { "MidiChordSampleExact", 7, 1, false, true, 256, 0.5 },
};

/** Notes that start and stop off the block grid, so a late or early event shows in the output. */
const std::vector<std::pair<int, juce::MidiMessage>> kMidiNotes = {
    { 37, juce::MidiMessage::noteOn(1, 48, 0.8f) }, { 41, juce::MidiMessage::noteOn(1, 55, 0.7f) },
    { 900, juce::MidiMessage::noteOff(1, 48) },     { 1001, juce::MidiMessage::noteOn(1, 60, 0.9f) },
    { 1290, juce::MidiMessage::noteOff(1, 55) },    { 1290, juce::MidiMessage::noteOff(1, 60) },
};

/** What a host does: layout, preparation, blocks of the given size, MIDI at its sample positions. */
/** MIDI messages at their sample positions. */
using TimedMidi = std::vector<std::pair<int, juce::MidiMessage>>;

/** kMidiNotes on the samples of their ticks: 25 samples a tick at 48 kHz. */
TimedMidi notesAt48k()
{
    TimedMidi timed;
    for (const auto& [tick, message] : kMidiNotes)
        timed.emplace_back(tick * 25, message);
    return timed;
}

/** A parameter set to a plain value before the given sample is processed. */
struct TimedChange
{
    int sample;
    const char* id;
    float plain;
};

/** Runs one block, cut where changes fall in it: the host's way of making automation sample exact. */
void processWithChanges(VocoderProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                        int blockStart, const std::vector<TimedChange>& changes)
{
    int from = 0;
    const auto processPart = [&](int to)
    {
        juce::AudioBuffer<float> part(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), from,
                                      to - from);
        juce::MidiBuffer partMidi;
        partMidi.addEvents(midi, from, to - from, -from);
        processor.processBlock(part, partMidi);
        from = to;
    };
    for (const auto& change : changes)
    {
        const int at = change.sample - blockStart;
        if (at < 0 || at >= buffer.getNumSamples())
            continue;
        if (at > from)
            processPart(at);
        testing_helpers::setPlain(processor, change.id, change.plain);
    }
    if (from < buffer.getNumSamples())
        processPart(buffer.getNumSamples());
}

juce::AudioBuffer<float> renderInProcess(const HostCase& c, const juce::AudioBuffer<float>& voice,
                                         const juce::AudioBuffer<float>& carrier, int total,
                                         double rate = kRate, const TimedMidi& midiAtSamples = notesAt48k(),
                                         const std::vector<TimedChange>& changes = {})
{
    VocoderProcessor processor;
    processor.setCurrentProgram(c.preset);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(c.voiceChannels == 1 ? juce::AudioChannelSet::mono()
                                               : juce::AudioChannelSet::stereo());
    layout.inputBuses.add(c.sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.setBusesLayout(layout));
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(rate, c.block);
    processor.prepareToPlay(rate, c.block);

    juce::MidiMessageSequence events;
    for (const auto& [sample, message] : midiAtSamples)
        events.addEvent(message, sample);

    juce::AudioBuffer<float> result(2, total);
    juce::AudioBuffer<float> buffer(std::max(2, processor.getTotalNumInputChannels()), c.block);
    for (int start = 0; start < total; start += c.block)
    {
        const int n = std::min(c.block, total - start);
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < c.voiceChannels; ++ch)
            if (start < voice.getNumSamples())
                buffer.copyFrom(ch, 0, voice, ch, start, std::min(n, voice.getNumSamples() - start));
        if (c.sidechain && start < carrier.getNumSamples())
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(c.voiceChannels + ch, 0, carrier, ch, start,
                                std::min(n, carrier.getNumSamples() - start));
        juce::MidiBuffer midi;
        for (const auto* event : events)
            if (c.midi && event->message.getTimeStamp() >= start && event->message.getTimeStamp() < start + n)
                midi.addEvent(event->message, int(event->message.getTimeStamp()) - start);
        processWithChanges(processor, buffer, midi, start, changes);
        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom(ch, start, buffer, ch, 0, n);
    }
    return result;
}

class RenderMatchesHost : public RenderTool, public ::testing::WithParamInterface<HostCase>
{
};

// Guards against the tool running the processor differently from a host: wrong channels, a lost or
// shifted MIDI event, settings applied late, a missing tail.
TEST_P(RenderMatchesHost, OutputEqualsTheProcessorRunInProcess)
{
    const auto& c = GetParam();
    const auto voice = makeVoice(c.voiceChannels, kVoiceSamples, kRate);
    const auto carrier = makeCarrier(2, kVoiceSamples, kRate);
    writeAudio(file("voice.wav"), voice, kRate, 32);
    juce::StringArray args{
        "voice.wav",           "-o",       "out.wav", "--preset", juce::String(c.preset),     "--block",
        juce::String(c.block), "--format", "float",   "--tail",   juce::String(c.tailSeconds)
    };
    if (c.sidechain)
    {
        writeAudio(file("carrier.wav"), carrier, kRate, 32);
        args.addArray({ "--sidechain", "carrier.wav" });
    }
    if (c.midi)
    {
        writeMidi(file("notes.mid"), kMidiNotes);
        args.addArray({ "--midi", "notes.mid" });
    }

    const auto result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("out.wav: ") && result.output.contains("peak ")
                && result.output.contains("RMS "))
        << result.output;

    const auto rendered = readAudio(file("out.wav"));
    const int total = kVoiceSamples + juce::roundToInt(c.tailSeconds * kRate);
    ASSERT_EQ(rendered.audio.getNumChannels(), 2);
    ASSERT_EQ(rendered.audio.getNumSamples(), total);
    EXPECT_EQ(rendered.rate, kRate);
    EXPECT_TRUE(rendered.isFloat);

    const auto expected = renderInProcess(c, voice, carrier, total);
    EXPECT_GT(rms(expected, 0, kVoiceSamples), 1e-3f) << "the case should make sound";
    EXPECT_LT(maxDifference(rendered.audio, expected, 2, total), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderMatchesHost, ::testing::ValuesIn(kHostCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
struct SettingCase
{
    std::vector<const char*> args;
    const char* id;
    float plain;
};

// Each text the parameters show, and plain values, must land on the right value; choices whose items
// are numbers ("16" bands, "+1" octave) go by item, never by index.
const SettingCase kSettingCases[] = {
    { { "--set", "source=MIDI" }, "source", 2.0f },
    { { "--set", "source=sidechain" }, "source", 3.0f },
    { { "--set", "source=0" }, "source", 0.0f },
    { { "--set", "chord=maj7" }, "chord", 6.0f },
    { { "--set", "bands=16" }, "bands", 2.0f },
    { { "--set", "octave=+1" }, "octave", 3.0f },
    { { "--set", "octave=1" }, "octave", 3.0f },
    { { "--set", "octave=-2" }, "octave", 0.0f },
    { { "--set", "attack=12 ms" }, "attack", 12.0f },
    { { "--set", "attack=0.5" }, "attack", 0.5f },
    { { "--set", "release=1000ms" }, "release", 1000.0f },
    { { "--set", "formant=Natural" }, "formant", 0.0f },
    { { "--set", "formant=+2.5 st" }, "formant", 2.5f },
    { { "--set", "formant=-12" }, "formant", -12.0f },
    { { "--set", "wave=Square" }, "wave", 100.0f },
    { { "--set", "wave=saw" }, "wave", 0.0f },
    { { "--set", "wave=Saw/Sq 50" }, "wave", 50.0f },
    { { "--set", "note=C4" }, "note", 60.0f },
    { { "--set", "note=C#4" }, "note", 61.0f },
    { { "--set", "note=50" }, "note", 50.0f },
    { { "--set", "mix=50" }, "mix", 50.0f },
    { { "--set", "mix=37.5%" }, "mix", 37.5f },
    { { "--set", "output=-6 dB" }, "output", -6.0f },
    { { "--set", "output=0.0 dB" }, "output", 0.0f },
    { { "--set", "snap=off" }, "snap", 0.0f },
    { { "--set", "gain_match=On" }, "gain_match", 1.0f },
    { { "--set", "hold=1" }, "hold", 1.0f },
    { { "--preset", "Deep Machine" }, "note", 36.0f },
    { { "--preset", "deep machine" }, "chord", 1.0f },
    { { "--preset", "8" }, "attack", 12.0f },
    // Later settings win: a preset after the state, a --set after the preset.
    { { "--preset", "1", "--set", "mix=40" }, "mix", 40.0f },
    { { "--set", "mix=40", "--set", "mix=60" }, "mix", 60.0f },
};

TEST_F(RenderTool, SettingsReachTheSavedState)
{
    for (const auto& c : kSettingCases)
    {
        SCOPED_TRACE(juce::StringArray(c.args.data(), int(c.args.size())).joinIntoString(" "));
        const auto processor = processorFromSavedState(juce::StringArray(c.args.data(), int(c.args.size())));
        ASSERT_NE(processor, nullptr);
        EXPECT_NEAR(testing_helpers::plainValue(*processor, c.id), c.plain, 1e-4f);
    }
}

// --set reads the texts of the table the editor's value boxes and the host's text interface are held
// to, so all three accept the same texts. Each run sets one text per parameter; runs go on until
// every row of the table has had its turn.
TEST_F(RenderTool, SetTakesTheTextsTheEditorAndHostTake)
{
    std::map<std::string, std::vector<const typedtext::TypedText*>> rowsById;
    for (const auto& c : typedtext::kCases)
        rowsById[c.id].push_back(&c);

    for (size_t round = 0;; ++round)
    {
        juce::StringArray args;
        std::vector<const typedtext::TypedText*> rows;
        for (const auto& [id, idRows] : rowsById)
            if (round < idRows.size())
            {
                rows.push_back(idRows[round]);
                args.addArray({ "--set", juce::String(id) + "=" + idRows[round]->text });
            }
        if (rows.empty())
            break;
        SCOPED_TRACE(args.joinIntoString(" "));
        const auto processor = processorFromSavedState(args);
        ASSERT_NE(processor, nullptr);
        for (const auto* row : rows)
        {
            SCOPED_TRACE(std::string(row->id) + " = \"" + row->text + "\"");
            EXPECT_NEAR(testing_helpers::plainValue(*processor, row->id), row->plain, 1e-4f);
        }
    }
}

TEST_F(RenderTool, AStateFileRoundTripsAndAPresetAfterItWins)
{
    ASSERT_EQ(run({ "--preset", "Glass Pad (MIDI)", "--set", "output=-3", "--set", "compare=on",
                    "--save-state", "a.bin" })
                  .exitCode,
              0);
    ASSERT_EQ(run({ "--state", "a.bin", "--save-state", "b.bin" }).exitCode, 0);
    EXPECT_EQ(file("a.bin").loadFileAsString(), file("b.bin").loadFileAsString());

    // The preset rewrites its seventeen parameters; output and compare come from the state.
    ASSERT_EQ(run({ "--state", "a.bin", "--preset", "1", "--save-state", "c.bin" }).exitCode, 0);
    juce::MemoryBlock state;
    ASSERT_TRUE(file("c.bin").loadFileAsData(state));
    VocoderProcessor processor;
    processor.setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(testing_helpers::plainValue(processor, "attack"), 1.0f); // Robot Voice's 1 ms
    EXPECT_FLOAT_EQ(testing_helpers::plainValue(processor, "output"), -3.0f);
    EXPECT_FLOAT_EQ(testing_helpers::plainValue(processor, "compare"), 1.0f);
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    std::vector<const char*> args;
    const char* message;
    int exitCode;
};

const ErrorCase kErrorCases[] = {
    { "missing voice", { "missing.wav", "-o", "out.wav" }, "voice file \"missing.wav\" does not exist", 2 },
    { "voice is not audio", { "text.wav", "-o", "out.wav" }, "is not an audio file", 2 },
    { "voice has three channels", { "three.wav", "-o", "out.wav" }, "has 3 channels", 2 },
    { "voice is a folder", { "sub", "-o", "out.wav" }, "is a folder", 2 },
    { "no output named", { "voice.wav" }, "no output file given", 2 },
    { "unknown preset",
      { "voice.wav", "-o", "out.wav", "--preset", "Violin" },
      "unknown preset \"Violin\"",
      2 },
    { "preset index too high",
      { "voice.wav", "-o", "out.wav", "--preset", "11" },
      "preset 11 does not exist",
      2 },
    { "unknown parameter",
      { "voice.wav", "-o", "out.wav", "--set", "volume=3" },
      "unknown parameter \"volume\"",
      2 },
    { "value out of range",
      { "voice.wav", "-o", "out.wav", "--set", "mix=150" },
      "mix: 150% is outside 0..100%",
      2 },
    { "value below range",
      { "voice.wav", "-o", "out.wav", "--set", "attack=0.1 ms" },
      "attack: 0.1 ms is outside 0.5..100 ms",
      2 },
    { "value unparsable",
      { "voice.wav", "-o", "out.wav", "--set", "attack=fast" },
      "attack: cannot read \"fast\"",
      2 },
    { "wrong unit", { "voice.wav", "-o", "out.wav", "--set", "mix=50 ms" }, "mix: cannot read", 2 },
    // A unit that only ends the parameter's own ("s" of "ms") must not pass for it.
    { "seconds too long for the release",
      { "voice.wav", "-o", "out.wav", "--set", "release=100 s" },
      "release: 100000 ms is outside 10..1000 ms",
      2 },
    { "a unit the attack does not use",
      { "voice.wav", "-o", "out.wav", "--set", "attack=5 Hz" },
      "attack: cannot read",
      2 },
    { "not a number", { "voice.wav", "-o", "out.wav", "--set", "mix=nan" }, "mix: cannot read", 2 },
    { "choice unknown",
      { "voice.wav", "-o", "out.wav", "--set", "source=Guitar" },
      "source: \"Guitar\" is not one of",
      2 },
    { "octave by index",
      { "voice.wav", "-o", "out.wav", "--set", "octave=4" },
      "octave: \"4\" is not one of",
      2 },
    { "toggle unparsable",
      { "voice.wav", "-o", "out.wav", "--set", "snap=maybe" },
      "snap: \"maybe\" is not on or off",
      2 },
    { "set without value", { "voice.wav", "-o", "out.wav", "--set", "mix" }, "is not ID=VALUE", 2 },
    { "output is the voice", { "voice.wav", "-o", "voice.wav", "--force" }, "is the voice file", 2 },
    { "output is the side chain",
      { "voice.wav", "-o", "./sub/../carrier.wav", "--sidechain", "carrier.wav", "--force" },
      "is the side-chain file",
      2 },
    { "output exists", { "voice.wav", "-o", "existing.wav" }, "exists; add --force to replace it", 2 },
    { "state output exists", { "--save-state", "existing.wav" }, "exists; add --force", 2 },
    { "state output is a device",
      { "--save-state", "/dev/null", "--force" },
      "state output \"/dev/null\" is not a regular file",
      2 },
    { "output not wav", { "voice.wav", "-o", "out.flac" }, "must end in .wav", 2 },
    { "output folder missing",
      { "voice.wav", "-o", "nowhere/out.wav" },
      "folder \"nowhere\" does not exist",
      2 },
    { "block size zero", { "voice.wav", "-o", "out.wav", "--block", "0" }, "--block", 2 },
    { "block size text", { "voice.wav", "-o", "out.wav", "--block", "big" }, "--block", 2 },
    { "rate too low", { "voice.wav", "-o", "out.wav", "--rate", "100" }, "--rate", 2 },
    { "bad format", { "voice.wav", "-o", "out.wav", "--format", "8" }, "--format", 2 },
    { "state is not ours",
      { "voice.wav", "-o", "out.wav", "--state", "text.wav" },
      "is not a VESKA Vocoder state",
      2 },
    { "MIDI file is not MIDI",
      { "voice.wav", "-o", "out.wav", "--midi", "text.wav" },
      "is not a standard MIDI file",
      2 },
    { "side chain not audio",
      { "voice.wav", "-o", "out.wav", "--sidechain", "text.wav" },
      "side-chain file \"text.wav\" is not an audio file",
      2 },
    { "unknown option", { "voice.wav", "-o", "out.wav", "--wet" }, "unknown option --wet", 2 },
    { "two voices", { "voice.wav", "carrier.wav", "-o", "out.wav" }, "more than one voice file", 2 },
    { "option without value", { "voice.wav", "-o" }, "-o needs a value", 2 },
    { "change at a time that is no time",
      { "voice.wav", "-o", "out.wav", "--at", "soon", "mix=50" },
      "--at: \"soon\" is not a time",
      2 },
    { "change at a time with another unit",
      { "voice.wav", "-o", "out.wav", "--at", "2 min", "mix=50" },
      "--at: \"2 min\" is not a time",
      2 },
    { "change before the start",
      { "voice.wav", "-o", "out.wav", "--at", "-0.5", "mix=50" },
      "--at: \"-0.5\" lies before the start",
      2 },
    { "change at part of a sample",
      { "voice.wav", "-o", "out.wav", "--at", "100.5smp", "mix=50" },
      "--at: \"100.5smp\" is not a whole number of samples",
      2 },
    // The voice is 4800 samples and the tail 48000: the render ends before sample 52800.
    { "change after the end",
      { "voice.wav", "-o", "out.wav", "--at", "52800smp", "mix=50" },
      "--at 52800 smp lies after the end of the render (1.100 s, 52800 smp)",
      2 },
    { "change without a value",
      { "voice.wav", "-o", "out.wav", "--at", "0.5" },
      "--at 0.5 s needs ID=VALUE",
      2 },
    { "change that is not ID=VALUE",
      { "voice.wav", "-o", "out.wav", "--at", "0.5", "loud" },
      "--at: \"loud\" is not ID=VALUE",
      2 },
    { "change of an unknown parameter",
      { "voice.wav", "-o", "out.wav", "--at", "0.5", "volume=3" },
      "unknown parameter \"volume\"",
      2 },
    { "change to a value out of range",
      { "voice.wav", "-o", "out.wav", "--at", "0.5", "mix=150" },
      "mix: 150% is outside 0..100%",
      2 },
    { "change to a choice that is none",
      { "voice.wav", "-o", "out.wav", "--at", "0.5", "bands=10" },
      "bands: \"10\" is not one of",
      2 },
    { "change without a voice",
      { "--at", "0.5", "mix=50", "--save-state", "s.bin" },
      "--at needs a voice file",
      2 },
};

// A bad run must say what is wrong in one line and leave every file as it was: no output, no
// half-written or temporary file, inputs and an existing output untouched.
TEST_F(RenderTool, BadInputGetsOneLineAndChangesNoFile)
{
    writeAudio(file("voice.wav"), makeVoice(1, 4800, kRate), kRate);
    writeAudio(file("carrier.wav"), makeCarrier(2, 4800, kRate), kRate);
    writeAudio(file("three.wav"), makeVoice(3, 4800, kRate), kRate);
    file("text.wav").replaceWithText("not audio at all\n");
    file("existing.wav").replaceWithText("keep me\n");
    file("sub").createDirectory();
    const auto before = filesInFolder();
    const auto voiceBytes = file("voice.wav").loadFileAsString();
    const auto existingBytes = file("existing.wav").loadFileAsString();

    for (const auto& c : kErrorCases)
    {
        SCOPED_TRACE(c.name);
        const auto result = run(juce::StringArray(c.args.data(), int(c.args.size())));
        EXPECT_EQ(result.exitCode, c.exitCode);
        const auto lines = juce::StringArray::fromLines(result.output.trimEnd());
        EXPECT_EQ(lines.size(), 1) << result.output;
        EXPECT_TRUE(lines[0].startsWith("veska-render: ")) << result.output;
        EXPECT_TRUE(result.output.contains(c.message)) << result.output;
        EXPECT_EQ(filesInFolder(), before);
        EXPECT_EQ(file("existing.wav").loadFileAsString(), existingBytes);
        EXPECT_EQ(file("voice.wav").loadFileAsString(), voiceBytes);
    }
}

// The limit and SIGXFSZ ignored are inherited through fork and exec, so the tool started meanwhile
// fails its writes with EFBIG as on a full disk; this process only reads the child's pipe.
using testing_helpers::FileSizeLimit;

struct WriteFailureCase
{
    const char* name;
    std::vector<const char*> args;
    rlim_t limitBytes; // less than the run writes
    const char* message;
};

// A failure while writing is exit code 1, not the 2 of a bad command line or input, and leaves no
// file under the final name (an existing one replaced with --force stays as it was).
TEST_F(RenderTool, AWriteFailureExitsWithOneAndLeavesNoFile)
{
    writeAudio(file("voice.wav"), makeVoice(1, 48000, kRate), kRate);
    file("existing.wav").replaceWithText("keep me\n");
    const auto before = filesInFolder();
    const auto existingBytes = file("existing.wav").loadFileAsString();

    // One second of voice and the default second of tail: 96,000 stereo frames, 576,000 bytes of
    // samples at 24 bits and 768,000 as float, plus the header. A state is about 750 bytes. A limit of
    // the samples' size alone runs out in the last buffer, which is written when the file is closed.
    const WriteFailureCase cases[] = {
        { "audio output, disk full early",
          { "voice.wav", "-o", "out.wav" },
          4096,
          "writing \"out.wav\" failed" },
        { "audio output, disk full in the last buffer",
          { "voice.wav", "-o", "out.wav" },
          576000,
          "writing \"out.wav\" failed" },
        { "float audio output, disk full in the last buffer",
          { "voice.wav", "-o", "out.wav", "--format", "float" },
          768000,
          "writing \"out.wav\" failed" },
        { "audio output replacing a file",
          { "voice.wav", "-o", "existing.wav", "--force" },
          4096,
          "writing \"existing.wav\" failed" },
        { "state output",
          { "--preset", "2", "--save-state", "state.bin" },
          256,
          "writing \"state.bin\" failed" },
        { "state output replacing a state",
          { "--preset", "2", "--save-state", "existing.wav", "--force" },
          256,
          "writing \"existing.wav\" failed" },
        // The state fits but the audio does not: neither may appear.
        { "audio and state output",
          { "voice.wav", "-o", "out.wav", "--save-state", "state.bin" },
          4096,
          "writing \"out.wav\" failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunResult result;
        {
            FileSizeLimit limit(c.limitBytes);
            ASSERT_TRUE(limit.applied);
            result = run(juce::StringArray(c.args.data(), int(c.args.size())));
        }
        EXPECT_EQ(result.exitCode, 1) << result.output;
        const auto lines = juce::StringArray::fromLines(result.output.trimEnd());
        EXPECT_EQ(lines.size(), 1) << result.output;
        EXPECT_TRUE(lines[0].startsWith("veska-render: ")) << result.output;
        EXPECT_TRUE(result.output.contains(c.message)) << result.output;
        EXPECT_EQ(filesInFolder().joinIntoString(" "), before.joinIntoString(" "));
        EXPECT_EQ(file("existing.wav").loadFileAsString(), existingBytes);

        // What a failed case left would make the next one fail for another reason.
        for (const auto& name : filesInFolder())
            if (!before.contains(name))
                file(name).deleteFile();
        file("existing.wav").replaceWithText(existingBytes);
    }

    // Without a limit the same runs succeed, with files longer than the limits above.
    EXPECT_EQ(run({ "voice.wav", "-o", "out.wav", "--quiet" }).exitCode, 0);
    EXPECT_GT(file("out.wav").getSize(), 576000);
    EXPECT_EQ(run({ "voice.wav", "-o", "float.wav", "--format", "float", "--quiet" }).exitCode, 0);
    EXPECT_GT(file("float.wav").getSize(), 768000);
    EXPECT_EQ(run({ "--preset", "2", "--save-state", "state.bin", "--quiet" }).exitCode, 0);
    EXPECT_GT(file("state.bin").getSize(), 256);
}

TEST_F(RenderTool, ForceReplacesAnExistingOutput)
{
    writeAudio(file("voice.wav"), makeVoice(1, 4800, kRate), kRate);
    file("out.wav").replaceWithText("old\n");
    const auto result = run({ "voice.wav", "-o", "out.wav", "--force", "--quiet" });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.isEmpty()) << result.output;
    EXPECT_EQ(readAudio(file("out.wav")).audio.getNumSamples(), 4800 + 48000);
    EXPECT_EQ(filesInFolder(), juce::StringArray({ "out.wav", "voice.wav" }));
}

//==============================================================================
// A carrier at another rate is resampled to the voice's rate; a shorter one is followed by silence,
// and the tool says so.
TEST_F(RenderTool, ASideChainAtAnotherRateAndLengthIsResampledAndEnds)
{
    constexpr double carrierRate = 22050.0;
    writeAudio(file("voice.wav"), makeVoice(1, kVoiceSamples, kRate), kRate);
    writeAudio(file("carrier.aiff"), makeCarrier(1, int(0.3 * carrierRate), carrierRate), carrierRate);
    const auto result = run({ "voice.wav", "-o", "out.wav", "--preset", "Sidechain Classic", "--sidechain",
                              "carrier.aiff", "--set", "sibilance=0" });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("carrier ends before the voice")) << result.output;

    const auto rendered = readAudio(file("out.wav"));
    EXPECT_EQ(rendered.rate, kRate);
    ASSERT_EQ(rendered.audio.getNumSamples(), kVoiceSamples + 48000);
    const float during = rms(rendered.audio, 2400, 9600);  // 0.05 .. 0.25 s
    const float after = rms(rendered.audio, 24000, 14400); // 0.5 .. 0.8 s
    EXPECT_GT(during, 1e-3f);
    EXPECT_LT(after, during * 0.01f);
}

TEST_F(RenderTool, ResamplesToTheAskedRate)
{
    writeAudio(file("voice.wav"), makeVoice(2, 22050, 44100.0), 44100.0);
    const auto result = run({ "voice.wav", "-o", "out.wav", "--rate", "96000", "--tail", "0" });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto rendered = readAudio(file("out.wav"));
    EXPECT_EQ(rendered.rate, 96000.0);
    EXPECT_EQ(rendered.audio.getNumSamples(), 48000);
    EXPECT_GT(rms(rendered.audio, 0, 48000), 1e-3f);
}

struct ResamplingCase
{
    const char* what;
    double voiceRate;
    double carrierRate; // 0: no side chain; the voice itself is the tone, passed dry at mix 0
    const char* rate;   // --rate, or nullptr for the voice's own rate
    double outputRate;
};

// Guards against a resampling ratio the wrong way up, which keeps lengths and levels but moves every
// pitch (a 440 Hz voice taken to 96 kHz came out at 2083 Hz). The tone is a 440 Hz voice passed dry
// (mix 0), or a 350 Hz side-chain carrier, a pitch the voice's 220 Hz harmonics stay clear of.
TEST_F(RenderTool, ResamplingKeepsThePitchOfTheVoiceAndOfTheCarrier)
{
    const ResamplingCase cases[] = {
        { "voice 44.1 kHz rendered at 96 kHz", 44100.0, 0.0, "96000", 96000.0 },
        { "voice 96 kHz rendered at 44.1 kHz", 96000.0, 0.0, "44100", 44100.0 },
        { "voice 22.05 kHz rendered at 48 kHz", 22050.0, 0.0, "48000", 48000.0 },
        { "carrier 22.05 kHz under a 48 kHz voice", 48000.0, 22050.0, nullptr, 48000.0 },
        { "carrier 96 kHz under a 48 kHz voice", 48000.0, 96000.0, nullptr, 48000.0 },
        { "carrier 22.05 kHz, voice 44.1 kHz, rendered at 96 kHz", 44100.0, 22050.0, "96000", 96000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool sidechain = c.carrierRate > 0.0;
        const double toneHz = sidechain ? 350.0 : 440.0;
        const int voiceSamples = int(0.6 * c.voiceRate);
        writeAudio(file("voice.wav"),
                   sidechain ? makeVoice(1, voiceSamples, c.voiceRate)
                             : makeTone(1, voiceSamples, c.voiceRate, toneHz),
                   c.voiceRate, 32);
        juce::StringArray args{ "voice.wav", "-o", "out.wav", "--force", "--format", "float", "--tail", "0" };
        if (c.rate != nullptr)
            args.addArray({ "--rate", c.rate });
        if (sidechain)
        {
            writeAudio(file("carrier.wav"), makeTone(1, int(0.6 * c.carrierRate), c.carrierRate, toneHz),
                       c.carrierRate, 32);
            args.addArray(
                { "--preset", "Sidechain Classic", "--sidechain", "carrier.wav", "--set", "sibilance=0" });
        }
        else
        {
            args.addArray({ "--set", "mix=0" });
        }

        const auto result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto rendered = readAudio(file("out.wav"));
        ASSERT_EQ(rendered.rate, c.outputRate);
        ASSERT_NEAR(rendered.audio.getNumSamples(), 0.6 * c.outputRate, 1.0);

        // 0.1 .. 0.5 s: past the resampler's and the envelopes' start, before the end of the voice.
        const int from = int(0.1 * c.outputRate), count = int(0.4 * c.outputRate);
        EXPECT_GT(rms(rendered.audio, from, count), 1e-3f);
        for (int channel = 0; channel < 2; ++channel)
        {
            const double hz = strongestLineHz(rendered.audio, channel, from, count, c.outputRate);
            EXPECT_NEAR(cents(hz, toneHz), 0.0, 1.0) << "channel " << channel << ": " << hz << " Hz";
        }
    }
}

struct MidiTimingCase
{
    int ticksPerQuarter;
    int microsecondsPerQuarter;
    int tick;
    int expectedSample; // at 44.1 kHz, worked out by hand below
};

// Guards against event times truncated instead of rounded, which no file on whole samples shows. At
// 44.1 kHz a tick is 22.96875 samples at 960 per quarter and 120 bpm (500,000 us), 275.625 at 96 per
// quarter and 100 bpm (600,000 us), and 64.3125 at 480 per quarter and 700,000 us. Each note must
// sound as the processor sounds it from exactly that sample, and not as from the sample before or
// after; the output leaves no room for the difference.
TEST_F(RenderTool, MidiNotesStartOnTheNearestSample)
{
    constexpr double rate = 44100.0;
    constexpr int voiceSamples = 26460; // 0.6 s
    const MidiTimingCase cases[] = {
        { 960, 500000, 1, 23 },       // 22.96875
        { 960, 500000, 100, 2297 },   // 2296.875
        { 960, 500000, 1001, 22992 }, // 22991.71875
        { 96, 600000, 3, 827 },       // 826.875
        { 96, 600000, 7, 1929 },      // 1929.375: rounds down
        { 480, 700000, 2, 129 },      // 128.625
        { 480, 700000, 9, 579 },      // 578.8125
    };
    const HostCase host{ "MidiNote", 7, 1, false, true, 256, 0.0 }; // Classic Choir (MIDI)
    const auto voice = makeVoice(1, voiceSamples, rate);
    writeAudio(file("voice.wav"), voice, rate, 32);
    const auto noteOn = juce::MidiMessage::noteOn(1, 60, 0.8f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.ticksPerQuarter << " ticks per quarter, "
                                        << c.microsecondsPerQuarter << " us per quarter, tick " << c.tick);
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::tempoMetaEvent(c.microsecondsPerQuarter), 0);
        track.addEvent(noteOn, c.tick);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(c.ticksPerQuarter);
        midi.addTrack(track);
        file("note.mid").deleteFile();
        {
            juce::FileOutputStream stream(file("note.mid"));
            ASSERT_TRUE(stream.openedOk() && midi.writeTo(stream, 0));
        }

        const auto result = run({ "voice.wav", "-o", "out.wav", "--force", "--format", "float", "--tail", "0",
                                  "--preset", "7", "--block", "256", "--midi", "note.mid" });
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto rendered = readAudio(file("out.wav"));
        ASSERT_EQ(rendered.audio.getNumSamples(), voiceSamples);

        for (int shift : { -1, 0, 1 })
        {
            const auto expected = renderInProcess(host, voice, {}, voiceSamples, rate,
                                                  { { c.expectedSample + shift, noteOn } });
            const float difference = maxDifference(rendered.audio, expected, 2, voiceSamples);
            if (shift == 0)
                EXPECT_LT(difference, 1e-6f) << "the note is not on sample " << c.expectedSample;
            else
                EXPECT_GT(difference, 1e-4f) << "a note one sample off would pass";
        }
    }
}

struct AtCase
{
    std::vector<const char*> args;
    std::vector<TimedChange> changes; // at 48 kHz, worked out by hand
};

// Guards against a change applied at the block's start instead of its own sample, a time rounded the
// wrong way, or several changes applied out of order. Each case must sound as the processor sounds with
// the changes made on exactly those samples, and not one sample earlier or later.
TEST_F(RenderTool, AtChangesAParameterOnItsExactSample)
{
    const AtCase cases[] = {
        { { "--at", "0.25", "bands=32" }, { { 12000, "bands", 5.0f } } },
        { { "--at", "0.1s", "source=Harmony" }, { { 4800, "source", 1.0f } } },
        { { "--at", "62.5ms", "chord=MAJOR" }, { { 3000, "chord", 3.0f } } },
        { { "--at=7001smp", "note=C4" }, { { 7001, "note", 60.0f } } },
        { { "--at", "0.01041", "formant=+3 st" }, { { 500, "formant", 3.0f } } }, // 499.68 rounds up
        { { "--at", "20000 SMP", "compare=on" }, { { 20000, "compare", 1.0f } } },
        // In time order whatever the order given; within one sample, in the order given.
        { { "--at", "0.5", "bands=8", "--at", "0.2", "resonance=90", "--at", "0.2", "resonance=20" },
          { { 9600, "resonance", 90.0f }, { 9600, "resonance", 20.0f }, { 24000, "bands", 0.0f } } },
    };
    const HostCase host{ "At", 1, 1, false, false, 512, 0.0 }; // Robot Voice
    const auto voice = makeVoice(1, kVoiceSamples, kRate);
    writeAudio(file("voice.wav"), voice, kRate, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::StringArray(c.args.data(), int(c.args.size())).joinIntoString(" "));
        juce::StringArray args{ "voice.wav", "-o", "out.wav",  "--force", "--format", "float",
                                "--tail",    "0",  "--preset", "1",       "--block",  "512" };
        args.addArray(juce::StringArray(c.args.data(), int(c.args.size())));
        const auto result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto rendered = readAudio(file("out.wav"));
        ASSERT_EQ(rendered.audio.getNumSamples(), kVoiceSamples);

        for (int shift : { -1, 0, 1 })
        {
            auto changes = c.changes;
            for (auto& change : changes)
                change.sample += shift;
            const auto expected = renderInProcess(host, voice, {}, kVoiceSamples, kRate, {}, changes);
            const float difference = maxDifference(rendered.audio, expected, 2, kVoiceSamples);
            if (shift == 0)
                EXPECT_EQ(difference, 0.0f) << "the change is not on its sample";
            else
                EXPECT_GT(difference, 1e-6f) << "a change one sample off would pass";
        }
    }
}

struct FormatCase
{
    const char* voiceName;
    const char* format;
    int bits;
    bool isFloat;
};

TEST_F(RenderTool, ReadsEachAudioFormatAndWritesTheAskedSampleFormat)
{
    const FormatCase cases[] = {
        { "voice.wav", "16", 16, false },
        { "voice.aiff", "24", 24, false },
        { "voice.flac", "float", 32, true },
        { "voice.ogg", "24", 24, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.voiceName);
        writeAudio(file(c.voiceName), makeVoice(2, 9600, kRate), kRate,
                   juce::String(c.voiceName).endsWith("ogg") ? 16 : 24);
        const auto result =
            run({ c.voiceName, "-o", "out.wav", "--format", c.format, "--force", "--tail", "0.1" });
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto rendered = readAudio(file("out.wav"));
        EXPECT_EQ(rendered.bits, c.bits);
        EXPECT_EQ(rendered.isFloat, c.isFloat);
        EXPECT_EQ(rendered.audio.getNumChannels(), 2);
        EXPECT_NEAR(rendered.audio.getNumSamples(), 9600 + 4800, 2); // Ogg may round its length
        EXPECT_GT(rms(rendered.audio, 0, 9600), 1e-3f);
    }
}

TEST_F(RenderTool, ListsEveryPresetAndParameter)
{
    const auto presets = run({ "--list-presets" });
    ASSERT_EQ(presets.exitCode, 0);
    const char* const names[] = { "Auto Harmony Choir",  "Robot Voice",          "Power Vox",
                                  "Dark Minor Choir",    "Whisper Ghost",        "Deep Machine",
                                  "Lo-Fi Radio Talk",    "Classic Choir (MIDI)", "Glass Pad (MIDI)",
                                  "Talkbox Funk (MIDI)", "Sidechain Classic" };
    const auto presetLines = juce::StringArray::fromLines(presets.output);
    for (int index = 0; index < int(std::size(names)); ++index)
    {
        // Each program on a line of its own after its index, as --preset takes it.
        bool listed = false;
        for (const auto& line : presetLines)
            listed =
                listed
                || (line.trimStart().startsWith(juce::String(index) + " ") && line.contains(names[index]));
        EXPECT_TRUE(listed) << index << " " << names[index] << "\n" << presets.output;
    }

    const auto params = run({ "--list-params" });
    ASSERT_EQ(params.exitCode, 0);
    const auto lines = juce::StringArray::fromLines(params.output);
    const char* const ids[] = { "source",   "chord",  "note",   "bands",   "formant",    "wave",      "noise",
                                "ensemble", "octave", "attack", "release", "sibilance",  "resonance", "snap",
                                "hold",     "mix",    "width",  "output",  "gain_match", "compare" };
    for (const char* id : ids)
    {
        bool listed = false;
        for (const auto& line : lines)
            listed = listed || line.upToFirstOccurrenceOf(" ", false, false) == id;
        EXPECT_TRUE(listed) << id;
    }
    EXPECT_TRUE(params.output.contains("Robot | Harmony | MIDI | Sidechain"));
    EXPECT_TRUE(params.output.contains("0.5 .. 100 ms"));
}

//==============================================================================
// Hostile inputs: files built here byte by byte, damaged the way a cut download, a broken writer or
// someone who means harm would.

void put16(juce::MemoryOutputStream& out, int value)
{
    out.writeShort(short(value));
}

void put32(juce::MemoryOutputStream& out, juce::uint32 value)
{
    out.writeInt(int(value));
}

/** What goes into a hand-made RIFF WAV file. */
struct WavLayout
{
    int formatTag = 1; // 1 PCM, 3 IEEE float, 0xFFFE extensible
    int channels = 1;
    juce::uint32 rate = 48000;
    int bits = 16;
    const char* extensibleSubformat = nullptr; // 16-byte GUID for the extensible header
    juce::MemoryBlock extraChunk;              // placed before "data"
    std::optional<juce::uint32> dataSize;      // the declared size; the payload's when not given
};

/** A sine at 0.25 of full scale, stored as 16-bit integers, 32-bit integers, or 32/64-bit floats. */
juce::MemoryBlock samplePayload(int frames, int channels, int bits, bool isFloat)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames * channels; ++i)
    {
        const double x = 0.25 * std::sin(i / 10.0);
        if (isFloat && bits == 64)
            out.writeDouble(x);
        else if (isFloat)
            out.writeFloat(float(x));
        else if (bits == 16)
            put16(out, int(x * 32767.0));
        else
            put32(out, juce::uint32(int(x * 2147483647.0)));
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock wavFile(const WavLayout& layout, const juce::MemoryBlock& payload)
{
    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    const int blockAlign = layout.channels * layout.bits / 8;
    const bool extensible = layout.extensibleSubformat != nullptr;
    body.write("fmt ", 4);
    put32(body, extensible ? 40 : 16);
    put16(body, extensible ? 0xFFFE : layout.formatTag);
    put16(body, layout.channels);
    put32(body, layout.rate);
    put32(body, layout.rate * juce::uint32(blockAlign));
    put16(body, blockAlign);
    put16(body, layout.bits);
    if (extensible)
    {
        put16(body, 22);
        put16(body, layout.bits);
        put32(body, 0);
        body.write(layout.extensibleSubformat, 16);
    }
    body << layout.extraChunk;
    body.write("data", 4);
    put32(body, layout.dataSize.value_or(juce::uint32(payload.getSize())));
    body << payload;

    juce::MemoryOutputStream file;
    file.write("RIFF", 4);
    put32(file, juce::uint32(body.getDataSize()));
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** An RF64 file: sizes in its ds64 chunk, 0xFFFFFFFF in the 32-bit fields. */
juce::MemoryBlock rf64File(juce::uint64 declaredDataBytes, juce::uint64 declaredFrames,
                           const juce::MemoryBlock& payload)
{
    juce::MemoryOutputStream body;
    body.write("WAVEds64", 8);
    put32(body, 28);
    body.writeInt64(0);
    body.writeInt64(juce::int64(declaredDataBytes));
    body.writeInt64(juce::int64(declaredFrames));
    put32(body, 0);
    body.write("fmt ", 4);
    put32(body, 16);
    put16(body, 1);
    put16(body, 1);
    put32(body, 48000);
    put32(body, 96000);
    put16(body, 2);
    put16(body, 16);
    body.write("data", 4);
    put32(body, 0xFFFFFFFF);
    body << payload;
    juce::MemoryOutputStream file;
    file.write("RF64", 4);
    put32(file, 0xFFFFFFFF);
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** A file written by JUCE's writer for the format of its extension, as bytes. */
juce::MemoryBlock encodedFile(const juce::File& scratch, int frames, int bits = 16)
{
    writeAudio(scratch, makeTone(1, frames, kRate, 440.0), kRate, bits);
    juce::MemoryBlock bytes;
    scratch.loadFileAsData(bytes);
    scratch.deleteFile();
    return bytes;
}

/** A mono float WAV of 4800 frames of a quiet sine with one sample, the 2400th, set to peak. */
juce::MemoryBlock floatWavWithPeak(float peak)
{
    WavLayout layout;
    layout.formatTag = 3;
    layout.bits = 32;
    juce::MemoryOutputStream samples;
    for (int i = 0; i < 4800; ++i)
        samples.writeFloat(i == 2400 ? peak : float(0.25 * std::sin(i / 10.0)));
    return wavFile(layout, samples.getMemoryBlock());
}

/** A mono FLAC of silence at 1 kHz, the lowest rate a file may declare, lasting seconds: silence packs
    into a few bytes a frame, so a day of it is a small file. */
juce::MemoryBlock silentFlac(const juce::File& scratch, double seconds)
{
    constexpr double rate = 1000.0;
    scratch.deleteFile();
    {
        auto stream = scratch.createOutputStream();
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
        if (writer == nullptr)
        {
            ADD_FAILURE() << "no FLAC writer";
            return {};
        }
        stream.release();
        juce::AudioBuffer<float> silence(1, 1 << 20);
        silence.clear();
        for (auto left = juce::int64(seconds * rate); left > 0; left -= silence.getNumSamples())
            writer->writeFromAudioSampleBuffer(silence, 0,
                                               int(std::min<juce::int64>(left, silence.getNumSamples())));
    }
    juce::MemoryBlock bytes;
    scratch.loadFileAsData(bytes);
    scratch.deleteFile();
    return bytes;
}

juce::MemoryBlock withBytes(juce::MemoryBlock bytes, size_t offset, std::initializer_list<int> values)
{
    for (int value : values)
        static_cast<unsigned char*>(bytes.getData())[offset++] = static_cast<unsigned char>(value);
    return bytes;
}

juce::MemoryBlock cutTo(const juce::MemoryBlock& bytes, size_t size)
{
    return juce::MemoryBlock(bytes.getData(), std::min(size, bytes.getSize()));
}

/** Offset of a chunk's size field in an AIFF file (big-endian, after the four-letter name). */
size_t aiffChunkSize(const juce::MemoryBlock& bytes, const char* name)
{
    const auto text = juce::String::createStringFromData(bytes.getData(), int(bytes.getSize()));
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp(static_cast<const char*>(bytes.getData()) + i, name, 4) == 0)
            return i + 4;
    ADD_FAILURE() << "no " << name << " chunk";
    return 0;
}

const char kFloatGuid[] = "\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71";
const char kUnknownGuid[] = "\x34\x12\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71";

struct HostileCase
{
    const char* name;
    const char* fileName;
    std::function<juce::MemoryBlock(const juce::File& scratch)> bytes; // empty: the name is a device
    std::vector<const char*> args;                                     // "@" is the hostile file
    int exitCode;
    const char* message;
    int outputFrames; // for a run that renders: the frames the file really holds (--tail 0)
};

juce::StringArray withFile(const std::vector<const char*>& args, const juce::String& name)
{
    juce::StringArray result;
    for (const char* arg : args)
        result.add(juce::String(arg) == "@" ? name : juce::String(arg));
    return result;
}

// Each hostile file gets its exit code and its one-line message (a truncated one a note and the
// frames it really holds), leaves every other file as it was, and no run holds gigabytes.
TEST_F(RenderTool, HostileFilesGetTheirExitCodeAndMessageAndChangeNoFile)
{
    const WavLayout pcm16;
    const auto sine4800 = samplePayload(4800, 1, 16, false);
    const auto rate = [](juce::uint32 hz)
    {
        WavLayout layout;
        layout.rate = hz;
        return layout;
    };
    const HostileCase cases[] = {
        { "WAV data size claiming 2 GB, 4800 frames there",
          "long.wav",
          [&](auto&)
          {
              auto l = pcm16;
              l.dataSize = 0x7FFFFFF0u;
              return wavFile(l, sine4800);
          },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          "is truncated or damaged",
          4800 },
        { "WAV cut at 2000 bytes: (2000 - 44) / 2 frames",
          "cut.wav",
          [&](auto&) { return cutTo(wavFile(pcm16, sine4800), 2000); },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          "is truncated or damaged",
          978 },
        { "bext chunk claiming 2 GB",
          "bext.wav",
          [&](auto&)
          {
              auto l = pcm16;
              juce::MemoryOutputStream chunk;
              chunk.write("bext", 4);
              put32(chunk, 0x7FFFFFFF);
              chunk.writeRepeatedByte(0, 602);
              l.extraChunk = chunk.getMemoryBlock();
              return wavFile(l, sine4800);
          },
          { "@", "-o", "out.wav" },
          2,
          "is not an audio file veska-render can read",
          0 },
        // libsndfile would take these for an MPEG stream, and libmpg123 would print notes of its own.
        { "MPEG frame headers named .wav",
          "mpeg.wav",
          [&](auto&)
          {
              juce::MemoryOutputStream out;
              for (int frame = 0; frame < 8; ++frame)
              {
                  put32(out, 0xBB80FFFFu); // ff ff 80 bb
                  out.writeRepeatedByte(0, 413);
              }
              return out.getMemoryBlock();
          },
          { "@", "-o", "out.wav" },
          2,
          "is not an audio file veska-render can read",
          0 },
        { "16-bit float WAV",
          "half.wav",
          [&](auto&)
          {
              auto l = pcm16;
              l.formatTag = 3;
              return wavFile(l, sine4800);
          },
          { "@", "-o", "out.wav" },
          2,
          "is not an audio file veska-render can read",
          0 },
        { "integer samples labelled float by an extensible header",
          "mislabelled.wav",
          [&](auto&)
          {
              WavLayout l;
              l.bits = 32;
              l.extensibleSubformat = kFloatGuid;
              return wavFile(l, samplePayload(4800, 1, 32, false));
          },
          { "@", "-o", "out.wav" },
          2,
          "far beyond full scale",
          0 },
        { "extensible WAV of an unknown subtype",
          "unknown.wav",
          [&](auto&)
          {
              auto l = pcm16;
              l.extensibleSubformat = kUnknownGuid;
              return wavFile(l, sine4800);
          },
          { "@", "-o", "out.wav" },
          2,
          "is not an audio file veska-render can read",
          0 },
        { "float WAV holding NaN",
          "nan.wav",
          [&](auto&)
          {
              WavLayout l;
              l.formatTag = 3;
              l.bits = 32;
              juce::MemoryOutputStream nan;
              for (int i = 0; i < 4800; ++i)
                  put32(nan, 0x7FC00000);
              return wavFile(l, nan.getMemoryBlock());
          },
          { "@", "-o", "out.wav" },
          2,
          "holds a sample of nan",
          0 },
        // Float samples up to 1000 (+60 dBFS) are taken as audio, beyond that the data is not audio.
        { "float WAV with a sample of 1001",
          "hot.wav",
          [&](auto&) { return floatWavWithPeak(1001.0f); },
          { "@", "-o", "out.wav" },
          2,
          "holds a sample of 1001",
          0 },
        { "float WAV with a sample of -1001",
          "hot.wav",
          [&](auto&) { return floatWavWithPeak(-1001.0f); },
          { "@", "-o", "out.wav" },
          2,
          "holds a sample of -1001",
          0 },
        { "float WAV with a sample of 999",
          "warm.wav",
          [&](auto&) { return floatWavWithPeak(999.0f); },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          nullptr,
          4800 },
        // A day is the longest recording taken: the count of the frames decoded decides, whatever the
        // header says. A day and a second at 1 kHz, rendered at 8 kHz if it were taken.
        { "FLAC that decodes to a day and a second",
          "day.flac",
          [&](auto& scratch) { return silentFlac(scratch.withFileExtension("flac"), 24 * 3600 + 1); },
          { "@", "-o", "out.wav", "--rate", "8000" },
          2,
          "lasts more than 24 hours",
          0 },
        { "WAV without channels",
          "nochannels.wav",
          [&](auto&)
          {
              auto l = pcm16;
              l.channels = 0;
              return wavFile(l, sine4800);
          },
          { "@", "-o", "out.wav" },
          2,
          "is not an audio file veska-render can read",
          0 },
        { "voice at 1 GHz",
          "ghz.wav",
          [&](auto&) { return wavFile(rate(1000000000), sine4800); },
          { "@", "-o", "out.wav" },
          2,
          "declares a sample rate of 1000000000 Hz",
          0 },
        { "voice at 1 GHz with --rate",
          "ghz.wav",
          [&](auto&) { return wavFile(rate(1000000000), sine4800); },
          { "@", "-o", "out.wav", "--rate", "48000" },
          2,
          "declares a sample rate of 1000000000 Hz",
          0 },
        { "side chain at 1 GHz",
          "ghz.wav",
          [&](auto&) { return wavFile(rate(1000000000), sine4800); },
          { "voice.wav", "-o", "out.wav", "--sidechain", "@" },
          2,
          "side-chain file \"ghz.wav\" declares a sample rate of 1000000000 Hz",
          0 },
        { "side chain at 999 Hz",
          "low.wav",
          [&](auto&) { return wavFile(rate(999), sine4800); },
          { "voice.wav", "-o", "out.wav", "--sidechain", "@" },
          2,
          "declares a sample rate of 999 Hz",
          0 },
        { "voice at 4 kHz without --rate",
          "low.wav",
          [&](auto&) { return wavFile(rate(4000), sine4800); },
          { "@", "-o", "out.wav" },
          2,
          "is at 4000 Hz; give --rate",
          0 },
        // The extremes of what is taken, through the resampler by the largest blocks: 768 kHz to 8 kHz
        // and 1 kHz to 384 kHz. 4800 frames are 50 frames at 8 kHz and 1,843,200 at 384 kHz.
        { "side chain at 768 kHz rendered at 8 kHz",
          "high.wav",
          [&](auto&) { return wavFile(rate(768000), sine4800); },
          { "voice.wav", "-o", "out.wav", "--sidechain", "@", "--rate", "8000", "--block", "65536", "--tail",
            "0" },
          0,
          nullptr,
          800 },
        { "voice at 1 kHz rendered at 384 kHz",
          "low.wav",
          [&](auto&) { return wavFile(rate(1000), sine4800); },
          { "@", "-o", "out.wav", "--rate", "384000", "--block", "65536", "--tail", "0" },
          0,
          nullptr,
          1843200 },
        { "64-bit float WAV",
          "double.wav",
          [&](auto&)
          {
              WavLayout l;
              l.formatTag = 3;
              l.bits = 64;
              return wavFile(l, samplePayload(4800, 1, 64, true));
          },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          nullptr,
          4800 },
        { "RF64 whose ds64 claims 2^62 bytes",
          "huge.wav",
          [&](auto&) { return rf64File(juce::uint64(1) << 62, juce::uint64(1) << 61, sine4800); },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          "is truncated or damaged",
          4800 },
        { "FLAC claiming 2^36 - 1 samples",
          "long.flac",
          [&](auto& scratch)
          {
              auto bytes = encodedFile(scratch.withFileExtension("flac"), 9600);
              // STREAMINFO from byte 8: block and frame sizes (10 bytes), rate (20 bits), channels and
              // bits (8 bits), then the 36-bit sample count from the low half of byte 21 to byte 25.
              auto* b = static_cast<unsigned char*>(bytes.getData());
              b[21] |= 0x0F;
              std::fill(b + 22, b + 26, 0xFF);
              return bytes;
          },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          "its header declares 1431655.77 s",
          9600 },
        { "FLAC with every frame damaged",
          "noise.flac",
          [&](auto& scratch)
          {
              auto bytes = encodedFile(scratch.withFileExtension("flac"), 9600);
              for (size_t i = 200; i < bytes.getSize(); i += 97)
                  static_cast<unsigned char*>(bytes.getData())[i] ^= 0x5A;
              return bytes;
          },
          { "@", "-o", "out.wav" },
          2,
          "holds no audio",
          0 },
        { "AIFF whose COMM claims 2^31 - 1 frames",
          "long.aiff",
          [&](auto& scratch)
          {
              const auto bytes = encodedFile(scratch.withFileExtension("aiff"), 9600);
              return withBytes(bytes, aiffChunkSize(bytes, "COMM") + 6, { 0x7F, 0xFF, 0xFF, 0xFF });
          },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          "is truncated or damaged",
          9600 },
        { "AIFF whose SSND claims 2 GB",
          "ssnd.aiff",
          [&](auto& scratch)
          {
              const auto bytes = encodedFile(scratch.withFileExtension("aiff"), 9600);
              return withBytes(bytes, aiffChunkSize(bytes, "SSND"), { 0x7F, 0xFF, 0xFF, 0xF0 });
          },
          { "@", "-o", "out.wav", "--tail", "0" },
          0,
          "is truncated or damaged",
          9600 },
        { "Ogg cut in half",
          "cut.ogg",
          [&](auto& scratch)
          {
              const auto bytes = encodedFile(scratch.withFileExtension("ogg"), 9600);
              return cutTo(bytes, bytes.getSize() / 2);
          },
          { "@", "-o", "out.wav" },
          2,
          "is not an audio file veska-render can read",
          0 },
        { "voice is /dev/zero", "/dev/zero", {}, { "@", "-o", "out.wav" }, 2, "is not a regular file", 0 },
        { "side chain is /dev/zero",
          "/dev/zero",
          {},
          { "voice.wav", "-o", "out.wav", "--sidechain", "@" },
          2,
          "is not a regular file",
          0 },
        { "state is /dev/zero",
          "/dev/zero",
          {},
          { "--state", "@", "--save-state", "state.bin" },
          2,
          "state file \"/dev/zero\" is too large (more than 16777216 bytes)",
          0 },
        { "MIDI is /dev/zero",
          "/dev/zero",
          {},
          { "voice.wav", "-o", "out.wav", "--midi", "@" },
          2,
          "MIDI file \"/dev/zero\" is too large",
          0 },
        { "state of 16 MiB and one byte",
          "big.state",
          [&](auto&)
          {
              juce::MemoryBlock big(16 * 1024 * 1024 + 1, true);
              return big;
          },
          { "--state", "@", "--save-state", "state.bin" },
          2,
          "is too large (more than 16777216 bytes)",
          0 },
        // Deep enough to run the XML parser's recursion off the stack.
        { "state nested 30,000 levels behind \"/>\" in a value",
          "deep-value.state",
          [&](auto&)
          { return stateblocks::blockAround(stateblocks::nestedText(30000, stateblocks::Cover::value)); },
          { "--state", "@", "--save-state", "state.bin" },
          2,
          "state file \"deep-value.state\" is not a VESKA Vocoder state",
          0 },
        { "state nested 30,000 levels behind \"/>\" in text",
          "deep-text.state",
          [&](auto&)
          { return stateblocks::blockAround(stateblocks::nestedText(30000, stateblocks::Cover::text)); },
          { "voice.wav", "-o", "out.wav", "--state", "@" },
          2,
          "state file \"deep-text.state\" is not a VESKA Vocoder state",
          0 },
    };

    writeAudio(file("voice.wav"), makeVoice(1, 4800, kRate), kRate);
    file("existing.wav").replaceWithText("keep me\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool device = !c.bytes;
        const auto hostile = device ? juce::File(c.fileName) : file(c.fileName);
        if (!device)
        {
            const auto bytes = c.bytes(file("scratch"));
            ASSERT_TRUE(hostile.replaceWithData(bytes.getData(), bytes.getSize()));
        }
        const auto before = filesInFolder();
        std::map<juce::String, juce::String> contents;
        for (const auto& name : before)
            contents[name] = file(name).loadFileAsString();

        const auto result = run(withFile(c.args, device ? hostile.getFullPathName() : hostile.getFileName()));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(result.output.contains(c.message)) << result.output;
        }
        if (c.exitCode != 0)
        {
            const auto lines = juce::StringArray::fromLines(result.output.trimEnd());
            EXPECT_EQ(lines.size(), 1) << result.output;
            EXPECT_TRUE(lines[0].startsWith("veska-render: ")) << result.output;
            EXPECT_EQ(filesInFolder(), before);
        }
        else
        {
            auto expected = before;
            expected.add("out.wav");
            expected.sort(false);
            EXPECT_EQ(filesInFolder(), expected);
            EXPECT_EQ(readAudio(file("out.wav")).audio.getNumSamples(), c.outputFrames);
        }
        for (const auto& name : before)
            EXPECT_EQ(file(name).loadFileAsString(), contents[name]) << name;
        file("out.wav").deleteFile();
        if (!device)
            hostile.deleteFile();
    }

    // JUCE's WAV reader took the bext chunk's 2 GB before refusing it; nothing here needs 1 GB.
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024L) << "kB";
}

//==============================================================================
// The tool as a process to signal, kill and race: started here, its output read after it ends.

using testing_helpers::SpawnedProcess;

/** Succeeds once one of the files the process holds open passes the test, within the deadline; fails
    at once when the process ends first, with what it said. */
testing::AssertionResult
    holdsWithin(SpawnedProcess& tool,
                const std::function<bool(const juce::String& target, const juce::File& link)>& test,
                double seconds = 60.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    const juce::File fdFolder("/proc/" + juce::String(tool.pid) + "/fd");
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        for (const auto& link : fdFolder.findChildFiles(juce::File::findFiles, false))
        {
            char target[4096] = {};
            const auto n = readlink(link.getFullPathName().toRawUTF8(), target, sizeof(target) - 1);
            if (n > 0 && test(juce::String::fromUTF8(target, int(n)), link))
                return testing::AssertionSuccess();
        }
        if (tool.hasEnded())
        {
            const int exitCode = tool.wait();
            return testing::AssertionFailure() << "it ended first, exit code " << exitCode << ":\n"
                                               << tool.output;
        }
        juce::Thread::sleep(5);
    }
    return testing::AssertionFailure() << "not within " << seconds << " s";
}

/** Opens a named pipe for writing without waiting for a reader: -1 (ENXIO) when none holds it. Opened
    in the blocking way, a pipe whose reader never comes would hold the test for ever. */
int openPipeForWriting(const juce::File& fifo)
{
    return open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

struct StopCase
{
    const char* name;
    int signalNumber;
    int exitCode; // -1: ended by the signal itself
};

// A render stopped in the middle leaves nothing behind: on SIGKILL no handler runs, and the file it
// wrote had no name; on Ctrl-C or SIGTERM it says so and ends with exit code 1.
TEST_F(RenderTool, AStoppedRenderLeavesNoFile)
{
    const StopCase cases[] = {
        { "SIGKILL", SIGKILL, -1 },
        { "SIGTERM", SIGTERM, 1 },
        { "SIGINT", SIGINT, 1 },
    };
    writeAudio(file("voice.wav"), makeVoice(1, 48000, kRate), kRate);
    const auto before = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SpawnedProcess tool(
            toolCommand({ "voice.wav", "-o", "out.wav", "--tail", "600", "--format", "float" }), folder);
        ASSERT_TRUE(tool.started());
        // In the middle: once the file it writes in this folder holds more than a megabyte.
        ASSERT_TRUE(holdsWithin(tool,
                                [&](const juce::String& target, const juce::File& link)
                                {
                                    return target.startsWith(folder.getFullPathName() + "/")
                                           && !target.endsWith("voice.wav") && link.getSize() > 1000000;
                                }))
            << "the render never got going";
        tool.signal(c.signalNumber);
        EXPECT_EQ(tool.wait(), c.exitCode) << tool.output;
        if (c.exitCode == 1)
        {
            EXPECT_TRUE(tool.output.contains("veska-render: interrupted; nothing was written"))
                << tool.output;
        }
        EXPECT_EQ(filesInFolder(), before);
        EXPECT_EQ(filesInFolder(), juce::StringArray({ "voice.wav" }));
    }
}

/** A named pipe in the folder. */
juce::File makeFifo(const juce::File& fifo)
{
    EXPECT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    return fifo;
}

/** The named pipe, not the anonymous one its output goes to. */
bool holdsPipe(const juce::String& target, const juce::File&)
{
    return target.endsWith(".fifo");
}

struct InterruptCase
{
    const char* name;
    int signalNumber;
    bool writerHoldsThePipe; // a writer that never writes, or none at all
};

// A state read from a pipe that never delivers must still end on Ctrl-C and SIGTERM, as an
// interrupted run: exit code 1, one line, no file.
TEST_F(RenderTool, AStateFromAPipeThatNeverDeliversEndsOnASignal)
{
    const InterruptCase cases[] = {
        { "SIGTERM, a writer that is silent", SIGTERM, true },
        { "SIGINT, a writer that is silent", SIGINT, true },
        { "SIGTERM, no writer at all", SIGTERM, false },
        { "SIGINT, no writer at all", SIGINT, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto fifo = makeFifo(file("state.fifo"));
        const auto before = filesInFolder();
        SpawnedProcess tool(toolCommand({ "--state", "state.fifo", "--save-state", "state.bin" }), folder);
        ASSERT_TRUE(tool.started());
        ASSERT_TRUE(holdsWithin(tool, holdsPipe)) << "the tool never opened the pipe";
        int writer = -1;
        if (c.writerHoldsThePipe)
        {
            writer = openPipeForWriting(fifo);
            EXPECT_GE(writer, 0) << "the tool let go of the pipe: " << std::strerror(errno);
        }
        tool.signal(c.signalNumber);
        EXPECT_EQ(tool.wait(30.0), 1) << tool.output;
        EXPECT_TRUE(tool.output.contains("veska-render: interrupted")) << tool.output;
        EXPECT_EQ(juce::StringArray::fromLines(tool.output.trimEnd()).size(), 1) << tool.output;
        EXPECT_EQ(filesInFolder(), before);
        if (writer >= 0)
            close(writer);
        fifo.deleteFile();
    }
}

/** A saved state of a preset, as bytes. */
juce::MemoryBlock presetState(int preset)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(preset);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

// Two renders to one output that both passed the start's exists-check: without --force one names
// its file and the other fails with exit code 1 and keeps its hands off it; with --force both
// succeed, each replacing the file in one step. Each run waits at a state pipe until both are past
// their checks: a run still starting when the other had named its file would fail its check
// instead, and never open its pipe.
TEST_F(RenderTool, TwoRendersToOneOutput)
{
    writeAudio(file("voice.wav"), makeVoice(1, 48000, kRate), kRate);
    const auto state = presetState(1);
    // At most PIPE_BUF bytes into an empty pipe are written whole at once, even without blocking.
    ASSERT_LE(state.getSize(), size_t(PIPE_BUF));
    for (const bool force : { false, true })
    {
        SCOPED_TRACE(force ? "with --force" : "without --force");
        std::vector<std::unique_ptr<SpawnedProcess>> tools;
        std::vector<juce::File> fifos;
        for (const char* name : { "a.fifo", "b.fifo" })
        {
            fifos.push_back(makeFifo(file(name)));
            juce::StringArray args{ "voice.wav", "-o", "out.wav", "--state", name, "--quiet" };
            if (force)
                args.add("--force");
            tools.push_back(std::make_unique<SpawnedProcess>(toolCommand(args), folder));
            ASSERT_TRUE(tools.back()->started());
        }
        // A run reads its state after its checks: once both hold their pipes, both are past them.
        for (size_t i = 0; i < tools.size(); ++i)
            ASSERT_TRUE(holdsWithin(*tools[i], holdsPipe)) << "run " << i << " never opened its state pipe";
        for (const auto& fifo : fifos)
        {
            const int writer = openPipeForWriting(fifo);
            ASSERT_GE(writer, 0) << "a run let go of its state pipe: " << std::strerror(errno);
            EXPECT_EQ(write(writer, state.getData(), state.getSize()), ssize_t(state.getSize()));
            close(writer);
        }
        const int first = tools[0]->wait(), second = tools[1]->wait();
        if (force)
        {
            EXPECT_EQ(first, 0) << tools[0]->output;
            EXPECT_EQ(second, 0) << tools[1]->output;
        }
        else
        {
            EXPECT_EQ(std::min(first, second), 0) << tools[0]->output << tools[1]->output;
            EXPECT_EQ(std::max(first, second), 1) << tools[0]->output << tools[1]->output;
            const auto& loser = first == 1 ? tools[0]->output : tools[1]->output;
            EXPECT_TRUE(
                loser.contains("veska-render: \"out.wav\" was created by another program while rendering"))
                << loser;
        }
        EXPECT_EQ(readAudio(file("out.wav")).audio.getNumSamples(), 96000);
        for (const auto& fifo : fifos)
            fifo.deleteFile();
        EXPECT_EQ(filesInFolder(), juce::StringArray({ "out.wav", "voice.wav" }));
        file("out.wav").deleteFile();
    }
}

// With --force the finished file is linked under a hidden name and renamed over the output. When a
// folder has taken the output's name meanwhile, the rename fails: exit code 1, the folder kept, and the
// hidden link gone with the run.
TEST_F(RenderTool, ForceOntoAFolderThatAppearedMeanwhileExitsWithOneAndLeavesNoFile)
{
    writeAudio(file("voice.wav"), makeVoice(1, 4800, kRate), kRate);
    const auto state = presetState(1);
    ASSERT_LE(state.getSize(), size_t(PIPE_BUF));
    const auto fifo = makeFifo(file("state.fifo"));
    SpawnedProcess tool(toolCommand({ "voice.wav", "-o", "out.wav", "--state", "state.fifo", "--force" }),
                        folder);
    ASSERT_TRUE(tool.started());
    // Past its checks once it holds the pipe: the folder appears after them.
    ASSERT_TRUE(holdsWithin(tool, holdsPipe)) << "the tool never opened its state pipe";
    ASSERT_TRUE(file("out.wav").createDirectory());
    const int writer = openPipeForWriting(fifo);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    EXPECT_EQ(write(writer, state.getData(), state.getSize()), ssize_t(state.getSize()));
    close(writer);

    EXPECT_EQ(tool.wait(), 1) << tool.output;
    EXPECT_TRUE(tool.output.contains("naming \"out.wav\" failed")) << tool.output;
    EXPECT_TRUE(file("out.wav").isDirectory());
    fifo.deleteFile();
    // Hidden files are listed too.
    EXPECT_EQ(filesInFolder(), juce::StringArray({ "voice.wav" }));
}

// The file's size is checked after the last write and the flush: a file that is not the size the
// writes made it (here another process writes a byte 1 GiB into it while it renders) is an error,
// exit code 1, and no output is named.
TEST_F(RenderTool, AnOutputThatIsNotTheSizeWrittenExitsWithOne)
{
    writeAudio(file("voice.wav"), makeVoice(1, 48000, kRate), kRate);
    SpawnedProcess tool(toolCommand({ "voice.wav", "-o", "out.wav", "--tail", "120", "--format", "float" }),
                        folder);
    ASSERT_TRUE(tool.started());
    bool written = false;
    ASSERT_TRUE(holdsWithin(tool,
                            [&](const juce::String& target, const juce::File& link)
                            {
                                if (!target.startsWith(folder.getFullPathName() + "/")
                                    || target.endsWith("voice.wav") || link.getSize() < 1000000)
                                    return false;
                                const int fd = open(link.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
                                if (fd < 0)
                                    return false;
                                written = pwrite(fd, "x", 1, off_t(1) << 30) == 1;
                                close(fd);
                                return true;
                            }))
        << "the render never got going";
    ASSERT_TRUE(written) << std::strerror(errno);
    EXPECT_EQ(tool.wait(), 1) << tool.output;
    EXPECT_TRUE(tool.output.contains("writing \"out.wav\" failed")) << tool.output;
    EXPECT_EQ(filesInFolder(), juce::StringArray({ "voice.wav" }));
}
} // namespace

//==============================================================================
// User presets: the folder the plug-in's preset box lists, found through XDG_DATA_HOME.

namespace
{
/** Points the tools started meanwhile at a data folder of the test's own. */
class ScopedDataHome
{
public:
    explicit ScopedDataHome(const juce::File& home)
        : previous(juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {}))
    {
        setenv("XDG_DATA_HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedDataHome() { setenv("XDG_DATA_HOME", previous.toRawUTF8(), 1); }

private:
    juce::String previous;
};
} // namespace

TEST_F(RenderTool, UserPresetsAreSavedAndFoundByName)
{
    const ScopedDataHome home(file("data"));
    const auto presets = file("data").getChildFile("VESKA Vocoder").getChildFile("Presets");

    const auto saved = run(
        { "--preset", "Robot Voice", "--set", "mix=40", "--set", "output=-3", "--save-preset", "My Robot" });
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    EXPECT_TRUE(presets.getChildFile("My Robot.veskapreset").existsAsFile());

    // Found ignoring case; all twenty values come back, the output side too.
    {
        const auto processor = processorFromSavedState({ "--preset", "my robot" });
        ASSERT_NE(processor, nullptr);
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(*processor, "mix"), 40.0f);
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(*processor, "attack"), 1.0f); // Robot Voice's 1 ms
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(*processor, "output"), -3.0f);
        EXPECT_EQ(processor->getCurrentProgram(), 0); // the program index a new instance has
    }

    // An existing name is replaced only with --force.
    const auto refused = run({ "--set", "mix=70", "--save-preset", "MY ROBOT" });
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.output.trimEnd(),
              "veska-render: user preset \"My Robot\" exists; add --force to replace it");
    ASSERT_EQ(run({ "--set", "mix=70", "--save-preset", "MY ROBOT", "--force", "-q" }).exitCode, 0);
    {
        const auto processor = processorFromSavedState({ "--preset", "My Robot" });
        ASSERT_NE(processor, nullptr);
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(*processor, "mix"), 70.0f);
    }

    // A user preset named like a factory one: the factory one is loaded, and the clash is named.
    ASSERT_EQ(run({ "--set", "mix=5", "--save-preset", "Robot Voice", "-q" }).exitCode, 0);
    const auto clash = run({ "--preset", "robot voice", "--save-state", "clash.bin" });
    ASSERT_EQ(clash.exitCode, 0) << clash.output;
    EXPECT_TRUE(
        clash.output.contains("note: \"Robot Voice\" is a factory preset and a user preset too; the factory "
                              "preset is used"))
        << clash.output;
    {
        const auto processor = processorFromSavedState({ "--preset", "robot voice" });
        ASSERT_NE(processor, nullptr);
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(*processor, "mix"), 100.0f); // the factory Robot Voice
    }

    // A number that no program has names a user preset, when one has it.
    ASSERT_EQ(run({ "--set", "mix=42", "--save-preset", "42", "-q" }).exitCode, 0);
    {
        const auto processor = processorFromSavedState({ "--preset", "42" });
        ASSERT_NE(processor, nullptr);
        EXPECT_FLOAT_EQ(testing_helpers::plainValue(*processor, "mix"), 42.0f);
    }
    ASSERT_EQ(run({ "--preset", "42", "--save-state", "x.bin", "-q" }).exitCode, 0);
    file("x.bin").deleteFile();

    // A name nobody has: exit 2, one line with every name there is.
    const auto missing = run({ "--preset", "Violin", "--save-state", "x.bin" });
    EXPECT_EQ(missing.exitCode, 2);
    const auto lines = juce::StringArray::fromLines(missing.output.trimEnd());
    ASSERT_EQ(lines.size(), 1) << missing.output;
    EXPECT_TRUE(lines[0].startsWith("veska-render: unknown preset \"Violin\": factory presets \"Auto Harmony "
                                    "Choir\", \"Robot Voice\""))
        << lines[0];
    EXPECT_TRUE(lines[0].endsWith("; user presets \"42\", \"MY ROBOT\", \"Robot Voice\"")) << lines[0];
    EXPECT_FALSE(file("x.bin").exists());

    // The listing shows the user presets, a damaged file with its mark.
    presets.getChildFile("broken.veskapreset").replaceWithText("\x01\x02 not text");
    const auto listing = run({ "--list-presets" });
    EXPECT_TRUE(listing.output.contains(
        "\n    42\n    broken  (cannot be loaded: is damaged)\n    MY ROBOT\n    Robot Voice\n"))
        << listing.output;
}

TEST_F(RenderTool, AUserPresetThatCannotBeWrittenLeavesNoFile)
{
    const ScopedDataHome home(file("data"));
    const auto presets = file("data").getChildFile("VESKA Vocoder").getChildFile("Presets");
    ASSERT_TRUE(presets.createDirectory());

    const auto badName = run({ "--save-preset", " \t " });
    EXPECT_EQ(badName.exitCode, 2);
    EXPECT_EQ(badName.output.trimEnd(),
              "veska-render: --save-preset: a preset name needs 1 to 64 characters");

    RunResult full;
    {
        FileSizeLimit limit(300); // a preset file is some 800 bytes
        ASSERT_TRUE(limit.applied);
        full = run({ "--save-preset", "Too Big" });
    }
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.output.trimEnd(), "veska-render: Cannot save \"Too Big\": File too large");
    EXPECT_EQ(presets.getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              0);
    EXPECT_EQ(presets.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0);
}
