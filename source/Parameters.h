#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

/** Parameter IDs. Saved projects and host automation refer to these texts: never rename one. */
namespace paramid
{
inline constexpr const char* source = "source";
inline constexpr const char* chord = "chord";
inline constexpr const char* note = "note";
inline constexpr const char* bands = "bands";
inline constexpr const char* formant = "formant";
inline constexpr const char* wave = "wave";
inline constexpr const char* noise = "noise";
inline constexpr const char* ensemble = "ensemble";
inline constexpr const char* octave = "octave";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* sibilance = "sibilance";
inline constexpr const char* resonance = "resonance";
inline constexpr const char* snap = "snap";
inline constexpr const char* hold = "hold";
inline constexpr const char* mix = "mix";
inline constexpr const char* width = "width";
inline constexpr const char* output = "output";
inline constexpr const char* gainMatch = "gain_match";
inline constexpr const char* compare = "compare";

/** Every ID in the order the host sees the parameters. */
inline constexpr std::array<const char*, 20> all{ source,  chord,     note,      bands,     formant,
                                                  wave,    noise,     ensemble,  octave,    attack,
                                                  release, sibilance, resonance, snap,      hold,
                                                  mix,     width,     output,    gainMatch, compare };
} // namespace paramid

/** Band counts offered by the "bands" choice, in item order. */
inline constexpr std::array<int32_t, 6> kBandChoices{ 8, 12, 16, 20, 24, 32 };

/** One chord voicing: four semitone offsets, kUnusedInterval for a voice that does not sound. */
struct Chord
{
    const char* name;
    const char* key; // its label on the editor's chord keys, which a user may type as well
    std::array<int32_t, 4> offsets;
};

inline constexpr int32_t kUnusedInterval = -99;

/** The "chord" choice's items, in item order. */
inline constexpr std::array<Chord, 8> kChords{ {
    { "UNISON", "UNI", { 0, -99, -99, -99 } },
    { "OCTAVES", "OCT", { 0, 12, -12, -99 } },
    { "POWER", "5TH", { 0, 7, 12, -99 } },
    { "MAJOR", "MAJ", { 0, 4, 7, 12 } },
    { "MINOR", "MIN", { 0, 3, 7, 12 } },
    { "SUS4", "SUS", { 0, 5, 7, 12 } },
    { "MAJ7", "M7", { 0, 4, 7, 11 } },
    { "MIN7", "m7", { 0, 3, 7, 10 } },
} };

/** Maps the "source" choice index (Robot, Harmony, MIDI, Sidechain) to the engine's carrier code. */
[[nodiscard]] int sourceFromParam(int index) noexcept;

/** A MIDI note number as a name: 48 is C3, 60 is C4. */
[[nodiscard]] juce::String noteName(int noteNumber);

/** The twenty parameters in host order, with their ranges, defaults and value texts. */
[[nodiscard]] juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Raw-value pointers taken once, so the audio thread never looks a parameter up by name. */
struct ParameterRefs
{
    explicit ParameterRefs(juce::AudioProcessorValueTreeState& state);
    std::atomic<float>* source;
    std::atomic<float>* chord;
    std::atomic<float>* note;
    std::atomic<float>* bands;
    std::atomic<float>* formant;
    std::atomic<float>* wave;
    std::atomic<float>* noise;
    std::atomic<float>* ensemble;
    std::atomic<float>* octave;
    std::atomic<float>* attack;
    std::atomic<float>* release;
    std::atomic<float>* sibilance;
    std::atomic<float>* resonance;
    std::atomic<float>* snap;
    std::atomic<float>* hold;
    std::atomic<float>* mix;
    std::atomic<float>* width;
    std::atomic<float>* output;
    std::atomic<float>* gainMatch;
    std::atomic<float>* compare;
};

/** What a user's text gives for a parameter: its plain value, or one line saying why there is none. */
struct TextReading
{
    std::optional<float> value;
    juce::String problem;
};

/** Reads a user's text as a plain value: a number (optionally followed by the parameter's unit) or
    one of the texts the parameter itself shows ("Harmony", "12 ms", "C4", "Natural", "On", a chord
    key's "MAJ"), choice names and units in any letter case, notes also with a flat ("Bb3"). Text that
    is neither, or a value out of range, gives no value and a problem naming the parameter. This is the
    one reader of typed values: the parameters' own value-from-text functions (the host's
    getValueForText, the editor's value boxes) and veska-render's --set all go through it. */
[[nodiscard]] TextReading readPlainValue(juce::RangedAudioParameter& parameter, const juce::String& text);

/** A number as plain text in the C locale, with no trailing zeros: 0.1, 24, -12. */
[[nodiscard]] juce::String plainNumberText(double value);
