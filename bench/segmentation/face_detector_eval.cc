// Runs a face detection network on photographs and prints, per photograph,
// how many faces score at least each of a few thresholds, the best score,
// the faces kept at the lowest threshold (boxes in the photograph's pixels,
// and the roll each face is read to have, in degrees, as faceRoll reads it:
// 90 with the top of the head towards the right) and the time of one
// detection (the fastest of REPEAT runs, wall and CPU).
// Usage:
//   face_detector_eval [--repeat N] [--side PX] [--turn 90|180|270] [--tiles N] [--draw DIR] MODEL.tflite PHOTO...
// Each photograph is shrunk to a long side of PX (416, what the people
// detector sees, by default) and turned clockwise by --turn degrees first.
// With --tiles N, the network looks at N x N overlapping tiles of the
// shrunk photograph instead of the whole (pass a larger --side with it) and
// the faces of all tiles are merged; the time is that of all the looks.
// With --draw, the shrunk photograph is written to DIR/<name>.ppm with the
// faces kept at the lowest threshold outlined (red boxes, the eyes green,
// the mouth blue), to see what was found.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "imaging/image.h"
#include "person/face_proposals.h"
#include "segmentation/face_decoding.h"
#include "segmentation/face_detector.h"

namespace {

// Score thresholds counted per photograph.
constexpr float kThresholds[] = {0.3f, 0.5f, 0.6f, 0.7f, 0.8f};
constexpr float kLowest = kThresholds[0];

// CPU time of the calling thread: on a shared machine it counts only our
// own work, which wall time does not.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The image turned clockwise by quarter turns.
cameo::RgbImage turned(const cameo::RgbImage& image, int quarterTurns) {
  cameo::RgbImage result = image;
  for (int turn = 0; turn < quarterTurns; ++turn) {
    const cameo::RgbImage source = result;
    result.width = source.height;
    result.height = source.width;
    for (int64_t y = 0; y < source.height; ++y)
      for (int64_t x = 0; x < source.width; ++x)
        for (int64_t c = 0; c < 3; ++c)
          result.pixels[size_t((x * result.width + (result.width - 1 - y)) * 3 + c)] =
              source.pixels[size_t((y * source.width + x) * 3 + c)];
  }
  return result;
}

// The faces of tiles x tiles overlapping tiles, each a third larger than
// its share of the image, merged as one look's faces are.
std::vector<cameo::DetectedFace> detectInTiles(cameo::FaceDetector& detector, const cameo::RgbImage& image, int tiles) {
  constexpr double kTileOverlap = 1.0 / 3.0;
  const int64_t tileWidth = int64_t(double(image.width) / tiles * (1 + kTileOverlap));
  const int64_t tileHeight = int64_t(double(image.height) / tiles * (1 + kTileOverlap));
  std::vector<cameo::DetectedFace> all;
  for (int row = 0; row < tiles; ++row) {
    for (int col = 0; col < tiles; ++col) {
      const int64_t left = (image.width - tileWidth) * col / std::max(1, tiles - 1);
      const int64_t top = (image.height - tileHeight) * row / std::max(1, tiles - 1);
      cameo::RgbImage tile{tileWidth, tileHeight, std::vector<uint8_t>(size_t(tileWidth * tileHeight * 3))};
      for (int64_t y = 0; y < tileHeight; ++y)
        std::copy_n(&image.pixels[size_t(((top + y) * image.width + left) * 3)], tileWidth * 3,
                    &tile.pixels[size_t(y * tileWidth * 3)]);
      for (cameo::DetectedFace face : detector.detect(tile, kLowest)) {
        face.x0 += float(left), face.x1 += float(left), face.y0 += float(top), face.y1 += float(top);
        for (cameo::FacePoint& point : face.keypoints) point.x += float(left), point.y += float(top);
        all.push_back(face);
      }
    }
  }
  return cameo::mergeOverlappingFaces(std::move(all), cameo::FaceDetector::kOverlapLimit);
}

// Outlines each face and marks its eyes and mouth, then writes a binary PPM.
void drawFaces(cameo::RgbImage image, const std::vector<cameo::DetectedFace>& faces, const std::string& file) {
  auto paint = [&](double x, double y, uint8_t r, uint8_t g, uint8_t b) {
    const int64_t px = int64_t(x), py = int64_t(y);
    if (px < 0 || py < 0 || px >= image.width || py >= image.height) return;
    uint8_t* pixel = &image.pixels[size_t((py * image.width + px) * 3)];
    pixel[0] = r, pixel[1] = g, pixel[2] = b;
  };
  for (const cameo::DetectedFace& f : faces) {
    for (double t = 0; t <= 1; t += 0.5 / std::max(1.0f, f.width() + f.height())) {
      for (double edge : {0.0, 1.0}) {
        paint(f.x0 + t * f.width(), f.y0 + edge * f.height(), 255, 0, 0);
        paint(f.x0 + edge * f.width(), f.y0 + t * f.height(), 255, 0, 0);
      }
    }
    const struct { size_t point; uint8_t r, g, b; } marks[] = {
        {cameo::kRightEye, 0, 255, 0}, {cameo::kLeftEye, 0, 255, 0}, {cameo::kMouth, 0, 0, 255}};
    for (const auto& mark : marks)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          paint(f.keypoints[mark.point].x + dx, f.keypoints[mark.point].y + dy, mark.r, mark.g, mark.b);
  }
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1, side = 416, quarterTurns = 0, tiles = 1;
  std::string drawFolder;
  while (argc > 2 && std::string(argv[1]).rfind("--", 0) == 0) {
    const std::string option = argv[1];
    if (option == "--repeat") repeat = std::max(1, std::atoi(argv[2]));
    else if (option == "--side") side = std::max(16, std::atoi(argv[2]));
    else if (option == "--turn") quarterTurns = (std::atoi(argv[2]) / 90) % 4;
    else if (option == "--draw") drawFolder = argv[2];
    else if (option == "--tiles") tiles = std::max(1, std::atoi(argv[2]));
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--repeat N] [--side PX] [--turn DEGREES] [--tiles N] [--draw DIR] MODEL.tflite PHOTO...\n", argv[0]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  cameo::initImaging();
  const auto loadStart = Clock::now();
  cameo::FaceDetector detector = cameo::FaceDetector::load(argv[1]);
  std::printf("%s (%lld px input) loaded and compiled in %.1f ms; photographs at a long side of %d, turned %d degrees\n",
              argv[1], static_cast<long long>(detector.inputSize()), ms(Clock::now() - loadStart), side, 90 * quarterTurns);
  std::printf("%-40s", "photo");
  for (float threshold : kThresholds) std::printf("  >=%.1f", threshold);
  std::printf("   best %8s %8s  faces >= %.1f\n", "wall", "cpu", kLowest);
  for (int i = 2; i < argc; ++i) {
    std::ifstream stream(argv[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    auto photo = cameo::Image::decode(std::make_shared<const std::string>(bytes.str()));
    if (!photo) {
      std::printf("%-40s not a photograph\n", argv[i]);
      continue;
    }
    const auto extent = photo->extent();
    const double shrink = double(side) / std::max(extent.width, extent.height);
    const int width = std::max(1, int(std::lround(extent.width * shrink)));
    const int height = std::max(1, int(std::lround(extent.height * shrink)));
    const cameo::RgbImage image = turned(cameo::RgbImage{width, height, photo->renderRgb8(width, height)}, quarterTurns);
    std::vector<cameo::DetectedFace> faces;
    double fastest = 1e30, fastestCpu = 1e30;
    for (int r = 0; r < repeat; ++r) {
      const auto start = Clock::now();
      const double cpuStart = threadCpuMs();
      faces = tiles == 1 ? detector.detect(image, kLowest) : detectInTiles(detector, image, tiles);
      fastestCpu = std::min(fastestCpu, threadCpuMs() - cpuStart);
      fastest = std::min(fastest, ms(Clock::now() - start));
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-40s", name.size() > 40 ? (name.substr(0, 37) + "...").c_str() : name.c_str());
    for (float threshold : kThresholds) {
      std::printf("  %5zu", size_t(std::count_if(faces.begin(), faces.end(),
                                                  [&](const cameo::DetectedFace& f) { return f.score >= threshold; })));
    }
    if (!drawFolder.empty()) drawFaces(image, faces, drawFolder + "/" + name.substr(0, name.find_last_of('.')) + ".ppm");
    std::printf("  %5.2f %6.1fms %6.1fms ", faces.empty() ? 0.0f : faces[0].score, fastest, fastestCpu);
    for (const cameo::DetectedFace& f : faces) {
      std::printf(" [%.0f,%.0f %.0fx%.0f %.2f %+.0fdeg]", f.x0 / shrink, f.y0 / shrink, f.width() / shrink,
                  f.height() / shrink, f.score, cameo::faceRoll(f) * 180 / std::numbers::pi);
    }
    std::printf("\n");
  }
  return 0;
}
