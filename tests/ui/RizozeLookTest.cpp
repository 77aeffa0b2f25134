/*
 * Checks what ui::RizozeLook draws for rotary sliders and toggle buttons, and the label it makes
 * for a slider's value box. Two fixtures call the look's drawing methods directly on a
 * RecordingContext and pick parts out of the record by colour, by kind of call, or by the image
 * they came from. Records pile up from one draw to the next, so loops clear rec.ops before drawing
 * again. Expected sizes are computed from the same proportions the look has to keep, with the
 * light rack theme installed throughout.
 */
#include "EditorSkin.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <set>

using uitest::DrawOp;

namespace
{

// 225 degrees clockwise from the top, the lower left. The end is 495 degrees, one turn plus 135,
// so the sweep is 270 degrees.
constexpr float kStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float kEnd = juce::MathConstants<float>::pi * 2.75f;

struct Tick
{
    juce::Point<float> centre;
    float diameter;
    bool lit;
};

// Draws one knob face from the origin of the context, with no parent or layout involved. The
// slider only carries the accent colour, the enabled state and the "bipolar" property.
class RotaryKnob : public ::testing::Test
{
protected:
    uitest::EditorSkin skin;
    ui::RizozeLook look;
    juce::Slider slider;
    uitest::RecordingContext rec;
    juce::Colour accent{ ui::colours::synth };

    void SetUp() override { slider.setColour(juce::Slider::rotarySliderFillColourId, accent); }

    // The position is passed in as 0 .. 1, so the slider's own value plays no part.
    void draw(int size, float pos)
    {
        juce::Graphics g(rec);
        look.drawRotarySlider(g, 0, 0, size, size, pos, kStart, kEnd, slider);
    }

    // The accent mixed 55 % of the way towards the lamp colour. The glow uses the same colour at a
    // lower alpha, so an exact comparison picks out the cores alone.
    [[nodiscard]] juce::Colour litColour() const { return accent.interpolatedWith(ui::colours::lamp, 0.55f); }

    /** The ticks in drawing order: a lit tick is a glow then a core, an unlit one a single dot. */
    [[nodiscard]] std::vector<Tick> ticks() const
    {
        const auto unlit = juce::Colour(0xFF111214).withAlpha((juce::uint8) 115);
        std::vector<Tick> out;
        // Paths of other colours, such as the glows, are skipped. A tick therefore gives one
        // entry, and its place in the result is its index along the sweep.
        for (const auto& op : rec.opsOf(DrawOp::Kind::fillPath))
        {
            if (op.colour == unlit)
                out.push_back({ op.bounds.getCentre(), op.bounds.getWidth(), false });
            else if (op.colour == litColour())
                out.push_back({ op.bounds.getCentre(), op.bounds.getWidth(), true });
        }
        return out;
    }

    [[nodiscard]] std::set<int> litIndices() const
    {
        std::set<int> lit;
        const auto all = ticks();
        for (size_t k = 0; k < all.size(); ++k)
            if (all[k].lit)
                lit.insert((int) k);
        return lit;
    }
};

// Both ends are included; the result is empty if `to` is below `from`.
std::set<int> range(int from, int to)
{
    std::set<int> s;
    for (int k = from; k <= to; ++k)
        s.insert(k);
    return s;
}

} // namespace

