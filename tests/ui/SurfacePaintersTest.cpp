/*
 * Checks the painting helpers for nine-slice images, tiled textures, section headings and rack
 * screws. Most tests paint into a recording context and compare the order, place, colour and
 * opacity of the operations; the tile test alone draws into a real image and reads pixels.
 * Expected positions are worked out from the rectangle or point passed in, and text limits are
 * measured with the same fonts the heading uses, so they don't depend on the width of a particular
 * typeface.
 */
#include "EditorSkin.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

using uitest::DrawOp;

namespace
{

/** Where one nine-slice piece came from in the image and where it landed. */
struct Piece
{
    // Source values are whole image pixels, destination values are screen units and may be
    // fractional.
    int sx, sy, sw, sh;
    float dx, dy, dw, dh;
};

struct NineCase
{
    const char* name;
    int imageWidth;
    int imageHeight;
    int inset;
    juce::Rectangle<float> dest;
    std::vector<Piece> expected; // in drawing order
};

// Every pixel is the same grey, so the colours say nothing about which piece is which. Returning
// the image by value copies a handle, not the pixels.
juce::Image solidImage(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::grey);
    return image;
}

const std::vector<NineCase>& nineCases()
{
    // A corner of inset 22 covers 11 on screen, half its size in the image. In the first case the
    // middle column therefore starts at 10 + 11 = 21 and is 120 - 22 = 98 wide, plus the 0.75
    // overlap, and the right column starts at 130 - 11 = 119. A row or column is left out when its
    // size is zero or less in the image or on screen: 16 - 22 = -6 drops the middle column, 22 -
    // 22 = 0 the middle row, and 40 - 44 = -4 the middle row of the short image.
    static const std::vector<NineCase> cases = {
        { "key body, inset 22",
          200,
          64,
          22,
          { 10.0f, 20.0f, 120.0f, 40.0f },
          {
              // Left and middle columns, top and middle rows reach 0.75 px further.
              { 0, 0, 22, 22, 10.0f, 20.0f, 11.75f, 11.75f },
              { 22, 0, 156, 22, 21.0f, 20.0f, 98.75f, 11.75f },
              { 178, 0, 22, 22, 119.0f, 20.0f, 11.0f, 11.75f },
              { 0, 22, 22, 20, 10.0f, 31.0f, 11.75f, 18.75f },
              { 22, 22, 156, 20, 21.0f, 31.0f, 98.75f, 18.75f },
              { 178, 22, 22, 20, 119.0f, 31.0f, 11.0f, 18.75f },
              { 0, 42, 22, 22, 10.0f, 49.0f, 11.75f, 11.0f },
              { 22, 42, 156, 22, 21.0f, 49.0f, 98.75f, 11.0f },
              { 178, 42, 22, 22, 119.0f, 49.0f, 11.0f, 11.0f },
          } },
        { "inset 0 stretches the whole image",
          200,
          64,
          0,
          { 10.0f, 20.0f, 120.0f, 40.0f },
          { { 0, 0, 200, 64, 10.0f, 20.0f, 120.75f, 40.75f } } },
        { "narrower than two corners: corners overlap, no middle column",
          200,
          64,
          22,
          { 0.0f, 0.0f, 16.0f, 40.0f },
          {
              { 0, 0, 22, 22, 0.0f, 0.0f, 11.75f, 11.75f },
              { 178, 0, 22, 22, 5.0f, 0.0f, 11.0f, 11.75f },
              { 0, 22, 22, 20, 0.0f, 11.0f, 11.75f, 18.75f },
              { 178, 22, 22, 20, 5.0f, 11.0f, 11.0f, 18.75f },
              { 0, 42, 22, 22, 0.0f, 29.0f, 11.75f, 11.0f },
              { 178, 42, 22, 22, 5.0f, 29.0f, 11.0f, 11.0f },
          } },
        { "exactly two corners high: middle row has no height",
          200,
          64,
          22,
          { 0.0f, 0.0f, 100.0f, 22.0f },
          {
              { 0, 0, 22, 22, 0.0f, 0.0f, 11.75f, 11.75f },
              { 22, 0, 156, 22, 11.0f, 0.0f, 78.75f, 11.75f },
              { 178, 0, 22, 22, 89.0f, 0.0f, 11.0f, 11.75f },
              { 0, 42, 22, 22, 0.0f, 11.0f, 11.75f, 11.0f },
              { 22, 42, 156, 22, 11.0f, 11.0f, 78.75f, 11.0f },
              { 178, 42, 22, 22, 89.0f, 11.0f, 11.0f, 11.0f },
          } },
        { "image shorter than two insets: no middle row",
          100,
          40,
          22,
          { 0.0f, 0.0f, 60.0f, 50.0f },
          {
              { 0, 0, 22, 22, 0.0f, 0.0f, 11.75f, 11.75f },
              { 22, 0, 56, 22, 11.0f, 0.0f, 38.75f, 11.75f },
              { 78, 0, 22, 22, 49.0f, 0.0f, 11.0f, 11.75f },
              { 0, 18, 22, 22, 0.0f, 39.0f, 11.75f, 11.0f },
              { 22, 18, 56, 22, 11.0f, 39.0f, 38.75f, 11.0f },
              { 78, 18, 22, 22, 49.0f, 39.0f, 11.0f, 11.0f },
          } },
    };
    return cases;
}

} // namespace

