// The editor by keyboard, by screen reader and under the pointer: the Tab order, what each key does
// to each kind of control, the focus ring, the accessibility tree, the tooltips and the zoom menu.

#include "EditorFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using editortest::EditorTest;
using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{

/** An editor in a focused window of its own: keys and pointer events arrive as they do from a user. */
class FocusedEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (!editortest::haveDisplay())
            GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
        ASSERT_TRUE(showInFocusedWindow()) << "the window never got the keyboard focus";
    }

    /** Delivers a key press to the window, as the window system does. Other test programs share the
        display and may take its focus meanwhile, which clears ours: the last focused control gets it
        back first, as it would when the user returns to the window. */
    bool press(const juce::KeyPress& key)
    {
        auto* peer = editor->getPeer();
        if (peer == nullptr)
            return false;
        if (juce::Component::getCurrentlyFocusedComponent() == nullptr && lastFocused != nullptr)
        {
            EXPECT_TRUE(showInFocusedWindow());
            lastFocused->grabKeyboardFocus();
        }
        const bool used = peer->handleKeyPress(key);
        lastFocused = juce::Component::getCurrentlyFocusedComponent();
        return used;
    }

    bool press(int keyCode, juce::ModifierKeys mods = {}) { return press(juce::KeyPress(keyCode, mods, 0)); }

    /** Gives a control the keyboard focus, as a click or Tab would. */
    void focus(juce::Component& c)
    {
        ASSERT_TRUE(testing_helpers::waitUntil(
            [&]
            {
                if (!c.hasKeyboardFocus(false))
                {
                    (void) showInFocusedWindow();
                    c.grabKeyboardFocus();
                }
                return c.hasKeyboardFocus(false);
            },
            5000));
        lastFocused = &c;
    }

    juce::Component::SafePointer<juce::Component> lastFocused;

    /** Moves the pointer over a point of the editor, as the window system reports a move. */
    void movePointerTo(juce::Point<int> inEditor) { editortest::movePointerTo(*editor, inEditor); }
};

const int up = juce::KeyPress::upKey;
const int down = juce::KeyPress::downKey;
const int left = juce::KeyPress::leftKey;
const int right = juce::KeyPress::rightKey;
const int pageUp = juce::KeyPress::pageUpKey;
const int pageDown = juce::KeyPress::pageDownKey;
const int home = juce::KeyPress::homeKey;
const int end = juce::KeyPress::endKey;

} // namespace

