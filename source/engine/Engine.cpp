#include "engine/Engine.h"
#include "engine/BandLanes.h"
#include "engine/NoiseLanes.h"
#include "engine/OutputLanes.h"
#include "engine/Simd.h"
#include "engine/VoiceLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace voc
{

namespace
{

// Four lanes to a vector: the baseline's width, which this file is built for.
using Four = float __attribute__((vector_size(4 * sizeof(float))));
using Bits = int32_t __attribute__((vector_size(4 * sizeof(float))));

/** One-pole coefficient for a time constant of `seconds`: share of the old value kept per sample. */
[[nodiscard]] float onePoleCoefficient(float seconds, float fs) noexcept
{
    return std::exp(-1.0f / (seconds * fs));
}

/** A silent carrier chunk. */
constexpr float kSilence[kBandChunk] = {};

/**
 * in[0..count) faded in on a raised cosine that reaches 1 at sample `length`, `position` samples after it
 * began: what a bank started from rest takes in, so that its filters meet no step.
 */
void rampIn(const float* in, float* out, int position, int length, int count) noexcept
{
    const float step = 1.0f / static_cast<float>(std::max(length, 1));
    for (int t = 0; t < count; ++t)
    {
        const float done = std::min(static_cast<float>(position + t) * step, 1.0f);
        out[t] = in[t] * (0.5f - 0.5f * std::cos(0.5f * kTwoPi * done));
    }
}

/** |v| in every lane. */
[[nodiscard]] inline Four magnitude(Four v) noexcept
{
    return reinterpret_cast<Four>(reinterpret_cast<Bits>(v) & 0x7fffffff);
}

/** The magnitudes of each voice slot's running values (level, frequencies, phases) added up, slots 0..3 and
    4..7, read from the lanes they ran in. */
[[nodiscard]] inline std::pair<Four, Four> voiceMagnitudes(const VoiceLanes& lanes) noexcept
{
    const auto at = [](const float* p) { return magnitude(simd::load<Four>(p)); };
    const auto sumAt = [&](int k)
    {
        return at(lanes.level + k) + at(lanes.freq + k) + at(lanes.targetFreq + k) + at(lanes.phase + k)
               + at(lanes.phaseUp + k) + at(lanes.phaseDown + k);
    };
    static_assert(kNumVoices == 8, "two vectors of four slots");
    // A group with no slot loaded holds zeros but for the targets, and the kernel skips it: the sum is then
    // the targets' alone, exactly, as zeros add nothing.
    const auto sumGroup = [&](int k)
    { return ((lanes.loaded >> k) & 0xfu) != 0 ? sumAt(k) : at(lanes.targetFreq + k); };
    return { sumGroup(0), sumGroup(4) };
}

/**
 * Bit k set for each voice slot k whose running values sum in magnitude to more than kRunawayLevel or are not
 * finite (voiceMagnitudes).
 */
[[nodiscard]] uint32_t runawayVoices(const VoiceLanes& lanes) noexcept
{
    const auto [low, high] = voiceMagnitudes(lanes);
    const Four sums[2] = { low, high };
    uint32_t found = 0;
    for (int at = 0; at < kNumVoices; at += 4)
    {
        const Bits within = sums[at / 4] <= kRunawayLevel;
        for (int k = 0; k < 4; ++k)
            found |= within[k] == 0 ? 1u << (at + k) : 0u;
    }
    return found;
}

/**
 * Nearly always nothing ran away. The magnitudes of every record recoverRunawayState checks are then added up
 * at once: a total within half the level keeps each record's own sum within the level whatever the order of
 * its roundings, and a NaN or an infinity anywhere fails it. True when that clears them all; never when the
 * bands or the tracker's history are to be checked (checkBands, ringFrom).
 */
[[nodiscard]] inline bool surelyBounded(const Engine& e, int32_t ringFrom, const VoiceLanes* voiceLanes,
                                        bool checkBands) noexcept
{
    if (checkBands || (e.source == Harmony && ringFrom >= 0))
        return false;
    Four total = magnitude(Four{ e.dcServo[0].fast, e.dcServo[0].sum, e.dcServo[1].fast, e.dcServo[1].sum })
                 + magnitude(Four{ e.sibilanceHp[0].z1, e.sibilanceHp[0].z2, e.sibilanceHp[1].z1,
                                   e.sibilanceHp[1].z2 })
                 + magnitude(Four{ e.lp1, e.lp2, e.decimSum, 0.0f })
                 + magnitude(Four{ e.detectedNote, e.smoothedNote, e.basePitch, 0.0f });
    if (voiceLanes != nullptr)
    {
        const auto [low, high] = voiceMagnitudes(*voiceLanes);
        total += low + high;
    }
    return (total[0] + total[1]) + (total[2] + total[3]) <= 0.5f * kRunawayLevel;
}

/** A band as after preparation: filters cleared, envelope and carrier level at rest. */
void resetBand(Band& b) noexcept
{
    for (int s = 0; s < 2; ++s)
    {
        b.analysis[s].reset();
        b.synthLeft[s].reset();
        b.synthRight[s].reset();
    }
    b.env = 0.0f;
    b.carrierLevel = 0.0f;
}
} // namespace

Engine::Engine()
    : ring(kRingSize, 0.0f)
{
}

void Engine::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    const float fs = static_cast<float>(sampleRate);

    // Pitch tracker: decimate to about 12 kHz.
    decimation = std::max(1, static_cast<int32_t>(std::lround(sampleRate / 12000.0)));
    trackerRate = static_cast<float>(sampleRate / decimation);
    resetTrackerHistory();
    resetTrackedPitch();

    // Sibilance: a fourth-order high-pass at 5 kHz, kept below Nyquist at low rates.
    const BiquadCoefficients hp = highPassCoefficients(std::min(0.45f * fs, 5000.0f), fs);
    for (auto& section : sibilanceHp)
        section.setCoefficients(hp);

    for (auto& b : band)
        resetBand(b);
    bankChanged();
    fadeRampIn = static_cast<int32_t>(std::lround(kBankRampInSeconds * sampleRate));
    fadeWarmUp = static_cast<int32_t>(std::lround(kBankWarmUpSeconds * sampleRate));
    fadeLength = fadeWarmUp + std::max(1, static_cast<int32_t>(std::lround(kBankFadeSeconds * sampleRate)));
    fadePosition = fadeLength;
    bankPending = false;
    audioRan = false;
    // The servo's two integrators, scaled to signal units: below the knee the output is the input through
    // the high-pass s^2 / (s^2 + (w/Q)s + w^2), integrated by Euler steps (w/fs is below 0.002).
    const float w = kTwoPi * kDcBlockHz / fs;
    dcServoFastRate = w / kDcBlockQ;
    dcServoSlowRate = w * kDcBlockQ;
    for (auto& servo : dcServo)
        servo = DcServo{};
    chordOnsetLength = std::max(1, static_cast<int32_t>(std::lround(kChordOnsetSeconds * sampleRate)));
    std::fill(chordOnset, chordOnset + kChordVoices, chordOnsetLength);
    carrierOnsetLeft = 0;
    for (auto& section : sibilanceHp)
        section.reset();

    // Phases, frequencies, velocity and age are kept: voiceCounter runs on, so the stamps stay ordered.
    for (auto& v : voices)
    {
        v.active = false;
        v.gate = false;
        v.level = 0.0f;
        v.note = -1;
    }

    static_cast<EngineSettings&>(*this) = EngineSettings{};
    intervals[0] = 0;
    intervals[1] = kSilentInterval;
    intervals[2] = kSilentInterval;
    intervals[3] = kSilentInterval;
    std::copy(intervals, intervals + kChordVoices, lastIntervals);
    recordsBehind = false;

    buildBank();

    // 2 ms attack, 60 ms release, 10 ms carrier smoothing.
    attackCoef = onePoleCoefficient(0.002f, fs);
    releaseCoef = onePoleCoefficient(0.06f, fs);
    carrierCoef = onePoleCoefficient(0.01f, fs);
    // Set here from constants of their own: the next update computes them from the settings again.
    coefficientsRate = 0.0;
    shapeRate = 0.0;
}

