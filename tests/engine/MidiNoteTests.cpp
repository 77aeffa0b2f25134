/*
 * Sends note events straight to an engine and inspects its voice slots: which slot a key takes,
 * when a gate closes, and what frequency and velocity are stored. A slot has two separate flags:
 * the gate follows the key, while active lasts until the release has faded out. Time advances only
 * when a test renders, so slots released without rendering remain active. The age stamps taken
 * from voiceCounter decide which slot is stolen when none is free.
 */
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace enginetest;

namespace
{

// GoogleTest constructs a new fixture for each test, so the slots and voiceCounter start fresh and
// the expected ages can be written as absolute numbers.
class EngineMidiSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.prepare(48000.0);
        engine.source = voc::Midi;
    }

    /** Runs the voices for n samples: envelopes move, released slots fade out and are freed. */
    void render(int samples)
    {
        const voc::CarrierShape shape = engine.carrierShape();
        for (int n = 0; n < samples; ++n)
        {
            // The audio is discarded; the calls matter for the slot state they advance, one sample
            // at a time.
            float l = 0.0f, r = 0.0f;
            engine.renderVoices(shape, l, r);
        }
    }

    voc::Engine engine;
};

} // namespace

TEST_F(EngineMidiSlots, NotesTakeFreeSlotsInIndexOrder)
{
    for (int k = 0; k < voc::kNumVoices; ++k)
        engine.noteOn(60 + k, 100);
    for (int j = 0; j < voc::kNumVoices; ++j)
    {
        SCOPED_TRACE("slot " + std::to_string(j));
        EXPECT_TRUE(engine.voices[j].active);
        EXPECT_TRUE(engine.voices[j].gate);
        EXPECT_EQ(engine.voices[j].note, 60 + j);
        // Each note-on raises the counter and stamps its slot, so the first note has age 1 and the
        // eighth has age 8.
        EXPECT_EQ(engine.voices[j].age, static_cast<uint32_t>(j + 1));
    }
    EXPECT_EQ(engine.voiceCounter, 8u);

    // A freed slot is reused before any stealing.
    engine.noteOff(63);
    // Key 63 sits in slot 3. One second at 48 kHz lets its release end, and the assertion below
    // confirms that the slot is free.
    render(48000);
    ASSERT_FALSE(engine.voices[3].active);
    engine.noteOn(80, 100);
    EXPECT_EQ(engine.voices[3].note, 80);
    EXPECT_EQ(engine.voices[3].age, 9u);
}

TEST_F(EngineMidiSlots, NinthNoteStealsTheOldestSlot)
{
    for (int k = 0; k < voc::kNumVoices; ++k)
        engine.noteOn(60 + k, 100);
    // Moves level and phase away from their starting values, so that the equality checks after the
    // steal can tell carrying on from a restart.
    render(1000);
    const voc::Voice before = engine.voices[0];

    engine.noteOn(72, 50);
    EXPECT_EQ(engine.voices[0].note, 72);
    EXPECT_EQ(engine.voices[0].age, 9u);
    // The stolen slot carries on from its level and phases with the new pitch.
    EXPECT_EQ(engine.voices[0].level, before.level);
    EXPECT_EQ(engine.voices[0].phase, before.phase);
    // Key 72 is 440 · 2^(3/12) = 523.2511 Hz, reached at once and not by a glide from key 60.
    EXPECT_NEAR(engine.voices[0].freq, 523.2511, 1e-3);

    // Slot 0 now has age 9, which leaves slot 1 with age 2 as the oldest.
    engine.noteOn(74, 50);
    EXPECT_EQ(engine.voices[1].note, 74);
    for (int j = 2; j < voc::kNumVoices; ++j)
        EXPECT_EQ(engine.voices[j].note, 60 + j);
}

TEST_F(EngineMidiSlots, VelocityZeroReleasesLikeANoteOff)
{
    engine.noteOn(60, 100);
    engine.noteOn(62, 100);
    engine.noteOn(60, 0);
    EXPECT_FALSE(engine.voices[0].gate);
    EXPECT_TRUE(engine.voices[0].active);
    EXPECT_TRUE(engine.voices[1].gate);
    // The velocity-zero event takes no slot and no age stamp, so the counter still shows the two
    // real notes.
    EXPECT_EQ(engine.voiceCounter, 2u);
}

// A repeated key takes a second slot instead of retriggering the first, so the note-off has to
// search all slots and not stop at the first match.
TEST_F(EngineMidiSlots, OneNoteOffReleasesEverySlotOfThatKey)
{
    engine.noteOn(60, 100);
    engine.noteOn(60, 90);
    engine.noteOn(64, 100);
    ASSERT_TRUE(engine.voices[1].active);
    engine.noteOff(60);
    EXPECT_FALSE(engine.voices[0].gate);
    EXPECT_FALSE(engine.voices[1].gate);
    EXPECT_TRUE(engine.voices[2].gate);
}

