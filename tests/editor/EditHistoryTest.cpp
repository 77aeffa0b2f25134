// The editor's undo history and its A/B slots: one step per user edit or load, set back and forth
// by the shortcuts, kept while the editor is closed, blind to host automation. The processor starts
// on "Auto Harmony Choir" (program 0): source 1, chord 3, attack 3 ms, release 90 ms, mix 80 %,
// width 130 %, snap on, compare off.

#include "EditorFixture.h"
#include "ParameterMenu.h"

namespace
{
using testing_helpers::plainValue;
using testing_helpers::waitUntil;

// Drives the editor's controls, shortcuts and menus against a real processor, then reads back
// plain parameter values and the number of steps to undo. Edits made through controls, or with
// setValueAsUserEdit, must be recorded as steps, while setAsHost writes a parameter with no
// gesture and must leave the count alone. The history belongs to the processor, so it carries on
// when a test replaces the editor. Shortcuts go straight to the editor's keyPressed and need no
// window; the tests that open a value box or a pop-up ask for a focused window first.
const juce::KeyPress kUndo('z', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress kRedoShiftZ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier,
                                 0);
const juce::KeyPress kRedoY('y', juce::ModifierKeys::commandModifier, 0);

/** Sets a parameter as a host's automation does: the value, then the listeners, no gesture. */
void setAsHost(VocoderProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameters.getParameter(id);
    // JUCE parameters hold and broadcast a value from 0 to 1, so the plain one is converted first.
    const float normalised = parameter->convertTo0to1(plain);
    parameter->setValue(normalised);
    // setValue alone tells no listener. This call does, and since no gesture is begun or ended
    // around it, the history has nothing to take for a user's edit.
    parameter->sendValueChangedMessageToListeners(normalised);
}

juce::Label& valueBox(ui::Knob& knob)
{
    // The slider makes its value box itself, as a child label, so the box is found by type; the
    // first label wins.
    for (auto* child : knob.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return *label;
    throw std::runtime_error("a knob without a value box");
}

class EditHistoryTest : public editortest::EditorTest
{
protected:
    // An ASSERT inside a helper leaves only the helper. A shortcut the editor does not take is
    // reported as a failure, but the test calling press() still runs on.
    void press(const juce::KeyPress& key) { ASSERT_TRUE(editor->keyPressed(key)); }
    int steps() const { return processor->history.stepsToUndo(); }
};
} // namespace

TEST_F(EditHistoryTest, EachEditIsOneStepThatBothRedoShortcutsSetAgain)
{
    struct Case
    {
        const char* name;
        const char* id;
        float before;
        float after;
        // Takes the editor as an argument because SetUp builds a new one for each case; a
        // reference captured when the table is made would dangle.
        std::function<void(VocoderEditor&)> edit;
    };
    const Case cases[] = {
        { "knob drag through three values", "mix", 80.0f, 35.0f,
          [](VocoderEditor& e)
          {
              // Keeps one drag open until the lambda returns, so 70, 50 and 35 share a single step
              // and undo goes back to 80, not to 50.
              juce::Slider::ScopedDragNotification drag(e.mixKnob.slider);
              for (const double value : { 70.0, 50.0, 35.0 })
                  e.mixKnob.slider.setValue(value, juce::sendNotificationSync);
          } },
        { "typed value", "release", 90.0f, 250.0f,
          [](VocoderEditor& e) { valueBox(e.releaseKnob).setText("250 ms", juce::sendNotificationSync); } },
        { "selector key", "source", 1.0f, 2.0f,
          [](VocoderEditor& e) { e.sourceSelector.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)); } },
        { "selector click", "chord", 3.0f, 6.0f, [](VocoderEditor& e) { e.chordSelector.choose(6); } },
        { "key", "compare", 0.0f, 1.0f,
          [](VocoderEditor& e)
          {
              e.compareButton.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
              // The key's click may take effect only after keyPressed has returned, so the case
              // waits for the toggle before any value is read.
              ASSERT_TRUE(waitUntil([&e] { return e.compareButton.getToggleState(); }, 5000));
          } },
        { "reset to default from the menu", "width", 130.0f, 110.0f,
          [](VocoderEditor& e) { parametermenu::resetToDefault(*e.widthKnob.boundParameter()); } },
        // Program 1, "Robot Voice", sets mix 100 %.
        { "preset load", "mix", 80.0f, 100.0f,
          [](VocoderEditor& e) { e.presetBox.setSelectedId(2, juce::sendNotificationSync); } },
        // B starts as A's values; a changed A makes the switch change attack back to 3 ms.
        { "A/B switch", "attack", 20.0f, 3.0f, [](VocoderEditor& e) { e.slotKeys.bKey.onClick(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // GoogleTest runs these two once around the whole test. Calling them for each case gives
        // it a processor at its starting values with no steps; otherwise the mix of 35 % left by
        // the first case would break the preset case, which starts from 80 %.
        TearDown();
        SetUp();
        if (std::string(c.name) == "A/B switch")
        {
            // Both slots start with the same values, so a switch would change nothing. Moving
            // attack to 20 ms in A leaves 3 ms in B for the switch to bring back.
            VocoderProcessor::setValueAsUserEdit(*processor->parameters.getParameter("attack"), 20.0f);
            // The preparing edit is itself a step. Clearing it makes the switch the one step
            // counted below.
            processor->history.clear();
        }
        ASSERT_FLOAT_EQ(plainValue(*processor, c.id), c.before);
        ASSERT_EQ(steps(), 0);

        c.edit(*editor);
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.after);
        EXPECT_EQ(steps(), 1);

        // Undo and redo run twice on the same step, once for each redo shortcut.
        press(kUndo);
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.before);
        press(kRedoShiftZ);
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.after);
        press(kUndo);
        press(kRedoY);
        EXPECT_FLOAT_EQ(plainValue(*processor, c.id), c.after);
        // Redo puts the undone step back instead of recording another, so the count is still 1
        // after two rounds.
        EXPECT_EQ(steps(), 1);
    }
}

