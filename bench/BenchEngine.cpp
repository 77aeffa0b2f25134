// voc::Engine::process at 48 kHz in blocks of 512, for 8, 16, 20 and 32 bands in each carrier source, set up
// as factory program 0 runs it (bench::setUpEngine).
// Counters: per_sample (CPU time per output sample frame) and realtime (seconds of audio per CPU second).

#include "BenchSignals.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

using bench::kBlock;
using bench::kFs;

void benchProcess(benchmark::State& state, int32_t source)
{
    static const std::vector<float> voice = bench::sungVowel();
    static const std::vector<float> side = bench::sawCarrier(static_cast<int>(voice.size()));

    voc::Engine engine;
    bench::setUpEngine(engine, source, static_cast<int32_t>(state.range(0)));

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
    b->ArgName("bands");
    for (const int bands : bench::kBenchBands)
        b->Arg(bands);
}

} // namespace

BENCHMARK_CAPTURE(benchProcess, Harmony, voc::Harmony)->Apply(bandCounts);
BENCHMARK_CAPTURE(benchProcess, Midi, voc::Midi)->Apply(bandCounts);
BENCHMARK_CAPTURE(benchProcess, Robot, voc::Robot)->Apply(bandCounts);
BENCHMARK_CAPTURE(benchProcess, Sidechain, voc::Sidechain)->Apply(bandCounts);
