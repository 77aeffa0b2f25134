#pragma once

// The instruction-set levels the lane kernels are compiled for. The shipped engine compiles each kernel
// once per level and the loader's resolver picks the best the CPU has, so one CPU only ever runs one of
// the clones. A test build of the kernels defines VOC_LANE_LEVEL (1: baseline x86-64, 3: x86-64-v3,
// 4: x86-64-v4) to keep only that level beside the baseline, so that on a CPU which has the level the
// resolver has no other choice: each clone's code can then be run against the scalar reference on one
// machine. Cloned the same way, the level's code comes out instruction for instruction as the shipped
// clone's, which the test CheckLaneLevel.cmake compares.
//
// Two ways to clone:
// - VOC_LANE_CLONES: one body, compiled once per level (GCC target_clones).
// - VOC_LANE_BASELINE, VOC_LANE_V3, VOC_LANE_V4: one body per level (GCC function versions), for a kernel
//   whose best form differs with the width of the registers; VOC_LANE_HAS_V3 and VOC_LANE_HAS_V4 say which
//   versions the build has. The versions must be called from their own translation unit, which then holds
//   the resolver: GCC 12 emits it only where a call sees every version.
//
// A baseline version that is the only one (VOC_LANE_LEVEL 1, other architectures) is a plain function kept
// out of line, so that its code stays a function of its own, as a version is.
//
// Clones need x86-64 and an ELF loader (the resolvers are ifuncs); elsewhere (aarch64, macOS) every kernel
// is compiled once, for the target the build names, and the baseline versions are the plain functions.
// Clang (the fuzz build, compiled for x86-64-v3 throughout) has no function versions for the x86-64-vN
// levels: there too the baseline version is the plain function, compiled for the build's target.

#if defined(__x86_64__) && defined(__ELF__)
#define VOC_LANE_X86_CLONES 1
#else
#define VOC_LANE_X86_CLONES 0
#endif

#if !VOC_LANE_X86_CLONES || defined(__clang__)
#if defined(VOC_LANE_LEVEL) && !VOC_LANE_X86_CLONES
#error "VOC_LANE_LEVEL builds are for x86-64"
#endif
#define VOC_LANE_CLONES
#define VOC_LANE_BASELINE [[gnu::noinline]]
#define VOC_LANE_HAS_V3 0
#define VOC_LANE_HAS_V4 0
#elif !defined(VOC_LANE_LEVEL)
#define VOC_LANE_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#define VOC_LANE_BASELINE [[gnu::target("default")]]
#define VOC_LANE_V3 [[gnu::target("arch=x86-64-v3")]]
#define VOC_LANE_V4 [[gnu::target("arch=x86-64-v4")]]
#define VOC_LANE_HAS_V3 1
#define VOC_LANE_HAS_V4 1
#elif VOC_LANE_LEVEL == 4
#define VOC_LANE_CLONES [[gnu::target_clones("arch=x86-64-v4", "default")]]
#define VOC_LANE_BASELINE [[gnu::target("default")]]
#define VOC_LANE_V4 [[gnu::target("arch=x86-64-v4")]]
#define VOC_LANE_HAS_V3 0
#define VOC_LANE_HAS_V4 1
#elif VOC_LANE_LEVEL == 3
#define VOC_LANE_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#define VOC_LANE_BASELINE [[gnu::target("default")]]
#define VOC_LANE_V3 [[gnu::target("arch=x86-64-v3")]]
#define VOC_LANE_HAS_V3 1
#define VOC_LANE_HAS_V4 0
#elif VOC_LANE_LEVEL == 1
// The baseline alone: the translation unit's own flags, as the "default" clone.
#define VOC_LANE_CLONES
#define VOC_LANE_BASELINE [[gnu::noinline]]
#define VOC_LANE_HAS_V3 0
#define VOC_LANE_HAS_V4 0
#else
#error "VOC_LANE_LEVEL is 1, 3 or 4"
#endif
