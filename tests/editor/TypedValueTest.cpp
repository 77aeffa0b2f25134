// The knobs' value boxes: a text typed into one and confirmed with Return sets the parameter to what
// that text reads as, the same as the host's text interface and veska-render's --set give; a text
// that does not read, an empty one, Escape, and Tab out of an unchanged box change nothing. Keys go
// through the window's peer, as the window system delivers them.

#include "../plugin/TypedTextCases.h"
#include "EditorFixture.h"

namespace
{
using testing_helpers::plainValue;
using testing_helpers::setPlain;
using testing_helpers::waitUntil;

struct KnobOf
{
    const char* id;
    ui::Knob VocoderEditor::*knob;
};

constexpr KnobOf kKnobs[] = {
    { "note", &VocoderEditor::noteKnob },           { "bands", &VocoderEditor::bandsKnob },
    { "formant", &VocoderEditor::formantKnob },     { "wave", &VocoderEditor::waveKnob },
    { "noise", &VocoderEditor::noiseKnob },         { "ensemble", &VocoderEditor::ensembleKnob },
    { "octave", &VocoderEditor::octaveKnob },       { "attack", &VocoderEditor::attackKnob },
    { "release", &VocoderEditor::releaseKnob },     { "sibilance", &VocoderEditor::sibilanceKnob },
    { "resonance", &VocoderEditor::resonanceKnob }, { "mix", &VocoderEditor::mixKnob },
    { "width", &VocoderEditor::widthKnob },         { "output", &VocoderEditor::outputKnob },
};

/** Counts what the parameter tells its listeners (and so the host): value changes and gestures. */
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    explicit ChangeCounter(juce::AudioProcessorParameter& p)
        : parameter(p)
    {
        parameter.addListener(this);
    }
    ~ChangeCounter() override { parameter.removeListener(this); }
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool) override { ++gestures; }

    juce::AudioProcessorParameter& parameter;
    int changes = 0;
    int gestures = 0;
};

class TypedValueTest : public editortest::WindowedEditorTest
{
protected:
    /** The knob bound to a parameter, or nullptr when the parameter has no knob. */
    ui::Knob* knobFor(const juce::String& id)
    {
        for (const auto& k : kKnobs)
            if (id == k.id)
                return &((*editor).*(k.knob));
        return nullptr;
    }

    static juce::Label& valueBox(ui::Knob& knob)
    {
        for (auto* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return *label;
        throw std::runtime_error("a knob without a value box");
    }

    /** Opens the knob's value box for typing and waits until its editor has the keyboard focus. */
    [[nodiscard]] bool open(ui::Knob& knob)
    {
        knob.slider.showTextBox();
        return waitUntil(
            [&]
            {
                auto* textEditor = valueBox(knob).getCurrentTextEditor();
                return textEditor != nullptr && textEditor->hasKeyboardFocus(false);
            });
    }

    /** Waits until the box has closed, whichever key closed it. */
    [[nodiscard]] static bool closed(ui::Knob& knob)
    {
        return waitUntil([&] { return !valueBox(knob).isBeingEdited(); });
    }
};

const juce::KeyPress kReturn{ juce::KeyPress::returnKey };
const juce::KeyPress kEscape{ juce::KeyPress::escapeKey };
const juce::KeyPress kTab{ juce::KeyPress::tabKey };
const juce::KeyPress kBackspace{ juce::KeyPress::backspaceKey };
} // namespace

// Every knob's typed text lands on the value the shared table gives, from a start value that is not
// that value, so a box that ignored the text would fail.
TEST_F(TypedValueTest, TypedTextsSetTheValuesTheHostAndCommandLineGive)
{
    for (const auto& c : typedtext::kCases)
    {
        auto* knob = knobFor(c.id);
        if (knob == nullptr) // choice keys and toggles have no value box
            continue;
        SCOPED_TRACE(std::string(c.id) + " = \"" + c.text + "\"");
        auto& parameter = *processor->parameters.getParameter(c.id);
        const auto& range = parameter.getNormalisableRange();
        setPlain(*processor, c.id, c.plain == range.start ? range.end : range.start);

        ASSERT_TRUE(open(*knob));
        type(c.text);
        press(kReturn);
        ASSERT_TRUE(closed(*knob));
        EXPECT_NEAR(plainValue(*processor, c.id), c.plain, 1e-4f);
        EXPECT_EQ(valueBox(*knob).getText(), parameter.getText(parameter.getValue(), 1024));
    }
}