void Engine::resetTrackerHistory() noexcept
{
    ring.assign(kRingSize, 0.0f);
    ringPos = 0;
    decimCount = 0;
    hopCount = 0;
    decimSum = 0.0f;
    lp1 = 0.0f;
    lp2 = 0.0f;
}

void Engine::resetTrackedPitch() noexcept
{
    detectedNote = -1.0f;
    pitchValid = false;
    pitchConfirmed = false;
    smoothedNote = 48.0f;
    basePitch = 48.0f;
}

void Engine::updateEnvelopeCoefficients() noexcept
{
    // Three exponentials a call, for settings that move only when the user moves them.
    if (attackMs == coefficientsAttackMs && releaseMs == coefficientsReleaseMs
        && sampleRate == coefficientsRate)
        return;
    coefficientsAttackMs = attackMs;
    coefficientsReleaseMs = releaseMs;
    coefficientsRate = sampleRate;
    const float fs = static_cast<float>(sampleRate);
    attackCoef = onePoleCoefficient(std::max(attackMs, 0.1f) * 0.001f, fs);
    releaseCoef = onePoleCoefficient(std::max(releaseMs, 1.0f) * 0.001f, fs);
    carrierCoef = onePoleCoefficient(0.01f, fs);
}

void Engine::refreshCarrierShape() noexcept
{
    carrierShapeCache = carrierShape();
    shapeEnsemble = ensemble;
    shapeWave = wave;
    shapeSource = source;
    shapeRate = sampleRate;
}

