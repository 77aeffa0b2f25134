/*
 * Checks what surrounds the sound itself: accepted bus layouts, bus names and MIDI flags, the
 * state of a fresh instance, the figures prepareToPlay derives from sample rate and block size,
 * and destruction off the message thread. The tests read the engine's and output stage's members
 * directly instead of judging rendered audio. Where a member is not a readable figure in itself, a
 * helper measures it: filter coefficients become a gain at a frequency, a smoother becomes a count
 * of samples. Every test builds its own processors; the wrapper type for the next new plugin is
 * set outside any instance, so the last test puts it back straight after use.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <future>
#include <memory>
#include <thread>

using juce::AudioChannelSet;

namespace
{
// Counts outside 0 to 3 all become quadraphonic, including negative ones, so a caller must handle
// a "no such bus" marker before calling.
AudioChannelSet channels(int count)
{
    switch (count)
    {
        case 0:
            return AudioChannelSet::disabled();
        case 1:
            return AudioChannelSet::mono();
        case 2:
            return AudioChannelSet::stereo();
        case 3:
            return AudioChannelSet::createLCR();
        default:
            return AudioChannelSet::quadraphonic();
    }
}

/** Magnitude of one biquad section at frequency f. */
double sectionGain(const voc::Biquad& s, double f, double fs)
{
    // z1 is a delay of one sample at frequency f, a point on the unit circle; at a quarter of the
    // sample rate it is -j. Its square is the delay of two samples.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    // The leading 1.0 in the denominator means the section is stored with a0 normalised to 1, and
    // a1 and a2 enter with a plus sign. A filter that stored its feedback terms negated would give
    // a wrong magnitude here.
    return std::abs((double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2)
                    / (1.0 + double(s.a1) * z1 + double(s.a2) * z2));
}

/** Samples a smoother needs to reach a new target from a jump-set start. */
template <typename Smoother>
int rampLength(Smoother smoother, float from, float to)
{
    // The smoother came in by value, so the jump and the ramp run on a copy and the processor's
    // own smoother stays as preparation left it.
    smoother.setCurrentAndTargetValue(from);
    smoother.setTargetValue(to);
    int steps = 0;
    // The cap turns a ramp that never settles into a wrong count and a failed test instead of a
    // hang.
    while (smoother.isSmoothing() && steps < 1000000)
    {
        smoother.getNextValue();
        ++steps;
    }
    return steps;
}
} // namespace

TEST(ProcessorFrame, LayoutRule)
{
    struct LayoutRow
    {
        int mainIn, mainOut, side; // channel counts; side -1 means the layout has no second input bus
        bool accepted;
    };
    // Accepted rows have 0 to 2 main inputs, 1 or 2 outputs and a side bus that is absent,
    // disabled, mono or stereo. Each refused row breaks just one of these limits, so a failure
    // points at the limit concerned.
    constexpr LayoutRow rows[] = {
        { 2, 2, 0, true },  { 1, 2, 0, true },  { 2, 1, 0, true },  { 0, 2, 0, true },  { 1, 1, -1, true },
        { 2, 0, 0, false }, { 2, 3, 0, false }, { 2, 4, 0, false }, { 4, 2, 0, false }, { 3, 2, 0, false },
        { 2, 2, 1, true },  { 2, 2, 2, true },  { 2, 2, 3, false }, { 0, 1, 2, true },
    };
    VocoderProcessor processor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(juce::String(row.mainIn) + " in, " + juce::String(row.mainOut) + " out, side "
                     + juce::String(row.side));
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(channels(row.mainIn));
        // A side of 0 adds a second bus that is disabled, while -1 adds no bus at all; the rule
        // has to accept both forms.
        if (row.side >= 0)
            layout.inputBuses.add(channels(row.side));
        layout.outputBuses.add(channels(row.mainOut));
        EXPECT_EQ(processor.isBusesLayoutSupported(layout), row.accepted);
    }

    // With an empty output list there is no main output to look at, and the answer must still be a
    // plain refusal.
    juce::AudioProcessor::BusesLayout noOutputBus;
    noOutputBus.inputBuses.add(AudioChannelSet::stereo());
    EXPECT_FALSE(processor.isBusesLayoutSupported(noOutputBus));
}