TEST_F(FocusedEditorTest, TabRunsPanelByPanelAsTheEyeReadsAndWrapsAround)
{
    auto& e = *editor;
    struct Stop
    {
        const char* name;
        juce::Component* component;
        bool valueBoxFollows; // a knob's value box, under it, is the next stop and opens for typing
    };
    const Stop expected[] = {
        { "preset box", &e.presetBox, false },
        { "A", &e.slotKeys.aKey, false },
        { "B", &e.slotKeys.bKey, false },
        { "COMPARE", &e.compareButton, false },
        { "GAIN MATCH", &e.gainMatchButton, false },
        { "source selector", &e.sourceSelector, false },
        { "chord selector", &e.chordSelector, false },
        { "Robot Note", &e.noteKnob.slider, true },
        { "Bands", &e.bandsKnob.slider, true },
        { "Formant", &e.formantKnob.slider, true },
        { "Wave", &e.waveKnob.slider, true },
        { "Noise", &e.noiseKnob.slider, true },
        { "Ensemble", &e.ensembleKnob.slider, true },
        { "Octave", &e.octaveKnob.slider, true },
        { "Attack", &e.attackKnob.slider, true },
        { "Release", &e.releaseKnob.slider, true },
        { "Sibilance", &e.sibilanceKnob.slider, true },
        { "Resonance", &e.resonanceKnob.slider, true },
        { "SNAP", &e.snapButton, false },
        { "HOLD", &e.holdButton, false },
        { "Mix", &e.mixKnob.slider, true },
        { "Width", &e.widthKnob.slider, true },
        { "Output", &e.outputKnob.slider, true },
    };
    auto focused = [] { return juce::Component::getCurrentlyFocusedComponent(); };
    auto inValueBoxOf = [&focused](juce::Component* slider)
    { return focused() != slider && slider->isParentOf(focused()); };

    focus(e.presetBox);
    for (const auto& stop : expected)
    {
        SCOPED_TRACE(stop.name);
        EXPECT_EQ(focused(), stop.component);
        ASSERT_TRUE(press(juce::KeyPress::tabKey));
        if (stop.valueBoxFollows)
        {
            EXPECT_TRUE(inValueBoxOf(stop.component)) << "value box";
            ASSERT_TRUE(press(juce::KeyPress::tabKey));
        }
    }
    EXPECT_EQ(focused(), &e.presetBox) << "Tab wraps to the start";

    ASSERT_TRUE(press(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE(inValueBoxOf(&e.outputKnob.slider)) << "Shift+Tab goes back";

    // A dimmed control is still one the user may set ahead of switching the source.
    setPlain(*processor, "source", 3.0f);
    tick();
    focus(e.holdButton);
    ASSERT_TRUE(press(juce::KeyPress::tabKey));
    EXPECT_EQ(focused(), &e.mixKnob.slider);
}

TEST_F(FocusedEditorTest, AClickOnThePlateLetsTabEnterTheControls)
{
    // Nothing focused and a Tab pressed used to go nowhere: the face itself never took the focus.
    auto click = [this](juce::Point<float> at)
    {
        auto* peer = editor->getPeer();
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now + 10);
    };
    const juce::Point<float> plate{ 466.0f, 300.0f }; // between VOICE and SYNTH
    ASSERT_EQ(editor->getComponentAt(plate.roundToInt()), editor.get());

    click(plate);
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    ASSERT_TRUE(press(juce::KeyPress::tabKey));
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), &editor->presetBox);

    click(plate);
    ASSERT_TRUE(press(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE(editor->outputKnob.isParentOf(juce::Component::getCurrentlyFocusedComponent()))
        << "Shift+Tab enters at the last control";
}

TEST_F(FocusedEditorTest, KnobKeysStepAHundredthPageATenthAndReachTheEnds)
{
    struct Case
    {
        const char* name;
        ui::Knob VocoderEditor::*knob;
        const char* id;
        float from;
        int key;
        float expected;
    };
    // Plain values; choices by item index. Attack is skewed (0.4): a hundredth of its travel from
    // 2 ms is ((1.5 / 99.5)^0.4 + 0.01)^2.5 * 99.5 + 0.5 = 2.21 ms, a tenth 4.88 ms, on a 0.1 ms grid.
    const Case cases[] = {
        { "Mix down", &VocoderEditor::mixKnob, "mix", 100.0f, down, 99.0f },
        { "Mix left", &VocoderEditor::mixKnob, "mix", 100.0f, left, 99.0f },
        { "Mix up at the top", &VocoderEditor::mixKnob, "mix", 100.0f, up, 100.0f },
        { "Mix page down", &VocoderEditor::mixKnob, "mix", 100.0f, pageDown, 90.0f },
        { "Mix home", &VocoderEditor::mixKnob, "mix", 50.0f, home, 0.0f },
        { "Mix end", &VocoderEditor::mixKnob, "mix", 50.0f, end, 100.0f },
        { "Attack up", &VocoderEditor::attackKnob, "attack", 2.0f, up, 2.2f },
        { "Attack page up", &VocoderEditor::attackKnob, "attack", 2.0f, pageUp, 4.9f },
        { "Output right", &VocoderEditor::outputKnob, "output", 0.0f, right, 0.5f },
        { "Output page up", &VocoderEditor::outputKnob, "output", 0.0f, pageUp, 4.8f },
        { "Output home", &VocoderEditor::outputKnob, "output", 0.0f, home, -24.0f },
        { "Robot Note up a semitone", &VocoderEditor::noteKnob, "note", 48.0f, up, 49.0f },
        { "Bands 20 up to 24", &VocoderEditor::bandsKnob, "bands", 3.0f, up, 4.0f },
        { "Bands 20 page down to 16", &VocoderEditor::bandsKnob, "bands", 3.0f, pageDown, 2.0f },
        { "Bands end is 32", &VocoderEditor::bandsKnob, "bands", 3.0f, end, 5.0f },
        { "Octave 0 down to -1", &VocoderEditor::octaveKnob, "octave", 2.0f, down, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setPlain(*processor, c.id, c.from);
        focus(((*editor).*(c.knob)).slider);
        EXPECT_TRUE(press(c.key));
        EXPECT_NEAR(plainValue(*processor, c.id), c.expected, 1e-3f);
    }

    // With a modifier held the key is someone else's (a host shortcut): the knob stays.
    setPlain(*processor, "mix", 100.0f);
    focus(editor->mixKnob.slider);
    press(down, juce::ModifierKeys::ctrlModifier);
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 100.0f);
}

TEST_F(FocusedEditorTest, AKnobKeyIsOneGestureForTheHost)
{
    // Without begin and end a host that records automation drops keyboard changes.
    struct GestureCount : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override { ++changes; }
        void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
        int begins = 0, ends = 0, changes = 0;
    } count;
    auto* mix = processor->parameters.getParameter("mix");
    setPlain(*processor, "mix", 50.0f);
    mix->addListener(&count);
    focus(editor->mixKnob.slider);
    press(pageUp);
    mix->removeListener(&count);
    EXPECT_EQ(count.begins, 1);
    EXPECT_EQ(count.ends, 1);
    EXPECT_GE(count.changes, 1);
    EXPECT_NEAR(plainValue(*processor, "mix"), 60.0f, 1e-3f);
}

