// Times of the segmentation engine on this machine: loading the model,
// one 256 x 256 inference, the pose network's variants, and refining the
// mask to guides up to 1024 px.
// Run: build/bench/segmentation_bench  (other processes on the machine add noise;
// compare medians of repeated runs: --benchmark_repetitions=5).
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "segmentation/mask_refinement.h"
#include "segmentation/person_segmenter.h"
#include "segmentation/pose_presence.h"
#include "segmentation/segmentation_test_support.h"
#include "segmentation/tflite_reader.h"
#include "segmentation/xnnpack_network.h"

namespace {

using namespace cameo;

// The build's models (the bench lives in build/bench/, away from the
// program's models/ folder).
const std::filesystem::path kModel = CAMEO_BENCH_MODEL;
const std::filesystem::path kPoseModel = CAMEO_BENCH_POSE_MODEL;
const std::filesystem::path kHeavyPoseModel = CAMEO_BENCH_HEAVY_POSE_MODEL;

void BM_LoadModel(benchmark::State& state) {
  for (auto _ : state) {
    PersonSegmenter segmenter = PersonSegmenter::load(kModel);
    benchmark::DoNotOptimize(&segmenter);
  }
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

void BM_Inference256(benchmark::State& state) {
  PersonSegmenter segmenter = PersonSegmenter::load(kModel);
  const RgbImage portrait = testing::portrait256();
  for (auto _ : state) {
    PersonMask mask = segmenter.segment(portrait);
    benchmark::DoNotOptimize(mask.bytes.data());
  }
}
BENCHMARK(BM_Inference256)->Unit(benchmark::kMillisecond);

// The network alone, by thread count (the segmenter uses one: the program
// is a single pass on one thread, and other work shares the machine).
void BM_NetworkThreads(benchmark::State& state) {
  XnnpackNetwork network =
      XnnpackNetwork::build(readTfliteModel(kModel), "model", size_t(state.range(0)));
  for (auto _ : state) network.run();
}
BENCHMARK(BM_NetworkThreads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pose network: reading its file (both parts), building it, and one
// presence and one segmentation on a portrait.
void BM_PoseRead(benchmark::State& state) {
  for (auto _ : state) {
    NetworkGraph presence = readTfliteModel(kPoseModel, 1);
    benchmark::DoNotOptimize(&presence);
  }
}
BENCHMARK(BM_PoseRead)->Unit(benchmark::kMillisecond);

void BM_PoseLoad(benchmark::State& state) {
  for (auto _ : state) {
    PosePresence pose = PosePresence::load(kPoseModel);
    benchmark::DoNotOptimize(&pose);
  }
}
BENCHMARK(BM_PoseLoad)->Unit(benchmark::kMillisecond);

void BM_PoseLoadAndFirstRuns(benchmark::State& state) {
  const RgbImage portrait = testing::portrait256();
  for (auto _ : state) {
    PosePresence pose = PosePresence::load(kPoseModel);
    benchmark::DoNotOptimize(pose.presence(portrait));
    if (state.range(0)) benchmark::DoNotOptimize(pose.segment(portrait).bytes.data());
  }
}
BENCHMARK(BM_PoseLoadAndFirstRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PosePresenceAndSegment(benchmark::State& state) {
  PosePresence pose = PosePresence::load(kPoseModel);
  const RgbImage portrait = testing::portrait256();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pose.presence(portrait));
    PersonMask mask = pose.segment(portrait);
    benchmark::DoNotOptimize(mask.bytes.data());
  }
}
BENCHMARK(BM_PosePresenceAndSegment)->Unit(benchmark::kMillisecond);

// The full and heavy variants of the pose network, as the search reads them
// (presence, mask and landmarks in one run), taking turns on the same crop
// so that a neighbour's load falls on both: per-crop time of each, and the
// ratio. The heavy one is also read and built once, for its cost.
void BM_PoseFullAgainstHeavy(benchmark::State& state) {
  const size_t outputs[] = {1, 2, 0};
  auto loaded = [&](const std::filesystem::path& file, double& ms) {
    const auto start = std::chrono::steady_clock::now();
    XnnpackNetwork network = XnnpackNetwork::build(readTfliteModel(file, outputs), file.string());
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return network;
  };
  double fullLoadMs = 0, heavyLoadMs = 0;
  XnnpackNetwork full = loaded(kPoseModel, fullLoadMs);
  XnnpackNetwork heavy = loaded(kHeavyPoseModel, heavyLoadMs);
  const RgbImage portrait = testing::portrait256();
  for (XnnpackNetwork* network : {&full, &heavy})
    std::transform(portrait.pixels.begin(), portrait.pixels.end(), network->input().begin(),
                   [](uint8_t value) { return float(value) / 255.0f; });
  double fullMs = 0, heavyMs = 0;
  for (auto _ : state) {
    for (XnnpackNetwork* network : {&full, &heavy}) {
      const auto start = std::chrono::steady_clock::now();
      network->run();
      (network == &full ? fullMs : heavyMs) +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  }
  const double runs = double(state.iterations());
  state.counters["full_ms"] = fullMs / runs;
  state.counters["heavy_ms"] = heavyMs / runs;
  state.counters["heavy_per_full"] = heavyMs / fullMs;
  state.counters["full_load_ms"] = fullLoadMs;
  state.counters["heavy_load_ms"] = heavyLoadMs;
}
BENCHMARK(BM_PoseFullAgainstHeavy)->Unit(benchmark::kMillisecond);

// Argument: the guide's long side; the guide is 4:3 landscape.
void BM_RefineMask(benchmark::State& state) {
  PersonSegmenter segmenter = PersonSegmenter::load(kModel);
  const RgbImage portrait = testing::portrait256();
  const PersonMask mask = segmenter.segment(portrait);
  const int64_t longSide = state.range(0);
  const RgbImage guide = testing::resizeRgb(portrait, longSide, longSide * 3 / 4);
  for (auto _ : state) {
    PersonMask refined = refineMask(mask, guide);
    benchmark::DoNotOptimize(refined.bytes.data());
  }
}
BENCHMARK(BM_RefineMask)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