TEST_F(RotaryKnob, TicksLightBetweenOriginAndValue)
{
    struct Case
    {
        const char* name;
        int size; // radius = size / 2 - 3
        bool bipolar;
        bool enabled;
        float pos;
        int tickCount;
        std::set<int> lit;
    };
    // Size 74 gives radius 34 and 11 ticks, size 75 gives 34.5 and 21. With 11 ticks, tick k sits
    // at k / 10 of the sweep and lights if it lies between origin and value: bipolar at 0.25
    // covers 0.3, 0.4 and the origin at 0.5. A value within the small dead zone around the origin
    // lights nothing, not even the tick on it.
    const Case cases[] = {
        { "unipolar at its origin", 75, false, true, 0.0f, 21, {} },
        { "unipolar just off its origin lights the first tick", 75, false, true, 0.01f, 21, { 0 } },
        { "within the dead zone", 75, false, true, 0.004f, 21, {} },
        { "unipolar full", 75, false, true, 1.0f, 21, range(0, 20) },
        { "unipolar half, 11 ticks", 74, false, true, 0.5f, 11, range(0, 5) },
        { "bipolar at its middle", 74, true, true, 0.5f, 11, {} },
        { "bipolar a quarter", 74, true, true, 0.25f, 11, { 3, 4, 5 } },
        { "bipolar full right", 74, true, true, 1.0f, 11, range(5, 10) },
        { "bipolar full left", 74, true, true, 0.0f, 11, range(0, 5) },
        { "disabled", 74, false, false, 0.7f, 11, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the ticks of earlier cases would be counted again.
        rec.ops.clear();
        slider.getProperties().set("bipolar", c.bipolar);
        slider.setEnabled(c.enabled);
        draw(c.size, c.pos);
        EXPECT_EQ(ticks().size(), (size_t) c.tickCount);
        EXPECT_EQ(litIndices(), c.lit);
    }
}

TEST_F(RotaryKnob, MissingBipolarPropertyReadsAsUnipolar)
{
    slider.getProperties().remove("bipolar");
    // A quarter tells the modes apart: unipolar lights ticks 0 to 2, bipolar would light 3 to 5.
    draw(74, 0.25f);
    EXPECT_EQ(litIndices(), range(0, 2));
}

// Ticks run clockwise from lower left through the top to lower right; ends and middle are larger.
TEST_F(RotaryKnob, TicksSweepClockwiseWithLargerLandmarks)
{
    draw(100, 0.0f);
    const auto all = ticks();
    ASSERT_EQ(all.size(), 21u);
    const juce::Point<float> c{ 50.0f, 50.0f };
    // Half the size less the 3 px margin is the radius, 47; the tick centres lie 1.5 px inside it,
    // at 45.5.
    const float onRadius = 50.0f - 3.0f - 1.5f;
    for (size_t k = 0; k < all.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_NEAR(all[k].centre.getDistanceFrom(c), onRadius, 1.0e-3f);
        // With 21 ticks the middle one is number 10.
        const bool landmark = k == 0 || k == 10 || k == 20;
        EXPECT_NEAR(all[k].diameter, landmark ? 2.8f : 2.0f, 1.0e-3f);
    }
    // Lower left at 225 degrees, left of centre at 292.5, top, lower right at 135.
    struct Where
    {
        size_t k;
        float x, y;
    };
    // Ticks are 270 / 20 = 13.5 degrees apart, so tick 5 is at 225 + 67.5 = 292.5. Tick 0 is 45.5
    // x 0.7071 = 32.173 to the left of the centre and as far below it.
    const Where where[] = {
        { 0, 17.827f, 82.173f }, { 5, 7.964f, 32.588f }, { 10, 50.0f, 4.5f }, { 20, 82.173f, 82.173f }
    };
    for (const auto& w : where)
    {
        SCOPED_TRACE(w.k);
        EXPECT_NEAR(all[w.k].centre.x, w.x, 2.0e-3f);
        EXPECT_NEAR(all[w.k].centre.y, w.y, 2.0e-3f);
    }
}

TEST_F(RotaryKnob, LitTickHasAGlowTwoAndAHalfTimesItsSize)
{
    // At full value all 21 ticks are lit, so glow index and tick index agree.
    draw(100, 1.0f);
    const auto glow =
        rec.where([this](const DrawOp& op) { return op.colour == litColour().withAlpha((juce::uint8) 89); });
    ASSERT_EQ(glow.size(), 21u);
    // The glow is 2.6 times as wide as its core: 7.28 px at the larger first tick and 5.2 px at
    // the next.
    EXPECT_NEAR(glow.front().bounds.getWidth(), 2.6f * 2.8f, 1.0e-3f);
    EXPECT_NEAR(glow[1].bounds.getWidth(), 2.6f * 2.0f, 1.0e-3f);
}

TEST_F(RotaryKnob, PointerAndCapFollowEnablement)
{
    struct Case
    {
        bool enabled;
        juce::uint8 capAlpha;
        juce::Colour pointer;
    };
    // A disabled knob fades its cap to 60 %, 153 of 255, and swaps the pointer colour instead of
    // fading it.
    const Case cases[] = { { true, 255, juce::Colour(0xFFF2EBDC) }, { false, 153, ui::colours::dim } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.enabled ? "enabled" : "disabled");
        rec.ops.clear();
        slider.setEnabled(c.enabled);
        draw(100, 0.5f); // pointer straight up

        // The cap is the one image on the face; its opacity shows up in the alpha of the recorded
        // fill.
        const auto caps = rec.opsOf(DrawOp::Kind::drawImage);
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].colour.getAlpha(), c.capAlpha);
        // The cap radius, 0.62 x 47 = 29.14. The image is 3.2 radii wide, more than the cap's own
        // diameter.
        const float rc = 0.62f * 47.0f;
        EXPECT_NEAR(caps[0].bounds.getWidth(), 3.2f * rc, 1.0e-3f);
        EXPECT_NEAR(caps[0].bounds.getCentreX(), 50.0f, 1.0e-3f);

        // Two marks share the pointer colour: the line on the cap, from 0.14 to 0.9 radii, and a
        // second one starting farther out at 1.24 radii.
        const auto lines = rec.where([&](const DrawOp& op) { return op.colour == c.pointer; });
        ASSERT_EQ(lines.size(), 2u);
        // Here 0.07 x 29.14 = 2.04, so the minimum of 1.8 does not apply. The bounds show the
        // thickness as their width only because the pointer is upright.
        const float th = std::max(1.8f, 0.07f * rc);
        EXPECT_NEAR(lines[0].bounds.getCentreX(), 50.0f, 1.0e-3f);
        EXPECT_NEAR(lines[0].bounds.getY(), 50.0f - 0.9f * rc, 1.0e-3f);
        EXPECT_NEAR(lines[0].bounds.getBottom(), 50.0f - 0.14f * rc, 1.0e-3f);
        EXPECT_NEAR(lines[0].bounds.getWidth(), th, 1.0e-3f);
        EXPECT_NEAR(lines[1].bounds.getY(), 50.0f - 1.24f * rc, 1.0e-3f);
        EXPECT_NEAR(lines[1].bounds.getWidth(), 0.85f * th, 1.0e-3f);
    }
}

