#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace uitest
{

/** One drawing call as the low-level context received it, in the coordinates of the painted component. */
struct DrawOp
{
    enum class Kind
    {
        fillPath,
        fillRect,
        drawImage,
        clipToImageAlpha,
        glyph
    };

    Kind kind = Kind::fillPath;
    juce::Colour colour;           // current fill colour, opacity included
    juce::Rectangle<float> bounds; // area the call covers
    juce::Image image;             // drawImage and clipToImageAlpha
    juce::AffineTransform transform;
    int glyph = 0;
    juce::Font font{ 10.0f };
};

/** A graphics context that paints nothing and records every call, so tests can check geometry and order. */
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    std::vector<DrawOp> ops;

    [[nodiscard]] std::vector<DrawOp> opsOf(DrawOp::Kind kind) const;
    [[nodiscard]] std::vector<DrawOp> where(const std::function<bool(const DrawOp&)>& keep) const;
    /** The fill and font in force now (after the last call). */
    [[nodiscard]] const juce::FillType& currentFill() const { return state().fill; }
    [[nodiscard]] const juce::Font& currentFont() const { return state().font; }

    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int> o) override;
    void addTransform(const juce::AffineTransform& t) override;
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle(const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList(const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle(const juce::Rectangle<int>&) override {}
    void clipToPath(const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha(const juce::Image& image, const juce::AffineTransform& t) override;
    bool clipRegionIntersects(const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override { return { -10000, -10000, 20000, 20000 }; }
    bool isClipEmpty() const override { return false; }
    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer(float) override { saveState(); }
    void endTransparencyLayer() override { restoreState(); }
    void setFill(const juce::FillType& fill) override { state().fill = fill; }
    void setOpacity(float opacity) override { state().fill.setOpacity(opacity); }
    void setInterpolationQuality(juce::Graphics::ResamplingQuality) override {}
    void fillRect(const juce::Rectangle<int>& r, bool) override { fillRect(r.toFloat()); }
    void fillRect(const juce::Rectangle<float>& r) override;
    void fillRectList(const juce::RectangleList<float>& list) override;
    void fillPath(const juce::Path& path, const juce::AffineTransform& t) override;
    void drawImage(const juce::Image& image, const juce::AffineTransform& t) override;
    void drawLine(const juce::Line<float>& line) override;
    void setFont(const juce::Font& font) override { state().font = font; }
    const juce::Font& getFont() override { return state().font; }
#if JUCE_MAJOR_VERSION >= 8
    uint64_t getFrameId() const override
    {
        return 0;
    }
    void drawGlyphs(juce::Span<const uint16_t> glyphs, juce::Span<const juce::Point<float>> positions,
                    const juce::AffineTransform& t) override;
#else
    void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override;
#endif

private:
    struct State
    {
        juce::FillType fill{ juce::Colours::black };
        juce::Font font{ 10.0f };
        juce::AffineTransform transform;
    };

    std::vector<State> stack{ State{} };

    [[nodiscard]] State& state()
    {
        return stack.back();
    }
    [[nodiscard]] const State& state() const
    {
        return stack.back();
    }
    void record(DrawOp op);
    void recordGlyph(int glyphNumber, const juce::AffineTransform& t);
};

/** Whether a recorded image shares its pixels with `source` starting at source pixel (x, y). */
[[nodiscard]] bool isPieceOf(const juce::Image& piece, const juce::Image& source, int x, int y);

/** A mouse event at (x, y) of `c`, as the framework would deliver it. */
[[nodiscard]] juce::MouseEvent mouseAt(juce::Component& c, float x, float y, int clicks = 1,
                                       juce::ModifierKeys mods = {});

} // namespace uitest
