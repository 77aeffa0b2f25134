#include "Painters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace artgen
{
namespace
{

constexpr float kPi = 3.14159265358979f;

struct Vec2
{
    float x = 0.0f;
    float y = 0.0f;
};

struct Vec3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

Vec3 normalised(Vec3 v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return { v.x / len, v.y / len, v.z / len };
}

float dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/** Key light of every image: from the upper left, in image coordinates (y grows downwards). */
const Vec3 kLight = normalised({ -0.45f, -0.65f, 0.62f });
/** The same light seen in the image plane, for shading edges and bevels. */
const Vec2 kLight2d = { -0.3f, -0.954f };

/** Blinn-Phong specular term for a surface normal, viewer straight above. */
float specular(Vec3 n, float exponent)
{
    const Vec3 half = normalised({ kLight.x, kLight.y, kLight.z + 1.0f });
    return std::pow(std::max(0.0f, dot(n, half)), exponent);
}

Rgba grey(float level)
{
    return opaque(level, level, level);
}

Rgba tinted(float level, float r, float g, float b)
{
    return opaque(level * r, level * g, level * b);
}

const Rgba kBlack = opaque(0.0f, 0.0f, 0.0f);
const Rgba kWhite = opaque(1.0f, 1.0f, 1.0f);

/** Signed distance to a rounded rectangle (negative inside) and the outward direction of its nearest edge. */
struct EdgeInfo
{
    float distance = 0.0f;
    Vec2 normal;
};

EdgeInfo roundedRect(float px, float py, float x0, float y0, float x1, float y1, float radius)
{
    const float cx = std::clamp(px, x0 + radius, x1 - radius);
    const float cy = std::clamp(py, y0 + radius, y1 - radius);
    const float dx = px - cx;
    const float dy = py - cy;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len > 1.0e-4f)
        return { len - radius, { dx / len, dy / len } };

    // Inside the straight part: the nearest of the four sides.
    const float left = px - x0;
    const float right = x1 - px;
    const float top = py - y0;
    const float bottom = y1 - py;
    const float nearest = std::min({ left, right, top, bottom });
    Vec2 n{ 0.0f, 1.0f };
    if (nearest == left)
        n = { -1.0f, 0.0f };
    else if (nearest == right)
        n = { 1.0f, 0.0f };
    else if (nearest == top)
        n = { 0.0f, -1.0f };
    return { -nearest, n };
}

float litness(Vec2 outward)
{
    return outward.x * kLight2d.x + outward.y * kLight2d.y;
}

// ---------------------------------------------------------------------------------------------
// Tiling textures

/** Horizontal running mean over `radius` pixels each side, wrapping at the row's ends. */
void boxBlurRowsWrapped(std::vector<float>& field, int w, int h, int radius)
{
    std::vector<float> row(static_cast<size_t>(w));
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    for (int y = 0; y < h; ++y)
    {
        float* line = field.data() + static_cast<size_t>(y * w);
        float sum = 0.0f;
        for (int k = -radius; k <= radius; ++k)
            sum += line[(k % w + w) % w];
        for (int x = 0; x < w; ++x)
        {
            row[static_cast<size_t>(x)] = sum * norm;
            sum += line[(x + radius + 1) % w] - line[((x - radius) % w + w) % w];
        }
        std::copy(row.begin(), row.end(), line);
    }
}

/** Scales a field to zero mean and unit standard deviation. */
void standardise(std::vector<float>& field)
{
    double mean = 0.0;
    for (const float v : field)
        mean += v;
    mean /= static_cast<double>(field.size());
    double var = 0.0;
    for (const float v : field)
        var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / static_cast<double>(field.size()));
    for (float& v : field)
        v = static_cast<float>((v - mean) / sd);
}

