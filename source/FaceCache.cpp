#include "FaceCache.h"

#include <cmath>

namespace ui
{

namespace
{
/** Reads the transform that JUCE's software renderer keeps to itself. A pointer to a protected member
    named through a derived class is the one lawful way to reach it; nothing is ever built of this type. */
struct SoftwareRendererAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static juce::AffineTransform transformOf(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        constexpr auto stackMember = &SoftwareRendererAccess::stack;
        return (renderer.*stackMember)->transform.getTransform();
    }
};
} // namespace

std::optional<juce::AffineTransform> deviceTransformOf(juce::Graphics& g)
{
    if (auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext()))
        return SoftwareRendererAccess::transformOf(*software);
    return std::nullopt;
}

FaceCache::FaceCache(juce::Component& ownerToDraw, std::function<void(juce::Graphics&)> painter)
    : owner(ownerToDraw)
    , paintFace(std::move(painter))
{
}

void FaceCache::paint(juce::Graphics& g)
{
    paintAt(g, {});
}

void FaceCache::paintUnder(juce::Graphics& g, const juce::Component& part)
{
    paintAt(g, -owner.getLocalPoint(&part, juce::Point<int>()));
}

void FaceCache::paintAt(juce::Graphics& g, juce::Point<int> faceOrigin)
{
    const auto context = deviceTransformOf(g);
    const auto face = context ? juce::AffineTransform::translation(faceOrigin.toFloat()).followedBy(*context)
                              : juce::AffineTransform();
    // Turned or mirrored, or not a pixel context at all: no image would copy true, so draw it.
    if (!context || face.mat01 != 0.0f || face.mat10 != 0.0f || face.mat00 <= 0.0f || face.mat11 <= 0.0f)
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.setOrigin(faceOrigin);
        paintFace(g);
        ++draws;
        return;
    }

    const juce::Point<float> origin{ face.mat02, face.mat12 };
    // Edges and gradients round differently at another device offset, so the image is drawn where a
    // paint of the whole window puts the face; a repaint of part of the window only shifts it by whole
    // pixels. Off any window (a snapshot) the context's own offset serves.
    auto atDevice = originInWindow().value_or(origin);
    if (atDevice.x < 0.0f || atDevice.y < 0.0f
        || atDevice.x - std::floor(atDevice.x) != origin.x - std::floor(origin.x)
        || atDevice.y - std::floor(atDevice.y) != origin.y - std::floor(origin.y))
        atDevice = { origin.x - std::floor(origin.x), origin.y - std::floor(origin.y) };
    const juce::Point<float> whole{ std::round(origin.x - atDevice.x), std::round(origin.y - atDevice.y) };
    if (!image.isValid() || face.mat00 != imageScaleX || face.mat11 != imageScaleY || atDevice != imagePhase
        || imageSize != juce::Point<int>(owner.getWidth(), owner.getHeight()))
        rebuild(face.mat00, face.mat11, atDevice);
    if (!image.isValid())
        return;

    // Only the piece the clip needs: a live part's repaint copies its own few pixels.
    const auto clipOnDevice = g.getClipBounds().toFloat().transformedBy(*context) - whole;
    const auto piece = clipOnDevice.getSmallestIntegerContainer().getIntersection(image.getBounds());
    if (piece.isEmpty())
        return;

    juce::Graphics::ScopedSaveState saved(g);
    g.setColour(juce::Colours::black); // an opaque fill: the copy keeps the image's own alpha
    // Low quality only lets the renderer round the offset to whole pixels, so the copy is a plain blit.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const auto onDevice = piece.getPosition().toFloat() + whole;
    g.drawImageTransformed(image.getClippedImage(piece),
                           juce::AffineTransform::translation(onDevice).followedBy(context->inverted()));
}

std::optional<juce::Point<float>> FaceCache::originInWindow() const
{
    auto* peer = owner.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    return peer->getComponent().getLocalPoint(&owner, juce::Point<float>())
           * (float) peer->getPlatformScaleFactor();
}

void FaceCache::rebuild(float scaleX, float scaleY, juce::Point<float> atDevice)
{
    imageScaleX = scaleX;
    imageScaleY = scaleY;
    imagePhase = atDevice;
    imageSize = { owner.getWidth(), owner.getHeight() };
    const int w = (int) std::ceil((float) imageSize.x * scaleX + atDevice.x);
    const int h = (int) std::ceil((float) imageSize.y * scaleY + atDevice.y);
    image = {};
    if (w <= 0 || h <= 0)
        return;
    image = juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scaleX, scaleY).translated(atDevice));
    paintFace(g);
    ++draws;
}

} // namespace ui
