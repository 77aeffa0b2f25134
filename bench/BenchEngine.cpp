// voc::Engine::process at 48 kHz in blocks of 512, for 8, 20 and 32 bands in each carrier source.
// Counters: per_sample (CPU time per output sample frame) and realtime (seconds of audio per CPU second).

#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

constexpr double kFs = 48000.0;
constexpr int kBlock = 512;
constexpr int kSignalSeconds = 4;
constexpr double kPi = 3.14159265358979323846;

/** A sung-like line: a harmonic-rich tone gliding 150 → 300 → 150 Hz with 5.5 Hz vibrato and a breathy edge.
 */
std::vector<float> sungVoice()
{
    const int n = kSignalSeconds * static_cast<int>(kFs);
    std::vector<float> x(static_cast<size_t>(n));
    double phase = 0.0;
    uint32_t seed = 4711u;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kFs;
        const double line = 150.0 * std::pow(2.0, 1.0 - std::fabs(t / (kSignalSeconds / 2.0) - 1.0));
        const double f = line * std::pow(2.0, 0.3 / 12.0 * std::sin(2.0 * kPi * 5.5 * t));
        phase += f / kFs;
        phase -= std::floor(phase);
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(2.0 * kPi * h * phase) / h;
        seed = seed * 1664525u + 1013904223u;
        const double breath = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.02;
        x[static_cast<size_t>(i)] = static_cast<float>(0.25 * v + breath);
    }
    return x;
}

std::vector<float> sawSideChain()
{
    const int n = kSignalSeconds * static_cast<int>(kFs);
    std::vector<float> x(static_cast<size_t>(n));
    double p = 0.0;
    for (auto& v : x)
    {
        v = static_cast<float>(0.5 * (2.0 * p - 1.0));
        p += 110.0 / kFs;
        p -= std::floor(p);
    }
    return x;
}

void benchProcess(benchmark::State& state, int32_t source)
{
    static const std::vector<float> voice = sungVoice();
    static const std::vector<float> side = sawSideChain();

    voc::Engine engine;
    engine.prepare(kFs);
    engine.source = source;
    engine.bands = static_cast<int32_t>(state.range(0));
    engine.resonance = 0.45f;
    engine.ensemble = 0.35f;
    engine.buildBank();
    engine.updateEnvelopeCoefficients();
    if (source == voc::Robot)
    {
        // MAJOR on C3.
        engine.intervals[1] = 4;
        engine.intervals[2] = 7;
        engine.intervals[3] = 12;
    }
    if (source == voc::Harmony)
    {
        engine.intervals[1] = 4;
        engine.intervals[2] = 7;
    }
    if (source == voc::Midi)
        for (const int note : { 48, 52, 55, 60, 64, 67, 71, 72 })
            engine.noteOn(note, 100);

    std::vector<float> left(kBlock), right(kBlock);
    const int blocks = static_cast<int>(voice.size()) / kBlock;
    int block = 0;
    const auto step = [&]
    {
        const size_t at = static_cast<size_t>(block) * kBlock;
        engine.process(voice.data() + at, side.data() + at, side.data() + at, left.data(), right.data(),
                       kBlock);
        block = (block + 1) % blocks;
    };

    // One second first, so voices, envelopes and the tracker are in their steady state.
    for (int i = 0; i < static_cast<int>(kFs) / kBlock; ++i)
        step();

    for (auto _ : state)
    {
        step();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }

    // Shown as "per_sample=…ns" (CPU time per sample frame) and "realtime=…/s" (seconds of audio per CPU
    // second).
    state.counters["per_sample"] = benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
    state.counters["realtime"] =
        benchmark::Counter(kBlock / kFs, benchmark::Counter::kIsIterationInvariantRate);
}

void bandCounts(benchmark::internal::Benchmark* b)
{
    b->ArgName("bands")->Arg(8)->Arg(20)->Arg(32);
}

} // namespace

BENCHMARK_CAPTURE(benchProcess, Harmony, voc::Harmony)->Apply(bandCounts);
BENCHMARK_CAPTURE(benchProcess, Midi, voc::Midi)->Apply(bandCounts);
BENCHMARK_CAPTURE(benchProcess, Robot, voc::Robot)->Apply(bandCounts);
BENCHMARK_CAPTURE(benchProcess, Sidechain, voc::Sidechain)->Apply(bandCounts);
