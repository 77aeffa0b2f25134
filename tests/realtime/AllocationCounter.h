#pragma once

// The allocation counter of veska_realtime_tests (AllocationTest.cpp replaces the allocator of the
// whole binary), for the other test files linked into it.

#include <functional>

namespace realtime
{
/** The allocations made on the calling thread while body runs. */
int allocationsOnThisThread(const std::function<void()>& body);
} // namespace realtime
