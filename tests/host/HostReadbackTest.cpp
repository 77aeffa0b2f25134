// What a host reads back through its own parameter objects after it restores a saved state or
// changes the program: the values the plug-in now holds, not the ones the host had set before.
// A host shows these values, draws its automation lanes from them and saves them in its project.

#include "HostTestSupport.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
/** One of our parameters as the host sees it: its name, and how many steps its normalised range has
    (0 for a continuous one, whose legal values are not evenly spaced when skewed). */
struct Shape
{
    const char* name;
    int steps;
    bool skewed = false;
};

// Steps from each parameter's range and interval: Robot Note 24..72 by 1, Formant -12..12 by 0.1,
// Width 0..150 by 0.1, Output -24..24 by 0.1; Attack and Release are skewed ranges.
constexpr Shape kShapes[] = {
    { "Source", 3 },       { "Chord", 7 },        { "Robot Note", 48 },   { "Bands", 5 },
    { "Formant", 240 },    { "Wave", 1000 },      { "Noise", 1000 },      { "Ensemble", 1000 },
    { "Octave", 4 },       { "Attack", 0, true }, { "Release", 0, true }, { "Sibilance", 1000 },
    { "Resonance", 1000 }, { "Snap", 1 },         { "Hold", 1 },          { "Mix", 1000 },
    { "Width", 1500 },     { "Output", 480 },     { "Gain Match", 1 },    { "Compare (Dry)", 1 },
};

bool isSwitchOrChoice(const Shape& shape)
{
    return shape.steps > 0 && shape.steps < 10;
}

/** The normalised value the plug-in holds after a host set the given one: the nearest legal step.
    JUCE's LV2 host sends an integer parameter as the plain value truncated, (int32_t) 6.98 being 6,
    so there a choice lands on the step below. */
float legalValue(const Shape& shape, float normalised, bool truncatesChoices)
{
    if (shape.steps == 0)
        return normalised;
    const float step = normalised * float(shape.steps);
    const bool truncated = truncatesChoices && shape.steps > 1 && isSwitchOrChoice(shape);
    return (truncated ? std::floor(step) : std::round(step)) / float(shape.steps);
}

/** The output gain, gain match and compare belong to the performance, not to a program. */
bool isKeptByPrograms(const Shape& shape)
{
    return juce::StringArray{ "Output", "Gain Match", "Compare (Dry)" }.contains(shape.name);
}

/** Near the start of a skewed range one 0.1 ms (or 1 ms) step spans 0.063 of the normalised range:
    (0.1 / 99.5)^0.4 for Attack, (1 / 990)^0.4 for Release; a value snaps by at most half of that. */
float tolerance(const Shape& shape)
{
    return shape.skewed ? 0.032f : 1.0e-4f;
}

/** A value the host should show, and how far from it the host may be. */
struct Expected
{
    float value;
    float tolerance;
};

/** The program's values as the processor in this process holds them after loading it, normalised
    as the host normalises them: an LV2 host knows only a parameter's minimum and maximum, so a skewed
    range reads as a straight line between them. */
std::vector<float> programValuesInProcess(int program, bool linearRanges)
{
    VocoderProcessor processor;
    processor.setCurrentProgram(program);
    std::vector<float> values;
    for (const auto& shape : kShapes)
        for (auto* parameter : processor.getParameters())
            if (parameter->getName(100) == shape.name)
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
                const auto& range = ranged->getNormalisableRange();
                const float plain = ranged->convertFrom0to1(parameter->getValue());
                values.push_back(linearRanges ? (plain - range.start) / (range.end - range.start)
                                              : parameter->getValue());
            }
    return values;
}
class HostReadback : public ::testing::TestWithParam<const char*>
{
protected:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