TEST_F(EditHistoryTest, UndoingALoadShowsThePresetBefore)
{
    // Combo box item ids start at 1, since 0 means no selection, so id 2 is program 1.
    editor->presetBox.setSelectedId(2, juce::sendNotificationSync);
    ASSERT_EQ(processor->getCurrentProgram(), 1);
    press(kUndo);
    // Undoing a load has to bring back which preset is current as well as its values, or the box
    // would name one preset over the settings of another.
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(editor->presetBox.getText(), "Auto Harmony Choir");
    EXPECT_FLOAT_EQ(plainValue(*processor, "source"), 1.0f);
    EXPECT_FLOAT_EQ(plainValue(*processor, "width"), 130.0f);
}

TEST_F(EditHistoryTest, KeepsAHundredAndTwentyStepsInOrder)
{
    // Mix 0.5, 1.0, ... 60 %: a hundred and twenty steps, each away from the 80 % it starts at.
    auto& slider = editor->mixKnob.slider;
    for (int i = 1; i <= 120; ++i)
    {
        // The drag ends with each pass of the loop, so every value closes a gesture of its own and
        // becomes a step; one drag around the loop would merge them all.
        juce::Slider::ScopedDragNotification drag(slider);
        slider.setValue(0.5 * i, juce::sendNotificationSync);
    }
    ASSERT_EQ(steps(), 120);
    struct After
    {
        int undos;
        float mix;
    };
    // Carried from row to row, so the undo counts are totals. After 20 undos step 100 is in force,
    // 0.5 * 100 = 50 %; 99 more leave step 1 at 0.5 %; the last returns to 80 %.
    int done = 0;
    for (const auto& after : { After{ 20, 50.0f }, After{ 119, 0.5f }, After{ 120, 80.0f } })
    {
        for (; done < after.undos; ++done)
            press(kUndo);
        EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), after.mix) << after.undos << " undos";
    }
    EXPECT_FALSE(processor->history.canUndo());
}

TEST_F(EditHistoryTest, OutlivesTheEditor)
{
    editor->chordSelector.choose(5);
    // The first editor is gone before the second is built, so only the processor can hand the step
    // on.
    editor.reset();
    editor = std::make_unique<VocoderEditor>(*processor);
    // A new editor starts its own timer; the fixture stopped only the one it made.
    editor->stopTimer();
    press(kUndo);
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 3.0f);
    EXPECT_EQ(editor->chordSelector.selected, 3);
}

