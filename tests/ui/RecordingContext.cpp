/*
 * Implements a JUCE drawing context that turns drawing calls into a list of DrawOp records instead
 * of pixels, plus two helpers for comparing images and making mouse events. A drawing call fills
 * in its kind, area and transform, and record() adds the fill colour and font in force before
 * appending it to ops. Fill, font and transform live on a stack that saveState and restoreState
 * push and pop, so ops keeps drawing order with coordinates already mapped to the painted
 * component.
 */
#include "RecordingContext.h"

namespace uitest
{

std::vector<DrawOp> RecordingContext::opsOf(DrawOp::Kind kind) const
{
    return where([kind](const DrawOp& op) { return op.kind == kind; });
}

// Returns copies in drawing order, so a result stays valid after ops is cleared or grows.
std::vector<DrawOp> RecordingContext::where(const std::function<bool(const DrawOp&)>& keep) const
{
    std::vector<DrawOp> out;
    for (const auto& op : ops)
        if (keep(op))
            out.push_back(op);
    return out;
}

void RecordingContext::setOrigin(juce::Point<int> o)
{
    addTransform(juce::AffineTransform::translation((float) o.x, (float) o.y));
}

void RecordingContext::addTransform(const juce::AffineTransform& t)
{
    // The new transform applies before the existing one, as nested drawing needs. After a shift by
    // 10, adding a scale of 2 takes x = 3 to 6 and then to 16.
    state().transform = t.followedBy(state().transform);
}

void RecordingContext::saveState()
{
    stack.push_back(state());
}

void RecordingContext::restoreState()
{
    // The bottom entry is never popped, because state() relies on a non-empty stack; a surplus
    // restore does nothing.
    if (stack.size() > 1)
        stack.pop_back();
}

void RecordingContext::record(DrawOp op)
{
    // Copied at the time of the call, since later calls may change the fill or font.
    op.colour = state().fill.colour;
    op.font = state().font;
    ops.push_back(std::move(op));
}

// The mask is noted but does not limit later calls: a fill drawn through it is recorded with its
// own full area.
void RecordingContext::clipToImageAlpha(const juce::Image& image, const juce::AffineTransform& t)
{
    DrawOp op;
    op.kind = DrawOp::Kind::clipToImageAlpha;
    op.image = image;
    op.transform = t.followedBy(state().transform);
    op.bounds = image.getBounds().toFloat().transformedBy(op.transform);
    record(op);
}

void RecordingContext::fillRect(const juce::Rectangle<float>& r)
{
    DrawOp op;
    op.kind = DrawOp::Kind::fillRect;
    op.bounds = r.transformedBy(state().transform);
    record(op);
}

void RecordingContext::fillRectList(const juce::RectangleList<float>& list)
{
    // One record per rectangle, so counts do not depend on whether a caller batches them.
    for (const auto& r : list)
        fillRect(r);
}

void RecordingContext::fillPath(const juce::Path& path, const juce::AffineTransform& t)
{
    DrawOp op;
    op.kind = DrawOp::Kind::fillPath;
    op.bounds = path.getBoundsTransformed(t.followedBy(state().transform));
    record(op);
}

void RecordingContext::drawImage(const juce::Image& image, const juce::AffineTransform& t)
{
    DrawOp op;
    op.kind = DrawOp::Kind::drawImage;
    op.image = image;
    op.transform = t.followedBy(state().transform);
    op.bounds = image.getBounds().toFloat().transformedBy(op.transform);
    record(op);
}

void RecordingContext::drawLine(const juce::Line<float>& line)
{
    DrawOp op;
    // Filed as fillPath. A horizontal or vertical line gets bounds with no height or width, as the
    // thickness is not part of this call.
    op.kind = DrawOp::Kind::fillPath;
    op.bounds = juce::Rectangle<float>(line.getStart(), line.getEnd()).transformedBy(state().transform);
    record(op);
}

void RecordingContext::recordGlyph(int glyphNumber, const juce::AffineTransform& t)
{
    DrawOp op;
    op.kind = DrawOp::Kind::glyph;
    op.glyph = glyphNumber;
    op.transform = t.followedBy(state().transform);
    // The bounds are just the glyph's origin on the baseline, with no size. Tests that need the
    // right end must add the advance themselves.
    op.bounds = { op.transform.getTranslationX(), op.transform.getTranslationY(), 0.0f, 0.0f };
    record(op);
}

#if JUCE_MAJOR_VERSION >= 8
void RecordingContext::drawGlyphs(juce::Span<const uint16_t> glyphs,
                                  juce::Span<const juce::Point<float>> positions,
                                  const juce::AffineTransform& t)
{
    // Split into single glyphs, so that tests see the same records from both forms of the JUCE
    // interface.
    for (size_t i = 0; i < glyphs.size(); ++i)
        recordGlyph(glyphs[i], juce::AffineTransform::translation(positions[i]).followedBy(t));
}
#else
void RecordingContext::drawGlyph(int glyphNumber, const juce::AffineTransform& t)
{
    recordGlyph(glyphNumber, t);
}
#endif

// Compares addresses, not colours: a clipped section that shares the source's memory matches at
// its own offset, while an equal copy does not. An invalid image matches nothing.
bool isPieceOf(const juce::Image& piece, const juce::Image& source, int x, int y)
{
    if (!piece.isValid() || !source.isValid())
        return false;
    const juce::Image::BitmapData pieceData(piece, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData sourceData(source, juce::Image::BitmapData::readOnly);
    return pieceData.data == sourceData.getPixelPointer(x, y);
}

juce::MouseEvent mouseAt(juce::Component& c, float x, float y, int clicks, juce::ModifierKeys mods)
{
    const juce::Point<float> p{ x, y };
    const auto now = juce::Time::getCurrentTime();
    // Press and event share one position and time, and the drag flag is false, so the event reads
    // as a click in place.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, clicks, false);
}

} // namespace uitest
