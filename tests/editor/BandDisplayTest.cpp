// The band display: status line per carrier source, and the bars as they land in pixels.

#include "EditorFixture.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using testing_helpers::setPlain;

namespace
{

class BandDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<VocoderProcessor>();
        // The display paints with the skin the editor installs.
        editor = std::make_unique<VocoderEditor>(*processor);
        editor->stopTimer();
        display = std::make_unique<BandDisplay>(*processor);
        display->setBounds(0, 0, 368, 108);
    }

    void setSource(int index) { setPlain(*processor, "source", (float) index); }

    /** Turns the Bands knob to a count: its items are 8, 12, 16, 20, 24 and 32. */
    void setBands(int count)
    {
        const int items[] = { 8, 12, 16, 20, 24, 32 };
        const auto* item = std::find(std::begin(items), std::end(items), count);
        ASSERT_NE(item, std::end(items)) << count;
        setPlain(*processor, "bands", (float) (item - std::begin(items)));
    }

    std::unique_ptr<VocoderProcessor> processor;
    std::unique_ptr<VocoderEditor> editor;
    std::unique_ptr<BandDisplay> display;
};

enum SourceIndex
{
    robot = 0,
    harmony = 1,
    midi = 2,
    sidechain = 3
};

/** True where the pixel shows a lit bar rather than an empty slot or the screen. */
bool lit(juce::Colour c)
{
    return editortest::brightness(c) > 90;
}

} // namespace

TEST_F(BandDisplayTest, StatusLineSaysWhatTheCarrierIsDoing)
{
    struct Case
    {
        const char* name;
        int source;
        int chord;
        float note;
        float pitch;
        std::array<int, 4> held;
        bool sidechain;
        const char* text;
        juce::Colour colour;
    };
    using ui::colours::dim;
    using ui::colours::voice;
    const std::array<int, 4> none{ -1, -1, -1, -1 };
    const Case cases[] = {
        { "robot major", robot, 3, 48.0f, -1.0f, none, false, "ROBOT  -  C3  MAJOR", voice },
        { "robot unison", robot, 0, 61.0f, -1.0f, none, false, "ROBOT  -  C#4  UNISON", voice },
        { "harmony waiting", harmony, 4, 48.0f, -1.0f, none, false, "HARMONY  -  sing or play audio...",
          dim },
        { "harmony pitch", harmony, 4, 48.0f, 57.4f, none, false, "HARMONY  -  A3  MINOR", voice },
        { "harmony half up", harmony, 7, 48.0f, 56.5f, none, false, "HARMONY  -  A3  MIN7", voice },
        { "harmony at zero", harmony, 0, 48.0f, 0.0f, none, false, "HARMONY  -  C-1  UNISON", voice },
        { "midi none", midi, 0, 48.0f, -1.0f, none, false, "MIDI  -  play notes to sing", dim },
        { "midi triad", midi, 0, 48.0f, -1.0f, { 60, 64, 67, -1 }, false, "MIDI  -  C4 E4 G4", voice },
        { "midi gaps", midi, 0, 48.0f, -1.0f, { 60, -1, 64, -1 }, false, "MIDI  -  C4 E4", voice },
        { "sidechain off", sidechain, 0, 48.0f, -1.0f, none, false,
          "SIDECHAIN  -  choose a side chain source", dim },
        { "sidechain on", sidechain, 0, 48.0f, -1.0f, none, true, "SIDECHAIN  -  carrier connected", voice },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setSource(c.source);
        setPlain(*processor, "chord", (float) c.chord);
        setPlain(*processor, "note", c.note);
        processor->shownPitch = c.pitch;
        for (size_t i = 0; i < 4; ++i)
            processor->heldNotes[i] = c.held[i];
        processor->sidechainConnected = c.sidechain;

        const auto status = display->currentStatus();
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.colour, c.colour);
    }
}

TEST_F(BandDisplayTest, StatusLinePaintsInItsInk)
{
    // Voice pink shows in the status row only when the status is not a dim prompt.
    auto pinkInStatusRow = [this]
    {
        const auto image = editortest::render(*display);
        for (int y = 8; y < 22; ++y)
            for (int x = 14; x < 200; ++x)
                if (const auto c = image.getPixelAt(x, y); c.getRed() > 150 && c.getRed() > c.getGreen() + 60)
                    return true;
        return false;
    };
    setSource(robot);
    EXPECT_TRUE(pinkInStatusRow());
    setSource(sidechain);
    processor->sidechainConnected = false;
    EXPECT_FALSE(pinkInStatusRow());
}

