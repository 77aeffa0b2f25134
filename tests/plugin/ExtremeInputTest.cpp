// Extreme but finite input: a burst of any amplitude leaves the output finite and back to normal soon after.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;
constexpr int kBurstStart = 2 * 48000 + 300;
constexpr int kBurstLength = 100;
constexpr int kLength = kBurstStart + 6 * 48000;
constexpr int kWindow = 480;

struct SourceCase
{
    const char* name;
    float choice;
};

std::vector<float> withBurst(std::vector<float> x, float amplitude)
{
    for (int i = 0; i < kBurstLength; ++i)
        x[static_cast<size_t>(kBurstStart + i)] = (i % 2 == 0) ? amplitude : -amplitude;
    return x;
}

Stereo run(const SourceCase& s, bool gainMatch, float amplitude)
{
    BusSetup buses;
    buses.side = juce::AudioChannelSet::stereo();
    auto p = makeProcessor(s.choice, kFs, kBlock, buses,
                           [&](VocoderProcessor& q)
                           {
                               setPlain(q, paramid::gainMatch, gainMatch ? 1.0f : 0.0f);
                               setPlain(q, paramid::sibilance, 30.0f);
                           });
    const auto voice = steadyVowel(185.0, kFs, kLength);
    const auto carrier = dualMono(saw(110.0, kFs, kLength));
    auto key = [](int start, int, juce::MidiBuffer& midi)
    {
        if (start == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 48, juce::uint8(100)), 0);
    };
    const auto in = amplitude > 0.0f ? withBurst(voice, amplitude) : voice;
    return render(*p, dualMono(in), kBlock, &carrier, key);
}

double recovery(const Stereo& out, const Stereo& ref, double& worstAfter100)
{
    const int end = kBurstStart + kBurstLength;
    double last = 0.0;
    worstAfter100 = 0.0;
    for (int from = end; from + kWindow <= kLength; from += kWindow)
    {
        const double a = rms(out.left, from, from + kWindow);
        const double b = rms(ref.left, from, from + kWindow);
        const double d = std::isfinite(a) ? std::fabs(decibels((a + 1e-12) / (b + 1e-12))) : 999.0;
        const double t = (from + kWindow - end) / kFs;
        if (d > 1.0)
            last = t;
        if (from - end >= 4800)
            worstAfter100 = std::max(worstAfter100, d);
    }
    return last;
}

TEST(ExtremeInputSurvey, Table)
{
    const SourceCase sources[] = { { "ROBOT", kRobotChoice },
                                   { "HARMONY", kHarmonyChoice },
                                   { "MIDI", kMidiChoice },
                                   { "SIDECHAIN", kSidechainChoice } };
    const float amplitudes[] = { 10.0f, 1e3f, 1e10f, 1e30f, 3.4e38f };
    for (const auto& s : sources)
        for (bool gm : { false, true })
        {
            const auto clean = run(s, gm, 0.0f);
            const auto full = run(s, gm, 1.0f);
            double w = 0;
            const double fr = recovery(full, clean, w);
            std::printf("%-9s gm=%d fullscale-vs-clean: %.3f s (worst after 100ms %.1f dB)\n", s.name, gm, fr,
                        w);
            for (float a : amplitudes)
            {
                const auto out = run(s, gm, a);
                double w1 = 0, w2 = 0;
                const double r1 = recovery(out, clean, w1);
                const double r2 = recovery(out, full, w2);
                std::printf(
                    "%-9s gm=%d A=%-8g vs clean %.3f s (%.1f dB)  vs fullscale %.3f s (%.1f dB) finite=%d\n",
                    s.name, gm, static_cast<double>(a), r1, w1, r2, w2,
                    int(allFinite(out.left) && allFinite(out.right)));
            }
        }
}
} // namespace