TEST_F(EditHistoryTest, HostAutomationIsNotRecordedNorUndone)
{
    editor->chordSelector.choose(5);
    // The host moves two parameters, one of them the one just edited, later.
    setAsHost(*processor, "mix", 20.0f);
    setAsHost(*processor, "width", 40.0f);
    EXPECT_EQ(steps(), 1);
    press(kUndo);
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 3.0f);
    // Undo takes back the chord alone. Restoring a snapshot of all parameters would also put mix
    // back to 80 % and width to 130 %.
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 20.0f);
    EXPECT_FLOAT_EQ(plainValue(*processor, "width"), 40.0f);
    EXPECT_FALSE(processor->history.canUndo());
}

TEST_F(EditHistoryTest, ThePresetBoxMenuUndoesAndRedoes)
{
    editor->chordSelector.choose(5);
    const auto menu = editor->presetBox.commandMenu();
    juce::StringArray texts;
    // Separators are skipped and disabled items are marked, so one string checks text, order and
    // enablement together.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            texts.add(it.getItem().text + (it.getItem().isEnabled ? "" : " (off)"));
    EXPECT_EQ(texts.joinIntoString("|"),
              "Save As...|Save (off)|Rename... (off)|Delete (off)|Undo Chord|Redo (off)");

    // The commands run by id, with no pop-up opened.
    editor->presetBox.runCommand(PresetBox::undoCommand);
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 3.0f);
    editor->presetBox.runCommand(PresetBox::redoCommand);
    EXPECT_FLOAT_EQ(plainValue(*processor, "chord"), 5.0f);
}

//==============================================================================
TEST_F(EditHistoryTest, SwitchingSlotsSetsTheOtherSlotsValuesAndCopiesBetweenThem)
{
    auto& slots = editor->slotKeys;
    auto& mix = *processor->parameters.getParameter("mix");
    VocoderProcessor::setValueAsUserEdit(mix, 44.0f); // A
    slots.bKey.onClick();
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 80.0f); // B: the values A had at the start
    EXPECT_TRUE(slots.bKey.getToggleState());
    EXPECT_FALSE(slots.aKey.getToggleState());
    // A now holds 44 % and B 12 %, so each switch or copy below can be told by its number.
    VocoderProcessor::setValueAsUserEdit(mix, 12.0f); // B
    slots.aKey.onClick();
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 44.0f);
    EXPECT_TRUE(slots.aKey.getToggleState());

    const auto copyMenu = slots.copyMenu();
    // Copies of the items, so their actions can be called later and in either order.
    std::vector<juce::PopupMenu::Item> items;
    for (juce::PopupMenu::MenuItemIterator it(copyMenu); it.next();)
        items.push_back(it.getItem());
    ASSERT_EQ(items.size(), 2u);
    // A juce::String made from a plain literal expects ASCII, so the arrow's UTF-8 bytes go
    // through fromUTF8.
    EXPECT_EQ(items[0].text, juce::String::fromUTF8("Copy A \xe2\x86\x92 B"));
    EXPECT_EQ(items[1].text, juce::String::fromUTF8("Copy B \xe2\x86\x92 A"));

    items[1].action(); // B (12 %) into A, the slot in force
    // A copy into the slot in force moves the live parameter at once, here from 44 % to 12 %.
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 12.0f);
    VocoderProcessor::setValueAsUserEdit(mix, 66.0f);
    items[0].action(); // A (66 %) into B
    slots.bKey.onClick();
    // This would read 12 % if the copy had not reached B, which was not in force when it was
    // written.
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 66.0f);

    // Undo: the switch, then the copy into B, so that B holds 12 % again.
    press(kUndo);
    EXPECT_TRUE(slots.aKey.getToggleState());
    press(kUndo);
    // The undone copy concerns B while A is in force, so only a switch shows it: 12 % again, not
    // 66 %.
    slots.bKey.onClick();
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 12.0f);
}

