#pragma once

#include "engine/BandLanes.h"
#include "engine/Biquad.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace voc
{

struct VoiceLanes;

/** Synthesizer voice slots: eight MIDI voices, the first four also serve as chord voices. */
constexpr int kNumVoices = 8;
/** Slots 0..3 play the chord in the Robot and Harmony sources. */
constexpr int kChordVoices = 4;
/** Pitch tracker history, decimated samples. */
constexpr int kRingSize = 1024;
/** A chord interval at or below this marks a chord voice that does not sound. */
constexpr int32_t kSilentInterval = -99;

/** Carrier source codes (the "source" choice maps onto these through sourceFromParam). */
enum Source : int32_t
{
    Midi = 0,
    Robot = 1,
    Harmony = 2,
    Sidechain = 3
};

/** One vocoder band: analysis and stereo synthesis band-pass pairs with their levels. */
struct Band
{
    /** Two identical band-pass sections in cascade on the modulator (the voice). */
    Biquad analysis[2];
    /** Two identical band-pass sections in cascade on the left carrier. */
    Biquad synthLeft[2];
    /** Two identical band-pass sections in cascade on the right carrier. */
    Biquad synthRight[2];
    /** Modulator envelope in this band, linear signal units, >= 0. */
    float env = 0.0f;
    /** Smoothed carrier level in this band, linear signal units, >= 0. */
    float carrierLevel = 0.0f;
    /** Output weight of the band, linear factor. */
    float weight = 1.0f;
};

/** One synthesizer voice slot: three detuned band-limited oscillators with glide and envelope. */
struct Voice
{
    /** The slot sounds or is still releasing. */
    bool active = false;
    /** The key is held: the envelope rises towards velocity, otherwise falls towards 0. */
    bool gate = false;
    /** MIDI note of a MIDI-played slot, -1 for a chord voice. */
    int32_t note = -1;
    /** Current frequency, Hz; glides towards targetFreq. */
    float freq = 220.0f;
    /** Frequency the glide moves to, Hz. */
    float targetFreq = 220.0f;
    /** Phase of the centred oscillator, cycles in [0, 1). */
    float phase = 0.0f;
    /** Phase of the upward-detuned oscillator, cycles in [0, 1). */
    float phaseUp = 0.33f;
    /** Phase of the downward-detuned oscillator, cycles in [0, 1). */
    float phaseDown = 0.66f;
    /** Amplitude envelope, linear, 0..velocity. */
    float level = 0.0f;
    /** Envelope peak while the gate is held, linear, 0.4..1 for MIDI notes. */
    float velocity = 0.8f;
    /** Note-on stamp from voiceCounter; the smallest is stolen first. */
    uint32_t age = 0;
};

/**
 * Largest magnitude a filter state, envelope or carrier level reaches from any input the plug-in passes
 * on (it bounds every sample to +-10): a state beyond it, or one that is not finite, has run away.
 */
constexpr float kRunawayLevel = 1.0e6f;
/** The bound of those inputs: bands fed only samples within it cannot run away (kRunawayLevel). */
constexpr float kInputBound = 10.0f;

/** Crossfade from the old bank to the new one after a change of band count while audio runs, seconds. */
constexpr float kBankFadeSeconds = 0.02f;
/** Time the new bank runs unheard before the crossfade, seconds: its filters and levels settle. */
constexpr float kBankWarmUpSeconds = 0.01f;
/**
 * The first part of the warm-up, seconds, over which the new bank's inputs fade in: filters started from
 * rest on a signal that is already there would ring at their centres, and the envelopes would hold that.
 */
constexpr float kBankRampInSeconds = 0.005f;

/**
 * Fade-in of a chord voice that starts while audio runs (a new chord or source), seconds, and the share of
 * its velocity it starts from. The fade is exponential: a band's gain divides by a carrier level that lags
 * the carrier by 10 ms, and a carrier rising by a steady ratio per second keeps that lag a steady ratio
 * (here 1 + 10 ms / 30 ms), where a ramp from nothing left the gains many times too high as it began.
 */
constexpr float kChordOnsetSeconds = 0.16f;
constexpr float kChordOnsetStart = 0.005f;
/**
 * After a change of source that starts a carrier anew (the chord voices after Sidechain, any carrier after
 * one that was silent in every band): the band sums fade out over the first part, are silent for the
 * rest of the warm-up, while the carrier levels rise to the new carrier, and fade in after it; seconds.
 */
constexpr float kCarrierHandOverSeconds = 0.005f;
constexpr float kCarrierOnsetWarmUpSeconds = 0.012f;
constexpr float kCarrierOnsetFadeSeconds = 0.025f;

/**
 * Corner of the output's DC blocker, Hz, and its Q: a second-order high-pass, within -0.03..+0.054 dB from
 * 20 Hz up (its highest point at 30 Hz), 21 dB down at 3 Hz.
 */
constexpr float kDcBlockHz = 10.0f;
constexpr float kDcBlockQ = 0.75f;

/**
 * State of one channel's DC servo around the limiter, signal units: the output's integral times w/Q (fast)
 * and its double integral times w² added up make the correction taken off before the knee (sum). Per
 * sample y: sum += w·Q·fast + (w/Q)(1 + w·Q)·y, then fast += (w/Q)·y (w per sample).
 */
struct DcServo
{
    float fast = 0.0f;
    float sum = 0.0f;
};

/** Output level where the limiter's knee begins; below it the limiter passes the signal unchanged. */
constexpr float kKneeStart = 0.8f;

/** Linear below 0.8, then a tanh knee that approaches 1.0 and never exceeds it; odd symmetric. */
[[nodiscard]] inline float softLimit(float v) noexcept
{
    const float a = std::fabs(v);
    if (a < kKneeStart)
        return v;
    const float knee = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
    return v < 0.0f ? -knee : knee;
}

/** Frequency in Hz of a chord voice: interval semitones above basePitch (a MIDI note), shifted by octaves. */
[[nodiscard]] inline float chordVoiceFrequency(int32_t octave, int32_t interval, float basePitch) noexcept
{
    const float semitones = static_cast<float>(12 * octave + interval) + basePitch - 69.0f;
    return 440.0f * std::exp2(semitones / 12.0f);
}

/** Per-call values of the synthesizer, derived from the settings once per process call. */
struct CarrierShape
{
    /** Sample rate, Hz. */
    float fs = 48000.0f;
    /** Frequency ratio of the upward copy (the downward copy uses its inverse): 2 to 24 cents. */
    float detune = 1.0f;
    /** Gain of the detuned copies, 0.4..1. */
    float spread = 0.4f;
    /** Saw (0) to square (1) morph. */
    float wave = 0.0f;
    /** Glide share per sample of every slot's frequency towards its target. */
    float glide = 0.002f;
};

/** Lags searched by the pitch tracker, in decimated samples. */
struct LagRange
{
    int32_t minLag = 2;
    /** Longest lag searched (at most 511); 0 when the tracker rate allows no search. */
    int32_t maxLag = 0;
};

/** Outcome of one period search over the tracker history (YIN cumulative-mean-normalised difference). */
struct PeriodEstimate
{
    /** A pitch was found inside 55..1000 Hz. */
    bool valid = false;
    /** Integer lag of the dip floor the search took, decimated samples; 0 when none was taken. */
    int32_t lag = 0;
    /** Period after parabolic refinement, decimated samples; within one lag of `lag`. */
    float period = 0.0f;
    /** trackerRate / period, Hz. */
    float frequency = 0.0f;
};

/**
 * Period from the parabola through the raw differences before, at and after `lag` (a dip floor): its vertex
 * when that lies within one lag of the floor, the integer lag otherwise (the points then bracket no minimum).
 */
[[nodiscard]] float refinedPeriod(int32_t lag, float before, float at, float after) noexcept;

/**
 * The settings the processor writes before every block, one field each; prepare sets them back to these
 * values.
 */
struct EngineSettings
{
    /** Carrier source, a Source code 0..3. */
    int32_t source = Midi;
    /** Requested band count (a kBandChoices value; buildBank clamps to 4..32). */
    int32_t bands = 20;
    /** Formant shift of the synthesis bands, semitones, -12..12. */
    float formant = 0.0f;
    /** Waveform morph 0..1, saw to square. */
    float wave = 0.0f;
    /** Noise added to the carrier, 0..1. */
    float noise = 0.0f;
    /** Detune and stereo spread of the voices, 0..1. */
    float ensemble = 0.3f;
    /** Octave shift of the voices, -2..+2. */
    int32_t octave = 0;
    /** Envelope attack time, ms. */
    float attackMs = 2.0f;
    /** Envelope release time, ms. */
    float releaseMs = 60.0f;
    /** High-passed voice passed to the output, 0..1. */
    float sibilance = 0.3f;
    /** Sharpness of the band filters, 0..1 (Q from 0.7 to 3 times the band-spacing Q). */
    float resonance = 0.5f;
    /** Base note of the Robot source, MIDI note number. */
    float robotNote = 48.0f;
    /** The tracked pitch rounds to whole semitones. */
    bool snap = true;
    /** Band envelopes frozen. */
    bool hold = false;
};

/**
 * The vocoder's signal core: filter bank, band analysis and resynthesis, synthesizer voices and the pitch
 * tracker of the Harmony source. Single precision, sample by sample; nothing on the processing path
 * allocates, locks or throws. All fields are public: the processor writes the settings before each block
 * and the editor reads the levels.
 */
class Engine : public EngineSettings
{
public:
    // Settings, written by the processor before every block (EngineSettings and these).

    /** Host sample rate, Hz. */
    double sampleRate = 48000.0;
    /** Semitone offsets of the four chord voices; at or below -99 the voice does not sound. */
    int32_t intervals[4] = { 0, kSilentInterval, kSilentInterval, kSilentInterval };

    // Bank, envelopes and voices.

    /** The bands; only the first activeBands are designed and processed. */
    Band band[kMaxBands];
    /** Band count in use, 4..32. */
    int32_t activeBands = 20;
    /**
     * Advanced by buildBank: the band kernel reloads the coefficients and weights when it moves, and the
     * running state (filter states, env, carrierLevel), which its lanes otherwise carry from call to call.
     * After a call the records hold env only after syncBandEnvelopes, and their filter states and
     * carrierLevel only after syncBandRecords. Code that writes any of them into band by hand calls
     * syncBandRecords before and bankChanged after.
     */
    uint32_t bankVersion = 0;
    /** Envelope coefficient while rising: share of the old value kept per sample. */
    float attackCoef = 0.9f;
    /** Envelope coefficient while falling: share of the old value kept per sample. */
    float releaseCoef = 0.999f;
    /** Carrier level coefficient (10 ms): share of the old value kept per sample. */
    float carrierCoef = 0.999f;
    /** Output make-up gain, linear factor. */
    float makeup = 1.0f;
    /** DC servo of the left and the right output around the limiter. */
    DcServo dcServo[2];
    /** Servo rates per sample: w/Q and w·Q for w = 2π·kDcBlockHz/fs. */
    float dcServoFastRate = 0.0f;
    float dcServoSlowRate = 0.0f;
    /** Two identical high-pass sections of the sibilance path (5 kHz, lower only below ~11.1 kHz rate). */
    Biquad sibilanceHp[2];
    /** Synthesizer voice slots. */
    Voice voices[kNumVoices];
    /** Note-on stamp counter, advanced by noteOn; never reset. */
    uint32_t voiceCounter = 0;
    /** Linear congruential noise generator state. */
    uint32_t noiseState = 22222;

    // Harmony pitch tracker.

    /** Tracker decimation factor, >= 1 (about 12 kHz after decimation). */
    int32_t decimation = 4;
    /** Tracker rate after decimation, Hz. */
    float trackerRate = 12000.0f;
    /** Tracker history: kRingSize decimated samples, sized at construction so tracking never reads it empty.
     */
    std::vector<float> ring;
    /** Next write index of ring. */
    int32_t ringPos = 0;
    /** Input samples in the current decimation group. */
    int32_t decimCount = 0;
    /** Decimated samples since the last detection. */
    int32_t hopCount = 0;
    /** Sum of the current decimation group. */
    float decimSum = 0.0f;
    /** First tracker input low-pass state. */
    float lp1 = 0.0f;
    /** Second tracker input low-pass state. */
    float lp2 = 0.0f;
    /** Last detected pitch, fractional MIDI note; -1 before any detection. */
    float detectedNote = -1.0f;
    /** The latest detection succeeded. */
    bool pitchValid = false;
    /** The latest detection agreed with the one before it (within half a semitone): the smoothing follows it;
        otherwise the pitch waits for the next detection. */
    bool pitchConfirmed = false;
    /** Smoothing share per sample while detections agree (a few milliseconds at sampleRate). */
    float followShare = 0.0f;
    /** Smoothed tracked pitch, MIDI note. */
    float smoothedNote = 48.0f;
    /** Base note that tunes the chord voices, MIDI note. */
    float basePitch = 48.0f;
    /** Samples since the chord voices were last retuned. */
    int32_t retuneCount = 0;

    Engine();

    /** Sets the rate, resets tracker, filter states, voice slots and settings, designs a 20-band bank. */
    void prepare(double newSampleRate) noexcept;

    /** The band coefficients or weights were written by hand: the next process reloads them. */
    void bankChanged() noexcept { ++bankVersion; }

    /**
     * Writes the band kernel's running state (filter states, env, carrierLevel) back into the band records,
     * where process leaves it behind: for code that reads or writes the records' running values. buildBank
     * runs it first.
     */
    void syncBandRecords() noexcept;

    /**
     * Writes only the band kernel's envelopes back into the band records: what the editor reads, asked for
     * when it is shown rather than after every call.
     */
    void syncBandEnvelopes() noexcept;

    /**
     * Designs the first activeBands bands from sampleRate, bands, formant and resonance. A new formant or
     * resonance keeps the running states. A new band count once audio has run crossfades from the old bank,
     * which plays on in fadeLanes, to the new one, which starts from rest with envelopes and carrier levels
     * taken from the old bands at its frequencies and its inputs faded in. A count asked for while the new
     * bank warms up unheard
     * takes its place; one asked for later in the crossfade follows after it.
     */
    void buildBank() noexcept;

    /**
     * attackCoef, releaseCoef and carrierCoef from attackMs, releaseMs and sampleRate; computed again only
     * when one of them moved.
     */
    void updateEnvelopeCoefficients() noexcept;

    /**
     * Vocodes numSamples of voice onto the carrier (own voices, or the side chain in the Sidechain source)
     * into outLeft and outRight, which are overwritten. sideRight null: sideLeft feeds both carrier
     * channels; sideLeft null: the side-chain carrier is silence.
     */
    void process(const float* voice, const float* sideLeft, const float* sideRight, float* outLeft,
                 float* outRight, int numSamples) noexcept;

    // MIDI note handling on the voice slots; the processor calls these between spans.

    /** Starts a note on a free slot or steals the oldest; velocity 1..127, 0 acts as noteOff. */
    void noteOn(int note, int velocity) noexcept;
    /** Releases every active slot holding note. */
    void noteOff(int note) noexcept;
    /** Clears the gate of all eight slots. */
    void releaseAllVoices() noexcept;
    /** Notes of active, gated slots with a MIDI note, in slot order, at most maxNotes; returns the count. */
    [[nodiscard]] int heldNotes(int* dest, int maxNotes) const noexcept;

    // The stages of process, public so that each can be driven and measured on its own.

    /** Once per call in Robot and Harmony: gates chord slots 0..3 by intervals, releases 4..7, tunes them. */
    void setupChordVoices() noexcept;
    /** Detune, spread, waveform and rate of the voices for the present settings. */
    [[nodiscard]] CarrierShape carrierShape() const noexcept;
    /**
     * One carrier sample: advances every active slot (envelope, glide, phases) and sums them to stereo.
     * process runs the same arithmetic on all slots at once (runVoiceLanes in VoiceLanes.h), to the bit.
     */
    void renderVoices(const CarrierShape& shape, float& left, float& right) noexcept;
    /** Lag range of the period search for trackerRate. */
    [[nodiscard]] LagRange lagRange() const noexcept;
    /** Period search over the tracker history; reads ring and ringPos only. */
    [[nodiscard]] PeriodEstimate estimatePeriod() const noexcept;
    /** Runs estimatePeriod and stores the outcome in detectedNote and pitchValid. */
    void detectPitch() noexcept;
    /** Smoothing share per sample now: followShare while detections agree, 0 after a lone one. */
    [[nodiscard]] float pitchShare() const noexcept;

    /** The note the smoothing moves to: detectedNote, rounded to a semitone when snap is set. */
    [[nodiscard]] float pitchGoal() const noexcept;
    /** Writes one decimated sample to ring and runs the detection when one is due; true when it ran. */
    bool pushDecimated(float value) noexcept;
    /**
     * The Harmony tracker over x[0..count-1] (low-pass, decimation, detection, smoothing; a confirmed jump of
     * more than seven semitones is taken at once) up to and including the first sample that retunes the
     * chord voices; returns the samples taken. goal is pitchGoal(), kept by the caller and renewed here on a
     * detection.
     */
    int trackPitchUntilRetune(const float* x, int count, float& goal) noexcept;
    /**
     * The output of count <= 64 samples: band sums plus the high-passed voice x (sibilance), made up and
     * limited without DC (limitWithoutDc), into outLeft and outRight. gains, when given, is the make-up of
     * each sample instead of makeup.
     */
    void writeOutput(const float* sumLeft, const float* sumRight, const float* x, float* outLeft,
                     float* outRight, int count, const float* gains = nullptr) noexcept;
    /**
     * Limits count samples of both channels in place (softLimit) with the DC servo around the knee: below the
     * knee, a second-order high-pass at kDcBlockHz.
     */
    void limitWithoutDc(float* left, float* right, int count) noexcept;
    /** Tunes the wanted chord slots from basePitch, octave and intervals (chordVoiceFrequency). */
    void retuneChordVoices() noexcept;
    /**
     * Once per call, after the samples: resets each band, voice slot, the sibilance filter and the pitch
     * tracker's running values whose state is not finite or beyond kRunawayLevel, and silences the
     * numSamples just written when anything was reset (they may hold the runaway values). True when
     * something was reset. Of the tracker's history it checks the values written since ring position
     * ringFrom (where the call began), as that is where a runaway value enters it, and none when ringFrom is
     * negative (process passes -1 when the call's samples and the tracker's filters at its start were
     * bounded, so that it wrote no runaway value); of the voice slots, the
     * lanes they ran in during the call (none, when null: slots that did not run cannot run away); the bands
     * when checkBands is set (process sets it when the lanes were loaded in the call or took a sample
     * beyond kInputBound). process calls it only when these records' magnitudes, added up in one total,
     * come to more than half of kRunawayLevel, or when the bands or the history are to be checked.
     */
    bool recoverRunawayState(float* outLeft, float* outRight, int numSamples, int32_t ringFrom,
                             const VoiceLanes* voiceLanes, bool checkBands) noexcept;
    /** The tracker's history, filters and decimation as after preparation. */
    void resetTrackerHistory() noexcept;
    /** The tracked pitch as after preparation: no detection, base note 48. */
    void resetTrackedPitch() noexcept;
    /** carrierShape() for the present settings, computed again only when they moved. */
    const CarrierShape& currentCarrierShape() noexcept
    {
        if (ensemble != shapeEnsemble || wave != shapeWave || source != shapeSource
            || sampleRate != shapeRate)
            refreshCarrierShape();
        return carrierShapeCache;
    }
    /** carrierShapeCache and the settings it is for from the present settings. */
    void refreshCarrierShape() noexcept;

    /** The bands in the band kernel's form, kept between calls so that the coefficients are copied only
        when the bank changes; the band records stay the state of record. */
    BandLanes bandLanes;
    /** bankVersion and band count bandLanes were loaded for; a count of -1 before the first load. */
    uint32_t lanesVersion = 0;
    int32_t lanesBands = -1;
    /** The band records' filter states are older than the lanes' (syncBandRecords). */
    bool recordsBehind = false;

    /** The settings carrierShapeCache and the envelope coefficients were computed for; NaN before. */
    float shapeEnsemble = std::numeric_limits<float>::quiet_NaN();
    float shapeWave = std::numeric_limits<float>::quiet_NaN();
    int32_t shapeSource = -1;
    double shapeRate = 0.0;
    CarrierShape carrierShapeCache;
    /** The detected note and snap the smoothing goal (pitchGoal) was last rounded for, and that goal. */
    float goalNote = std::numeric_limits<float>::quiet_NaN();
    bool goalSnap = false;
    float goalValue = 0.0f;
    float coefficientsAttackMs = std::numeric_limits<float>::quiet_NaN();
    float coefficientsReleaseMs = std::numeric_limits<float>::quiet_NaN();
    double coefficientsRate = 0.0;

    // Crossfade after a change of band count (buildBank). The old bank needs no records of its own: it only
    // fades out, so its lanes are its whole state.

    /** The bank before the change, with its running state, while the crossfade lasts. */
    BandLanes fadeLanes;
    /** makeup of the old bank, linear factor. */
    float fadeMakeup = 1.0f;
    /** Samples over which the new bank's inputs fade in at sampleRate (kBankRampInSeconds). */
    int32_t fadeRampIn = 240;
    /** Samples of the new bank's warm-up at sampleRate (kBankWarmUpSeconds). */
    int32_t fadeWarmUp = 480;
    /** Samples of the warm-up and the crossfade at sampleRate, > fadeWarmUp. */
    int32_t fadeLength = 1440;
    /** Samples of the running crossfade done; fadeLength when none runs. */
    int32_t fadePosition = 1440;
    /** A band count asked for during a crossfade: buildBank runs again when it ends. */
    bool bankPending = false;
    /** process has run since prepare: from then on a change of band count crossfades. */
    bool audioRan = false;
    /** Working Q of the bank as last designed, for carrying levels over to a bank of other widths. */
    float bankQ = 1.0f;

    /** intervals as the last process call found them: a change is a new chord. */
    int32_t lastIntervals[kChordVoices] = { 0, kSilentInterval, kSilentInterval, kSilentInterval };
    /** The chord's last tuning: what it was worked out from and the frequency of each wanted slot, Hz. */
    struct ChordTuning
    {
        int32_t octave = std::numeric_limits<int32_t>::min();
        int32_t intervals[kChordVoices] = {};
        float basePitch = 0.0f;
        float freq[kChordVoices] = {};
    };
    ChordTuning chordTuning;
    /** Samples of a chord voice's fade-in at sampleRate (kChordOnsetSeconds), >= 1. */
    int32_t chordOnsetLength = 1920;
    /** Samples each chord slot has faded in since it started; chordOnsetLength when it sounds in full. */
    int32_t chordOnset[kChordVoices] = { 1920, 1920, 1920, 1920 };
    /**
     * Moves the sound of chord slot `slot` to a free slot of 4..7, released there, and leaves the chord slot
     * free; false, and nothing moved, when all four are in use.
     */
    bool handOverChordVoice(int slot) noexcept;
    /** Moves the peak level of chord slots that are fading in (chordOnset) on by count samples, in lanes. */
    void fadeInChordVoices(VoiceLanes& lanes, int count) noexcept;

    /** source as the last process call found it: a change is a new source. */
    int32_t lastSource = Midi;
    /** Samples left of the band sums' onset after a change of source (followSourceChange); 0 when none. */
    int32_t carrierOnsetLeft = 0;
    /** Samples of that onset's fade-out; 0 after a silent carrier. */
    int32_t carrierHandOver = 0;
    /** Warm-up and fade-in of that onset at sampleRate, samples. */
    [[nodiscard]] int32_t carrierOnsetWarmUp() const noexcept;
    [[nodiscard]] int32_t carrierOnsetLength() const noexcept;
    /** Every band's carrier level is below the least level a band gain divides by. */
    [[nodiscard]] bool carrierAtRest() const noexcept;
    /**
     * Starts the band sums' onset when the source changed while audio ran to a carrier that starts anew;
     * true when it started.
     */
    bool followSourceChange() noexcept;
    /**
     * The band sums of count samples through the onset (fading out, silent, fading in on raised cosines),
     * moved on by count.
     */
    void fadeInBandSums(float* sumLeft, float* sumRight, int count) noexcept;
    /** A crossfade between two banks runs. */
    [[nodiscard]] bool bankFading() const noexcept { return fadePosition < fadeLength; }
    /**
     * The old bank over the chunk beside the new one: sumLeft and sumRight, the new bank's sums, become the
     * blend of both banks (shares adding up to one), each under its own make-up, expressed under the gains
     * written to gains (the make-up moving from the old bank's to the new one's), which writeOutput applies.
     */
    void crossfadeBanks(const BandControls& controls, const float* x, const float* left, const float* right,
                        float* sumLeft, float* sumRight, float* gains, int count) noexcept;
};

} // namespace voc
