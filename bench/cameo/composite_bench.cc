// composite_bench PHOTO WORKDIR [ROUNDS]: the making of a card's images
// alone. The person is found once; then, each round, the layers' recipes
// are made afresh, what the program makes ahead during the person search is
// made (timed on its own: "ahead"), and the four images are written into
// WORKDIR/round-N ("compositing"). Prints each round's wall and CPU time
// (all threads, user + system) and the medians. CPU time is the figure to
// compare on a busy machine: it hardly moves with what the neighbours run.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/cameo_pass.h"
#include "layers/layers.h"
#include "person/find_person.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: composite_bench PHOTO WORKDIR [ROUNDS]\n");
    return 2;
  }
  const fs::path work = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  fs::remove_all(work);
  fs::create_directories(work);
  std::ifstream in(argv[1], std::ios::binary);
  auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::optional<cameo::Image> photograph = cameo::Image::decode(bytes);
  if (!photograph) {
    std::fprintf(stderr, "%s: not a photograph\n", argv[1]);
    return 1;
  }
  const cameo::Rect extent = photograph->extent();
  const cameo::Canvas canvas{int64_t(extent.width), int64_t(extent.height)};
  const cameo::PersonModels models{CAMEO_BENCH_MODEL, CAMEO_BENCH_DETECTOR_MODEL, CAMEO_BENCH_POSE_MODEL, CAMEO_BENCH_FACE_MODEL};
  const cameo::PersonMatte matte = cameo::findPerson(*photograph, canvas, models);
  photograph->prepareInBackground().join();

  std::vector<double> aheadWalls, aheadCpus, walls, cpus;
  auto millisecondsSince = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (int round = 0; round < rounds; ++round) {
    const fs::path folder = work / ("round-" + std::to_string(round));
    fs::create_directories(folder);
    double cpuStart = cpuSeconds();
    auto start = Clock::now();
    const cameo::Image person = cameo::personLayer(*photograph, matte.mask, matte.edgeColours, canvas);
    const cameo::Image background = cameo::backgroundLayer(*photograph, canvas).keptAfterFirstRender();
    cameo::LayersAhead ahead(background, canvas, "Grace Hopper", "Computer scientist");
    ahead.backgroundPng();
    ahead.titleLayer();
    aheadWalls.push_back(millisecondsSince(start));
    aheadCpus.push_back((cpuSeconds() - cpuStart) * 1000);
    cpuStart = cpuSeconds();
    start = Clock::now();
    cameo::writeCardImages(person, background, ahead, canvas, folder);
    walls.push_back(millisecondsSince(start));
    cpus.push_back((cpuSeconds() - cpuStart) * 1000);
    std::printf("  round %d: ahead wall %6.0f ms, CPU %6.0f ms; compositing wall %6.0f ms, CPU %6.0f ms\n", round,
                aheadWalls.back(), aheadCpus.back(), walls.back(), cpus.back());
  }
  std::printf("%lldx%lld, median of %d: ahead wall %.0f ms, CPU %.0f ms; compositing wall %.0f ms, CPU %.0f ms\n",
              (long long)canvas.width, (long long)canvas.height, rounds, median(aheadWalls), median(aheadCpus),
              median(walls), median(cpus));
  return 0;
}
