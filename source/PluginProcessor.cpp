#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "SampleVectors.h"
#include "SavedState.h"
#include "UserPresets.h"
#include "engine/LaneClones.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
using namespace samplevec;
using savedstate::kParamType;
using savedstate::kStateType;
constexpr const char* kProgramProperty = "program";
// Outside the parameters, so that the PARAM children stay the twenty values a host restores.
constexpr const char* kSlotProperty = "slot";
constexpr const char* kOtherSlotProperty = "otherSlot";
constexpr const char* kUserPresetProperty = "userPreset";
constexpr const char* kUserPresetValuesProperty = "userPresetValues";

/** A choice's raw value as an item index: truncated, then kept within the items. */
int choiceIndex(const std::atomic<float>& raw, int numItems) noexcept
{
    const float value = raw.load();
    const int index =
        std::isfinite(value) ? static_cast<int>(juce::jlimit(-1.0f, float(numItems), value)) : 0;
    return juce::jlimit(0, numItems - 1, index);
}

/**
 * Largest input sample passed on, main and side chain, +20 dBFS: ten times full scale, above anything a
 * real track carries, and far enough inside float range that no filter state or power sum can overflow.
 */
constexpr float kInputLimit = 10.0f;

/**
 * Largest voice sample the bands analyse, +12 dBFS. After a burst bounded to it their envelopes are back
 * where they would have been within about 40 ms at the default release (70 ms); at +-10 that took the
 * whole 100 ms. The voice is bounded after the channels are summed, so a hot side signal that cancels
 * in the mono sum reaches the bands unchanged.
 */
constexpr float kVoiceLimit = 4.0f;

/** A sample of 2.0 or more in magnitude, or a non-finite one, has the top exponent bit (bit 30) set and
    a smaller one never has: OR-ing a block's bits tells, at one operation a sample, whether any sample
    needs bounding. */
constexpr uint32_t kTwoOrMoreBit = 0x40000000u;

inline uint32_t bitsOf(float x) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
}

