// The strip renderer against plain libvips on the same recipe (every node
// kind; see imaging/reference_recipe.h): time from the encoded photograph to
// straight 8-bit RGBA in memory, medians of alternating rounds. Per-pixel
// cost is what decides between them, so both run on one core: libvips is
// told so, and tools/bench pins the process to one CPU (our kept layers
// otherwise spread over every core).
// Run: taskset -c 0 build/bench/recipe_bench [width height [rounds]]   (default 4000 3000 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/reference_recipe.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) / 20 * 20 : 4000;
  const int height = argc > 2 ? std::atoi(argv[2]) / 20 * 20 : 3000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const cameo::ReferenceRecipeInputs inputs = cameo::makeReferenceRecipeInputs(width, height);
  vips_concurrency_set(1);

  std::vector<double> ours, plain;
  for (int round = 0; round < rounds; ++round) {
    // Alternating, so that drift in the machine's load hits both alike.
    Clock::time_point start = Clock::now();
    const std::vector<uint8_t> pixels = cameo::referenceRecipe(inputs).renderRgba8();
    ours.push_back(secondsSince(start));

    start = Clock::now();
    size_t size = 0;
    void* memory = cameo::plainVipsReferenceRecipe(inputs).write_to_memory(&size);
    plain.push_back(secondsSince(start));
    g_free(memory);
    if (size != pixels.size()) {
      std::fprintf(stderr, "sizes differ: %zu and %zu\n", size, pixels.size());
      return 1;
    }
  }
  std::printf("recipe on %d x %d, %d rounds, medians:\n", width, height, rounds);
  std::printf("  strip renderer  %.3f s\n", median(ours));
  std::printf("  plain libvips   %.3f s\n", median(plain));
  std::printf("  libvips / strip renderer: %.2f\n", median(plain) / median(ours));
  return 0;
}