TEST(NineSlice, PiecesLandWhereTheyShouldAndEmptyOnesAreSkipped)
{
    for (const auto& c : nineCases())
    {
        SCOPED_TRACE(c.name);
        const auto image = solidImage(c.imageWidth, c.imageHeight);
        uitest::RecordingContext rec;
        juce::Graphics g(rec);
        art::nine(g, image, c.dest, c.inset);

        const auto drawn = rec.opsOf(DrawOp::Kind::drawImage);
        // Stops here on a missing or surplus piece, since the loop indexes both lists in step.
        ASSERT_EQ(drawn.size(), c.expected.size());
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            SCOPED_TRACE("piece " + std::to_string(i));
            const auto& e = c.expected[i];
            // The recorded image is the cut-out, so its size is the source size; the recorded
            // bounds tell where it was stretched to.
            EXPECT_TRUE(uitest::isPieceOf(drawn[i].image, image, e.sx, e.sy)) << "cut from the wrong place";
            EXPECT_EQ(drawn[i].image.getWidth(), e.sw);
            EXPECT_EQ(drawn[i].image.getHeight(), e.sh);
            EXPECT_NEAR(drawn[i].bounds.getX(), e.dx, 1.0e-4f);
            EXPECT_NEAR(drawn[i].bounds.getY(), e.dy, 1.0e-4f);
            EXPECT_NEAR(drawn[i].bounds.getWidth(), e.dw, 1.0e-4f);
            EXPECT_NEAR(drawn[i].bounds.getHeight(), e.dh, 1.0e-4f);
        }
    }
}

// A translucent colour left over from earlier drawing must not make the key bodies see-through.
TEST(NineSlice, DrawsOpaqueWhateverColourWasCurrent)
{
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    // JUCE draws images with the opacity of the current colour, so without a reset the pieces
    // would come out at 10 / 255, about 4 %.
    g.setColour(juce::Colours::red.withAlpha((juce::uint8) 10));
    art::nine(g, solidImage(200, 64), { 0.0f, 0.0f, 80.0f, 30.0f }, 22);
    const auto drawn = rec.opsOf(DrawOp::Kind::drawImage);
    // 80 x 30 leaves a middle of 58 x 8, so all nine pieces are present and each has its opacity
    // checked.
    ASSERT_EQ(drawn.size(), 9u);
    for (const auto& op : drawn)
        EXPECT_EQ(op.colour.getAlpha(), 255);
}

TEST(NineSlice, EmptyImageDrawsNothing)
{
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    // A default-constructed image is null and has no size to cut pieces from.
    art::nine(g, juce::Image(), { 0.0f, 0.0f, 80.0f, 30.0f }, 22);
    EXPECT_TRUE(rec.ops.empty());
}