/** Largest magnitude in two channels of finite samples, four at a time in the baseline's vectors. */
float peakOfFinite(const float* left, const float* right, int numSamples) noexcept
{
    F4 peaks{};
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        peaks = larger(peaks, larger(magnitude(voc::simd::load<F4>(left + i)),
                                     magnitude(voc::simd::load<F4>(right + i))));
    float peak = largest(peaks);
    for (; i < numSamples; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    return peak;
}

/** The sample, or silence when it is NaN or infinite (all exponent bits set). Written on the bits
    so that the loops around it vectorise. */
inline float finiteOrSilence(float x) noexcept
{
    return (bitsOf(x) & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

/** The sample within +-kInputLimit, or silence when it is NaN or infinite. */
inline float boundedInput(float x) noexcept
{
    return std::clamp(finiteOrSilence(x), -kInputLimit, kInputLimit);
}

/** Bounds the samples in place. */
void boundInput(float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = boundedInput(samples[i]);
}

/** The main input's two channels (the same one twice for a mono input) as they pass, and what the block
    tells of them: the input's bits OR-ed together and the peak magnitude of the copies. */
struct DryCopy
{
    uint32_t bits;
    float peak;
};

/** Copies one vector of samples from i on into the dry channels, non-finite ones as silence, and their
    mean into the voice; gathers the bits and the peak. */
template <typename F>
[[gnu::always_inline]] inline void copyDryAt(int i, const float* inLeft, const float* inRight, float* dryLeft,
                                             float* dryRight, float* voice, BitsOf<F>& bits,
                                             F& peaks) noexcept
{
    using U = BitsOf<F>;
    const U l = voc::simd::load<U>(inLeft + i);
    const U r = voc::simd::load<U>(inRight + i);
    bits |= l | r;
    // Every exponent bit set: NaN or infinite, silence (finiteOrSilence, a vector at a time).
    const F fl = reinterpret_cast<F>(l & ~U((l & 0x7f800000u) == 0x7f800000u));
    const F fr = reinterpret_cast<F>(r & ~U((r & 0x7f800000u) == 0x7f800000u));
    voc::simd::store(dryLeft + i, fl);
    voc::simd::store(dryRight + i, fr);
    voc::simd::store(voice + i, 0.5f * (fl + fr));
    peaks = larger(peaks, larger(magnitude(fl), magnitude(fr)));
}

/** The copy of a whole block in the widest vectors F the level has, a last group of four in four lanes,
    the rest a sample at a time. */
template <typename F>
[[gnu::always_inline]] inline DryCopy copyDryLanes(const float* inLeft, const float* inRight, float* dryLeft,
                                                   float* dryRight, float* voice, int numSamples) noexcept
{
    constexpr int width = kWidth<F>;
    BitsOf<F> bits{};
    F peaks{};
    int i = 0;
    for (; i + width <= numSamples; i += width)
        copyDryAt<F>(i, inLeft, inRight, dryLeft, dryRight, voice, bits, peaks);
    U4 bits4 = orOfHalves(bits);
    F4 peaks4 = largerOfHalves(peaks);
    if constexpr (width == 8)
        if (i + 4 <= numSamples)
        {
            copyDryAt<F4>(i, inLeft, inRight, dryLeft, dryRight, voice, bits4, peaks4);
            i += 4;
        }
    uint32_t any = allBits(bits4);
    float peak = largest(peaks4);
    for (; i < numSamples; ++i)
    {
        any |= bitsOf(inLeft[i]) | bitsOf(inRight[i]);
        const float l = finiteOrSilence(inLeft[i]);
        const float r = finiteOrSilence(inRight[i]);
        dryLeft[i] = l;
        dryRight[i] = r;
        voice[i] = 0.5f * (l + r);
        peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
    }
    return { any, peak };
}

/** The bits of two channels' samples OR-ed together, in the widest vectors F the level has. */
template <typename F>
[[gnu::always_inline]] inline uint32_t bitsOfBoth(const float* left, const float* right,
                                                  int numSamples) noexcept
{
    constexpr int width = kWidth<F>;
    using U = BitsOf<F>;
    U bits{};
    int i = 0;
    for (; i + width <= numSamples; i += width)
        bits |= voc::simd::load<U>(left + i) | voc::simd::load<U>(right + i);
    U4 bits4 = orOfHalves(bits);
    if constexpr (width == 8)
        if (i + 4 <= numSamples)
        {
            bits4 |= voc::simd::load<U4>(left + i) | voc::simd::load<U4>(right + i);
            i += 4;
        }
    uint32_t any = allBits(bits4);
    for (; i < numSamples; ++i)
        any |= bitsOf(left[i]) | bitsOf(right[i]);
    return any;
}

// One version per instruction-set level (LaneClones.h); the loader picks the best the CPU has.
VOC_LANE_BASELINE DryCopy copyDryKernel(const float* inLeft, const float* inRight, float* dryLeft,
                                        float* dryRight, float* voice, int numSamples) noexcept
{
    return copyDryLanes<F4>(inLeft, inRight, dryLeft, dryRight, voice, numSamples);
}

VOC_LANE_BASELINE uint32_t bitsOfBothKernel(const float* left, const float* right, int numSamples) noexcept
{
    return bitsOfBoth<F4>(left, right, numSamples);
}

#if VOC_LANE_HAS_V3
VOC_LANE_V3 DryCopy copyDryKernel(const float* inLeft, const float* inRight, float* dryLeft, float* dryRight,
                                  float* voice, int numSamples) noexcept
{
    return copyDryLanes<F8>(inLeft, inRight, dryLeft, dryRight, voice, numSamples);
}

VOC_LANE_V3 uint32_t bitsOfBothKernel(const float* left, const float* right, int numSamples) noexcept
{
    return bitsOfBoth<F8>(left, right, numSamples);
}
#endif

#if VOC_LANE_HAS_V4
VOC_LANE_V4 DryCopy copyDryKernel(const float* inLeft, const float* inRight, float* dryLeft, float* dryRight,
                                  float* voice, int numSamples) noexcept
{
    return copyDryLanes<F8>(inLeft, inRight, dryLeft, dryRight, voice, numSamples);
}

VOC_LANE_V4 uint32_t bitsOfBothKernel(const float* left, const float* right, int numSamples) noexcept
{
    return bitsOfBoth<F8>(left, right, numSamples);
}
#endif

/** Flush-to-zero and denormals-are-zero while a block runs, as juce::ScopedNoDenormals sets them, inline
    and only where the host has not set them already: most hosts have, and a small block's samples cost
    less than the framework's two calls. */
class NoDenormals
{
public:
#if defined(__SSE2__)
    NoDenormals() noexcept
        : saved(_mm_getcsr())
    {
        if ((saved & kFlushBits) != kFlushBits)
            _mm_setcsr(saved | kFlushBits);
    }
    ~NoDenormals()
    {
        if ((saved & kFlushBits) != kFlushBits)
            _mm_setcsr(saved);
    }

private:
    static constexpr unsigned kFlushBits = 0x8040u;
    const unsigned saved;
#else
private:
    juce::ScopedNoDenormals scoped;
#endif
};
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties VocoderProcessor::busesForThisWrapper()
{
    // JUCE's LV2 wrapper marks the ports of a bus that starts disabled as optional, yet reads every
    // input port unconditionally: a host that leaves them unconnected would make it read through a
    // null pointer. As an LV2 plug-in the side chain therefore starts enabled, which makes its
    // ports mandatory; other formats keep it off until the host enables it.
    const bool sidechainOn =
        juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_LV2;
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true)
        .withInput("Sidechain", juce::AudioChannelSet::stereo(), sidechainOn);
}

VocoderProcessor::VocoderProcessor()
    : AudioProcessor(busesForThisWrapper())
    , parameters(*this, nullptr, kStateType, createLayout())
{
    setCurrentProgram(0);
    // The base class announced the first layout before this class's override existed.
    updateBusChannels();
    for (const char* id : paramid::all)
        parameters.addParameterListener(id, &parameterWatch);
    // A and B start alike.
    slots.other = currentParameterValues();
}

VocoderProcessor::~VocoderProcessor()
{
    for (const char* id : paramid::all)
        parameters.removeParameterListener(id, &parameterWatch);
    // JUCE's LV2 wrapper destroys the processor on the host's thread while its own message thread runs
    // on, and the parameter tree's timer may then fire into the tree as it is torn down. Holding the
    // message thread still until every member is gone closes that window. Only there: the wrapper's
    // message thread never waits for the host, and elsewhere the processor goes on the message thread.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (wrapperType == wrapperType_LV2 && messages != nullptr && !messages->isThisTheMessageThread())
        destructionLock.emplace();
}

juce::AudioProcessorValueTreeState::ParameterLayout VocoderProcessor::createLayout()
{
    return createParameterLayout();
}

//==============================================================================
const juce::String VocoderProcessor::getName() const
{
    return "VESKA Vocoder";
}

void VocoderProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    engine.prepare(sampleRate);

    sizeScratchBuffers(juce::jmax(1, samplesPerBlock));

    outputStage.prepare(sampleRate, readOutputSettings());

    engineSettingsApplied = false;
    parameterWatch.moved = true;
    publishInterval = juce::jmax(1, static_cast<int>(std::lround(0.005 * sampleRate)));
    publishDue = true;
}

void VocoderProcessor::releaseResources() {}

void VocoderProcessor::processorLayoutsChanged()
{
    updateBusChannels();
}

void VocoderProcessor::updateBusChannels() noexcept
{
    BusChannels channels;
    if (getBusCount(true) > 0)
        if (auto* mainBus = getBus(true, 0); mainBus != nullptr && mainBus->isEnabled())
            channels.mainChannels = mainBus->getNumberOfChannels();
    if (getBusCount(true) > 1)
        if (auto* sideBus = getBus(true, 1);
            sideBus != nullptr && sideBus->isEnabled() && sideBus->getNumberOfChannels() > 0)
        {
            channels.sideFirst = getChannelIndexInProcessBlockBuffer(true, 1, 0);
            channels.sideChannels = sideBus->getNumberOfChannels();
        }
    channels.outputChannels = getMainBusNumOutputChannels();
    // The host's first two channels are free once the dry input is copied, unless the side chain sits in
    // one of them (after a mono main input).
    channels.directOutput =
        channels.outputChannels >= 2 && (channels.sideChannels == 0 || channels.sideFirst >= 2);
    busChannels = channels;
}

void VocoderProcessor::sizeScratchBuffers(int numSamples)
{
    // avoidReallocating keeps an allocation that is already large enough.
    dryBuffer.setSize(2, numSamples, false, false, true);
    wetBuffer.setSize(2, numSamples, false, false, true);
    voiceBuffer.setSize(1, numSamples, false, false, true);
    scratch = { dryBuffer.getWritePointer(0), dryBuffer.getWritePointer(1), voiceBuffer.getWritePointer(0),
                wetBuffer.getWritePointer(0), wetBuffer.getWritePointer(1) };
}

inline VocoderProcessor::InputViews VocoderProcessor::findInputs(juce::AudioBuffer<float>& buffer) noexcept
{
    InputViews views;
    const int available = buffer.getNumChannels();
    views.mainChannels = juce::jmin(busChannels.mainChannels, available);

    if (busChannels.sideChannels > 0)
    {
        const int first = busChannels.sideFirst;
        const int count = juce::jmin(busChannels.sideChannels, available - first);
        if (count > 0)
        {
            float* left = buffer.getWritePointer(first);
            float* right = count > 1 ? buffer.getWritePointer(first + 1) : left;
            // Non-finite or extreme side-chain samples would poison the carrier filters; a block below
            // 2.0 throughout, nearly every one, costs one pass of ORs.
            const int numSamples = buffer.getNumSamples();
            if ((bitsOfBothKernel(left, right, numSamples) & kTwoOrMoreBit) != 0)
            {
                boundInput(left, numSamples);
                if (right != left)
                    boundInput(right, numSamples);
            }
            views.sideLeft = left;
            views.sideRight = right;
        }
    }
    return views;
}

inline float VocoderProcessor::copyDryAndVoice(const juce::AudioBuffer<float>& buffer, int mainChannels,
                                               int numSamples) noexcept
{
    auto* dryLeft = scratch.dryLeft;
    auto* dryRight = scratch.dryRight;
    auto* voice = scratch.voice;
    if (mainChannels == 0)
    {
        std::fill(dryLeft, dryLeft + numSamples, 0.0f);
        std::fill(dryRight, dryRight + numSamples, 0.0f);
        std::fill(voice, voice + numSamples, 0.0f);
        return 0.0f;
    }

    // A non-finite input sample becomes silence here and an extreme one is bounded, before either can
    // reach a filter or an average. Blocks below 2.0 throughout, nearly all, take the first pass alone.
    const float* inLeft = buffer.getReadPointer(0);
    const float* inRight = buffer.getReadPointer(mainChannels > 1 ? 1 : 0);
    const auto copy = copyDryKernel(inLeft, inRight, dryLeft, dryRight, voice, numSamples);
    if ((copy.bits & kTwoOrMoreBit) == 0)
        return copy.peak;
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = boundedInput(inLeft[i]);
        const float r = boundedInput(inRight[i]);
        dryLeft[i] = l;
        dryRight[i] = r;
        voice[i] = std::clamp(0.5f * (l + r), -kVoiceLimit, kVoiceLimit);
    }
    return peakOfFinite(dryLeft, dryRight, numSamples);
}

void VocoderProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const NoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0)
        return;

    if (dryBuffer.getNumSamples() < numSamples)
        sizeScratchBuffers(numSamples);

    const auto inputs = findInputs(buffer);
    sidechainConnected = inputs.sideLeft != nullptr;

    inputPeakSincePublish =
        std::max(inputPeakSincePublish, copyDryAndVoice(buffer, inputs.mainChannels, numSamples));

    // The parameters are read only after one of them moved (or after preparation).
    if (parameterWatch.moved.load(std::memory_order_relaxed) && parameterWatch.moved.exchange(false))
    {
        updateEngineSettings();
        outputSettings = readOutputSettings();
    }

    // Straight into the host's channels where they are free, else through the wet buffer.
    const bool direct = busChannels.directOutput && buffer.getNumChannels() >= 2;
    float* outLeft = direct ? buffer.getWritePointer(0) : scratch.wetLeft;
    float* outRight = direct ? buffer.getWritePointer(1) : scratch.wetRight;

    const bool eventsArrived = !midi.data.isEmpty();
    if (eventsArrived)
    {
        runEngineInSpans(midi, inputs, engine.source == voc::Midi, numSamples, outLeft, outRight);
        midi.clear();
    }
    else
    {
        engine.process(scratch.voice, inputs.sideLeft, inputs.sideRight, outLeft, outRight, numSamples);
    }

    outputStage.process(outLeft, outRight, scratch.dryLeft, scratch.dryRight, numSamples, outputSettings);
    outputPeakSincePublish = std::max(outputPeakSincePublish, outputStage.outputPeak());
    if (!direct)
        writeOutputBus(buffer, numSamples);

    samplesSincePublish = juce::jmin(samplesSincePublish, publishInterval) + numSamples;
    if (publicationDue(eventsArrived))
        publishEngineState();
}

