// Throughput of the filter's block loop, in memory (no pipes): frames per
// second and the real-time factor at 48000 Hz, for 1, 2 and 8 channels and
// for both engines. Run by hand: build/bench/roomstrip/roomstrip_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "stream_loop.h"

namespace {

constexpr int32_t kRateHz = 48000;
constexpr size_t kSecondsPerRun = 10;

// Endless noise cut off after a fixed number of frames; the pattern repeats
// every few thousand frames so the source itself costs next to nothing.
class NoiseSource : public roomstrip::FrameSource {
 public:
  NoiseSource(int channels, size_t totalFrames) : channels_(channels), remaining_(totalFrames) {
    pattern_.resize(static_cast<size_t>(kPatternFrames) * channels);
    uint32_t state = 1;
    for (float& x : pattern_) {
      state = state * 1664525u + 1013904223u;
      x = static_cast<float>(static_cast<int32_t>(state)) / 4294967296.0f;
    }
  }
  size_t readFrames(void* destination, size_t frameBytes, size_t frameCount) override {
    const size_t frames = std::min(frameCount, remaining_);
    const size_t offset = (cursor_ % (kPatternFrames - frameCount)) * channels_;
    std::memcpy(destination, pattern_.data() + offset, frames * frameBytes);
    cursor_ += frames;
    remaining_ -= frames;
    return frames;
  }

 private:
  static constexpr size_t kPatternFrames = 8192;
  int channels_;
  size_t remaining_;
  size_t cursor_ = 0;
  std::vector<float> pattern_;
};

class DiscardingSink : public roomstrip::FrameSink {
 public:
  void writeFrames(const void* frames, size_t, size_t frameCount) override {
    benchmark::DoNotOptimize(frames);
    written += frameCount;
  }
  size_t written = 0;
};

void filterStream(benchmark::State& state, roomstrip::Engine engine) {
  const int channels = static_cast<int>(state.range(0));
  const size_t frames = kSecondsPerRun * kRateHz;
  for (auto _ : state) {
    NoiseSource source(channels, frames);
    DiscardingSink sink;
    auto filter = std::make_unique<roomstrip::StreamFilter>(
        roomstrip::Options{channels, kRateHz, 0.5}, engine);
    filter->run(source, sink);
    benchmark::DoNotOptimize(sink.written);
  }
  const double totalFrames = static_cast<double>(frames) * state.iterations();
  state.counters["frames_per_s"] = benchmark::Counter(totalFrames, benchmark::Counter::kIsRate);
  state.counters["realtime_x"] =
      benchmark::Counter(totalFrames / kRateHz, benchmark::Counter::kIsRate);
}

void BM_FilterFast(benchmark::State& state) { filterStream(state, roomstrip::fastestEngine()); }
void BM_FilterReference(benchmark::State& state) {
  filterStream(state, roomstrip::Engine::kReference);
}

BENCHMARK(BM_FilterFast)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterReference)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
