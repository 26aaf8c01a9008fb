// card_bench PHOTO WORKDIR [TITLE]: one whole cameo-card run on a photograph,
// in process, with the job folder and the home folder below WORKDIR (so it
// never writes into a real home). Prints the time to each phase and the
// peak memory. Run it once per process, so the memory figure is this run's.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "driver/cameo_pass.h"
#include "driver/run.h"
#include "intake/base64.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: card_bench PHOTO WORKDIR [TITLE]\n");
    return 2;
  }
  const fs::path work = argv[2];
  fs::remove_all(work);
  fs::create_directories(work / "job");
  fs::create_directories(work / "home");
  {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(work / "job" / "request.json", std::ios::binary);
    out << R"({"title":")" << (argc > 3 ? argv[3] : "Grace Hopper") << R"(","subtitle":"Computer scientist","data":")"
        << cameo::encodeBase64(photo) << R"("})";
  }
  cameo::PersonSearchReport search;
  const cameo::CardSettings settings{[&] { return work / "home"; },
                                     {CAMEO_BENCH_MODEL, CAMEO_BENCH_DETECTOR_MODEL, CAMEO_BENCH_POSE_MODEL,
                                      CAMEO_BENCH_FACE_MODEL},
                                     &search};
  const auto start = Clock::now();
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  const cameo::JobFolder job(work / "job");
  const int status = cameo::runJob(job, [&](const cameo::JobFolder& folder, const cameo::Announce& announce) {
    return cameo::makeCard(folder, [&](cameo::Phase phase) {
      std::printf("  %-12s at %7.0f ms\n", cameo::phaseName(phase), since());
      announce(phase);
    }, settings);
  });
  const double total = since();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::ifstream result(work / "job" / "result.json");
  std::printf("    search: detect %.0f ms, verify %.0f ms, segment %.0f ms, refine %.0f ms (wall); %.0f ms CPU of all threads\n",
              search.detectMs, search.verifyMs, search.segmentMs, search.refineMs, search.searchCpuMs);
  std::printf("  ready        at %7.0f ms  status %d  peak RSS %.0f MB\n  %s\n", total, status,
              double(usage.ru_maxrss) / 1024, std::string((std::istreambuf_iterator<char>(result)), {}).c_str());
  return status;
}