std::vector<float> noiseField(int w, int h, std::uint32_t seed)
{
    std::vector<float> field(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            field[static_cast<size_t>(y * w + x)] = whiteNoise(x, y, seed) - 0.5f;
    return field;
}

/** Brushing streaks: white noise smeared along x, so each row carries its own slowly varying line. */
std::vector<float> brushStreaks(int w, int h, std::uint32_t seed)
{
    auto field = noiseField(w, h, seed);
    boxBlurRowsWrapped(field, w, h, 20);
    boxBlurRowsWrapped(field, w, h, 20);
    standardise(field);
    return field;
}

/** Per-row brightness of the brushing: hairlines across the whole width. */
std::vector<float> rowLines(int h, std::uint32_t seed)
{
    std::vector<float> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
    {
        // A little vertical softening so single rows do not alias at half scale.
        const float a = whiteNoise(0, (y - 1 + h) % h, seed);
        const float b = whiteNoise(0, y, seed);
        const float c = whiteNoise(0, (y + 1) % h, seed);
        rows[static_cast<size_t>(y)] = 0.25f * a + 0.5f * b + 0.25f * c;
    }
    standardise(rows);
    return rows;
}

/** Fractal periodic noise: octaves of `periodicNoise`, each doubling the lattice. */
float periodicFractal(float u, float v, int cellsX, int cellsY, int octaves, std::uint32_t seed)
{
    float sum = 0.0f;
    float amplitude = 0.5f;
    float norm = 0.0f;
    for (int o = 0; o < octaves; ++o)
    {
        const int scale = 1 << o;
        sum += amplitude
               * periodicNoise(u * static_cast<float>(scale), v * static_cast<float>(scale), cellsX * scale,
                               cellsY * scale, seed + static_cast<std::uint32_t>(o) * 101u);
        norm += amplitude;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

// ---------------------------------------------------------------------------------------------
// Knob caps

struct KnobStyle
{
    int size = 320;
    float capRadius = 100.0f;   // top face, image pixels
    float skirtRadius = 128.0f; // 0 for no skirt
    float capLevel = 0.24f;     // brightness of the machined top face
    float skirtLevel = 0.16f;
    float sheen = 0.3f; // strength of the spun-metal highlight
    int knurls = 0;     // grip flutes around the skirt's rim
    Vec3 tint{ 1.0f, 1.015f, 1.05f };
    float shadowOffset = 7.0f;
    float shadowReach = 20.0f;
};

/** Concentric machining: fine rings whose brightness varies with the radius. */
float machiningRings(float r, std::uint32_t seed)
{
    const float coarse = periodicNoise(r * 0.9f, 0.0f, 4096, 1, seed) - 0.5f;
    const float fine = whiteNoise(static_cast<int>(r * 3.0f), 7, seed) - 0.5f;
    return 0.05f * coarse + 0.025f * fine;
}

/** Spun metal reflects in two opposite wedges across the light's direction. */
float spunSheen(float angle)
{
    const float lightAngle = std::atan2(kLight2d.y, kLight2d.x) + kPi * 0.5f;
    const float c = std::cos(angle - lightAngle);
    return std::pow(std::abs(c), 10.0f) + 0.35f * std::pow(std::abs(c), 2.0f);
}

Rgba knobShadow(const KnobStyle& s, float dx, float dy)
{
    const float outer = s.skirtRadius > 0.0f ? s.skirtRadius : s.capRadius;
    const float soft = std::hypot(dx, dy - s.shadowOffset);
    const float contact = std::hypot(dx, dy - 1.5f);
    const float softAlpha = 0.5f * (1.0f - smoothstep(outer - 12.0f, outer + s.shadowReach, soft));
    const float contactAlpha = 0.55f * (1.0f - smoothstep(outer - 1.0f, outer + 3.5f, contact));
    return withAlpha(kBlack, std::max(softAlpha, contactAlpha));
}

Rgba knobSkirt(const KnobStyle& s, float dx, float dy, float r)
{
    const float angle = std::atan2(dy, dx);
    // The skirt slopes down and outwards from the cap.
    const float slope = 0.55f;
    const Vec3 n = normalised({ dx / r * slope, dy / r * slope, 1.0f });
    float level = s.skirtLevel * (0.55f + 0.7f * std::max(0.0f, dot(n, kLight)));
    level += 0.08f * specular(n, 30.0f);
    level += 0.35f * s.sheen * s.skirtLevel * spunSheen(angle);

    if (s.knurls > 0)
    {
        // Flutes on the outer band: alternating lit and shaded facets.
        const float band = smoothstep(s.skirtRadius - 14.0f, s.skirtRadius - 10.0f, r);
        const float flute = std::sin(angle * static_cast<float>(s.knurls));
        level *= 1.0f + band * 0.28f * flute;
    }

    // Occlusion where the cap's wall meets the skirt.
    level *= 0.55f + 0.45f * smoothstep(s.capRadius, s.capRadius + 10.0f, r);

    // Rim: a lit upper edge and a dark lower edge.
    const float rim = std::exp(-std::pow((r - (s.skirtRadius - 1.8f)) / 1.1f, 2.0f));
    const float facing = -(dx * kLight2d.x + dy * kLight2d.y) / r;
    level += rim * 0.10f * std::max(0.0f, -facing);
    level *= 1.0f - 0.5f * smoothstep(s.skirtRadius - 1.5f, s.skirtRadius, r);
    return tinted(level, s.tint.x, s.tint.y, s.tint.z);
}

Rgba knobCap(const KnobStyle& s, float dx, float dy, float r)
{
    const float angle = std::atan2(dy, dx);
    const float bevelWidth = 0.08f * s.capRadius;
    const float edge = s.capRadius - r;

    float level = s.capLevel * (0.92f + machiningRings(r, 11u));
    level += s.sheen * s.capLevel * spunSheen(angle) * (0.4f + 0.6f * r / s.capRadius);

    // Chamfer at the rim: its normal leans outwards, so it catches the light on the upper left.
    const float chamfer = 1.0f - smoothstep(0.0f, bevelWidth, edge);
    if (chamfer > 0.0f)
    {
        const Vec3 n = normalised({ dx / r * 1.2f, dy / r * 1.2f, 1.0f });
        const float lit = 0.35f + 1.3f * std::max(0.0f, dot(n, kLight)) - 0.3f;
        level = mix(level, s.capLevel * lit + 0.4f * specular(n, 24.0f), chamfer);
    }

    // A hairline where the face turns into the chamfer, and a dark outline at the very edge.
    level += 0.05f * std::exp(-std::pow((edge - bevelWidth) / 0.8f, 2.0f));
    level *= 1.0f - 0.55f * (1.0f - smoothstep(0.0f, 1.4f, edge));
    return tinted(level, s.tint.x, s.tint.y, s.tint.z);
}

Canvas paintKnob(const KnobStyle& s)
{
    Canvas canvas(s.size, s.size);
    const float centre = static_cast<float>(s.size) * 0.5f;
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const float dx = px - centre;
            const float dy = py - centre;
            const float r = std::max(1.0e-3f, std::hypot(dx, dy));
            Rgba out = knobShadow(s, dx, dy);
            if (s.skirtRadius > 0.0f)
                out = over(withAlpha(knobSkirt(s, dx, dy, r), coverage(r - s.skirtRadius)), out);
            out = over(withAlpha(knobCap(s, dx, dy, r), coverage(r - s.capRadius)), out);
            return out;
        });
    return canvas;
}

// ---------------------------------------------------------------------------------------------
// Keys

constexpr float kKeyMargin = 3.0f; // clear image pixels around the body: the painters expand keys by 1.5 px
constexpr float kKeyRadius = 9.0f; // body corner radius
constexpr float kKeyBevel = 3.5f;  // width of the sloped edge

// Every pixel along a straight edge is either fully opaque or fully clear: the nine-slice pieces overlap
// by 0.75 px, and a translucent edge or shadow there would show as a dark dot at each seam.

Rgba keyUp(float px, float py, float w, float h)
{
    const auto e = roundedRect(px, py, kKeyMargin, kKeyMargin, w - kKeyMargin, h - kKeyMargin, kKeyRadius);
    const float depth = -e.distance;
    const float t = (py - kKeyMargin) / (h - 2.0f * kKeyMargin);

    float level = mix(0.265f, 0.185f, t);
    level += 0.045f * (1.0f - smoothstep(kKeyMargin + 2.0f, kKeyMargin + 24.0f, py)); // soft top gloss
    const float rim = 1.0f - smoothstep(0.0f, kKeyBevel, depth);
    level += rim * 0.10f * litness(e.normal);
    level += 0.12f * std::exp(-std::pow((depth - 1.7f) / 0.7f, 2.0f)) * std::max(0.0f, -e.normal.y);

    // Front wall: the key's lower side, seen from above, shows it standing proud of the plate.
    const float wallTop = h - kKeyMargin - 5.0f;
    const float wall = smoothstep(wallTop - 0.5f, wallTop + 0.5f, py);
    level = mix(level, mix(0.12f, 0.07f, smoothstep(wallTop, h - kKeyMargin, py)), wall);
    level -= 0.05f * std::exp(-std::pow((py - wallTop) / 0.6f, 2.0f)); // crease above the wall

    level = mix(level, 0.05f, 0.8f * (1.0f - smoothstep(0.0f, 1.2f, depth))); // outline against the plate
    return withAlpha(tinted(level, 1.0f, 1.0f, 1.04f), coverage(e.distance));
}

Rgba keyDown(float px, float py, float w, float h)
{
    const auto e = roundedRect(px, py, kKeyMargin, kKeyMargin, w - kKeyMargin, h - kKeyMargin, kKeyRadius);
    const float depth = -e.distance;
    const float t = (py - kKeyMargin) / (h - 2.0f * kKeyMargin);

    // Pressed in: darker, no front wall, shadowed under the top of its opening, lit along its lower lip.
    float level = mix(0.14f, 0.19f, t);
    level *= 1.0f - 0.55f * (1.0f - smoothstep(0.0f, 10.0f, py - kKeyMargin));
    const float rim = 1.0f - smoothstep(0.0f, kKeyBevel, depth);
    level -= rim * 0.07f * litness(e.normal);
    level += 0.09f * std::exp(-std::pow((depth - 1.8f) / 0.8f, 2.0f)) * std::max(0.0f, e.normal.y);
    level = mix(level, 0.03f, 0.85f * (1.0f - smoothstep(0.0f, 1.3f, depth)));
    return withAlpha(tinted(level, 1.0f, 1.0f, 1.04f), coverage(e.distance));
}

// ---------------------------------------------------------------------------------------------
// Lamps and screw

constexpr float kLampSize = 48.0f;
// The lamp is drawn 2.137 times its own size, so the glass fills 0.468 of the image's width.
constexpr float kGlassRadius = 0.234f * kLampSize;
constexpr float kBezelRadius = kGlassRadius + 2.9f;

Rgba lampBezel(float dx, float dy, float r)
{
    // A rounded metal ring: convex profile across its width.
    const float mid = 0.5f * (kGlassRadius + kBezelRadius);
    const float across = std::clamp((r - mid) / (0.5f * (kBezelRadius - kGlassRadius)), -1.0f, 1.0f);
    const Vec3 n = normalised({ dx / r * across, dy / r * across, std::sqrt(1.0f - 0.8f * across * across) });
    float level = 0.14f + 0.34f * std::max(0.0f, dot(n, kLight)) + 0.4f * specular(n, 40.0f);
    level *= 1.0f - 0.6f * std::exp(-std::pow((r - kGlassRadius) / 0.6f, 2.0f)); // seat of the glass
    return tinted(level, 1.0f, 1.0f, 1.03f);
}

Rgba lampGlass(float dx, float dy, float r)
{
    const float t = clamp01((dy + kGlassRadius) / (2.0f * kGlassRadius));
    // Smoky glass: dark, a faint warm bounce inside its lower half, darker towards its edge.
    Rgba glass = opaque(mix(0.07f, 0.17f, t), mix(0.06f, 0.11f, t), mix(0.055f, 0.085f, t));
    glass = scaled(glass, 1.0f - 0.45f * smoothstep(0.55f * kGlassRadius, kGlassRadius, r));
    glass.a = 1.0f;

    const float sx = (dx + 3.3f) / 3.4f;
    const float sy = (dy + 3.9f) / 2.3f;
    const float spot = std::exp(-(sx * sx + sy * sy) * 1.6f);
    const float lowerArc =
        std::exp(-std::pow((r - (kGlassRadius - 1.6f)) / 0.9f, 2.0f)) * smoothstep(0.2f, 0.9f, dy / r);
    return over(withAlpha(kWhite, clamp01(0.55f * spot + 0.12f * lowerArc)), glass);
}

Rgba screwHead(float dx, float dy, float r, float radius)
{
    // Low dome: the normal leans outwards more towards the rim.
    const float u = std::min(r / radius, 1.0f);
    const Vec3 n = normalised({ dx / radius * 0.9f, dy / radius * 0.9f, std::sqrt(1.0f - 0.6f * u * u) });
    float level = 0.22f + 0.5f * std::max(0.0f, dot(n, kLight)) + 0.35f * specular(n, 18.0f);
    level *= 0.97f + machiningRings(r * 2.0f, 5u);

    // Cross recess: two slots with rounded ends.
    const float slotHalfWidth = 2.3f;
    const float slotHalfLength = 0.62f * radius;
    const auto slotDistance = [&](float along, float across)
    {
        const float a = std::max(std::abs(along) - slotHalfLength, 0.0f);
        return std::hypot(a, std::abs(across)) - slotHalfWidth;
    };
    const float slot = std::min(slotDistance(dx, dy), slotDistance(dy, dx));
    const float inSlot = coverage(slot * 2.0f);
    // Inside, the wall facing the light (lower right) is lit; the rest lies in shadow.
    const float wall = clamp01((dx + dy) * 0.12f + 0.2f);
    level = mix(level, 0.07f + 0.18f * wall * (1.0f - smoothstep(-1.2f, 0.0f, slot)), inSlot);

    level *= 1.0f - 0.6f * (1.0f - smoothstep(0.0f, 1.3f, radius - r));
    return tinted(level, 1.02f, 1.0f, 0.97f);
}

} // namespace

