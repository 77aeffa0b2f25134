/*
 * Paints the editor's face and controls from bitmap art and simple shapes, and binds knobs and
 * rows of keys to parameters. Fonts and inks come from small helpers; the plate inks depend on one
 * shared RackSkin, which is read as each control paints. RizozeLook draws JUCE's widgets with
 * these helpers, and Knob wraps a slider that it draws. Segmented sends a choice through its
 * parameter link and lights the key only when the value comes back. LevelMeter repaints its bar
 * only when the number of lit segments changes. The art functions treat two image pixels as one
 * unit of the layout.
 */
#include "UiKit.h"

#include "VeskaArt.h"

#include <algorithm>
#include <cmath>

namespace
{

juce::Image artImage(const char* data, int size)
{
    // The cache decodes each file once and hands back the same image afterwards.
    return juce::ImageCache::getFromMemory(data, size);
}

// Alpha runs from 0 to 255 here. The juce::uint8 type selects that overload of withAlpha; the
// float overload expects 0 to 1.
juce::Colour whiteAt(juce::uint8 alpha)
{
    return juce::Colours::white.withAlpha(alpha);
}

juce::Colour blackAt(juce::uint8 alpha)
{
    return juce::Colours::black.withAlpha(alpha);
}

/** The point at `angle` (radians, 0 up, clockwise) and `radius` from `centre`. */
juce::Point<float> pointOnCircle(juce::Point<float> centre, float angle, float radius)
{
    // Screen y grows downwards, hence the minus: angle 0 gives the point straight above the
    // centre, and pi / 2 the point to its right.
    return { centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle) };
}

} // namespace

namespace ui
{

//==============================================================================
RackSkin::RackSkin()
    : rack(false)
    , light(false)
    , ink(colours::text)
    , inkDim(colours::dim)
    , titleInk(0xFF6EC8FF)
    , accent(0xFFFF4A2A)
    , pointer(0xFFF2EBDC)
    , handleStyle(0)
    , badge(false)
    , badgeColour(0xFFFF3B2A)
{
}

// The one skin is built on the first call and handed out by reference, so a change made through it
// is seen by every later paint. Nothing here triggers a repaint.
RackSkin& skinStore()
{
    static RackSkin skin;
    return skin;
}

void installRackPlateTheme(RackSkin& skin)
{
    // plateInk() and plateInkDim() use the skin's inks only while this is set; otherwise they fall
    // back to colours::text and colours::dim.
    skin.rack = true;
    skin.light = true;
    skin.ink = juce::Colour(0xFF111214);
    skin.inkDim = juce::Colour(0xFF2F3236);
    skin.titleInk = juce::Colour(0xFFB0306A);
    skin.accent = juce::Colour(0xFFFF6AB0);
    skin.pointer = juce::Colour(0xFFF2EBDC);
    skin.plateImage = juce::Image();
    skin.handleStyle = 1;
    skin.badge = true;
    skin.badgeColour = juce::Colour(0xFFFF3B2A);
}

//==============================================================================
juce::Font uiFont(float height, bool bold)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 builds fonts from FontOptions, while earlier versions take height and style directly.
    return juce::Font(juce::FontOptions(height, style));
#else
    return juce::Font(height, style);
#endif
}

juce::Font engraved(float height, bool bold, float kerning)
{
    // The kerning factor is a share of the font height: 0.3 at height 14 adds 4.2 px to each
    // letter's advance.
    return uiFont(height, bold).withExtraKerningFactor(kerning);
}

juce::Colour plateInk()
{
    const auto& skin = skinStore();
    return skin.rack ? skin.ink : colours::text;
}

juce::Colour plateInkDim()
{
    const auto& skin = skinStore();
    return skin.rack ? skin.inkDim : colours::dim;
}

// The engraved effect is a pale copy drawn one pixel lower with the ink over it, so the order of
// the two passes matters. The font and ink stay set in g afterwards.
void plateText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification just, juce::Font font, juce::Colour ink)
{
    g.setFont(font);
    g.setColour(whiteAt(115));
    g.drawText(text, area.translated(0.0f, 1.0f), just, false);
    g.setColour(ink);
    g.drawText(text, area, just, false);
}

float textWidth(const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    // The result is fractional, so callers round it up before they compare it with the room they
    // have.
    return juce::GlyphArrangement::getStringWidth(font, text);
#else
    return font.getStringWidthFloat(text);
#endif
}

