/*
 * Checks the lettering helpers of the kit: the theme's ink colours, the letter-spaced font, and
 * plateText, which draws a string twice to look cut into the plate. The drawing tests paint into a
 * RecordingContext and compare the recorded glyphs, where the first half is the highlight and the
 * second half the ink. The theme lives in the global skinStore, so the test that changes it has to
 * put the old record back.
 */
#include "EditorSkin.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

using uitest::DrawOp;

namespace
{

// Gives the font's own number for a character, to compare with recorded glyphs; -1 if the font
// lays out nothing.
int glyphNumberOf(const juce::Font& font, const juce::String& oneCharacter)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions(oneCharacter, glyphs, offsets);
    return glyphs.isEmpty() ? -1 : glyphs.getFirst();
}

} // namespace

TEST(Lettering, PlateInksFollowTheTheme)
{
    const auto saved = ui::skinStore();
    // Starts from a default record, so the first two checks do not depend on what ran before.
    ui::skinStore() = ui::RackSkin{};
    EXPECT_EQ(ui::plateInk(), juce::Colour(0xFFEEE2C9));
    EXPECT_EQ(ui::plateInkDim(), juce::Colour(0xFFA69A87));
    {
        // The inner scope ends the skin's life early: its destructor puts the default record back,
        // and the line after the block then restores the original.
        uitest::EditorSkin skin;
        EXPECT_EQ(ui::plateInk(), juce::Colour(0xFF111214));
        EXPECT_EQ(ui::plateInkDim(), juce::Colour(0xFF2F3236));
    }
    ui::skinStore() = saved;
}

TEST(Lettering, EngravedDiffersFromUiFontOnlyInSpacing)
{
    const auto plain = ui::uiFont(14.0f, true);
    const auto spaced = ui::engraved(14.0f, true, 0.3f);
    EXPECT_FLOAT_EQ(spaced.getHeight(), plain.getHeight());
    EXPECT_EQ(spaced.isBold(), plain.isBold());
    EXPECT_EQ(spaced.getTypefaceName(), plain.getTypefaceName());
    EXPECT_FLOAT_EQ(spaced.getExtraKerningFactor(), 0.3f);
    // Spacing is a fraction of the font height: 0.3 x 14 = 4.2 px a letter. Even the four gaps of
    // VOICE add 16.8 px, well over the margin of 10.
    EXPECT_GT(ui::textWidth(spaced, "VOICE"), ui::textWidth(plain, "VOICE") + 10.0f);
    EXPECT_FALSE(ui::uiFont(12.5f, false).isBold());
}

// The highlight must come first and exactly one pixel lower, or the lettering looks embossed instead of cut.
TEST(Lettering, PlateTextDrawsHighlightFirstOnePixelLower)
{
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    const auto ink = juce::Colour(0xFF111214);
    ui::plateText(g, "MIX", { 10.0f, 20.0f, 100.0f, 16.0f }, juce::Justification::centredLeft,
                  ui::engraved(12.0f, true, 0.1f), ink);

    const auto glyphs = rec.opsOf(DrawOp::Kind::glyph);
    ASSERT_EQ(glyphs.size(), 6u);
    // Three letters drawn twice: glyph i is the highlight of the inked glyph i + 3.
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& highlight = glyphs[i];
        const auto& inked = glyphs[i + 3];
        EXPECT_EQ(highlight.colour, juce::Colours::white.withAlpha((juce::uint8) 115));
        EXPECT_EQ(inked.colour, ink);
        EXPECT_EQ(highlight.glyph, inked.glyph);
        EXPECT_FLOAT_EQ(highlight.bounds.getX(), inked.bounds.getX());
        EXPECT_FLOAT_EQ(highlight.bounds.getY(), inked.bounds.getY() + 1.0f);
    }
    EXPECT_GE(glyphs[3].bounds.getX(), 10.0f);
}

TEST(Lettering, PlateTextWithNothingToSayLeavesFontAndInkSet)
{
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    const auto font = ui::engraved(9.0f, true, 0.22f);
    const auto ink = juce::Colour(0xFF2F3236);
    ui::plateText(g, {}, { 0.0f, 0.0f, 50.0f, 12.0f }, juce::Justification::centred, font, ink);

    // Empty text draws nothing, yet the font and colour must still have been set on the context.
    EXPECT_TRUE(rec.ops.empty());
    EXPECT_EQ(g.getCurrentFont(), font);
    EXPECT_EQ(rec.currentFill().colour, ink);
}

TEST(Lettering, PlateTextTooWideIsCutNotEllipsised)
{
    uitest::RecordingContext rec;
    juce::Graphics g(rec);
    const auto font = ui::engraved(12.0f, true, 0.0f);
    const juce::Rectangle<float> area{ 5.0f, 0.0f, 40.0f, 14.0f };
    ui::plateText(g, "WWWWWWWWWWWW", area, juce::Justification::centredLeft, font, juce::Colours::black);

    const auto glyphs = rec.opsOf(DrawOp::Kind::glyph);
    ASSERT_FALSE(glyphs.empty());
    // Twelve letters in two passes would give 24 glyphs, so fewer means some were dropped.
    EXPECT_LT(glyphs.size(), 24u);
    const int w = glyphNumberOf(font, "W");
    const float advance = ui::textWidth(font, "W");
    for (const auto& op : glyphs)
    {
        EXPECT_EQ(op.glyph, w) << "only whole letters, no dots";
        // The origin plus one advance is the letter's right end; it may pass the area's edge at 45
        // by at most a pixel.
        EXPECT_LE(op.bounds.getX() + advance, area.getRight() + 1.0f);
    }
}
