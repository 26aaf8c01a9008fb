/*
 * Checks the window by itself, then the block step that uses it. The second test calls blockStep
 * directly, one 256-sample block at a time with state carried between calls, so each supported
 * engine is judged without the stream loop around it. The window and parameters outlive the
 * engines, which refer to them.
 */
#include "stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace roomstrip {
namespace {

TEST(Window, PeriodicHannAndItsNorm) {
  Window window;
  initWindow(window);
  EXPECT_EQ(window.w[0], 0.0);
  EXPECT_EQ(window.w[512], 1.0);
  // A symmetric window would end on 0; the periodic one ends on sin^2(pi/1024).
  EXPECT_NEAR(window.w[1023], 9.41e-6, 0.01e-6);
  EXPECT_NEAR(window.windowNorm, 1.5, 1e-13);
  for (int n = 0; n < kHop; ++n) {
    // Four windows 256 samples apart cover a sample; at n = 0 their squares add to 0 + 0.25 + 1 +
    // 0.25.
    const double overlapped = window.w[n] * window.w[n] + window.w[n + 256] * window.w[n + 256] +
                              window.w[n + 512] * window.w[n + 512] +
                              window.w[n + 768] * window.w[n + 768];
    ASSERT_NEAR(overlapped, 1.5, 1e-13) << n;
  }
}

// With strength 0 every gain is 1: each engine returns its input 768
// samples late, from the first sample on, with no fade-in.
TEST(BlockStep, UnitGainsDelayTheInputByTheLag) {
  Window window;
  initWindow(window);
  const RunParameters parameters = makeRunParameters(0.0, 48000);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const int blocks = 12;
  std::vector<double> input(static_cast<size_t>(blocks) * kHop);
  for (double& x : input) x = value(random);

  for (Engine engine : {Engine::kReference, Engine::kSse2, Engine::kAvx2, Engine::kAvx512}) {
    if (!engineSupported(engine)) continue;
    SCOPED_TRACE(static_cast<int>(engine));
    auto stft = StftEngine::create(window, parameters, engine);
    auto state = std::make_unique<ChannelState>();
    // Fresh state per engine, so the first 768 outputs start from silence and not from the
    // previous engine's tail.
    initChannelState(*state, parameters);
    std::vector<double> output(input.size());
    for (int b = 0; b < blocks; ++b)
      stft->blockStep(*state, static_cast<uint32_t>(b), &input[b * kHop], &output[b * kHop]);
    for (size_t k = 0; k < output.size(); ++k) {
      const double expected = k < kLagSamples ? 0.0 : input[k - kLagSamples];
      ASSERT_NEAR(output[k], expected, 1e-13) << k;
    }
  }
}

}  // namespace
}  // namespace roomstrip
