// Zoom: the menu's steps, the face scaled whole on top of the host's scale, the zoom kept with the
// saved state (older and hostile states at 100 %), and a window forced to another size.

#include "EditorFixture.h"

#include <limits>
#include <vector>

using editortest::EditorTest;

namespace
{

/** What a plug-in wrapper or the Standalone does: its window is the editor's area in its parent. */
class HostWindow : public juce::Component
{
public:
    explicit HostWindow(juce::Component& editorIn)
        : editor(editorIn)
    {
        addAndMakeVisible(editor);
        fit();
    }
    ~HostWindow() override { removeChildComponent(&editor); }

    void childBoundsChanged(juce::Component*) override { fit(); }
    void fit()
    {
        setSize(getLocalArea(&editor, editor.getLocalBounds()).getWidth(),
                getLocalArea(&editor, editor.getLocalBounds()).getHeight());
    }

    juce::Component& editor;
};

/** A saved state of the processor with its "zoom" attribute set to a text, or removed (nullptr). */
juce::MemoryBlock stateWithZoom(VocoderProcessor& processor, const char* zoomText)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    EXPECT_NE(xml, nullptr);
    if (zoomText == nullptr)
        xml->removeAttribute("zoom");
    else
        xml->setAttribute("zoom", zoomText);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

} // namespace

TEST_F(EditorTest, ZoomMenuOffersTheFiveStepsWithTheCurrentOneTicked)
{
    for (const int current : { 100, 150 })
    {
        SCOPED_TRACE(current);
        editor->setZoom(current);
        std::vector<std::pair<int, juce::String>> items;
        // A 4K screen: every step fits.
        const auto menu = editor->zoomMenu({ 0, 0, 3840, 2160 });
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.itemID == 0)
                continue; // the heading
            items.emplace_back(item.itemID, item.text);
            EXPECT_EQ(item.isTicked, item.itemID == current) << item.text;
            EXPECT_TRUE(item.isEnabled);
        }
        const std::vector<std::pair<int, juce::String>> expected = {
            { 75, "75 %" }, { 100, "100 %" }, { 125, "125 %" }, { 150, "150 %" }, { 200, "200 %" }
        };
        EXPECT_EQ(items, expected);
    }
}

TEST_F(EditorTest, ZoomStepsWhoseWindowWouldNotFitTheScreenAreDisabled)
{
    // At 200 % the Standalone's window outgrew a 1920 x 1080 screen: MASTER and the close button
    // were out of reach. Here the window holds a 30 px bar above the face, as the Standalone's does.
    juce::Component window;
    window.addAndMakeVisible(*editor);
    editor->setTopLeftPosition(0, 30);
    window.setSize(1112, 590);

    // Window sizes by hand: 75 % 834 x 450, 100 % 1112 x 590, 125 % 1390 x 730, 150 % 1668 x 870,
    // 200 % 2224 x 1150.
    struct Case
    {
        const char* screen;
        juce::Rectangle<int> usable;
        int current;
        std::vector<int> enabled;
    };
    const Case cases[] = {
        { "1920 x 1080 less a 40 px panel", { 0, 40, 1920, 1040 }, 100, { 75, 100, 125, 150 } },
        { "1600 x 1000", { 0, 0, 1600, 1000 }, 100, { 75, 100, 125 } },
        { "1366 x 768 less a 32 px panel", { 0, 0, 1366, 736 }, 100, { 75, 100 } },
        { "exactly the 150 % window", { 0, 0, 1668, 870 }, 100, { 75, 100, 125, 150 } },
        { "one pixel short of the 150 % window", { 0, 0, 1668, 869 }, 100, { 75, 100, 125 } },
        { "800 x 600: nothing fits, the step in force stays enabled", { 0, 0, 800, 600 }, 100, { 100 } },
        { "a state opened at 200 % on 1920 x 1080", { 0, 0, 1920, 1080 }, 200, { 75, 100, 125, 150, 200 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.screen);
        editor->setZoom(c.current);
        editor->setTopLeftPosition(
            juce::Point<float>(0.0f, 30.0f).transformedBy(editor->getTransform().inverted()).roundToInt());
        window.setSize(juce::roundToInt(1112.0f * (float) c.current / 100.0f),
                       juce::roundToInt(560.0f * (float) c.current / 100.0f) + 30);
        std::vector<int> enabled;
        const auto menu = editor->zoomMenu(c.usable);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().itemID != 0 && it.getItem().isEnabled)
                enabled.push_back(it.getItem().itemID);
        EXPECT_EQ(enabled, c.enabled);
    }
    window.removeChildComponent(editor.get());
}