//==============================================================================
void paintSection(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title,
                  const juce::String& subtitle, juce::Colour accent)
{
    // The lettering sits in a 24 px band that starts 12 px below the top: accent bar at x + 18,
    // title at x + 30, subtitle 12 px after the title's end.
    const auto b = bounds.toFloat();
    const float x = b.getX();
    const float y = b.getY();
    const float w = b.getWidth();
    const float h = b.getHeight();

    // The highlight sits one pixel below the frame, as if the frame were cut into the plate.
    g.setColour(whiteAt(140));
    g.drawRoundedRectangle(x + 0.5f, y + 1.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
    g.setColour(blackAt(76));
    // The half-pixel offset centres the 1 px line on a row of pixels, which keeps it sharp. Taking
    // 1 px off width and height keeps the far edges inside bounds as well.
    g.drawRoundedRectangle(x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);

    // Without a title only the frame is drawn, even if a subtitle was given.
    if (title.isEmpty())
        return;

    const auto upperTitle = title.toUpperCase();
    // A section 200 px wide has a band of 164 px. The wide title spacing is kept up to 150 px, and
    // the lettering may run 152 px from x + 30, ending 18 px short of the right edge. The lower
    // limit of 0 covers sections narrower than the margins.
    const float band = std::max(0.0f, w - 36.0f); // width of the lettering band
    auto titleFont = engraved(14.0f, true, 0.3f);
    if (std::ceil(textWidth(titleFont, upperTitle)) > band - 14.0f)
        titleFont = engraved(14.0f, true, 0.08f); // long titles close up
    // Measured again because the font may just have changed; the subtitle's position depends on
    // the width really drawn.
    const float titleWidth = std::ceil(textWidth(titleFont, upperTitle));

    g.setColour(accent.interpolatedWith(plateInk(), 0.35f));
    g.fillRoundedRectangle(x + 18.0f, y + 17.5f, 4.0f, 13.0f, 1.5f);

    const float bandWidth = std::max(0.0f, band - 12.0f);
    plateText(g, upperTitle, { x + 30.0f, y + 12.0f, bandWidth, 24.0f }, juce::Justification::centredLeft,
              titleFont, plateInk());

    if (subtitle.isEmpty())
        return;

    const auto upperSubtitle = subtitle.toUpperCase();
    const auto subtitleFont = engraved(9.0f, true, 0.22f);
    // In the 200 px section, an 80 px title puts the subtitle at x + 122 and leaves it 60 px
    // before the band ends at x + 182.
    const float sx = x + 30.0f + titleWidth + 12.0f;
    const float bandEnd = x + 30.0f + bandWidth;
    // A subtitle that does not fit whole is left out rather than cut.
    if (sx + std::ceil(textWidth(subtitleFont, upperSubtitle)) <= bandEnd)
        plateText(g, upperSubtitle, { sx, y + 12.0f, std::max(0.0f, bandEnd - sx), 24.0f },
                  juce::Justification::centredLeft, subtitleFont, plateInkDim());
}

//==============================================================================
void paintFocusRing(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    // The lamp's amber, so the ring reads as lit and not as one more engraved frame.
    const auto r = area.reduced(1.0f);
    // The wide, faint stroke goes first as a halo and the narrow solid one covers its middle. The
    // solid line stays 0.2 px inside area, but the halo reaches 0.75 px beyond it and is clipped
    // there when area is the whole component.
    g.setColour(colours::lamp.withAlpha((juce::uint8) 70));
    g.drawRoundedRectangle(r, cornerSize, 3.5f);
    g.setColour(colours::lamp);
    g.drawRoundedRectangle(r, cornerSize, 1.6f);
}

//==============================================================================
RizozeLook::RizozeLook()
{
    // These are defaults: a component's own setColour takes precedence, which is how a Knob gives
    // its slider a fill colour of its own. The transparent entries remove the boxes JUCE would
    // draw around slider values and text editors.
    const auto transparent = juce::Colours::transparentBlack;
    setColour(juce::Slider::textBoxTextColourId, colours::text);
    setColour(juce::Slider::textBoxOutlineColourId, transparent);
    setColour(juce::Slider::textBoxBackgroundColourId, transparent);
    setColour(juce::Slider::textBoxHighlightColourId, colours::copper.withAlpha((juce::uint8) 76));
    setColour(juce::Label::textColourId, colours::text);
    setColour(juce::TextEditor::textColourId, colours::text);
    setColour(juce::TextEditor::backgroundColourId, colours::well);
    setColour(juce::TextEditor::outlineColourId, transparent);
    setColour(juce::TextEditor::focusedOutlineColourId, transparent);
    setColour(juce::CaretComponent::caretColourId, colours::text);
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF111112));
    setColour(juce::ComboBox::outlineColourId, juce::Colours::black);
    setColour(juce::ComboBox::textColourId, colours::text);
    setColour(juce::ComboBox::arrowColourId, colours::copper);
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFF1A1A1B));
    setColour(juce::PopupMenu::textColourId, colours::text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, colours::copper.withAlpha((juce::uint8) 76));
    setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xFF1A1A1B));
    setColour(juce::TooltipWindow::textColourId, colours::text);
    setColour(juce::TooltipWindow::outlineColourId, colours::copper.withAlpha((juce::uint8) 128));
}

