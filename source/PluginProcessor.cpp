#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "SavedState.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace
{
constexpr int kNumPrograms = static_cast<int>(kPresets.size());
constexpr const char* kStateType = "VESKAVocoderState";
constexpr const char* kProgramProperty = "program";
constexpr const char* kParamType = "PARAM";

// Number texts must not follow a locale the host may have set (a decimal comma would break parsing).
std::string formatGeneral(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(6) << value;
    return out.str();
}

std::string formatOneDecimal(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(1) << value;
    return out.str();
}

juce::String percentText(float value, int)
{
    return formatGeneral(value) + "%";
}

juce::String millisecondsText(float value, int)
{
    return (value < 10.0f ? formatOneDecimal(value) : formatGeneral(value)) + " ms";
}

juce::String noteText(float value, int)
{
    return noteName(static_cast<int>(std::lround(value)));
}

juce::String formantText(float value, int)
{
    if (std::abs(value) < 0.05f)
        return "Natural";
    return (value > 0.0f ? "+" : "") + formatOneDecimal(value) + " st";
}

juce::String waveText(float value, int)
{
    if (value < 5.0f)
        return "Saw";
    if (value > 95.0f)
        return "Square";
    return "Saw/Sq " + formatGeneral(value);
}

juce::String decibelText(float value, int)
{
    return formatOneDecimal(value) + " dB";
}

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using TextFunction = juce::String (*)(float, int);

void addFloat(Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
              float defaultValue, const char* label, TextFunction toText)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{ id, 1 }, name, range, defaultValue,
        FloatAttributes().withLabel(label).withStringFromValueFunction(toText)));
}

void addChoice(Layout& layout, const char* id, const char* name, const juce::StringArray& items,
               int defaultIndex)
{
    layout.add(
        std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{ id, 1 }, name, items, defaultIndex));
}

void addBool(Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{ id, 1 }, name, defaultValue));
}

juce::StringArray bandChoiceTexts()
{
    juce::StringArray items;
    for (auto count : kBandChoices)
        items.add(juce::String(count));
    return items;
}

juce::StringArray chordChoiceTexts()
{
    juce::StringArray items;
    for (const auto& chord : kChords)
        items.add(chord.name);
    return items;
}

std::atomic<float>* rawValue(juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* value = state.getRawParameterValue(id);
    jassert(value != nullptr);
    return value;
}

/** Sets a parameter from a plain value as if its control had been moved, telling the host. */
void setPlainValueNotifyingHost(juce::AudioProcessorValueTreeState& state, const char* id, float plain)
{
    if (auto* parameter = state.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

float linearFromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

/** A choice's raw value as an item index: truncated, then kept within the items. */
int choiceIndex(const std::atomic<float>& raw, int numItems) noexcept
{
    const float value = raw.load();
    const int index =
        std::isfinite(value) ? static_cast<int>(juce::jlimit(-1.0f, float(numItems), value)) : 0;
    return juce::jlimit(0, numItems - 1, index);
}

/** The sample, or silence when it is NaN or infinite (all exponent bits set). Written on the bits
    so that the loops around it vectorise. */
inline float finiteOrSilence(float x) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

void silenceNonFinite(float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = finiteOrSilence(samples[i]);
}

/** Peak of both channels in dBFS, floored at -100 dB. */
float peakDecibels(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float peak =
        juce::jmax(buffer.getMagnitude(0, 0, numSamples), buffer.getMagnitude(1, 0, numSamples));
    return peak > 0.0f ? juce::jmax(-100.0f, 20.0f * std::log10(peak)) : -100.0f;
}
} // namespace

int sourceFromParam(int index) noexcept
{
    constexpr std::array<int, 4> codes{ voc::Robot, voc::Harmony, voc::Midi, voc::Sidechain };
    return codes[static_cast<size_t>(juce::jlimit(0, 3, index))];
}

juce::String noteName(int noteNumber)
{
    static constexpr std::array<const char*, 12> names{ "C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B" };
    const int pitchClass = ((noteNumber % 12) + 12) % 12;
    return juce::String(names[static_cast<size_t>(pitchClass)]) + juce::String(noteNumber / 12 - 1);
}

//==============================================================================
VocoderProcessor::ParameterRefs::ParameterRefs(juce::AudioProcessorValueTreeState& state)
    : source(rawValue(state, paramid::source))
    , chord(rawValue(state, paramid::chord))
    , note(rawValue(state, paramid::note))
    , bands(rawValue(state, paramid::bands))
    , formant(rawValue(state, paramid::formant))
    , wave(rawValue(state, paramid::wave))
    , noise(rawValue(state, paramid::noise))
    , ensemble(rawValue(state, paramid::ensemble))
    , octave(rawValue(state, paramid::octave))
    , attack(rawValue(state, paramid::attack))
    , release(rawValue(state, paramid::release))
    , sibilance(rawValue(state, paramid::sibilance))
    , resonance(rawValue(state, paramid::resonance))
    , snap(rawValue(state, paramid::snap))
    , hold(rawValue(state, paramid::hold))
    , mix(rawValue(state, paramid::mix))
    , width(rawValue(state, paramid::width))
    , output(rawValue(state, paramid::output))
    , gainMatch(rawValue(state, paramid::gainMatch))
    , compare(rawValue(state, paramid::compare))
{
}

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
}