// Nothing but a text that reads changes a value: the box shows the old text again, and the host
// hears of no change and no gesture. "Saw" at 2.0 is the fault a re-read of the shown text would
// make: "Saw" reads as 0.
TEST_F(TypedValueTest, UnreadableEmptyEscapedAndUnchangedEditsChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* id;
        float present;
        const char* shown;
        bool clearFirst; // Backspace over the selected text before typing
        const char* typed;
        juce::KeyPress finish;
    };
    const Case cases[] = {
        { "unreadable text, Return", "wave", 50.0f, "Saw/Sq 50", false, "Sqare", kReturn },
        { "stray key, Tab", "wave", 50.0f, "Saw/Sq 50", false, "x", kTab },
        { "foreign unit, Return", "attack", 12.0f, "12 ms", false, "12 Hz", kReturn },
        { "out of range, Return", "mix", 70.0f, "70%", false, "150%", kReturn },
        { "note beyond the range, Return", "note", 48.0f, "C3", false, "C7", kReturn },
        { "empty text, Return", "output", -3.5f, "-3.5 dB", true, "", kReturn },
        { "empty text, Tab", "formant", 2.5f, "+2.5 st", true, "", kTab },
        { "typed then Escape", "wave", 50.0f, "Saw/Sq 50", false, "Square", kEscape },
        { "typed then Escape", "note", 48.0f, "C3", false, "C5", kEscape },
        { "unchanged, Tab", "wave", 50.0f, "Saw/Sq 50", false, "", kTab },
        { "unchanged, Tab", "wave", 2.0f, "Saw", false, "", kTab },
        { "unchanged, Return", "wave", 2.0f, "Saw", false, "", kReturn },
        { "unchanged, Return", "formant", 0.0f, "Natural", false, "", kReturn },
        { "unchanged, Tab", "attack", 2.3f, "2.3 ms", false, "", kTab },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.id + " at " + c.shown);
        auto* knob = knobFor(c.id);
        ASSERT_NE(knob, nullptr);
        setPlain(*processor, c.id, c.present);
        ASSERT_EQ(valueBox(*knob).getText(), c.shown);

        auto& parameter = *processor->parameters.getParameter(c.id);
        ChangeCounter counter(parameter);
        ASSERT_TRUE(open(*knob));
        if (c.clearFirst)
            press(kBackspace);
        type(c.typed);
        press(c.finish);
        ASSERT_TRUE(closed(*knob));
        testing_helpers::deliverPostedMessages();

        EXPECT_NEAR(plainValue(*processor, c.id), c.present, 1e-4f);
        EXPECT_EQ(valueBox(*knob).getText(), c.shown);
        EXPECT_EQ(counter.changes, 0);
        EXPECT_EQ(counter.gestures, 0);
    }
}

// Tab out of a box after typing a text that reads commits it, as Return does.
TEST_F(TypedValueTest, TabAfterATextThatReadsCommitsIt)
{
    auto* knob = knobFor("wave");
    setPlain(*processor, "wave", 50.0f);
    ASSERT_TRUE(open(*knob));
    type("Square");
    press(kTab);
    ASSERT_TRUE(closed(*knob));
    EXPECT_FLOAT_EQ(plainValue(*processor, "wave"), 100.0f);
    EXPECT_EQ(valueBox(*knob).getText(), "Square");
}

// The chord keys' labels are texts the editor shows for the chord, so each reads as its own key's
// item; a renamed key that the reader no longer knows fails here.
TEST_F(TypedValueTest, EveryChordKeyLabelReadsAsItsChord)
{
    auto& chord = *processor->parameters.getParameter("chord");
    const auto& labels = editor->chordSelector.labels;
    ASSERT_EQ(labels.size(), 8);
    for (int i = 0; i < labels.size(); ++i)
    {
        SCOPED_TRACE(labels[i]);
        const auto reading = readPlainValue(chord, labels[i]);
        ASSERT_TRUE(reading.value.has_value()) << reading.problem;
        EXPECT_EQ(*reading.value, float(i));
    }
    auto& source = *processor->parameters.getParameter("source");
    const auto& sources = editor->sourceSelector.labels;
    for (int i = 0; i < sources.size(); ++i)
    {
        SCOPED_TRACE(sources[i]);
        const auto reading = readPlainValue(source, sources[i]);
        ASSERT_TRUE(reading.value.has_value()) << reading.problem;
        EXPECT_EQ(*reading.value, float(i));
    }
}