void RizozeLook::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The layers go from back to front: body, hover wash, focus ring, lamp, label. SlotKey
    // overrides paintButton and does not come through here.
    const bool on = button.getToggleState();
    const bool hover = shouldDrawButtonAsHighlighted;
    const auto r = button.getLocalBounds().toFloat().reduced(1.0f);

    // A key held down shows the pressed art even while it is off, but the lamp follows the toggle
    // state alone.
    const auto body = (shouldDrawButtonAsDown || on)
                          ? artImage(VeskaArt::button_down_png, VeskaArt::button_down_pngSize)
                          : artImage(VeskaArt::button_up_png, VeskaArt::button_up_pngSize);
    art::nine(g, body, r.expanded(1.5f), 22);

    if (hover && !on)
    {
        g.setColour(whiteAt(10));
        g.fillRoundedRectangle(r.reduced(1.5f), 5.0f);
    }

    // The lamp grows with the key within limits: a 24 px body gives 8.64 px, and the size stays at
    // 7 px below about 19.4 px of height and at 11 px above about 30.6 px.
    const float s = juce::jlimit(7.0f, 11.0f, 0.36f * r.getHeight()); // lamp size
    // The lamp keeps at least 12 px from the left edge to its centre; a 24 px body gives 13.2 px.
    const juce::Point<float> c{ r.getX() + std::max(12.0f, 0.55f * r.getHeight()), r.getCentreY() };
    const auto lampColour =
        button.findColour(juce::ToggleButton::tickColourId).interpolatedWith(colours::lamp, 0.55f);
    // The glass fills 0.3 x 0.78 of the lamp art's half-width.
    const float side = 0.5f * s / (0.3f * 0.78f);
    // For a lamp size of 9 the square is 4.5 / 0.234, about 19.2 px wide. The label is placed by
    // the lamp size and not by this square, so the image's border may reach under the text.
    const auto lampSquare = juce::Rectangle<float>(side, side).withCentre(c);

    if (button.hasKeyboardFocus(false))
        paintFocusRing(g, button.getLocalBounds().toFloat(), 5.0f);

    // Full opacity even under the hover wash, so the lamp does not vanish beneath the pointer.
    g.setOpacity(1.0f);
    // The unlit lamp is drawn in both states, as the glow below is only laid over it.
    g.drawImage(artImage(VeskaArt::lamp_off_png, VeskaArt::lamp_off_pngSize), lampSquare);

    if (on)
    {
        // The last argument of drawImage fills the glow's alpha channel with the current colour,
        // so one image serves every lamp colour. The first pass is fainter and 1.7 times as wide,
        // which gives the halo; the second lights the lamp itself.
        const auto glow = artImage(VeskaArt::lamp_glow_png, VeskaArt::lamp_glow_pngSize);
        g.setColour(lampColour.withAlpha((juce::uint8) 115));
        g.drawImage(glow, lampSquare.expanded(0.35f * side), juce::RectanglePlacement::centred, true);
        g.setColour(lampColour);
        g.drawImage(glow, lampSquare, juce::RectanglePlacement::centred, true);
        g.setColour(whiteAt(178));
        // A small pale spot just above and to the left of the centre makes the lamp look like
        // glass.
        const float spot = 0.28f * s;
        g.fillEllipse(juce::Rectangle<float>(spot, spot).withCentre({ c.x - 0.08f * s, c.y - 0.1f * s }));
    }

    const float textLeft = c.x + s * 0.5f + 4.0f;
    // The text starts 4 px past the lamp and stops 6 px before the right edge. A key too narrow
    // for that gets an empty box instead of a negative width.
    const juce::Rectangle<float> textBox{ textLeft, r.getY(), std::max(0.0f, r.getRight() - 6.0f - textLeft),
                                          r.getHeight() };
    const auto label = button.getButtonText().toUpperCase();
    g.setFont(engraved(10.5f, true, 0.14f));
    g.setColour(blackAt(140));
    g.drawText(label, textBox.translated(0.0f, 1.0f), juce::Justification::centred, false);
    g.setColour(on ? colours::text : colours::dim);
    g.drawText(label, textBox, juce::Justification::centred, false);
}

juce::Font RizozeLook::getLabelFont(juce::Label&)
{
    // Every label drawn through this look gets this font, whatever font the label itself holds.
    return uiFont(12.5f, false);
}

void RizozeLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                  float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                  juce::Slider& slider)
{
    const auto fill = slider.findColour(juce::Slider::rotarySliderFillColourId);
    // Knob's constructor sets this property. A slider without it counts as not bipolar and lights
    // from its start.
    const bool bipolar = static_cast<bool>(slider.getProperties().getWithDefault("bipolar", false));
    const bool enabled = slider.isEnabled();
    const float pos = sliderPosProportional;
    const float sweep = rotaryEndAngle - rotaryStartAngle;

    const juce::Point<float> c{ (float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f };
    const float radius = (float) std::min(width, height) * 0.5f - 3.0f;

    // A bipolar knob lights from its middle; a knob at its origin lights nothing.
    const float origin = bipolar ? 0.5f : 0.0f;
    // The small margin keeps a tick that lies exactly on a boundary lit in spite of float
    // rounding, such as the middle tick of a bipolar knob that has been turned away from its
    // middle.
    const float litFrom = std::min(pos, origin) - 0.001f;
    const float litTo = std::max(pos, origin) + 0.001f;
    // Within 0.4 % of the origin the knob counts as resting there, so not even the origin's own
    // tick is lit. A disabled knob lights none either.
    const bool anyLit = enabled && std::abs(pos - origin) > 0.004f;

    // Both counts are odd so that one tick falls exactly in the middle: tick 10 of 21 or tick 5 of
    // 11, each at t = 0.5, where a bipolar knob has its origin.
    const int ticks = radius > 34.0f ? 21 : 11;
    const auto litColour = fill.interpolatedWith(colours::lamp, 0.55f);
    for (int k = 0; k < ticks; ++k)
    {
        const float t = (float) k / (float) (ticks - 1);
        const auto p = pointOnCircle(c, rotaryStartAngle + t * sweep, radius - 1.5f);
        const bool landmark = k == 0 || k == ticks - 1 || k == ticks / 2; // ends and middle
        const float d = landmark ? 2.8f : 2.0f;
        if (anyLit && t >= litFrom && t <= litTo)
        {
            // The halo is 2.6 times as wide as the dot and goes under it. Both branches leave the
            // dot's own colour set for the shared fill after them.
            g.setColour(litColour.withAlpha((juce::uint8) 89));
            g.fillEllipse(juce::Rectangle<float>(2.6f * d, 2.6f * d).withCentre(p));
            g.setColour(litColour);
        }
        else
        {
            g.setColour(plateInk().withAlpha((juce::uint8) 115));
        }
        g.fillEllipse(juce::Rectangle<float>(d, d).withCentre(p));
    }

    const float rc = 0.62f * radius; // cap radius
    const auto cap = artImage(VeskaArt::rack_knob_png, VeskaArt::rack_knob_pngSize);
    if (cap.isValid())
    {
        // drawImage uses the context's current opacity, so it is set for a disabled knob's faded
        // cap and put back afterwards.
        g.setOpacity(enabled ? 1.0f : 0.6f);
        g.drawImage(cap, juce::Rectangle<float>(3.2f * rc, 3.2f * rc).withCentre(c));
        g.setOpacity(1.0f);
    }

    // With the angles a Knob sets, 1.25 pi to 2.75 pi, position 0.5 gives 2 pi, which points
    // straight up.
    const float angle = rotaryStartAngle + pos * sweep;
    const float thickness = std::max(1.8f, 0.07f * rc);
    g.setColour(enabled ? skinStore().pointer : colours::dim);
    // The pointer is two strokes on one line, with a gap at the cap's edge. The outer one ends at
    // 1.24 x 0.62, about 0.77 of the radius, and so stays clear of the ring of ticks on knobs of
    // ordinary size.
    g.drawLine({ pointOnCircle(c, angle, 0.14f * rc), pointOnCircle(c, angle, 0.9f * rc) }, thickness);
    g.drawLine({ pointOnCircle(c, angle, 1.04f * rc), pointOnCircle(c, angle, 1.24f * rc) },
               0.85f * thickness);
}

juce::Label* RizozeLook::createSliderTextBox(juce::Slider& slider)
{
    // The base look builds the label, and the slider takes ownership of the one returned.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    // The ink is copied into the label now, so a skin installed later reaches the value text only
    // when the slider builds a new box.
    label->setColour(juce::Label::textColourId, plateInk().withAlpha((juce::uint8) 217));
    if (label->getJustificationType() != juce::Justification::centred)
        label->setJustificationType(juce::Justification::centred);
    // Kept on the label for whoever asks it; the value text itself is drawn in getLabelFont's font.
    label->setFont(engraved(11.5f, false, 0.06f));
    return label;
}

void RizozeLook::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                              int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    juce::LookAndFeel_V4::drawComboBox(g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH,
                                       box);
    // Passing true also counts a focused child, so the ring stays while the text inside the box
    // has the focus.
    if (box.hasKeyboardFocus(true))
        paintFocusRing(g, box.getLocalBounds().toFloat(), 4.0f);
}

