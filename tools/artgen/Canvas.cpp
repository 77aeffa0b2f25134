/*
 * Colour arithmetic, repeatable noise and a float pixel buffer for painting images. Colours stay
 * premultiplied from blending through supersampling, so they can be added and averaged channel by
 * channel; only the four-channel path of toBytes divides alpha back out. The noise functions keep
 * no state: each value is a hash of its lattice coordinates and seed, so pixels can be evaluated
 * in any order.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>

namespace artgen
{

Rgba opaque(float r, float g, float b)
{
    return { r, g, b, 1.0f };
}

Rgba withAlpha(Rgba straight, float alpha)
{
    return { straight.r * alpha, straight.g * alpha, straight.b * alpha, alpha };
}

Rgba over(Rgba top, Rgba bottom)
{
    // Premultiplied colours need no division here: the bottom layer is simply weighted by what the
    // top lets through.
    const float keep = 1.0f - top.a;
    return { top.r + bottom.r * keep, top.g + bottom.g * keep, top.b + bottom.b * keep,
             top.a + bottom.a * keep };
}

Rgba scaled(Rgba c, float k)
{
    return { c.r * k, c.g * k, c.b * k, c.a * k };
}

float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

float smoothstep(float edge0, float edge1, float v)
{
    // The edges must differ, or this divides by zero.
    const float t = clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t)
{
    return a + (b - a) * t;
}

float coverage(float signedDistance)
{
    // A distance of exactly zero counts as outside, so shapes that share an edge never both claim
    // a sample.
    return signedDistance < 0.0f ? 1.0f : 0.0f;
}

namespace
{

std::uint32_t mixBits(std::uint32_t v)
{
    // Murmur3 finaliser: cheap, well spread, platform independent.
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    v ^= v >> 16;
    return v;
}

float latticeValue(int ix, int iy, std::uint32_t seed)
{
    const auto h = mixBits(static_cast<std::uint32_t>(ix) * 0x9E3779B1u
                           ^ mixBits(static_cast<std::uint32_t>(iy) + 0x7F4A7C15u) ^ mixBits(seed));
    // Keeping the top 24 bits lets a float hold the value exactly, so the largest result stays
    // below 1 instead of rounding up to it.
    return static_cast<float>(h >> 8) / 16777216.0f;
}

int wrapIndex(int i, int n)
{
    const int m = i % n;
    // The remainder takes the sign of i, so -1 with n = 4 gives -1 and is lifted to 3.
    return m < 0 ? m + n : m;
}

} // namespace

float whiteNoise(int x, int y, std::uint32_t seed)
{
    return latticeValue(x, y, seed);
}

float periodicNoise(float u, float v, int cellsX, int cellsY, std::uint32_t seed)
{
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const float fx = smoothstep(0.0f, 1.0f, u - static_cast<float>(x0));
    const float fy = smoothstep(0.0f, 1.0f, v - static_cast<float>(y0));
    const int ax = wrapIndex(x0, cellsX);
    // Wrapping the right neighbour makes the tile seamless: with cellsX = 4 and u = 3.5, column 3
    // blends halfway into column 0.
    const int bx = wrapIndex(x0 + 1, cellsX);
    const int ay = wrapIndex(y0, cellsY);
    const int by = wrapIndex(y0 + 1, cellsY);
    const float top = mix(latticeValue(ax, ay, seed), latticeValue(bx, ay, seed), fx);
    const float bottom = mix(latticeValue(ax, by, seed), latticeValue(bx, by, seed), fx);
    return mix(top, bottom, fy);
}

Canvas::Canvas(int width, int height)
    : w(width)
    , h(height)
    , pixels(static_cast<size_t>(width * height))
{
}

void Canvas::shadeSupersampled(const std::function<Rgba(float, float)>& shader)
{
    constexpr int kGrid = 4;
    constexpr float kWeight = 1.0f / (kGrid * kGrid);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            Rgba sum;
            for (int sy = 0; sy < kGrid; ++sy)
            {
                for (int sx = 0; sx < kGrid; ++sx)
                {
                    // Samples sit at 0.125, 0.375, 0.625 and 0.875 within the pixel, symmetric
                    // about its centre.
                    const float px = static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kGrid;
                    const float py = static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kGrid;
                    const Rgba c = shader(px, py);
                    sum = { sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a };
                }
            }
            at(x, y) = scaled(sum, kWeight);
        }
    }
}

std::vector<std::uint8_t> Canvas::toBytes(int channels) const
{
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<size_t>(w * h * channels));
    const auto toByte = [](float v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f)); };
    for (const auto& p : pixels)
    {
        // Un-premultiply; a fully transparent pixel keeps black colour.
        const float a = clamp01(p.a);
        // A white pixel half covered by a shape holds 0.5 in all four channels; k = 2 restores 255
        // for colour, with alpha 128.
        const float k = a > 0.0f ? 1.0f / a : 0.0f;
        if (channels == 4)
        {
            out.push_back(toByte(p.r * k));
            out.push_back(toByte(p.g * k));
            out.push_back(toByte(p.b * k));
            out.push_back(toByte(a));
        }
        else
        {
            // Colour stays premultiplied here, so translucent pixels come out as if laid over
            // black.
            out.push_back(toByte(p.r));
            out.push_back(toByte(p.g));
            out.push_back(toByte(p.b));
        }
    }
    return out;
}

} // namespace artgen
