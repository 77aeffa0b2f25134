#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EditHistory.h"
#include "OutputStage.h"
#include "Parameters.h"
#include "Presets.h"
#include "SettingsSlots.h"
#include "engine/Engine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

/** The processor the host talks to: buses, programs, saved state and the block pipeline that runs the
    engine and the output stage. */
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
    void processorLayoutsChanged() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Takes the parameter values of a restored tree as a state restore does (unknown content
        dropped, missing or unusable values at their defaults, the host told of every value) and counts
        a load in presetRevision; the program index and the zoom stay as they are. */
    void loadParameterValues(const juce::ValueTree& restored);

    /** The twenty parameters' plain values now. */
    [[nodiscard]] ParameterValues currentParameterValues() const;
    /** Sets one parameter to a plain value as a user's edit (begin, set, end), unless it holds it. */
    static void setValueAsUserEdit(juce::RangedAudioParameter& parameter, float plainValue);
    /** Sets every parameter that differs to its value in values, each as a user's edit. */
    void setValuesAsUserEdits(const ParameterValues& values);

    /** Puts the other slot in force (one step of the history); the slot in force is kept as the other. */
    void switchToSlot(int slot);
    /** Copies slot from into slot to (one step); copying into the slot in force loads it. */
    void copySlot(int from, int to);

    /** True while the user preset last loaded or saved is still the one in force. */
    [[nodiscard]] bool userPresetIsInForce() const;
    /** The program index, and a user preset (or none, with an empty name) in force, as a load leaves
        them; counts a load in presetRevision. Message thread only. */
    void setPresetInForce(int program, const juce::String& userPresetName, const ParameterValues& values);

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
    /** Editor zoom, percent (a savedstate::kZoomPercents step); saved with the state, not a parameter. */
    std::atomic<int> editorZoom{ 100 };

    /** The user preset the editor last loaded or saved, kept here so that a reopened editor shows it.
        Message thread only. It is in force while presetRevision still holds `revision`: a program or
        state loaded since replaces it. */
    struct UserPresetInForce
    {
        juce::String name;
        /** The plain values it set, in paramid::all order: an edit is told from these. */
        ParameterValues values{};
        int revision = -1;
    };
    UserPresetInForce userPreset;

    /** The A/B slots; saved with the state outside the parameters. Written on the message thread. */
    SettingsSlots slots;

    /** Held while the slots or the user preset in force change, and while a save reads them: a host
        may save the state from a thread of its own. Never taken on the audio thread. */
    juce::CriticalSection editorStateLock;

    /** The editor's undo history, kept here so that it outlives the editor. */
    EditHistory history{ *this };

    voc::Engine engine;

    juce::AudioBuffer<float> dryBuffer{ 2, 0 };
    juce::AudioBuffer<float> wetBuffer{ 2, 0 };
    juce::AudioBuffer<float> voiceBuffer{ 1, 0 };

    OutputStage outputStage;

    int currentProgram = 0;

private:
    ParameterRefs params{ parameters };

    /** Samples of audio between two publications of the live state (5 ms; set by prepareToPlay). The
        editor polls at 30 Hz, so publishing after every small block would be work nobody reads. */
    int publishInterval = 240;
    /** Samples processed since the live state was last published. */
    int samplesSincePublish = 0;
    /** Set when the next block must publish whatever its length: the first after preparation. */
    bool publishDue = true;
    /** The source the live state was last published for. */
    int publishedSource = -1;
    /** Largest input and output magnitudes since the last publication, for the meters. */
    float inputPeakSincePublish = 0.0f;
    float outputPeakSincePublish = 0.0f;

    /** Where the main input and the side-chain carrier sit in the host's buffer. */
    struct InputViews
    {
        int mainChannels = 0;
        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
    };

    /** The engine settings of one block, converted from the parameters' raw values, and the chord the
        engine's intervals come from. */
    struct EngineSettings : voc::EngineSettings
    {
        int chord = 0;
    };

    /** Where the buses' channels sit in the host's buffer, read when the layout changes (never while
        processing) rather than asked of the buses every block. */
    struct BusChannels
    {
        int mainChannels = 0;
        int sideFirst = 0;
        /** 0 while the side chain is off. */
        int sideChannels = 0;
        int outputChannels = 0;
        /** True where the engine and the output stage may write into the host's first two channels. */
        bool directOutput = false;
    };
    BusChannels busChannels;

    /** The engine parameters' raw values, in the order readEngineSettings takes them. */
    using EngineRawValues = std::array<float, 15>;
    /** The raw values the engine settings were last converted from and handed over with. */
    EngineRawValues appliedEngineValues{};
    /** False until settings have been handed over since preparation, which resets the engine's. */
    bool engineSettingsApplied = false;
    /** The output settings of the last block in which a parameter moved. */
    OutputSettings outputSettings;

    /** Told of every parameter's change, on whatever thread makes it, after its raw value is written: the
        audio thread reads the parameters only in a block after one moved. */
    struct ParameterWatch : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<bool> moved{ true };
        void parameterChanged(const juce::String&, float) override { moved.store(true); }
    };
    ParameterWatch parameterWatch;

    /** The scratch buffers' channels, taken when they are sized. */
    struct ScratchChannels
    {
        float* dryLeft = nullptr;
        float* dryRight = nullptr;
        float* voice = nullptr;
        float* wetLeft = nullptr;
        float* wetRight = nullptr;
    };
    ScratchChannels scratch;

    static BusesProperties busesForThisWrapper();
    /** Sends every parameter's exact value to the host, after a restore changed them without telling it. */
    void tellHostEveryValue();
    [[nodiscard]] juce::ValueTree knownParameters(const juce::ValueTree& restored) const;
    /** The values a savedstate::valuesText list names, as the parameters would hold them; fallback's
        for the rest. */
    [[nodiscard]] ParameterValues valuesOf(const juce::String& text, const ParameterValues& fallback) const;
    void restoreSlotsAndUserPreset(const juce::ValueTree& restored);
    void sizeScratchBuffers(int numSamples);
    // The block's steps, each called from processBlock alone: kept inline there, so that a small block
    // pays no calls for them.
    [[gnu::always_inline]] inline InputViews findInputs(juce::AudioBuffer<float>& buffer) noexcept;
    /** Copies the main input into the dry buffers and the voice, bounded; returns the dry peak magnitude. */
    [[gnu::always_inline]] inline float copyDryAndVoice(const juce::AudioBuffer<float>& buffer,
                                                        int mainChannels, int numSamples) noexcept;
    /** Reads the buses' channels into busChannels. */
    void updateBusChannels() noexcept;
    [[nodiscard]] EngineRawValues readEngineRawValues() const noexcept;
    [[nodiscard]] EngineSettings readEngineSettings() const noexcept;
    /** Hands the parameters to the engine when one of them moved since they were last handed over (or the
        engine was prepared since). */
    void updateEngineSettings() noexcept;
    void applyEngineSettings(const EngineSettings& settings) noexcept;
    void runEngineInSpans(const juce::MidiBuffer& midi, const InputViews& inputs, bool playMidi,
                          int numSamples, float* outLeft, float* outRight) noexcept;
    void handleMidiEvent(const juce::uint8* data, int numBytes) noexcept;
    /** True when this block's live state must reach the editor: the interval has run out, or something
        the editor shows as a fact (held keys, source, band count) may have changed. */
    [[nodiscard]] bool publicationDue(bool eventsArrived) const noexcept;
    void publishEngineState() noexcept;
    [[nodiscard]] OutputSettings readOutputSettings() const noexcept;
    void writeOutputBus(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderProcessor)
};