TEST_F(FocusedEditorTest, SelectorKeysStepToNeighboursJumpHalfTheRowAndReachTheEnds)
{
    struct Case
    {
        const char* name;
        ui::Segmented VocoderEditor::*row;
        const char* id;
        float from;
        int key;
        float expected;
    };
    // Four sources: half the row is two keys, from the audio-track pair to the MIDI/side-chain pair.
    // Eight chords: half is four.
    const Case cases[] = {
        { "source right", &VocoderEditor::sourceSelector, "source", 1.0f, right, 2.0f },
        { "source up", &VocoderEditor::sourceSelector, "source", 1.0f, up, 2.0f },
        { "source left", &VocoderEditor::sourceSelector, "source", 1.0f, left, 0.0f },
        { "source down", &VocoderEditor::sourceSelector, "source", 1.0f, down, 0.0f },
        { "source left at the start", &VocoderEditor::sourceSelector, "source", 0.0f, left, 0.0f },
        { "source page up", &VocoderEditor::sourceSelector, "source", 0.0f, pageUp, 2.0f },
        { "source page up clamps", &VocoderEditor::sourceSelector, "source", 3.0f, pageUp, 3.0f },
        { "source end", &VocoderEditor::sourceSelector, "source", 0.0f, end, 3.0f },
        { "source home", &VocoderEditor::sourceSelector, "source", 3.0f, home, 0.0f },
        { "chord page up", &VocoderEditor::chordSelector, "chord", 3.0f, pageUp, 7.0f },
        { "chord page down", &VocoderEditor::chordSelector, "chord", 5.0f, pageDown, 1.0f },
        { "chord right", &VocoderEditor::chordSelector, "chord", 3.0f, right, 4.0f },
        { "chord end", &VocoderEditor::chordSelector, "chord", 3.0f, end, 7.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setPlain(*processor, c.id, c.from);
        focus((*editor).*(c.row));
        EXPECT_TRUE(press(c.key));
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.expected);
        EXPECT_EQ(((*editor).*(c.row)).selected, (int) c.expected) << "the lit key follows";
    }
}