VocoderProcessor::EngineRawValues VocoderProcessor::readEngineRawValues() const noexcept
{
    return { params.source->load(),    params.bands->load(),     params.formant->load(),
             params.wave->load(),      params.noise->load(),     params.ensemble->load(),
             params.octave->load(),    params.attack->load(),    params.release->load(),
             params.sibilance->load(), params.resonance->load(), params.note->load(),
             params.chord->load(),     params.snap->load(),      params.hold->load() };
}

void VocoderProcessor::updateEngineSettings() noexcept
{
    // Converting fifteen values (a rounding, the choices' limits) and handing them over costs more than a
    // short block's samples; compared as bits, an unchanged set skips it (a move of an output parameter
    // alone, say), a NaN included.
    const EngineRawValues raw = readEngineRawValues();
    if (engineSettingsApplied && std::memcmp(raw.data(), appliedEngineValues.data(), sizeof(raw)) == 0)
        return;
    appliedEngineValues = raw;
    engineSettingsApplied = true;
    applyEngineSettings(readEngineSettings());
}

VocoderProcessor::EngineSettings VocoderProcessor::readEngineSettings() const noexcept
{
    EngineSettings s;
    s.source = sourceFromParam(choiceIndex(*params.source, 4));
    s.bands = kBandChoices[static_cast<size_t>(choiceIndex(*params.bands, 6))];
    s.formant = params.formant->load();
    s.wave = params.wave->load() * 0.01f;
    s.noise = params.noise->load() * 0.01f;
    s.ensemble = params.ensemble->load() * 0.01f;
    s.octave = choiceIndex(*params.octave, 5) - 2;
    s.attackMs = params.attack->load();
    s.releaseMs = params.release->load();
    s.sibilance = params.sibilance->load() * 0.01f;
    s.resonance = params.resonance->load() * 0.01f;
    s.robotNote = static_cast<float>(std::lround(params.note->load()));
    s.chord = choiceIndex(*params.chord, static_cast<int>(kChords.size()));
    s.snap = params.snap->load() > 0.5f;
    s.hold = params.hold->load() > 0.5f;
    return s;
}