void Engine::syncBandRecords() noexcept
{
    // Lanes loaded for another bank, or records written by hand since, hold nothing newer than the records.
    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    if (recordsBehind && lanesBands == numBands && lanesVersion == bankVersion)
        storeBandLanes(bandLanes, band, numBands);
    recordsBehind = false;
}

void Engine::syncBandEnvelopes() noexcept
{
    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    if (recordsBehind && lanesBands == numBands && lanesVersion == bankVersion)
        storeBandEnvelopes(bandLanes, band, numBands);
}

void Engine::crossfadeBanks(const BandControls& controls, const float* x, const float* left,
                            const float* right, float* sumLeft, float* sumRight, float* gains,
                            int count) noexcept
{
    float oldLeft[kBandChunk];
    float oldRight[kBandChunk];
    count = std::min(count, kBandChunk);
    runBandLanes(fadeLanes, controls, x, left, right, oldLeft, oldRight, count);
    // Raised-cosine shares that add up to one: the two banks play the same voice on the same carrier and
    // their sums are largely coherent, so an equal-power fade rose by up to 3 dB midway and drove the
    // limiter.
    const int32_t warm = fadeWarmUp;
    const float step = 1.0f / static_cast<float>(std::max(fadeLength - warm, 1));
    for (int t = 0; t < count; ++t)
    {
        const float done = std::clamp(static_cast<float>(fadePosition + t + 1 - warm) * step, 0.0f, 1.0f);
        const float share = 0.5f - 0.5f * std::cos(0.5f * kTwoPi * done);
        const float newShare = share * makeup;
        const float oldShare = (1.0f - share) * fadeMakeup;
        // The sibilance, one signal in both banks, takes the make-up from one to the other alike.
        gains[t] = fadeMakeup + (makeup - fadeMakeup) * share;
        sumLeft[t] = (newShare * sumLeft[t] + oldShare * oldLeft[t]) / gains[t];
        sumRight[t] = (newShare * sumRight[t] + oldShare * oldRight[t]) / gains[t];
    }
    fadePosition = std::min(fadePosition + count, fadeLength);
}

bool Engine::handOverChordVoice(int slot) noexcept
{
    for (int k = kChordVoices; k < kNumVoices; ++k)
    {
        if (voices[k].active)
            continue;
        voices[k] = voices[slot];
        voices[k].gate = false;
        voices[k].note = -1;
        voices[slot].active = false;
        return true;
    }
    return false;
}