//==============================================================================
void paintDialogPanel(juce::Graphics& g, juce::Rectangle<float> area)
{
    // Shadow, panel and outline are painted in that order. The shadow is moved 3 px down, so it
    // shows below the panel's lower edge.
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x66));
    g.fillRoundedRectangle(area.translated(0.0f, 3.0f).reduced(1.0f), 8.0f);
    g.setColour(colours::panel);
    g.fillRoundedRectangle(area.reduced(2.0f), 8.0f);
    g.setColour(colours::voice);
    g.drawRoundedRectangle(area.reduced(2.5f), 8.0f, 1.5f);
}

void later(juce::Component* component, std::function<void(juce::Component&)> f)
{
    // The call is queued on the message thread, so f runs after the current callback has returned
    // and may delete or rebuild the component that asked for it. If the component is gone by then,
    // or was null, f is dropped.
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<juce::Component>(component), f = std::move(f)]
        {
            if (safe != nullptr)
                f(*safe);
        });
}

//==============================================================================
bool Key::keyPressed(const juce::KeyPress& key)
{
    // Return alone is the framework's; Space is what every other toolkit's toggle answers to.
    if (isEnabled() && !key.getModifiers().isAnyModifierKeyDown()
        && (key.isKeyCode(juce::KeyPress::spaceKey) || key.isKeyCode(juce::KeyPress::returnKey)))
    {
        // triggerClick() posts the click, so the button's handlers run after this method has
        // returned. Returning true keeps the key press from travelling on to the parent
        // components.
        triggerClick();
        return true;
    }
    // Key presses with a modifier, other keys and presses on a disabled key take the framework's
    // usual path.
    return juce::ToggleButton::keyPressed(key);
}

//==============================================================================
Knob::Knob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
           const juce::String& captionText, juce::Colour accent, bool bipolar)
    : caption(captionText)
    , parameter(state.getParameter(parameterId))
{
    // An ID the tree does not hold binds nothing: the knob turns, and no parameter hears of it.
    if (parameter != nullptr)
        link.emplace(*parameter, slider);

    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // 270 degrees clockwise through the top, from lower left to lower right.
    slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                               true);
    slider.setColour(juce::Slider::rotarySliderFillColourId, accent);
    slider.setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    // Without velocity mode the distance dragged maps straight to travel: 22 px of the 220 is a
    // tenth of the range, however fast the mouse moves.
    slider.setVelocityBasedMode(false);
    slider.setMouseDragSensitivity(220); // pixels for the full range
    // RizozeLook::drawRotarySlider sees only the slider and not the Knob, so the flag travels as a
    // property of the slider.
    slider.getProperties().set("bipolar", bipolar);

    // The slider is what takes the focus and what screen readers name.
    slider.setWantsKeyboardFocus(true);
    slider.setTitle(captionText);
    // Key listeners are asked before the slider's own keyPressed, so Knob::keyPressed decides
    // first and the slider gets only the presses it turns down.
    slider.addKeyListener(this);
    addAndMakeVisible(slider);
}

Knob::~Knob()
{
    // The slider holds a plain pointer to this Knob as its listener, so it is withdrawn while both
    // still exist.
    slider.removeKeyListener(this);
}

// Works out the value a key press asks for without setting it. An empty result means the key is
// not one of the knob's, which is different from a key that leaves the value where it is.
std::optional<double> Knob::valueForKey(const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return std::nullopt;
    if (key.isKeyCode(juce::KeyPress::homeKey))
        return slider.getMinimum();
    if (key.isKeyCode(juce::KeyPress::endKey))
        return slider.getMaximum();

    // A signed share of the whole travel: arrows move by a hundredth, Page Up and Page Down by a
    // tenth.
    double share = 0.0;
    if (key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::rightKey))
        share = 0.01;
    else if (key.isKeyCode(juce::KeyPress::downKey) || key.isKeyCode(juce::KeyPress::leftKey))
        share = -0.01;
    else if (key.isKeyCode(juce::KeyPress::pageUpKey))
        share = 0.1;
    else if (key.isKeyCode(juce::KeyPress::pageDownKey))
        share = -0.1;
    else
        return std::nullopt;

    // Along the knob's travel, so a skewed range moves as far as a drag of the same length would; a
    // stepped knob (a choice) moves at least one step.
    const double length = slider.getMaximum() - slider.getMinimum();
    // For a choice from 0 to 3 in steps of 1 this is 1/3, which replaces an arrow key's 0.01; a
    // smaller move would round back to the same choice. A slider without an interval gives 0 and
    // keeps the plain share.
    const double oneStep = length > 0.0 ? slider.getInterval() / length : 0.0;
    const double magnitude = std::max(std::abs(share), oneStep);
    const double position = slider.valueToProportionOfLength(slider.getValue());
    // copysign puts the key's direction back on the magnitude. Page Up from position 0.95 asks for
    // 1.05 and is held at 1.
    const double target = juce::jlimit(0.0, 1.0, position + std::copysign(magnitude, share));
    return slider.snapValue(slider.proportionOfLengthToValue(target), juce::Slider::notDragging);
}

