// The editor's timer: band bars, meters, button texts, preset box and dimming, driven one tick at a
// time from the processor's live state.

#include "EditorFixture.h"

#include <cmath>
#include <functional>
#include <thread>

using editortest::EditorTest;
using testing_helpers::setPlain;

namespace
{
/** Linear level whose bar is `share` of full height (-62 dB empty, -6 dB full). */
float levelForShare(float share)
{
    return std::pow(10.0f, (-62.0f + 56.0f * share) / 20.0f);
}
} // namespace

TEST_F(EditorTest, BarsRiseAtOnceAndFallAFifthOfTheGapPerTick)
{
    auto& shown = editor->bandDisplay.smoothedLevels;
    processor->bandLevels[5] = levelForShare(0.75f);
    tick();
    EXPECT_NEAR(shown[5], 0.75f, 1e-4f);

    processor->bandLevels[5] = levelForShare(0.25f);
    tick();
    EXPECT_NEAR(shown[5], 0.75f - 0.5f * 0.2f, 1e-4f);
    tick();
    EXPECT_NEAR(shown[5], 0.65f - 0.4f * 0.2f, 1e-4f);

    // Silence: a fifth of the height per tick, down to a tenth in about eleven ticks.
    processor->bandLevels[5] = 0.0f;
    const float start = shown[5];
    tick(11);
    EXPECT_NEAR(shown[5], start * std::pow(0.8f, 11.0f), 1e-4f);
    EXPECT_LT(shown[5], 0.1f * start);
}

TEST_F(EditorTest, BarTargetsSpanMinus62ToMinus6DbAndAllThirtyTwoBandsMove)
{
    struct Case
    {
        float level;
        float expected;
    };
    const Case cases[] = {
        { 1.0f, 1.0f }, // above -6 dB: full
        { levelForShare(1.0f), 1.0f },
        { std::pow(10.0f, -34.0f / 20.0f), 0.5f },
        { std::pow(10.0f, -62.0f / 20.0f), 0.0f },
        { 1e-6f, 0.0f }, // -120 dB: empty
        { -0.5f, 0.0f }, // negative reads as silence
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { std::numeric_limits<float>::infinity(), 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        editor->bandDisplay.smoothedLevels[31] = 0.0f;
        processor->bandLevels[31] = c.level;
        tick();
        EXPECT_NEAR(editor->bandDisplay.smoothedLevels[31], c.expected, 1e-4f);
    }

    // Bars beyond the band count still follow their level: the tick always reads all 32.
    processor->bandCount = 8;
    for (auto& level : processor->bandLevels)
        level = 1.0f;
    tick();
    for (float shown : editor->bandDisplay.smoothedLevels)
        EXPECT_FLOAT_EQ(shown, 1.0f);
}

TEST_F(EditorTest, MetersJumpUpFall1Point2DbPerTickAndClampTheirTarget)
{
    struct Step
    {
        float reported;
        float shown;
    };
    // A steady level alternates with 1.2 dB below it; silence with -61.2; above +6 shows +6.
    const Step steps[] = {
        { -20.0f, -20.0f },  { -20.0f, -21.2f }, { -20.0f, -20.0f }, { -30.0f, -21.2f }, { -30.0f, -22.4f },
        { -100.0f, -23.6f }, { 10.0f, 6.0f },    { 10.0f, 4.8f },    { 10.0f, 6.0f },    { -100.0f, 4.8f },
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i);
        processor->inputLevelDb = steps[i].reported;
        processor->outputLevelDb = steps[i].reported;
        tick();
        EXPECT_NEAR(editor->inputMeter.levelDb, steps[i].shown, 1e-4f);
        EXPECT_NEAR(editor->outputMeter.levelDb, steps[i].shown, 1e-4f);
    }

    processor->inputLevelDb = -100.0f;
    tick(100);
    const float a = editor->inputMeter.levelDb;
    tick();
    const float b = editor->inputMeter.levelDb;
    EXPECT_NEAR(std::min(a, b), -61.2f, 1e-4f);
    EXPECT_NEAR(std::max(a, b), -60.0f, 1e-4f);
}

TEST_F(EditorTest, MeterIgnoresALevelThatIsNotANumber)
{
    // Guards against a NaN level making every tick fall 1.2 dB further, without end.
    processor->inputLevelDb = std::numeric_limits<float>::quiet_NaN();
    tick(200);
    EXPECT_GE(editor->inputMeter.levelDb, -61.2f - 1e-4f);
}

