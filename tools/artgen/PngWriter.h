#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace artgen
{

/** Writes an 8-bit-per-channel PNG (colour type 2 for 3 channels, 6 for 4). Returns false on I/O failure. */
bool writePng(const std::string& path, int width, int height, int channels,
              const std::vector<std::uint8_t>& pixels);

/** The complete PNG file bytes for the given rows of interleaved 8-bit samples. */
[[nodiscard]] std::vector<std::uint8_t> encodePng(int width, int height, int channels,
                                                  const std::vector<std::uint8_t>& pixels);

} // namespace artgen