TEST_F(RotaryKnob, DisabledParentDisablesTheFace)
{
    juce::Component parent;
    // The parent does not own the slider, which belongs to the fixture; it is taken out again
    // before the parent goes.
    parent.addChildComponent(slider);
    parent.setEnabled(false);
    // Full value would light all 21 ticks if the look asked for the slider's own flag alone.
    draw(100, 1.0f);
    EXPECT_TRUE(litIndices().empty());
    parent.removeChildComponent(&slider);
}

//==============================================================================
namespace
{

// Draws one toggle button with the state given by the test. Parts are identified by the embedded
// image they share pixels with, so the fixture needs the same cached images as the look.
class ToggleKey : public ::testing::Test
{
protected:
    uitest::EditorSkin skin;
    ui::RizozeLook look;
    juce::ToggleButton button{ "Hold" };
    uitest::RecordingContext rec;

    // The image cache hands out images that share pixel data, which is what lets isPieceOf
    // recognise the look's own fetch.
    juce::Image lampOff = juce::ImageCache::getFromMemory(VeskaArt::lamp_off_png, VeskaArt::lamp_off_pngSize);
    juce::Image lampGlow =
        juce::ImageCache::getFromMemory(VeskaArt::lamp_glow_png, VeskaArt::lamp_glow_pngSize);

    void SetUp() override { button.setColour(juce::ToggleButton::tickColourId, ui::colours::creative); }

    // Hover and press are passed straight to the look, with no mouse involved. The toggle state is
    // set silently.
    void draw(int height, bool on, bool hover, bool down)
    {
        button.setBounds(0, 0, 120, height);
        button.setToggleState(on, juce::dontSendNotification);
        juce::Graphics g(rec);
        look.drawToggleButton(g, button, hover, down);
    }

    // Matches images that start at the source's top-left pixel: a picture drawn whole, or the
    // first piece of a body drawn in nine parts. One body thus counts once.
    [[nodiscard]] std::vector<DrawOp> imagesFrom(const juce::Image& source) const
    {
        return rec.where(
            [&](const DrawOp& op)
            { return op.kind == DrawOp::Kind::drawImage && uitest::isPieceOf(op.image, source, 0, 0); });
    }