// ---------------------------------------------------------------------------------------------

Canvas paintRackPlate()
{
    constexpr int w = 256;
    constexpr int h = 2000;
    const auto streaks = brushStreaks(w, h, 1u);
    const auto lines = rowLines(h, 2u);
    Canvas canvas(w, h);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const float u = static_cast<float>(x) / w;
            const float v = static_cast<float>(y) / h;
            const float clouds = periodicFractal(u * 2.0f, v * 16.0f, 2, 16, 3, 3u) - 0.5f;
            const float grain = whiteNoise(x, y, 4u) - 0.5f;
            const float level = 0.755f + 0.016f * streaks[static_cast<size_t>(y * w + x)]
                                + 0.009f * lines[static_cast<size_t>(y)] + 0.03f * clouds + 0.012f * grain;
            canvas.at(x, y) = tinted(level, 0.985f, 0.995f, 1.012f);
        }
    }
    return canvas;
}

Canvas paintPowder()
{
    constexpr int size = 1024;
    // Orange-peel relief as a height field, shaded by its slope.
    std::vector<float> height(static_cast<size_t>(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            height[static_cast<size_t>(y * size + x)] = periodicFractal(
                static_cast<float>(x) / 8.0f, static_cast<float>(y) / 8.0f, size / 8, size / 8, 3, 21u);
    const auto heightAt = [&](int x, int y)
    { return height[static_cast<size_t>(((y + size) % size) * size + (x + size) % size)]; };

    Canvas canvas(size, size);
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            const float gx = heightAt(x + 1, y) - heightAt(x - 1, y);
            const float gy = heightAt(x, y + 1) - heightAt(x, y - 1);
            const float relief = -(gx * kLight2d.x + gy * kLight2d.y);
            const float speck = whiteNoise(x, y, 22u) - 0.5f;
            const float level = 0.17f + 0.35f * relief + 0.025f * speck;
            canvas.at(x, y) = tinted(level, 1.0f, 1.0f, 1.05f);
        }
    }
    return canvas;
}