TEST_F(FocusedEditorTest, SpaceAndReturnPressTheKeys)
{
    struct Case
    {
        const char* name;
        ui::Key VocoderEditor::*key;
        const char* id;
    };
    const Case cases[] = {
        { "COMPARE", &VocoderEditor::compareButton, "compare" },
        { "GAIN MATCH", &VocoderEditor::gainMatchButton, "gain_match" },
        { "SNAP", &VocoderEditor::snapButton, "snap" },
        { "HOLD", &VocoderEditor::holdButton, "hold" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setPlain(*processor, c.id, 0.0f);
        focus((*editor).*(c.key));
        // A key's click is delivered as a message, as a mouse click's is.
        EXPECT_TRUE(press(juce::KeyPress::spaceKey));
        EXPECT_TRUE(testing_helpers::waitUntil([&] { return plainValue(*processor, c.id) == 1.0f; }, 5000))
            << "Space";
        EXPECT_TRUE(press(juce::KeyPress::returnKey));
        EXPECT_TRUE(testing_helpers::waitUntil([&] { return plainValue(*processor, c.id) == 0.0f; }, 5000))
            << "Return";
    }
}

namespace
{
/** The ring's amber (the kit's lamp colour), not the plate, a key or an unlit tick. */
bool amber(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 140 && c.getGreen() < 215 && c.getBlue() < 140;
}

/** Middles of the four sides, one pixel inside the bounds, where the ring's line runs. */
std::array<juce::Point<int>, 4> ringPoints(juce::Rectangle<int> r)
{
    return { { { r.getCentreX(), r.getY() + 1 },
               { r.getCentreX(), r.getBottom() - 2 },
               { r.getX() + 1, r.getCentreY() },
               { r.getRight() - 2, r.getCentreY() } } };
}
} // namespace

TEST_F(FocusedEditorTest, TheFocusedControlAloneShowsTheAmberRing)
{
    auto& e = *editor;
    struct Case
    {
        const char* name;
        juce::Component& focusTarget;
        juce::Component& framed; // what the ring goes round
    };
    const Case cases[] = {
        { "preset box", e.presetBox, e.presetBox },
        { "COMPARE", e.compareButton, e.compareButton },
        { "SNAP", e.snapButton, e.snapButton },
        { "source selector", e.sourceSelector, e.sourceSelector },
        { "chord selector", e.chordSelector, e.chordSelector },
        { "Bands knob", e.bandsKnob.slider, e.bandsKnob },
        { "Mix knob", e.mixKnob.slider, e.mixKnob },
    };
    // Focus sits on the first case while the others are checked unlit, and so on.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        focus(c.focusTarget);
        const auto image = editortest::render(e);
        for (const auto& other : cases)
        {
            SCOPED_TRACE(other.name);
            for (const auto p : ringPoints(other.framed.getBounds()))
            {
                SCOPED_TRACE(p.toString());
                EXPECT_EQ(amber(image.getPixelAt(p.x, p.y)), &other.framed == &c.framed);
            }
        }
    }
}

//==============================================================================
namespace
{
/** Every handler under `root` that a screen reader reaches (ignored ones are never children). */
void collect(const juce::AccessibilityHandler& root, std::vector<const juce::AccessibilityHandler*>& out)
{
    for (auto* child : root.getChildren())
    {
        out.push_back(child);
        collect(*child, out);
    }
}
} // namespace

