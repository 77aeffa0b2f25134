#pragma once

// Signal generators and measurements shared by the engine tests.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace enginetest
{
/** Every voice slot of two engines in the same state, to the bit: the sounding flag, the envelope,
    the frequency and the three oscillators' phases. */
inline void expectSameVoiceSlots(const voc::Engine& fast, const voc::Engine& reference)
{
    for (int s = 0; s < voc::kNumVoices; ++s)
    {
        SCOPED_TRACE("slot " + std::to_string(s));
        EXPECT_EQ(fast.voices[s].active, reference.voices[s].active);
        EXPECT_EQ(fast.voices[s].level, reference.voices[s].level);
        EXPECT_EQ(fast.voices[s].freq, reference.voices[s].freq);
        EXPECT_EQ(fast.voices[s].phase, reference.voices[s].phase);
        EXPECT_EQ(fast.voices[s].phaseUp, reference.voices[s].phaseUp);
        EXPECT_EQ(fast.voices[s].phaseDown, reference.voices[s].phaseDown);
    }
}

constexpr double kPi = 3.14159265358979323846;

/** Magnitude response of one section at freqHz, evaluated from its coefficients in double precision. */
inline double magnitudeAt(const voc::Biquad& s, double freqHz, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * freqHz / fs);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
    return std::abs(num / den);
}

/** Centre frequency (Hz) and Q of a section designed as an RBJ band-pass, read back from its coefficients. */
struct BandPassShape
{
    double centreHz;
    double q;
};

inline BandPassShape bandPassShape(const voc::Biquad& s, double fs)
{
    // a1 = -2cos(w)/a0, 1 + a2 = 2/a0, b0 = alpha/a0.
    const double a0 = 2.0 / (1.0 + double(s.a2));
    const double w = std::acos(-double(s.a1) * a0 / 2.0);
    const double alpha = double(s.b0) * a0;
    return { w * fs / (2.0 * kPi), std::sin(w) / (2.0 * alpha) };
}

inline std::vector<float> sine(double freqHz, double fs, int n, float amplitude, double phase = 0.0)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * kPi * freqHz * i / fs + phase));
    return x;
}

/** Uniform white noise in [-amplitude, amplitude] from a fixed seed. */
inline std::vector<float> whiteNoise(int n, float amplitude, uint32_t seed = 12345u)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x)
    {
        seed = seed * 747796405u + 2891336453u;
        v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

/** Naive (aliasing) saw; good enough as a harmonic-rich side-chain carrier. */
inline std::vector<float> saw(double freqHz, double fs, int n, float amplitude)
{
    std::vector<float> x(static_cast<size_t>(n));
    double p = 0.0;
    for (auto& v : x)
    {
        v = amplitude * static_cast<float>(2.0 * p - 1.0);
        p += freqHz / fs;
        p -= std::floor(p);
    }
    return x;
}

/** x through a copy of a section pair (state starting at zero). */
inline std::vector<float> filtered(const std::vector<float>& x, const voc::Biquad (&sections)[2])
{
    voc::Biquad s[2] = { sections[0], sections[1] };
    s[0].reset();
    s[1].reset();
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = voc::processCascade(s, x[i]);
    return y;
}

inline double meanSquare(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * double(x[i]);
    return to > from ? sum / double(to - from) : 0.0;
}

inline double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = from; i < a.size() && i < b.size(); ++i)
    {
        ab += double(a[i]) * double(b[i]);
        aa += double(a[i]) * double(a[i]);
        bb += double(b[i]) * double(b[i]);
    }
    return ab / std::sqrt(aa * bb);
}

/** Amplitude of the component at freqHz over x[from..], Hann-windowed so that neighbours do not leak in. */
inline double toneAmplitude(const std::vector<float>& x, double freqHz, double fs, size_t from = 0)
{
    const size_t n = x.size() - from;
    std::complex<double> acc = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n));
        acc += w * double(x[from + i]) * std::polar(1.0, -2.0 * kPi * freqHz * double(i) / fs);
        windowSum += w;
    }
    return 2.0 * std::abs(acc) / windowSum;
}

/** Frequency of the strongest component within guess ± spanHz, narrowed down to resolutionHz. */
inline double strongestFrequency(const std::vector<float>& x, double fs, double guessHz, double spanHz,
                                 double resolutionHz, size_t from = 0)
{
    double centre = guessHz;
    double step = spanHz / 10.0;
    int reach = 10;
    while (true)
    {
        double bestF = centre;
        double bestA = -1.0;
        for (int k = -reach; k <= reach; ++k)
        {
            const double a = toneAmplitude(x, centre + k * step, fs, from);
            if (a > bestA)
            {
                bestA = a;
                bestF = centre + k * step;
            }
        }
        centre = bestF;
        if (step <= resolutionHz)
            return centre;
        step /= 5.0;
        reach = 5;
    }
}

/** In-place forward FFT of a power-of-two length (iterative radix 2), X[k] = sum x[n] e^(-2 pi i k n / N). */
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / double(len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

/**
 * Power |X[k]|^2 of bins 0..n/2 of x[from..from + n), n a power of two, under a four-term Blackman-Harris
 * window: side lobes 92 dB down, main lobe 4 bins either side of a tone.
 */
inline std::vector<double> powerSpectrum(const std::vector<float>& x, size_t from, size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * kPi * double(i) / double(n);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        a[i] = w * double(x[from + i]);
    }
    fft(a);
    std::vector<double> power(n / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm(a[k]);
    return power;
}

/** Output of one engine run. */
struct Stereo
{
    std::vector<float> left, right;
};

/**
 * Runs the engine over the whole voice signal in blocks; side channels may be empty (null pointers). The band
 * records hold the whole running state after it (syncBandRecords), for tests that read or write them.
 */
inline Stereo run(voc::Engine& engine, const std::vector<float>& voice,
                  const std::vector<float>& sideLeft = {}, const std::vector<float>& sideRight = {},
                  int blockSize = 256)
{
    Stereo out{ std::vector<float>(voice.size()), std::vector<float>(voice.size()) };
    const int n = static_cast<int>(voice.size());
    for (int pos = 0; pos < n; pos += blockSize)
    {
        const int len = std::min(blockSize, n - pos);
        engine.process(voice.data() + pos, sideLeft.empty() ? nullptr : sideLeft.data() + pos,
                       sideRight.empty() ? nullptr : sideRight.data() + pos, out.left.data() + pos,
                       out.right.data() + pos, len);
    }
    engine.syncBandRecords();
    return out;
}

/** An engine prepared at fs with the given source and its defaults otherwise. */
inline voc::Engine preparedEngine(double fs, int32_t source)
{
    voc::Engine engine;
    engine.prepare(fs);
    engine.source = source;
    return engine;
}

} // namespace enginetest