void Engine::fadeInChordVoices(VoiceLanes& lanes, int count) noexcept
{
    for (int j = 0; j < kChordVoices; ++j)
    {
        if (chordOnset[j] >= chordOnsetLength)
            continue;
        chordOnset[j] = std::min(chordOnset[j] + count, chordOnsetLength);
        const float done = static_cast<float>(chordOnset[j]) / static_cast<float>(chordOnsetLength);
        lanes.velocity[j] = voices[j].velocity * std::exp(std::log(kChordOnsetStart) * (1.0f - done));
    }
}

int32_t Engine::carrierOnsetWarmUp() const noexcept
{
    return static_cast<int32_t>(std::lround(kCarrierOnsetWarmUpSeconds * sampleRate));
}

int32_t Engine::carrierOnsetLength() const noexcept
{
    return carrierOnsetWarmUp()
           + std::max(1, static_cast<int32_t>(std::lround(kCarrierOnsetFadeSeconds * sampleRate)));
}

bool Engine::carrierAtRest() const noexcept
{
    const float floor = BandControls{}.levelFloor;
    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    for (int i = 0; i < numBands; ++i)
        if (!(band[i].carrierLevel < floor))
            return false;
    return true;
}

bool Engine::followSourceChange() noexcept
{
    // A carrier that starts from silence (no side chain, no MIDI note) finds every band's level at rest:
    // the gains, the voice's envelope over a level that lags the new carrier by its 10 ms, come out many
    // times too high, and into the limiter. Chord voices that start after a side chain, which stops at once,
    // find the levels of another carrier altogether. So the bands fade out, stay silent until their levels
    // have caught up with the new carrier, and fade in. After MIDI the chord slots take over the notes'
    // slots, released or held, and Robot and Harmony share their voices: those only retune.
    const bool changed = audioRan && source != lastSource;
    const Source before = static_cast<Source>(lastSource);
    lastSource = source;
    if (!changed)
        return false;
    // The records' carrier levels follow the lanes only when asked.
    syncBandRecords();
    const bool silent = carrierAtRest();
    const bool voicesStart = (source == Robot || source == Harmony) && before == Sidechain;
    if (!silent && !voicesStart)
        return false;
    carrierOnsetLeft = carrierOnsetLength();
    // Silent bands have nothing to fade out, and the new carrier's first samples would come through.
    carrierHandOver =
        silent ? 0 : std::max(1, static_cast<int32_t>(std::lround(kCarrierHandOverSeconds * sampleRate)));
    return true;
}

void Engine::fadeInBandSums(float* sumLeft, float* sumRight, int count) noexcept
{
    const int32_t length = carrierOnsetLength();
    const int32_t warm = carrierOnsetWarmUp();
    const float inStep = 1.0f / static_cast<float>(std::max(length - warm, 1));
    const float outStep = 1.0f / static_cast<float>(std::max(carrierHandOver, 1));
    for (int t = 0; t < count && carrierOnsetLeft > 0; ++t, --carrierOnsetLeft)
    {
        const int32_t position = length - carrierOnsetLeft;
        const float fadingIn = std::clamp(static_cast<float>(position - warm) * inStep, 0.0f, 1.0f);
        const float fadingOut =
            position < carrierHandOver ? static_cast<float>(position + 1) * outStep : 1.0f;
        const float done = position < warm ? 1.0f - fadingOut : fadingIn;
        const float share = 0.5f - 0.5f * std::cos(0.5f * kTwoPi * done);
        sumLeft[t] *= share;
        sumRight[t] *= share;
    }
}

void Engine::writeOutput(const float* sumLeft, const float* sumRight, const float* x, float* outLeft,
                         float* outRight, int count, const float* gains) noexcept
{
    // The high-pass runs whatever the amount, so raising it later finds no stale state.
    float sibilant[kBandChunk];
    count = std::min(count, kBandChunk);
    highPassCascade(sibilanceHp, x, sibilant, count);
    // Made up on the way into the limiter, so that every sample is read and written once.
    limitLanes(dcServo, dcServoFastRate, dcServoSlowRate, sumLeft, sumRight, sibilant, 1.4f * sibilance,
               makeup, gains, outLeft, outRight, count);
}

