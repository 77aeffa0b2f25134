// The editor opened and closed again and again while the audio thread processes with moving
// parameters and the message thread loads programs and saved states: no crash, no data race
// (run under ThreadSanitizer to prove the second), and the audio stays finite.

#include "EditorFixture.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 256;

/** The host's audio thread: a voice-like tone in, MIDI notes, and automation on every parameter. */
class AudioThread
{
public:
    explicit AudioThread(VocoderProcessor& p)
        : processor(p)
        , thread([this] { run(); })
    {
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    [[nodiscard]] int blocks() const { return blockCount.load(); }
    [[nodiscard]] bool outputStayedFinite() const { return finite.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        juce::Random random(7);
        const auto& parameters = processor.getParameters();
        double phase = 0.0;

        for (int block = 0; !stop; ++block)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                // 220 Hz with a few harmonics and a slow swell, like a sung vowel.
                const double swell = 0.5 + 0.5 * std::sin(0.0005 * (double) (block * kBlock + i));
                const float s = (float) (swell * 0.3
                                         * (std::sin(phase) + 0.5 * std::sin(2.0 * phase)
                                            + 0.25 * std::sin(3.0 * phase)));
                buffer.setSample(0, i, s);
                buffer.setSample(1, i, s);
                phase += juce::MathConstants<double>::twoPi * 220.0 / kSampleRate;
            }

            midi.clear();
            if (block % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, 0.8f), 17);
            if (block % 8 == 5)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 3);

            // Host automation arrives on the audio thread, as many hosts send it.
            auto* parameter = parameters[block % parameters.size()];
            parameter->setValueNotifyingHost(random.nextFloat());

            processor.processBlock(buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < kBlock; ++i)
                    if (!std::isfinite(buffer.getSample(channel, i)))
                        finite = false;
            blockCount = block + 1;
        }
    }

    VocoderProcessor& processor;
    std::atomic<bool> stop{ false };
    std::atomic<int> blockCount{ 0 };
    std::atomic<bool> finite{ true };
    std::thread thread;
};

} // namespace

TEST(EditorUnderLoad, OpensAndClosesWhileAudioRunsAndProgramsAndStatesLoad)
{
    auto processor = testing_helpers::makePreparedProcessor(kSampleRate, kBlock);
    juce::MemoryBlock saved;
    processor->setCurrentProgram(3);
    processor->getStateInformation(saved);

    AudioThread audio(*processor);

    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        auto editor = std::make_unique<VocoderEditor>(*processor);

        // Its own timer runs while messages are pumped; direct ticks add more of them.
        for (int t = 0; t < 4; ++t)
        {
            editor->timerCallback();
            testing_helpers::pumpMessages(5);
        }
        if (round % 3 == 0)
            (void) editortest::render(*editor);

        if (round % 2 == 0)
            processor->setCurrentProgram(round % processor->getNumPrograms());
        else
            processor->setStateInformation(saved.getData(), (int) saved.getSize());
        editor->presetBox.setSelectedId(1 + (round * 5) % 11, juce::sendNotificationSync);

        testing_helpers::pumpMessages(5);
        editor.reset();
    }

    EXPECT_GT(audio.blocks(), 0);
    EXPECT_TRUE(audio.outputStayedFinite());
}
