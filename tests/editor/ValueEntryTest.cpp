// "Type a value…" on the selectors and the keys: the menu item opens a value entry at the control with
// the keyboard focus; Return sets what the typed text reads as, as one undo step, and gives the focus
// back to the control; a text that does not read is refused on the entry and changes nothing; Escape
// and a click outside close it unchanged. Keys and clicks go through the window's peer, as the window
// system delivers them. The processor starts on "Auto Harmony Choir": source 1 (Harmony), chord 3
// (MAJOR), snap on, hold, compare and gain match off.

#include "EditorFixture.h"
#include "ParameterMenu.h"

namespace
{
using testing_helpers::plainValue;
using testing_helpers::setPlain;
using testing_helpers::waitUntil;

const juce::KeyPress kReturn{ juce::KeyPress::returnKey };
const juce::KeyPress kEscape{ juce::KeyPress::escapeKey };
const juce::KeyPress kUndo('z', juce::ModifierKeys::commandModifier, 0);

struct ControlOf
{
    const char* id;
    juce::Component& (*of)(VocoderEditor&);
};

const ControlOf kControls[] = {
    { "source", [](VocoderEditor& e) -> juce::Component& { return e.sourceSelector; } },
    { "chord", [](VocoderEditor& e) -> juce::Component& { return e.chordSelector; } },
    { "compare", [](VocoderEditor& e) -> juce::Component& { return e.compareButton; } },
    { "gain_match", [](VocoderEditor& e) -> juce::Component& { return e.gainMatchButton; } },
    { "snap", [](VocoderEditor& e) -> juce::Component& { return e.snapButton; } },
    { "hold", [](VocoderEditor& e) -> juce::Component& { return e.holdButton; } },
};

/** A typed text, the value the parameter starts from and the value the text must give. */
struct Typed
{
    const char* id;
    const char* text;
    float start;
    float expected;
};

class ValueEntryTest : public editortest::WindowedEditorTest
{
protected:
    juce::Component& controlFor(const juce::String& id)
    {
        for (const auto& c : kControls)
            if (id == c.id)
                return c.of(*editor);
        throw std::runtime_error("no such control");
    }

    /** Runs the control's "Type a value…" item and waits until the entry's field has the focus. */
    [[nodiscard]] bool open(const juce::String& id)
    {
        auto& parameter = *processor->parameters.getParameter(id);
        const auto menu = editor->parameterMenu(parameter, &controlFor(id));
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == parametermenu::kTypeText)
                it.getItem().action();
        return waitUntil(
            [&] {
                return editor->valueEntry() != nullptr && editor->valueEntry()->field.hasKeyboardFocus(false);
            });
    }

    /** Replaces the field's text, as selecting it all and typing over it does. */
    void typeOver(const juce::String& text)
    {
        editor->valueEntry()->field.selectAll();
        type(text);
    }

    [[nodiscard]] bool closed()
    {
        return waitUntil([&] { return editor->valueEntry() == nullptr; });
    }

    int steps() const { return processor->history.stepsToUndo(); }
};
} // namespace

TEST_F(ValueEntryTest, SelectorsAndKeysOfferBothItems)
{
    const auto expected = "Reset to default|" + parametermenu::kTypeText;
    for (const auto& c : kControls)
    {
        SCOPED_TRACE(c.id);
        juce::StringArray texts;
        const auto menu = editor->parameterMenu(*processor->parameters.getParameter(c.id), &c.of(*editor));
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            texts.add(it.getItem().text);
        EXPECT_EQ(texts.joinIntoString("|"), expected);
    }
}