TEST_F(EditorTest, EachZoomStepScalesTheWholeFaceAndTheHostWindowFollows)
{
    struct Case
    {
        int percent;
        int width;
        int height;
    };
    const Case cases[] = {
        { 75, 834, 420 }, { 100, 1112, 560 }, { 125, 1390, 700 }, { 150, 1668, 840 }, { 200, 2224, 1120 },
    };
    HostWindow window(*editor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.percent);
        editor->setZoom(c.percent);
        EXPECT_EQ(editor->zoomPercent(), c.percent);
        EXPECT_EQ(processor->editorZoom.load(), c.percent);
        EXPECT_EQ(window.getWidth(), c.width);
        EXPECT_EQ(window.getHeight(), c.height);
        // The layout itself never changes: the same face, drawn larger.
        EXPECT_EQ(editor->getWidth(), 1112);
        EXPECT_EQ(editor->getHeight(), 560);
        EXPECT_EQ(editor->sectionBounds[2], juce::Rectangle<int>(680, 76, 232, 464)) << "CHARACTER";
        EXPECT_EQ(editor->outputKnob.getBounds(), juce::Rectangle<int>(934, 409, 112, 114));
    }
}

TEST_F(EditorTest, ZoomAndTheHostsScaleMultiplyAndNeitherUndoesTheOther)
{
    HostWindow window(*editor);
    editor->setZoom(150);
    editor->setScaleFactor(2.0f); // the host's display scale
    EXPECT_EQ(window.getWidth(), 3336);
    EXPECT_EQ(window.getHeight(), 1680);
    EXPECT_EQ(editor->zoomPercent(), 150);

    editor->setZoom(75);
    EXPECT_EQ(window.getWidth(), 1668);
    EXPECT_EQ(window.getHeight(), 840);

    editor->setScaleFactor(1.0f);
    EXPECT_EQ(window.getWidth(), 834);
    EXPECT_EQ(window.getHeight(), 420);
}

// A host that reports no usable scale (zero, negative, NaN, infinite) is taken as scale 1: the face stays
// at its zoom alone, 1668 x 840 at 150 %, and a usable scale after it works as before.
TEST_F(EditorTest, AScaleThatIsNoScaleLeavesTheFaceAtItsZoom)
{
    HostWindow window(*editor);
    editor->setZoom(150);
    const float unusable[] = { 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity() };
    for (const float scale : unusable)
    {
        SCOPED_TRACE(scale);
        editor->setScaleFactor(2.0f);
        ASSERT_EQ(window.getWidth(), 3336);
        editor->setScaleFactor(scale);
        EXPECT_EQ(window.getWidth(), 1668);
        EXPECT_EQ(window.getHeight(), 840);
        EXPECT_FLOAT_EQ(editor->getTransform().mat00, 1.5f);
        EXPECT_FLOAT_EQ(editor->getTransform().mat11, 1.5f);
        EXPECT_EQ(editor->zoomPercent(), 150);
    }
}

TEST_F(EditorTest, AWindowForcedToAnotherSizeNeverCutsOrRelaysTheFace)
{
    // The Standalone's window gives its editor the window's size through setBoundsConstrained.
    for (const auto forced : { juce::Rectangle<int>(0, 0, 900, 500), juce::Rectangle<int>(0, 0, 1400, 800) })
    {
        SCOPED_TRACE(forced.toString());
        editor->setBoundsConstrained(forced);
        EXPECT_EQ(editor->getWidth(), 1112);
        EXPECT_EQ(editor->getHeight(), 560);
        EXPECT_EQ(editor->sectionBounds[2], juce::Rectangle<int>(680, 76, 232, 464)) << "CHARACTER";
    }
    EXPECT_FALSE(editor->isResizable());
}

