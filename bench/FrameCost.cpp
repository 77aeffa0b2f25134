// A small program for callgrind: runs voc::Engine::process at 48 kHz in blocks of 512 (or `block`) for a
// given source, band count and number of frames after one second of settling, on the sung vowel or a voice
// from a file of raw floats. bench/callgrind-per-frame runs it twice with different frame counts and
// divides the difference, so set-up cost drops out.
//
// Usage: veska_frame_cost <robot|harmony|midi|sidechain> <bands> <frames> [block [voice.f32]]

#include "BenchSignals.h"
#include "engine/Engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    const int source = argc >= 4 && argc <= 6 ? bench::sourceCode(argv[1]) : -1;
    bench::FrameCostRun run;
    if (source < 0 || !run.read(argc, argv, 4))
    {
        std::fprintf(stderr,
                     "usage: %s <robot|harmony|midi|sidechain> <bands> <frames> [block [voice.f32]]\n",
                     argv[0]);
        return 2;
    }
    const int bands = std::atoi(argv[2]);
    const long frames = std::atol(argv[3]);
    const int block = run.block;

    const std::vector<float>& voice = run.voice;
    const std::vector<float> side = bench::sawCarrier(static_cast<int>(voice.size()));
    voc::Engine engine;
    bench::setUpEngine(engine, source, bands);

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    const long blocksInSignal = static_cast<long>(voice.size()) / block;
    const long settleBlocks = static_cast<long>(bench::kFs) / block;
    const long blocks = settleBlocks + frames / block;
    double check = 0.0;
    for (long b = 0; b < blocks; ++b)
    {
        const size_t at = static_cast<size_t>(b % blocksInSignal) * static_cast<size_t>(block);
        engine.process(voice.data() + at, side.data() + at, side.data() + at, left.data(), right.data(),
                       block);
        check += static_cast<double>(left[0]) + static_cast<double>(right[static_cast<size_t>(block) - 1]);
    }
    // Printed so that the work cannot be optimised away.
    std::printf("%g\n", check);
    return 0;
}