Canvas paintWood()
{
    constexpr int w = 96;
    constexpr int h = 1600;
    Canvas canvas(w, h);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const float u = static_cast<float>(x) / w;
            const float v = static_cast<float>(y) / h;
            // Grain runs along y; six figure lines across, bent by slow periodic noise.
            const float bend = periodicFractal(u * 2.0f, v * 10.0f, 2, 10, 3, 31u) - 0.5f;
            const float phase = 2.0f * kPi * (6.0f * u + 2.2f * bend);
            const float figure = 0.5f + 0.5f * std::sin(phase);
            const float lateWood = std::pow(figure, 6.0f);
            const float pores = periodicNoise(static_cast<float>(x), v * 100.0f, w, 100, 32u) - 0.5f;
            const float grain = whiteNoise(x, y, 33u) - 0.5f;
            const float level = 1.0f - 0.35f * lateWood + 0.18f * pores + 0.05f * grain;
            canvas.at(x, y) = opaque(0.36f * level, 0.21f * level, 0.115f * level);
        }
    }
    return canvas;
}

Canvas paintRackKnob()
{
    KnobStyle s;
    s.knurls = 60;
    return paintKnob(s);
}

Canvas paintKnob3d()
{
    KnobStyle s;
    s.size = 400;
    s.capRadius = 120.0f;
    s.skirtRadius = 168.0f;
    s.capLevel = 0.72f;
    s.skirtLevel = 0.55f;
    s.sheen = 0.3f;
    s.knurls = 90;
    s.tint = { 1.0f, 1.0f, 1.02f };
    s.shadowOffset = 9.0f;
    s.shadowReach = 22.0f;
    return paintKnob(s);
}

