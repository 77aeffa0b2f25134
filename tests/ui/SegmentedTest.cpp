/*
 * Drives ui::Segmented without a window: each test builds a selector on a parameter from the
 * fixture's host, then calls its mouse handlers or changes the parameter and reads back keyAt,
 * hover and selected. Painting goes through a recording context, so the tests compare lists of
 * draw operations, in the order they were made, instead of pixels. A selection travels from the
 * click to the parameter and back to the selector, while hover stays inside the selector and is -1
 * when no key is under the pointer.
 */
#include "EditorSkin.h"
#include "ParameterHost.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

using uitest::DrawOp;

namespace
{

class SegmentedTest : public ::testing::Test
{
protected:
    // No test names the skin. It is built before the test body and destroyed after it, so whatever
    // it sets up lasts for the whole test. Selectors are locals of the test bodies and so go
    // before the host whose parameters they refer to.
    uitest::EditorSkin skin;
    uitest::ParameterHost host;

    // The colour a selected key's LED bar and label share: 55 % of the way from the voice accent
    // to the lamp colour.
    [[nodiscard]] juce::Colour lit() const
    {
        return ui::colours::voice.interpolatedWith(ui::colours::lamp, 0.55f);
    }

    // Calls paint directly, so no repaint or message loop is involved. The operations are returned
    // by value because the recorder ends with this function.
    static std::vector<DrawOp> paintOf(ui::Segmented& s)
    {
        uitest::RecordingContext rec;
        juce::Graphics g(rec);
        s.paint(g);
        return rec.ops;
    }

    // Keeps the drawing order, which the tests rely on when they read keys from left to right.
    static std::vector<DrawOp> only(const std::vector<DrawOp>& ops, DrawOp::Kind kind)
    {
        std::vector<DrawOp> out;
        for (const auto& op : ops)
            if (op.kind == kind)
                out.push_back(op);
        return out;
    }
};

} // namespace

TEST_F(SegmentedTest, PointerPicksTheKeyUnderIt)
{
    struct Case
    {
        int keys;
        int width;
        int x;
        int key;
    };
    // The expected key is x * keys / width in integers, held to 0 .. keys - 1. With 4 keys on 200
    // px, x = 49 gives 196 / 200 = 0 and x = 50 gives 200 / 200 = 1. At width 0 the results are
    // those of a divisor of 1: x = 5 gives 20, held to 3.
    const Case cases[] = {
        { 3, 91, 30, 0 },  // 90 / 91 = 0
        { 3, 91, 31, 1 },  // 93 / 91 = 1
        { 3, 91, 90, 2 },  //
        { 3, 91, 91, 2 },  // right edge: clamped to the last key
        { 3, 91, -7, 0 },  // left of the row: truncated towards zero, then clamped
        { 3, 91, 400, 2 }, //
        { 4, 0, 0, 0 },    // no width yet: no division by zero
        { 4, 0, 5, 3 },    //
        { 4, 200, 49, 0 }, //
        { 4, 200, 50, 1 }, //
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.keys) + " keys, width " + std::to_string(c.width) + ", x "
                     + std::to_string(c.x));
        juce::StringArray labels;
        for (int i = 0; i < c.keys; ++i)
            labels.add("K" + juce::String(i));
        ui::Segmented selector(host.parameter("source"), labels, ui::colours::voice);
        selector.setBounds(0, 0, c.width, 30);
        EXPECT_EQ(selector.keyAt(c.x), c.key);

        // Hover must agree with keyAt even for positions outside the row, and leaving must clear
        // it wherever the pointer was.
        selector.mouseMove(uitest::mouseAt(selector, (float) c.x, 10.0f));
        EXPECT_EQ(selector.hover, c.key);
        selector.mouseExit(uitest::mouseAt(selector, (float) c.x, 10.0f));
        EXPECT_EQ(selector.hover, -1);
    }
}

