// matte_bench PHOTO [DUMP_FOLDER]: times the matte refinement and the
// foreground colour estimation on a photograph, at the size the program
// refines it (long side up to 2048 px), with the network's mask of the whole
// frame as the coarse probabilities. Prints the median of several runs. With
// DUMP_FOLDER, also writes the guide, the coarse and refined masks and the
// estimated foreground there as PGM/PPM files, for a look.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/image.h"
#include "segmentation/foreground_estimation.h"
#include "segmentation/mask_refinement.h"
#include "segmentation/matte_planes.h"
#include "segmentation/trimap.h"
#include "segmentation/person_segmenter.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

void writePnm(const fs::path& file, const uint8_t* bytes, int64_t width, int64_t height, int channels) {
  std::ofstream out(file, std::ios::binary);
  out << (channels == 1 ? "P5\n" : "P6\n") << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(bytes), std::streamsize(width * height * channels));
}

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Timing {
  double wallMs, cpuMs;  // medians
};

// Wall time, and the CPU time of all threads, which other processes on a
// busy machine disturb less.
template <typename Fn>
Timing median(int runs, Fn&& fn) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const double cpuStart = cpuMs();
    fn();
    cpu.push_back(cpuMs() - cpuStart);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: matte_bench PHOTO [DUMP_FOLDER]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::optional<cameo::Image> photo = cameo::Image::decode(bytes);
  if (!photo) {
    std::fprintf(stderr, "not a photograph: %s\n", argv[1]);
    return 1;
  }
  const double width = photo->extent().width, height = photo->extent().height;
  const int64_t longSide = int64_t(std::max(width, height));
  const double shrink =
      double(cameo::refinedGuideLongSide(longSide, int64_t(std::min(width, height)))) / double(longSide);
  const int guideWidth = int(std::lround(width * shrink)), guideHeight = int(std::lround(height * shrink));
  // The guide's decode, at this size and at half of it, once each: a decode
  // of a fresh image measures what a run pays.
  const Timing guideDecode = median(1, [&] { cameo::Image::decode(bytes)->renderRgb8(guideWidth, guideHeight); });
  const Timing halfDecode = median(1, [&] { cameo::Image::decode(bytes)->renderRgb8(guideWidth / 2, guideHeight / 2); });
  const cameo::RgbImage guide{guideWidth, guideHeight, photo->renderRgb8(guideWidth, guideHeight)};
  constexpr int kSide = cameo::PersonSegmenter::kInputSize;
  const cameo::RgbImage input{kSide, kSide, cameo::resampleRgb8(guide.pixels.data(), guideWidth, guideHeight, kSide, kSide)};
  cameo::PersonSegmenter segmenter = cameo::PersonSegmenter::load(CAMEO_BENCH_MODEL);
  const cameo::PersonMask coarse = segmenter.segment(input);

  cameo::PersonMask refined;
  cameo::RgbImage foreground;
  constexpr int kRuns = 7;
  const Timing refine = median(kRuns, [&] { refined = cameo::refineMask(coarse, guide); });
  // The search hands the matte its probability at the guide's size.
  const cameo::matte::Plane plane = cameo::matte::resample(
      [&](int64_t x, int64_t y) { return float(coarse.bytes[size_t(y * coarse.bytesPerRow + x)]); }, coarse.width,
      coarse.height, guideWidth, guideHeight);
  cameo::PersonMask probability{guideWidth, guideHeight, guideWidth, std::vector<uint8_t>(plane.values.size())};
  std::transform(plane.values.begin(), plane.values.end(), probability.bytes.begin(),
                 [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); });
  cameo::Trimap trimap;
  cameo::PersonMask matte;
  const Timing trimapTime = median(kRuns, [&] { trimap = cameo::makeTrimap(probability); });
  const Timing solveTime = median(kRuns, [&] { matte = cameo::solveMatte(trimap, guide); });
  const Timing colours = median(kRuns, [&] { foreground = cameo::estimateForeground(guide, refined); });
  std::printf("  guide decode %d x %d: %.1f ms (cpu %.1f); at half that size: %.1f ms (cpu %.1f)\n", guideWidth,
              guideHeight, guideDecode.wallMs, guideDecode.cpuMs, halfDecode.wallMs, halfDecode.cpuMs);
  std::printf("  photo %.0f x %.0f, refined at %d x %d (medians of %d; wall, and CPU of all threads)\n"
              "  refinement         %6.1f ms  cpu %6.1f ms\n"
              "  foreground colours %6.1f ms  cpu %6.1f ms\n"
              "  together           %6.1f ms  cpu %6.1f ms\n",
              width, height, guideWidth, guideHeight, kRuns, refine.wallMs, refine.cpuMs, colours.wallMs,
              colours.cpuMs, refine.wallMs + colours.wallMs, refine.cpuMs + colours.cpuMs);
  std::printf("  trimap             %6.1f ms  cpu %6.1f ms\n"
              "  matte in the band  %6.1f ms  cpu %6.1f ms\n",
              trimapTime.wallMs, trimapTime.cpuMs, solveTime.wallMs, solveTime.cpuMs);
  if (argc > 2) {
    const fs::path folder = argv[2];
    fs::create_directories(folder);
    writePnm(folder / "guide.ppm", guide.pixels.data(), guideWidth, guideHeight, 3);
    writePnm(folder / "coarse.pgm", coarse.bytes.data(), coarse.width, coarse.height, 1);
    writePnm(folder / "refined.pgm", refined.bytes.data(), refined.width, refined.height, 1);
    writePnm(folder / "foreground.ppm", foreground.pixels.data(), foreground.width, foreground.height, 3);
  }
  return 0;
}