Canvas paintRecess()
{
    constexpr float centre = 160.0f;
    constexpr float hole = 138.0f;
    constexpr float lip = 152.0f;
    Canvas canvas(320, 320);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const float dx = px - centre;
            const float dy = py - centre;
            const float r = std::max(1.0e-3f, std::hypot(dx, dy));
            const float facing = (dx * kLight2d.x + dy * kLight2d.y) / r;
            // Lip: a chamfer into the plate, lit on the lower right (it faces the light there).
            const float lipLevel = 0.5f - 0.35f * facing;
            // Floor: dark, shadowed under the upper left wall.
            const float wallShadow = smoothstep(hole - 30.0f, hole, r) * clamp01(0.5f + 0.5f * facing);
            const float floorLevel = 0.09f * (1.0f - 0.6f * wallShadow);
            Rgba out = withAlpha(grey(lipLevel), coverage(r - lip) * (1.0f - coverage(r - hole)) * 0.85f);
            out = over(withAlpha(grey(floorLevel), coverage(r - hole)), out);
            return out;
        });
    return canvas;
}

Canvas paintKey(bool down)
{
    constexpr float w = 200.0f;
    constexpr float h = 64.0f;
    Canvas canvas(200, 64);
    canvas.shadeSupersampled([&](float px, float py)
                             { return down ? keyDown(px, py, w, h) : keyUp(px, py, w, h); });
    return canvas;
}