TEST(Tile, RepeatsAtHalfSizeFromTheOrigin)
{
    // 8 x 8 image in four 4 x 4 quadrants: on screen each quadrant covers 2 x 2 pixels, repeating every 4.
    juce::Image quadrants(juce::Image::ARGB, 8, 8, true);
    {
        // The inner scope ends the drawing before the image is used as a source.
        juce::Graphics q(quadrants);
        q.setColour(juce::Colours::red);
        q.fillRect(0, 0, 4, 4);
        q.setColour(juce::Colours::lime);
        q.fillRect(4, 0, 4, 4);
        q.setColour(juce::Colours::blue);
        q.fillRect(0, 4, 4, 4);
        q.setColour(juce::Colours::white);
        q.fillRect(4, 4, 4, 4);
    }

    juce::Image target(juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics g(target);
        // Low quality takes the nearest source pixel, so the colours stay exact. Smoother
        // resampling could mix neighbouring quadrants and break the comparison below.
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        art::tile(g, quadrants, { 0.0f, 0.0f, 12.0f, 12.0f }, { 1.0f, 2.0f });
    }

    struct Probe
    {
        int x, y;
        juce::Colour expected;
    };
    // Positions count from the origin (1, 2), modulo 4. (5, 6) is one full tile on, so red again;
    // (0, 2) is one pixel left of the origin, which wraps to column 3, lime; (1, 1) wraps to row
    // 3, blue. The last two lie just outside the 12 x 12 area and must stay transparent although
    // the pattern would continue there.
    const Probe probes[] = {
        { 1, 2, juce::Colours::red },  { 2, 3, juce::Colours::red },   { 3, 2, juce::Colours::lime },
        { 1, 4, juce::Colours::blue }, { 4, 5, juce::Colours::white }, { 5, 6, juce::Colours::red },
        { 0, 2, juce::Colours::lime }, { 1, 1, juce::Colours::blue },  { 9, 10, juce::Colours::red },
        { 12, 2, juce::Colour() },     { 2, 12, juce::Colour() },
    };
    for (const auto& p : probes)
    {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        EXPECT_EQ(target.getPixelAt(p.x, p.y).getARGB(), p.expected.getARGB());
    }
}

class SectionHeading : public ::testing::Test
{
protected:
    uitest::EditorSkin skin;
    // Collects across calls to paint, so a test that paints twice has to clear ops in between.
    uitest::RecordingContext rec;

    void paint(int width, const juce::String& title, const juce::String& subtitle)
    {
        juce::Graphics g(rec);
        // The panel's corner is away from zero, so a painter that ignored it would fail. The 40
        // and 30 in the expectations below are this corner.
        ui::paintSection(g, { 40, 30, width, 200 }, title, subtitle, ui::colours::voice);
    }

    // Title and subtitle are told apart by font height alone: 14 for the title, 9 for the
    // subtitle.
    [[nodiscard]] std::vector<DrawOp> glyphsOfHeight(float height) const
    {
        return rec.where([height](const DrawOp& op)
                         { return op.kind == DrawOp::Kind::glyph && op.font.getHeight() == height; });
    }

    // Rounded up to whole pixels so that the width limits in the tests can be exact. Callers pass
    // capitals because that is how the heading letters its text.
    static float ceilWidth(const juce::Font& font, const juce::String& text)
    {
        return std::ceil(ui::textWidth(font, text));
    }
};

TEST_F(SectionHeading, EmptyTitlePaintsOnlyTheFrame)
{
    // The subtitle is passed on purpose: without a title it must not appear either, and the accent
    // chip, a third path when there is a title, is missing too.
    paint(300, {}, "what it sings");
    const auto paths = rec.opsOf(DrawOp::Kind::fillPath);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(rec.opsOf(DrawOp::Kind::glyph).empty());
    // Highlight first, one pixel below the frame.
    EXPECT_EQ(paths[0].colour, juce::Colours::white.withAlpha((juce::uint8) 140));
    EXPECT_EQ(paths[1].colour, juce::Colours::black.withAlpha((juce::uint8) 76));
    EXPECT_NEAR(paths[0].bounds.getY(), paths[1].bounds.getY() + 1.0f, 1.0e-3f);
    EXPECT_NEAR(paths[0].bounds.getX(), paths[1].bounds.getX(), 1.0e-3f);
}

