#pragma once
// The one PNG writer of the program, for 8-bit RGBA, rendering and
// compressing on every core: the rows are cut into bands, and each worker
// thread asks the row source for its band a few rows at a time, filters them
// and deflates them while they are still in cache. The pieces are joined into
// the single zlib stream the format requires (every band but the last ends on
// a sync flush, so they concatenate; their checksums are combined). Only a
// few rows per worker are held uncompressed at a time. The file records the
// sRGB colour space.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace cameo {

// Rows are filtered with "up", which on photographs is as small as the
// adaptive choice at fast deflate levels and costs one subtraction per byte,
// and deflated with igzip (Intel ISA-L), several times faster than zlib.
struct PngSettings {
  int threads = 0;  // 0: one per core
  // Once a stop is requested, the encoder ends at its next piece of rows
  // with ImagingError: for work done ahead that may turn out unwanted.
  std::stop_token stop;
};

// Fills rowCount rows from firstRow (top row 0) as tightly packed straight
// RGBA into `out`. Called from several threads at once, for different rows.
using PngRowSource = std::function<void(int firstRow, int rowCount, uint8_t* out)>;

// Encodes and writes to `file`, replacing it whole: a failure part-way
// leaves no file behind. Throws ImagingError naming the file and the reason;
// an exception from the row source is passed on.
void writePngRgba8(const std::filesystem::path& file, int width, int height, const PngRowSource& rows,
                   const PngSettings& settings = {});

// Encodes into PNG bytes in memory: the bytes writePngRgba8 would write.
std::string encodePngRgba8(int width, int height, const PngRowSource& rows, const PngSettings& settings = {});

// Encodes rows held in memory (top row first) into PNG bytes.
std::string encodePngRgba8(const uint8_t* rgba, int width, int height, const PngSettings& settings = {});

// Writes PNG bytes encoded before to `file`, replacing it whole, with the
// errors writePngRgba8 throws.
void writePngBytes(const std::filesystem::path& file, std::string_view png);

}  // namespace cameo