void Engine::limitWithoutDc(float* left, float* right, int count) noexcept
{
    limitLanes(dcServo, dcServoFastRate, dcServoSlowRate, left, right, nullptr, 0.0f, 1.0f, nullptr, left,
               right, count);
}

void Engine::process(const float* voice, const float* sideLeft, const float* sideRight, float* outLeft,
                     float* outRight, int numSamples) noexcept
{
    const bool carrierOnset = source != lastSource && followSourceChange();
    if (source == Robot || source == Harmony)
    {
        // A chord voice whose interval changes while audio runs would glide there, its partials sweeping
        // through the bands faster than their carrier levels follow (10 ms): the gains they leave too high
        // burst out. Its sound is handed to a free slot, where it dies away as released, and the slot
        // starts again on the new note.
        // A chord voice that starts while audio runs, on a new chord or source, fades in for the same
        // reason: at the full rise of its envelope its partials would reach the bands too fast. While the
        // band sums' onset after a change of source runs, the bands are not heard until their levels have
        // caught up: the voices start at once, so that their levels are all there by the end of the warm-up.
        // Most calls keep the chord: then no slot is handed over, and only a slot that has ended starts its
        // fade-in again. Read once, as handOverChordVoice might otherwise be taken to change them.
        uint32_t restarts = 0;
        const bool ran = audioRan;
        const bool intervalsMoved = std::memcmp(intervals, lastIntervals, sizeof(intervals)) != 0;
        for (int j = 0; j < kChordVoices && ran; ++j)
        {
            if (intervals[j] <= kSilentInterval)
                continue;
            if (intervalsMoved && intervals[j] != lastIntervals[j] && voices[j].active
                && handOverChordVoice(j))
                restarts |= 1u << j;
            if (!carrierOnset && !voices[j].active)
                chordOnset[j] = 0;
        }
        setupChordVoices();
        for (int j = 0; j < kChordVoices && restarts != 0; ++j)
            if ((restarts >> j) & 1u)
                voices[j].freq = voices[j].targetFreq;
    }
    else
    {
        // MIDI notes on these slots sound at once.
        std::fill(chordOnset, chordOnset + kChordVoices, chordOnsetLength);
    }
    for (int j = 0; j < kChordVoices; ++j)
        lastIntervals[j] = intervals[j];
    if (numSamples <= 0)
        return;
    if (bankPending && !bankFading())
        buildBank();
    audioRan = true;

    // In Sidechain the slots are not advanced at all, and need neither their shape nor the tracker's goal.
    const bool ownVoices = source != Sidechain;
    const CarrierShape& shape = ownVoices ? currentCarrierShape() : carrierShapeCache;
    const int32_t ringFrom = ringPos;
    // Decimated from bounded samples through filters that start within half the level, the history takes
    // no value beyond kRunawayLevel: only otherwise are the values the call writes summed.
    const float trackerStart = std::fabs(lp1) + std::fabs(lp2) + std::fabs(decimSum);
    bool historyBounded = trackerStart <= 0.5f * kRunawayLevel;
    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    const BandControls controls{ hold, attackCoef, releaseCoef, carrierCoef };

    BandLanes& lanes = bandLanes;
    // Lanes that take in records written by hand, or a sample beyond the bound, are checked after the call;
    // others held a checked state and were fed bounded samples, so they are bounded too.
    bool checkBands = false;
    if (lanesBands != numBands || lanesVersion != bankVersion)
    {
        checkBands = true;
        loadBandLanes(lanes, band, numBands);
        lanesBands = numBands;
        lanesVersion = bankVersion;
    }
    else
    {
        // The lanes hold the running state from the last call (see bankChanged); a bank of whole groups has
        // no padding lanes to clear.
        if (lanes.inUse != lanes.groups * kBandGroupWidth)
            clearPaddingLanes(lanes);
    }
    VoiceLanes voiceLanes;
    if (ownVoices)
        loadVoiceLanes(voiceLanes, voices);
    // The smoothing goal changes only with a detection (or snap, between calls): rounded once per change.
    if (source == Harmony && (!(detectedNote == goalNote) || snap != goalSnap))
    {
        goalNote = detectedNote;
        goalSnap = snap;
        goalValue = pitchGoal();
    }
    float goal = goalValue;
    bool chordFading = false;
    for (int j = 0; j < kChordVoices && ownVoices; ++j)
        chordFading = chordFading || chordOnset[j] < chordOnsetLength;

    // Bands are independent of the tracker, the voices and the sibilance path within a sample, so each
    // chunk runs in three passes: carrier, band kernel, output.
    float carrierLeft[kBandChunk];
    float carrierRight[kBandChunk];
    float sumLeft[kBandChunk];
    float sumRight[kBandChunk];
    for (int start = 0; start < numSamples; start += kBandChunk)
    {
        const int count = std::min(kBandChunk, numSamples - start);
        const float* x = voice + start;
        const float* left = carrierLeft;
        const float* right = carrierRight;

        if (ownVoices && chordFading)
            fadeInChordVoices(voiceLanes, count);
        if (ownVoices)
        {
            // The tracker runs ahead over the chunk; a retune at sample t applies from that sample on, so
            // the voices run in stretches between retunes.
            int rendered = 0;
            for (int tracked = 0; source == Harmony && tracked < count;)
            {
                tracked += trackPitchUntilRetune(x + tracked, count - tracked, goal);
                // retuneCount is 0 right after a retune, here at sample tracked - 1.
                if (retuneCount != 0)
                    break;
                runVoiceLanes(voiceLanes, shape, carrierLeft + rendered, carrierRight + rendered,
                              tracked - 1 - rendered);
                rendered = tracked - 1;
                loadVoiceTargets(voiceLanes, voices);
            }
            runVoiceLanes(voiceLanes, shape, carrierLeft + rendered, carrierRight + rendered,
                          count - rendered);
        }
        else
        {
            // Read where it is: only the noise writes a carrier of its own.
            const float* rightSource = sideRight != nullptr ? sideRight : sideLeft;
            left = sideLeft != nullptr ? sideLeft + start : kSilence;
            right = sideLeft != nullptr ? rightSource + start : kSilence;
        }

        if (noise > 0.0f)
        {
            addNoiseLanes(noiseState, noise, left, right, carrierLeft, carrierRight, count);
            left = carrierLeft;
            right = carrierRight;
        }

        const bool bounded = withinInputBound(x, left, right, count);
        checkBands = checkBands || !bounded;
        historyBounded = historyBounded && bounded;
        const bool fading = bankFading();
        if (fading && fadePosition < fadeRampIn)
        {
            float rampedX[kBandChunk];
            float rampedLeft[kBandChunk];
            float rampedRight[kBandChunk];
            rampIn(x, rampedX, fadePosition, fadeRampIn, count);
            rampIn(left, rampedLeft, fadePosition, fadeRampIn, count);
            rampIn(right, rampedRight, fadePosition, fadeRampIn, count);
            runBandLanes(lanes, controls, rampedX, rampedLeft, rampedRight, sumLeft, sumRight, count);
        }
        else
        {
            runBandLanes(lanes, controls, x, left, right, sumLeft, sumRight, count);
        }

        float gains[kBandChunk];
        if (fading)
            crossfadeBanks(controls, x, left, right, sumLeft, sumRight, gains, count);
        if (carrierOnsetLeft > 0)
            fadeInBandSums(sumLeft, sumRight, count);
        writeOutput(sumLeft, sumRight, x, outLeft + start, outRight + start, count, fading ? gains : nullptr);
    }

    // The records wait for a reader (syncBandEnvelopes, syncBandRecords).
    recordsBehind = true;
    if (ownVoices)
        storeVoiceLanes(voiceLanes, voices);
    const int32_t checkRingFrom = historyBounded ? -1 : ringFrom;
    const VoiceLanes* ranLanes = ownVoices ? &voiceLanes : nullptr;
    if (!surelyBounded(*this, checkRingFrom, ranLanes, checkBands))
        recoverRunawayState(outLeft, outRight, numSamples, checkRingFrom, ranLanes, checkBands);
}

