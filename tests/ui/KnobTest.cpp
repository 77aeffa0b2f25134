/*
 * Checks ui::Knob against the parameters of a ParameterHost: its layout, when its value box is
 * rebuilt, the double-click reset, the settings left on its slider for the look, an unknown
 * parameter id and the caption's ink. A test gets its knob from makeKnob, sizes it, then reads the
 * slider directly, a ParameterSpy, or the glyphs a RecordingContext caught while the knob painted.
 * The fixture holds the theme, the look and the host, so they outlive the knobs, which are locals
 * of the tests. The knob does not own its look, so the tests detach it when they are done.
 */
#include "EditorSkin.h"
#include "ParameterHost.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

using uitest::DrawOp;

namespace
{

/** Counts value boxes made, to tell a restyle from a plain resize. */
class CountingLook : public ui::RizozeLook
{
public:
    int textBoxesMade = 0;

    juce::Label* createSliderTextBox(juce::Slider& s) override
    {
        ++textBoxesMade;
        return ui::RizozeLook::createSliderTextBox(s);
    }
};

class KnobTest : public ::testing::Test
{
protected:
    uitest::EditorSkin skin;
    CountingLook look;
    uitest::ParameterHost host;

    // The look is attached after construction, so a value box made inside the knob's constructor
    // does not reach the counter.
    std::unique_ptr<ui::Knob> makeKnob(const juce::String& id, bool bipolar = false)
    {
        auto knob = std::make_unique<ui::Knob>(host.parameters, id, "Formant", ui::colours::voice, bipolar);
        knob->setLookAndFeel(&look);
        return knob;
    }
};

} // namespace

