#pragma once

#include <cstdint>

namespace voc
{

/** Band capacity of the engine; the "bands" choice asks for 8..32. */
constexpr int kMaxBands = 32;

struct Band;
struct Biquad;

/** Bands run in groups of this many lanes: one 256-bit vector of floats (two 128-bit ones in the baseline).
 */
constexpr int kBandGroupWidth = 8;
/** Samples per pass of the band kernel; its working traces live on the stack. */
constexpr int kBandChunk = 64;

/** One field per array, one lane per band: a section of every band, as the band kernel reads it. */
struct SectionLanes
{
    alignas(32) float b0[kMaxBands];
    alignas(32) float b1[kMaxBands];
    alignas(32) float b2[kMaxBands];
    alignas(32) float a1[kMaxBands];
    alignas(32) float a2[kMaxBands];
    alignas(32) float z1[kMaxBands];
    alignas(32) float z2[kMaxBands];
};

/**
 * Working copy of the active bands in structure-of-arrays form, padded with silent lanes (zero coefficients,
 * state and weight) to whole groups. The lanes carry the running state from call to call; the engine writes
 * it back into the Band records only when asked (Engine::syncBandEnvelopes, Engine::syncBandRecords), and
 * takes the records in again only when the bank or the records were changed
 * (Engine::bankChanged), so that the lanes' own units (plainBandPass) never round their state from call to
 * call.
 */
struct BandLanes
{
    SectionLanes analysis[2];
    SectionLanes synthLeft[2];
    SectionLanes synthRight[2];
    alignas(32) float env[kMaxBands];
    alignas(32) float carrierLevel[kMaxBands];
    alignas(32) float weight[kMaxBands];
    /**
     * Plain band-pass lanes run without their sections' gains (see loadBandLanes): the carrier level's
     * intake and the level floor are scaled per lane to match. 1 in the general form.
     */
    alignas(32) float intakeScale[kMaxBands];
    alignas(32) float floorScale[kMaxBands];
    /**
     * The carrier level's intake and floor per lane (intakeScale and floorScale, or 1 in the general form,
     * times the shares that the controls levelsCoef and levelsFloor give) and its smoothing in every lane of
     * a group: the kernel works them out again only when those controls or the form (levelsPlain) move or
     * the lanes were loaded (levelsStale), not for every group of every chunk.
     */
    alignas(32) float levelIntake[kMaxBands];
    alignas(32) float levelFloor[kMaxBands];
    alignas(32) float levelCoef[kBandGroupWidth];
    float levelsCoef = 0.0f;
    float levelsFloor = 0.0f;
    bool levelsPlain = false;
    bool levelsStale = true;
    /** Groups of kBandGroupWidth lanes in use, 0..kMaxBands / kBandGroupWidth. */
    int groups = 0;
    /** Bands loaded, 0..kMaxBands; -1 before the first load. */
    int inUse = -1;
    /**
     * Every section is a band-pass (b1 = 0, b2 = -b0), both sections of a cascade and the left and right
     * synthesis are alike and every weight is 1, as the bank designs them: the kernel then runs the
     * sections without their gains, holds one set of coefficients per kind, and the lanes hold the running
     * state in those units (the gains taken out on loading, put back on storing).
     */
    bool plainBandPass = false;
    /**
     * The last group has at most four bands in use (4, 12, 20 or 28 bands): it runs its left and right
     * synthesis side by side in one vector.
     */
    bool narrowLast = false;
};

/** Per-call constants of the band kernel. */
struct BandControls
{
    bool hold = false;
    float attackCoef = 0.9f;
    float releaseCoef = 0.999f;
    float carrierCoef = 0.999f;
    /**
     * Least carrier level a gain divides by: it caps the gain of a carrier band that falls silent at
     * env / levelFloor. Read at run time, it stays one max instruction: GCC turns a comparison with a
     * constant splat into a compare and a blend.
     */
    float levelFloor = 0.002f;
};

/**
 * Copies bands 0..numBands-1 into lanes and silences the padding lanes of the last group. Lanes that hold
 * that design already keep the running state they hold where the records still show it (loadBandStates).
 */
void loadBandLanes(BandLanes& lanes, const Band* bands, int numBands) noexcept;

/**
 * Copies the running state (filter states, env, carrierLevel) of bands 0..numBands-1 into lanes loaded
 * before from bands of the same design, and silences the padding lanes' state: what loadBandLanes does,
 * less the coefficients and weights. The lanes take in only the values the records no longer hold as the
 * lanes stored them.
 */
void loadBandStates(BandLanes& lanes, const Band* bands, int numBands) noexcept;

/** Copies the running state (filter states, env, carrierLevel) of bands 0..numBands-1 back. */
void storeBandLanes(const BandLanes& lanes, Band* bands, int numBands) noexcept;

/** Copies env of bands 0..numBands-1 back: what the editor reads. */
void storeBandEnvelopes(const BandLanes& lanes, Band* bands, int numBands) noexcept;

/**
 * Bit i set for each band i in use whose running state, in its record's units, sums to more than `limit` in
 * magnitude or is not finite: the check of every filter state, env and carrierLevel without a trip through
 * the records.
 */
[[nodiscard]] uint32_t runawayLanes(const BandLanes& lanes, float limit) noexcept;

/**
 * Silences the padding lanes' state again: a non-finite input leaves NaN there (0 times NaN), and from there
 * in every sum, where no band record would show it.
 */
void clearPaddingLanes(BandLanes& lanes) noexcept;

/**
 * The band loop for count <= kBandChunk samples: modulator x and carrier pair (left, right) through every
 * group's analysis and synthesis cascades, envelope follower, carrier level and gain; sumLeft[t] and
 * sumRight[t] receive the weighted sums over all bands. Compiled for AVX-512, AVX2 and the baseline and
 * chosen at load time.
 */
void runBandLanes(BandLanes& lanes, const BandControls& controls, const float* x, const float* left,
                  const float* right, float* sumLeft, float* sumRight, int count) noexcept;

/**
 * Every sample of x, left and right [0..count) is within ±kInputBound (Engine.h), and none is a NaN: bands
 * fed only such samples from a state within kRunawayLevel stay within it.
 */
[[nodiscard]] bool withinInputBound(const float* x, const float* left, const float* right,
                                    int count) noexcept;

/**
 * The sibilance path's two high-pass sections in cascade over count samples, x into y: the same values as
 * processCascade sample by sample.
 */
void highPassCascade(Biquad (&sections)[2], const float* x, float* y, int count) noexcept;

} // namespace voc
