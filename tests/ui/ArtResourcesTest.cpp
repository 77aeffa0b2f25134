/*
 * Checks the images embedded in VeskaArt against a hand-written table of expected names, pixel
 * sizes and colour types. One test compares the generated name lists with the table index by
 * index, and another fetches each entry by resource name, reads its PNG header byte by byte and
 * then has JUCE decode it. The remaining tests cover the two lookups by name, including the names
 * they must refuse.
 */
#include "VeskaArt.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace
{

struct ArtEntry
{
    const char* resource;
    const char* file;
    int width;
    int height;
    int colourType; // PNG: 2 = RGB, 6 = RGBA
};

// The order matters, since entry i is compared with index i of both generated lists. Adding or
// removing an image means changing this table and both counts of 14 in the first test.
constexpr ArtEntry kArt[] = {
    { "bezel_png", "bezel.png", 240, 180, 6 },
    { "button_down_png", "button_down.png", 200, 64, 6 },
    { "button_up_png", "button_up.png", 200, 64, 6 },
    { "glass_png", "glass.png", 512, 320, 6 },
    { "knob3d_png", "knob3d.png", 400, 400, 6 },
    { "lamp_glow_png", "lamp_glow.png", 48, 48, 6 },
    { "lamp_off_png", "lamp_off.png", 48, 48, 6 },
    { "meterglow_png", "meterglow.png", 512, 320, 6 },
    { "powder_png", "powder.png", 1024, 1024, 2 },
    { "rack_knob_png", "rack_knob.png", 320, 320, 6 },
    { "rack_plate_png", "rack_plate.png", 256, 2000, 2 },
    { "recess2_png", "recess2.png", 320, 320, 6 },
    { "screw_png", "screw.png", 56, 56, 6 },
    { "wood2_png", "wood2.png", 96, 1600, 2 },
};

// PNG stores its integers most significant byte first: 00 00 01 90 gives 256 + 144 = 400. The
// casts come before the shifts because a byte of 0x80 or more, promoted to a signed int, would not
// fit after a shift by 24.
std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace

TEST(ArtResources, TablesListEveryFileInOrder)
{
    // Fatal on a mismatch, so the loop can't index past the end of a shorter list.
    ASSERT_EQ(VeskaArt::namedResourceListSize, 14);
    for (int i = 0; i < 14; ++i)
    {
        SCOPED_TRACE(kArt[i].resource);
        EXPECT_STREQ(VeskaArt::namedResourceList[i], kArt[i].resource);
        EXPECT_STREQ(VeskaArt::originalFilenames[i], kArt[i].file);
    }
}

// The painters scale by image size; a file of the wrong size or format would misplace every slice.
TEST(ArtResources, EachFileHasItsPixelSizeColourTypeAndDepth)
{
    for (const auto& entry : kArt)
    {
        SCOPED_TRACE(entry.resource);
        int size = -1;
        const auto* data =
            reinterpret_cast<const unsigned char*>(VeskaArt::getNamedResource(entry.resource, size));
        ASSERT_NE(data, nullptr);
        // The signature (8 bytes) and the whole IHDR chunk (25) take 33 bytes, so the fixed
        // offsets read below, up to 28, stay in bounds.
        ASSERT_GT(size, 33);

        constexpr unsigned char kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        EXPECT_EQ(std::memcmp(data, kSignature, 8), 0);
        EXPECT_EQ(std::memcmp(data + 12, "IHDR", 4), 0); // the header chunk comes first
        EXPECT_EQ(bigEndian32(data + 16), (std::uint32_t) entry.width);
        EXPECT_EQ(bigEndian32(data + 20), (std::uint32_t) entry.height);
        EXPECT_EQ(data[24], 8) << "bits per channel";
        EXPECT_EQ(data[25], entry.colourType);
        EXPECT_EQ(data[28], 0) << "interlaced";

        // Decoding goes beyond the header: damaged pixel data could still follow a correct IHDR.
        const auto image = juce::ImageCache::getFromMemory(data, size);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), entry.width);
        EXPECT_EQ(image.getHeight(), entry.height);
    }
}

TEST(ArtResources, LookupByResourceNameReturnsTheBytes)
{
    int size = -1;
    // Compares addresses, not contents: the lookup must return the embedded array itself. Starting
    // size at -1 shows that the call wrote it.
    EXPECT_EQ(VeskaArt::getNamedResource("screw_png", size), VeskaArt::screw_png);
    EXPECT_EQ(size, VeskaArt::screw_pngSize);

    size = -1;
    EXPECT_EQ(VeskaArt::getNamedResource("rack_plate_png", size), VeskaArt::rack_plate_png);
    EXPECT_EQ(size, VeskaArt::rack_plate_pngSize);
}

TEST(ArtResources, LookupRefusesOtherNames)
{
    // In turn: the file name instead of the resource name, empty, null, wrong case and a trailing
    // space.
    const char* const names[] = { "screw.png", "", nullptr, "SCREW_PNG", "screw_png " };
    for (const char* name : names)
    {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        int size = -1;
        EXPECT_EQ(VeskaArt::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

TEST(ArtResources, OriginalFilenameLookupIsExactAndCaseSensitive)
{
    EXPECT_STREQ(VeskaArt::getNamedResourceOriginalFilename("wood2_png"), "wood2.png");
    EXPECT_STREQ(VeskaArt::getNamedResourceOriginalFilename("bezel_png"), "bezel.png");
    EXPECT_EQ(VeskaArt::getNamedResourceOriginalFilename("WOOD2_PNG"), nullptr);
    // The key is the resource name, so even a valid file name finds nothing.
    EXPECT_EQ(VeskaArt::getNamedResourceOriginalFilename("wood2.png"), nullptr);
    EXPECT_EQ(VeskaArt::getNamedResourceOriginalFilename(""), nullptr);
}
