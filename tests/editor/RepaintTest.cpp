// What the editor repaints: at rest nothing, a live part only when what it shows changes, nothing at
// all while the window is out of sight; and the face it copies from its cached image is the face it
// would draw afresh, at every zoom step.

#include "EditorFixture.h"

#include "SavedState.h"

#include <cmath>

using editortest::EditorTest;
using editortest::renderAtZoom;
using testing_helpers::setPlain;

namespace
{

/** Counts the repaints a component asks for (its own and, for a parent, those of its children) and
    paints it as usual. The component owns it. */
class RepaintCounter : public juce::CachedComponentImage
{
public:
    RepaintCounter(juce::Component& c, int& countOut)
        : owner(c)
        , count(countOut)
    {
    }

    void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}

private:
    juce::Component& owner;
    int& count;
};

/** Linear level whose bar is `share` of full height (-62 dB empty, -6 dB full). */
float levelForShare(float share)
{
    return std::pow(10.0f, (-62.0f + 56.0f * share) / 20.0f);
}

/** Pixels that differ between two images of the same size; -1 if the sizes differ. */
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += pa.getPixelColour(x, y) != pb.getPixelColour(x, y) ? 1 : 0;
    return differing;
}

/** An editor whose repaints are counted: the whole editor, the band display and the two meters. */
class RepaintTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Repaints of a hidden component go nowhere; a host shows the editor.
        editor->setVisible(true);
        editor->setCachedComponentImage(new RepaintCounter(*editor, editorRepaints));
        editor->bandDisplay.setCachedComponentImage(new RepaintCounter(editor->bandDisplay, displayRepaints));
        editor->inputMeter.setCachedComponentImage(new RepaintCounter(editor->inputMeter, inputRepaints));
        editor->outputMeter.setCachedComponentImage(new RepaintCounter(editor->outputMeter, outputRepaints));
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorTest::TearDown();
    }

    /** A tick, then the paint a window would make of it. */
    void tickAndPaint(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            tick();
            (void) editortest::render(*editor);
        }
    }

    /** Every bar at `share` of its height and the meters at these levels, after one tick. */
    void showLevels(float share, float inputDb, float outputDb)
    {
        for (auto& level : processor->bandLevels)
            level = levelForShare(share);
        processor->inputLevelDb = inputDb;
        processor->outputLevelDb = outputDb;
        tick();
    }

    void resetCounts() { editorRepaints = displayRepaints = inputRepaints = outputRepaints = 0; }

    void silence()
    {
        for (auto& level : processor->bandLevels)
            level = 0.0f;
        processor->inputLevelDb = -100.0f;
        processor->outputLevelDb = -100.0f;
    }

    int editorRepaints = 0;
    int displayRepaints = 0;
    int inputRepaints = 0;
    int outputRepaints = 0;
};

} // namespace

// The fault: the timer repainted the band display and the meters on every tick, and the plate under
// them with them, though nothing had changed.
TEST_F(RepaintTest, AtRestNothingRepaintsAndThePlateIsDrawnOnce)
{
    struct Rest
    {
        const char* name;
        float bandShare; // every band, 0 for silence
        bool hold;
    };
    const Rest rests[] = {
        { "silence", 0.0f, false },
        { "bars held at half height", 0.5f, true },
    };
    for (const auto& rest : rests)
    {
        SCOPED_TRACE(rest.name);
        silence();
        for (auto& level : processor->bandLevels)
            level = rest.bandShare > 0.0f ? levelForShare(rest.bandShare) : 0.0f;
        setPlain(*processor, paramid::hold, rest.hold ? 1.0f : 0.0f);
        // Long enough for falling bars to settle below a pixel.
        tickAndPaint(60);
        const int facesBefore = editor->face.drawCount();
        resetCounts();

        tickAndPaint(30); // about a second
        EXPECT_EQ(editorRepaints, 0);
        EXPECT_EQ(displayRepaints, 0);
        EXPECT_EQ(inputRepaints, 0);
        EXPECT_EQ(outputRepaints, 0);
        EXPECT_EQ(editor->face.drawCount(), facesBefore);
    }
    // Thirty paints of the whole editor at one size, and the face was drawn into its image once.
    EXPECT_EQ(editor->face.drawCount(), 1);
}

