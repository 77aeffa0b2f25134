#pragma once

// Test signals shared by the benchmarks and the frame-cost programs, so that every figure in bench/ is
// measured on the same material.

#include "engine/Engine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench
{

/** The engine's carrier code for a source named on a command line ("robot", "harmony", "midi",
    "sidechain"), or -1 for any other name. */
inline int sourceCode(const char* name)
{
    constexpr struct
    {
        const char* name;
        int32_t code;
    } table[] = { { "robot", voc::Robot },
                  { "harmony", voc::Harmony },
                  { "midi", voc::Midi },
                  { "sidechain", voc::Sidechain } };
    for (const auto& entry : table)
        if (std::strcmp(name, entry.name) == 0)
            return entry.code;
    return -1;
}

/** Benchmark rate, Hz, and block length, samples. */
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;

/**
 * Four seconds of a sung vowel: 196 Hz with a 5.5 Hz vibrato of ±30 cents, harmonics to 6 kHz shaped
 * by three formants, so that the pitch tracker and every band have work to do.
 */
inline std::vector<float> sungVowel()
{
    constexpr double pi = 3.14159265358979323846;
    const int n = static_cast<int>(4.0 * kFs);
    std::vector<float> x(static_cast<size_t>(n));
    double phase = 0.0;
    auto formant = [](double hz)
    {
        auto peak = [hz](double centre, double width)
        { return 1.0 / (1.0 + std::pow((hz - centre) / width, 2.0)); };
        return peak(750.0, 120.0) + 0.6 * peak(1200.0, 150.0) + 0.3 * peak(2600.0, 250.0) + 0.08;
    };
    for (int i = 0; i < n; ++i)
    {
        const double f0 = 196.0 * std::pow(2.0, 0.3 / 12.0 * std::sin(2.0 * pi * 5.5 * i / kFs));
        double sum = 0.0;
        for (int k = 1; k * f0 < 6000.0; ++k)
            sum += formant(k * f0) / std::sqrt(double(k)) * std::sin(2.0 * pi * k * phase);
        x[static_cast<size_t>(i)] = static_cast<float>(0.1 * sum);
        phase += f0 / kFs;
        phase -= std::floor(phase);
    }
    return x;
}

/** A plain sawtooth at 110 Hz for the side chain, n samples. */
inline std::vector<float> sawCarrier(int n)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(0.5 * (2.0 * std::fmod(110.0 * i / kFs, 1.0) - 1.0));
    return x;
}

/**
 * A voice read from a file of raw 32-bit floats at kFs (bench/callgrind-per-frame writes espeak-ng speech
 * so), whole blocks of `block` only; empty when the file cannot be read or holds less than one block.
 */
inline std::vector<float> voiceFromFile(const char* path, int block)
{
    std::vector<float> x;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return x;
    float buffer[4096];
    for (size_t got; (got = std::fread(buffer, sizeof(float), 4096, f)) > 0;)
        x.insert(x.end(), buffer, buffer + got);
    std::fclose(f);
    x.resize(x.size() / static_cast<size_t>(block) * static_cast<size_t>(block));
    return x;
}

/** The optional arguments of the frame-cost programs after <source> <bands> <frames>: [block [voice.f32]]. */
struct FrameCostRun
{
    /** Samples per call, 1..8192. */
    int block = kBlock;
    /** The voice: the sung vowel, or the file's samples. */
    std::vector<float> voice;

    /** False, with a message on stderr, when an argument is wrong. */
    bool read(int argc, char** argv, int first)
    {
        if (argc > first)
            block = std::atoi(argv[first]);
        if (block < 1 || block > 8192)
        {
            std::fprintf(stderr, "block must be 1..8192\n");
            return false;
        }
        voice = argc > first + 1 ? voiceFromFile(argv[first + 1], block) : sungVowel();
        if (voice.empty())
        {
            std::fprintf(stderr, "cannot read a voice of one block or more from %s\n", argv[first + 1]);
            return false;
        }
        return true;
    }
};

/** Band counts that every bench table covers. */
constexpr int kBenchBands[] = { 8, 16, 20, 32 };

/**
 * The engine set up as the processor runs it with factory program 0 ("Auto Harmony Choir": formant +2,
 * wave 10 %, noise 5 %, ensemble 60 %, attack 3 ms, release 90 ms, sibilance 30 %, resonance 40 %) in the
 * given source and band count, with the MAJOR chord in Robot and Harmony and eight held notes in MIDI.
 */
inline void setUpEngine(voc::Engine& engine, int32_t source, int32_t bands)
{
    engine.prepare(kFs);
    engine.source = source;
    engine.bands = bands;
    engine.formant = 2.0f;
    engine.wave = 0.10f;
    engine.noise = 0.05f;
    engine.ensemble = 0.60f;
    engine.attackMs = 3.0f;
    engine.releaseMs = 90.0f;
    engine.sibilance = 0.30f;
    engine.resonance = 0.40f;
    engine.intervals[1] = 4;
    engine.intervals[2] = 7;
    engine.intervals[3] = 12;
    engine.buildBank();
    engine.updateEnvelopeCoefficients();
    if (source == voc::Midi)
        for (const int note : { 36, 43, 48, 52, 55, 60, 64, 67 })
            engine.noteOn(note, 100);
}

} // namespace bench