bool Engine::recoverRunawayState(float* outLeft, float* outRight, int numSamples, int32_t ringFrom,
                                 const VoiceLanes* voiceLanes, bool checkBands) noexcept
{
    // One sum per record: a NaN, an infinity or a runaway value anywhere in it fails the one comparison.
    const auto runaway = [](float sum) { return !(sum <= kRunawayLevel); };
    const auto sectionSum = [](const Biquad& q) { return std::fabs(q.z1) + std::fabs(q.z2); };
    bool reset = false;

    // The bands' running state is in the lanes, which are checked in the records' units.
    const int numBands = std::clamp(activeBands, 0, kMaxBands);
    const bool lanesCurrent = lanesBands == numBands && lanesVersion == bankVersion;
    const uint32_t ranAway = checkBands && lanesCurrent ? runawayLanes(bandLanes, kRunawayLevel) : 0;
    if (ranAway != 0)
    {
        syncBandRecords();
        for (int i = 0; i < numBands; ++i)
            if ((ranAway >> i) & 1u)
                resetBand(band[i]);
        bankChanged();
        reset = true;
    }

    // The old bank of a crossfade has no records: a state that is not finite ends the crossfade.
    if (checkBands && bankFading() && runawayLanes(fadeLanes, std::numeric_limits<float>::max()) != 0)
    {
        fadePosition = fadeLength;
        reset = true;
    }

    for (auto& servo : dcServo)
        if (runaway(std::fabs(servo.fast) + std::fabs(servo.sum)))
        {
            servo = DcServo{};
            reset = true;
        }

    if (runaway(sectionSum(sibilanceHp[0]) + sectionSum(sibilanceHp[1])))
    {
        for (auto& section : sibilanceHp)
            section.reset();
        reset = true;
    }

    // The tracker's history feeds its period search: one overflowed value there spoils every detection
    // until it leaves the ring. It enters with the samples of a call (in Harmony, the only source that
    // tracks), so the values written since ringFrom are summed; one written there by hand is gone within
    // kRingSize decimated samples.
    float trackerSum = std::fabs(lp1) + std::fabs(lp2) + std::fabs(decimSum);
    if (source == Harmony && ringFrom >= 0)
    {
        const bool wholeRing = numSamples / std::max(decimation, 1) + 1 >= kRingSize;
        const int32_t from = wholeRing ? 0 : std::min(ringFrom, kRingSize - 1);
        const int32_t written = wholeRing ? kRingSize : (ringPos - from + kRingSize) % kRingSize;
        for (int32_t k = 0, at = from; k < written; ++k, at = at + 1 == kRingSize ? 0 : at + 1)
            trackerSum += std::fabs(ring[static_cast<size_t>(at)]);
    }
    if (runaway(trackerSum))
    {
        resetTrackerHistory();
        reset = true;
    }
    // The pitch goes on from where it was unless it is itself wrong: it tunes every chord voice.
    if (runaway(std::fabs(detectedNote) + std::fabs(smoothedNote) + std::fabs(basePitch)))
    {
        resetTrackedPitch();
        reset = true;
    }

    // Only slots that ran can have run away: the lanes they ran in are checked.
    const uint32_t voicesRanAway = voiceLanes != nullptr ? runawayVoices(*voiceLanes) : 0;
    for (int k = 0; k < kNumVoices && voicesRanAway != 0; ++k)
        if ((voicesRanAway >> k) & 1u)
        {
            voices[k] = Voice{};
            reset = true;
        }

    if (reset && numSamples > 0)
    {
        std::fill(outLeft, outLeft + numSamples, 0.0f);
        std::fill(outRight, outRight + numSamples, 0.0f);
    }
    return reset;
}

} // namespace voc