TEST_F(EngineMidiSlots, NoteOffForASilentKeyChangesNothing)
{
    engine.noteOn(60, 100);
    engine.noteOn(64, 100);
    // An inactive slot that still remembers key 67 and an open gate is not touched either.
    engine.voices[5].note = 67;
    engine.voices[5].gate = true;
    voc::Voice before[voc::kNumVoices];
    std::copy(std::begin(engine.voices), std::end(engine.voices), before);

    engine.noteOff(62);
    // Key 67 is stored only in the inactive slot 5, so matching the key and gate without checking
    // active would wrongly close that gate.
    engine.noteOff(67);
    for (int j = 0; j < voc::kNumVoices; ++j)
    {
        EXPECT_EQ(engine.voices[j].active, before[j].active) << j;
        EXPECT_EQ(engine.voices[j].gate, before[j].gate) << j;
        EXPECT_EQ(engine.voices[j].note, before[j].note) << j;
    }
}

TEST_F(EngineMidiSlots, ReleaseAllClearsEveryGate)
{
    for (int k = 0; k < 5; ++k)
        engine.noteOn(50 + k, 100);
    engine.releaseAllVoices();
    for (const voc::Voice& v : engine.voices)
        EXPECT_FALSE(v.gate);
    // Closing the gate only starts the release; with nothing rendered yet, the last of the five
    // notes still sounds.
    EXPECT_TRUE(engine.voices[4].active);
}

TEST(MidiNoteFrequency, FollowsKeyAndOctave)
{
    struct Case
    {
        int note;
        int octave;
        float hz;
    };
    // The expected value is 440 · 2^((note - 69) / 12 + octave): key 60 one octave down gives
    // 130.8128 Hz. Key 127 two octaves up lies above half the sample rate, and the stored
    // frequency is still not limited.
    for (const Case c : { Case{ 69, 0, 440.0f }, Case{ 69, 2, 1760.0f }, Case{ 60, -1, 130.8128f },
                          Case{ 0, -2, 2.04395f }, Case{ 127, 2, 50175.42f } })
    {
        SCOPED_TRACE("key " + std::to_string(c.note) + " octave " + std::to_string(c.octave));
        voc::Engine engine;
        engine.prepare(48000.0);
        engine.octave = c.octave;
        engine.noteOn(c.note, 100);
        EXPECT_NEAR(engine.voices[0].freq, c.hz, c.hz * 1e-5f);
        // No glide into a new note.
        EXPECT_EQ(engine.voices[0].targetFreq, engine.voices[0].freq);
    }
}

TEST(MidiVelocity, MapsOnto04To1)
{
    struct Case
    {
        int velocity;
        float level;
    };
    // The mapping is linear, 0.4 + 0.6 · velocity / 127, so 64 gives 0.4 + 0.302362 = 0.702362.
    // Zero is not in the table because it acts as a release.
    for (const Case c : { Case{ 127, 1.0f }, Case{ 1, 0.404724f }, Case{ 64, 0.702362f } })
    {
        SCOPED_TRACE(c.velocity);
        voc::Engine engine;
        engine.noteOn(60, c.velocity);
        EXPECT_NEAR(engine.voices[0].velocity, c.level, 1e-6f);
    }
}

TEST_F(EngineMidiSlots, HeldNotesListGatedMidiSlotsInSlotOrder)
{
    for (const int key : { 67, 60, 64, 72, 62, 69 })
        engine.noteOn(key, 100);
    int notes[8] = { -1, -1, -1, -1, -1, -1, -1, -1 };
    // Six keys are held, but the return value counts the notes written, capped by the given
    // capacity. The -1 left in notes[4] shows that nothing is written past it.
    ASSERT_EQ(engine.heldNotes(notes, 4), 4);
    EXPECT_EQ(notes[0], 67);
    EXPECT_EQ(notes[1], 60);
    EXPECT_EQ(notes[2], 64);
    EXPECT_EQ(notes[3], 72);
    EXPECT_EQ(notes[4], -1);

    engine.noteOff(60);
    // Key 60 is still fading in slot 1 but no longer counts as held, so the later keys move up by
    // one: 67, 64, 72, 62, 69.
    ASSERT_EQ(engine.heldNotes(notes, 8), 5);
    EXPECT_EQ(notes[1], 64);
    EXPECT_EQ(notes[4], 69);
    EXPECT_EQ(engine.heldNotes(notes, 0), 0);

    // Chord voices hold no MIDI note.
    voc::Engine robot = preparedEngine(48000.0, voc::Robot);
    robot.intervals[1] = 7;
    // An empty block is enough to open the chord gates without rendering audio, and null pointers
    // are fine here because there are no samples to read or write.
    robot.process(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(robot.voices[1].gate);
    EXPECT_EQ(robot.heldNotes(notes, 4), 0);
}
