#include "imaging/png_writer.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "files/atomic_file.h"
#include "imaging/imaging_error.h"
#include "imaging/worker_pool.h"

namespace cameo {
namespace {

constexpr int kBytesPerPixel = 4;
constexpr uint8_t kFilterUp = 2;
// Bands per core, at least: more bands even out uneven content.
constexpr int kMinBandsPerCore = 4;
// Uncompressed bytes per band, at most. Each band starts with an empty
// history, which costs nothing measurable at this size.
constexpr size_t kMaxBandBytes = size_t(4) << 20;
// Rows are rendered, filtered and deflated this many bytes at a time, so
// that they are still in the core's cache when the compressor reads them.
constexpr size_t kChunkBytes = size_t(512) << 10;
constexpr int kMinChunkRows = 8;
// igzip level 1 against zlib level 1 with the up filter, on 12-megapixel
// photo layers: about four times faster and 2 % smaller. Level 0 is another
// fifth faster but 13 % larger; levels 2 and 3 are no faster than level 1
// and hardly smaller. On lettering over transparency it is some fifteen
// times faster than zlib's run-length matching for files within 2 %, so
// every layer is written the same way.
constexpr uint32_t kIgzipLevel = 1;

// How a piece of a band ends.
enum class PieceEnd {
  kMore,      // more of this band follows
  kSync,      // the band ends; byte-aligned and not final, so the next band can follow
  kFinal,     // the band ends the image's deflate stream
};

// Compressed bytes of one band; grows as needed without zero-filling.
class CompressedBytes {
 public:
  uint8_t* spare() { return bytes_.get() + length_; }
  size_t spareLength() const { return capacity_ - length_; }
  void ensureSpare(size_t wanted) {
    if (spareLength() >= wanted) return;
    const size_t capacity = std::max(capacity_ * 2, length_ + wanted);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (length_) std::memcpy(grown.get(), bytes_.get(), length_);
    bytes_ = std::move(grown);
    capacity_ = capacity;
  }
  void grew(size_t written) { length_ += written; }
  void clear() { length_ = 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), length_}; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

// Spare output to offer the compressor for `length` input bytes: enough for
// stored blocks (5 bytes per 64 KiB) and a block header, so that one call
// normally finishes.
size_t outputAllowance(size_t length) { return length + length / 1024 + 1024; }

// Raw deflate of one band, piece by piece, with igzip. A worker reuses one
// deflater from band to band and image to image, yet every band must come
// out as if compressed by a new one: the file's bytes may depend on its rows
// alone, never on which band or image a worker did before. isal_deflate_init
// resets the stream's flags and counters but neither its internal window
// buffer nor the level buffer (hash table, token buffer, histograms), and the
// spare room of a reused output buffer differs with what it held before; so
// each band starts from zeroed state and is offered output room that follows
// from its input alone.
class BandDeflater {
 public:
  BandDeflater() : levelBuffer_(std::make_unique<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT)) {}

