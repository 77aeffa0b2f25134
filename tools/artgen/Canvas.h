#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace artgen
{

/** A colour with premultiplied alpha, channels in [0, 1]. */
struct Rgba
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

/** An opaque grey or tinted colour, premultiplied (alpha 1). */
[[nodiscard]] Rgba opaque(float r, float g, float b);
/** A straight-alpha colour turned premultiplied. */
[[nodiscard]] Rgba withAlpha(Rgba straight, float alpha);
/** Porter-Duff "over": `top` composited onto `bottom`. */
[[nodiscard]] Rgba over(Rgba top, Rgba bottom);
[[nodiscard]] Rgba scaled(Rgba c, float k);

[[nodiscard]] float clamp01(float v);
[[nodiscard]] float smoothstep(float edge0, float edge1, float v);
[[nodiscard]] float mix(float a, float b, float t);
/** Coverage of a shape at one subsample at signed distance d (negative inside): 1 or 0. The 4 x 4
    supersampling does the anti-aliasing, so straight edges on whole pixels stay crisp. */
[[nodiscard]] float coverage(float signedDistance);

/** Hash-based white noise in [0, 1), the same for the same arguments on every run. */
[[nodiscard]] float whiteNoise(int x, int y, std::uint32_t seed);
/** Smooth value noise in [0, 1) on a lattice of `cellsX` x `cellsY` cells that wraps, so it tiles. */
[[nodiscard]] float periodicNoise(float u, float v, int cellsX, int cellsY, std::uint32_t seed);

/** A float image with premultiplied alpha. */
class Canvas
{
public:
    Canvas(int width, int height);

    [[nodiscard]] int width() const { return w; }
    [[nodiscard]] int height() const { return h; }
    [[nodiscard]] Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y * w + x)]; }
    [[nodiscard]] const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y * w + x)]; }

    /** Sets every pixel to the mean of `shader` over a 4 x 4 grid inside it (pixel centres at +0.5). */
    void shadeSupersampled(const std::function<Rgba(float, float)>& shader);

    /** Interleaved 8-bit samples, straight alpha: 3 channels (alpha dropped) or 4. */
    [[nodiscard]] std::vector<std::uint8_t> toBytes(int channels) const;

private:
    int w;
    int h;
    std::vector<Rgba> pixels;
};

} // namespace artgen