    // The lamp's light is painted by filling through an image's alpha, so it appears as a clip
    // call and not as a drawn image.
    [[nodiscard]] std::vector<DrawOp> masksFrom(const juce::Image& source) const
    {
        return rec.where(
            [&](const DrawOp& op) {
                return op.kind == DrawOp::Kind::clipToImageAlpha && uitest::isPieceOf(op.image, source, 0, 0);
            });
    }

    // The hover wash is recognised by its colour alone, white at alpha 10.
    [[nodiscard]] std::vector<DrawOp> washes() const
    {
        return rec.where([](const DrawOp& op)
                         { return op.colour == juce::Colours::white.withAlpha((juce::uint8) 10); });
    }

    [[nodiscard]] juce::Colour lampColour() const
    {
        return ui::colours::creative.interpolatedWith(ui::colours::lamp, 0.55f);
    }
};

} // namespace

TEST_F(ToggleKey, LampSizeAndPlaceFollowTheKeyHeight)
{
    struct Case
    {
        int height;
        float size;    // lamp size s
        float centreX; // lamp centre
    };
    // The key body is inset by 1 px, so a height of 30 leaves 28. The lamp size is 0.36 of that,
    // held between 7 and 11, and the centre lies 0.55 of it from the body's left edge, at least 12
    // px: 0.55 x 28 = 15.4.
    const Case cases[] = {
        { 20, 7.0f, 1.0f + 12.0f },          // 0.36 x 18 = 6.48, raised to 7; 0.55 x 18 < 12
        { 30, 0.36f * 28.0f, 1.0f + 15.4f }, // inside the clamp
        { 40, 11.0f, 1.0f + 20.9f },         // 0.36 x 38 = 13.68, held at 11
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        rec.ops.clear();
        draw(c.height, true, false, false);

        // Converts the lamp size into the side of the square image around it, since the lamp fills
        // just part of the picture. A size of 7 gives 3.5 / 0.234, about 14.96 px.
        const float side = 0.5f * c.size / (0.3f * 0.78f);
        const juce::Point<float> centre{ c.centreX, (float) c.height * 0.5f };
        const auto lamp = imagesFrom(lampOff);
        ASSERT_EQ(lamp.size(), 1u);
        EXPECT_NEAR(lamp[0].bounds.getWidth(), side, 1.0e-3f);
        EXPECT_NEAR(lamp[0].bounds.getCentreX(), centre.x, 1.0e-3f);
        EXPECT_NEAR(lamp[0].bounds.getCentreY(), centre.y, 1.0e-3f);

        const auto glow = masksFrom(lampGlow);
        // The wide halo comes first and the core on top of it, so the order of the two masks
        // matters.
        ASSERT_EQ(glow.size(), 2u);
        EXPECT_NEAR(glow[0].bounds.getWidth(), 1.7f * side, 1.0e-3f); // halo
        EXPECT_NEAR(glow[0].bounds.getCentreX(), centre.x, 1.0e-3f);
        EXPECT_NEAR(glow[1].bounds.getWidth(), side, 1.0e-3f); // core
        EXPECT_NEAR(glow[1].bounds.getCentreY(), centre.y, 1.0e-3f);

        // The small white reflection sits up and to the left of the lamp's centre, scaled with the
        // lamp.
        const auto spots = rec.where(
            [](const DrawOp& op) { return op.colour == juce::Colours::white.withAlpha((juce::uint8) 178); });
        ASSERT_EQ(spots.size(), 1u);
        EXPECT_NEAR(spots[0].bounds.getWidth(), 0.28f * c.size, 1.0e-3f);
        EXPECT_NEAR(spots[0].bounds.getCentreX(), centre.x - 0.08f * c.size, 1.0e-3f);
        EXPECT_NEAR(spots[0].bounds.getCentreY(), centre.y - 0.1f * c.size, 1.0e-3f);

        // Every letter starts right of the lamp.
        for (const auto& op : rec.opsOf(DrawOp::Kind::glyph))
            EXPECT_GE(op.bounds.getX(), centre.x + 0.5f * c.size + 4.0f);
    }
}

