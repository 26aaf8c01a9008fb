// person_bench PHOTO [4]: the search for people alone (find, verify,
// segment, refine) on a photograph, in process. With 4, a 4000 x 3000
// photograph of four people is first made from a portrait (tiled 2 x 2).
// Prints each stage and the whole search (with the models' loading), best
// of five runs, the least CPU time of finding, verifying and segmenting,
// and the peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <vips/vips8>

#include "person/find_person.h"

using Clock = std::chrono::steady_clock;

// CPU time of all the process's threads: on a machine shared with other
// work, the wall clock measures the neighbours as much as this code.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: person_bench PHOTO [PEOPLE]\n");
    return 2;
  }
  cameo::initImaging();
  std::ifstream in(argv[1], std::ios::binary);
  auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (argc > 2 && std::atoi(argv[2]) == 4) {
    // Four copies of the portrait, each scaled to a 2000 x 1500 cell without
    // distortion, on the portrait's own edge colour: 4000 x 3000 in all.
    vips::VImage portrait = vips::VImage::new_from_buffer(bytes->data(), bytes->size(), "");
    vips::VImage tile = portrait.resize(1500.0 / portrait.height())
                            .embed((2000 - int(1500.0 * portrait.width() / portrait.height())) / 2, 0, 2000, 1500,
                                   vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    vips::VImage row = tile.join(tile, VIPS_DIRECTION_HORIZONTAL);
    vips::VImage tiled = row.join(row, VIPS_DIRECTION_VERTICAL);
    void* out = nullptr;
    size_t length = 0;
    tiled.write_to_buffer(".jpg", &out, &length, vips::VImage::option()->set("Q", 90));
    bytes = std::make_shared<std::string>(static_cast<char*>(out), length);
    g_free(out);
  }
  const cameo::PersonModels models{CAMEO_BENCH_MODEL, CAMEO_BENCH_DETECTOR_MODEL, CAMEO_BENCH_POSE_MODEL, CAMEO_BENCH_FACE_MODEL};
  double best = 1e30, bestCpu = 0, bestSearchCpu = 1e30;
  cameo::PersonSearchReport bestReport;
  int64_t width = 0, height = 0;
  for (int run = 0; run < 5; ++run) {
    // A fresh decode each time: the search's own shrinking decode is part of it.
    std::optional<cameo::Image> photo = cameo::Image::decode(bytes);
    if (!photo) return std::fprintf(stderr, "not a photograph\n"), 1;
    width = int64_t(photo->extent().width), height = int64_t(photo->extent().height);
    cameo::PersonSearchReport report;
    const auto start = Clock::now();
    const double cpuStart = processCpuMs();
    cameo::findPerson(*photo, {width, height}, models, &report);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms < best) best = ms, bestReport = report, bestCpu = processCpuMs() - cpuStart;
    bestSearchCpu = std::min(bestSearchCpu, report.searchCpuMs);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto& r = bestReport;
  int people = 0;
  for (const auto& proposal : r.proposals) people += proposal.segmented;
  std::printf("%lld x %lld, %d people segmented on %d crops (%d with the pose network's mask, %d second looks at a body)\n",
              (long long)width, (long long)height, people, r.crops, r.poseMasks, r.bodyLooks);
  std::printf("  whole search %7.1f ms wall, %7.1f ms CPU  (of the wall time, load, decode and the rest: %.1f ms)\n", best, bestCpu,
              best - r.detectMs - r.verifyMs - r.segmentMs - r.refineMs);
  std::printf("  detect %7.1f ms  verify %7.1f ms  segment %7.1f ms  refine %7.1f ms\n", r.detectMs, r.verifyMs,
              r.segmentMs, r.refineMs);
  std::printf("  find+verify+segment %7.1f ms wall, %7.1f ms CPU\n", r.detectMs + r.verifyMs + r.segmentMs, bestSearchCpu);
  std::printf("  peak memory %.0f MB\n", double(usage.ru_maxrss) / 1024);
  return 0;
}
