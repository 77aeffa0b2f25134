// What a tick leaves on screen: a window keeps its pixels and paints again only the areas that were
// asked for, so every pixel a tick changes must lie in one of them; and a tick that moves one bar asks
// for that bar's rows only.

#include "EditorFixture.h"

#include "SavedState.h"

#include <cmath>
#include <cstring>

using editortest::EditorTest;
using testing_helpers::setPlain;

namespace
{

/** Collects the areas a component and its children ask to have repainted, in its own coordinates. */
class DirtyAreas : public juce::CachedComponentImage
{
public:
    DirtyAreas(juce::Component& c, juce::RectangleList<int>& areasOut)
        : owner(c)
        , areas(areasOut)
    {
    }

    void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
    bool invalidateAll() override
    {
        areas.add(owner.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return true;
    }
    void releaseResources() override {}

private:
    juce::Component& owner;
    juce::RectangleList<int>& areas;
};

/** The editor in a window that keeps what it showed: one whole paint, then after each tick only the
    areas asked for, cleared and painted again, as the Linux window does with its image. */
class Screen
{
public:
    explicit Screen(VocoderEditor& e)
        : editor(e)
    {
        window.addAndMakeVisible(editor);
        window.setVisible(true);
        const auto area = window.getLocalArea(&editor, editor.getLocalBounds());
        window.setSize(area.getRight(), area.getBottom());
        window.setCachedComponentImage(new DirtyAreas(window, dirty));
        shown = fresh();
        dirty.clear();
    }

    ~Screen() { window.removeChildComponent(&editor); }

    /** A whole paint of the window as it is now. */
    [[nodiscard]] juce::Image fresh()
    {
        return window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    }

    /** Paints what was asked for since the last update over what the screen shows. */
    void update()
    {
        dirty.clipTo(window.getLocalBounds());
        for (const auto& area : dirty)
            shown.clear(area);
        {
            juce::Graphics g(shown);
            g.reduceClipRegion(dirty);
            window.paintEntireComponent(g, true);
        }
        dirty.clear();
    }

    VocoderEditor& editor;
    juce::Component window;
    juce::RectangleList<int> dirty;
    juce::Image shown;
};

/** Pixels that differ between two images of the same size; -1 if the sizes differ. */
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return -1;
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        if (std::memcmp(pa.getLinePointer(y), pb.getLinePointer(y), (size_t) (a.getWidth() * pa.pixelStride))
            == 0)
            continue;
        for (int x = 0; x < a.getWidth(); ++x)
            differing += pa.getPixelColour(x, y) != pb.getPixelColour(x, y) ? 1 : 0;
    }
    return differing;
}

/** Linear level whose bar is `share` of full height (-62 dB empty, -6 dB full). */
float levelForShare(float share)
{
    return share <= 0.0f ? 0.0f : std::pow(10.0f, (-62.0f + 56.0f * share) / 20.0f);
}

} // namespace

// The fault: an area that misses a bar's old top, its corners or its antialiased rows leaves stale
// pixels on screen, which a whole paint would not show.
TEST_F(EditorTest, WhatATickLeavesOnScreenIsAWholePaintOfTheNewState)
{
    // Rising, falling by a fraction of a pixel or many pixels, bars a few pixels high (their bottom
    // corners shrink), bars that vanish below a pixel and appear again, over 24 and 32 bands.
    constexpr int kTicks = 36;
    const auto shareAt = [](int tick, int band) -> float
    {
        if (tick >= 12 && tick < 28)
            return 0.0f; // silence: every bar falls away
        if (tick >= 28)
            return (band + tick) % 3 == 0 ? 0.04f + 0.01f * (float) (band % 4) : 0.0f; // 1.4 to 4.8 px
        return 0.5f + 0.45f * std::sin(0.9f * (float) tick + 1.7f * (float) band);
    };
    for (const float bandsChoice : { 3.0f, 5.0f }) // 24 and 32 bands
        for (const int percent : savedstate::kZoomPercents)
        {
            SCOPED_TRACE(juce::String(percent) + " % zoom, bands choice " + juce::String(bandsChoice));
            setPlain(*processor, paramid::source, 0.0f);
            setPlain(*processor, paramid::bands, bandsChoice);
            for (auto& level : processor->bandLevels)
                level = 0.0f;
            processor->inputLevelDb = -100.0f;
            processor->outputLevelDb = -100.0f;
            editor->setZoom(percent);
            tick(40);
            Screen screen(*editor);
            for (int t = 0; t < kTicks; ++t)
            {
                SCOPED_TRACE("tick " + juce::String(t));
                for (size_t band = 0; band < processor->bandLevels.size(); ++band)
                    processor->bandLevels[band] = levelForShare(shareAt(t, (int) band));
                processor->inputLevelDb = t < 12 ? -40.0f + 3.0f * (float) t : -100.0f;
                processor->outputLevelDb = t < 12 ? -30.0f + 2.5f * (float) t : -100.0f;
                if (t == 6) // the status line changes with the note
                    setPlain(*processor, paramid::note, 64.0f);
                tick();
                screen.update();
                ASSERT_EQ(differingPixels(screen.shown, screen.fresh()), 0);
            }
        }
}

// The fault: a tick asked for the whole row of bars, or for the whole slot of a bar that moved a few
// pixels, so every tick copied, cleared and uploaded far more than changed.
TEST_F(EditorTest, ATickThatMovesOneBarAsksForThatBarsChangedRowsOnly)
{
    setPlain(*processor, paramid::source, 0.0f);
    setPlain(*processor, paramid::bands, 5.0f); // 32 bands
    auto& display = editor->bandDisplay;
    editor->setVisible(true);
    for (auto& level : processor->bandLevels)
        level = levelForShare(0.5f);
    tick(3);
    juce::RectangleList<int> dirty;
    display.setCachedComponentImage(new DirtyAreas(display, dirty));
    dirty.clear(); // installing it asked for a whole repaint

    // Band 9 from half its slot to 0.6: the 68 px slot's bar grows by 6.8 px.
    processor->bandLevels[9] = levelForShare(0.6f);
    tick();
    const auto bars = BandDisplay::barLayout((float) display.getWidth(), (float) display.getHeight(), 32);
    ASSERT_FALSE(dirty.isEmpty());
    const auto asked = dirty.getBounds();
    // Columns: the bar's own pixels and one to the right, nothing of bands 8 or 10.
    EXPECT_GE(asked.getX(), (int) std::floor(bars.barX(9)));
    EXPECT_LE(asked.getRight(), (int) std::ceil(bars.barX(9) + bars.barWidth) + 1);
    EXPECT_LT((float) asked.getRight(), bars.barX(10));
    // Rows: 6.8 px of growth, a pixel above the new top and the 2 px corners and a pixel below the old
    // one make under 12 rows, where the slot is 68.
    EXPECT_LE(asked.getHeight(), 12);
    EXPECT_LE((float) asked.getY(), bars.top + bars.maxHeight - 0.6f * bars.maxHeight);
    display.setCachedComponentImage(nullptr);
}
