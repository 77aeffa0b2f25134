/*
 * Checks how ui::LevelMeter divides its bar into segments, which of them light for a level, their
 * colours, and that a meter too narrow for a bar shows just its caption. Most tests set the public
 * levelDb, paint through segmentsOf and read the recorded rectangles from left to right. Lit and
 * unlit segments are told apart by alpha, 255 against 140. The narrow case paints into a real
 * image instead, because there the pixels themselves matter.
 */
#include "EditorSkin.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <limits>

using uitest::DrawOp;

namespace
{

/** The segment rectangles of a meter, in drawing order, with their colours. */
std::vector<DrawOp> segmentsOf(ui::LevelMeter& meter)
{
    // Calls paint directly, with no window or parent. The segment counts hold only while the meter
    // uses fillRect for nothing but its segments.
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    meter.paint(g);
    return rec.opsOf(DrawOp::Kind::fillRect);
}

const juce::Colour kRed{ 0xFFFF4B3A };
const juce::Colour kAmber{ 0xFFFFB84D };
const juce::Colour kGreen{ 0xFF9BE06A };

// A dark segment keeps its hue at a quarter of each channel, rounded down, with alpha 140. For
// kRed, 255, 75 and 58 become 63, 18 and 14.
juce::Colour unlit(juce::Colour c)
{
    return juce::Colour((juce::uint8)(c.getRed() / 4), (juce::uint8)(c.getGreen() / 4),
                        (juce::uint8)(c.getBlue() / 4), (juce::uint8) 140);
}

} // namespace

TEST(LevelMeter, SegmentsDivideTheBar)
{
    struct Case
    {
        int width;
        int segments;
        float pitch;
    };
    // The bar is the width less 28 px for the caption. It gets one segment per whole 6 px, at
    // least 8, and the pitch is bar / segments: 100 / 6 gives 16, and 100 / 16 = 6.25.
    const Case cases[] = {
        { 128, 16, 6.25f }, // 100 px bar
        { 60, 8, 4.0f },    // 32 / 6 = 5, raised to 8
        { 76, 8, 6.0f },    // 48 / 6 = 8 exactly
        { 250, 37, 222.0f / 37.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        ui::LevelMeter meter("IN");
        meter.setBounds(0, 0, c.width, 18);
        const auto segments = segmentsOf(meter);
        ASSERT_EQ(segments.size(), (size_t) c.segments);
        for (size_t i = 0; i < segments.size(); ++i)
        {
            // A segment is inset by 0.8 px on both sides, which leaves a 1.6 px gap between
            // neighbours.
            EXPECT_NEAR(segments[i].bounds.getX(), 28.0f + (float) i * c.pitch + 0.8f, 1.0e-3f);
            EXPECT_NEAR(segments[i].bounds.getWidth(), c.pitch - 1.6f, 1.0e-3f);
            // The bar is 9 px high and centred: (18 - 9) / 2 = 4.5, then 1 px of inset above and
            // below.
            EXPECT_NEAR(segments[i].bounds.getY(), 4.5f + 1.0f, 1.0e-3f);
            EXPECT_NEAR(segments[i].bounds.getHeight(), 7.0f, 1.0e-3f);
        }
    }
}

TEST(LevelMeter, LevelLightsSegmentsCentredAtOrBelowIt)
{
    // 16 segments; centres run from -57.94 dB to +3.94 dB in steps of 4.125 dB.
    struct Case
    {
        const char* name;
        float levelDb;
        int lit;
    };
    // The scale runs from -60 to +6 dB, so a segment spans 66 / 16 = 4.125 dB and the first centre
    // is -60 + 2.0625 = -57.9375. A level equal to a centre lights it; NaN must light nothing.
    const Case cases[] = {
        { "floor", -60.0f, 0 },
        { "top", 6.0f, 16 },
        { "0 dB leaves the +3.94 segment dark", 0.0f, 15 },
        { "just reaching the first centre", -57.9375f, 1 },
        { "just under it", -57.95f, 0 },
        { "not a number", std::numeric_limits<float>::quiet_NaN(), 0 },
        { "minus infinity", -std::numeric_limits<float>::infinity(), 0 },
        { "plus infinity", std::numeric_limits<float>::infinity(), 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ui::LevelMeter meter("OUT");
        meter.setBounds(0, 0, 128, 18);
        meter.levelDb = c.levelDb;
        const auto segments = segmentsOf(meter);
        ASSERT_EQ(segments.size(), 16u);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(segments[(size_t) i].colour.getAlpha() == 255, i < c.lit) << "segment " << i;
    }
}

TEST(LevelMeter, SegmentColoursByLevel)
{
    ui::LevelMeter meter("OUT");
    meter.setBounds(0, 0, 128, 18);
    meter.levelDb = 0.0f;
    const auto segments = segmentsOf(meter);
    ASSERT_EQ(segments.size(), 16u);
    EXPECT_EQ(segments[15].colour, unlit(kRed)); // +3.94 dB
    // Spelled out as a literal, so that a mistake in unlit() cannot hide behind itself.
    EXPECT_EQ(segments[15].colour, juce::Colour(0x8C3F120E));
    EXPECT_EQ(segments[14].colour, kRed);   // -0.19 dB
    EXPECT_EQ(segments[13].colour, kAmber); // -4.31 dB
    EXPECT_EQ(segments[12].colour, kGreen); // -8.44 dB
    EXPECT_EQ(segments[0].colour, kGreen);

    // The same meter is painted again, so the level has to be read at paint time.
    meter.levelDb = -60.0f;
    const auto dark = segmentsOf(meter);
    EXPECT_EQ(dark[13].colour, unlit(kAmber));
    EXPECT_EQ(dark[0].colour, unlit(kGreen));
}

// At 28 px or less the bar has no width: nothing coloured may leak out, whatever the level.
TEST(LevelMeter, NarrowMeterShowsOnlyItsCaption)
{
    // The caption needs the light plate theme here: the default ink 0xFFEEE2C9 has a channel
    // spread of 238 - 201 = 37 and would fail the limit of 24 below, while the theme's inks are
    // nearly grey.
    uitest::EditorSkin skin;
    ui::LevelMeter meter("IN");
    meter.setBounds(0, 0, 28, 18);
    meter.levelDb = 6.0f;
    // Wider than the meter, so anything drawn past its right edge lands on pixels that are
    // checked.
    juce::Image image(juce::Image::ARGB, 40, 18, true);
    {
        // The block ends the Graphics object before the pixels are read.
        juce::Graphics g(image);
        meter.paint(g);
    }
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            // The spread between the strongest and weakest channel is small for greys. Even an
            // unlit green segment has 56 - 26 = 30.
            const int spread = std::max({ p.getRed(), p.getGreen(), p.getBlue() })
                               - std::min({ p.getRed(), p.getGreen(), p.getBlue() });
            EXPECT_LT(spread, 24) << "coloured pixel at " << x << ", " << y;
            if (x < 28 && p.getAlpha() > 0)
                ++inked;
            if (x > 29)
            {
                EXPECT_EQ(p.getAlpha(), 0) << "beyond the frame sliver at " << x << ", " << y;
            }
        }
    }
    // Guards against passing on a blank image.
    EXPECT_GT(inked, 10) << "caption";
}
