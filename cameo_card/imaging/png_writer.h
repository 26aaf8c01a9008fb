#pragma once
// A PNG writer for 8-bit RGBA that compresses on every core: the rows are cut
// into bands, each band is filtered and deflated by its own thread, and the
// pieces are joined into the single zlib stream the format requires (each
// band but the last ends on a sync flush, so they concatenate; the checksums
// are combined). The file records the sRGB colour space.

#include <cstdint>
#include <filesystem>
#include <string>

namespace cameo {

struct PngSettings {
  int compressionLevel = 2;  // zlib level
  int threads = 0;           // 0: one per core
};

// Encodes tightly packed straight RGBA rows, top row first.
std::string encodePngRgba8(const uint8_t* rgba, int width, int height, const PngSettings& settings = {});

// Encodes and writes to `file`, replacing it. Throws ImagingError naming the
// file and the reason.
void writePngRgba8(const std::filesystem::path& file, const uint8_t* rgba, int width, int height,
                   const PngSettings& settings = {});

}  // namespace cameo
