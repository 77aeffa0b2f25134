/*
 * Turns interleaved 8-bit samples into a complete PNG stream and, on request, saves it to disk.
 * The encoder emits the signature and then the IHDR, IDAT and IEND chunks in that order, each
 * framed with its length and CRC. Before compression every row is run through the five PNG filters
 * and the cheapest result is kept, and zlib then packs all the rows as one stream. No state is
 * kept between calls.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace artgen
{
namespace
{

// PNG stores integers most significant byte first. Shifting gives that order on any host: 256 is
// appended as 00 00 01 00.
void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Reads exactly four characters from type, so the string's terminator is not written. Empty data
// is valid and gives a length of 0 with a CRC over the type alone, as IEND needs.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    // An index, not a pointer, because the inserts below may reallocate the buffer.
    const auto typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and its data, not the length.
    const auto crc = crc32(0L, out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
    putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

// Picks the neighbour closest to a + b - c. Ties go to a, then b, then c, and a decoder relies on
// that same order. With a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6,
// and b is returned.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

/** One row filtered with PNG filter type `type` (0 None .. 4 Paeth). */
std::vector<std::uint8_t> filterRow(int type, const std::uint8_t* row, const std::uint8_t* prev, int rowBytes,
                                    int bpp)
{
    std::vector<std::uint8_t> out(static_cast<size_t>(rowBytes));
    for (int i = 0; i < rowBytes; ++i)
    {
        // The left neighbour is bpp bytes back, so red is predicted from red. Neighbours outside
        // the image count as 0.
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev != nullptr ? prev[i] : 0;
        const int c = (prev != nullptr && i >= bpp) ? prev[i - bpp] : 0;
        int predicted = 0;
        switch (type)
        {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // The sum is an int, so 255 + 255 does not wrap before it is halved.
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
        }
        // The difference is kept modulo 256: 3 predicted as 5 stores 254, and adding 5 back wraps
        // to 3.
        out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(row[i] - predicted);
    }
    return out;
}

/** Sum of the filtered bytes read as signed values: the usual heuristic for picking a row filter. */
long filterCost(const std::vector<std::uint8_t>& filtered)
{
    // A stored 254 costs 2, not 254, so small steps down are as cheap as small steps up.
    long cost = 0;
    for (const auto v : filtered)
        cost += std::abs(static_cast<int>(static_cast<std::int8_t>(v)));
    return cost;
}

// Each row is preceded by its filter type, so a row takes rowBytes + 1 bytes. The pixels must hold
// width * height * channels bytes, as rows are read through raw pointers.
std::vector<std::uint8_t> filteredScanlines(int width, int height, int channels,
                                            const std::vector<std::uint8_t>& pixels)
{
    const int rowBytes = width * channels;
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<size_t>((rowBytes + 1) * height));
    for (int y = 0; y < height; ++y)
    {
        const auto* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
        // Prediction uses the unfiltered row above, which is what a decoder has rebuilt by then.
        const auto* prev = y > 0 ? row - rowBytes : nullptr;
        int bestType = 0;
        auto best = filterRow(0, row, prev, rowBytes, channels);
        long bestCost = filterCost(best);
        for (int type = 1; type <= 4; ++type)
        {
            auto candidate = filterRow(type, row, prev, rowBytes, channels);
            const long cost = filterCost(candidate);
            // The strict comparison keeps the lower filter type on a tie, so an all-zero row stays
            // unfiltered.
            if (cost < bestCost)
            {
                bestCost = cost;
                bestType = type;
                best = std::move(candidate);
            }
        }
        raw.push_back(static_cast<std::uint8_t>(bestType));
        raw.insert(raw.end(), best.begin(), best.end());
    }
    return raw;
}

} // namespace

std::vector<std::uint8_t> encodePng(int width, int height, int channels,
                                    const std::vector<std::uint8_t>& pixels)
{
    std::vector<std::uint8_t> out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

    std::vector<std::uint8_t> header;
    putBigEndian32(header, static_cast<std::uint32_t>(width));
    putBigEndian32(header, static_cast<std::uint32_t>(height));
    header.push_back(8);                                                // bits per channel
    header.push_back(static_cast<std::uint8_t>(channels == 4 ? 6 : 2)); // RGBA or RGB
    header.push_back(0);                                                // deflate
    header.push_back(0);                                                // adaptive filtering
    header.push_back(0);                                                // not interlaced
    putChunk(out, "IHDR", header);

    const auto raw = filteredScanlines(width, height, channels, pixels);
    // Worst-case size on the way in; compress2 replaces it with the size it used, and the resize
    // drops the slack.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    packed.resize(packedSize);
    putChunk(out, "IDAT", packed);

    putChunk(out, "IEND", {});
    return out;
}

bool writePng(const std::string& path, int width, int height, int channels,
              const std::vector<std::uint8_t>& pixels)
{
    const auto bytes = encodePng(width, height, channels, pixels);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first so that it runs even after a short write. It also flushes buffered
    // data, so an error that shows up only then still gives false.
    return std::fclose(file) == 0 && ok;
}

} // namespace artgen