TEST_F(SegmentedTest, ClickSelectsAsOneGestureAndTheSelectedKeySendsNothing)
{
    auto& source = host.parameter("source");
    ui::Segmented selector(source, { "MIDI", "ROBOT", "HARMONY", "SIDECHAIN" }, ui::colours::voice);
    selector.setBounds(0, 0, 368, 30);
    ASSERT_EQ(selector.selected, 1); // the parameter's default, shown at once

    {
        // Each click gets its own spy, so its counts start at zero and belong to that click alone.
        uitest::ParameterSpy spy(source);
        selector.mouseDown(uitest::mouseAt(selector, 120.0f, 10.0f)); // key 1, already selected
        EXPECT_EQ(spy.valueChanges, 0);
        EXPECT_EQ(spy.gestureBegins, 0);
    }
    {
        uitest::ParameterSpy spy(source);
        // 300 * 4 / 368 = 3 in integers. The change has to come inside one begin and end pair,
        // which is how a host recognises a single user edit.
        selector.mouseDown(uitest::mouseAt(selector, 300.0f, 10.0f)); // key 3
        EXPECT_EQ(spy.gestureBegins, 1);
        EXPECT_EQ(spy.valueChanges, 1);
        EXPECT_EQ(spy.gestureEnds, 1);
        EXPECT_EQ(juce::roundToInt(source.convertFrom0to1(source.getValue())), 3);
        EXPECT_EQ(selector.selected, 3); // came back through the attachment
    }
}