//==============================================================================
namespace
{
/** A host that offers two items of its own for every parameter, as a VST3 host does. */
struct FakeHostMenu : juce::HostProvidedContextMenu
{
    juce::PopupMenu getEquivalentPopupMenu() const override
    {
        juce::PopupMenu menu;
        menu.addItem("Show Automation Lane", [] {});
        menu.addItem("MIDI Learn", [] {});
        return menu;
    }
    void showNativeMenu(juce::Point<int>) const override {}
};

struct FakeHostContext : juce::AudioProcessorEditorHostContext
{
    std::unique_ptr<juce::HostProvidedContextMenu>
        getContextMenuForParameter(const juce::AudioProcessorParameter* parameter) const override
    {
        // Keeps the parameter it was asked about, so the test can tell that the menu was requested
        // for the right control.
        asked = parameter;
        return std::make_unique<FakeHostMenu>();
    }
    // Mutable because the host interface declares the query const.
    mutable const juce::AudioProcessorParameter* asked = nullptr;
};

juce::String textsOf(const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        texts.add(it.getItem().isSeparator ? "---" : it.getItem().text);
    return texts.joinIntoString("|");
}
} // namespace

TEST_F(EditHistoryTest, TheParameterMenuAddsTheHostsItemsWhereTheHostOffersThem)
{
    auto& mix = *editor->mixKnob.boundParameter();
    auto& source = editor->sourceSelector.choice;
    const auto type = parametermenu::kTypeText;
    EXPECT_EQ(textsOf(editor->parameterMenu(mix, &editor->mixKnob)), "Reset to default|" + type);
    // With no component to type into, the menu leaves out the typing item, even for the same
    // parameter.
    EXPECT_EQ(textsOf(editor->parameterMenu(source, nullptr)), "Reset to default");
    EXPECT_EQ(textsOf(editor->parameterMenu(source, &editor->sourceSelector)), "Reset to default|" + type);

    FakeHostContext host;
    editor->setHostContext(&host);
    EXPECT_EQ(textsOf(editor->parameterMenu(mix, &editor->mixKnob)),
              "Show Automation Lane|MIDI Learn|---|Reset to default|" + type);
    EXPECT_EQ(host.asked, &mix);
    // The context is a local that dies before TearDown destroys the editor, so the editor has to
    // let go of it here.
    editor->setHostContext(nullptr);
}

TEST_F(EditHistoryTest, TheParameterMenusItemsResetAndOpenTheValueBox)
{
    auto& knob = editor->widthKnob;
    const auto menu = editor->parameterMenu(*knob.boundParameter(), &knob);
    std::vector<juce::PopupMenu::Item> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.push_back(it.getItem());
    ASSERT_EQ(items.size(), 2u);

    items[0].action();
    EXPECT_FLOAT_EQ(plainValue(*processor, "width"), 110.0f);
    // Typing needs the keyboard focus, so the window must have it before the value box opens.
    ASSERT_TRUE(showInFocusedWindow());
    items[1].action();
    // A label has a text editor only while it is being edited, so a non-null one means the box is
    // open.
    EXPECT_NE(valueBox(knob).getCurrentTextEditor(), nullptr);
}

TEST_F(EditHistoryTest, ARightClickOpensTheMenuAndMovesNothing)
{
    ASSERT_TRUE(showInFocusedWindow());
    // Calls the control's mouse handlers directly with a made-up event; the point is in the
    // control's own coordinates.
    auto rightClick = [](juce::Component& c, juce::Point<float> at, bool down)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent e(source, at, juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &c, &c, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(),
                                 1, false);
        if (down)
            c.mouseDown(e);
        else
            c.mouseUp(e);
    };
    struct Case
    {
        const char* name;
        juce::Component& control;
        juce::Point<float> at;
    };
    auto& e = *editor;
    // The selector is 368 px wide with four keys of about 92 px, so x = 340 falls on the last one
    // while the second is selected. A press handled as a left click would change the source.
    const Case cases[] = {
        { "knob", e.mixKnob.slider, { 56.0f, 40.0f } },
        { "key", e.compareButton, { 60.0f, 15.0f } },
        { "selector, on a key not selected", e.sourceSelector, { 340.0f, 15.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rightClick(c.control, c.at, true);
        rightClick(c.control, c.at, false);
        // The menu opens through a posted message, so before this there is nothing to dismiss.
        testing_helpers::deliverPostedMessages();
        // Returns true only if a menu was open, so it is both the check and the clean-up before
        // the next control.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    }
    EXPECT_FLOAT_EQ(plainValue(*processor, "mix"), 80.0f);
    EXPECT_FLOAT_EQ(plainValue(*processor, "compare"), 0.0f);
    EXPECT_FLOAT_EQ(plainValue(*processor, "source"), 1.0f);
    // A right press must not leave an empty step behind either.
    EXPECT_EQ(steps(), 0);
}