TEST_F(EditorTest, ChoosingAnotherZoomMarksTheProjectChanged)
{
    struct ChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes += details.nonParameterStateChanged ? 1 : 0;
        }
        int changes = 0;
    } counter;
    processor->addListener(&counter);
    editor->chooseZoom(150);
    EXPECT_EQ(counter.changes, 1);
    editor->chooseZoom(150); // the step in force: nothing to save
    EXPECT_EQ(counter.changes, 1);
    editor->chooseZoom(75);
    EXPECT_EQ(counter.changes, 2);
    EXPECT_EQ(processor->editorZoom.load(), 75);
    processor->removeListener(&counter);
}

TEST_F(EditorTest, ZoomIsSavedWithTheStateAndOlderOrHostileStatesOpenAt100)
{
    editor->setZoom(125);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("zoom"), "125");
    EXPECT_EQ(xml->getNumChildElements(), 20) << "not one of the parameters";

    struct Case
    {
        const char* text; // nullptr: a state from before zoom existed
        int opensAt;
    };
    const Case cases[] = {
        { "125", 125 },    { "200", 200 },   { "75", 75 },    { nullptr, 100 },
        { "", 100 },       { "137", 100 },   { "-150", 100 }, { "0", 100 },
        { "1e9", 100 },    { "150.0", 100 }, { "abc", 100 },  { "99999999999999999999", 100 },
        { "150abc", 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text == nullptr ? "(none)" : c.text);
        const auto block = stateWithZoom(*processor, c.text);
        VocoderProcessor restored;
        restored.editorZoom = 200; // whatever it held before, the state decides
        restored.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_EQ(restored.editorZoom.load(), c.opensAt);

        VocoderEditor reopened(restored);
        EXPECT_EQ(reopened.zoomPercent(), c.opensAt);
        EXPECT_FLOAT_EQ(reopened.getTransform().mat00, (float) c.opensAt / 100.0f);
    }
}

TEST_F(EditorTest, AStateLoadedWhileOpenBringsItsZoomWithinOneTick)
{
    const auto block = stateWithZoom(*processor, "200");
    processor->setStateInformation(block.getData(), (int) block.getSize());
    tick();
    EXPECT_EQ(editor->zoomPercent(), 200);
    EXPECT_FLOAT_EQ(editor->getTransform().mat00, 2.0f);

    editor->setZoom(137); // not a step
    EXPECT_EQ(editor->zoomPercent(), 100);
}

TEST(StandaloneWindow, SnapsBackToTheFaceWhenSomethingElseResizesIt)
{
    // JUCE 7.0.5 on X11 drops a fixed window's size limits on every move, so a window manager lets
    // the user drag the Standalone's window to any size; the editor gives it back the face's size.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<VocoderProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    auto editor = std::make_unique<VocoderEditor>(*processor);
    editor->stopTimer();

    // As the Standalone lays it out: a 30 px notice bar above the face.
    juce::Component content;
    content.addAndMakeVisible(*editor);
    editor->setTopLeftPosition(0, 30);
    content.setSize(1112, 590);
    {
        juce::DocumentWindow window("VESKA Vocoder", juce::Colours::black, 0);
        window.setContentNonOwned(&content, false);

        struct Case
        {
            int zoom;
            juce::Rectangle<int> forced;
            int width;
            int height;
        };
        const Case cases[] = {
            { 100, { 0, 0, 900, 500 }, 1112, 590 },
            { 100, { 0, 0, 1400, 800 }, 1112, 590 },
            { 150, { 0, 0, 900, 500 }, 1668, 870 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.zoom);
            SCOPED_TRACE(c.forced.toString());
            editor->setZoom(c.zoom);
            // The Standalone keeps the scaled face's corner under the notice bar.
            editor->setTopLeftPosition(juce::Point<float>(0.0f, 30.0f)
                                           .transformedBy(editor->getTransform().inverted())
                                           .roundToInt());
            window.setBounds(c.forced);
            EXPECT_TRUE(testing_helpers::waitUntil(
                [&] { return content.getWidth() == c.width && content.getHeight() == c.height; }))
                << content.getWidth() << " x " << content.getHeight();
        }
        window.clearContentComponent();
    }
    content.removeChildComponent(editor.get());
    testing_helpers::deliverPostedMessages();
}
