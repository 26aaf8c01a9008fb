// Runs the people detector on photographs and prints, per photograph, the
// best person score, the best score of any other class, the boxes kept at
// the person threshold, and the times of the shrinking decode and of the
// detector (the fastest of REPEAT runs). Usage:
//   people_detector_eval [--threads N] [--repeat N] [--min SCORE] [--peer SELFIE.tflite] MODEL.json PHOTO...
// With --peer, the segmentation network's CPU time on a 256 x 256 image is
// measured the same way first, as the baseline for the detector's.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <fstream>
#include <memory>
#include <sstream>

#include "imaging/image.h"
#include "segmentation/people_detector.h"
#include "segmentation/person_segmenter.h"

// CPU time of the calling thread: on a shared machine it counts only our
// own work, which wall time does not (the engine's threads are not counted).
static double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int main(int argc, char** argv) {
  size_t threads = 1;
  int repeat = 1;
  float minScore = cameo::PeopleDetector::kPersonThreshold;
  std::string peerModel;
  while (argc > 2 && std::string(argv[1]).rfind("--", 0) == 0) {
    if (std::string(argv[1]) == "--threads") threads = size_t(std::atoi(argv[2]));
    if (std::string(argv[1]) == "--repeat") repeat = std::max(1, std::atoi(argv[2]));
    if (std::string(argv[1]) == "--min") minScore = float(std::atof(argv[2]));
    if (std::string(argv[1]) == "--peer") peerModel = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODEL.json PHOTO...\n", argv[0]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  cameo::initImaging();
  auto loadStart = Clock::now();
  cameo::PeopleDetector detector = cameo::PeopleDetector::load(argv[1], threads);
  std::printf("model loaded and compiled in %.1f ms\n", ms(Clock::now() - loadStart));
  if (!peerModel.empty()) {
    cameo::PersonSegmenter segmenter = cameo::PersonSegmenter::load(peerModel);
    cameo::RgbImage square{256, 256, std::vector<uint8_t>(256 * 256 * 3, 128)};
    double fastestCpu = 1e30;
    for (int r = 0; r < std::max(repeat, 2); ++r) {
      double cpuStart = threadCpuMs();
      segmenter.segment(square);
      if (r > 0) fastestCpu = std::min(fastestCpu, threadCpuMs() - cpuStart);
    }
    std::printf("segmentation network (peer), 256 x 256: %.1f ms CPU\n", fastestCpu);
  }
  std::printf("%-44s %6s %6s %5s %8s %8s %8s  boxes\n", "photo", "person", "other", "count", "decode", "detect",
              "cpu");
  for (int i = 2; i < argc; ++i) {
    std::ifstream stream(argv[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    auto photo = cameo::Image::decode(std::make_shared<const std::string>(bytes.str()));
    if (!photo) {
      std::printf("%-44s not a photograph\n", argv[i]);
      continue;
    }
    auto decodeStart = Clock::now();
    const auto extent = photo->extent();
    const double shrink = double(cameo::PeopleDetector::kInputSize) / std::max(extent.width, extent.height);
    const int width = std::max(1, int(std::lround(extent.width * shrink)));
    const int height = std::max(1, int(std::lround(extent.height * shrink)));
    cameo::RgbImage image{width, height, photo->renderRgb8(width, height)};
    auto detectStart = Clock::now();
    cameo::PeopleDetections found = detector.detect(image, minScore);
    Clock::duration fastest = Clock::now() - detectStart;
    double fastestCpu = 1e30;
    for (int r = 1; r < repeat; ++r) {
      auto start = Clock::now();
      double cpuStart = threadCpuMs();
      found = detector.detect(image, minScore);
      fastestCpu = std::min(fastestCpu, threadCpuMs() - cpuStart);
      fastest = std::min(fastest, Clock::now() - start);
    }
    std::string name = argv[i];
    if (name.size() > 44) name = "..." + name.substr(name.size() - 41);
    std::printf("%-44s %6.3f %6.3f %5zu %6.1fms %6.1fms %6.1fms ", name.c_str(), found.bestPersonScore,
                found.bestOtherScore, found.people.size(), ms(detectStart - decodeStart), ms(fastest),
                repeat > 1 ? fastestCpu : 0.0);
    for (const auto& b : found.people) {
      std::printf(" [%.0f,%.0f,%.0f,%.0f %.2f]", b.x0 / shrink, b.y0 / shrink, b.x1 / shrink, b.y1 / shrink, b.score);
    }
    std::printf("\n");
  }
  return 0;
}
