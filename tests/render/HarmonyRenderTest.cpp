// HARMONY from voice to output through the built veska-render: a sung vowel of known pitch goes in, and the
// pitch of what comes out is measured by the output's own autocorrelation, so the whole path (tracker,
// smoothing, chord tuning, synthesizer, vocoder) is checked, not the detector alone.

#include "../engine/SungVowel.h"
#include "SpawnedProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

namespace
{

/** Runs veska-render with the arguments in the given folder; the exit code, or -1 if it did not finish. */
int render(const juce::StringArray& arguments, const juce::File& folder)
{
    juce::StringArray command{ VESKA_RENDER_BINARY };
    command.addArray(arguments);
    testing_helpers::SpawnedProcess tool(command, folder);
    const int exitCode = tool.wait();
    if (exitCode != 0)
        ADD_FAILURE() << tool.output;
    return exitCode;
}

void writeMonoFloat(const juce::File& file, const std::vector<float>& x, double rate)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    const float* channels[] = { x.data() };
    ASSERT_TRUE(writer->writeFromFloatArrays(channels, 1, int(x.size())));
}

/** Left channel of a rendered file. */
std::vector<float> readLeft(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> audio(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    const float* left = audio.getReadPointer(0);
    return std::vector<float>(left, left + audio.getNumSamples());
}

/**
 * Fundamental of x[from..to) by normalised autocorrelation: over periods of 50 to 1000 Hz, the shortest lag
 * whose peak reaches 90 % of the highest one (the multiples of the period peak as high), refined by a
 * parabola through the peak and its neighbours.
 */
double autocorrelationPitch(const std::vector<float>& x, double rate, size_t from, size_t to)
{
    const int shortest = int(rate / 1000.0);
    const int longest = int(rate / 50.0);
    const size_t n = to - from - size_t(longest) - 1;
    std::vector<double> r(size_t(longest) + 2, 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = from; i < from + n; ++i)
        {
            const double a = x[i];
            const double b = x[i + size_t(lag)];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        r[size_t(lag)] = aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
    }
    double highest = 0.0;
    for (int lag = shortest; lag <= longest; ++lag)
        highest = std::max(highest, r[size_t(lag)]);
    for (int lag = shortest; lag <= longest; ++lag)
    {
        const double before = r[size_t(lag - 1)], at = r[size_t(lag)], after = r[size_t(lag + 1)];
        if (at >= 0.9 * highest && at >= before && at >= after)
        {
            const double den = before - 2.0 * at + after;
            const double period = lag + (den != 0.0 ? 0.5 * (before - after) / den : 0.0);
            return rate / period;
        }
    }
    return 0.0;
}

} // namespace

// The tracker once took a lag on the slope before the period: the harmony came out flat of the singer, by
// up to a semitone (/i/ on B4), and beat against the dry voice.
TEST(HarmonyRender, UnisonSingsTheSungNote)
{
    struct Case
    {
        const char* name;
        int vowel; // index into sungvowel::kVowels
        double note;
        double rate;
    };
    const Case cases[] = {
        { "/a/ A3", 0, 57.0, 48000.0 }, { "/i/ B4", 2, 71.0, 48000.0 }, { "/i/ G4", 2, 67.0, 44100.0 },
        { "/u/ E2", 4, 40.0, 44100.0 }, { "/e/ D5", 1, 74.0, 48000.0 }, { "/o/ C3", 3, 48.0, 48000.0 },
        { "/u/ G5", 4, 79.0, 44100.0 },
    };
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("veska-harmony-render-" + juce::Uuid().toString());
    ASSERT_TRUE(folder.createDirectory());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double hz = sungvowel::noteHz(c.note);
        const std::vector<float> voice = sungvowel::sing(
            sungvowel::kVowels[c.vowel], [hz](double) { return hz; }, c.rate, int(1.2 * c.rate));
        writeMonoFloat(folder.getChildFile("voice.wav"), voice, c.rate);

        // Unison, snap off, the output wet only, and nothing in the carrier but the tracked pitch: no noise,
        // no ensemble detuning, no sibilance passing the voice through.
        ASSERT_EQ(render({ "voice.wav",      "-o",       "out.wav",      "--force",  "-q",
                           "--format",       "float",    "--tail",       "0",        "--set",
                           "source=Harmony", "--set",    "chord=UNISON", "--set",    "snap=off",
                           "--set",          "mix=100%", "--set",        "noise=0%", "--set",
                           "ensemble=0%",    "--set",    "sibilance=0%", "--set",    "octave=0" },
                         folder),
                  0);
        const std::vector<float> out = readLeft(folder.getChildFile("out.wav"));
        ASSERT_GE(out.size(), voice.size());

        // From 0.4 s, once the tracker has settled, to the end of the voice.
        const double sung = autocorrelationPitch(out, c.rate, size_t(0.4 * c.rate), voice.size());
        ASSERT_GT(sung, 0.0);
        const double cents = 1200.0 * std::log2(sung / hz);
        std::printf("[ figures  ] %s (%.1f Hz) at %.0f Hz: the harmony sings %.2f Hz, %+.1f cents\n", c.name,
                    hz, c.rate, sung, cents);
        EXPECT_NEAR(cents, 0.0, 10.0);
    }
    folder.deleteRecursively();
}