TEST_F(KnobTest, CaptionStripOnTopValueBoxBelow)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> slider;
    };
    // The caption strip takes 18 px, or the whole height if there is less, and the slider gets the
    // rest: 120 - 18 = 102, but a height of 16 leaves 0.
    const Case cases[] = {
        { 100, 120, { 0, 18, 100, 102 } },
        { 82, 191, { 0, 18, 82, 173 } },
        { 100, 16, { 0, 16, 100, 0 } }, // too short for a face: the caption alone remains
        { 100, 10, { 0, 10, 100, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        auto knob = makeKnob("formant");
        knob->setBounds(0, 0, c.w, c.h);
        EXPECT_EQ(knob->slider.getBounds(), c.slider);
        EXPECT_EQ(knob->slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ(knob->slider.getTextBoxWidth(), c.w);
        EXPECT_EQ(knob->slider.getTextBoxHeight(), 18);
        EXPECT_TRUE(knob->slider.isTextBoxEditable());

        // The recording context ignores clipping, so the caption yields its full glyph count even
        // at 10 px high.
        uitest::RecordingContext rec;
        juce::Graphics g(rec);
        knob->paint(g);
        const auto glyphs = rec.opsOf(DrawOp::Kind::glyph);
        EXPECT_EQ(glyphs.size(), 14u); // FORMANT, highlight and ink
        knob->setLookAndFeel(nullptr);
    }
}

// Restyling rebuilds the value box, which would drop an edit in progress on every host resize.
TEST_F(KnobTest, SameWidthDoesNotRestyleTheValueBox)
{
    auto knob = makeKnob("formant");
    knob->setBounds(0, 0, 100, 120);
    // The count is read after the first layout, since attaching the look and the first width may
    // already have made boxes. Only the difference from here on matters.
    const int made = look.textBoxesMade;
    knob->setBounds(0, 0, 100, 140);
    EXPECT_EQ(look.textBoxesMade, made);
    knob->setBounds(0, 0, 110, 140);
    // A new width has to restyle, because the box is as wide as the knob. How many boxes one
    // restyle makes is left open.
    EXPECT_GT(look.textBoxesMade, made);
    knob->setLookAndFeel(nullptr);
}

TEST_F(KnobTest, DoubleClickReturnsToTheDefaultAsOneGesture)
{
    auto knob = makeKnob("formant", true);
    knob->setBounds(0, 0, 100, 120);
    auto& formant = host.parameter("formant");
    // Moves the value off its default of 3 first, otherwise the double click would have nothing to
    // change.
    uitest::setPlain(formant, -7.0f);
    ASSERT_NEAR(knob->slider.getValue(), -7.0, 1.0e-4);

    // The spy is attached after setPlain, so it counts the double click alone.
    uitest::ParameterSpy spy(formant);
    knob->slider.mouseDoubleClick(uitest::mouseAt(knob->slider, 50.0f, 40.0f, 2));

    EXPECT_NEAR(formant.convertFrom0to1(formant.getValue()), 3.0f, 1.0e-4f); // the default, in semitones
    EXPECT_EQ(spy.gestureBegins, 1);
    EXPECT_EQ(spy.gestureEnds, 1);
    knob->setLookAndFeel(nullptr);
}

TEST_F(KnobTest, SliderCarriesAccentAndBipolarFlagForTheLook)
{
    auto knob = makeKnob("formant", true);
    EXPECT_EQ(knob->slider.findColour(juce::Slider::rotarySliderFillColourId), ui::colours::voice);
    EXPECT_TRUE((bool) knob->slider.getProperties()["bipolar"]);
    // The angles are 1.25 pi and 2.75 pi, clockwise from the top: a sweep of 270 degrees from
    // lower left to lower right.
    EXPECT_FLOAT_EQ((float) knob->slider.getRotaryParameters().startAngleRadians, 3.926991f);
    EXPECT_FLOAT_EQ((float) knob->slider.getRotaryParameters().endAngleRadians, 8.63938f);
    EXPECT_TRUE(knob->slider.getRotaryParameters().stopAtEnd);
    knob->setLookAndFeel(nullptr);
}

TEST_F(KnobTest, UnknownParameterBindsNothing)
{
    auto knob = makeKnob("no_such_parameter");
    knob->setBounds(0, 0, 100, 120);
    EXPECT_FALSE(knob->slider.isDoubleClickReturnEnabled());

    uitest::ParameterSpy formantSpy(host.parameter("formant"));
    uitest::ParameterSpy mixSpy(host.parameter("mix"));
    // The synchronous notification makes a bound attachment act before the next line, so a stray
    // binding to either watched parameter would show up as a value change.
    knob->slider.setValue(knob->slider.getMaximum(), juce::sendNotificationSync);
    EXPECT_EQ(formantSpy.valueChanges + mixSpy.valueChanges, 0);

    juce::Image image(juce::Image::ARGB, 100, 120, true);
    juce::Graphics g(image);
    // Paints the child slider too. Nothing is compared: the point is that painting completes with
    // no parameter behind the knob.
    knob->paintEntireComponent(g, false);
    knob->setLookAndFeel(nullptr);
}

TEST_F(KnobTest, CaptionInkDimsWhenTheKnobOrItsParentIsDisabled)
{
    // Declared before the knob, so the knob is destroyed first.
    juce::Component parent;
    auto knob = makeKnob("mix");
    parent.addAndMakeVisible(*knob);
    knob->setBounds(0, 0, 100, 120);

    struct Case
    {
        const char* name;
        bool knobEnabled;
        bool parentEnabled;
        juce::Colour ink;
    };
    const Case cases[] = {
        { "enabled", true, true, juce::Colour(0xFF111214).withAlpha((juce::uint8) 230) },
        { "knob disabled", false, true, juce::Colour(0xFF2F3236).withAlpha((juce::uint8) 128) },
        { "parent disabled", true, false, juce::Colour(0xFF2F3236).withAlpha((juce::uint8) 128) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A JUCE component counts as enabled only if its parents are too, so the third case
        // disables the knob without touching its own flag.
        knob->setEnabled(c.knobEnabled);
        parent.setEnabled(c.parentEnabled);
        uitest::RecordingContext rec;
        juce::Graphics g(rec);
        knob->paint(g);
        const auto glyphs = rec.opsOf(DrawOp::Kind::glyph);
        // Must stop the test on failure, since back() below needs a non-empty list.
        ASSERT_EQ(glyphs.size(), 14u);
        // The highlight is drawn before the ink, so the last glyph carries the ink.
        EXPECT_EQ(glyphs.back().colour, c.ink);
        // A recorded glyph's bounds are its origin on the baseline, so this keeps the baseline
        // inside the 18 px caption strip.
        EXPECT_LT(glyphs.back().bounds.getY(), 16.0f);
    }
    parent.removeChildComponent(knob.get());
    knob->setLookAndFeel(nullptr);
}
