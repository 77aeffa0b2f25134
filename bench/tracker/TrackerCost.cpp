// A small program for callgrind: runs the Harmony pitch tracker alone (voc::Engine::trackPitchUntilRetune,
// with its detections and chord retunes, as Engine::process runs it) at 48 kHz in blocks of 512, over the
// bench's sung vowel or a voice read from a file of raw 32-bit floats at 48 kHz, after one second of
// settling. bench/tracker/tracker-cost runs it twice with different frame counts and divides the
// difference, so set-up cost drops out.
//
// Usage: veska_tracker_cost <vowel|FILE.f32> <frames>

#include "BenchSignals.h"
#include "engine/Engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

std::vector<float> readVoice(const char* path)
{
    std::vector<float> x;
    if (std::FILE* f = std::fopen(path, "rb"))
    {
        float chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, sizeof(float), 4096, f)) > 0)
            x.insert(x.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return x;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <vowel|FILE.f32> <frames>\n", argv[0]);
        return 2;
    }
    const std::vector<float> voice =
        std::strcmp(argv[1], "vowel") == 0 ? bench::sungVowel() : readVoice(argv[1]);
    if (voice.size() < static_cast<size_t>(bench::kBlock))
    {
        std::fprintf(stderr, "%s: no voice in %s\n", argv[0], argv[1]);
        return 2;
    }
    const long frames = std::atol(argv[2]);

    voc::Engine engine;
    bench::setUpEngine(engine, voc::Harmony, 32);
    const long blocksInVoice = static_cast<long>(voice.size()) / bench::kBlock;
    const long blocks = static_cast<long>(bench::kFs) / bench::kBlock + frames / bench::kBlock;
    float goal = engine.pitchGoal();
    double check = 0.0;
    for (long b = 0; b < blocks; ++b)
    {
        const float* x = voice.data() + static_cast<size_t>(b % blocksInVoice) * bench::kBlock;
        for (int tracked = 0; tracked < bench::kBlock;)
            tracked += engine.trackPitchUntilRetune(x + tracked, bench::kBlock - tracked, goal);
        check += static_cast<double>(engine.basePitch);
    }
    // Printed so that the work cannot be optimised away.
    std::printf("%g\n", check);
    return 0;
}
