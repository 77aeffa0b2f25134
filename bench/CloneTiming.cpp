// Wall-clock cost of one lane-kernel build, for bench/measure-clones: that script links this program once
// per instruction-set level (veska_clone_timing_x86_64_v1, _v3, _v4) and runs the builds in turn, many
// times, so that the clones are compared on one core under the same load. Each run times `reps` passes of
// `frames` frames after one second of settling and prints the fastest and the median pass in ns per frame.
//
// Usage: veska_clone_timing <what> <robot|harmony|midi|sidechain> <bands> <frames> <reps>
//   what: engine (voc::Engine::process), voices (runVoiceLanes), bands (runBandLanes), noise
//   (addNoiseLanes), tracker (Engine::estimatePeriod, the pitch tracker's difference kernel, once per
//   detection hop of 768 frames at 48 kHz); the kernels run alone on the state the engine reached in the
//   settling second.

#include "BenchSignals.h"
#include "engine/BandLanes.h"
#include "engine/Engine.h"
#include "engine/NoiseLanes.h"
#include "engine/VoiceLanes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

enum class What
{
    Engine,
    Voices,
    Bands,
    Noise,
    Tracker,
    Unknown
};

What whatOf(const char* name)
{
    constexpr struct
    {
        const char* name;
        What what;
    } table[] = { { "engine", What::Engine },
                  { "voices", What::Voices },
                  { "bands", What::Bands },
                  { "noise", What::Noise },
                  { "tracker", What::Tracker } };
    for (const auto& entry : table)
        if (std::strcmp(name, entry.name) == 0)
            return entry.what;
    return What::Unknown;
}

/** Everything one pass needs; each pass carries the state of the last one on, as a running plug-in does. */
struct Rig
{
    std::vector<float> voice = bench::sungVowel();
    std::vector<float> side = bench::sawCarrier(static_cast<int>(voice.size()));
    voc::Engine engine;
    voc::VoiceLanes voiceLanes{};
    voc::BandLanes bandLanes{};
    voc::BandControls controls{};
    voc::CarrierShape shape{};
    std::vector<float> left = std::vector<float>(bench::kBlock);
    std::vector<float> right = std::vector<float>(bench::kBlock);
    std::vector<float> sumLeft = std::vector<float>(bench::kBlock);
    std::vector<float> sumRight = std::vector<float>(bench::kBlock);
    long block = 0;
    double check = 0.0;

    [[nodiscard]] const float* at(const std::vector<float>& signal) const
    {
        const long blocks = static_cast<long>(signal.size()) / bench::kBlock;
        return signal.data() + static_cast<size_t>(block % blocks) * bench::kBlock;
    }

    void engineBlock()
    {
        engine.process(at(voice), at(side), at(side), left.data(), right.data(), bench::kBlock);
        ++block;
    }

    /** One block of one kernel, in the chunks of kBandChunk samples the engine runs it in. */
    void kernelBlock(What what)
    {
        if (what == What::Tracker)
        {
            // 512 frames are eight ninths of a detection hop (144 decimated samples of 4).
            if (block % 9 != 8)
                check += static_cast<double>(engine.estimatePeriod().period);
            ++block;
            return;
        }
        const float* x = at(voice);
        const float* carrier = at(side);
        for (int t = 0; t < bench::kBlock; t += voc::kBandChunk)
        {
            if (what == What::Voices)
                voc::runVoiceLanes(voiceLanes, shape, left.data() + t, right.data() + t, voc::kBandChunk);
            else if (what == What::Bands)
                voc::runBandLanes(bandLanes, controls, x + t, carrier + t, carrier + t, sumLeft.data() + t,
                                  sumRight.data() + t, voc::kBandChunk);
            else
                voc::addNoiseLanes(engine.noiseState, 0.05f, left.data() + t, right.data() + t,
                                   voc::kBandChunk);
        }
        ++block;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const What what = argc == 6 ? whatOf(argv[1]) : What::Unknown;
    const int source = argc == 6 ? bench::sourceCode(argv[2]) : -1;
    if (what == What::Unknown || source < 0)
    {
        std::fprintf(
            stderr,
            "usage: %s <engine|voices|bands|noise|tracker> <robot|harmony|midi|sidechain> <bands> <frames> "
            "<reps>\n",
            argv[0]);
        return 2;
    }
    const int bands = std::atoi(argv[3]);
    const long blocksPerPass = std::max(1L, std::atol(argv[4]) / bench::kBlock);
    const int reps = std::max(1, std::atoi(argv[5]));

    static Rig rig;
    bench::setUpEngine(rig.engine, source, bands);
    for (long b = 0; b < static_cast<long>(bench::kFs) / bench::kBlock; ++b)
        rig.engineBlock();
    voc::loadVoiceLanes(rig.voiceLanes, rig.engine.voices);
    voc::loadBandLanes(rig.bandLanes, rig.engine.band, rig.engine.activeBands);
    rig.controls = { rig.engine.hold, rig.engine.attackCoef, rig.engine.releaseCoef, rig.engine.carrierCoef };
    rig.shape = rig.engine.carrierShape();

    std::vector<double> perFrame;
    for (int r = 0; r < reps; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        for (long b = 0; b < blocksPerPass; ++b)
        {
            if (what == What::Engine)
                rig.engineBlock();
            else
                rig.kernelBlock(what);
            rig.check += static_cast<double>(rig.left[0]) + static_cast<double>(rig.sumRight[7]);
        }
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        perFrame.push_back(took.count() / static_cast<double>(blocksPerPass * bench::kBlock));
    }
    std::sort(perFrame.begin(), perFrame.end());
    // The check sum is printed so that the work cannot be optimised away.
    std::printf("min %.3f median %.3f check %g\n", perFrame.front(), perFrame[perFrame.size() / 2],
                rig.check);
    return 0;
}