TEST_F(RepaintTest, ALivePartRepaintsWhenWhatItShowsChangesAndOnlyThen)
{
    struct Change
    {
        const char* name;
        std::function<void(VocoderProcessor&)> apply;
        bool display, input, output;
    };
    const Change changes[] = {
        { "a band rises", [](VocoderProcessor& p) { p.bandLevels[3] = levelForShare(0.6f); }, true, false,
          false },
        // 0.01 of the 68 px slot is under a pixel: such a bar is not drawn.
        { "a band rises less than a pixel",
          [](VocoderProcessor& p) { p.bandLevels[3] = levelForShare(0.01f); }, false, false, false },
        { "the source changes the status line",
          [](VocoderProcessor& p) { setPlain(p, paramid::source, 2.0f); }, true, false, false },
        { "a pitch appears in HARMONY",
          [](VocoderProcessor& p)
          {
              setPlain(p, paramid::source, 1.0f);
              p.shownPitch = 57.0f;
          },
          true, false, false },
        { "the band count changes", [](VocoderProcessor& p) { setPlain(p, paramid::bands, 0.0f); }, true,
          false, false },
        { "the input rises", [](VocoderProcessor& p) { p.inputLevelDb = -20.0f; }, false, true, false },
        { "the output rises", [](VocoderProcessor& p) { p.outputLevelDb = -3.0f; }, false, false, true },
        // Below the lowest segment's centre (-55.9 dB with 14 segments) nothing lights.
        { "the input rises but lights nothing", [](VocoderProcessor& p) { p.inputLevelDb = -58.0f; }, false,
          false, false },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        silence();
        setPlain(*processor, paramid::source, 0.0f); // ROBOT: the status line does not wait for audio
        setPlain(*processor, paramid::bands, 2.0f);
        processor->shownPitch = -1.0f;
        tickAndPaint(60);
        resetCounts();

        change.apply(*processor);
        tickAndPaint();
        EXPECT_EQ(displayRepaints > 0, change.display);
        EXPECT_EQ(inputRepaints > 0, change.input);
        EXPECT_EQ(outputRepaints > 0, change.output);
    }
}

TEST_F(RepaintTest, OutOfSightTheTimerDoesNothingAndCatchesUpWhenShownAgain)
{
    if (!editortest::haveDisplay())
        GTEST_SKIP() << "no display";
    silence();
    editor->addToDesktop(0);
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    tickAndPaint(60);

    struct Hiding
    {
        const char* name;
        std::function<void(bool)> show;
    };
    const Hiding hidings[] = {
        { "the editor hidden", [this](bool shown) { editor->setVisible(shown); } },
        // What a window manager or xdotool windowunmap does: every component stays visible.
        { "the window unmapped", [peer](bool shown) { peer->setVisible(shown); } },
    };
    // The window system is asked every eighth tick; a quarter of a second late is soon enough.
    constexpr int kTicksToNotice = 8;
    for (const auto& hiding : hidings)
    {
        SCOPED_TRACE(hiding.name);
        hiding.show(false);
        tick(kTicksToNotice);
        resetCounts();
        const float barBefore = editor->bandDisplay.smoothedLevels[7];
        const float meterBefore = editor->inputMeter.levelDb;

        processor->bandLevels[7] = levelForShare(0.8f);
        processor->inputLevelDb = -10.0f;
        tick(30);
        EXPECT_EQ(editor->bandDisplay.smoothedLevels[7], barBefore);
        EXPECT_EQ(editor->inputMeter.levelDb, meterBefore);
        EXPECT_EQ(displayRepaints + inputRepaints + outputRepaints, 0);

        hiding.show(true);
        int ticks = 0;
        while (editor->bandDisplay.smoothedLevels[7] == barBefore && ticks < kTicksToNotice)
        {
            tick();
            ++ticks;
        }
        EXPECT_NEAR(editor->bandDisplay.smoothedLevels[7], 0.8f, 1e-4f);
        EXPECT_FLOAT_EQ(editor->inputMeter.levelDb, -10.0f);
        EXPECT_GT(displayRepaints, 0);

        silence();
        tickAndPaint(60);
    }
}

