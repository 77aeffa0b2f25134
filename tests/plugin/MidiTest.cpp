// MIDI note handling in processBlock: slot choice and stealing, releases, the all-off controllers,
// pitches and velocities, held notes, and MIDI outside the MIDI source.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;

/** A processor in the MIDI source, fed a vowel so that a sounding slot is also heard. */
class MidiNotes : public ::testing::Test
{
protected:
    void SetUp() override { processor = makeProcessor(kMidiChoice, kFs, kBlock); }

    /** One block of vowel with the given messages, all at sample position 0 unless placed. */
    void play(std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        playBlock(midi);
    }

    void playBlock(juce::MidiBuffer& midi)
    {
        buffer.setSize(2, kBlock);
        buffer.copyFrom(0, 0, vowel.data() + offset, kBlock);
        buffer.copyFrom(1, 0, vowel.data() + offset, kBlock);
        offset = (offset + kBlock) % (int(vowel.size()) - kBlock);
        processor->processBlock(buffer, midi);
    }

    void idle(int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            play({});
    }

    [[nodiscard]] const voc::Voice& slot(int index) const { return processor->engine.voices[index]; }

    [[nodiscard]] std::array<int, 4> held() const
    {
        return { processor->heldNotes[0].load(), processor->heldNotes[1].load(),
                 processor->heldNotes[2].load(), processor->heldNotes[3].load() };
    }

    static juce::MidiMessage on(int key, int velocity = 100, int channel = 1)
    {
        return juce::MidiMessage::noteOn(channel, key, juce::uint8(velocity));
    }
    static juce::MidiMessage off(int key) { return juce::MidiMessage::noteOff(1, key); }

    std::unique_ptr<VocoderProcessor> processor;
    juce::AudioBuffer<float> buffer;
    std::vector<float> vowel = steadyVowel(185.0, kFs, 48000);
    int offset = 0;
};

TEST_F(MidiNotes, NotesTakeFreeSlotsInOrderAndTheNinthStealsTheOldest)
{
    for (int i = 0; i < 8; ++i)
        play({ on(60 + i) });
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(slot(i).note, 60 + i);

    play({ on(80) });
    EXPECT_EQ(slot(0).note, 80);
    play({ on(81) });
    EXPECT_EQ(slot(1).note, 81);
    EXPECT_EQ(slot(2).note, 62);
}

// A released slot still sounds its tail: it is not free, so the oldest note is stolen instead; once the
// tail has died away the slot is the first free one again.
TEST_F(MidiNotes, ReleasingSlotIsNotFreeUntilItsTailHasEnded)
{
    for (int i = 0; i < 8; ++i)
        play({ on(60 + i) });
    play({ off(63) });
    play({ on(90) });
    EXPECT_EQ(slot(0).note, 90);
    EXPECT_EQ(slot(3).note, 63);

    idle(60); // the release falls by 0.0004 of the level per sample: about 0.5 s to the end
    ASSERT_FALSE(slot(3).active);
    play({ on(91) });
    EXPECT_EQ(slot(3).note, 91);
}

TEST_F(MidiNotes, StolenSlotKeepsSoundingWithTheNewPitchAndNoClick)
{
    for (int i = 0; i < 8; ++i)
        play({ on(60 + i) });
    idle(4);
    const float levelBefore = slot(0).level;
    play({ on(48, 127) });
    EXPECT_TRUE(slot(0).gate);
    EXPECT_FLOAT_EQ(slot(0).freq, float(midiNoteHz(48)));
    // The level carries on from where it was rather than restarting at zero.
    EXPECT_GT(slot(0).level, 0.9f * levelBefore);
}

TEST_F(MidiNotes, VelocityZeroNoteOnReleasesLikeANoteOff)
{
    play({ on(60) });
    ASSERT_TRUE(slot(0).gate);
    play({ juce::MidiMessage::noteOn(1, 60, juce::uint8(0)) });
    EXPECT_FALSE(slot(0).gate);
    EXPECT_TRUE(slot(0).active);
    EXPECT_EQ(held()[0], -1);
}

TEST_F(MidiNotes, OneNoteOffReleasesEverySlotOfThatKey)
{
    play({ on(60), on(60), on(64) });
    ASSERT_EQ(slot(1).note, 60);
    play({ off(60) });
    EXPECT_FALSE(slot(0).gate);
    EXPECT_FALSE(slot(1).gate);
    EXPECT_TRUE(slot(2).gate);
}

TEST_F(MidiNotes, NoteOffForAKeyNotSoundingChangesNothing)
{
    play({ on(60), on(64) });
    play({ off(61), off(72) });
    EXPECT_TRUE(slot(0).gate);
    EXPECT_TRUE(slot(1).gate);
    EXPECT_EQ(held()[0], 60);
    EXPECT_EQ(held()[1], 64);
}

struct ControllerCase
{
    int controller;
    int channel;
    bool releases;
};

