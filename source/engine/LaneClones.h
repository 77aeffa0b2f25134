#pragma once

// The instruction-set levels the lane kernels are compiled for. The shipped engine compiles each kernel
// once per level and the loader's resolver picks the best the CPU has, so one CPU only ever runs one of
// the clones. A test build of the kernels defines VOC_LANE_LEVEL (1: baseline x86-64, 3: x86-64-v3,
// 4: x86-64-v4) to keep only that level beside the baseline, so that on a CPU which has the level the
// resolver has no other choice: each clone's code can then be run against the scalar reference on one
// machine. Cloned the same way, the level's code comes out instruction for instruction as the shipped
// clone's, which the test CheckLaneLevel.cmake compares.

#if !defined(VOC_LANE_LEVEL)
#define VOC_LANE_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#elif VOC_LANE_LEVEL == 4
#define VOC_LANE_CLONES [[gnu::target_clones("arch=x86-64-v4", "default")]]
#elif VOC_LANE_LEVEL == 3
#define VOC_LANE_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#elif VOC_LANE_LEVEL == 1
// The baseline alone: the translation unit's own flags, as the "default" clone.
#define VOC_LANE_CLONES
#else
#error "VOC_LANE_LEVEL is 1, 3 or 4"
#endif