bool Knob::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto value = valueForKey(key);
    // Returning false lets the press go on to the slider and then to the parent components.
    if (!value)
        return false;
    // At the end of the travel a key changes nothing, so no empty gesture is sent, but the press
    // still counts as handled.
    if (*value != slider.getValue())
    {
        // One key press is one gesture, so a host that records automation records it.
        if (parameter != nullptr)
            parameter->beginChangeGesture();
        // Sent synchronously so that the slider's listeners, the parameter link among them, hear
        // of it before the gesture is closed. An asynchronous change would arrive after
        // endChangeGesture().
        slider.setValue(*value, juce::sendNotificationSync);
        if (parameter != nullptr)
            parameter->endChangeGesture();
    }
    return true;
}

void Knob::focusOfChildComponentChanged(FocusChangeType)
{
    // The focus belongs to the slider but the ring is painted by this component, so it has to
    // repaint when the focus moves.
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> Knob::createAccessibilityHandler()
{
    // The slider inside carries the name and value; the frame around it is no control of its own.
    return createIgnoredAccessibilityHandler(*this);
}

void Knob::paintOverChildren(juce::Graphics& g)
{
    // Painted after the children, or the slider would cover the ring. Passing true also counts the
    // value box inside the slider.
    if (slider.hasKeyboardFocus(true))
        paintFocusRing(g, getLocalBounds().toFloat(), 6.0f);
}

void Knob::paint(juce::Graphics& g)
{
    const bool enabled = isEnabled();
    const auto ink =
        enabled ? plateInk().withAlpha((juce::uint8) 230) : plateInkDim().withAlpha((juce::uint8) 128);
    // The caption is kept within 16 px, inside the 18 px strip that resized() leaves above the
    // slider.
    plateText(g, caption.toUpperCase(), { 0.0f, 0.0f, (float) getWidth(), (float) std::min(16, getHeight()) },
              juce::Justification::centred, engraved(10.0f, true, 0.2f), ink);
}

void Knob::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    setUpValueBox(w, 18);

    const int top = std::min(18, h); // caption strip
    // At a height of 100 px the caption strip takes 18 and the slider 82, of which 18 are the
    // value box, leaving 64 for the knob. A component lower than the strip gives the slider no
    // height instead of a negative one.
    slider.setBounds(0, top, w, h - top);
}

// The false passed to setTextBoxStyle means not read-only, so a value can be typed. The test looks
// at each of the properties that call sets, so repeating it with the same size does nothing.
void Knob::setUpValueBox(int width, int height)
{
    // Restyling rebuilds the value box, so only do it when something changed.
    if (slider.getTextBoxPosition() != juce::Slider::TextBoxBelow || slider.isTextBoxEditable() == false
        || slider.getTextBoxWidth() != width || slider.getTextBoxHeight() != height)
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, width, height);
}

//==============================================================================
namespace
{
/** What a screen reader sees of a row of keys: one control whose value is the choice's text. */
class SegmentedValue : public juce::AccessibilityValueInterface
{
public:
    explicit SegmentedValue(Segmented& row)
        : owner(row)
    {
    }

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return owner.selected; }
    // No range check is needed here: choose() ignores a negative index and holds a large one at
    // the last key.
    void setValue(double newValue) override { owner.choose((int) std::lround(newValue)); }
    juce::String getCurrentValueAsString() const override { return owner.valueText(); }
    // Accepts either the key's short label or the parameter's own text, without regard to case.
    // Text that matches neither leaves the choice as it is.
    void setValueAsString(const juce::String& newValue) override
    {
        for (int key = 0; key < owner.labels.size(); ++key)
            if (newValue.equalsIgnoreCase(owner.labels[key]) || newValue.equalsIgnoreCase(owner.textOf(key)))
                return owner.choose(key);
    }
    AccessibleValueRange getRange() const override
    {
        // Whole steps from the first key to the last; the limit keeps a row without keys from
        // giving a range that ends at -1.
        return { { 0.0, (double) std::max(0, owner.labels.size() - 1) }, 1.0 };
    }

private:
    Segmented& owner;
};
} // namespace

//==============================================================================
Segmented::Segmented(juce::RangedAudioParameter& parameter, const juce::StringArray& keyLabels,
                     juce::Colour accentColour)
    : labels(keyLabels)
    , accent(accentColour)
    , choice(parameter)
    , link(parameter,
           [this](float value)
           {
               // Choice index as a float; half-way values go to the even key.
               selected = std::isfinite(value) ? (int) std::nearbyint(value) : -1;
               // A value that is not finite has set selected to -1, an index no key has, so
               // paint() lights none. Otherwise 1.5 and 2.5 both give key 2.
               repaint();
           })
{
    // Runs the callback above once with the parameter's present value; without it the row would
    // not show that value until the next change.
    link.sendInitialUpdate();
    setWantsKeyboardFocus(true);
}

int Segmented::keyAt(int x) const
{
    const int n = labels.size();
    if (n == 0)
        return -1;
    // Integer arithmetic maps x to a key: with 4 keys in 200 px, x = 120 gives 480 / 200 = 2. The
    // limits hold positions outside the row at the end keys, and a width of 0 is not divided by.
    return juce::jlimit(0, n - 1, (x * n) / std::max(1, getWidth()));
}

