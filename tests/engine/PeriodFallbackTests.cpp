// The period search at the long end of its range: a floor on the longest lag has no neighbour after it
// inside the range, so its period is that lag itself, whichever way the search came to it.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
struct LongestLagCase
{
    const char* name;
    double hz;
};
} // namespace

// At 48 kHz the tracker runs at 12 kHz and searches lags up to 200 (60 Hz). A tone of 59.82 Hz (a period
// of 200.6 lags) dips under the threshold and is still falling at lag 200; one of 52 Hz (230.8 lags) never
// dips under it, and the lowest point of the range, lag 200, is taken as the best there is. Either way the
// period is 200 lags exactly, 60 Hz: a parabola through lag 201 would move it off the range.
TEST(PeriodSearch, AFloorOnTheLongestLagIsThatLagExactly)
{
    const LongestLagCase cases[] = { { "a dip still falling at the range end", 59.82 },
                                     { "no dip, the range end lowest", 52.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        voc::Engine engine = preparedEngine(48000.0, voc::Harmony);
        ASSERT_EQ(engine.lagRange().maxLag, 200);
        run(engine, sine(c.hz, 48000.0, 48000, 0.5f));
        const voc::PeriodEstimate estimate = engine.estimatePeriod();
        ASSERT_TRUE(estimate.valid);
        EXPECT_EQ(estimate.lag, 200);
        EXPECT_EQ(estimate.period, 200.0f);
        EXPECT_EQ(estimate.frequency, 60.0f);
    }
}
