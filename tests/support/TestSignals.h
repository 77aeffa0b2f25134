#pragma once

// The material the hosted checks play through the plug-in: a sung "ah" on 220 Hz with a formant near
// 800 Hz and a syllable rhythm of 3 Hz, and a carrier of three saws (an A minor triad from 110 Hz).

#include <juce_core/juce_core.h>

#include <cmath>

namespace testsignals
{
/** The voice at time t seconds, peaks around 0.3. */
inline double sungVoice(double t)
{
    double v = 0.0;
    for (int k = 1; k <= 18; ++k)
    {
        const double f = 220.0 * k;
        v += (std::exp(-std::pow((f - 800.0) / 300.0, 2.0)) + 0.1)
             * std::sin(juce::MathConstants<double>::twoPi * f * t) / std::sqrt(double(k));
    }
    return v * (0.3 * (0.55 + 0.45 * std::sin(juce::MathConstants<double>::twoPi * 3.0 * t)));
}

/** The carrier at time t seconds: three naive saws, each from -1 to 1, summed. */
inline double sawTriad(double t)
{
    double c = 0.0;
    for (double f : { 110.0, 138.6, 164.8 })
        c += 2.0 * std::fmod(f * t, 1.0) - 1.0;
    return c;
}
} // namespace testsignals