TEST_F(ToggleKey, GlowTakesTheLampColour)
{
    draw(30, true, false, false);
    // The fills follow the order of the masks: the halo, fainter at alpha 115, then the core at
    // full strength.
    const auto fills = rec.opsOf(DrawOp::Kind::fillRect); // the alpha-masked fills
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].colour, lampColour().withAlpha((juce::uint8) 115));
    EXPECT_EQ(fills[1].colour, lampColour());
}

TEST_F(ToggleKey, BodyWashAndLampFollowTheState)
{
    struct Case
    {
        const char* name;
        bool on, hover, down;
        bool pressedBody;
        bool wash;
        bool glow;
        juce::Colour ink;
    };
    // A key that is on shows the pressed body without being held down. The wash appears on hover
    // while the key is off, pressed or not, and the glow and bright ink depend on the toggle state
    // alone.
    const Case cases[] = {
        { "off", false, false, false, false, false, false, ui::colours::dim },
        { "off, hovered", false, true, false, false, true, false, ui::colours::dim },
        { "off, pressed", false, true, true, true, true, false, ui::colours::dim },
        { "on", true, false, false, true, false, true, ui::colours::text },
        { "on, hovered: no wash", true, true, false, true, false, true, ui::colours::text },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rec.ops.clear();
        draw(30, c.on, c.hover, c.down);

        // Fetches the expected body and looks for its top-left piece, so the wrong body gives a
        // count of 0.
        const auto body = imagesFrom(c.pressedBody ? uitest::buttonDownImage() : uitest::buttonUpImage());
        EXPECT_EQ(body.size(), 1u) << "top-left piece of the expected body";
        EXPECT_EQ(washes().size(), c.wash ? 1u : 0u);
        EXPECT_EQ(masksFrom(lampGlow).size(), c.glow ? 2u : 0u);

        // The unlit lamp stays at full opacity, even under the hover wash.
        const auto lamp = imagesFrom(lampOff);
        // Stops the test if the lamp is missing, as the next line indexes the list.
        ASSERT_EQ(lamp.size(), 1u);
        EXPECT_EQ(lamp[0].colour.getAlpha(), 255);

        const auto glyphs = rec.opsOf(DrawOp::Kind::glyph);
        ASSERT_EQ(glyphs.size(), 8u); // HOLD, shadow and ink
        EXPECT_EQ(glyphs[0].colour, juce::Colours::black.withAlpha((juce::uint8) 140));
        // The first four glyphs are the shadow and the last four the ink, so 0 and 4 are the same
        // letter, the shadow one pixel lower.
        EXPECT_FLOAT_EQ(glyphs[0].bounds.getY(), glyphs[4].bounds.getY() + 1.0f);
        EXPECT_EQ(glyphs[4].colour, c.ink);
    }
}

TEST_F(ToggleKey, EmptyTextStillDrawsBodyAndLamp)
{
    button.setButtonText({});
    // Switched off, so no glow masks are involved and the images are the body and lamp alone.
    draw(30, false, false, false);
    EXPECT_EQ(rec.opsOf(DrawOp::Kind::drawImage).size(), 10u); // nine body pieces and the lamp
    EXPECT_TRUE(rec.opsOf(DrawOp::Kind::glyph).empty());
}

TEST(RizozeLookText, ValueBoxIsCentredInPlateInkAndLabelsUseTheKitFont)
{
    uitest::EditorSkin skin;
    ui::RizozeLook look;
    juce::Slider slider;
    // The look returns a raw pointer that the caller owns, normally the slider; here the
    // unique_ptr deletes it.
    std::unique_ptr<juce::Label> box(look.createSliderTextBox(slider));
    EXPECT_EQ(box->findColour(juce::Label::textColourId),
              juce::Colour(0xFF111214).withAlpha((juce::uint8) 217));
    EXPECT_EQ(box->getJustificationType(), juce::Justification::centred);

    // The label comes from the look itself, so this font is also the one the value box is drawn
    // with under this look.
    const auto font = look.getLabelFont(*box);
    EXPECT_FLOAT_EQ(font.getHeight(), 12.5f);
    EXPECT_FALSE(font.isBold());
}
