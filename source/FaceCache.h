#pragma once

// A picture that never changes while a window is open (the editor's plate and its static art), drawn
// once per size and device scale into an image and copied from there whenever the window needs it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace ui
{

/** Where a software-rendered context puts its logical origin and how it scales, in device pixels; nothing
    for any other kind of context (a recording one, a vector device). */
[[nodiscard]] std::optional<juce::AffineTransform> deviceTransformOf(juce::Graphics& g);

/** The static face of one component. Live parts that sit on it and are opaque paint their piece of it
    first, so that a repaint of one touches nothing beneath it. */
class FaceCache
{
public:
    /** `paintFace` draws the face in the owner's coordinates; it must depend only on the owner's size
        and the process-wide skin. */
    FaceCache(juce::Component& owner, std::function<void(juce::Graphics&)> paintFace);

    /** The owner's paint: the part of the face that the context's clip needs. */
    void paint(juce::Graphics& g);
    /** A live part's paint: the piece of the face under it, in the part's own coordinates. */
    void paintUnder(juce::Graphics& g, const juce::Component& part);
    /** Drops the image; the next paint draws the face afresh (a size or skin change). */
    void invalidate() { image = {}; }

    /** How many times the face was drawn, into the image or straight into a context. */
    [[nodiscard]] int drawCount() const { return draws; }

private:
    void paintAt(juce::Graphics& g, juce::Point<int> faceOrigin);
    void rebuild(float scaleX, float scaleY, juce::Point<float> atDevice);
    /** Where a paint of the whole window puts the face's origin, in device pixels; nothing off screen. */
    [[nodiscard]] std::optional<juce::Point<float>> originInWindow() const;

    juce::Component& owner;
    std::function<void(juce::Graphics&)> paintFace;
    juce::Image image;
    // What the image was drawn for: device pixels per logical one, and the device offset of the face's
    // origin in the image, which the shapes' edges depend on.
    float imageScaleX = 0.0f;
    float imageScaleY = 0.0f;
    juce::Point<float> imagePhase;
    juce::Point<int> imageSize;
    int draws = 0;
};

} // namespace ui