VocoderProcessor::~VocoderProcessor()
{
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
    Layout layout;
    addChoice(layout, paramid::source, "Source", { "Robot", "Harmony", "MIDI", "Sidechain" }, 1);
    addChoice(layout, paramid::chord, "Chord", chordChoiceTexts(), 3);
    addFloat(layout, paramid::note, "Robot Note", { 24.0f, 72.0f, 1.0f, 1.0f }, 48.0f, "", noteText);
    addChoice(layout, paramid::bands, "Bands", bandChoiceTexts(), 3);
    addFloat(layout, paramid::formant, "Formant", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "", formantText);
    addFloat(layout, paramid::wave, "Wave", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "", waveText);
    addFloat(layout, paramid::noise, "Noise", { 0.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "%", percentText);
    addFloat(layout, paramid::ensemble, "Ensemble", { 0.0f, 100.0f, 0.1f, 1.0f }, 35.0f, "%", percentText);
    addChoice(layout, paramid::octave, "Octave", { "-2", "-1", "0", "+1", "+2" }, 2);
    addFloat(layout, paramid::attack, "Attack", { 0.5f, 100.0f, 0.1f, 0.4f }, 2.0f, "ms", millisecondsText);
    addFloat(layout, paramid::release, "Release", { 10.0f, 1000.0f, 1.0f, 0.4f }, 70.0f, "ms",
             millisecondsText);
    addFloat(layout, paramid::sibilance, "Sibilance", { 0.0f, 100.0f, 0.1f, 1.0f }, 30.0f, "%", percentText);
    addFloat(layout, paramid::resonance, "Resonance", { 0.0f, 100.0f, 0.1f, 1.0f }, 45.0f, "%", percentText);
    addBool(layout, paramid::snap, "Snap", true);
    addBool(layout, paramid::hold, "Hold", false);
    addFloat(layout, paramid::mix, "Mix", { 0.0f, 100.0f, 0.1f, 1.0f }, 100.0f, "%", percentText);
    addFloat(layout, paramid::width, "Width", { 0.0f, 150.0f, 0.1f, 1.0f }, 110.0f, "%", percentText);
    addFloat(layout, paramid::output, "Output", { -24.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB", decibelText);
    addBool(layout, paramid::gainMatch, "Gain Match", false);
    addBool(layout, paramid::compare, "Compare (Dry)", false);
    return layout;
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

    mixSmoothed.reset(sampleRate, 0.03);
    outputSmoothed.reset(sampleRate, 0.03);
    widthSmoothed.reset(sampleRate, 0.03);
    compareSmoothed.reset(sampleRate, 0.02);
    matchSmoothed.reset(sampleRate, 0.3);

    mixSmoothed.setCurrentAndTargetValue(params.mix->load() * 0.01f);
    widthSmoothed.setCurrentAndTargetValue(params.width->load() * 0.01f);
    outputSmoothed.setCurrentAndTargetValue(linearFromDecibels(params.output->load()));
    compareSmoothed.setCurrentAndTargetValue(params.compare->load());
    matchSmoothed.setCurrentAndTargetValue(1.0f);

    dryPower = 0.0;
    wetPower = 0.0;
    powerDecay = std::exp(-1.0 / (1.5 * sampleRate));
}

void VocoderProcessor::releaseResources() {}

void VocoderProcessor::sizeScratchBuffers(int numSamples)
{
    // avoidReallocating keeps an allocation that is already large enough.
    dryBuffer.setSize(2, numSamples, false, false, true);
    wetBuffer.setSize(2, numSamples, false, false, true);
    voiceBuffer.setSize(1, numSamples, false, false, true);
}

void VocoderProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0)
        return;

    if (dryBuffer.getNumSamples() < numSamples)
        sizeScratchBuffers(numSamples);

    const auto inputs = findInputs(buffer);
    sidechainConnected = inputs.sideLeft != nullptr;

    copyDryAndVoice(buffer, inputs.mainChannels, numSamples);
    inputLevelDb = peakDecibels(dryBuffer, numSamples);

    const auto settings = readEngineSettings();
    applyEngineSettings(settings);

    runEngineInSpans(midi, inputs, settings.source == voc::Midi, numSamples);
    midi.clear();

    publishEngineState();
    applyOutputStage(buffer, numSamples);
}

VocoderProcessor::InputViews VocoderProcessor::findInputs(juce::AudioBuffer<float>& buffer) noexcept
{
    InputViews views;
    const int available = buffer.getNumChannels();

    if (getBusCount(true) > 0)
        if (auto* mainBus = getBus(true, 0); mainBus != nullptr && mainBus->isEnabled())
            views.mainChannels = juce::jmin(mainBus->getNumberOfChannels(), available);

    if (getBusCount(true) > 1)
    {
        auto* sideBus = getBus(true, 1);
        if (sideBus != nullptr && sideBus->isEnabled() && sideBus->getNumberOfChannels() > 0)
        {
            const int first = getChannelIndexInProcessBlockBuffer(true, 1, 0);
            const int count = juce::jmin(sideBus->getNumberOfChannels(), available - first);
            if (count > 0)
            {
                // Non-finite side-chain samples would poison the carrier filters for good.
                for (int channel = first; channel < first + count; ++channel)
                    silenceNonFinite(buffer.getWritePointer(channel), buffer.getNumSamples());
                views.sideLeft = buffer.getReadPointer(first);
                views.sideRight = count > 1 ? buffer.getReadPointer(first + 1) : views.sideLeft;
            }
        }
    }
    return views;
}

void VocoderProcessor::copyDryAndVoice(const juce::AudioBuffer<float>& buffer, int mainChannels,
                                       int numSamples) noexcept
{
    auto* dryLeft = dryBuffer.getWritePointer(0);
    auto* dryRight = dryBuffer.getWritePointer(1);
    auto* voice = voiceBuffer.getWritePointer(0);
    if (mainChannels == 0)
    {
        std::fill(dryLeft, dryLeft + numSamples, 0.0f);
        std::fill(dryRight, dryRight + numSamples, 0.0f);
        std::fill(voice, voice + numSamples, 0.0f);
        return;
    }

    // A non-finite input sample becomes silence here, before it can reach a filter or an average.
    const float* inLeft = buffer.getReadPointer(0);
    const float* inRight = buffer.getReadPointer(mainChannels > 1 ? 1 : 0);
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = finiteOrSilence(inLeft[i]);
        const float r = finiteOrSilence(inRight[i]);
        dryLeft[i] = l;
        dryRight[i] = r;
        voice[i] = 0.5f * (l + r);
    }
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

    engine.source = s.source;
    engine.bands = s.bands;
    engine.formant = s.formant;
    engine.wave = s.wave;
    engine.noise = s.noise;
    engine.ensemble = s.ensemble;
    engine.octave = s.octave;
    engine.attackMs = s.attackMs;
    engine.releaseMs = s.releaseMs;
    engine.sibilance = s.sibilance;
    engine.resonance = s.resonance;
    engine.robotNote = s.robotNote;
    const auto& chord = kChords[static_cast<size_t>(s.chord)].offsets;
    engine.intervals[0] = 0;
    engine.intervals[1] = chord[1];
    engine.intervals[2] = chord[2];
    engine.intervals[3] = chord[3];
    engine.snap = s.snap;
    engine.hold = s.hold;

    if (rebuild)
        engine.buildBank();
    engine.updateEnvelopeCoefficients();
}