// Each kind of control: the texts the host and veska-render take, each from a start value that is not
// what it gives, so an entry that ignored the text would fail.
TEST_F(ValueEntryTest, ReturnSetsWhatTheTextReadsAsInOneUndoStep)
{
    const std::vector<Typed> selectors = {
        { "source", "harmony", 0.0f, 1.0f }, { "source", "ROBOT", 1.0f, 0.0f },
        { "source", "midi", 1.0f, 2.0f },    { "source", "Sidechain", 1.0f, 3.0f },
        { "source", "3", 0.0f, 3.0f },       { "source", "0", 2.0f, 0.0f },
        { "chord", "MAJOR", 0.0f, 3.0f },    { "chord", "maj", 0.0f, 3.0f },
        { "chord", "2", 3.0f, 2.0f },        { "chord", "power", 3.0f, 2.0f },
        { "chord", "5th", 3.0f, 2.0f },      { "chord", "minor", 3.0f, 4.0f },
        { "chord", "M7", 3.0f, 6.0f },       { "chord", "m7", 3.0f, 7.0f },
        { "chord", "sus", 3.0f, 5.0f },      { "chord", "UNISON", 3.0f, 0.0f },
    };
    const std::vector<Typed> keys = {
        { "compare", "on", 0.0f, 1.0f },    { "compare", "Off", 1.0f, 0.0f },
        { "gain_match", "ON", 0.0f, 1.0f }, { "gain_match", "off", 1.0f, 0.0f },
        { "snap", "off", 1.0f, 0.0f },      { "snap", "On", 0.0f, 1.0f },
        { "hold", "on", 0.0f, 1.0f },       { "hold", "1", 0.0f, 1.0f },
        { "hold", "0", 1.0f, 0.0f },
    };
    for (const auto* table : { &selectors, &keys })
        for (const auto& c : *table)
        {
            SCOPED_TRACE(std::string(c.id) + " = \"" + c.text + "\"");
            setPlain(*processor, c.id, c.start);
            processor->history.clear();
            auto& control = controlFor(c.id);

            ASSERT_TRUE(open(c.id));
            typeOver(c.text);
            press(kReturn);
            ASSERT_TRUE(closed());
            EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.expected);
            EXPECT_EQ(steps(), 1);
            EXPECT_TRUE(waitUntil([&] { return control.hasKeyboardFocus(false); }));

            ASSERT_TRUE(editor->keyPressed(kUndo));
            EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.start);
        }
}

// A refused text stays in the field with the reason beside it; nothing changes until Escape closes
// the entry, which changes nothing either.
TEST_F(ValueEntryTest, RefusedTextsAndEscapeChangeNothing)
{
    struct Refused
    {
        const char* id;
        const char* text;
        float value;
    };
    const Refused cases[] = {
        { "chord", "banana", 3.0f }, { "chord", "8", 3.0f },     { "chord", "", 3.0f },
        { "source", "vocal", 1.0f }, { "source", "-1", 1.0f },   { "hold", "maybe", 0.0f },
        { "snap", "2", 1.0f },       { "compare", "onn", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " = \"" + c.text + "\"");
        processor->history.clear();
        auto& control = controlFor(c.id);
        ASSERT_TRUE(open(c.id));
        typeOver(c.text);
        if (juce::String(c.text).isEmpty())
            press(juce::KeyPress(juce::KeyPress::backspaceKey));
        press(kReturn);
        ASSERT_TRUE(waitUntil(
            [&] { return editor->valueEntry() != nullptr && editor->valueEntry()->refusal().isNotEmpty(); }));
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.value);

        press(kEscape);
        ASSERT_TRUE(closed());
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.value);
        EXPECT_EQ(steps(), 0);
        EXPECT_TRUE(waitUntil([&] { return control.hasKeyboardFocus(false); }));
    }
}

TEST_F(ValueEntryTest, EscapeAfterAReadableTextChangesNothing)
{
    for (const auto& c : kControls)
    {
        SCOPED_TRACE(c.id);
        processor->history.clear();
        const float before = plainValue(*processor, c.id);
        ASSERT_TRUE(open(c.id));
        typeOver("1");
        press(kEscape);
        ASSERT_TRUE(closed());
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), before);
        EXPECT_EQ(steps(), 0);
        EXPECT_TRUE(waitUntil([&] { return c.of(*editor).hasKeyboardFocus(false); }));
    }
}

