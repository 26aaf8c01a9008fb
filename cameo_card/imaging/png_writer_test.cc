#include "imaging/png_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <zlib.h>
#include <unistd.h>

#include "imaging/image.h"
#include "imaging/png_reference_decoder.h"
#include "imaging/worker_pool.h"

namespace cameo {
namespace {

// Every chunk's CRC covers its type and data; some decoders skip checking
// the last ones, so check them all here.
void expectChunkChecksumsValid(const std::string& png) {
  ASSERT_EQ(png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
  auto readUint32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  std::string lastType;
  for (size_t at = 8; at < png.size();) {
    ASSERT_LE(at + 12, png.size());
    const uint32_t length = readUint32(at);
    ASSERT_LE(at + 12 + length, png.size());
    lastType = png.substr(at + 4, 4);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(4 + length));
    EXPECT_EQ(readUint32(at + 8 + length), uint32_t(crc)) << "chunk " << lastType << " at " << at;
    at += 12 + length;
  }
  EXPECT_EQ(lastType, "IEND");
}

// Whatever the band split, libpng reads back exactly the pixels.
TEST(PngWriter, RoundTripsThroughAStandardDecoder) {
  struct Case {
    const char* name;
    int width, height, threads;
    bool noise;  // incompressible: the deflater falls back to stored blocks
  };
  const Case cases[] = {
      {"one row, one thread", 7, 1, 1, false},
      {"more bands than rows", 5, 3, 4, false},
      {"odd size, two threads", 333, 101, 2, false},
      {"many threads", 64, 257, 8, false},
      {"pieces within bands, one thread", 1500, 300, 1, false},
      {"pieces within bands, three threads", 1500, 300, 3, false},
      {"noise", 900, 400, 2, true},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgba(size_t(c.width) * c.height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(c.noise || i % 97 < 40 ? random() : i / 13);
    const std::string png = encodePngRgba8(rgba.data(), c.width, c.height, {c.threads});
    expectChunkChecksumsValid(png);
    const std::optional<DecodedPng> back = decodePngWithLibpng(png);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_TRUE(back->rgba == rgba);
  }
}

// Work made ahead on one core must give the file the writer would have
// written on every core: the bytes depend on the rows alone, not on the
// threads, nor on what the writer's reused buffers held before (another
// image, incompressible or not, of another width, on other threads).
TEST(PngWriter, SameBytesWhateverThreadsEncodeAndWhateverWentBefore) {
  const int width = 1500, height = 700;  // several bands and pieces per band
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  std::mt19937 random(11);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 89 < 30 ? random() : i / 7);
  std::vector<uint8_t> noise(size_t(2300) * 900 * 4);
  for (uint8_t& byte : noise) byte = uint8_t(random());
  std::vector<uint8_t> flat(size_t(611) * 333 * 4, 9);
  const std::string everyCore = encodePngRgba8(rgba.data(), width, height);

  struct Before {
    const char* name;
    const std::vector<uint8_t>* rgba;
    int width, height, threads;
  };
  const Before befores[] = {
      {"nothing", nullptr, 0, 0, 0},
      {"noise, every core", &noise, 2300, 900, 0},
      {"noise, three threads", &noise, 2300, 900, 3},
      {"flat, one thread", &flat, 611, 333, 1},
      {"itself, five threads", &rgba, width, height, 5},
  };
  // Under the address sanitizer's runtime (its allocator and interceptors)
  // igzip's level-1 compressor now and then builds other, equally valid
  // Huffman tables for the same band: 6 to 9 distinct files in 15 encodes on
  // 15 threads, none with the normal runtime, none at level 0, with every
  // buffer it is given zeroed. There the files must still hold the same
  // pixels; everywhere else the same bytes.
#if defined(__SANITIZE_ADDRESS__)
  const auto same = [&](const std::string& png) {
    const std::optional<DecodedPng> back = decodePngWithLibpng(png);
    return back.has_value() && back->rgba == rgba;
  };
  ASSERT_TRUE(same(everyCore));
#else
  const auto same = [&](const std::string& png) { return png == everyCore; };
#endif
  for (const Before& before : befores) {
    for (int threads : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(before.name) + ", then " + std::to_string(threads) + " threads");
      if (before.rgba) encodePngRgba8(before.rgba->data(), before.width, before.height, {before.threads});
      EXPECT_TRUE(same(encodePngRgba8(rgba.data(), width, height, {threads})));
    }
  }
  const WorkerLimit oneCore(1);
  EXPECT_TRUE(same(encodePngRgba8(rgba.data(), width, height)));
}

TEST(PngWriter, StopsWhenAskedWithAnError) {
  std::stop_source stop;
  int piecesAsked = 0;
  const auto source = [&](int, int rowCount, uint8_t* out) {
    if (++piecesAsked == 2) stop.request_stop();
    std::memset(out, 3, size_t(rowCount) * 4000 * 4);
  };
  EXPECT_THROW(encodePngRgba8(4000, 3000, source, {1, stop.get_token()}), ImagingError);
  EXPECT_EQ(piecesAsked, 2) << "no piece is asked for after the stop";
}

TEST(PngWriter, FailuresLeaveNoFile) {
  const auto source = [](int, int rowCount, uint8_t* out) { std::memset(out, 7, size_t(rowCount) * 4); };
  EXPECT_THROW(writePngRgba8("/nonexistent-folder/x.png", 1, 1, source), ImagingError);

  // A row source that fails part-way: its error comes through, nothing is written.
  const auto dir = std::filesystem::temp_directory_path() / ("png_writer_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto failing = [](int firstRow, int rowCount, uint8_t* out) {
    if (firstRow > 50) throw ImagingError("render failed at row " + std::to_string(firstRow));
    std::memset(out, 1, size_t(rowCount) * 16);
  };
  EXPECT_THROW(writePngRgba8(dir / "x.png", 4, 100, failing), ImagingError);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cameo
