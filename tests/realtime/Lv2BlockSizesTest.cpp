// Hosts cut their cycles at loop points and automation, so an LV2 plug-in is run with any length up
// to the maximum it was told at instantiation, in any order, and now and then with more than that.
// Through the built LV2 binary (JUCE's LV2 host on this side, the framework's LV2 wrapper around the
// processor) none of these runs may allocate on the audio thread, and a run longer than announced
// must sound as the same run cut at the announced length.
// Linked into veska_realtime_tests, whose allocator counts.

#include "AllocationCounter.h"
#include "AudioTestUtils.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>

namespace
{
constexpr double kFs = 48000.0;
constexpr int kLongestRun = 4096;

/** The built LV2 in the MIDI source, played a sung vowel; every run holds a note-on and the
    note-off of another. */
class Lv2Player
{
public:
    explicit Lv2Player(int announcedBlock)
    {
        hosttest::PluginLoader loader;
        plugin = loader.load("LV2", kFs, announcedBlock, error);
        if (plugin == nullptr)
            return;
        plugin->prepareToPlay(kFs, announcedBlock);
        auto* source = hosttest::parameterNamed(*plugin, "Source");
        if (source == nullptr)
        {
            error = "no Source parameter";
            return;
        }
        source->setValueNotifyingHost(2.0f / 3.0f); // MIDI, third of the four choices
        channels = juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        buffer.setSize(channels, kLongestRun);
        voice = audio_test::steadyVowel(185.0, kFs, 4 * kLongestRun);
        midi.ensureSize(4096);
    }

    [[nodiscard]] bool loaded() const { return plugin != nullptr && error.isEmpty(); }

    /** A note-on or note-off at a sample offset of the run. */
    struct Note
    {
        int at;
        int key;
        bool on;
    };

    /** One run of length samples with the given notes, processed inside watch(call). Returns the
        first output channel's samples. The voice is read on from where the run before stopped. */
    std::vector<float> run(int length, std::initializer_list<Note> notes,
                           const std::function<void(const std::function<void()>&)>& watch)
    {
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                block.setSample(ch, i, voice[static_cast<size_t>(position + i) % voice.size()]);
        position = static_cast<int>(static_cast<size_t>(position + length) % voice.size());
        midi.clear();
        for (const auto& note : notes)
            midi.addEvent(note.on ? juce::MidiMessage::noteOn(1, note.key, juce::uint8(90))
                                  : juce::MidiMessage::noteOff(1, note.key),
                          note.at);
        watch([&] { plugin->processBlock(block, midi); });
        return { block.getReadPointer(0), block.getReadPointer(0) + length };
    }

    juce::String error;

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int channels = 0;
    juce::AudioBuffer<float> buffer;
    std::vector<float> voice;
    int position = 0;
    juce::MidiBuffer midi;
};

void unwatched(const std::function<void()>& call)
{
    call();
}

class Lv2RunLengths : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};

struct RunPattern
{
    const char* name;
    int announcedBlock;
    int runs;
    int (*length)(int run, std::mt19937& random);
};

const RunPattern kPatterns[] = {
    { "alternating 64 and 128", kLongestRun, 2000,
      [](int run, std::mt19937&) { return run % 2 == 0 ? 64 : 128; } },
    { "random 1 to 4096", kLongestRun, 2000,
      [](int, std::mt19937& random) { return std::uniform_int_distribution<int>(1, kLongestRun)(random); } },
    { "1000 where 256 was announced, between runs of 256", 256, 200,
      [](int run, std::mt19937&) { return run % 2 == 0 ? 1000 : 256; } },
};

TEST_F(Lv2RunLengths, NoRunLengthAllocates)
{
    for (const auto& pattern : kPatterns)
    {
        SCOPED_TRACE(pattern.name);
        Lv2Player player(pattern.announcedBlock);
        ASSERT_TRUE(player.loaded()) << player.error.toStdString();
        std::mt19937 random(20240531);
        const auto play = [&](int run, const std::function<void(const std::function<void()>&)>& watch)
        {
            const int length = pattern.length(run, random);
            const int key = 48 + run % 24;
            const auto output = player.run(
                length, { { (run * 37) % length, key, true }, { (run * 53) % length, key - 5, false } },
                watch);
            return *std::max_element(output.begin(), output.end());
        };

        // Warm-up in the same pattern: first-use sizing and the parameter hand-over.
        for (int run = 0; run < 16; ++run)
            play(run, unwatched);
        int counted = 0;
        float peak = 0.0f;
        for (int run = 16; run < 16 + pattern.runs; ++run)
            peak = std::max(peak, play(run, [&](const std::function<void()>& call)
                                       { counted += realtime::allocationsOnThisThread(call); }));
        EXPECT_EQ(counted, 0) << "allocations in " << pattern.runs << " runs";
        EXPECT_GT(peak, 0.0f) << "the plug-in must really have processed";
    }
}

// A run longer than announced goes through in pieces of the announced length: the notes inside it
// must land where they would in those pieces run one by one.
TEST_F(Lv2RunLengths, ALongRunSoundsAsItsPiecesRunOneByOne)
{
    Lv2Player whole(256);
    Lv2Player pieces(256);
    ASSERT_TRUE(whole.loaded()) << whole.error.toStdString();
    ASSERT_TRUE(pieces.loaded()) << pieces.error.toStdString();

    std::vector<float> wholeOutput, piecesOutput;
    const auto append = [](std::vector<float>& to, const std::vector<float>& part)
    { to.insert(to.end(), part.begin(), part.end()); };
    for (int run = 0; run < 20; ++run)
    {
        // Note-on at 600 (the third piece, at 88), the run before's note off at 900 (the fourth, at 132).
        const int key = 48 + run % 24;
        const int previousKey = 48 + (run + 23) % 24;
        append(wholeOutput, whole.run(1000, { { 600, key, true }, { 900, previousKey, false } }, unwatched));
        append(piecesOutput, pieces.run(256, {}, unwatched));
        append(piecesOutput, pieces.run(256, {}, unwatched));
        append(piecesOutput, pieces.run(256, { { 88, key, true } }, unwatched));
        append(piecesOutput, pieces.run(232, { { 132, previousKey, false } }, unwatched));
    }
    ASSERT_EQ(wholeOutput.size(), piecesOutput.size());
    int firstDifference = -1;
    for (size_t i = 0; i < wholeOutput.size() && firstDifference < 0; ++i)
        if (wholeOutput[i] != piecesOutput[i])
            firstDifference = static_cast<int>(i);
    EXPECT_EQ(firstDifference, -1) << "the long runs differ from their pieces from sample "
                                   << firstDifference;
    EXPECT_GT(*std::max_element(wholeOutput.begin(), wholeOutput.end()), 0.0f);
}
} // namespace