// A title that would crowd its band switches to tight spacing instead of running over.
TEST_F(SectionHeading, LongTitleClosesUpItsSpacing)
{
    const float wide = ceilWidth(ui::engraved(14.0f, true, 0.3f), "CHARACTER");
    struct Case
    {
        int width;
        float kerning;
    };
    // The limit is exact to one pixel: a panel 50 wider than the widely spaced title keeps the 0.3
    // spacing, one 49 wider falls back to 0.08.
    const Case cases[] = { { (int) wide + 50, 0.3f }, { (int) wide + 49, 0.08f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        rec.ops.clear();
        paint(c.width, "Character", {});
        const auto title = glyphsOfHeight(14.0f);
        ASSERT_EQ(title.size(), 18u); // nine letters, highlight and ink
        for (const auto& op : title)
            EXPECT_FLOAT_EQ(op.font.getExtraKerningFactor(), c.kerning);
        // Even when closed up, the title starts no less than 30 px into the panel, to the right of
        // where the chip begins at 18.
        EXPECT_GE(title.front().bounds.getX(), 40.0f + 30.0f);
    }
}

// The subtitle is shown whole or not at all: a cut-off word reads as a mistake.
TEST_F(SectionHeading, SubtitleThatDoesNotFitIsDroppedWhole)
{
    const float title = ceilWidth(ui::engraved(14.0f, true, 0.3f), "VOICE");
    const float sub = ceilWidth(ui::engraved(9.0f, true, 0.22f), "WHAT IT SINGS");
    // The 60 is made up of 30 before the title, 12 between title and subtitle, and 18 left over at
    // the right.
    const int fits = (int) (title + sub) + 60;

    paint(fits, "Voice", "what it sings");
    const auto subtitle = glyphsOfHeight(9.0f);
    // Spaces leave no glyph operation, so 4 + 2 + 5 letters are counted, twice.
    ASSERT_EQ(subtitle.size(), 22u); // eleven letters, highlight and ink
    const float subtitleLeft = 40.0f + 30.0f + title + 12.0f;
    EXPECT_GE(subtitle.front().bounds.getX(), subtitleLeft - 0.5f);
    // The highlight pass comes first, so the second eleven glyphs are the ink.
    for (size_t i = 11; i < subtitle.size(); ++i)
        EXPECT_EQ(subtitle[i].colour, juce::Colour(0xFF2F3236)); // secondary ink

    rec.ops.clear();
    // One pixel less and the subtitle goes completely, while the five title letters are still
    // drawn twice.
    paint(fits - 1, "Voice", "what it sings");
    EXPECT_TRUE(glyphsOfHeight(9.0f).empty());
    EXPECT_EQ(glyphsOfHeight(14.0f).size(), 10u);
}

TEST_F(SectionHeading, AccentChipBlendsTowardsTheInk)
{
    paint(300, "Synth", {});
    const auto paths = rec.opsOf(DrawOp::Kind::fillPath);
    // Highlight, frame, then chip, so the chip is the last path.
    ASSERT_EQ(paths.size(), 3u);
    const auto& chip = paths[2];
    // 35 % of the way from the accent to the dark ink.
    EXPECT_EQ(chip.colour, ui::colours::voice.interpolatedWith(juce::Colour(0xFF111214), 0.35f));
    EXPECT_NEAR(chip.bounds.getCentreY(), 30.0f + 24.0f, 1.0e-3f); // centred on the lettering band
    EXPECT_NEAR(chip.bounds.getX(), 40.0f + 18.0f, 1.0e-3f);
}

TEST(RackSlot, ScrewShowsAtTheLipOpacityBelowTheSlotCentre)
{
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    rackSlot(g, { 30.0f, 100.0f });
    const auto images = rec.opsOf(DrawOp::Kind::drawImage);
    ASSERT_EQ(images.size(), 1u);
    // 140 of 255 is about 55 % opacity, applied to the image as a whole.
    EXPECT_EQ(images[0].colour.getAlpha(), 140);
    EXPECT_NEAR(images[0].bounds.getCentreX(), 30.0f, 1.0e-3f);
    // The slot centre is at y = 100, so the screw sits 2 px below it; x is unchanged.
    EXPECT_NEAR(images[0].bounds.getCentreY(), 102.0f, 1.0e-3f);
    // About 18.18 px, hence the tolerance instead of an exact comparison.
    EXPECT_NEAR(images[0].bounds.getWidth(), 6.0f / 0.33f, 1.0e-3f);
}
