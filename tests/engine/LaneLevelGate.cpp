// main of the per-level engine test executables. Their lane kernels are compiled for one instruction-set
// level; on a CPU without it the resolver would fall back to the baseline and the run would test the wrong
// code, so there every test is skipped, with the reason.

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

#if VESKA_LANE_LEVEL == 1
constexpr const char* kLevel = "x86-64";
#elif VESKA_LANE_LEVEL == 3
constexpr const char* kLevel = "x86-64-v3";
#elif VESKA_LANE_LEVEL == 4
constexpr const char* kLevel = "x86-64-v4";
#else
#error "VESKA_LANE_LEVEL is 1, 3 or 4"
#endif

bool cpuHasTheLevel() noexcept
{
    __builtin_cpu_init();
    // __builtin_cpu_supports takes string literals only.
#if VESKA_LANE_LEVEL == 1
    return __builtin_cpu_supports("x86-64");
#elif VESKA_LANE_LEVEL == 3
    return __builtin_cpu_supports("x86-64-v3");
#else
    return __builtin_cpu_supports("x86-64-v4");
#endif
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) runs no kernel.
    if (!GTEST_FLAG_GET(list_tests) && !cpuHasTheLevel())
    {
        // CTest counts a test whose output has this marker as skipped.
        std::printf("[  SKIPPED ] this CPU lacks %s, the level these lane kernels were compiled for\n",
                    kLevel);
        return 0;
    }
    return RUN_ALL_TESTS();
}
