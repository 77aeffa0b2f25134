#pragma once

// Signal generators, block runners and measurements shared by the audio-path tests.

#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace audio_test
{
constexpr double kPi = 3.14159265358979323846;

/** "source" choice indices, in the order the host sees them. */
constexpr float kRobotChoice = 0.0f;
constexpr float kHarmonyChoice = 1.0f;
constexpr float kMidiChoice = 2.0f;
constexpr float kSidechainChoice = 3.0f;

/** "chord" choice indices used by the tests. */
constexpr float kUnisonChord = 0.0f;
constexpr float kMajorChord = 3.0f;

/** "octave" choice index of octave 0 (items -2..+2). */
constexpr float kOctaveZero = 2.0f;

/** Two channels of equal length. */
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;

    [[nodiscard]] int size() const { return static_cast<int>(left.size()); }
};

[[nodiscard]] inline Stereo dualMono(const std::vector<float>& signal)
{
    return { signal, signal };
}

/** The channel sets of the three buses, applied before preparation. */
struct BusSetup
{
    juce::AudioChannelSet mainIn = juce::AudioChannelSet::stereo();
    juce::AudioChannelSet mainOut = juce::AudioChannelSet::stereo();
    juce::AudioChannelSet side = juce::AudioChannelSet::disabled();
};

/**
 * A sound that keeps every stage out of the way that a test does not look at: no noise, no sibilance,
 * no formant shift, no detune spread, a single chord voice, width and mix 100, gain stages neutral.
 */
inline void setNeutralSound(VocoderProcessor& processor)
{
    using testing_helpers::setPlain;
    setPlain(processor, paramid::chord, kUnisonChord);
    setPlain(processor, paramid::note, 48.0f);
    setPlain(processor, paramid::bands, 3.0f); // 20 bands
    setPlain(processor, paramid::formant, 0.0f);
    setPlain(processor, paramid::wave, 0.0f);
    setPlain(processor, paramid::noise, 0.0f);
    setPlain(processor, paramid::ensemble, 0.0f);
    setPlain(processor, paramid::octave, kOctaveZero);
    setPlain(processor, paramid::attack, 2.0f);
    setPlain(processor, paramid::release, 70.0f);
    setPlain(processor, paramid::sibilance, 0.0f);
    setPlain(processor, paramid::resonance, 45.0f);
    setPlain(processor, paramid::snap, 1.0f);
    setPlain(processor, paramid::hold, 0.0f);
    setPlain(processor, paramid::mix, 100.0f);
    setPlain(processor, paramid::width, 100.0f);
    setPlain(processor, paramid::output, 0.0f);
    setPlain(processor, paramid::gainMatch, 0.0f);
    setPlain(processor, paramid::compare, 0.0f);
}

/**
 * A processor with the given buses, the neutral sound, the chosen source and any further settings made
 * by configure, prepared afterwards so that the output smoothers start at their targets.
 */
inline std::unique_ptr<VocoderProcessor>
    makeProcessor(float sourceChoice, double sampleRate = 48000.0, int blockSize = 512,
                  const BusSetup& buses = {}, const std::function<void(VocoderProcessor&)>& configure = {})
{
    auto processor = std::make_unique<VocoderProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(buses.mainIn);
    layout.inputBuses.add(buses.side);
    layout.outputBuses.add(buses.mainOut);
    if (!processor->setBusesLayout(layout))
        ADD_FAILURE() << "bus layout refused";

    setNeutralSound(*processor);
    testing_helpers::setPlain(*processor, paramid::source, sourceChoice);
    if (configure)
        configure(*processor);

    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    return processor;
}

/** Adds the MIDI events of the block that starts at blockStart and holds blockLength samples. */
using MidiFiller = std::function<void(int blockStart, int blockLength, juce::MidiBuffer& midi)>;

/**
 * Feeds main (and, when the side chain is enabled, side) through processBlock in blocks of blockSize and
 * returns the main output. A mono output is returned in both channels.
 */
