// The band lanes against the band path in double precision (reference/), where the lanes take the band
// records in again: a bank rebuilt between two calls, records written by hand before every call, and a
// bank whose last group of lanes is six wide. The lanes hold their state in units of their own; every
// trip to the records and back must come out where the exact filters are.

#include "EngineTestHelpers.h"
#include "reference/ScalarReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kFs = 48000.0;
constexpr int kCall = 256;
constexpr int kCalls = 96; // 0.51 s
/**
 * Largest relative RMS distance from the exact filters. At the default resonance the float lanes stand 2e-6
 * to 8e-6 from them, in all and just after a change (measured); a state taken in a tenth of a semitone's
 * gain off (the second section scaled by g, not g^2) puts the 85 ms after the change 1.8e-4 to 4e-4 away.
 */
constexpr double kTolerance = 5e-5;
/** The call before which the bank is rebuilt, where a case rebuilds it. */
constexpr int kChangeCall = 40;

struct LaneCase
{
    const char* name;
    int32_t bands;
    /** Bands reshaped after the design (a weight, a section off the band-pass form): the general form. */
    bool reshaped;
    /** Runs on both engines before call `call`, where there is one. */
    void (*beforeCall)(voc::Engine&, int call);
};

void reshape(voc::Engine& e)
{
    e.band[3].weight = 0.5f;
    e.band[5].synthLeft[0].b1 = 0.001f;
    e.bankChanged();
}

/** A SIDECHAIN engine on a bank of the case's size, with the default resonance and formant +2 st. */
voc::Engine sidechainEngine(const LaneCase& c)
{
    voc::Engine e = enginetest::preparedEngine(kFs, voc::Sidechain);
    e.bands = c.bands;
    e.formant = 2.0f;
    e.buildBank();
    if (c.reshaped)
        reshape(e);
    e.updateEnvelopeCoefficients();
    return e;
}

/** Distance of a from b relative to b's level, over samples from..to. */
double relativeDistance(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    double difference = 0.0, level = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        difference += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        level += double(b[i]) * b[i];
    }
    return std::sqrt(difference / level);
}

/** The formant moved by a tenth of a semitone: every band's coefficients change a little. */
void formantUpATenth(voc::Engine& e, int call)
{
    if (call != kChangeCall)
        return;
    e.formant += 0.1f;
    e.buildBank();
}

void reshapedFormantUpATenth(voc::Engine& e, int call)
{
    formantUpATenth(e, call);
    if (call == kChangeCall)
        reshape(e);
}

/** As code that writes the records by hand does (the runaway recovery among it): the records brought up
 * to date from the lanes, then handed back to them. */
void recordsTouched(voc::Engine& e, int)
{
    e.syncBandRecords();
    e.bankChanged();
}

const LaneCase kLaneCases[] = {
    { "formant up a tenth between two calls", 20, false, formantUpATenth },
    { "reshaped, formant up a tenth between two calls", 20, true, reshapedFormantUpATenth },
    { "reshaped, the records taken in before every call", 20, true, recordsTouched },
    // Two groups, the second with six lanes in use and two padding lanes beside them.
    { "14 bands", 14, false, nullptr },
    { "14 bands, formant up a tenth between two calls", 14, false, formantUpATenth },
};
} // namespace

// A noise voice opens every band; saws of 110 and 165 Hz on the two carrier channels make the left and
// right synthesis differ. The engine and the exact band path run call by call on the same settings.
TEST(BandLanes, FollowTheExactFiltersWhereTheyTakeTheRecordsIn)
{
    const int length = kCalls * kCall;
    const auto voice = enginetest::whiteNoise(length, 0.3f);
    const auto carrierLeft = enginetest::saw(110.0, kFs, length, 0.5f);
    const auto carrierRight = enginetest::saw(165.0, kFs, length, 0.4f);

    for (const auto& c : kLaneCases)
    {
        SCOPED_TRACE(c.name);
        voc::Engine fast = sidechainEngine(c);
        voc::Engine exact = fast;
        vocref::ExactBands exactBands;
        enginetest::Stereo fastOut{ std::vector<float>(length), std::vector<float>(length) };
        enginetest::Stereo exactOut = fastOut;
        for (int call = 0; call < kCalls; ++call)
        {
            const int at = call * kCall;
            if (c.beforeCall)
            {
                c.beforeCall(fast, call);
                c.beforeCall(exact, call);
            }
            fast.process(voice.data() + at, carrierLeft.data() + at, carrierRight.data() + at,
                         fastOut.left.data() + at, fastOut.right.data() + at, kCall);
            vocref::processExact(exact, exactBands, voice.data() + at, carrierLeft.data() + at,
                                 carrierRight.data() + at, exactOut.left.data() + at,
                                 exactOut.right.data() + at, kCall);
        }
        // All of it, and the 4096 samples (85 ms) after the change, where a state taken in wrongly shows.
        const size_t change = kChangeCall * kCall;
        for (const auto& [from, to] :
             { std::pair{ size_t{ 0 }, size_t(length) }, std::pair{ change, change + 4096 } })
        {
            SCOPED_TRACE("samples " + std::to_string(from) + ".." + std::to_string(to));
            EXPECT_LT(relativeDistance(fastOut.left, exactOut.left, from, to), kTolerance);
            EXPECT_LT(relativeDistance(fastOut.right, exactOut.right, from, to), kTolerance);
        }
    }
}