    void SetUp() override
    {
        juce::String error;
        plugin = loader.load(GetParam(), 48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->prepareToPlay(48000.0, 512);
        for (const auto& shape : kShapes)
        {
            auto* parameter = hosttest::parameterNamed(*plugin, shape.name);
            ASSERT_NE(parameter, nullptr) << shape.name;
            parameters.push_back(parameter);
        }
        audioThread = std::thread([this] { processUntilStopped(); });
    }

    void TearDown() override
    {
        stopAudio = true;
        if (audioThread.joinable())
            audioThread.join();
    }

    /** The host's audio thread: blocks of silence, paced at about one a millisecond, while the test
        works on the message thread as a user at the host's controls would. */
    void processUntilStopped()
    {
        juce::AudioBuffer<float> audio(
            juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        while (!stopAudio)
        {
            audio.clear();
            midi.clear();
            {
                // Under the instance's callback lock, as a host's audio callback runs it (JUCE's
                // AudioProcessorPlayer does): JUCE's LV2 host writes the plug-in's ports under that
                // lock while it restores a state, and a run beside it would read them half-written.
                const juce::ScopedLock hold(plugin->getCallbackLock());
                plugin->processBlock(audio, midi);
            }
            ++blocksProcessed;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /** Lets the host run for a moment, as it does between a user's actions: its audio thread
        processes the given number of blocks (about a millisecond each) while its message loop runs,
        so what the plug-in's audio callback reported has reached the host's controller. JUCE's host
        forwards those reports from a 60 Hz timer: one still waiting would land after a later change. */
    void letTheHostRun(int blocks)
    {
        const int target = blocksProcessed + blocks;
        ASSERT_TRUE(testing_helpers::waitUntil([&] { return blocksProcessed >= target; }))
            << "the audio thread processed " << blocksProcessed - (target - blocks) << " of " << blocks
            << " blocks in 30 s";
        testing_helpers::deliverPostedMessages();
    }

    static bool isLv2() { return juce::String(GetParam()) == "LV2"; }

    /** Sets every parameter through the host to a random normalised value; returns the values. */
    std::vector<float> setAllAtRandom(std::mt19937& random)
    {
        letTheHostRun(40);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        std::vector<float> values;
        for (auto* parameter : parameters)
        {
            values.push_back(uniform(random));
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost(values.back());
            parameter->endChangeGesture();
        }
        letTheHostRun(40);
        return values;
    }

    /** Lets the host run until it shows the expected values (a host learns of some changes only
        through its message loop or its audio thread), or until it has run long enough to have
        shown them: then the values it shows are what it makes of the change, and each one off is
        named. How long is counted in what carries the values, not in time, so a busy machine only
        takes longer: blocks of its audio thread, and ticks of a timer as fast as the ones JUCE's
        hosts forward a plug-in's reports from, served by the same timer thread. */
    testing::AssertionResult hostShows(const std::vector<Expected>& expected)
    {
        auto showsAll = [&]
        {
            for (size_t i = 0; i < expected.size(); ++i)
                if (std::abs(parameters[i]->getValue() - expected[i].value) > expected[i].tolerance)
                    return false;
            return true;
        };
        const int blocksAtStart = blocksProcessed, ticksAtStart = ticks.count;
        auto hadItsChance = [&] {
            return blocksProcessed - blocksAtStart >= kBlocksToShow
                   && ticks.count - ticksAtStart >= kTicksToShow;
        };
        // The time limit only ends a run whose host has stopped altogether.
        const bool ran = testing_helpers::waitUntil([&] { return showsAll() || hadItsChance(); }, 120000);
        if (showsAll())
            return testing::AssertionSuccess();
        auto failure = testing::AssertionFailure();
        if (!ran)
            failure << "the host did not run " << kBlocksToShow << " blocks and " << kTicksToShow
                    << " timer ticks within 120 s; ";
        failure << "after " << blocksProcessed - blocksAtStart << " blocks and " << ticks.count - ticksAtStart
                << " timer ticks the host shows";
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const float shown = parameters[i]->getValue();
            if (std::abs(shown - expected[i].value) > expected[i].tolerance)
                failure << "\n  " << kShapes[i].name << " " << shown << ", expected " << expected[i].value
                        << " +- " << expected[i].tolerance;
        }
        return failure;
    }

    /** After a program change: the program's values, and what a program leaves alone on the step it
        was on, shown either as the host set it or as the plug-in holds it. */
    static std::vector<Expected> programExpectations(int program, const std::vector<float>& before)
    {
        const auto values = programValuesInProcess(program, isLv2());
        std::vector<Expected> expected;
        for (size_t i = 0; i < std::size(kShapes); ++i)
        {
            const auto& shape = kShapes[i];
            if (isKeptByPrograms(shape))
                expected.push_back({ legalValue(shape, before[i], isLv2()), 0.5f / float(shape.steps) });
            else
                expected.push_back({ values[i], 1.0e-4f });
        }
        return expected;
    }

    hosttest::PluginLoader loader;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<juce::AudioProcessorParameter*> parameters;
    std::thread audioThread;
    std::atomic<bool> stopAudio{ false };
    std::atomic<int> blocksProcessed{ 0 };
    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;

    struct TimerTicks : juce::Timer
    {
        TimerTicks() { startTimerHz(60); }
        ~TimerTicks() override { stopTimer(); }
        void timerCallback() override { ++count; }
        int count = 0;
    } ticks;
    // What a host needs to show a change is a few blocks and ticks; these are many times that.
    static constexpr int kBlocksToShow = 500, kTicksToShow = 30;
};

} // namespace

TEST_P(HostReadback, ARestoredStateShowsItsOwnValuesNotTheOnesSetSince)
{
    constexpr unsigned kSeeds[] = { 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };
    constexpr size_t kCount = std::size(kShapes);
    // For each switch and choice: seeds where the value set after the save landed on the same step
    // as the saved one, and where it landed on another.
    std::array<int, kCount> sameStep{}, otherStep{};

    for (const unsigned seed : kSeeds)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto saved = setAllAtRandom(random);
        juce::MemoryBlock state;
        plugin->getStateInformation(state);

        const auto since = setAllAtRandom(random);
        plugin->setStateInformation(state.getData(), int(state.getSize()));

        std::vector<Expected> expected;
        for (size_t i = 0; i < kCount; ++i)
        {
            const auto& shape = kShapes[i];
            expected.push_back({ legalValue(shape, saved[i], isLv2()), tolerance(shape) });
            if (isSwitchOrChoice(shape))
                ++(legalValue(shape, since[i], isLv2()) == expected.back().value ? sameStep : otherStep)[i];
        }
        ASSERT_TRUE(hostShows(expected)) << "restoring the state saved with seed " << seed;
    }

    for (size_t i = 0; i < kCount; ++i)
        if (isSwitchOrChoice(kShapes[i]))
        {
            EXPECT_GT(sameStep[i], 0) << kShapes[i].name << ": no seed restores the step set since";
            EXPECT_GT(otherStep[i], 0) << kShapes[i].name << ": no seed restores another step";
        }
}

TEST_P(HostReadback, AProgramChangeShowsTheProgramsValues)
{
    std::mt19937 random(7);
    // From the second program round to the first: JUCE's VST3 wrapper ignores a change to the
    // program already loaded, and the plug-in starts on the first.
    for (int step = 1; step <= 11; ++step)
    {
        const int program = step % 11;
        const auto name = kPresets[size_t(program)].name;
        SCOPED_TRACE(name);
        const auto before = setAllAtRandom(random);

        const int index = hosttest::programNamed(*plugin, name);
        ASSERT_GE(index, 0);
        plugin->setCurrentProgram(index);
        ASSERT_TRUE(hostShows(programExpectations(program, before))) << "after loading " << name;
        EXPECT_EQ(plugin->getCurrentProgram(), index);
    }
}

TEST_P(HostReadback, RobotVoiceShowsTheRobotOnC3)
{
    std::mt19937 random(11);
    const auto before = setAllAtRandom(random);
    plugin->setCurrentProgram(hosttest::programNamed(*plugin, "Robot Voice"));
    ASSERT_TRUE(hostShows(programExpectations(1, before)));

    auto* source = hosttest::parameterNamed(*plugin, "Source");
    auto* note = hosttest::parameterNamed(*plugin, "Robot Note");
    EXPECT_EQ(source->getValue(), 0.0f);
    EXPECT_NEAR(note->getValue(), 0.5f, 1.0e-4f); // note 48 in the middle of 24..72
    if (!isLv2())                                 // an LV2 host shows plain numbers, not the plug-in's texts
    {
        EXPECT_EQ(source->getText(source->getValue(), 32), "Robot");
        EXPECT_EQ(note->getText(note->getValue(), 32), "C3");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostReadback, ::testing::Values("VST3", "LV2"));