// A click on the plate beside the entry closes it, the typed text unset.
TEST_F(ValueEntryTest, AClickOutsideClosesItUnchanged)
{
    ASSERT_TRUE(open("chord"));
    typeOver("minor");
    const auto entry = editor->valueEntry()->getBounds();
    const auto outside =
        juce::Point<float>((float) entry.getRight() + 40.0f, (float) entry.getBottom() + 30.0f);
    ASSERT_FALSE(entry.toFloat().contains(outside));
    click(outside);
    ASSERT_TRUE(closed());
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 3.0f);
    EXPECT_EQ(steps(), 0);
}

// At the face's zoom steps the entry opens whole on the face, beside the control it types for.
TEST_F(ValueEntryTest, TheEntrySitsOnTheFaceAtEveryZoom)
{
    for (const int zoom : { 100, 150 })
        for (const auto& c : kControls)
        {
            SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(zoom) + " %");
            editor->setZoom(zoom);
            ASSERT_TRUE(open(c.id));
            const auto entry = editor->valueEntry()->getBounds();
            const auto control = editor->getLocalArea(&c.of(*editor), c.of(*editor).getLocalBounds());
            EXPECT_TRUE(editor->getLocalBounds().contains(entry));
            EXPECT_FALSE(entry.intersects(control));
            EXPECT_LE(std::abs(entry.getCentreX() - control.getCentreX()),
                      parametermenu::ValueEntry::kWidth / 2);
            press(kEscape);
            ASSERT_TRUE(closed());
        }
}

// Through the real menu: a right-click on the selector, the item chosen with the keys, the typing
// lands in the entry.
TEST_F(ValueEntryTest, TheEntryChosenFromTheMenuTakesTheTyping)
{
    auto menuWindow = []() -> juce::Component*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent(i);
                c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    };
    auto& selector = editor->chordSelector;
    const auto at = editor->getLocalPoint(&selector, juce::Point<float>(20.0f, 10.0f));
    click(at, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE(waitUntil([&] { return menuWindow() != nullptr; }, 10000));
    auto* menuPeer = menuWindow()->getPeer();
    ASSERT_NE(menuPeer, nullptr);
    for (const auto key : { juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::returnKey })
        menuPeer->handleKeyPress(juce::KeyPress(key));

    ASSERT_TRUE(waitUntil([&] { return editor->valueEntry() != nullptr && menuWindow() == nullptr; }, 10000));
    ASSERT_TRUE(waitUntil(
        [&]
        { return editor->valueEntry() != nullptr && editor->valueEntry()->field.hasKeyboardFocus(false); }));
    type("min");
    press(kReturn);
    ASSERT_TRUE(closed());
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 4.0f);
    EXPECT_EQ(steps(), 1);
}

// A menu window takes the window system's focus; when it closes, the face's window gets it back and
// hands it to the control it last had, the selector the right-click focused, after the entry has
// opened. The entry takes it back, so the typing still lands in it.
TEST_F(ValueEntryTest, TheFocusComingBackAfterTheMenuStaysInTheEntry)
{
    auto& selector = editor->chordSelector;
    selector.grabKeyboardFocus();
    ASSERT_TRUE(waitUntil([&] { return selector.hasKeyboardFocus(false); }));
    peer->handleFocusLoss(); // the menu window opens
    const auto menu = editor->parameterMenu(selector.choice, &selector);
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == parametermenu::kTypeText)
            it.getItem().action();
    ASSERT_NE(editor->valueEntry(), nullptr);
    peer->handleFocusGain();                       // the menu window has closed
    ASSERT_TRUE(selector.hasKeyboardFocus(false)); // what the window gave the focus back to

    ASSERT_TRUE(waitUntil(
        [&]
        { return editor->valueEntry() != nullptr && editor->valueEntry()->field.hasKeyboardFocus(false); },
        2000));
    type("min");
    press(kReturn);
    ASSERT_TRUE(closed());
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 4.0f);
    EXPECT_EQ(steps(), 1);
}