// All-notes-off (123) and all-sound-off (120) release every slot on any channel; the sustain pedal and
// other controllers are ignored.
TEST_F(MidiNotes, AllOffControllersReleaseEverySlotOnAnyChannel)
{
    const ControllerCase cases[]{ { 123, 1, true }, { 123, 16, true }, { 120, 1, true },
                                  { 120, 9, true }, { 64, 1, false },  { 7, 1, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "controller " << c.controller << " channel " << c.channel);
        SetUp();
        play({ on(60, 100, 3), on(64, 100, 1), on(67, 100, 16) });
        play({ juce::MidiMessage::controllerEvent(c.channel, c.controller, 127) });
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(slot(i).gate, !c.releases);
    }
}

TEST_F(MidiNotes, OtherMessagesAreIgnored)
{
    play({ on(60) });
    const uint8_t sysex[]{ 0x7E, 0x7F, 0x09, 0x01 };
    play({ juce::MidiMessage::pitchWheel(1, 0), juce::MidiMessage::aftertouchChange(1, 60, 0),
           juce::MidiMessage::programChange(1, 5), juce::MidiMessage::channelPressureChange(1, 0),
           juce::MidiMessage::createSysExMessage(sysex, sizeof(sysex)) });
    EXPECT_TRUE(slot(0).gate);
    EXPECT_FLOAT_EQ(slot(0).freq, float(midiNoteHz(60)));
    EXPECT_FALSE(slot(1).active);
}

struct PitchCase
{
    int key;
    float octaveChoice;
    float expectedHz;
};

TEST_F(MidiNotes, KeyAndOctaveGiveTheNotesFrequencyWithoutGlide)
{
    const PitchCase cases[]{ { 69, kOctaveZero, 440.0f },
                             { 69, kOctaveZero + 2.0f, 1760.0f },
                             { 60, kOctaveZero - 1.0f, 130.8128f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " octave " << c.octaveChoice - 2.0f);
        SetUp();
        setPlain(*processor, paramid::octave, c.octaveChoice);
        play({ on(c.key) });
        EXPECT_NEAR(slot(0).freq, c.expectedHz, 1e-3f * c.expectedHz);
        EXPECT_EQ(slot(0).freq, slot(0).targetFreq);
    }
}

TEST_F(MidiNotes, VelocitySetsThePeakLevel)
{
    play({ on(60, 127), on(62, 1), on(64, 64) });
    EXPECT_FLOAT_EQ(slot(0).velocity, 1.0f);
    EXPECT_NEAR(slot(1).velocity, 0.4047f, 1e-4f);
    EXPECT_NEAR(slot(2).velocity, 0.4f + 0.6f * 64.0f / 127.0f, 1e-6f);
    // Held long enough, each slot's level settles at its velocity.
    idle(20);
    EXPECT_NEAR(slot(1).level, 0.4047f, 1e-3f);
}

// The band display shows the four lowest-numbered sounding slots, in slot order, not key order.
TEST_F(MidiNotes, HeldNotesShowTheFirstFourSoundingSlots)
{
    play({ on(72), on(60), on(67), on(64), on(55), on(50) });
    EXPECT_EQ(held(), (std::array<int, 4>{ 72, 60, 67, 64 }));

    play({ off(60) });
    EXPECT_EQ(held(), (std::array<int, 4>{ 72, 67, 64, 55 }));

    play({ juce::MidiMessage::allNotesOff(1) });
    EXPECT_EQ(held(), (std::array<int, 4>{ -1, -1, -1, -1 }));
}

// Keys pressed in another source are dropped: after switching to MIDI the key stays silent until it
// is struck again.
TEST_F(MidiNotes, KeyHeldInAnotherSourceIsSilentUntilStruckAgain)
{
    setPlain(*processor, paramid::source, kSidechainChoice);
    idle(2);
    play({ on(60) });
    setPlain(*processor, paramid::source, kMidiChoice);
    idle(8);
    EXPECT_EQ(held()[0], -1);
    EXPECT_LT(buffer.getRMSLevel(0, 0, kBlock), 1e-6f);

    play({ on(60) });
    idle(8);
    EXPECT_EQ(held()[0], 60);
    EXPECT_GT(buffer.getRMSLevel(0, 0, kBlock), 0.01f);
}

// Leaving MIDI for Robot: slots 4..7 release, the chord slot 0 is taken over by the robot's note.
TEST_F(MidiNotes, SwitchingToRobotReleasesTheMidiVoices)
{
    for (int i = 0; i < 6; ++i)
        play({ on(60 + i) });
    setPlain(*processor, paramid::source, kRobotChoice);
    play({});

    EXPECT_TRUE(slot(0).gate);
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(slot(i).gate) << "slot " << i;
    EXPECT_FLOAT_EQ(slot(0).targetFreq, float(midiNoteHz(48)));
}
} // namespace