TEST(ProcessorFrame, IdentityBusesAndMidi)
{
    VocoderProcessor processor;
    EXPECT_EQ(processor.getName(), "VESKA Vocoder");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 1.0);

    // The counts are asserted, not just expected, because getBus gives a null pointer for a bus
    // that does not exist and the lines below dereference it.
    ASSERT_EQ(processor.getBusCount(true), 2);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 1)->getName(), "Sidechain");
    EXPECT_TRUE(processor.getBus(true, 0)->isEnabledByDefault());
    EXPECT_FALSE(processor.getBus(true, 1)->isEnabledByDefault());
    EXPECT_EQ(processor.getBus(true, 1)->getDefaultLayout(), AudioChannelSet::stereo());
}

TEST(ProcessorFrame, FreshInstanceShowsNothingYet)
{
    VocoderProcessor processor;
    // This is the published engine count, not the parameter: the first program already asks for 24
    // bands, but no block has been processed yet.
    EXPECT_EQ(processor.bandCount.load(), 20);
    EXPECT_FLOAT_EQ(processor.inputLevelDb.load(), -100.0f);
    EXPECT_FLOAT_EQ(processor.outputLevelDb.load(), -100.0f);
    EXPECT_FLOAT_EQ(processor.matchGainDb.load(), 0.0f);
    // -1 marks "no note" here and in heldNotes, since 0 is a valid MIDI note number.
    EXPECT_FLOAT_EQ(processor.shownPitch.load(), -1.0f);
    for (auto& note : processor.heldNotes)
        EXPECT_EQ(note.load(), -1);
    for (auto& level : processor.bandLevels)
        EXPECT_FLOAT_EQ(level.load(), 0.0f);
    EXPECT_FALSE(processor.sidechainConnected.load());
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

TEST(ProcessorFrame, PreparationFiguresAcrossSampleRates)
{
    struct RateRow
    {
        double fs;
        int decimation;
        double sibilanceCorner;
    };
    // The decimation figures fit fs / 12000 rounded to the nearest whole number, but at least 1:
    // 88200 gives 7.35 and so 7, 18000 gives 1.5 and so 2. The corners fit the smaller of 5000 Hz
    // and 0.45 fs, which is 3600 Hz at 8000.
    constexpr RateRow rows[] = {
        { 8000, 1, 3600 },  { 11025, 1, 4961.25 }, { 16000, 1, 5000 },   { 18000, 2, 5000 },
        { 22050, 2, 5000 }, { 44100, 4, 5000 },    { 48000, 4, 5000 },   { 88200, 7, 5000 },
        { 96000, 8, 5000 }, { 176400, 15, 5000 },  { 192000, 16, 5000 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.fs);
        auto processor = testing_helpers::makePreparedProcessor(row.fs, 256);
        const auto& engine = processor->engine;
        EXPECT_EQ(engine.decimation, row.decimation);
        EXPECT_FLOAT_EQ(engine.trackerRate, static_cast<float>(row.fs / row.decimation));
        EXPECT_DOUBLE_EQ(engine.sampleRate, row.fs);

        // Each of the two high-pass sections is 3 dB down at its corner and passes the top octave.
        for (const auto& section : engine.sibilanceHp)
        {
            EXPECT_NEAR(sectionGain(section, row.sibilanceCorner, row.fs), std::sqrt(0.5), 0.01);
            // Two octaves below the corner a second-order section is down to about 1/16, or 0.06.
            // A first-order one would still pass about 0.24 and fail.
            EXPECT_LT(sectionGain(section, row.sibilanceCorner / 4.0, row.fs), 0.1);
        }
        // A per-sample decay with a time constant of 1.5 s, which is 72000 samples at 48 kHz. The
        // tolerance is far finer than float resolution near 1, so the coefficient has to be held
        // in double.
        EXPECT_NEAR(processor->outputStage.powerDecay, std::exp(-1.0 / (1.5 * row.fs)), 1e-15);
    }
}

TEST(ProcessorFrame, RampLengthsFollowTheSampleRate)
{
    struct RampRow
    {
        double fs;
        int fast, compare, match;
    };
    // The same times at both rates: 30 ms for fast, 20 ms for compare and 300 ms for match. At
    // 44100 that is 1323, 882 and 13230 samples.
    constexpr RampRow rows[] = { { 48000, 1440, 960, 14400 }, { 44100, 1323, 882, 13230 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.fs);
        auto processor = testing_helpers::makePreparedProcessor(row.fs, 512);
        EXPECT_EQ(rampLength(processor->outputStage.mixSmoothed, 0.0f, 1.0f), row.fast);
        EXPECT_EQ(rampLength(processor->outputStage.outputSmoothed, 0.0f, 1.0f), row.fast);
        EXPECT_EQ(rampLength(processor->outputStage.widthSmoothed, 0.0f, 1.0f), row.fast);
        EXPECT_EQ(rampLength(processor->outputStage.compareSmoothed, 0.0f, 1.0f), row.compare);
        EXPECT_EQ(rampLength(processor->outputStage.matchSmoothed, 1.0f, 2.0f), row.match);
    }
}

TEST(ProcessorFrame, SmoothersStartAtTheParameterValuesWithoutARamp)
{
    VocoderProcessor processor;
    testing_helpers::setPlain(processor, "mix", 40.0f);
    testing_helpers::setPlain(processor, "width", 75.0f);
    testing_helpers::setPlain(processor, "output", -6.0f);
    testing_helpers::setPlain(processor, "compare", 1.0f);
    // Preparation comes after the parameter changes, so it must jump the smoothers to these
    // values; a ramp would make playback start with an audible slide.
    processor.prepareToPlay(48000.0, 512);

    EXPECT_FALSE(processor.outputStage.mixSmoothed.isSmoothing());
    EXPECT_NEAR(processor.outputStage.mixSmoothed.getCurrentValue(), 0.4f, 1e-6f);
    EXPECT_NEAR(processor.outputStage.widthSmoothed.getCurrentValue(), 0.75f, 1e-6f);
    // The output parameter is in decibels and the smoother holds a linear gain: 10^(-6/20) is
    // 0.501187. Mix and width go from percent to a fraction.
    EXPECT_NEAR(processor.outputStage.outputSmoothed.getCurrentValue(), 0.501187f, 1e-5f);
    EXPECT_FLOAT_EQ(processor.outputStage.compareSmoothed.getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ(processor.outputStage.matchSmoothed.getCurrentValue(), 1.0f);
    EXPECT_EQ(processor.outputStage.dryPower, 0.0);
    EXPECT_EQ(processor.outputStage.wetPower, 0.0);
}

TEST(ProcessorFrame, PreparationSizesScratchBuffersAndResetsEngineSettings)
{
    auto processor = testing_helpers::makePreparedProcessor(44100.0, 300);
    EXPECT_EQ(processor->dryBuffer.getNumChannels(), 2);
    EXPECT_EQ(processor->wetBuffer.getNumChannels(), 2);
    EXPECT_EQ(processor->voiceBuffer.getNumChannels(), 1);
    EXPECT_EQ(processor->dryBuffer.getNumSamples(), 300);
    EXPECT_EQ(processor->voiceBuffer.getNumSamples(), 300);

    const auto& engine = processor->engine;
    // These are the engine's own starting settings, not those of the first program, which has 24
    // bands and a release of 90 ms.
    EXPECT_EQ(engine.bands, 20);
    EXPECT_EQ(engine.activeBands, 20);
    EXPECT_FLOAT_EQ(engine.releaseMs, 60.0f);
    // One-pole coefficients of the form exp(-1 / (seconds * rate)): an attack of 2 ms is 88.2
    // samples, giving about 0.9887. Release uses 60 ms and the carrier 10 ms.
    EXPECT_FLOAT_EQ(engine.attackCoef, std::exp(-1.0f / (0.002f * 44100.0f)));
    EXPECT_FLOAT_EQ(engine.releaseCoef, std::exp(-1.0f / (0.06f * 44100.0f)));
    EXPECT_FLOAT_EQ(engine.carrierCoef, std::exp(-1.0f / (0.01f * 44100.0f)));

    // A second preparation with a smaller block keeps the larger allocation but uses the new size.
    processor->prepareToPlay(48000.0, 64);
    EXPECT_EQ(processor->dryBuffer.getNumSamples(), 64);
}

TEST(ProcessorFrame, PreparationKeepsTheLiveValues)
{
    auto processor = testing_helpers::makePreparedProcessor();
    // Values unlike those of a fresh instance, so that a preparation which reset them would show.
    processor->inputLevelDb = -12.0f;
    processor->bandLevels[3] = 0.25f;
    processor->heldNotes[0] = 60;
    processor->prepareToPlay(96000.0, 128);
    EXPECT_FLOAT_EQ(processor->inputLevelDb.load(), -12.0f);
    EXPECT_FLOAT_EQ(processor->bandLevels[3].load(), 0.25f);
    EXPECT_EQ(processor->heldNotes[0].load(), 60);
}

/**
 * Destroyed off the message thread, as JUCE's LV2 wrapper does, the processor holds the message thread
 * still until it is gone, so the parameter tree's timer cannot fire into it half-way; in other wrappers
 * it does not wait for the message thread at all.
 */
TEST(ProcessorFrame, DestructionOffTheMessageThreadWaitsForItOnlyUnderLv2)
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    for (const Wrapper wrapper :
         { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3,
           juce::AudioProcessor::wrapperType_Undefined })
    {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(wrapper));
        // The type is picked up while the processor is constructed, so it has to be set before the
        // constructor runs and restored right after it.
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        auto processor = std::make_unique<VocoderProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(processor->wrapperType, wrapper);
        // Leaves the parameter tree a changed value to pass on, so its timer has work pending when
        // the destruction begins.
        testing_helpers::setPlain(*processor, paramid::formant, 5.0f);

        // Shared with the host's thread, which outlives this test when the destruction never ends.
        struct Destruction
        {
            std::unique_ptr<VocoderProcessor> processor;
            std::promise<void> ended;
        };
        auto destruction = std::make_shared<Destruction>();
        destruction->processor = std::move(processor);
        auto ended = destruction->ended.get_future();
        std::thread host(
            [destruction]
            {
                // The promise is fulfilled only after reset returns, so a ready future means the
                // destructor has run to its end.
                destruction->processor.reset();
                destruction->ended.set_value();
            });
        const auto hasEnded = [&]
        { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };

        // The message thread (this one) is busy elsewhere, dispatching nothing.
        if (wrapper == juce::AudioProcessor::wrapperType_LV2)
        {
            // Only a destruction that does not wait can end meanwhile, however long the wait here.
            EXPECT_FALSE(ended.wait_for(std::chrono::milliseconds(400)) == std::future_status::ready)
                << "destroyed while the message thread dispatched nothing";
            // waitUntil lets this thread dispatch messages again while it polls, which is what the
            // blocked destructor is waiting for.
            EXPECT_TRUE(testing_helpers::waitUntil(hasEnded))
                << "not destroyed within 30 s of the message thread dispatching again";
        }
        else
        {
            // However slowly the machine runs, this destruction needs nothing of the message thread.
            EXPECT_TRUE(ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
                << "not destroyed within 30 s while the message thread dispatched nothing";
            (void) testing_helpers::waitUntil(hasEnded); // a faulty one ends once messages run
        }
        // Joining a thread stuck in the destructor would hang the whole run, and destroying a
        // joinable std::thread ends the program. A stuck one is therefore detached; its captured
        // shared pointer keeps the processor and promise alive.
        if (hasEnded())
            host.join();
        else
            host.detach();
    }
}