void Segmented::mouseMove(const juce::MouseEvent& e)
{
    hover = keyAt(e.getPosition().x);
    repaint();
}

void Segmented::mouseExit(const juce::MouseEvent&)
{
    // No key has index -1, so paint() draws no hover wash.
    hover = -1;
    repaint();
}

void Segmented::mouseDown(const juce::MouseEvent& e)
{
    // A popup-menu click never changes the choice; it opens the menu if a handler is set and
    // otherwise does nothing.
    if (!e.mods.isPopupMenu())
        choose(keyAt(e.getPosition().x));
    else if (onContextMenu != nullptr)
        onContextMenu();
}

// Returns the index to move to, or -1 for a key press the row does not handle. Moves stop at the
// ends and do not wrap round.
int Segmented::keyForKeyPress(const juce::KeyPress& key) const
{
    const int n = labels.size();
    if (n == 0 || key.getModifiers().isAnyModifierKeyDown())
        return -1;
    // With nothing selected, moves count from key 0, so the right arrow goes to key 1.
    const int from = juce::jlimit(0, n - 1, selected);
    // Page Up and Page Down move by half the row, 3 keys of 7, and by at least one in a very short
    // row.
    const int half = std::max(1, n / 2);
    if (key.isKeyCode(juce::KeyPress::rightKey) || key.isKeyCode(juce::KeyPress::upKey))
        return std::min(n - 1, from + 1);
    if (key.isKeyCode(juce::KeyPress::leftKey) || key.isKeyCode(juce::KeyPress::downKey))
        return std::max(0, from - 1);
    if (key.isKeyCode(juce::KeyPress::pageUpKey))
        return std::min(n - 1, from + half);
    if (key.isKeyCode(juce::KeyPress::pageDownKey))
        return std::max(0, from - half);
    if (key.isKeyCode(juce::KeyPress::homeKey))
        return 0;
    if (key.isKeyCode(juce::KeyPress::endKey))
        return n - 1;
    return -1;
}

bool Segmented::keyPressed(const juce::KeyPress& key)
{
    const int next = keyForKeyPress(key);
    if (next < 0)
        return false;
    // At the end of the row this chooses the same key again and changes nothing, yet the press
    // still counts as handled.
    choose(next);
    return true;
}

// Mouse, keyboard and screen reader all change the choice through here, so the limits and the
// gesture are the same for each of them.
void Segmented::choose(int key)
{
    // keyAt() gives -1 for a row without keys.
    if (labels.isEmpty() || key < 0)
        return;
    // The index is limited before it is compared, so one past the end does not start a gesture
    // when the last key is already selected.
    key = std::min(key, labels.size() - 1);
    // The key lights when the change comes back through the link.
    if (key != selected)
        link.setValueAsCompleteGesture((float) key);
}

juce::String Segmented::textOf(int key) const
{
    const int n = labels.size();
    if (key < 0 || key >= n)
        return {};
    // The parameter's own words ("Harmony", "Major"), not the key's abbreviation.
    const float normalised = n > 1 ? (float) key / (float) (n - 1) : 0.0f;
    // The parameter is asked at the key's normalised position, key 2 of 4 being 2 / 3. This relies
    // on the labels matching the parameter's choices in number and order.
    const auto text = choice.getText(normalised, 64);
    return text.isNotEmpty() ? text : labels[key];
}

juce::String Segmented::valueText() const
{
    // Empty while nothing is selected, as textOf() refuses -1.
    return textOf(selected);
}

void Segmented::focusGained(FocusChangeType)
{
    // paint() draws the focus ring, so the row has to be repainted both when the focus comes and
    // when it goes.
    repaint();
}

void Segmented::focusLost(FocusChangeType)
{
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> Segmented::createAccessibilityHandler()
{
    // The keys are only painted and are not components of their own, so the row offers itself as a
    // single choice control whose value SegmentedValue reads and sets.
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::comboBox, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{ std::make_unique<SegmentedValue>(*this) });
}

void Segmented::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour(juce::Colour(0xFF0B0B0C));
    g.fillRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f);
    g.setColour(whiteAt(13));
    g.drawLine(4.5f, h - 1.0f, w - 4.5f, h - 1.0f, 1.0f);

    const int n = labels.size();
    // A row without keys shows just the dark well, and the division by n below is never reached.
    if (n == 0)
        return;

    const auto lit = accent.interpolatedWith(colours::lamp, 0.55f);
    // A row 201 px wide with 4 keys has segments of 50 px and keys of 46 px. The first starts at
    // 2.5 px and the last ends at 198.5 px, so both margins are equal.
    const float segmentWidth = (w - 1.0f) / (float) n;
    const float cw = std::max(0.0f, segmentWidth - 4.0f);
    const float ch = std::max(0.0f, h - 6.0f);
    g.setFont(engraved(ch < 22.0f ? 9.5f : 10.5f, true, 0.1f));

    const auto up = artImage(VeskaArt::button_up_png, VeskaArt::button_up_pngSize);
    const auto down = artImage(VeskaArt::button_down_png, VeskaArt::button_down_pngSize);

    for (int i = 0; i < n; ++i)
    {
        const bool isSelected = i == selected;
        const float x = (float) i * segmentWidth + 2.5f;
        const juce::Rectangle<float> key{ x, 3.0f, cw, ch };
        // The art reaches 1.5 px beyond the key on each side, which leaves 1 px of the 4 px gap
        // between neighbours.
        art::nine(g, isSelected ? down : up, key.expanded(1.5f), 22);

        if (i == hover && !isSelected)
        {
            g.setColour(whiteAt(10));
            g.fillRoundedRectangle(key, 3.5f);
        }

        if (isSelected)
        {
            // The selected key gets a faint wash, then a soft halo, then a 2 px bright strip
            // across the middle half of its width.
            g.setColour(lit.withAlpha((juce::uint8) 20));
            g.fillRoundedRectangle(x + 1.5f, 4.5f, std::max(0.0f, cw - 3.0f), std::max(0.0f, ch - 3.0f),
                                   3.5f);
            g.setColour(lit.withAlpha((juce::uint8) 102));
            g.fillRoundedRectangle(x + 0.25f * cw - 1.5f, 4.5f, std::max(0.0f, 0.5f * cw + 3.0f), 5.0f, 1.5f);
            g.setColour(lit);
            g.fillRoundedRectangle(x + 0.25f * cw, 6.0f, 0.5f * cw, 2.0f, 1.0f);
        }

        const float textTop = isSelected ? 4.5f : 3.0f; // the pressed key's label sits lower
        g.setColour(blackAt(140));
        g.drawText(labels[i], juce::Rectangle<float>(x, textTop + 1.0f, cw, ch), juce::Justification::centred,
                   false);
        g.setColour(isSelected ? lit : (i == hover ? colours::text : colours::dim));
        g.drawText(labels[i], juce::Rectangle<float>(x, textTop, cw, ch), juce::Justification::centred,
                   false);
    }
    if (hasKeyboardFocus(false))
        paintFocusRing(g, getLocalBounds().toFloat(), 5.0f);
}