void VocoderProcessor::applyEngineSettings(const EngineSettings& s) noexcept
{
    // Leaving a source releases the keys it held, so no note hangs into the next one.
    if (s.source != engine.source)
        engine.releaseAllVoices();

    const bool rebuild = s.bands != engine.bands || std::abs(s.formant - engine.formant) > 0.001f
                         || std::abs(s.resonance - engine.resonance) > 0.001f;

    static_cast<voc::EngineSettings&>(engine) = s;
    const auto& chord = kChords[static_cast<size_t>(s.chord)].offsets;
    engine.intervals[0] = 0;
    engine.intervals[1] = chord[1];
    engine.intervals[2] = chord[2];
    engine.intervals[3] = chord[3];

    if (rebuild)
        engine.buildBank();
    engine.updateEnvelopeCoefficients();
}

void VocoderProcessor::runEngineInSpans(const juce::MidiBuffer& midi, const InputViews& inputs, bool playMidi,
                                        int numSamples, float* outLeft, float* outRight) noexcept
{
    const float* voice = scratch.voice;
    auto render = [&](int from, int to)
    {
        const float* sideLeft = inputs.sideLeft != nullptr ? inputs.sideLeft + from : nullptr;
        const float* sideRight = inputs.sideRight != nullptr ? inputs.sideRight + from : nullptr;
        engine.process(voice + from, sideLeft, sideRight, outLeft + from, outRight + from, to - from);
    };

    // Notes start and stop on their own sample: the block is cut at every event time.
    int pos = 0;
    for (const auto event : midi)
    {
        const int t = juce::jlimit(0, numSamples, event.samplePosition);
        if (t > pos)
        {
            render(pos, t);
            pos = t;
        }
        if (playMidi)
            handleMidiEvent(event.data, event.numBytes);
    }
    if (pos < numSamples)
        render(pos, numSamples);
}

