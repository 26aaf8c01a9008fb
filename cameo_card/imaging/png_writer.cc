#include "imaging/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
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
// Bands per thread: more bands even out uneven content at a few bytes each.
constexpr int kBandsPerThread = 2;

struct Band {
  int firstRow = 0;
  int rowCount = 0;
  std::unique_ptr<Bytef[]> compressed;  // not zero-filled: only the written part is touched
  size_t compressedLength = 0;
  uLong adler = 1;
  uLong filteredLength = 0;
  bool failed = false;
};

// Filters and deflates one band as raw deflate data. Every band but the last
// ends with a sync flush: byte-aligned and not final, so the next band's data
// can follow directly.
void compressBand(const uint8_t* rgba, int width, Band& band, bool isLast, int level) {
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.failed = true;
    return;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
  std::vector<uint8_t> filtered(rowBytes + 1);
  const size_t capacity = deflateBound(&stream, uLong((rowBytes + 1) * band.rowCount)) + 64;
  band.compressed = std::make_unique_for_overwrite<Bytef[]>(capacity);
  stream.next_out = band.compressed.get();
  stream.avail_out = uInt(capacity);
  for (int row = band.firstRow; row < band.firstRow + band.rowCount; ++row) {
    const uint8_t* current = rgba + size_t(row) * rowBytes;
    filtered[0] = kFilterUp;
    if (row == 0) {
      std::memcpy(filtered.data() + 1, current, rowBytes);
    } else {
      const uint8_t* above = current - rowBytes;
      for (size_t i = 0; i < rowBytes; ++i) filtered[i + 1] = uint8_t(current[i] - above[i]);
    }
    band.adler = adler32(band.adler, filtered.data(), uInt(filtered.size()));
    band.filteredLength += uLong(filtered.size());
    stream.next_in = filtered.data();
    stream.avail_in = uInt(filtered.size());
    const bool lastRow = row + 1 == band.firstRow + band.rowCount;
    const int flush = lastRow ? (isLast ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR || stream.avail_in != 0) {
      band.failed = true;
      return;
    }
  }
  band.compressedLength = capacity - stream.avail_out;
}

void appendUint32(std::string& out, uint32_t value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

void appendChunk(std::string& out, const char type[4], std::string_view data) {
  appendUint32(out, uint32_t(data.size()));
  const size_t typeAt = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data() + typeAt), data.size() + 4);
  appendUint32(out, uint32_t(crc));
}

}  // namespace

std::string encodePngRgba8(const uint8_t* rgba, int width, int height, const PngSettings& settings) {
  if (width <= 0 || height <= 0) throw ImagingError("cannot encode an empty PNG");
  const int threads = settings.threads > 0 ? settings.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  const int bandCount = std::min(height, threads * kBandsPerThread);
  std::vector<Band> bands(static_cast<size_t>(bandCount));
  for (int i = 0; i < bandCount; ++i) {
    bands[i].firstRow = int(int64_t(height) * i / bandCount);
    bands[i].rowCount = int(int64_t(height) * (i + 1) / bandCount) - bands[i].firstRow;
  }
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (int i = t; i < bandCount; i += threads)
          compressBand(rgba, width, bands[i], i + 1 == bandCount, settings.compressionLevel);
      });
  }

  size_t totalCompressed = 0;
  for (const Band& band : bands) {
    if (band.failed) throw ImagingError("PNG compression failed");
    totalCompressed += band.compressedLength;
  }

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(totalCompressed + 12 * (bands.size() + 6) + 64);
  std::string header;
  appendUint32(header, uint32_t(width));
  appendUint32(header, uint32_t(height));
  header += char(8);  // bits per sample
  header += char(6);  // colour type: RGBA
  header += '\0';     // deflate
  header += '\0';     // adaptive filtering
  header += '\0';     // not interlaced
  appendChunk(png, "IHDR", header);
  appendChunk(png, "sRGB", std::string_view("\0", 1));  // perceptual rendering intent

  // The zlib stream runs on across IDAT chunks: its header, a chunk per band,
  // and the checksum of all filtered bytes.
  const char zlibHeader[2] = {0x78, 0x01};  // deflate, 32K window; 0x7801 % 31 == 0
  appendChunk(png, "IDAT", std::string_view(zlibHeader, 2));
  uLong adler = 1;
  for (const Band& band : bands) {
    appendChunk(png, "IDAT", std::string_view(reinterpret_cast<const char*>(band.compressed.get()), band.compressedLength));
    adler = adler32_combine(adler, band.adler, z_off_t(band.filteredLength));
  }
  std::string checksum;
  appendUint32(checksum, uint32_t(adler));
  appendChunk(png, "IDAT", checksum);
  appendChunk(png, "IEND", {});
  return png;
}

void writePngRgba8(const std::filesystem::path& file, const uint8_t* rgba, int width, int height,
                   const PngSettings& settings) {
  const std::string png = encodePngRgba8(rgba, width, height, settings);
  // Replaced whole, so a failed write (a full disk) leaves no half image.
  try {
    writeFileAtomically(file, png);
  } catch (const FileWriteError& error) {
    throw ImagingError(std::string("cannot write PNG: ") + error.what());
  }
}

}  // namespace cameo