TEST_F(BandDisplayTest, BarsFillTheScreenWidthWithTheGapOfTheirBandCount)
{
    struct Case
    {
        int bands;
        float gap;
        float width;
    };
    // 340 px of bars at the editor's size: (340 - gap * (n - 1)) / n each.
    const Case cases[] = { { 20, 3.0f, (340.0f - 57.0f) / 20.0f },
                           { 24, 3.0f, (340.0f - 69.0f) / 24.0f },
                           { 32, 2.0f, (340.0f - 62.0f) / 32.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bands);
        setBands(c.bands);
        for (auto& level : display->smoothedLevels)
            level = 1.0f;
        const auto image = editortest::render(*display);

        const int y = 64; // half way up the bars, which stand from y = 30 to y = 98
        for (int i = 0; i < c.bands; ++i)
        {
            SCOPED_TRACE(i);
            const float x = 14.0f + (float) i * (c.width + c.gap);
            EXPECT_TRUE(lit(image.getPixelAt((int) (x + c.width / 2.0f), y)));
            if (i + 1 < c.bands)
            {
                EXPECT_FALSE(lit(image.getPixelAt((int) std::ceil(x + c.width), y))) << "gap after bar";
            }
        }
        // The last bar ends at the right margin; nothing lies beyond it.
        EXPECT_TRUE(lit(image.getPixelAt(352, y)));
        EXPECT_FALSE(lit(image.getPixelAt(356, y)));
        // Full bars run from y = 30 to the baseline at y = 98.
        EXPECT_TRUE(lit(image.getPixelAt(20, 31)));
        EXPECT_TRUE(lit(image.getPixelAt(20, 97)));
        EXPECT_FALSE(lit(image.getPixelAt(20, 28)));
        EXPECT_FALSE(lit(image.getPixelAt(20, 100)));
    }
}

TEST_F(BandDisplayTest, BarsStandOnTheBaselineAndRunFromVoiceToSynthColour)
{
    setBands(20);
    display->smoothedLevels[0] = 0.5f;      // 34 px
    display->smoothedLevels[1] = 1.0f / 68; // 1 px: not drawn, its slot is
    display->smoothedLevels[19] = 1.0f;
    const auto image = editortest::render(*display);

    const int bar0 = 21;
    EXPECT_TRUE(lit(image.getPixelAt(bar0, 70)));
    EXPECT_TRUE(lit(image.getPixelAt(bar0, 97)));
    EXPECT_FALSE(lit(image.getPixelAt(bar0, 60)));

    const int bar1 = 38;
    const auto slot = image.getPixelAt(bar1, 97);
    const auto screen = image.getPixelAt(bar1, 26);
    EXPECT_FALSE(lit(slot));
    EXPECT_GT(editortest::brightness(slot), editortest::brightness(screen)) << "the empty slot still shows";

    const auto low = image.getPixelAt(bar0, 90);
    const auto high = image.getPixelAt(347, 90);
    EXPECT_GT(low.getRed(), low.getBlue());   // voice pink
    EXPECT_GT(high.getBlue(), high.getRed()); // synth blue
}

// Before the first block the processor still publishes the engine's initial 20 bands; the display
// once said "20 BANDS" there while the knob said 24.
TEST_F(BandDisplayTest, ShowsTheKnobsBandCountBeforeAnyAudioHasRun)
{
    ASSERT_EQ(processor->bandCount.load(), 20) << "no block has run";
    for (const int count : { 8, 12, 16, 24, 32, 20 })
    {
        SCOPED_TRACE(count);
        setBands(count);
        EXPECT_EQ(display->shownBandCount(), count);

        // As many full bars as the knob says, across the same 340 px: the last one ends at x = 354.
        for (auto& level : display->smoothedLevels)
            level = 1.0f;
        const auto image = editortest::render(*display);
        const float gap = count < 25 ? 3.0f : 2.0f;
        const float width = (340.0f - gap * (float) (count - 1)) / (float) count;
        const float lastCentre = 14.0f + (float) (count - 1) * (width + gap) + width / 2.0f;
        EXPECT_TRUE(lit(image.getPixelAt((int) lastCentre, 64)));
        EXPECT_FALSE(lit(image.getPixelAt(356, 64)));
        // The gap before the last bar is where the old count's bar would have been lit.
        EXPECT_FALSE(lit(image.getPixelAt((int) std::floor(lastCentre - width / 2.0f - gap / 2.0f), 64)));
    }
}

TEST_F(BandDisplayTest, BandCountIsLimitedToFourThroughThirtyTwo)
{
    struct Case
    {
        int published;
        int drawn;
    };
    const Case cases[] = { { 0, 4 }, { 4, 4 }, { 32, 32 }, { 99, 32 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.published);
        EXPECT_EQ(BandDisplay::barLayout(368.0f, 108.0f, c.published).count, c.drawn);
    }

    // Too small for its gaps: bars shrink to nothing instead of turning inside out.
    const auto tiny = BandDisplay::barLayout(20.0f, 10.0f, 32);
    EXPECT_EQ(tiny.barWidth, 0.0f);
    EXPECT_EQ(tiny.maxHeight, 0.0f);
    juce::Image image(juce::Image::ARGB, 20, 10, true);
    display->setBounds(0, 0, 20, 10);
    juce::Graphics g(image);
    display->paintEntireComponent(g, false);
}
