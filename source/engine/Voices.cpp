#include "engine/Engine.h"
#include "engine/Oscillator.h"

#include <cmath>
#include <cstring>

namespace voc
{

namespace
{

/** Envelope rise per sample (time constant 250 samples) and fall (2500 samples). */
constexpr float kAttackRate = 0.004f;
constexpr float kReleaseRate = 0.0004f;
/** Level below which a released slot ends. */
constexpr float kSilentLevel = 0.0001f;
/** Glide share per sample towards the target frequency. */
constexpr float kGlideRate = 0.002f;
/** Glide time constant of the Harmony chord voices, s: they follow the tracked pitch, already smoothed, so
    the glide only rounds off the retune steps. */
constexpr float kHarmonyGlideSeconds = 0.001f;

/** A chord slot sounds unless its interval is below -98 (the table writes -99). */
[[nodiscard]] inline bool isWanted(int32_t interval) noexcept
{
    return interval >= -98;
}

/** Frequency in Hz of MIDI key `note` shifted by `octave` octaves. */
[[nodiscard]] inline float midiNoteFrequency(int32_t octave, int32_t note) noexcept
{
    return 440.0f * std::exp2(static_cast<float>(12 * octave + note - 69) / 12.0f);
}

} // namespace

void Engine::setupChordVoices() noexcept
{
    for (int j = 0; j < kChordVoices; ++j)
    {
        Voice& v = voices[j];
        const bool wanted = isWanted(intervals[j]);
        if (wanted && !v.active)
        {
            // freq and phases carry over: a new chord voice glides in from where the slot last was.
            v.active = true;
            v.level = 0.0f;
            v.velocity = 0.8f;
        }
        // A chord voice holds no key, also when it takes over a slot whose MIDI note still sounds:
        // otherwise that old key would be published as held for as long as the chord plays.
        if (wanted)
            v.note = -1;
        v.gate = wanted;
    }
    for (int j = kChordVoices; j < kNumVoices; ++j)
        voices[j].gate = false;

    if (source == Robot)
        basePitch = robotNote;
    retuneChordVoices();
}

void Engine::retuneChordVoices() noexcept
{
    // Every call sets the chord up again, most with the same notes: the frequencies, an exponential each,
    // are worked out again only when octave, an interval or the base pitch moved since.
    ChordTuning& t = chordTuning;
    // The four intervals are compared as one block: a few instructions for four compares and branches.
    static_assert(sizeof(t.intervals) == sizeof(intervals), "the tuning keeps every chord interval");
    const bool moved = t.octave != octave || !(t.basePitch == basePitch)
                       || std::memcmp(t.intervals, intervals, sizeof(intervals)) != 0;
    if (moved)
    {
        t.octave = octave;
        t.basePitch = basePitch;
        for (int j = 0; j < kChordVoices; ++j)
        {
            t.intervals[j] = intervals[j];
            t.freq[j] = isWanted(intervals[j]) ? chordVoiceFrequency(octave, intervals[j], basePitch) : 0.0f;
        }
    }
    for (int j = 0; j < kChordVoices; ++j)
        if (isWanted(intervals[j]))
            voices[j].targetFreq = t.freq[j];
}

CarrierShape Engine::carrierShape() const noexcept
{
    CarrierShape shape;
    shape.fs = static_cast<float>(sampleRate);
    shape.detune = std::exp2((22.0f * ensemble + 2.0f) / 1200.0f); // 2 cents at 0, 24 cents at 1
    shape.spread = 0.4f + 0.6f * ensemble;
    shape.wave = wave;
    shape.glide = source == Harmony ? 1.0f - std::exp(-1.0f / (kHarmonyGlideSeconds * shape.fs)) : kGlideRate;
    return shape;
}

void Engine::renderVoices(const CarrierShape& shape, float& left, float& right) noexcept
{
    left = 0.0f;
    right = 0.0f;
    for (auto& v : voices)
    {
        if (!v.active)
            continue;

        const float target = v.gate ? v.velocity : 0.0f;
        v.level += (target - v.level) * (target > v.level ? kAttackRate : kReleaseRate);
        if (!v.gate && v.level < kSilentLevel)
        {
            v.active = false;
            continue;
        }

        v.freq += (v.targetFreq - v.freq) * shape.glide;
        const float dt = v.freq / shape.fs;
        const float dtUp = dt * shape.detune;
        const float dtDown = dt / shape.detune;
        v.phase = advancePhase(v.phase, dt);
        v.phaseUp = advancePhase(v.phaseUp, dtUp);
        v.phaseDown = advancePhase(v.phaseDown, dtDown);

        const float outC = oscillatorSample(v.phase, dt, shape.wave);
        const float outU = oscillatorSample(v.phaseUp, dtUp, shape.wave);
        const float outD = oscillatorSample(v.phaseDown, dtDown, shape.wave);

        // The upward copy goes left and the downward copy right: the ensemble's stereo spread.
        left += v.level * (outC + shape.spread * outU);
        right += v.level * (outC + shape.spread * outD);
    }
}

void Engine::noteOn(int note, int velocity) noexcept
{
    if (velocity <= 0)
    {
        noteOff(note);
        return;
    }

    int slot = -1;
    for (int j = 0; j < kNumVoices && slot < 0; ++j)
        if (!voices[j].active)
            slot = j;
    if (slot < 0)
    {
        slot = 0;
        for (int j = 1; j < kNumVoices; ++j)
            if (voices[j].age < voices[slot].age)
                slot = j;
    }

    // Phases and level stay: a stolen slot continues from where it is with the new pitch.
    Voice& v = voices[slot];
    v.active = true;
    v.gate = true;
    v.note = note;
    v.freq = v.targetFreq = midiNoteFrequency(octave, note);
    v.age = ++voiceCounter;
    v.velocity = 0.4f + 0.6f * (static_cast<float>(velocity) / 127.0f);
}

void Engine::noteOff(int note) noexcept
{
    for (auto& v : voices)
        if (v.active && v.note == note)
            v.gate = false;
}

void Engine::releaseAllVoices() noexcept
{
    for (auto& v : voices)
        v.gate = false;
}

int Engine::heldNotes(int* dest, int maxNotes) const noexcept
{
    int count = 0;
    for (const auto& v : voices)
    {
        if (count >= maxNotes)
            break;
        if (v.active && v.gate && v.note >= 0)
            dest[count++] = v.note;
    }
    return count;
}

} // namespace voc
