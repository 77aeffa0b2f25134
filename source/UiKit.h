#pragma once

// The look-and-controls kit: palette, theme record and lettering; the image painters; the look-and-feel
// and the three controls of the editor. Everything here runs on the message thread.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "FaceCache.h"
#include "ParameterLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ui
{

//==============================================================================
/** The named palette, ARGB. One definition shared by every source unit. */
namespace colours
{
inline const juce::Colour panel{ 0xFF1B1A19 };
inline const juce::Colour border{ 0xFF38332D };
inline const juce::Colour well{ 0xFF0A0A0A };
inline const juce::Colour track{ 0xFF2D2924 };
inline const juce::Colour text{ 0xFFEEE2C9 };
inline const juce::Colour dim{ 0xFFA69A87 };
inline const juce::Colour copper{ 0xFFC8925E };
inline const juce::Colour lamp{ 0xFFFFB84D };
inline const juce::Colour master{ 0xFFD9B98C };
inline const juce::Colour creative{ 0xFFC79BF2 };
inline const juce::Colour compare{ 0xFFFF6B5B };
inline const juce::Colour voice{ 0xFFFF7AB0 };
inline const juce::Colour synth{ 0xFF8CBCFF };
} // namespace colours

//==============================================================================
/** The process-wide theme record: which plate look the kit's painters draw. */
struct RackSkin
{
    RackSkin();

    bool rack;                // paint plates on the rack-plate texture
    bool light;               // light plate: dark inks, white engraving highlights
    juce::Colour ink;         // main lettering ink on plates
    juce::Colour inkDim;      // secondary lettering ink
    juce::Colour titleInk;    // product line in the editor's header
    juce::Colour accent;      // tint of the band display's screen
    juce::Colour pointer;     // knob pointer line on plates
    juce::Image plateImage;   // replacement plate texture; empty selects the embedded one
    std::int32_t handleStyle; // rack-ear handles; 1 is light chrome
    bool badge;               // status lamp beside the product line
    juce::Colour badgeColour;
};

/** The one theme record of the process, built on first use. */
RackSkin& skinStore();

/** Writes the editor's theme into a record: the light rack plate with dark inks, chrome handles and
    the red status lamp. Any replacement plate image is released. */
void installRackPlateTheme(RackSkin& skin);

//==============================================================================
// Lettering. One default sans-serif typeface serves all of it; heights are in pixels.

/** The kit's font: default sans-serif of the given height, bold or plain. */
[[nodiscard]] juce::Font uiFont(float height, bool bold);
/** The kit's font with extra glyph spacing, as a fraction of the height. */
[[nodiscard]] juce::Font engraved(float height, bool bold, float kerning);
/** Main lettering ink on plates. */
[[nodiscard]] juce::Colour plateInk();
/** Secondary lettering ink on plates. */
[[nodiscard]] juce::Colour plateInkDim();
/** One engraved line: a white highlight 1 px lower, then the ink; never shortened with an ellipsis. */
void plateText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification just, juce::Font font, juce::Colour ink);

/** Advance width of a whole string in a font, in pixels. */
[[nodiscard]] float textWidth(const juce::Font& font, const juce::String& text);

//==============================================================================
/** Frame and engraved heading of a group of controls. */
void paintSection(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title,
                  const juce::String& subtitle, juce::Colour accent);

//==============================================================================
/** The keyboard-focus ring: an amber lamp line with a soft glow, just inside `area`. */
void paintFocusRing(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);

//==============================================================================
/** The panel of a small dialog on the face: a soft drop shadow, the panel fill and a voice-pink rim. */
void paintDialogPanel(juce::Graphics& g, juce::Rectangle<float> area);

/** Runs f later if the component is still there: a field's or key's own callback must not delete
    its parent. */
void later(juce::Component* component, std::function<void(juce::Component&)> f);

//==============================================================================
/** The editor's look: bevelled keys with lamps, machined knobs with dot ticks, plate-inked value boxes. */
class RizozeLook : public juce::LookAndFeel_V4
{
public:
    RizozeLook();

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont(juce::Label& label) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
};

//==============================================================================
/** A control whose right-click (or its equivalent) calls onContextMenu, where the editor opens the
    control's menu, and never presses, drags or moves it. */
template <typename Control>
class WithContextMenu : public Control
{
public:
    using Control::Control;

    void mouseDown(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Control::mouseDown(e);
        else if (onContextMenu != nullptr)
            onContextMenu();
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Control::mouseDrag(e);
    }
    void mouseUp(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Control::mouseUp(e);
    }

    std::function<void()> onContextMenu;
};

//==============================================================================
/** A lit toggle key: Space and Return press it, as a click does. */
class Key : public WithContextMenu<juce::ToggleButton>
{
public:
    using WithContextMenu::WithContextMenu;

    bool keyPressed(const juce::KeyPress& key) override;
};

/** A knob's slider. */
using KnobSlider = WithContextMenu<juce::Slider>;

