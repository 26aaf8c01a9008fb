#include "imaging/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "files/atomic_file.h"
#include "imaging/image.h"

namespace cameo {
namespace {

constexpr int kBytesPerPixel = 4;
// The "up" filter: cheap to compute and, on photographs, as small as the
// adaptive choice at the fast zlib levels (measured on 12-megapixel JPEGs).
constexpr uint8_t kFilterUp = 2;
// Bands per worker, at least: more bands even out uneven content.
constexpr int kMinBandsPerThread = 2;
// Uncompressed bytes per band, at most: bounds what a worker holds.
constexpr size_t kMaxBandBytes = size_t(16) << 20;

struct Band {
  int firstRow = 0;
  int rowCount = 0;
  std::unique_ptr<Bytef[]> compressed;  // not zero-filled: only the written part is touched
  size_t compressedLength = 0;
  uLong adler = 1;
  uLong filteredLength = 0;
  std::exception_ptr error;
};

// Renders one band (and the row above it, which the filter needs), filters
// and deflates it as raw deflate data. Every band but the last ends with a
// sync flush: byte-aligned and not final, so the next band's data can follow.
void compressBand(const PngRowSource& source, int width, Band& band, bool isLast, const PngSettings& settings,
                  std::vector<uint8_t>& rows) {
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  const int firstRendered = std::max(0, band.firstRow - 1);
  const int renderedRows = band.firstRow + band.rowCount - firstRendered;
  rows.resize(rowBytes * renderedRows);
  source(firstRendered, renderedRows, rows.data());

  z_stream stream{};
  if (deflateInit2(&stream, settings.compressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ImagingError("PNG compression could not start");
  std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
  std::vector<uint8_t> filtered(rowBytes + 1);
  const size_t capacity = deflateBound(&stream, uLong((rowBytes + 1) * band.rowCount)) + 64;
  band.compressed = std::make_unique_for_overwrite<Bytef[]>(capacity);
  stream.next_out = band.compressed.get();
  stream.avail_out = uInt(capacity);
  for (int row = band.firstRow; row < band.firstRow + band.rowCount; ++row) {
    const uint8_t* current = rows.data() + size_t(row - firstRendered) * rowBytes;
    filtered[0] = kFilterUp;
    if (row == 0) {
      std::memcpy(filtered.data() + 1, current, rowBytes);
    } else {
      const uint8_t* above = current - rowBytes;
      for (size_t i = 0; i < rowBytes; ++i) filtered[i + 1] = uint8_t(current[i] - above[i]);
    }
    band.adler = adler32_z(band.adler, filtered.data(), filtered.size());
    band.filteredLength += uLong(filtered.size());
    stream.next_in = filtered.data();
    stream.avail_in = uInt(filtered.size());
    const bool lastRow = row + 1 == band.firstRow + band.rowCount;
    const int flush = lastRow ? (isLast ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR || stream.avail_in != 0) throw ImagingError("PNG compression failed");
    if (lastRow && isLast && status != Z_STREAM_END) throw ImagingError("PNG compression did not finish");
  }
  band.compressedLength = capacity - stream.avail_out;
}

void appendUint32(std::string& out, uint32_t value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

// A chunk's length, type, data and checksum, handed to `sink` in pieces so
// that big data is never copied.
template <typename Sink>
void emitChunk(const Sink& sink, const char type[4], std::string_view data) {
  std::string head;
  appendUint32(head, uint32_t(data.size()));
  head.append(type, 4);
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type), 4);
  // An empty view may have a null pointer, and zlib answers a null buffer
  // with its initial value rather than the running checksum.
  if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  std::string tail;
  appendUint32(tail, uint32_t(crc));
  sink(head);
  sink(data);
  sink(tail);
}

template <typename Sink>
void encode(int width, int height, const PngRowSource& source, const PngSettings& settings, const Sink& sink) {
  if (width <= 0 || height <= 0) throw ImagingError("cannot encode an empty PNG");
  const int threads = settings.threads > 0 ? settings.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  const int rowsPerBand = int(std::clamp<size_t>(kMaxBandBytes / rowBytes, 1, size_t(height)));
  const int bandCount = std::min(height, std::max(threads * kMinBandsPerThread, (height + rowsPerBand - 1) / rowsPerBand));
  std::vector<Band> bands(static_cast<size_t>(bandCount));
  for (int i = 0; i < bandCount; ++i) {
    bands[i].firstRow = int(int64_t(height) * i / bandCount);
    bands[i].rowCount = int(int64_t(height) * (i + 1) / bandCount) - bands[i].firstRow;
  }
  std::atomic<int> nextBand{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < std::min(threads, bandCount); ++t)
      workers.emplace_back([&] {
        std::vector<uint8_t> rows;
        for (int i = nextBand++; i < bandCount; i = nextBand++) {
          try {
            compressBand(source, width, bands[i], i + 1 == bandCount, settings, rows);
          } catch (...) {
            bands[i].error = std::current_exception();
          }
        }
      });
  }
  for (const Band& band : bands)
    if (band.error) std::rethrow_exception(band.error);

  sink(std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string header;
  appendUint32(header, uint32_t(width));
  appendUint32(header, uint32_t(height));
  header += char(8);  // bits per sample
  header += char(6);  // colour type: RGBA
  header += '\0';     // deflate
  header += '\0';     // adaptive filtering
  header += '\0';     // not interlaced
  emitChunk(sink, "IHDR", header);
  emitChunk(sink, "sRGB", std::string_view("\0", 1));  // perceptual rendering intent

  // The zlib stream runs on across IDAT chunks: its header, a chunk per band,
  // and the checksum of all filtered bytes.
  const char zlibHeader[2] = {0x78, 0x01};  // deflate, 32K window; 0x7801 % 31 == 0
  emitChunk(sink, "IDAT", std::string_view(zlibHeader, 2));
  uLong adler = 1;
  for (const Band& band : bands) {
    emitChunk(sink, "IDAT", std::string_view(reinterpret_cast<const char*>(band.compressed.get()), band.compressedLength));
    adler = adler32_combine(adler, band.adler, z_off_t(band.filteredLength));
  }
  std::string checksum;
  appendUint32(checksum, uint32_t(adler));
  emitChunk(sink, "IDAT", checksum);
  emitChunk(sink, "IEND", {});
}

}  // namespace

void writePngRgba8(const std::filesystem::path& file, int width, int height, const PngRowSource& rows,
                   const PngSettings& settings) {
  try {
    AtomicFileWriter out(file);
    encode(width, height, rows, settings, [&out](std::string_view piece) { out.append(piece); });
    out.commit();
  } catch (const FileWriteError& error) {
    throw ImagingError(std::string("cannot write PNG: ") + error.what());
  }
}

std::string encodePngRgba8(const uint8_t* rgba, int width, int height, const PngSettings& settings) {
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  std::string png;
  encode(
      width, height,
      [&](int firstRow, int rowCount, uint8_t* out) {
        std::memcpy(out, rgba + size_t(firstRow) * rowBytes, size_t(rowCount) * rowBytes);
      },
      settings, [&png](std::string_view piece) { png += piece; });
  return png;
}

}  // namespace cameo
