// The tooltip window hears every mouse event of the process only while the pointer is on the face:
// off it, nothing needs a tip hidden, and a global mouse listener has the framework ask the window
// system where the pointer is ten times a second.

#include "EditorFixture.h"

using editortest::EditorTest;

namespace
{

/** The editor in a window of its own, the pointer moved as the window system reports it. */
class TooltipListeningTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (!editortest::haveDisplay())
            GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
        editor->setVisible(true);
        editor->addToDesktop(0);
        ASSERT_NE(editor->getPeer(), nullptr);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorTest::TearDown();
    }
};

} // namespace

// The fault: the tooltip window listened to every mouse event from the start and for good, so the
// process asked the X server for the pointer ten times a second with the pointer nowhere near it; or,
// the other way, it stopped listening on the face and a click no longer hid a tip.
TEST_F(TooltipListeningTest, HearsEveryClickOnlyWhileThePointerIsOnTheFace)
{
    struct Step
    {
        const char* name;
        juce::Point<int> at;
        bool listening;
    };
    const Step steps[] = {
        { "off the window", { -40, -40 }, false },
        { "on the plate", { 300, 20 }, true },
        { "on a knob", editor->getLocalPoint(&editor->mixKnob, editor->mixKnob.getLocalBounds().getCentre()),
          true },
        { "off the window again", { -40, -40 }, false },
        { "back on the band display",
          editor->getLocalPoint(&editor->bandDisplay, editor->bandDisplay.getLocalBounds().getCentre()),
          true },
        { "off again, right of the window", { editor->getWidth() + 40, 100 }, false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        editortest::movePointerTo(*editor, step.at);
        tick();
        EXPECT_EQ(editor->tooltipsHearAllClicks(), step.listening);
    }
}