//==============================================================================
/** A captioned rotary control bound to one parameter of the tree. With the keyboard focus, the arrow
    keys move it by a hundredth of its travel (or one step), Page Up/Down by a tenth, Home/End to its
    ends; screen readers see the slider, named by the caption. */
class Knob : public juce::Component, private juce::KeyListener
{
public:
    Knob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
         const juce::String& captionText, juce::Colour accent, bool bipolar);
    ~Knob() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The slider value a key moves the knob to, or nothing for a key the knob does not take. */
    [[nodiscard]] std::optional<double> valueForKey(const juce::KeyPress& key);
    /** Shows the parameter's value if another thread changed it (the editor's timer calls this). */
    void refresh()
    {
        if (link)
            link->refresh();
    }

    /** The parameter the knob is bound to; nullptr for an ID the tree does not hold. */
    [[nodiscard]] juce::RangedAudioParameter* boundParameter() const { return parameter; }

    KnobSlider slider;
    juce::String caption;

private:
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    /** Text box under the dial; only rebuilt when its size or style changed. */
    void setUpValueBox(int width, int height);

    juce::RangedAudioParameter* parameter;
    std::optional<SliderLink> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Knob)
};

//==============================================================================
/** A choice parameter as a row of keys; the selected one is pressed in and lit. With the keyboard
    focus, the arrow keys select the neighbour, Page Up/Down jump half the row, Home/End the ends.
    Screen readers see one control named by its title, its value the choice's text. */
class Segmented : public juce::Component, public juce::SettableTooltipClient
{
public:
    Segmented(juce::RangedAudioParameter& parameter, const juce::StringArray& keyLabels,
              juce::Colour accentColour);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The key under a pointer at x, clamped to the row; -1 when there are no keys. */
    [[nodiscard]] int keyAt(int x) const;
    /** The key a key press selects from the current one, or -1 for a key the row does not take. */
    [[nodiscard]] int keyForKeyPress(const juce::KeyPress& key) const;
    /** Selects a key (clamped to the row) as one gesture for the host; the same key changes nothing. */
    void choose(int key);
    /** The parameter's text for a key ("Harmony" for HARMONY), or empty outside the row. */
    [[nodiscard]] juce::String textOf(int key) const;
    /** The parameter's text for the selected key, as a screen reader says it. */
    [[nodiscard]] juce::String valueText() const;
    /** Lights the parameter's key if another thread changed it (the editor's timer calls this). */
    void refresh() { link.refresh(); }

    /** Called on a right-click, which selects no key. */
    std::function<void()> onContextMenu;
    juce::StringArray labels;
    juce::Colour accent;
    int selected = 0;
    int hover = -1;
    /** The choice parameter the keys stand for; its texts are what screen readers say. */
    juce::RangedAudioParameter& choice;
    ParameterLink link;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Segmented)
};

//==============================================================================
/** Horizontal LED-bar meter from -60 to +6 dB with an engraved caption at its left. */
class LevelMeter : public juce::Component
{
public:
    explicit LevelMeter(const juce::String& captionText);

    void paint(juce::Graphics& g) override;

    /** Shows a level; repaints only when that lights another number of segments. */
    void showLevel(float newLevelDb);
    /** The frame of the bar, beside the caption: all that a new level changes. */
    [[nodiscard]] juce::Rectangle<float> barFrame() const;
    /** Segments lit at the level shown, 0 when the meter has no room for any. */
    [[nodiscard]] int litSegments() const;
    /** Paints the piece of this face under the meter first, which lets the meter be opaque: a repaint
        of it touches nothing beneath. */
    void setBackdrop(FaceCache* face);

    /** Lowest and highest level of the scale, dB. */
    static constexpr float kFloorDb = -60.0f;
    static constexpr float kTopDb = 6.0f;

    /** Number of segments in a bar `barWidth` pixels wide: one per 6 px, at least 8. */
    [[nodiscard]] static int segmentCount(float barWidth);
    /** Level at the centre of segment i of n, dB. */
    [[nodiscard]] static float segmentLevelDb(int i, int n);
    /** Colour of a segment standing for `levelDbAtCentre`, lit or unlit. */
    [[nodiscard]] static juce::Colour segmentColour(float levelDbAtCentre, bool lit);

    juce::String caption;
    float levelDb = kFloorDb;

private:
    FaceCache* backdrop = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};

} // namespace ui

//==============================================================================
namespace art
{

/** Stretches `image` over `dest`, keeping its corners (`inset` image pixels) undistorted at half size. */
void nine(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> dest, int inset);
/** Fills `dest` with copies of `image` at half size, one copy's top-left corner at `origin`. */
void tile(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> dest,
          juce::Point<float> origin);

} // namespace art

/** One oval rack-ear screw slot with its screw, centred on `c`. */
void rackSlot(juce::Graphics& g, juce::Point<float> c);

// Both spellings reach the same functions.
using ui::skinStore;
namespace ui
{
using ::rackSlot;
}