void VocoderProcessor::runEngineInSpans(const juce::MidiBuffer& midi, const InputViews& inputs, bool playMidi,
                                        int numSamples) noexcept
{
    const float* voice = voiceBuffer.getReadPointer(0);
    float* outLeft = wetBuffer.getWritePointer(0);
    float* outRight = wetBuffer.getWritePointer(1);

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

void VocoderProcessor::publishEngineState() noexcept
{
    const int active = engine.activeBands;
    bandCount = active;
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

void VocoderProcessor::applyOutputStage(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    float* left = wetBuffer.getWritePointer(0);
    float* right = wetBuffer.getWritePointer(1);
    const float* dryLeft = dryBuffer.getReadPointer(0);
    const float* dryRight = dryBuffer.getReadPointer(1);

    widthSmoothed.setTargetValue(params.width->load() * 0.01f);
    applyWidth(left, right, numSamples);

    mixSmoothed.setTargetValue(params.mix->load() * 0.01f);
    applyMix(left, right, dryLeft, dryRight, numSamples);

    updatePowerAverages(numSamples);

    const bool matching = params.gainMatch->load() > 0.5f;
    matchSmoothed.setTargetValue(matching ? gainMatchGain() : 1.0f);
    compareSmoothed.setTargetValue(params.compare->load() > 0.5f ? 1.0f : 0.0f);
    outputSmoothed.setTargetValue(linearFromDecibels(params.output->load()));
    applyFinalBlend(left, right, dryLeft, dryRight, numSamples);

    matchGainDb = matching ? juce::jmax(-100.0f, 20.0f * std::log10(matchSmoothed.getCurrentValue())) : 0.0f;

    writeOutputBus(buffer, numSamples);
    outputLevelDb = peakDecibels(wetBuffer, numSamples);
}

// While a smoother rests, its value is the same for every sample, so the steady loops take it once:
// that is most blocks, and it keeps the sine and cosine of the mix out of the per-sample path.

void VocoderProcessor::applyWidth(float* left, float* right, int numSamples) noexcept
{
    auto widen = [&](int i, float w)
    {
        const float mid = 0.5f * (left[i] + right[i]);
        const float side = 0.5f * (left[i] - right[i]) * w;
        left[i] = mid + side;
        right[i] = mid - side;
    };
    if (!widthSmoothed.isSmoothing())
    {
        const float w = widthSmoothed.getCurrentValue();
        for (int i = 0; i < numSamples; ++i)
            widen(i, w);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
        widen(i, widthSmoothed.getNextValue());
}

void VocoderProcessor::applyMix(float* left, float* right, const float* dryLeft, const float* dryRight,
                                int numSamples) noexcept
{
    // Equal-power crossfade: halfway both signals sit at 0.7071, so the loudness holds.
    auto blend = [&](int i, float wetShare, float dryShare)
    {
        left[i] = left[i] * wetShare + dryLeft[i] * dryShare;
        right[i] = right[i] * wetShare + dryRight[i] * dryShare;
    };
    if (!mixSmoothed.isSmoothing())
    {
        const float a = mixSmoothed.getCurrentValue() * juce::MathConstants<float>::halfPi;
        const float wetShare = std::sin(a);
        const float dryShare = std::cos(a);
        for (int i = 0; i < numSamples; ++i)
            blend(i, wetShare, dryShare);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = mixSmoothed.getNextValue() * juce::MathConstants<float>::halfPi;
        blend(i, std::sin(a), std::cos(a));
    }
}

void VocoderProcessor::applyFinalBlend(float* left, float* right, const float* dryLeft, const float* dryRight,
                                       int numSamples) noexcept
{
    // Gain match scales only the processed share; the output gain scales the compare signal too.
    auto blend = [&](int i, float gm, float c, float o)
    {
        left[i] = o * (gm * (1.0f - c) * left[i] + c * dryLeft[i]);
        right[i] = o * (gm * (1.0f - c) * right[i] + c * dryRight[i]);
    };
    if (!matchSmoothed.isSmoothing() && !compareSmoothed.isSmoothing() && !outputSmoothed.isSmoothing())
    {
        const float gm = matchSmoothed.getCurrentValue();
        const float c = compareSmoothed.getCurrentValue();
        const float o = outputSmoothed.getCurrentValue();
        for (int i = 0; i < numSamples; ++i)
            blend(i, gm, c, o);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float gm = matchSmoothed.getNextValue();
        const float c = compareSmoothed.getNextValue();
        const float o = outputSmoothed.getNextValue();
        blend(i, gm, c, o);
    }
}

void VocoderProcessor::updatePowerAverages(int numSamples) noexcept
{
    const float* left = wetBuffer.getReadPointer(0);
    const float* right = wetBuffer.getReadPointer(1);
    const float* dryLeft = dryBuffer.getReadPointer(0);
    const float* dryRight = dryBuffer.getReadPointer(1);

    // Four running sums each, so the double-precision squares vectorise.
    double dry[4] = {};
    double wet[4] = {};
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        for (int k = 0; k < 4; ++k)
        {
            dry[k] += double(dryLeft[i + k]) * dryLeft[i + k] + double(dryRight[i + k]) * dryRight[i + k];
            wet[k] += double(left[i + k]) * left[i + k] + double(right[i + k]) * right[i + k];
        }
    for (; i < numSamples; ++i)
    {
        dry[0] += double(dryLeft[i]) * dryLeft[i] + double(dryRight[i]) * dryRight[i];
        wet[0] += double(left[i]) * left[i] + double(right[i]) * right[i];
    }
    const double drySum = (dry[0] + dry[1]) + (dry[2] + dry[3]);
    const double wetSum = (wet[0] + wet[1]) + (wet[2] + wet[3]);
    const double msDry = drySum / (2.0 * numSamples);
    const double msWet = wetSum / (2.0 * numSamples);

    // Near-silent blocks say nothing about the level ratio, so they leave both averages alone.
    if (msDry > 1e-7 && msWet > 1e-9)
    {
        const double k = std::pow(powerDecay, numSamples);
        dryPower = msDry + k * (dryPower - msDry);
        wetPower = msWet + k * (wetPower - msWet);
    }
}

float VocoderProcessor::gainMatchGain() const noexcept
{
    if (dryPower <= 1e-7 || wetPower <= 1e-9)
        return 1.0f;
    // At most 24 dB either way, whatever the signals do.
    return juce::jlimit(0.0630957261f, 15.8489332f, static_cast<float>(std::sqrt(dryPower / wetPower)));
}

void VocoderProcessor::writeOutputBus(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int outputs = juce::jmin(getMainBusNumOutputChannels(), buffer.getNumChannels());
    const float* left = wetBuffer.getReadPointer(0);
    const float* right = wetBuffer.getReadPointer(1);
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
    const auto& preset = kPresets[static_cast<size_t>(index)];
    auto set = [this](const char* id, float plain) { setPlainValueNotifyingHost(parameters, id, plain); };

    set(paramid::source, static_cast<float>(preset.source));
    set(paramid::chord, static_cast<float>(preset.chord));
    set(paramid::note, preset.note);
    set(paramid::bands, static_cast<float>(preset.bands));
    set(paramid::formant, preset.formant);
    set(paramid::wave, preset.wave);
    set(paramid::noise, preset.noise);
    set(paramid::ensemble, preset.ensemble);
    set(paramid::octave, static_cast<float>(preset.octave + 2));
    set(paramid::attack, preset.attack);
    set(paramid::release, preset.release);
    set(paramid::sibilance, preset.sibilance);
    set(paramid::resonance, preset.resonance);
    set(paramid::snap, preset.snap ? 1.0f : 0.0f);
    set(paramid::hold, preset.hold ? 1.0f : 0.0f);
    set(paramid::mix, preset.mix);
    set(paramid::width, preset.width);

    ++presetRevision;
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
    parameters.replaceState(knownParameters(restored));
    ++presetRevision;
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
        param.setProperty("value", savedstate::plainValueOf(value, fallback), nullptr);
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
