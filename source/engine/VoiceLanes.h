#pragma once

#include "engine/Engine.h"

#include <cstdint>

namespace voc
{

/**
 * Working copy of the eight voice slots in structure-of-arrays form, one lane per slot, so that a sample
 * of all slots is one pass of vector arithmetic. The Voice records stay the state of record: process
 * copies them in after the chord set-up and back at the end of the call.
 */
struct VoiceLanes
{
    /** All bits set in a lane whose slot sounds or is still releasing, 0 otherwise. */
    alignas(32) int32_t active[kNumVoices];
    /** All bits set in a lane whose key is held. */
    alignas(32) int32_t gate[kNumVoices];
    alignas(32) float level[kNumVoices];
    alignas(32) float velocity[kNumVoices];
    /** Hz. */
    alignas(32) float freq[kNumVoices];
    /** Hz. */
    alignas(32) float targetFreq[kNumVoices];
    /** Cycles in [0, 1). */
    alignas(32) float phase[kNumVoices];
    alignas(32) float phaseUp[kNumVoices];
    alignas(32) float phaseDown[kNumVoices];
    /** Bit k set for each slot k copied in: those that sounded or were releasing when loaded. */
    uint32_t loaded;
};

/** Copies the slots that sound or are releasing into lanes; the lanes of the others are zero (silent,
    inactive): a slot cannot start within a call, so their records stay the state of record. */
void loadVoiceLanes(VoiceLanes& lanes, const Voice* voices) noexcept;

/** Copies only the target frequencies again: the tracker retunes the slots between samples. */
void loadVoiceTargets(VoiceLanes& lanes, const Voice* voices) noexcept;

/** Copies the running state (active, level, freq, phases) of the slots loaded back. */
void storeVoiceLanes(const VoiceLanes& lanes, Voice* voices) noexcept;

/**
 * count samples of the synthesizer, as count calls of Engine::renderVoices: every lane runs the same
 * arithmetic in the same order as the scalar slot, and the lanes are summed in slot order, so the carrier
 * and the slot states come out bit for bit the same. Slots run in groups of four (SSE2, NEON) or all eight
 * at once (AVX2, AVX-512, when both groups sound); a group with no sounding slot is skipped. On x86-64 a
 * version per instruction-set level, chosen at load time.
 */
void runVoiceLanes(VoiceLanes& lanes, const CarrierShape& shape, float* left, float* right,
                   int count) noexcept;

} // namespace voc
