#pragma once
// A PNG writer for 8-bit RGBA that renders and compresses on every core: the
// rows are cut into bands, and each worker thread asks the row source for a
// band, filters it and deflates it. The pieces are joined into the single
// zlib stream the format requires (every band but the last ends on a sync
// flush, so they concatenate; their checksums are combined). Only a band per
// worker is held uncompressed at a time. The file records the sRGB colour
// space.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace cameo {

struct PngSettings {
  // zlib level 1: on 12-megapixel photographs and previews it is 10 to 15 %
  // faster than level 2 for files 3 to 4 % larger; the run-length strategy
  // was both slower and 40 % larger (measured with the "up" filter).
  int compressionLevel = 1;
  int threads = 0;           // 0: one per core
};

// Fills rowCount rows from firstRow (top row 0) as tightly packed straight
// RGBA into `out`. Called from several threads at once, for different rows.
using PngRowSource = std::function<void(int firstRow, int rowCount, uint8_t* out)>;

// Encodes and writes to `file`, replacing it whole: a failure part-way
// leaves no file behind. Throws ImagingError naming the file and the reason;
// an exception from the row source is passed on.
void writePngRgba8(const std::filesystem::path& file, int width, int height, const PngRowSource& rows,
                   const PngSettings& settings = {});

// Encodes rows held in memory (top row first) into PNG bytes.
std::string encodePngRgba8(const uint8_t* rgba, int width, int height, const PngSettings& settings = {});

}  // namespace cameo