Canvas paintLampOff()
{
    constexpr float centre = kLampSize * 0.5f;
    Canvas canvas(48, 48);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const float dx = px - centre;
            const float dy = py - centre;
            const float r = std::max(1.0e-3f, std::hypot(dx, dy));
            const float shadowR = std::hypot(dx, dy - 1.2f);
            Rgba out = withAlpha(
                kBlack, 0.55f * (1.0f - smoothstep(kBezelRadius - 1.0f, kBezelRadius + 4.0f, shadowR)));
            out = over(withAlpha(lampBezel(dx, dy, r), coverage(r - kBezelRadius)), out);
            out = over(withAlpha(lampGlass(dx, dy, r), coverage(r - kGlassRadius)), out);
            return out;
        });
    return canvas;
}

Canvas paintLampGlow()
{
    constexpr float centre = kLampSize * 0.5f;
    constexpr float core = 8.5f;
    Canvas canvas(48, 48);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const float r = std::hypot(px - centre, py - centre);
            const float falloff = r <= core ? 1.0f : std::exp(-std::pow((r - core) / 4.6f, 2.0f));
            // Reaches exactly zero before the image edge, so no square outline shows when scaled up.
            const float alpha = falloff * (1.0f - smoothstep(centre - 4.0f, centre - 0.5f, r));
            return withAlpha(kWhite, alpha);
        });
    return canvas;
}

