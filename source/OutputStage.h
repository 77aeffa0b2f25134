#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One block's output settings, in the parameters' own units. */
struct OutputSettings
{
    /** Stereo width, percent 0..150: 0 is mono, 100 leaves the image as it is. */
    float widthPercent = 100.0f;
    /** Share of the processed signal, percent, in an equal-power crossfade with the dry input. */
    float mixPercent = 100.0f;
    /** Output gain in dB; it scales everything that leaves, the compare signal included. */
    float outputDb = 0.0f;
    /** Levels the processed share to the dry input's loudness. */
    bool gainMatch = false;
    /** Puts the dry input in place of the processed signal. */
    bool compare = false;
};

/** Peak of two channels in dBFS, floored at -100 dB. */
[[nodiscard]] float peakDecibels(const float* left, const float* right, int numSamples) noexcept;

/** Largest magnitude in two channels; 0 for no samples. */
[[nodiscard]] float peakMagnitude(const float* left, const float* right, int numSamples) noexcept;

/** A peak magnitude in dBFS, floored at -100 dB (silence and a NaN included). */
[[nodiscard]] float peakToDecibels(float peak) noexcept;

/** What follows the engine: width, mix, gain match, compare and output gain, and the output meter.
    Each setting glides to a new value (30 ms; compare 20 ms, gain match 0.3 s), so nothing clicks. */
class OutputStage
{
public:
    /** Sizes the glides for the rate and starts every one at rest on the given settings. */
    void prepare(double sampleRate, const OutputSettings& settings);

    /** Turns the processed block in left and right into the output, in place; dryLeft and dryRight
        hold the dry input of the same block. */
    void process(float* left, float* right, const float* dryLeft, const float* dryRight, int numSamples,
                 const OutputSettings& settings) noexcept
    {
        // Most blocks: the settings are the last block's and nothing glides, so no glide can start and
        // every gain is the one the last block ended on. Tested in the caller, so that such a block
        // calls straight into the lean path.
        if (resting && settings.widthPercent == restingSettings.widthPercent
            && settings.mixPercent == restingSettings.mixPercent
            && settings.outputDb == restingSettings.outputDb
            && settings.gainMatch == restingSettings.gainMatch && settings.compare == restingSettings.compare)
            processResting(left, right, dryLeft, dryRight, numSamples);
        else
            processGliding(left, right, dryLeft, dryRight, numSamples, settings);
    }

    /** The gain-match correction applied at the end of the last block in dB; 0 while it is off. */
    [[nodiscard]] float matchGainDb() const noexcept;

    /** The output's peak in the last block in dBFS, floored at -100 dB. */
    [[nodiscard]] float outputPeakDb() const noexcept { return peakToDecibels(lastOutputPeak); }

    /** The output's largest magnitude in the last block; 0 after an empty one. */
    [[nodiscard]] float outputPeak() const noexcept { return lastOutputPeak; }

    // Open to the tests, which read the glides and the level averages.
    juce::SmoothedValue<float> mixSmoothed{ 0.0f };
    juce::SmoothedValue<float> outputSmoothed{ 0.0f };
    juce::SmoothedValue<float> widthSmoothed{ 0.0f };
    juce::SmoothedValue<float> compareSmoothed{ 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchSmoothed{ 1.0f };

    /** Mean squares of the dry input and the processed signal, averaged over about 1.5 s. */
    double dryPower = 0.0;
    double wetPower = 0.0;
    /** Share of the power averages kept per sample. */
    double powerDecay = 0.0;

    /** One block's sums of squares, and the dry samples' bits OR-ed together. */
    struct PowerSums
    {
        double dry = 0.0;
        double wet = 0.0;
        uint32_t dryBits = 0;
        /** Largest magnitude of the mixed output where the pass took it, else negative. */
        float wetPeak = -1.0f;
    };

private:
    void processResting(float* left, float* right, const float* dryLeft, const float* dryRight,
                        int numSamples) noexcept;
    void processGliding(float* left, float* right, const float* dryLeft, const float* dryRight,
                        int numSamples, const OutputSettings& settings) noexcept;
    void applyWidth(float* left, float* right, int numSamples) noexcept;
    void applyMix(float* left, float* right, const float* dryLeft, const float* dryRight,
                  int numSamples) noexcept;
    [[nodiscard]] static PowerSums sumPowers(const float* left, const float* right, const float* dryLeft,
                                             const float* dryRight, int numSamples) noexcept;
    // Inline in process, the one caller, so that a small block pays no calls for them.
    [[nodiscard, gnu::always_inline]] inline PowerSums widenMixAndSum(float* left, float* right,
                                                                      const float* dryLeft,
                                                                      const float* dryRight,
                                                                      int numSamples) noexcept;
    [[gnu::always_inline]] inline void updatePowerAverages(const PowerSums& sums, const float* left,
                                                           const float* right, const float* dryLeft,
                                                           const float* dryRight, int numSamples) noexcept;
    [[nodiscard]] float gainMatchGain() const noexcept;
    /** The gain-match, compare and output gains on the output; returns its peak (knownPeak where the
        gains leave it as it is and knownPeak is not negative). */
    float applyFinalBlend(float* left, float* right, const float* dryLeft, const float* dryRight,
                          int numSamples, float knownPeak) noexcept;

    /** The mix's wet and dry shares at rest, sin and cos of the share's quarter turn. */
    struct MixShares
    {
        float wet = 1.0f;
        float dry = 0.0f;
    };
    /** The shares for mix share m, taken from the last call's when m is the same: they change only
        while the mix glides, and a short block's samples cost less than the sine and cosine. */
    [[nodiscard]] MixShares restingMixShares(float m) noexcept;
    /** The output gain for outputDb, likewise from the last call's while the setting holds. */
    [[nodiscard]] float outputGain(float outputDb) noexcept;
    /** Share of the power averages kept over numSamples, likewise for the same block length. */
    [[nodiscard]] double blockDecay(int numSamples) noexcept;

    float sharesFor = -1.0f;
    MixShares shares;
    float gainFor = 0.0f;
    float gain = 1.0f;
    int decayFor = -1;
    double decay = 1.0;

    /** True after a block that ended with nothing gliding and gain match off: a block on the same
        settings then takes the resting path, on the gains that block ended on. */
    bool resting = false;
    OutputSettings restingSettings;
    /** The resting gains leave the mixed signal as it is: unit gains, no compare. */
    bool restingAtUnity = false;

    // Kept linear: the decibels are taken only when read, which the editor does far less often than a
    // host with small blocks calls.
    bool lastGainMatch = false;
    float lastMatchGain = 1.0f;
    float lastOutputPeak = 0.0f;
};
