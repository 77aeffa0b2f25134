// Not a check: writes the whole editor as PNG files, at every zoom step and in a few states, so that two
// builds' faces can be compared pixel for pixel (compare -metric AE). Run on purpose only:
//
//   VESKA_FACE_DUMP_DIR=/tmp/faces veska_editor_tests --gtest_also_run_disabled_tests
//       --gtest_filter='*DumpFaces*'

#include "EditorFixture.h"

#include "SavedState.h"

using editortest::EditorTest;

TEST_F(EditorTest, DISABLED_DumpFaces)
{
    const juce::File folder(juce::SystemStats::getEnvironmentVariable("VESKA_FACE_DUMP_DIR", {}));
    ASSERT_TRUE(folder.getFullPathName().isNotEmpty()) << "set VESKA_FACE_DUMP_DIR";
    ASSERT_TRUE(folder.createDirectory());
    editor->setVisible(true);

    auto dump = [&](const juce::String& state)
    {
        for (const int percent : savedstate::kZoomPercents)
        {
            const auto file = folder.getChildFile(state + "-" + juce::String(percent) + ".png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            editor->setZoom(percent);
            juce::PNGImageFormat().writeImageToStream(editortest::renderAtZoom(*editor), out);
        }
    };

    tick();
    dump("idle");

    // Speech-like levels: a slope across the bands and both meters half up.
    for (size_t i = 0; i < processor->bandLevels.size(); ++i)
        processor->bandLevels[i] = std::pow(10.0f, (-60.0f + 1.7f * (float) i) / 20.0f);
    processor->inputLevelDb = -12.0f;
    processor->outputLevelDb = -3.0f;
    tick(3);
    dump("levels");

    // A key of the source row under the pointer, as its mouseMove leaves it.
    editor->sourceSelector.hover = 2;
    editor->sourceSelector.repaint();
    editor->compareButton.setState(juce::Button::buttonOver);
    dump("hover");
    editor->sourceSelector.hover = -1;
    editor->compareButton.setState(juce::Button::buttonNormal);

    // The keyboard focus on a knob draws its ring; it needs a window that has the focus.
    if (showInFocusedWindow())
    {
        editor->mixKnob.slider.grabKeyboardFocus();
        ASSERT_TRUE(
            testing_helpers::waitUntil([&] { return editor->mixKnob.slider.hasKeyboardFocus(true); }));
        editor->removeFromDesktop();
        dump("focus");
    }
}