TEST_F(SegmentedTest, FollowsTheParameterRoundingHalfWayToEven)
{
    auto& blend = host.parameter("blend"); // continuous 0 .. 3
    ui::Segmented selector(blend, { "A", "B", "C", "D" }, ui::colours::voice);
    struct Case
    {
        float value;
        int selected;
    };
    // 2.5 and 0.5 are the telling cases: rounding halves up would give 3 and 1. 1.5 gives 2 under
    // either rule, and 2.49 and 2.51 show that only the exact half is special.
    const Case cases[] = { { 1.5f, 2 }, { 2.5f, 2 }, { 0.5f, 0 }, { 2.49f, 2 }, { 2.51f, 3 }, { 3.0f, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        uitest::setPlain(blend, c.value);
        EXPECT_EQ(selector.selected, c.selected);
    }
}

TEST_F(SegmentedTest, IndexPastTheLastLabelSelectsNoKey)
{
    auto& source = host.parameter("source");
    // One label fewer than the parameter has values, so index 3 is valid for the parameter but has
    // no key.
    ui::Segmented selector(source, { "MIDI", "ROBOT", "HARMONY" }, ui::colours::voice);
    selector.setBounds(0, 0, 300, 30);
    uitest::setPlain(source, 3.0f);
    // The index is kept as it is, not held to the last label, otherwise HARMONY would appear
    // selected.
    EXPECT_EQ(selector.selected, 3);

    const auto ops = paintOf(selector);
    const auto down = uitest::buttonDownImage();
    // 0, 22 and 178 are the left edges of the three columns a 200 px wide key image is cut into
    // with an inset of 22, so any top-row piece of the pressed image would be caught.
    for (const auto& op : only(ops, DrawOp::Kind::drawImage))
        for (int x : { 0, 22, 178 })
            EXPECT_FALSE(uitest::isPieceOf(op.image, down, x, 0)) << "a key is drawn pressed";
    for (const auto& op : ops)
        EXPECT_NE(op.colour, lit()) << "an LED or label is lit";
}

TEST_F(SegmentedTest, NoLabelsPaintsOnlyTheWellAndIgnoresClicks)
{
    auto& source = host.parameter("source");
    ui::Segmented selector(source, {}, ui::colours::voice);
    selector.setBounds(0, 0, 200, 30);
    const auto ops = paintOf(selector);
    // The exact count rules out key bodies, LEDs and lettering, and guards the two indexed reads
    // below.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].colour, juce::Colour(0xFF0B0B0C));
    EXPECT_EQ(ops[1].colour, juce::Colours::white.withAlpha((juce::uint8) 13));

    uitest::ParameterSpy spy(source);
    selector.mouseDown(uitest::mouseAt(selector, 50.0f, 10.0f));
    EXPECT_EQ(spy.valueChanges + spy.gestureBegins, 0);
    selector.mouseMove(uitest::mouseAt(selector, 50.0f, 10.0f));
    EXPECT_EQ(selector.hover, -1);
}

TEST_F(SegmentedTest, LetteringShrinksForShortKeys)
{
    struct Case
    {
        int height;
        float fontHeight;
    };
    const Case cases[] = { { 27, 9.5f }, { 28, 10.5f }, { 40, 10.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        ui::Segmented selector(host.parameter("source"), { "A", "B" }, ui::colours::voice);
        selector.setBounds(0, 0, 100, c.height);
        const auto glyphs = only(paintOf(selector), DrawOp::Kind::glyph);
        // Two one-letter labels, each drawn as shadow and ink.
        ASSERT_EQ(glyphs.size(), 4u);
        for (const auto& g : glyphs)
        {
            EXPECT_FLOAT_EQ(g.font.getHeight(), c.fontHeight);
            EXPECT_TRUE(g.font.isBold());
        }
    }
}

TEST_F(SegmentedTest, SelectedKeyIsPressedAndLitHoveredKeyIsWashed)
{
    auto& source = host.parameter("source");
    ui::Segmented selector(source, { "MIDI", "ROBOT", "HARMONY", "SIDECHAIN" }, ui::colours::voice);
    // 369 / 4 is 92 in integers, so the spare pixel is not shared out. x = 200 falls on key 2,
    // away from selected key 1, which keeps the two effects apart.
    selector.setBounds(0, 0, 369, 30); // keys 92 wide
    selector.mouseMove(uitest::mouseAt(selector, 200.0f, 10.0f));
    ASSERT_EQ(selector.hover, 2);
    ASSERT_EQ(selector.selected, 1);

    const auto ops = paintOf(selector);
    const auto up = uitest::buttonUpImage();
    const auto down = uitest::buttonDownImage();
    std::vector<bool> pressed;
    // Only the piece cut from the image's top left corner counts. A key body has one such piece,
    // so the list gets one entry per key.
    for (const auto& op : only(ops, DrawOp::Kind::drawImage))
    {
        if (uitest::isPieceOf(op.image, up, 0, 0))
            pressed.push_back(false);
        else if (uitest::isPieceOf(op.image, down, 0, 0))
            pressed.push_back(true);
    }
    EXPECT_EQ(pressed, (std::vector<bool>{ false, true, false, false }));

    // One wash, on the hovered key only.
    const auto washes = [&]
    {
        std::vector<DrawOp> out;
        for (const auto& op : ops)
            if (op.colour == juce::Colours::white.withAlpha((juce::uint8) 10))
                out.push_back(op);
        return out;
    }();
    ASSERT_EQ(washes.size(), 1u);
    EXPECT_NEAR(washes[0].bounds.getX(), 2.0f * 92.0f + 2.5f, 1.0e-3f);

    // LED bar across the middle half of the selected key.
    std::vector<DrawOp> bars;
    for (const auto& op : only(ops, DrawOp::Kind::fillPath))
        if (op.colour == lit())
            bars.push_back(op);
    ASSERT_EQ(bars.size(), 1u);
    // The key body starts 2.5 px into the key and is 88 px wide: 94.5 + 22 = 116.5, and the bar is
    // 44 px long.
    EXPECT_NEAR(bars[0].bounds.getX(), 92.0f + 2.5f + 0.25f * 88.0f, 1.0e-3f);
    EXPECT_NEAR(bars[0].bounds.getWidth(), 0.5f * 88.0f, 1.0e-3f);

    // Label inks in key order (ink glyphs follow their shadow); the pressed label sits 1.5 px lower.
    const auto glyphs = only(ops, DrawOp::Kind::glyph);
    std::vector<juce::Colour> inks;
    std::vector<float> baselines;
    for (const auto& g : glyphs)
    {
        if (g.colour == juce::Colours::black.withAlpha((juce::uint8) 140))
            continue;
        // A run of glyphs in one colour counts as one label. This works because neighbouring
        // labels here differ in ink: dim, lit, text, dim.
        if (inks.empty() || inks.back() != g.colour)
        {
            inks.push_back(g.colour);
            baselines.push_back(g.bounds.getY());
        }
    }
    EXPECT_EQ(inks,
              (std::vector<juce::Colour>{ ui::colours::dim, lit(), ui::colours::text, ui::colours::dim }));
    ASSERT_EQ(baselines.size(), 4u);
    EXPECT_NEAR(baselines[1], baselines[0] + 1.5f, 1.0e-3f);
}