inline Stereo render(VocoderProcessor& processor, const Stereo& main, int blockSize,
                     const Stereo* side = nullptr, const MidiFiller& addMidi = {})
{
    const int total = main.size();
    const int channels =
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const int mainIns = processor.getMainBusNumInputChannels();
    const int outs = processor.getMainBusNumOutputChannels();
    const bool sideOn = processor.getBusCount(true) > 1 && processor.getBus(true, 1)->isEnabled();
    const int sideFirst = sideOn ? processor.getChannelIndexInProcessBlockBuffer(true, 1, 0) : 0;
    const int sideCount = sideOn ? processor.getBus(true, 1)->getNumberOfChannels() : 0;

    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    Stereo out{ std::vector<float>(static_cast<size_t>(total)),
                std::vector<float>(static_cast<size_t>(total)) };

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin(blockSize, total - start);
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        if (mainIns > 0)
            buffer.copyFrom(0, 0, main.left.data() + start, n);
        if (mainIns > 1)
            buffer.copyFrom(1, 0, main.right.data() + start, n);
        if (side != nullptr && sideCount > 0)
        {
            buffer.copyFrom(sideFirst, 0, side->left.data() + start, n);
            if (sideCount > 1)
                buffer.copyFrom(sideFirst + 1, 0, side->right.data() + start, n);
        }

        midi.clear();
        if (addMidi)
            addMidi(start, n, midi);
        processor.processBlock(buffer, midi);

        std::copy_n(buffer.getReadPointer(0), n, out.left.begin() + start);
        std::copy_n(buffer.getReadPointer(outs > 1 ? 1 : 0), n, out.right.begin() + start);
    }
    return out;
}

//==============================================================================
// Generators

[[nodiscard]] inline std::vector<float> sine(double hz, double fs, int n, float amplitude = 0.5f)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / fs));
    return x;
}

/** A band-limited sawtooth (PolyBLEP), the classic side-chain synth carrier. */
[[nodiscard]] inline std::vector<float> saw(double hz, double fs, int n, float amplitude = 0.5f)
{
    std::vector<float> x(static_cast<size_t>(n));
    const double dt = hz / fs;
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double value = 2.0 * phase - 1.0;
        if (phase < dt)
        {
            const double u = phase / dt;
            value -= 2.0 * u - u * u - 1.0;
        }
        else if (phase > 1.0 - dt)
        {
            const double u = (phase - 1.0) / dt;
            value -= u * u + 2.0 * u + 1.0;
        }
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(value);
        phase += dt;
        if (phase >= 1.0)
            phase -= 1.0;
    }
    return x;
}

/** Share of a harmonic at hz let through by three vowel formants (about "ah"), plus a small floor. */
[[nodiscard]] inline double formantWeight(double hz)
{
    auto peak = [hz](double centre, double width)
    { return 1.0 / (1.0 + std::pow((hz - centre) / width, 2.0)); };
    return peak(750.0, 120.0) + 0.6 * peak(1200.0, 150.0) + 0.3 * peak(2600.0, 250.0) + 0.08;
}

/**
 * A sung-like vowel: the harmonics of a glottal-like source up to 6 kHz, shaped by three formants, with
 * the fundamental given per second of time. Peak level about amplitude.
 */
[[nodiscard]] inline std::vector<float> sungVowel(const std::function<double(double seconds)>& f0, double fs,
                                                  int n, float amplitude = 0.4f)
{
    std::vector<double> raw(static_cast<size_t>(n));
    double phase = 0.0;
    std::vector<double> weights;
    for (int i = 0; i < n; ++i)
    {
        const double hz = f0(i / fs);
        // The weights follow the fundamental in steps of 32 samples, far finer than any glide.
        if (i % 32 == 0)
        {
            weights.clear();
            for (int k = 1; k * hz < 6000.0; ++k)
                weights.push_back(formantWeight(k * hz) / std::sqrt(double(k)));
        }
        double sum = 0.0;
        for (size_t k = 0; k < weights.size(); ++k)
            sum += weights[k] * std::sin(2.0 * kPi * double(k + 1) * phase);
        raw[static_cast<size_t>(i)] = sum;
        phase += hz / fs;
        phase -= std::floor(phase);
    }
    double peakValue = 1e-12;
    for (auto v : raw)
        peakValue = std::max(peakValue, std::abs(v));
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(amplitude * raw[static_cast<size_t>(i)] / peakValue);
    return x;
}

[[nodiscard]] inline std::vector<float> steadyVowel(double hz, double fs, int n, float amplitude = 0.4f)
{
    return sungVowel([hz](double) { return hz; }, fs, n, amplitude);
}

/** Syllables: the signal sounds for onSeconds, rests for offSeconds, with 5 ms raised-cosine edges. */
inline void gateSyllables(std::vector<float>& x, double fs, double onSeconds, double offSeconds)
{
    const double period = onSeconds + offSeconds;
    const double fade = 0.005;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = std::fmod(double(i) / fs, period);
        double g = 0.0;
        if (t < onSeconds)
            g = std::min({ 1.0, t / fade, (onSeconds - t) / fade });
        x[i] *= static_cast<float>(0.5 - 0.5 * std::cos(kPi * g));
    }
}