TEST_F(FocusedEditorTest, ScreenReadersSeeEveryControlByItsCaptionWithItsValueText)
{
    // Values as the parameters write them.
    const std::pair<const char*, float> values[] = {
        { "source", 1.0f },     { "chord", 3.0f },  { "note", 48.0f },    { "bands", 4.0f },
        { "formant", 0.0f },    { "wave", 0.0f },   { "noise", 20.0f },   { "ensemble", 35.0f },
        { "octave", 3.0f },     { "attack", 2.0f }, { "release", 70.0f }, { "sibilance", 30.0f },
        { "resonance", 45.0f }, { "mix", 100.0f },  { "width", 110.0f },  { "output", -6.0f },
        { "snap", 1.0f },       { "hold", 0.0f },   { "compare", 0.0f },  { "gain_match", 0.0f },
    };
    for (const auto& [id, plain] : values)
        setPlain(*processor, id, plain);
    tick();

    struct Case
    {
        const char* title;
        juce::AccessibilityRole role;
        const char* value; // nullptr: a key, which has a state instead
        bool checked;
    };
    using Role = juce::AccessibilityRole;
    const Case cases[] = {
        { "Source", Role::comboBox, "Harmony", false },
        { "Chord", Role::comboBox, "MAJOR", false },
        { "Robot Note", Role::slider, "C3", false },
        { "Bands", Role::slider, "24", false },
        { "Formant", Role::slider, "Natural", false },
        { "Wave", Role::slider, "Saw", false },
        { "Noise", Role::slider, "20%", false },
        { "Ensemble", Role::slider, "35%", false },
        { "Octave", Role::slider, "+1", false },
        { "Attack", Role::slider, "2.0 ms", false },
        { "Release", Role::slider, "70 ms", false },
        { "Sibilance", Role::slider, "30%", false },
        { "Resonance", Role::slider, "45%", false },
        { "Mix", Role::slider, "100%", false },
        { "Width", Role::slider, "110%", false },
        { "Output", Role::slider, "-6.0 dB", false },
        { "Snap", Role::toggleButton, nullptr, true },
        { "Hold", Role::toggleButton, nullptr, false },
        { "Compare", Role::toggleButton, nullptr, false },
        { "Gain Match", Role::toggleButton, nullptr, false },
    };

    auto* root = editor->getAccessibilityHandler();
    ASSERT_NE(root, nullptr);
    std::vector<const juce::AccessibilityHandler*> reachable;
    collect(*root, reachable);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        const juce::AccessibilityHandler* found = nullptr;
        for (auto* h : reachable)
            if (h->getTitle() == c.title && h->getRole() == c.role)
            {
                EXPECT_EQ(found, nullptr) << "named twice";
                found = h;
            }
        ASSERT_NE(found, nullptr) << "not in the tree";
        if (c.value != nullptr)
        {
            ASSERT_NE(found->getValueInterface(), nullptr);
            EXPECT_EQ(found->getValueInterface()->getCurrentValueAsString(), c.value);
        }
        else if (c.role == Role::toggleButton)
        {
            EXPECT_EQ(found->getCurrentState().isChecked(), c.checked);
        }
    }

    // The framework's combo box reads out the program shown, as its name.
    auto* presets = editor->presetBox.getAccessibilityHandler();
    ASSERT_NE(presets, nullptr);
    EXPECT_NE(std::find(reachable.begin(), reachable.end(), presets), reachable.end());
    EXPECT_EQ(presets->getRole(), Role::comboBox);
    EXPECT_EQ(presets->getTitle(), editor->presetBox.getText());

    // The knob's frame and the tooltip window are not controls of their own.
    for (auto* h : reachable)
        EXPECT_NE(&h->getComponent(), &editor->mixKnob);
}

TEST_F(FocusedEditorTest, ASelectorSetThroughAccessibilitySetsItsParameter)
{
    auto* handler = editor->sourceSelector.getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    auto* value = handler->getValueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_FALSE(value->isReadOnly());
    EXPECT_EQ(value->getRange().getMinimumValue(), 0.0);
    EXPECT_EQ(value->getRange().getMaximumValue(), 3.0);
    EXPECT_EQ(value->getRange().getInterval(), 1.0);

    value->setValue(3.0);
    EXPECT_FLOAT_EQ(plainValue(*processor, "source"), 3.0f);
    EXPECT_EQ(value->getCurrentValueAsString(), "Sidechain");

    value->setValueAsString("robot"); // the parameter's word, in any case
    EXPECT_FLOAT_EQ(plainValue(*processor, "source"), 0.0f);
    value->setValueAsString("MIDI"); // the key's label
    EXPECT_FLOAT_EQ(plainValue(*processor, "source"), 2.0f);
    value->setValueAsString("Banjo"); // no such choice: nothing changes
    EXPECT_FLOAT_EQ(plainValue(*processor, "source"), 2.0f);
}