  void startBand() {
    // Zeroing both costs some 20 microseconds against milliseconds per band.
    stream_ = isal_zstream{};
    std::memset(levelBuffer_.get(), 0, ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_init(&stream_);
    stream_.level = kIgzipLevel;
    stream_.level_buf = levelBuffer_.get();
    stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream_.gzip_flag = IGZIP_DEFLATE;
  }

  void deflate(const uint8_t* data, size_t length, PieceEnd end, CompressedBytes& out) {
    stream_.next_in = const_cast<uint8_t*>(data);
    stream_.avail_in = uint32_t(length);
    stream_.end_of_stream = end == PieceEnd::kFinal;
    stream_.flush = end == PieceEnd::kSync ? SYNC_FLUSH : NO_FLUSH;
    // igzip returns when the input is used up or the output is full; only
    // room left over shows that it has also written all it had pending.
    do {
      const size_t room = std::min<size_t>(outputAllowance(stream_.avail_in), UINT32_MAX);
      out.ensureSpare(room);
      stream_.next_out = out.spare();
      stream_.avail_out = uint32_t(room);
      const uint32_t offered = stream_.avail_out;
      if (isal_deflate(&stream_) != COMP_OK) throw ImagingError("PNG compression failed");
      out.grew(offered - stream_.avail_out);
    } while (stream_.avail_in != 0 || stream_.avail_out == 0);
    if (end == PieceEnd::kFinal && stream_.internal_state.state != ZSTATE_END)
      throw ImagingError("PNG compression did not finish");
  }

 private:
  isal_zstream stream_{};
  std::unique_ptr<uint8_t[]> levelBuffer_;
};

uint32_t crc32Of(uint32_t crc, std::string_view bytes) {
  if (bytes.empty()) return crc;
  // isa-l's reflected CRC-32 is the one PNG chunks carry (zlib's crc32).
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct Band {
  int firstRow = 0;
  int rowCount = 0;
  CompressedBytes compressed;
  uint32_t adler = 1;        // of the filtered bytes
  uLong filteredLength = 0;
  uint32_t chunkCrc = 0;     // of "IDAT" and the compressed bytes
  bool compressedAll = false;
};

// What one worker holds between bands.
struct Scratch {
  std::vector<uint8_t> rows;      // the row above, then the rows of a piece
  std::vector<uint8_t> filtered;  // the piece's rows, each after its filter type byte
  BandDeflater deflater;
};

// Memory the writer has used before, kept for the next image. Pages touched
// for the first time cost a fault each, far more than the work done in them
// on a virtual machine, and the layers are written one after another: the
// workers' buffers and the bands' output are the same sizes each time. Bands
// are written and handed back as soon as those above them are, so only a few
// per worker are ever held.
class Recycler {
 public:
  static Recycler& shared() {
    static Recycler recycler;
    return recycler;
  }
  std::unique_ptr<Scratch> scratch() {
    std::lock_guard lock(lock_);
    if (scratch_.empty()) return std::make_unique<Scratch>();
    std::unique_ptr<Scratch> taken = std::move(scratch_.back());
    scratch_.pop_back();
    return taken;
  }
  CompressedBytes output() {
    std::lock_guard lock(lock_);
    if (outputs_.empty()) return {};
    CompressedBytes taken = std::move(outputs_.back());
    outputs_.pop_back();
    taken.clear();
    return taken;
  }
  void giveBack(std::unique_ptr<Scratch> scratch) {
    std::lock_guard lock(lock_);
    scratch_.push_back(std::move(scratch));
  }
  void giveBack(CompressedBytes output) {
    std::lock_guard lock(lock_);
    outputs_.push_back(std::move(output));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<Scratch>> scratch_;
  std::vector<CompressedBytes> outputs_;
};

void filterRowsUp(const uint8_t* rows, const uint8_t* above, int rowCount, size_t rowBytes, uint8_t* out) {
  for (int r = 0; r < rowCount; ++r) {
    const uint8_t* row = rows + size_t(r) * rowBytes;
    uint8_t* to = out + size_t(r) * (rowBytes + 1);
    to[0] = kFilterUp;
    if (above == nullptr) {
      std::memcpy(to + 1, row, rowBytes);
    } else {
      for (size_t i = 0; i < rowBytes; ++i) to[i + 1] = uint8_t(row[i] - above[i]);
    }
    above = row;
  }
}

// Renders one band piece by piece (and the row above it, which the filter
// needs), filters and deflates it as raw deflate data.
void compressBand(const PngRowSource& source, int width, Band& band, bool isLast, Scratch& scratch,
                  const std::stop_token& stop) {
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  const int pieceRows = int(std::max<size_t>(kMinChunkRows, kChunkBytes / rowBytes));
  scratch.rows.resize(rowBytes * size_t(pieceRows + 1));
  scratch.filtered.resize((rowBytes + 1) * size_t(pieceRows));
  uint8_t* const aboveSlot = scratch.rows.data();
  uint8_t* const pieceSlot = aboveSlot + rowBytes;
  band.compressed = Recycler::shared().output();
  scratch.deflater.startBand();
  bool haveAbove = false;
  // The row above is a piece asked of the source like any other.
  if (stop.stop_requested()) throw ImagingError("PNG encoding stopped");
  if (band.firstRow > 0) {
    source(band.firstRow - 1, 1, aboveSlot);
    haveAbove = true;
  }
  const int endRow = band.firstRow + band.rowCount;
  for (int first = band.firstRow; first < endRow; first += pieceRows) {
    const int count = std::min(pieceRows, endRow - first);
    if (stop.stop_requested()) throw ImagingError("PNG encoding stopped");
    source(first, count, pieceSlot);
    filterRowsUp(pieceSlot, haveAbove ? aboveSlot : nullptr, count, rowBytes, scratch.filtered.data());
    std::memcpy(aboveSlot, pieceSlot + size_t(count - 1) * rowBytes, rowBytes);
    haveAbove = true;

    const size_t length = (rowBytes + 1) * size_t(count);
    band.adler = isal_adler32(band.adler, scratch.filtered.data(), length);
    band.filteredLength += uLong(length);
    const bool lastPiece = first + count == endRow;
    const PieceEnd end = !lastPiece ? PieceEnd::kMore : isLast ? PieceEnd::kFinal : PieceEnd::kSync;
    scratch.deflater.deflate(scratch.filtered.data(), length, end, band.compressed);
  }
  band.chunkCrc = crc32Of(crc32Of(0, "IDAT"), band.compressed.view());
}

void appendUint32(std::string& out, uint32_t value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

// A chunk's length, type, data and checksum, handed to `sink` in pieces so
// that big data is never copied. `crc` covers the type and data.
template <typename Sink>
void emitChunk(const Sink& sink, const char type[4], std::string_view data, uint32_t crc) {
  std::string head;
  appendUint32(head, uint32_t(data.size()));
  head.append(type, 4);
  std::string tail;
  appendUint32(tail, crc);
  sink(head);
  sink(data);
  sink(tail);
}

template <typename Sink>
void emitChunk(const Sink& sink, const char type[4], std::string_view data) {
  emitChunk(sink, type, data, crc32Of(crc32Of(0, std::string_view(type, 4)), data));
}

// Read once: the number the system reports may change while the process
// runs (processors taken offline), and the files must not.
int64_t coresForBands() {
  static const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

template <typename Sink>
void encode(int width, int height, const PngRowSource& source, const PngSettings& settings, const Sink& sink) {
  if (width <= 0 || height <= 0) throw ImagingError("cannot encode an empty PNG");
  // Bands are cut as for one worker per core, however many threads encode
  // them: a file's bytes do not depend on who makes it (one thread working
  // ahead makes the same file as every core at once).
  const int coreCount = int(std::clamp<int64_t>(height, 1, coresForBands()));
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  const int rowsPerBand = int(std::clamp<size_t>(kMaxBandBytes / rowBytes, 1, size_t(height)));
  const int bandCount =
      std::min(height, std::max(coreCount * kMinBandsPerCore, (height + rowsPerBand - 1) / rowsPerBand));
  std::vector<Band> bands(static_cast<size_t>(bandCount));
  for (int i = 0; i < bandCount; ++i) {
    bands[i].firstRow = int(int64_t(height) * i / bandCount);
    bands[i].rowCount = int(int64_t(height) * (i + 1) / bandCount) - bands[i].firstRow;
  }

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

  // The zlib stream runs on across IDAT chunks: its header, a chunk per band
  // in order, and the checksum of all filtered bytes.
  const char zlibHeader[2] = {0x78, 0x01};  // deflate, 32K window; 0x7801 % 31 == 0
  emitChunk(sink, "IDAT", std::string_view(zlibHeader, 2));
  uLong adler = 1;
  std::mutex writing;  // guards what follows, the sink and the bands' flags
  int nextToWrite = 0;
  // Under `writing`: writes every finished band whose predecessors are written.
  auto writeFinishedBands = [&] {
    for (; nextToWrite < bandCount && bands[nextToWrite].compressedAll; ++nextToWrite) {
      Band& band = bands[nextToWrite];
      emitChunk(sink, "IDAT", band.compressed.view(), band.chunkCrc);
      adler = adler32_combine(adler, band.adler, z_off_t(band.filteredLength));
      Recycler::shared().giveBack(std::move(band.compressed));
    }
  };
  // Each worker keeps its scratch from band to band, and hands it back for
  // the next image whether or not the bands all compressed.
  struct WorkersScratch {
    std::vector<std::unique_ptr<Scratch>> held;
    ~WorkersScratch() {
      for (std::unique_ptr<Scratch>& scratch : held)
        if (scratch) Recycler::shared().giveBack(std::move(scratch));
    }
  } scratches{std::vector<std::unique_ptr<Scratch>>(size_t(workerCount(bandCount, settings.threads)))};
  runInParallel(bandCount, settings.threads, [&](int64_t index, int worker) {
    std::unique_ptr<Scratch>& scratch = scratches.held[size_t(worker)];
    if (!scratch) scratch = Recycler::shared().scratch();
    compressBand(source, width, bands[size_t(index)], index + 1 == bandCount, *scratch, settings.stop);
    std::lock_guard lock(writing);
    bands[size_t(index)].compressedAll = true;
    writeFinishedBands();
  });
  std::string checksum;
  appendUint32(checksum, uint32_t(adler));
  emitChunk(sink, "IDAT", checksum);
  emitChunk(sink, "IEND", {});
}

}  // namespace

void writePngRgba8(const std::filesystem::path& file, int width, int height, const PngRowSource& rows,
                   const PngSettings& settings) {
  try {
    // Written unnamed: a run killed part-way leaves no temporary file
    // among the images.
    AtomicFileWriter out(file, WhileWritten::kUnnamed);
    encode(width, height, rows, settings, [&out](std::string_view piece) { out.append(piece); });
    out.commit();
  } catch (const FileWriteError& error) {
    throw ImagingError(std::string("cannot write PNG: ") + error.what());
  }
}

std::string encodePngRgba8(int width, int height, const PngRowSource& rows, const PngSettings& settings) {
  std::string png;
  // Room for the filtered bytes, more than compressed ones ever take: the
  // string then never moves as it grows (each move copied everything so far
  // into fresh pages, a fault per page). Room never written to costs no
  // memory.
  if (width > 0 && height > 0) png.reserve(size_t(height) * (size_t(width) * kBytesPerPixel + 1) + (size_t(64) << 10));
  encode(width, height, rows, settings, [&png](std::string_view piece) { png += piece; });
  return png;
}

std::string encodePngRgba8(const uint8_t* rgba, int width, int height, const PngSettings& settings) {
  const size_t rowBytes = size_t(width) * kBytesPerPixel;
  return encodePngRgba8(
      width, height,
      [&](int firstRow, int rowCount, uint8_t* out) {
        std::memcpy(out, rgba + size_t(firstRow) * rowBytes, size_t(rowCount) * rowBytes);
      },
      settings);
}

void writePngBytes(const std::filesystem::path& file, std::string_view png) {
  try {
    writeFileAtomically(file, png, WhileWritten::kUnnamed);
  } catch (const FileWriteError& error) {
    throw ImagingError(std::string("cannot write PNG: ") + error.what());
  }
}

}  // namespace cameo