void VocoderProcessor::handleMidiEvent(const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes < 3)
        return;
    const int kind = data[0] & 0xF0;
    const int d1 = data[1] & 0x7F;
    const int d2 = data[2] & 0x7F;

    if (kind == 0x90 && d2 > 0)
        engine.noteOn(d1, d2);
    else if (kind == 0x80 || kind == 0x90)
        engine.noteOff(d1);
    else if (kind == 0xB0 && (d1 == 123 || d1 == 120))
        engine.releaseAllVoices();
}

bool VocoderProcessor::publicationDue(bool eventsArrived) const noexcept
{
    return publishDue || eventsArrived || samplesSincePublish >= publishInterval
           || engine.activeBands != bandCount.load(std::memory_order_relaxed)
           || engine.source != publishedSource;
}

void VocoderProcessor::publishEngineState() noexcept
{
    publishDue = false;
    samplesSincePublish = 0;
    publishedSource = engine.source;
    inputLevelDb = peakToDecibels(inputPeakSincePublish);
    outputLevelDb = peakToDecibels(outputPeakSincePublish);
    inputPeakSincePublish = 0.0f;
    outputPeakSincePublish = 0.0f;
    matchGainDb = outputStage.matchGainDb();

    const int active = engine.activeBands;
    bandCount = active;
    // The engine leaves the envelopes in its band kernel until asked.
    engine.syncBandEnvelopes();
    for (int i = 0; i < voc::kMaxBands; ++i)
        bandLevels[static_cast<size_t>(i)] = i < active ? engine.band[i].env : 0.0f;

    if (engine.source == voc::Robot)
        shownPitch = engine.robotNote;
    else if (engine.source == voc::Harmony && engine.pitchValid)
        shownPitch = engine.basePitch;
    else
        shownPitch = -1.0f;

    std::array<int, 4> held{};
    const int count = engine.heldNotes(held.data(), static_cast<int>(held.size()));
    for (int i = 0; i < static_cast<int>(held.size()); ++i)
        heldNotes[static_cast<size_t>(i)] = i < count ? held[static_cast<size_t>(i)] : -1;
}

OutputSettings VocoderProcessor::readOutputSettings() const noexcept
{
    OutputSettings s;
    s.widthPercent = params.width->load();
    s.mixPercent = params.mix->load();
    s.outputDb = params.output->load();
    s.gainMatch = params.gainMatch->load() > 0.5f;
    s.compare = params.compare->load() > 0.5f;
    return s;
}

void VocoderProcessor::writeOutputBus(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int outputs = juce::jmin(busChannels.outputChannels, buffer.getNumChannels());
    const float* left = scratch.wetLeft;
    const float* right = scratch.wetRight;
    if (outputs >= 2)
    {
        buffer.copyFrom(0, 0, left, numSamples);
        buffer.copyFrom(1, 0, right, numSamples);
    }
    else if (outputs == 1)
    {
        float* mono = buffer.getWritePointer(0);
        for (int i = 0; i < numSamples; ++i)
            mono[i] = 0.5f * (left[i] + right[i]);
    }
}

double VocoderProcessor::getTailLengthSeconds() const
{
    return 1.0;
}

bool VocoderProcessor::acceptsMidi() const
{
    return true;
}

bool VocoderProcessor::producesMidi() const
{
    return false;
}

bool VocoderProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* VocoderProcessor::createEditor()
{
    return new VocoderEditor(*this);
}

bool VocoderProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
int VocoderProcessor::getNumPrograms()
{
    return kNumPrograms;
}

int VocoderProcessor::getCurrentProgram()
{
    return currentProgram;
}

void VocoderProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= kNumPrograms)
        return;

    currentProgram = index;
    applyPreset(parameters, kPresets[static_cast<size_t>(index)]);
    ++presetRevision;
    // The edits above reach a host only as parameter changes it may not show; a host re-reads every
    // value when told that the program changed.
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