//==============================================================================
TEST_F(FocusedEditorTest, HoveringAControlShowsItsTooltip)
{
    auto& e = *editor;
    struct Case
    {
        const char* name;
        juce::Component& control; // the one under the pointer
        const char* tip;
    };
    const Case cases[] = {
        { "Robot Note", e.noteKnob.slider, "ROBOT mode: the note the robot sings (chords build on it)" },
        { "SNAP", e.snapButton, "HARMONY mode: snap the followed pitch to the nearest note (robotic)" },
        { "preset box", e.presetBox, "Factory and user presets" },
        { "Output", e.outputKnob.slider, nullptr }, // no tip: none shows
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto centre = e.getLocalPoint(&c.control, c.control.getLocalBounds().getCentre());
        // The tip stays away from the last one's spot: off the face first, then on to the control.
        movePointerTo({ 2, 2 });
        ASSERT_TRUE(testing_helpers::waitUntil([&] { return !e.tooltipWindow.isVisible(); }, 5000));
        testing_helpers::pumpMessages(600); // past the window in which a new tip shows at once
        movePointerTo(centre);
        movePointerTo(centre);

        if (c.tip == nullptr)
        {
            testing_helpers::pumpMessages(1500);
            EXPECT_FALSE(e.tooltipWindow.isVisible());
            continue;
        }
        ASSERT_TRUE(testing_helpers::waitUntil([&] { return e.tooltipWindow.isVisible(); }, 10000))
            << "no tooltip appeared";
        // The window has the size the look gives this very text, and sits on the face.
        const auto expectedSize = e.look.getTooltipBounds(c.tip, centre, e.getLocalBounds());
        EXPECT_EQ(e.tooltipWindow.getWidth(), expectedSize.getWidth());
        EXPECT_EQ(e.tooltipWindow.getHeight(), expectedSize.getHeight());
        EXPECT_TRUE(e.getLocalBounds().contains(e.tooltipWindow.getBounds()));
        EXPECT_EQ(e.tooltipWindow.getParentComponent(), &e);
    }
}

//==============================================================================
TEST_F(FocusedEditorTest, ARightClickOnThePlateOrShiftF10OpensTheZoomMenu)
{
    auto menuOpen = []
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent(i);
                c->getName() == "menu" && c->isVisible())
                return true;
        return false;
    };
    auto closeMenu = [&]
    {
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_TRUE(testing_helpers::waitUntil([&] { return !menuOpen(); }, 10000));
    };

    {
        SCOPED_TRACE("right-click on the plate between the panels, where no control sits");
        const juce::Point<float> plate{ 466.0f, 300.0f };
        ASSERT_EQ(editor->getComponentAt(plate.roundToInt()), editor.get());
        auto* peer = editor->getPeer();
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, plate,
                               juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, plate, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now + 10);
        EXPECT_TRUE(testing_helpers::waitUntil(menuOpen, 10000));
        closeMenu();
    }
    {
        SCOPED_TRACE("Shift+F10 with the Mix knob focused");
        focus(editor->mixKnob.slider);
        EXPECT_TRUE(press(juce::KeyPress::F10Key, juce::ModifierKeys(juce::ModifierKeys::shiftModifier)));
        EXPECT_TRUE(testing_helpers::waitUntil(menuOpen, 10000));
        closeMenu();
    }
    {
        SCOPED_TRACE("at 150 % the menu is drawn at the face's scale");
        editor->setZoom(150);
        focus(editor->mixKnob.slider);
        EXPECT_TRUE(press(juce::KeyPress::F10Key, juce::ModifierKeys(juce::ModifierKeys::shiftModifier)));
        ASSERT_TRUE(testing_helpers::waitUntil(menuOpen, 10000));
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            if (auto* c = juce::Desktop::getInstance().getComponent(i);
                c->getName() == "menu" && c->isVisible())
            {
                EXPECT_FLOAT_EQ(c->getDesktopScaleFactor(), 1.5f);
            }
        }
        closeMenu();
    }
}
