#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/Engine.h"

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

/** Maps the "source" choice index (Robot, Harmony, MIDI, Sidechain) to the engine's carrier code. */
[[nodiscard]] int sourceFromParam(int index) noexcept;

/** A MIDI note number as a name: 48 is C3, 60 is C4. */
[[nodiscard]] juce::String noteName(int noteNumber);

/** One chord voicing: four semitone offsets, kUnusedInterval for a voice that does not sound. */
struct Chord
{
    const char* name;
    std::array<int32_t, 4> offsets;
};

inline constexpr int32_t kUnusedInterval = -99;

inline constexpr std::array<Chord, 8> kChords{ {
    { "UNISON", { 0, -99, -99, -99 } },
    { "OCTAVES", { 0, 12, -12, -99 } },
    { "POWER", { 0, 7, 12, -99 } },
    { "MAJOR", { 0, 4, 7, 12 } },
    { "MINOR", { 0, 3, 7, 12 } },
    { "SUS4", { 0, 5, 7, 12 } },
    { "MAJ7", { 0, 4, 7, 11 } },
    { "MIN7", { 0, 3, 7, 10 } },
} };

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

/** The processor the host talks to: buses, parameters, programs, saved state and the audio path. */
class VocoderProcessor : public juce::AudioProcessor
{
public:
    VocoderProcessor();
    ~VocoderProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

private:
    /** Declared first, so it is released last: see the destructor. */
    std::optional<juce::MessageManagerLock> destructionLock;

public:
    juce::AudioProcessorValueTreeState parameters;

    // Live state: written by the audio thread, polled by the editor. Each value is its own atomic,
    // so a reader may see values of different blocks side by side.
    std::array<std::atomic<float>, voc::kMaxBands> bandLevels{};
    std::atomic<int> bandCount{ 20 };
    std::atomic<float> inputLevelDb{ -100.0f };
    std::atomic<float> outputLevelDb{ -100.0f };
    std::atomic<float> matchGainDb{ 0.0f };
    std::atomic<float> shownPitch{ -1.0f };
    std::array<std::atomic<int>, 4> heldNotes{ { { -1 }, { -1 }, { -1 }, { -1 } } };
    std::atomic<bool> sidechainConnected{ false };
    std::atomic<int> presetRevision{ 0 };

    voc::Engine engine;

    juce::AudioBuffer<float> dryBuffer{ 2, 0 };
    juce::AudioBuffer<float> wetBuffer{ 2, 0 };
    juce::AudioBuffer<float> voiceBuffer{ 1, 0 };

    juce::SmoothedValue<float> mixSmoothed{ 0.0f };
    juce::SmoothedValue<float> outputSmoothed{ 0.0f };
    juce::SmoothedValue<float> widthSmoothed{ 0.0f };
    juce::SmoothedValue<float> compareSmoothed{ 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchSmoothed{ 1.0f };

    double dryPower = 0.0;
    double wetPower = 0.0;
    double powerDecay = 0.0;

    int currentProgram = 0;

private:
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

    ParameterRefs params{ parameters };

    /** Where the main input and the side-chain carrier sit in the host's buffer. */
    struct InputViews
    {
        int mainChannels = 0;
        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
    };

    /** The engine settings of one block, converted from the parameters' raw values. */
    struct EngineSettings
    {
        int32_t source = voc::Midi;
        int32_t bands = 20;
        float formant = 0, wave = 0, noise = 0, ensemble = 0;
        int32_t octave = 0;
        float attackMs = 2, releaseMs = 60, sibilance = 0, resonance = 0, robotNote = 48;
        int chord = 0;
        bool snap = true, hold = false;
    };

    static BusesProperties busesForThisWrapper();
    [[nodiscard]] juce::ValueTree knownParameters(const juce::ValueTree& restored) const;
    void sizeScratchBuffers(int numSamples);
    InputViews findInputs(juce::AudioBuffer<float>& buffer) noexcept;
    void copyDryAndVoice(const juce::AudioBuffer<float>& buffer, int mainChannels, int numSamples) noexcept;
    [[nodiscard]] EngineSettings readEngineSettings() const noexcept;
    void applyEngineSettings(const EngineSettings& settings) noexcept;
    void runEngineInSpans(const juce::MidiBuffer& midi, const InputViews& inputs, bool playMidi,
                          int numSamples) noexcept;
    void handleMidiEvent(const juce::uint8* data, int numBytes) noexcept;
    void publishEngineState() noexcept;
    void applyOutputStage(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void applyWidth(float* left, float* right, int numSamples) noexcept;
    void applyMix(float* left, float* right, const float* dryLeft, const float* dryRight,
                  int numSamples) noexcept;
    void applyFinalBlend(float* left, float* right, const float* dryLeft, const float* dryRight,
                         int numSamples) noexcept;
    void updatePowerAverages(int numSamples) noexcept;
    [[nodiscard]] float gainMatchGain() const noexcept;
    void writeOutputBus(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderProcessor)
};
