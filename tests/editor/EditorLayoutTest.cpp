// The editor's construction: window size, where every child sits, and what each control is bound to,
// says and shows as its tooltip.

#include "EditorFixture.h"

using editortest::EditorTest;

// Checks the built editor from the outside: its size, the place and order of its children, what
// each control says and is bound to, the installed skin, and a few pixels of the painted face.
// Most tests walk a table of expected values and name the row with SCOPED_TRACE, so one wrong
// control is reported by name and does not hide the rest. Bindings are proved by moving one end
// and reading the other, with synchronous notifications so that no message loop has to run in
// between.
TEST_F(EditorTest, WindowIsFixedAt1112By560AndTicksEvery33Ms)
{
    EXPECT_EQ(editor->getWidth(), 1112);
    EXPECT_EQ(editor->getHeight(), 560);
    EXPECT_FALSE(editor->isResizable());

    // The fixture has already stopped its own editor's timer, so the interval is read from a
    // second editor on the same processor.
    VocoderEditor fresh(*processor);
    EXPECT_TRUE(fresh.isTimerRunning());
    EXPECT_EQ(fresh.getTimerInterval(), 33);
}

TEST_F(EditorTest, EveryChildSitsWhereTheLayoutPutsIt)
{
    struct Case
    {
        const char* name;
        // The table refers to the fixture's live children and must not outlive the editor.
        juce::Component& child;
        juce::Rectangle<int> bounds;
    };
    auto& e = *editor;
    // Each row is x, y, width, height in the editor's coordinates. The display and selectors run
    // from x = 74 to 442, 18 px inside the first panel's edges at 56 and 460. The three knobs
    // below them stand 4 px apart: 76 to 194, 198 to 316, 320 to 440. Moving one control usually
    // means checking its neighbours' rows too.
    const Case cases[] = {
        { "presetBox", e.presetBox, { 458, 23, 230, 30 } },
        { "slotKeys", e.slotKeys, { 698, 23, 72, 30 } },
        { "compareButton", e.compareButton, { 776, 23, 120, 30 } },
        { "gainMatchButton", e.gainMatchButton, { 902, 23, 144, 30 } },
        { "bandDisplay", e.bandDisplay, { 74, 126, 368, 108 } },
        { "sourceSelector", e.sourceSelector, { 74, 254, 368, 30 } },
        { "chordSelector", e.chordSelector, { 74, 292, 368, 30 } },
        { "noteKnob", e.noteKnob, { 76, 330, 118, 192 } },
        { "bandsKnob", e.bandsKnob, { 198, 330, 118, 192 } },
        { "formantKnob", e.formantKnob, { 320, 330, 120, 192 } },
        { "waveKnob", e.waveKnob, { 485, 133, 82, 191 } },
        { "noiseKnob", e.noiseKnob, { 573, 133, 82, 191 } },
        { "ensembleKnob", e.ensembleKnob, { 485, 330, 82, 191 } },
        { "octaveKnob", e.octaveKnob, { 573, 330, 82, 191 } },
        { "attackKnob", e.attackKnob, { 697, 133, 96, 169 } },
        { "releaseKnob", e.releaseKnob, { 799, 133, 96, 169 } },
        { "sibilanceKnob", e.sibilanceKnob, { 697, 308, 96, 169 } },
        { "resonanceKnob", e.resonanceKnob, { 799, 308, 96, 169 } },
        { "snapButton", e.snapButton, { 698, 490, 94, 34 } },
        { "holdButton", e.holdButton, { 800, 490, 94, 34 } },
        { "inputMeter", e.inputMeter, { 934, 126, 112, 18 } },
        { "outputMeter", e.outputMeter, { 934, 148, 112, 18 } },
        { "mixKnob", e.mixKnob, { 934, 177, 112, 114 } },
        { "widthKnob", e.widthKnob, { 934, 293, 112, 114 } },
        { "outputKnob", e.outputKnob, { 934, 409, 112, 114 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.child.getBounds(), c.bounds);
        EXPECT_TRUE(c.child.isVisible());
        // Bounds are relative to the parent, so the numbers above are editor coordinates only if
        // the editor is the direct parent.
        EXPECT_EQ(c.child.getParentComponent(), editor.get());
    }

    // The panels stand 12 px apart: 56 + 404 = 460 and the next starts at 472, then 668 to 680 and
    // 912 to 924. The last ends at 1056, leaving 56 px on the right as on the left.
    const juce::Rectangle<int> panels[] = {
        { 56, 76, 404, 464 }, { 472, 76, 196, 464 }, { 680, 76, 232, 464 }, { 924, 76, 132, 464 }
    };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(e.sectionBounds[i], panels[i]) << "panel " << i;
}

TEST_F(EditorTest, ChildrenAreStackedBackToFrontInConstructionOrder)
{
    auto& e = *editor;
    // Index 0 is the back. JUCE keeps always-on-top children above the others, so the tooltip
    // window comes last whenever it was added; the rest follow the order in which they were added,
    // and a new control needs an entry at its place here.
    const juce::Component* expected[] = {
        &e.presetBox,      &e.slotKeys,      &e.compareButton, &e.gainMatchButton, &e.bandDisplay,
        &e.sourceSelector, &e.chordSelector, &e.noteKnob,      &e.bandsKnob,       &e.formantKnob,
        &e.waveKnob,       &e.noiseKnob,     &e.ensembleKnob,  &e.octaveKnob,      &e.attackKnob,
        &e.releaseKnob,    &e.sibilanceKnob, &e.resonanceKnob, &e.snapButton,      &e.holdButton,
        &e.inputMeter,     &e.outputMeter,   &e.mixKnob,       &e.widthKnob,       &e.outputKnob,
        &e.tooltipWindow // always on top
    };
    // Must stop the test on a mismatch: the loop indexes the expected array by child number and
    // would run past its end if the editor had more children.
    ASSERT_EQ(e.getNumChildComponents(), (int) std::size(expected));
    for (int i = 0; i < e.getNumChildComponents(); ++i)
        EXPECT_EQ(e.getChildComponent(i), expected[i]) << "child " << i;
}

TEST_F(EditorTest, KnobsCarryTheirCaptionAccentPolarityTooltipAndParameter)
{
    struct Case
    {
        ui::Knob& knob;
        const char* parameter;
        const char* caption;
        juce::Colour accent;
        // True for the three knobs whose value runs both ways from a middle: formant, octave and
        // output.
        bool bipolar;
        const char* tooltip;
    };
    auto& e = *editor;
    using namespace ui::colours;
    const Case cases[] = {
        { e.noteKnob, "note", "Robot Note", voice, false,
          "ROBOT mode: the note the robot sings (chords build on it)" },
        { e.bandsKnob, "bands", "Bands", voice, false,
          "Number of filter bands: fewer = gritty and robotic, more = clear and smooth" },
        { e.formantKnob, "formant", "Formant", voice, true,
          "Shifts the vocal character: up = smaller/brighter, down = bigger/darker" },
        { e.waveKnob, "wave", "Wave", synth, false, "Synth carrier tone: saw (bright) to square (hollow)" },
        { e.noiseKnob, "noise", "Noise", synth, false, "Adds breath and whisper to the carrier" },
        { e.ensembleKnob, "ensemble", "Ensemble", synth, false,
          "Detunes and widens the synth for a choir-like sound" },
        { e.octaveKnob, "octave", "Octave", synth, true, "Moves the synth up or down in octaves" },
        { e.attackKnob, "attack", "Attack", creative, false, "" },
        { e.releaseKnob, "release", "Release", creative, false, "" },
        { e.sibilanceKnob, "sibilance", "Sibilance", creative, false,
          "Lets the voice's S and T sounds through so words stay clear" },
        { e.resonanceKnob, "resonance", "Resonance", creative, false,
          "Sharper bands: more vocal, ringing character" },
        { e.mixKnob, "mix", "Mix", master, false, "" },
        { e.widthKnob, "width", "Width", master, false, "" },
        { e.outputKnob, "output", "Output", master, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.knob.caption, c.caption);
        EXPECT_EQ(c.knob.slider.findColour(juce::Slider::rotarySliderFillColourId), c.accent);
        // The flag is a named property on the slider. A property that was never set reads as
        // false, so one-sided knobs need not set it.
        EXPECT_EQ((bool) c.knob.slider.getProperties()["bipolar"], c.bipolar);
        EXPECT_EQ(c.knob.slider.getTooltip(), c.tooltip);

        // Bound to its own parameter: moving the slider to its top moves that parameter to its top.
        auto* parameter = processor->parameters.getParameter(c.parameter);
        // Stops here on an unknown id, since the pointer is used two lines down.
        ASSERT_NE(parameter, nullptr);
        // The synchronous notification carries the value to the parameter before the call returns,
        // so it can be read at once.
        c.knob.slider.setValue(c.knob.slider.getMaximum(), juce::sendNotificationSync);
        // getValue is normalised, so 1 is the top of the range whatever the knob's unit.
        EXPECT_FLOAT_EQ(parameter->getValue(), 1.0f);
    }
}

TEST_F(EditorTest, ToggleButtonsCarryTheirTextTickColourTooltipAndParameter)
{
    struct Case
    {
        juce::ToggleButton& button;
        const char* parameter;
        const char* text;
        juce::Colour tick;
        const char* tooltip;
    };
    auto& e = *editor;
    const Case cases[] = {
        { e.compareButton, "compare", "COMPARE", ui::colours::compare,
          "Hear the unprocessed (dry) signal. Click again to return." },
        { e.gainMatchButton, "gain_match", "GAIN MATCH", ui::colours::master,
          "Automatically level-match the processed signal to the dry signal for a fair A/B" },
        { e.snapButton, "snap", "SNAP", ui::colours::creative,
          "HARMONY mode: snap the followed pitch to the nearest note (robotic)" },
        { e.holdButton, "hold", "HOLD", ui::colours::creative,
          "Freezes the current vowel shape - hold a sound while you play chords" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.button.getButtonText(), c.text);
        EXPECT_EQ(c.button.findColour(juce::ToggleButton::tickColourId), c.tick);
        EXPECT_EQ(c.button.getTooltip(), c.tooltip);

        // Two-way binding: the parameter moves the button, the button moves the parameter.
        testing_helpers::setPlain(*processor, c.parameter, 1.0f);
        // Read with no wait, so the button has to follow the parameter within the setPlain call.
        EXPECT_TRUE(c.button.getToggleState());
        // The button is on at this point, so this is a real change; setting the state it already
        // has would notify nobody and leave the parameter at 1.
        c.button.setToggleState(false, juce::sendNotificationSync);
        EXPECT_EQ(testing_helpers::plainValue(*processor, c.parameter), 0.0f);
    }
    EXPECT_EQ(e.presetBox.getTooltip(), "Factory and user presets");
}

TEST_F(EditorTest, SelectorsShowOneKeyPerChoiceAndFollowTheirParameter)
{
    EXPECT_EQ(editor->sourceSelector.labels, juce::StringArray({ "ROBOT", "HARMONY", "MIDI", "SIDECHAIN" }));
    // The comparison minds case, and has to: the last two labels, "M7" at index 6 and "m7" at
    // index 7, differ in nothing else.
    EXPECT_EQ(editor->chordSelector.labels,
              juce::StringArray({ "UNI", "OCT", "5TH", "MAJ", "MIN", "SUS", "M7", "m7" }));
    EXPECT_EQ(editor->sourceSelector.accent, ui::colours::voice);
    EXPECT_EQ(editor->chordSelector.accent, ui::colours::voice);

    testing_helpers::setPlain(*processor, "source", 3.0f);
    testing_helpers::setPlain(*processor, "chord", 6.0f);
    // Indices count from 0 in label order, so 3 is SIDECHAIN and the chord's 6 is "M7". Reordering
    // the labels without the parameter's choices would make the keys name the wrong setting.
    EXPECT_EQ(editor->sourceSelector.selected, 3);
    EXPECT_EQ(editor->chordSelector.selected, 6);
}

TEST_F(EditorTest, InstallsTheRackPlateSkinAndItsMenuColours)
{
    // The skin lives outside the editor, reached through a free function, and holds these values
    // because the fixture has built an editor.
    const auto& skin = ui::skinStore();
    EXPECT_TRUE(skin.rack);
    EXPECT_TRUE(skin.light);
    EXPECT_EQ(skin.ink, juce::Colour(0xFF111214));
    EXPECT_EQ(skin.inkDim, juce::Colour(0xFF2F3236));
    EXPECT_EQ(skin.titleInk, juce::Colour(0xFFB0306A));
    EXPECT_EQ(skin.accent, juce::Colour(0xFFFF6AB0));
    EXPECT_EQ(skin.pointer, juce::Colour(0xFFF2EBDC));
    EXPECT_FALSE(skin.plateImage.isValid());
    EXPECT_EQ(skin.handleStyle, 1);
    EXPECT_TRUE(skin.badge);
    EXPECT_EQ(skin.badgeColour, juce::Colour(0xFFFF3B2A));

    // Compares addresses: the preset box has to use the editor's own look object, not another with
    // the same colours.
    EXPECT_EQ(&editor->getLookAndFeel(), &editor->look);
    EXPECT_EQ(&editor->presetBox.getLookAndFeel(), &editor->look);

    struct Case
    {
        int id;
        juce::Colour colour;
    };
    using namespace ui::colours;
    // The highlighted row is the voice colour at alpha 0x40, 64 of 255, so about a quarter opaque
    // over the panel colour.
    const Case cases[] = {
        { juce::ComboBox::backgroundColourId, well },
        { juce::ComboBox::outlineColourId, border },
        { juce::ComboBox::textColourId, text },
        { juce::ComboBox::arrowColourId, voice },
        { juce::PopupMenu::backgroundColourId, panel },
        { juce::PopupMenu::textColourId, text },
        { juce::PopupMenu::highlightedBackgroundColourId, voice.withAlpha((juce::uint8) 0x40) },
        { juce::PopupMenu::highlightedTextColourId, text },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(editor->look.findColour(c.id), c.colour);
        // A component looks for a colour set on itself before asking its look, so this also
        // catches an override on the box that the line above would miss.
        EXPECT_EQ(editor->presetBox.findColour(c.id), c.colour);
    }
}

TEST_F(EditorTest, TheFacePaintsPlateEarsLampAndPanels)
{
    // Drawn at 1:1, so a pixel position is the same as an editor coordinate.
    const auto image = editortest::render(*editor);
    using editortest::brightness;

    // The plate is pale metal; the rack-ear screw holes are near black; the chrome handle's
    // bright streak lies just left of each ear's centre line.
    EXPECT_GT(brightness(image.getPixelAt(40, 300)), 120);
    // The centre lines of the two ears, 18 px in from each edge: x = 18 and x = 1094.
    for (const int ear : { 18, 1112 - 18 })
    {
        SCOPED_TRACE(ear);
        EXPECT_LT(brightness(image.getPixelAt(ear, 24)), 40);
        EXPECT_LT(brightness(image.getPixelAt(ear, 530 - 6)), 40);
        EXPECT_GT(brightness(image.getPixelAt(ear - 2, 280)), 200);
        // The streak is left of centre on both ears, not mirrored: x = 16 against 23 on the left,
        // 1092 against 1099 on the right.
        EXPECT_GT(brightness(image.getPixelAt(ear - 2, 280)), brightness(image.getPixelAt(ear + 5, 280)));
    }

    // The lamp sits 22 px right of the end of the measured product line.
    const float title = std::ceil(ui::textWidth(ui::engraved(28.0f, true, 0.14f), "VESKA"));
    // Both texts are measured with the fonts they are expected to be painted in, because their
    // widths depend on the fonts at hand. Each is rounded up before the sum, so leaving out one
    // ceil could shift the sampled pixel.
    const float line = std::ceil(ui::textWidth(ui::engraved(17.0f, true, 0.42f), "VOCODER"));
    // For example, with a title of 100 px and a line of 120 px, the lamp's centre is 66 + 100 + 14
    // + 120 + 22 = 322.
    const int cx = (int) (66.0f + title + 14.0f + line + 22.0f);
    const auto bulb = image.getPixelAt(cx + 1, 34);
    EXPECT_GT(bulb.getRed(), 150);
    // A pale pixel of the plate could pass the red test alone; the lead over blue rules it out.
    EXPECT_GT(bulb.getRed(), bulb.getBlue() + 60);

    // Panel frames are cut into the plate: a dark line with a white one a pixel below.
    const int midX = 56 + 200;
    // x = 256 lies well inside the first panel, away from its corners. y = 76 is the panel's top
    // edge and y = 70 is the plate 6 px above it, so the frame is judged against the metal beside
    // it and not against a fixed brightness.
    EXPECT_LT(brightness(image.getPixelAt(midX, 76)), brightness(image.getPixelAt(midX, 70)));
}