TEST_F(RepaintTest, TheCachedFaceIsRedrawnForEachZoomAndEqualsAFreshDraw)
{
    // Only the face: the children hidden, so a snapshot shows what paint copies from the image.
    std::vector<juce::Component*> children;
    for (auto* child : editor->getChildren())
        if (child->isVisible())
            children.push_back(child);
    for (auto* child : children)
        child->setVisible(false);

    int draws = editor->face.drawCount();
    for (const int percent : savedstate::kZoomPercents)
    {
        SCOPED_TRACE(percent);
        editor->setZoom(percent);
        const auto copied = renderAtZoom(*editor);
        EXPECT_EQ(editor->face.drawCount(), draws + 1) << "each step differs from the one before";
        draws = editor->face.drawCount();
        (void) renderAtZoom(*editor);
        EXPECT_EQ(editor->face.drawCount(), draws) << "a second paint at the same zoom draws nothing";

        juce::Image fresh(juce::Image::ARGB, copied.getWidth(), copied.getHeight(), true);
        {
            juce::Graphics g(fresh);
            g.addTransform(juce::AffineTransform::scale((float) percent / 100.0f));
            editor->paintFace(g);
        }
        EXPECT_EQ(differingPixels(copied, fresh), 0);
    }
    for (auto* child : children)
        child->setVisible(true);
}

// The opaque live parts paint the face under them themselves; the result must be what the face and a
// transparent part drawn over it give.
TEST_F(RepaintTest, OpaqueLivePartsLookAsTheyDidOverTheFace)
{
    showLevels(0.7f, -12.0f, -1.0f);
    for (const int percent : savedstate::kZoomPercents)
    {
        SCOPED_TRACE(percent);
        editor->setZoom(percent);
        const auto opaque = renderAtZoom(*editor);
        for (auto* part : { &editor->inputMeter, &editor->outputMeter })
            part->setBackdrop(nullptr);
        editor->bandDisplay.setBackdrop(nullptr);
        const auto overFace = renderAtZoom(*editor);
        for (auto* part : { &editor->inputMeter, &editor->outputMeter })
            part->setBackdrop(&editor->face);
        editor->bandDisplay.setBackdrop(&editor->face);
        EXPECT_EQ(differingPixels(opaque, overFace), 0);
    }
}

// A tick repaints only the part of a live part that changed, and its paint leaves out what lies outside
// the clip (the status line, a meter's caption); what it paints there must be what a whole paint gives.
TEST_F(RepaintTest, APartialRepaintPaintsWhatAWholePaintGivesThere)
{
    showLevels(0.6f, -12.0f, -1.0f);
    const auto whole = editortest::render(*editor);

    auto& display = editor->bandDisplay;
    const auto bars = BandDisplay::barLayout((float) display.getWidth(), (float) display.getHeight(), 24);
    const juce::Rectangle<float> row{ bars.left, bars.top, bars.barX(23) + bars.barWidth - bars.left,
                                      bars.maxHeight };
    const auto status = BandDisplay::statusRow((float) display.getWidth(), (float) display.getHeight());
    const std::pair<const char*, juce::Rectangle<int>> areas[] = {
        { "row of bars", editor->getLocalArea(&display, row.expanded(1.0f).getSmallestIntegerContainer()) },
        { "status row", editor->getLocalArea(&display, status.expanded(1.0f).getSmallestIntegerContainer()) },
        { "input bar", editor->getLocalArea(&editor->inputMeter,
                                            editor->inputMeter.barFrame().getSmallestIntegerContainer()) },
        { "output bar", editor->getLocalArea(&editor->outputMeter,
                                             editor->outputMeter.barFrame().getSmallestIntegerContainer()) },
    };
    for (const auto& [name, area] : areas)
    {
        SCOPED_TRACE(name);
        // At the whole paint's device offset: shapes' edges round by where they fall on the device.
        juce::Image part(juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true);
        {
            juce::Graphics g(part);
            g.reduceClipRegion(area);
            editor->paintEntireComponent(g, true);
        }
        EXPECT_EQ(differingPixels(part.getClippedImage(area), whole.getClippedImage(area)), 0);
    }
}