const juce::String VocoderProcessor::getProgramName(int index)
{
    if (index < 0 || index >= kNumPrograms)
        return {};
    return kPresets[static_cast<size_t>(index)].name;
}

void VocoderProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void VocoderProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty(kProgramProperty, currentProgram, nullptr);
    state.setProperty("zoom", editorZoom.load(), nullptr);
    const juce::ScopedLock lock(editorStateLock);
    state.setProperty(kSlotProperty, SettingsSlots::nameOf(slots.inForce), nullptr);
    state.setProperty(kOtherSlotProperty, savedstate::valuesText(slots.other), nullptr);
    if (userPresetIsInForce())
    {
        state.setProperty(kUserPresetProperty, userpresets::encodeName(userPreset.name), nullptr);
        state.setProperty(kUserPresetValuesProperty, savedstate::valuesText(userPreset.values), nullptr);
    }
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VocoderProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // The block is outside input: it is checked before the XML parser sees it (savedstate), and only
    // what names a parameter of ours is taken over, so unknown content cannot linger or grow.
    const auto text = savedstate::xmlTextOf(data, sizeInBytes);
    if (text.isEmpty())
        return;

    auto xml = juce::parseXML(text);
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType()))
        return;

    const auto restored = juce::ValueTree::fromXml(*xml);
    if (!restored.isValid())
        return;

    // The host reports this index back to the user and to its own program list, so an index that
    // no program has (a damaged or foreign state) falls back to the first program.
    currentProgram = savedstate::programOf(restored, kNumPrograms);
    editorZoom = savedstate::zoomOf(restored);
    loadParameterValues(restored);
    restoreSlotsAndUserPreset(restored);
    // Steps recorded against the settings before would now set back values of another session.
    history.clear();
}

void VocoderProcessor::restoreSlotsAndUserPreset(const juce::ValueTree& restored)
{
    // An older state has no slots: both are the state. A value a list lacks is the state's too.
    const auto values = currentParameterValues();
    const juce::ScopedLock lock(editorStateLock);
    slots.inForce =
        restored.getProperty(kSlotProperty).toString() == "B" ? SettingsSlots::b : SettingsSlots::a;
    slots.other = valuesOf(restored.getProperty(kOtherSlotProperty).toString(), values);

    const auto name = userpresets::decodeName(restored.getProperty(kUserPresetProperty).toString());
    if (name.isEmpty())
        userPreset = {};
    else
        userPreset = { name, valuesOf(restored.getProperty(kUserPresetValuesProperty).toString(), values),
                       presetRevision.load() };
}

ParameterValues VocoderProcessor::valuesOf(const juce::String& text, const ParameterValues& fallback) const
{
    auto values = fallback;
    const auto pairs = savedstate::valuePairsOf(text);
    for (size_t i = 0; i < paramid::all.size(); ++i)
        if (const auto found = pairs.find(paramid::all[i]); found != pairs.end())
            if (auto* parameter = parameters.getParameter(paramid::all[i]))
                // As the parameter would hold it: clamped and on its steps.
                values[i] = parameter->convertFrom0to1(
                    parameter->convertTo0to1(savedstate::plainValueOf(found->second, fallback[i])));
    return values;
}

ParameterValues VocoderProcessor::currentParameterValues() const
{
    ParameterValues values{};
    for (size_t i = 0; i < paramid::all.size(); ++i)
        values[i] = parameters.getRawParameterValue(paramid::all[i])->load();
    return values;
}

