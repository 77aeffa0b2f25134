// The Standalone's device callback allocates nothing in the steady state: with the side chain routed,
// keyboard notes queued, and a block longer than the device announced.

#include "AllocationCounter.h"
#include "StandaloneHostScenario.h"

#include <gtest/gtest.h>

TEST(StandaloneHostRealtime, TheDeviceCallbackAllocatesNothing)
{
    for (const float source : { 2.0f, 3.0f }) // MIDI, Sidechain
    {
        SCOPED_TRACE(source);
        int allocations = 0;
        realtime::runStandaloneCallbacks(source, 50,
                                         [&](const std::function<void()>& callback)
                                         { allocations += realtime::allocationsOnThisThread(callback); });
        EXPECT_EQ(allocations, 0);
    }
}