Canvas paintScrew()
{
    constexpr float centre = 28.0f;
    constexpr float radius = 21.5f; // 7 px on screen: inside the 15 px slot with its shadow
    Canvas canvas(56, 56);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const float dx = px - centre;
            const float dy = py - centre;
            const float r = std::max(1.0e-3f, std::hypot(dx, dy));
            const float shadowR = std::hypot(dx, dy - 1.6f);
            Rgba out = withAlpha(kBlack, 0.55f * (1.0f - smoothstep(radius - 1.5f, radius + 4.5f, shadowR)));
            return over(withAlpha(screwHead(dx, dy, r, radius), coverage(r - radius)), out);
        });
    return canvas;
}

Canvas paintBezel()
{
    constexpr float w = 240.0f;
    constexpr float h = 180.0f;
    Canvas canvas(240, 180);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const auto outer = roundedRect(px, py, 4.0f, 4.0f, w - 4.0f, h - 4.0f, 18.0f);
            const auto window = roundedRect(px, py, 22.0f, 22.0f, w - 22.0f, h - 22.0f, 8.0f);
            const float t = py / h;
            float level = mix(0.26f, 0.17f, t);
            level += 0.12f * litness(outer.normal) * (1.0f - smoothstep(0.0f, 4.0f, -outer.distance));
            // The window's edge slopes down into the screen: lit where it faces the light.
            level -= 0.12f * litness(window.normal) * (1.0f - smoothstep(0.0f, 4.0f, window.distance));
            const float frame = coverage(outer.distance) * (1.0f - coverage(window.distance));
            const auto shadowEdge = roundedRect(px, py, 4.0f, 6.0f, w - 4.0f, h - 2.0f, 18.0f);
            const Rgba shadow =
                withAlpha(kBlack, 0.45f * (1.0f - smoothstep(-2.0f, 3.5f, shadowEdge.distance))
                                      * (1.0f - coverage(window.distance)));
            return over(withAlpha(grey(level), frame), shadow);
        });
    return canvas;
}

Canvas paintGlass()
{
    constexpr float w = 512.0f;
    constexpr float h = 320.0f;
    Canvas canvas(512, 320);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const auto e = roundedRect(px, py, 0.0f, 0.0f, w, h, 14.0f);
            const float inside = coverage(e.distance);
            // A broad diagonal reflection, a bright top edge and a dark inner vignette.
            const float diagonal = (px * 0.55f + py) / h;
            const float band = std::exp(-std::pow((diagonal - 0.55f) / 0.16f, 2.0f));
            const float topEdge = 1.0f - smoothstep(0.0f, 6.0f, py);
            const float vignette = 1.0f - smoothstep(0.0f, 26.0f, -e.distance);
            Rgba out = withAlpha(kBlack, 0.28f * vignette);
            out = over(withAlpha(kWhite, 0.07f * band + 0.16f * topEdge), out);
            return scaled(out, inside);
        });
    return canvas;
}

Canvas paintMeterGlow()
{
    Canvas canvas(512, 320);
    canvas.shadeSupersampled(
        [&](float px, float py)
        {
            const float u = (px - 256.0f) / 256.0f;
            const float v = (py - 160.0f) / 160.0f;
            const float d = u * u + v * v;
            const float alpha = 0.85f * std::exp(-d * 3.2f) * (1.0f - smoothstep(0.8f, 1.0f, std::sqrt(d)));
            return withAlpha(kWhite, alpha);
        });
    return canvas;
}

} // namespace artgen