/** True while a sample of the syllable pattern of gateSyllables sits in a rest. */
[[nodiscard]] inline bool inRest(int sample, double fs, double onSeconds, double offSeconds)
{
    return std::fmod(sample / fs, onSeconds + offSeconds) >= onSeconds;
}

//==============================================================================
// Measurements

[[nodiscard]] inline double rms(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

[[nodiscard]] inline double rms(const std::vector<float>& x, int from, int to)
{
    return rms(x.data() + from, to - from);
}

[[nodiscard]] inline double decibels(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

[[nodiscard]] inline float peakAbs(const std::vector<float>& x, int from, int to)
{
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
        peak = std::max(peak, std::abs(x[static_cast<size_t>(i)]));
    return peak;
}

[[nodiscard]] inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

/**
 * Fundamental frequency by normalised autocorrelation: the shortest lag whose correlation comes within
 * 10 % of the best one in fmin..fmax (so a period is not mistaken for two), refined by a parabola.
 */
[[nodiscard]] inline double fundamentalHz(const float* x, int n, double fs, double fmin = 50.0,
                                          double fmax = 1000.0)
{
    const int minLag = static_cast<int>(fs / fmax);
    const int maxLag = std::min(static_cast<int>(fs / fmin) + 1, n / 2);
    const int window = n - maxLag - 1;
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = std::max(1, minLag - 1); lag <= maxLag + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < window; ++i)
        {
            xy += double(x[i]) * x[i + lag];
            xx += double(x[i]) * x[i];
            yy += double(x[i + lag]) * x[i + lag];
        }
        r[static_cast<size_t>(lag)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    double best = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[static_cast<size_t>(lag)]);
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double c = r[static_cast<size_t>(lag)];
        if (c >= 0.9 * best && c >= r[static_cast<size_t>(lag - 1)] && c >= r[static_cast<size_t>(lag + 1)])
        {
            const double a = r[static_cast<size_t>(lag - 1)];
            const double b = r[static_cast<size_t>(lag + 1)];
            const double den = a - 2.0 * c + b;
            const double shift = std::abs(den) > 1e-12 ? 0.5 * (a - b) / den : 0.0;
            return fs / (lag + shift);
        }
    }
    return 0.0;
}

[[nodiscard]] inline double fundamentalHz(const std::vector<float>& x, int from, int to, double fs,
                                          double fmin = 50.0, double fmax = 1000.0)
{
    return fundamentalHz(x.data() + from, to - from, fs, fmin, fmax);
}

/** Magnitude of the Hann-windowed spectrum of x at hz (a single DFT bin at any frequency). */
[[nodiscard]] inline double magnitudeAt(const std::vector<float>& x, int from, int to, double fs, double hz)
{
    const int n = to - from;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (n - 1));
        const double a = 2.0 * kPi * hz * i / fs;
        re += w * x[static_cast<size_t>(from + i)] * std::cos(a);
        im -= w * x[static_cast<size_t>(from + i)] * std::sin(a);
    }
    return std::sqrt(re * re + im * im) * 4.0 / n; // a sine of amplitude A reads about A
}

struct SpectralPeak
{
    double hz = 0.0;
    double magnitude = 0.0;
};

/** The strongest spectral point within centre ± halfWidth, searched in steps of stepHz. */
[[nodiscard]] inline SpectralPeak peakNear(const std::vector<float>& x, int from, int to, double fs,
                                           double centre, double halfWidth, double stepHz = 0.25)
{
    SpectralPeak best;
    for (double hz = centre - halfWidth; hz <= centre + halfWidth; hz += stepHz)
    {
        const double m = magnitudeAt(x, from, to, fs, hz);
        if (m > best.magnitude)
            best = { hz, m };
    }
    return best;
}

[[nodiscard]] inline double midiNoteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

/** Pearson correlation of two equally long series. */
[[nodiscard]] inline double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const double n = static_cast<double>(a.size());
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

/**
 * Writes a 24-bit WAV into the folder named by VESKA_SOUND_DIR, when it is set, so that a person can
 * listen to what the measurements judged. Without the variable nothing is written.
 */
inline void writeWavIfAsked(const juce::String& name, const Stereo& audio, double fs)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable("VESKA_SOUND_DIR", {});
    if (folder.isEmpty())
        return;
    const juce::File dir(folder);
    dir.createDirectory();
    const auto file = dir.getChildFile(name + ".wav");
    file.deleteFile();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), fs, 2, 24, {}, 0));
    if (writer == nullptr)
        return;
    const float* channels[] = { audio.left.data(), audio.right.data() };
    writer->writeFromFloatArrays(channels, 2, audio.size());
}
} // namespace audio_test
