#pragma once

// The pitch of what the plug-in sings, measured on its output by a method of its own: a harmonic sieve
// over the spectrum, frame by frame.

#include "EngineTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace outputpitch
{

/** Level spectrum, dB, of a Blackman-Harris frame of frameLength samples centred on `centre`, zero-padded
    four times; empty where the frame does not fit in x. */
inline std::vector<double> levelSpectrum(const std::vector<float>& x, size_t centre, size_t frameLength)
{
    if (centre < frameLength / 2 || centre + frameLength / 2 > x.size())
        return {};
    constexpr double twoPi = 6.28318530717958647692;
    std::vector<std::complex<double>> a(4 * frameLength);
    for (size_t i = 0; i < frameLength; ++i)
    {
        const double t = twoPi * double(i) / double(frameLength);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        a[i] = w * double(x[centre - frameLength / 2 + i]);
    }
    enginetest::fft(a);
    std::vector<double> db(a.size() / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 10.0 * std::log10(std::norm(a[k]) + 1e-30);
    return db;
}

/** What a frame sings against the pitch it should sing. */
struct Sung
{
    /** Fundamental fitted to the harmonics of the expected pitch, Hz; 0 where the frame has none. */
    double hz = 0.0;
    /** A component half-way below the expected pitch, or at one and a half times it: the output sings an
        octave (or a fifth) lower. */
    bool subharmonic = false;
};

/**
 * The pitch of x around sample `centre` near expectedHz, from its spectrum (frames of frameLength samples,
 * a power of two): the highest component within 3 % of each of the first five harmonics of expectedHz that
 * reaches 35 dB under the loudest component, and the fundamental fitted to them by least squares. None
 * near the expected fundamental itself (an output an octave or more too high has no component there): 0.
 * A component as strong near half the expected pitch, or one and a half times it, marks a subharmonic.
 * A spectral measure, so that it shares nothing with the tracker's time-domain difference; told what to
 * look for, it does not mistake a strong second harmonic for the fundamental, as an autocorrelation can.
 */
inline Sung pitchNear(const std::vector<float>& x, double rate, size_t centre, size_t frameLength,
                      double expectedHz)
{
    const std::vector<double> db = levelSpectrum(x, centre, frameLength);
    Sung sung;
    if (db.empty())
        return sung;
    const double binHz = rate / double(2 * db.size());
    const auto highestBin = std::min(db.size() - 2, size_t(5000.0 / binHz));
    double loudest = -1e300;
    for (size_t k = 1; k <= highestBin; ++k)
        loudest = std::max(loudest, db[k]);
    const double floor = loudest - 35.0;

    // The strongest bin within 3 % of hz, refined by a parabola; 0 when it is under the floor.
    const auto componentNear = [&](double hz)
    {
        const auto first = std::max<size_t>(1, size_t(std::floor(0.97 * hz / binHz)));
        const auto last = std::min(highestBin, size_t(std::ceil(1.03 * hz / binHz)));
        size_t peak = 0;
        for (size_t k = first; k <= last; ++k)
            if (peak == 0 || db[k] > db[peak])
                peak = k;
        if (peak == 0 || db[peak] < floor)
            return 0.0;
        const double den = db[peak - 1] - 2.0 * db[peak] + db[peak + 1];
        const double shift = den < 0.0 ? 0.5 * (db[peak - 1] - db[peak + 1]) / den : 0.0;
        return (double(peak) + std::clamp(shift, -0.5, 0.5)) * binHz;
    };

    sung.subharmonic = componentNear(0.5 * expectedHz) > 0.0 || componentNear(1.5 * expectedHz) > 0.0;
    if (componentNear(expectedHz) <= 0.0)
        return sung;
    double sumPk = 0.0;
    double sumKk = 0.0;
    for (int k = 1; k <= 5; ++k)
    {
        const double p = componentNear(k * expectedHz);
        if (p <= 0.0)
            continue;
        sumPk += p * k;
        sumKk += double(k) * k;
    }
    sung.hz = sumPk / sumKk;
    return sung;
}

/** Cents of hz above referenceHz; -1e9 where there is no pitch. */
inline double centsAbove(double hz, double referenceHz)
{
    return hz > 0.0 ? 1200.0 * std::log2(hz / referenceHz) : -1.0e9;
}

} // namespace outputpitch
