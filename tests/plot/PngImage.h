#pragma once
// A minimal PNG reader for the figure tests: enough of the format to check
// what gnuplot's pngcairo terminal writes (8-bit RGB or RGBA, not
// interlaced), with its own DEFLATE decoder so the tests need no library.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quarnix::test {

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;                 ///< 3 (RGB) or 4 (RGBA)
    std::vector<std::uint8_t> pixels; ///< rows top to bottom, channels interleaved

    /// Distinct colours as 0xRRGGBB (alpha ignored).
    std::set<std::uint32_t> Colours() const;
};

/// The width and height of the IHDR chunk; throws std::runtime_error when the
/// bytes do not start with the PNG signature and an IHDR chunk.
void PngSize(const std::string& bytes, std::uint32_t& width, std::uint32_t& height);

/// Decodes a whole PNG (chunk CRCs and the zlib Adler-32 are checked); throws
/// std::runtime_error on anything it cannot read.
PngImage DecodePng(const std::string& bytes);

/// The zlib stream `data` inflated (RFC 1950 and 1951); throws on error.
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& data);

}  // namespace quarnix::test