//==============================================================================
LevelMeter::LevelMeter(const juce::String& captionText)
    : caption(captionText)
{
}

// About one segment for every 6 px, and never fewer than 8: a 100 px bar gets 16, each with a
// pitch of 6.25 px. litSegments() and paint() both count through here, so they agree.
int LevelMeter::segmentCount(float barWidth)
{
    return std::max(8, (int) (barWidth / 6.0f));
}

// The level at the middle of segment i. With 10 segments the first stands at 5 % of the way from
// kFloorDb to kTopDb and the last at 95 %, so the whole bar is lit a little before the top level.
float LevelMeter::segmentLevelDb(int i, int n)
{
    return kFloorDb + (kTopDb - kFloorDb) * ((float) i + 0.5f) / (float) n;
}

juce::Colour LevelMeter::segmentColour(float levelDbAtCentre, bool lit)
{
    // Both limits are exclusive: a segment at exactly -6 dB is still green, and one at exactly
    // -0.5 dB is still amber.
    juce::Colour c{ 0xFF9BE06A }; // green
    if (levelDbAtCentre > -0.5f)
        c = juce::Colour(0xFFFF4B3A); // red
    else if (levelDbAtCentre > -6.0f)
        c = juce::Colour(0xFFFFB84D); // amber
    if (lit)
        return c;
    // An unlit segment keeps its hue at a quarter of the brightness, rounded down: a channel of
    // 155 becomes 38.
    const auto quarter = [](juce::uint8 v) { return (juce::uint8)(v * 0.25f); };
    return juce::Colour(quarter(c.getRed()), quarter(c.getGreen()), quarter(c.getBlue()), (juce::uint8) 140);
}

void LevelMeter::showLevel(float newLevelDb)
{
    // Counted before levelDb is overwritten. Segment levels rise from left to right, so an equal
    // count means the same segments are lit and the picture has not changed.
    const int before = litSegments();
    levelDb = newLevelDb;
    if (litSegments() != before)
        repaint(barFrame().getSmallestIntegerContainer());
}

// The same frame that paint() fills, used to limit repaints, so the two have to be changed
// together. A meter of 128 x 12 px has its bar from x = 28 and this frame at 27, 0.5 with a size
// of 102 x 11.
juce::Rectangle<float> LevelMeter::barFrame() const
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float captionWidth = std::min(w, 28.0f);
    const float bh = std::min(9.0f, h);
    return { captionWidth - 1.0f, (h - bh) * 0.5f - 1.0f, w - captionWidth + 2.0f, bh + 2.0f };
}

int LevelMeter::litSegments() const
{
    const float bw = (float) getWidth() - std::min((float) getWidth(), 28.0f);
    const float bh = std::min(9.0f, (float) getHeight());
    const int n = segmentCount(bw);
    // The same test as paint() makes: where there is no room to draw segments none count as lit,
    // and new levels cause no repaint.
    if (bw / (float) n - 1.6f <= 0.0f || bh - 2.0f <= 0.0f)
        return 0;
    int lit = 0;
    // A NaN level fails every comparison and gives 0.
    for (int i = 0; i < n; ++i)
        lit += levelDb >= segmentLevelDb(i, n) ? 1 : 0;
    return lit;
}

void LevelMeter::setBackdrop(FaceCache* face)
{
    // Just the pointer is kept, so the face has to outlive the meter or be cleared here with
    // nullptr.
    backdrop = face;
    // An opaque component spares JUCE painting what lies behind it, but must then cover its whole
    // area itself. That holds only while there is a backdrop to paint.
    setOpaque(face != nullptr);
}

