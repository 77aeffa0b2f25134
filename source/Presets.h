#pragma once

#include <array>
#include <cstdint>

namespace juce
{
class AudioProcessorValueTreeState;
}

/** One factory program: values for the seventeen sound parameters (not output, gain match, compare). */
struct Preset
{
    const char* name;
    int32_t source; // "source" choice index
    int32_t chord;  // "chord" choice index
    float note;     // MIDI note number
    int32_t bands;  // "bands" choice index
    float formant;  // semitones
    float wave;     // 0..100
    float noise;    // percent
    float ensemble; // percent
    int32_t octave; // -2..+2
    float attack;   // ms
    float release;  // ms
    float sibilance;
    float resonance;
    bool snap;
    bool hold;
    float mix;   // percent
    float width; // percent
};

// clang-format off
inline constexpr std::array<Preset, 11> kPresets { {
    //  name                    src chd note bnd  frm  wave noise ens oct att  rel  sib  res  snap  hold   mix  width
    { "Auto Harmony Choir",     1,  3,  48,  4,   2,   10,  5,    60,  0,  3,   90,  30,  40,  true, false, 80,  130 },
    { "Robot Voice",            0,  0,  48,  2,   0,   55,  0,    0,   0,  1,   40,  25,  55,  true, false, 100, 60 },
    { "Power Vox",              1,  2,  48,  3,   0,   25,  0,    25, -1,  1,   50,  25,  65,  true, false, 100, 100 },
    { "Dark Minor Choir",       1,  7,  48,  4,  -2,   15,  0,    55, -1,  4,   140, 25,  45,  true, false, 90,  130 },
    { "Whisper Ghost",          0,  0,  48,  4,   3,   0,   100,  40,  0,  4,   160, 60,  50,  true, false, 100, 140 },
    { "Deep Machine",           0,  1,  36,  2,  -5,   50,  0,    15,  0,  1,   60,  15,  80,  true, false, 100, 90 },
    { "Lo-Fi Radio Talk",       1,  0,  48,  0,   4,   40,  10,   0,   0,  1,   30,  20,  100, true, false, 100, 40 },
    { "Classic Choir (MIDI)",   2,  0,  48,  3,   0,   0,   0,    35,  0,  2,   70,  30,  45,  true, false, 100, 110 },
    { "Glass Pad (MIDI)",       2,  0,  60,  5,   3,   30,  5,    80,  0,  12,  400, 35,  60,  true, false, 100, 150 },
    { "Talkbox Funk (MIDI)",    2,  0,  48,  2,   1,   70,  0,    10,  0,  1,   35,  35,  70,  true, false, 100, 70 },
    { "Sidechain Classic",      3,  0,  48,  3,   0,   0,   0,    0,   0,  2,   70,  30,  45,  true, false, 100, 100 },
} };
// clang-format on

inline constexpr int kNumPrograms = static_cast<int>(kPresets.size());

/** One parameter's value in a program: its ID and its plain value. */
struct PresetValue
{
    const char* id;
    float plain;
};

/** A program's seventeen values as plain parameter values, in the order they are applied. */
[[nodiscard]] std::array<PresetValue, 17> plainValuesOf(const Preset& preset);

/** Writes a program's seventeen values into the parameters as if their controls had been moved, so
    the host and every attachment hear of each change. The output-side parameters keep their values. */
void applyPreset(juce::AudioProcessorValueTreeState& parameters, const Preset& preset);