TEST_F(EditorTest, ButtonTextsFollowTheirToggleStateAndTheMatchGain)
{
    struct Case
    {
        const char* parameter;
        float matchDb;
        ui::Key VocoderEditor::*button;
        const char* text;
    };
    const Case cases[] = {
        { "compare", 0.0f, &VocoderEditor::compareButton, "HEARING DRY" },
        { "hold", 0.0f, &VocoderEditor::holdButton, "HOLDING" },
        { "gain_match", 1.26f, &VocoderEditor::gainMatchButton, "MATCH +1.3 dB" },
        { "gain_match", -3.04f, &VocoderEditor::gainMatchButton, "MATCH -3.0 dB" },
        { "gain_match", 0.0f, &VocoderEditor::gainMatchButton, "MATCH +0.0 dB" },
        { "gain_match", -0.04f, &VocoderEditor::gainMatchButton, "MATCH -0.0 dB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        processor->matchGainDb = c.matchDb;
        setPlain(*processor, c.parameter, 1.0f);
        tick();
        EXPECT_EQ(((*editor).*c.button).getButtonText(), c.text);
        setPlain(*processor, c.parameter, 0.0f);
    }

    tick();
    EXPECT_EQ(editor->compareButton.getButtonText(), "COMPARE");
    EXPECT_EQ(editor->gainMatchButton.getButtonText(), "GAIN MATCH");
    EXPECT_EQ(editor->holdButton.getButtonText(), "HOLD");
    EXPECT_EQ(editor->snapButton.getButtonText(), "SNAP");
}

TEST_F(EditorTest, ControlsTheSourceDoesNotUseAreDimmedButStayEnabled)
{
    constexpr float on = 1.0f;
    constexpr float off = 0.35f;
    struct Case
    {
        const char* source;
        float chord, note, snap, synth;
    };
    const Case
        cases[] = {
            { "ROBOT", on, on, off, on },  { "HARMONY", on, off, on, on },
            { "MIDI", off, off, off, on }, { "SIDECHAIN", off, off, off, off },
            { "ROBOT", on, on, off, on }, // back from SIDECHAIN: full opacity again
        };
    auto& e = *editor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        const int index = juce::StringArray({ "ROBOT", "HARMONY", "MIDI", "SIDECHAIN" }).indexOf(c.source);
        setPlain(*processor, "source", (float) index);
        tick();
        // The alpha is stored as a byte: 0.35 reads back as 89/255.
        EXPECT_NEAR(e.chordSelector.getAlpha(), c.chord, 0.01f);
        EXPECT_NEAR(e.noteKnob.getAlpha(), c.note, 0.01f);
        EXPECT_NEAR(e.snapButton.getAlpha(), c.snap, 0.01f);
        EXPECT_NEAR(e.waveKnob.getAlpha(), c.synth, 0.01f);
        EXPECT_NEAR(e.ensembleKnob.getAlpha(), c.synth, 0.01f);
        EXPECT_NEAR(e.octaveKnob.getAlpha(), c.synth, 0.01f);

        for (int i = 0; i < e.getNumChildComponents(); ++i)
        {
            auto* child = e.getChildComponent(i);
            EXPECT_TRUE(child->isEnabled());
            const bool dimmable = child == &e.chordSelector || child == &e.noteKnob || child == &e.snapButton
                                  || child == &e.waveKnob || child == &e.ensembleKnob
                                  || child == &e.octaveKnob;
            if (!dimmable)
            {
                EXPECT_EQ(child->getAlpha(), 1.0f) << "child " << i; // noiseKnob included
            }
        }
    }
}

TEST_F(EditorTest, TimerNeverWritesTheProcessor)
{
    const auto before = processor->parameters.copyState().toXmlString();
    const int revision = processor->presetRevision.load();
    setPlain(*processor, "compare", 1.0f);
    setPlain(*processor, "compare", 0.0f);
    tick(5);
    EXPECT_EQ(processor->parameters.copyState().toXmlString(), before);
    EXPECT_EQ(processor->presetRevision.load(), revision);
}

// A host's automation sets parameters on its audio thread. The framework's attachments answered each
// change by posting a message to the editor, which allocates and locks on that thread; the controls
// now find the change at the editor's next tick, and nothing is posted meanwhile.
TEST_F(EditorTest, ControlsFollowChangesMadeOnAnotherThreadAtTheNextTick)
{
    struct Case
    {
        const char* id;
        float plain;
        std::function<double()> shown;
    };
    auto& e = *editor;
    const Case cases[] = {
        { "mix", 37.0f, [&e] { return e.mixKnob.slider.getValue(); } },
        { "output", -6.5f, [&e] { return e.outputKnob.slider.getValue(); } },
        { "bands", 2.0f, [&e] { return e.bandsKnob.slider.getValue(); } }, // 16 bands, by item index
        { "source", 2.0f, [&e] { return (double) e.sourceSelector.selected; } },
        { "chord", 5.0f, [&e] { return (double) e.chordSelector.selected; } },
        { "hold", 1.0f, [&e] { return e.holdButton.getToggleState() ? 1.0 : 0.0; } },
        { "compare", 1.0f, [&e] { return e.compareButton.getToggleState() ? 1.0 : 0.0; } },
    };
    for (const auto& c : cases)
        ASSERT_NE(c.shown(), (double) c.plain) << c.id << " must start elsewhere";

    std::thread audio(
        [&]
        {
            for (const auto& c : cases)
                setPlain(*processor, c.id, c.plain);
        });
    audio.join();

    testing_helpers::deliverPostedMessages();
    for (const auto& c : cases)
        EXPECT_NE(c.shown(), (double) c.plain) << c.id << ": shown before the tick, so a message was posted";

    tick();
    for (const auto& c : cases)
        EXPECT_NEAR(c.shown(), (double) c.plain, 1e-4) << c.id;
}