void LevelMeter::paint(juce::Graphics& g)
{
    // This comes first because it fills the area that an opaque component has to cover.
    if (backdrop != nullptr)
        backdrop->paintUnder(g, *this);
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float captionWidth = std::min(w, 28.0f);
    const float bw = w - captionWidth;
    const float bh = std::min(9.0f, h);
    const float bx = captionWidth;
    const float by = (h - bh) * 0.5f;

    g.setColour(juce::Colour(0xFF070707));
    g.fillRoundedRectangle(bx - 1.0f, by - 1.0f, bw + 2.0f, bh + 2.0f, 2.0f);

    const int n = segmentCount(bw);
    const float pitch = bw / (float) n;
    // Too small a meter has no room for segments; the renderer would paint inverted ones over the frame.
    const bool roomForSegments = pitch - 1.6f > 0.0f && bh - 2.0f > 0.0f;
    for (int i = 0; roomForSegments && i < n; ++i)
    {
        const float d = segmentLevelDb(i, n);
        g.setColour(segmentColour(d, levelDb >= d)); // a NaN level lights nothing
        // Each segment gives up 0.8 px at both sides as a gap, so a pitch of 6.25 px leaves 4.65
        // px of colour.
        g.fillRect(bx + (float) i * pitch + 0.8f, by + 1.0f, pitch - 1.6f, bh - 2.0f);
    }

    // A level repaint covers the bar only, and the caption's letters end left of it.
    const auto captionFont = engraved(9.5f, true, 0.12f);
    // A bar repaint starts at x = 27 on a meter of ordinary width. A caption 20 px wide sets the
    // limit at 22, so its text is not laid out again on each level change.
    if ((float) g.getClipBounds().getX()
        < std::min(captionWidth, std::ceil(textWidth(captionFont, caption)) + 2.0f))
        plateText(g, caption, { 0.0f, 0.0f, captionWidth, h }, juce::Justification::centredLeft, captionFont,
                  plateInkDim());
}

} // namespace ui

//==============================================================================
namespace art
{

namespace
{

/** Start and length of one row or column of a nine-slice, in image or destination units. */
struct Span
{
    float start;
    float length;
};

} // namespace

// Cuts the image into three rows and three columns. Corners keep their shape, edges stretch along
// one direction and the middle stretches along both, so one picture fits keys of different sizes.
void nine(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> dest, int inset)
{
    // Set first so that a translucent colour left in g does not fade the art. It stays in force
    // after the call.
    g.setOpacity(1.0f);
    if (!image.isValid())
        return;

    const int i = std::max(0, inset);
    const int w = image.getWidth();
    const int h = image.getHeight();
    const float d = (float) i * 0.5f; // corners at half their pixel size

    // With an inset of 22, an image 100 px wide splits into columns of 22, 56 and 22 px.
    const Span srcCols[3] = { { 0.0f, (float) i },
                              { (float) i, (float) (w - 2 * i) },
                              { (float) (w - i), (float) i } };
    const Span srcRows[3] = { { 0.0f, (float) i },
                              { (float) i, (float) (h - 2 * i) },
                              { (float) (h - i), (float) i } };
    // The same inset makes corners of 11 units, so a key 60 units wide splits into 11, 38 and 11.
    // A dest narrower than two corners gives the middle a negative length.
    const Span dstCols[3] = { { dest.getX(), d },
                              { dest.getX() + d, dest.getWidth() - 2.0f * d },
                              { dest.getRight() - d, d } };
    const Span dstRows[3] = { { dest.getY(), d },
                              { dest.getY() + d, dest.getHeight() - 2.0f * d },
                              { dest.getBottom() - d, d } };
    // Left/middle columns and top/middle rows reach 0.75 px into their neighbours, hiding seams.
    constexpr float overlap[3] = { 0.75f, 0.75f, 0.0f };

    for (int row = 0; row < 3; ++row)
    {
        // Skips a part with no room or no pixels, which also keeps the divisions below from
        // meeting a zero. With an inset of 0 just the middle piece is drawn.
        if (dstRows[row].length <= 0.0f || srcRows[row].length <= 0.0f)
            continue;
        for (int col = 0; col < 3; ++col)
        {
            if (dstCols[col].length <= 0.0f || srcCols[col].length <= 0.0f)
                continue;
            // The clipped image shares the original's pixels, so no pixel data is copied for each
            // piece.
            const auto piece =
                image.getClippedImage({ (int) srcCols[col].start, (int) srcRows[row].start,
                                        (int) srcCols[col].length, (int) srcRows[row].length });
            // A 22 px corner column shown at 11 units is scaled by 11.75 / 22, about 0.53, rather
            // than exactly 0.5. Later pieces cover the extra strip.
            const float sx = (dstCols[col].length + overlap[col]) / srcCols[col].length;
            const float sy = (dstRows[row].length + overlap[row]) / srcRows[row].length;
            // Scaling comes before moving, so the destination offset is not scaled with the image.
            g.drawImageTransformed(piece, juce::AffineTransform::scale(sx, sy).translated(
                                              dstCols[col].start, dstRows[row].start));
        }
    }
}

void tile(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> dest, juce::Point<float> origin)
{
    if (!image.isValid())
        return;
    // At half scale a 200 px image repeats every 100 units. The pattern is anchored at origin and
    // not at dest, so areas filled separately with the same origin join without a break.
    g.setFillType(juce::FillType(image, juce::AffineTransform::scale(0.5f).translated(origin)));
    g.fillRect(dest);
}

} // namespace art

//==============================================================================
void rackSlot(juce::Graphics& g, juce::Point<float> c)
{
    // A corner radius of half the 15 px width makes the box a pill with round ends.
    const juce::Rectangle<float> box{ c.x - 7.5f, c.y - 12.0f, 15.0f, 24.0f };
    g.setColour(blackAt(89));
    // The shade is moved up and the pale line runs along the bottom, so the slot looks cut into a
    // plate lit from above.
    g.fillRoundedRectangle(box.translated(0.0f, -1.0f), 7.5f);
    g.setColour(juce::Colour(0xFF060607));
    g.fillRoundedRectangle(box, 7.5f);
    g.setColour(whiteAt(140));
    g.drawLine(c.x - 4.5f, c.y + 12.5f, c.x + 4.5f, c.y + 12.5f, 1.0f);

    // Drawn at the lip's opacity, so the screw shows partly translucent against the hole.
    const float side = 6.0f / 0.33f;
    g.drawImage(artImage(VeskaArt::screw_png, VeskaArt::screw_pngSize),
                juce::Rectangle<float>(side, side).withCentre({ c.x, c.y + 2.0f }));
}