void VocoderProcessor::setValueAsUserEdit(juce::RangedAudioParameter& parameter, float plainValue)
{
    const float normalised = parameter.convertTo0to1(plainValue);
    if (parameter.getValue() == normalised)
        return;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

void VocoderProcessor::setValuesAsUserEdits(const ParameterValues& values)
{
    for (size_t i = 0; i < paramid::all.size(); ++i)
        if (auto* parameter = parameters.getParameter(paramid::all[i]))
            setValueAsUserEdit(*parameter, values[i]);
}

void VocoderProcessor::switchToSlot(int slot)
{
    if (slot == slots.inForce || (slot != SettingsSlots::a && slot != SettingsSlots::b))
        return;
    history.recordAsOneStep("Switch to " + SettingsSlots::nameOf(slot),
                            [this, slot]
                            {
                                const auto leaving = currentParameterValues();
                                setValuesAsUserEdits(slots.other);
                                const juce::ScopedLock lock(editorStateLock);
                                slots.other = leaving;
                                slots.inForce = slot;
                            });
    // The slot in force is saved with the project, outside the parameters.
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

void VocoderProcessor::copySlot(int from, int to)
{
    if (from == to)
        return;
    history.recordAsOneStep("Copy " + SettingsSlots::nameOf(from) + " to " + SettingsSlots::nameOf(to),
                            [this, from]
                            {
                                if (from == slots.inForce)
                                {
                                    const juce::ScopedLock lock(editorStateLock);
                                    slots.other = currentParameterValues();
                                }
                                else
                                    setValuesAsUserEdits(slots.other);
                            });
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

bool VocoderProcessor::userPresetIsInForce() const
{
    return userPreset.name.isNotEmpty() && userPreset.revision == presetRevision.load();
}

void VocoderProcessor::setPresetInForce(int program, const juce::String& userPresetName,
                                        const ParameterValues& values)
{
    const bool programChanged = program != currentProgram;
    if (program >= 0 && program < kNumPrograms)
        currentProgram = program;
    ++presetRevision;
    const juce::ScopedLock lock(editorStateLock);
    if (userPresetName.isEmpty())
        userPreset = {};
    else
        userPreset = { userPresetName, values, presetRevision.load() };
    if (programChanged)
        updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

void VocoderProcessor::loadParameterValues(const juce::ValueTree& restored)
{
    parameters.replaceState(knownParameters(restored));
    tellHostEveryValue();
    ++presetRevision;
}

void VocoderProcessor::tellHostEveryValue()
{
    // replaceState() tells the host only of values that differ from the ones the plug-in held, and
    // a switch keeps the raw value a host set (0.62 reads as "on" but is not 1). A host that had set
    // a value on the same step as the restored one would go on showing its own value, so every
    // parameter is sent as the exact normalised value of what it now holds.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const float held = ranged->convertFrom0to1(ranged->getValue());
            ranged->setValueNotifyingHost(ranged->convertTo0to1(held));
        }
}

juce::ValueTree VocoderProcessor::knownParameters(const juce::ValueTree& restored) const
{
    // In the order the state lists them, so a state saved again gives the same bytes. A value that
    // is not a number, and a parameter the state does not name (an older version's), take the
    // default: every parameter is written, so the tree never holds an entry without a value.
    juce::ValueTree clean(parameters.state.getType());
    auto add = [&](const juce::String& id, const juce::var& value)
    {
        auto* parameter = parameters.getParameter(id);
        if (parameter == nullptr || clean.getChildWithProperty("id", id).isValid())
            return;
        const float fallback = parameter->convertFrom0to1(parameter->getDefaultValue());
        juce::ValueTree param(kParamType);
        param.setProperty("id", id, nullptr);
        // The value the parameter will hold (clamped, snapped to its steps): the tree keeps what it is
        // given when that equals the current value, and the next save would write it back unclamped.
        const float plain = savedstate::plainValueOf(value, fallback);
        param.setProperty("value", parameter->convertFrom0to1(parameter->convertTo0to1(plain)), nullptr);
        clean.appendChild(param, nullptr);
    };
    for (const auto& child : restored)
        if (child.hasType(kParamType))
            add(child.getProperty("id").toString(), child.getProperty("value"));
    for (const char* id : paramid::all)
        add(id, {});
    return clean;
}

//==============================================================================
bool VocoderProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    auto disabledOrMonoOrStereo = [&](const juce::AudioChannelSet& set)
    { return set.size() == 0 || monoOrStereo(set); };

    const auto mainOutput = layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.outputBuses[0];
    if (!monoOrStereo(mainOutput))
        return false;

    if (!layout.inputBuses.isEmpty() && !disabledOrMonoOrStereo(layout.inputBuses[0]))
        return false;

    if (layout.inputBuses.size() >= 2 && !disabledOrMonoOrStereo(layout.inputBuses[1]))
        return false;

    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VocoderProcessor();
}
