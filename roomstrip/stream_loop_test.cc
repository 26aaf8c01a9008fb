#include "stream_loop.h"
#include "test_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace roomstrip {
namespace {

std::vector<float> randomSamples(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> samples(count);
  // Loud passages, decaying tails and silences, so that every branch of the
  // gain rule (floor, ceiling, in between) is exercised.
  for (size_t i = 0; i < count; ++i) {
    const size_t phase = (i / 3000) % 4;
    const float level = phase == 0 ? 1.0f : phase == 1 ? 0.3f * std::exp(-float(i % 3000) / 500.0f)
                                        : phase == 2 ? 0.0f : 0.05f;
    samples[i] = value(random) * level;
  }
  return samples;
}

std::vector<unsigned char> bytesOf(const std::vector<float>& samples) {
  std::vector<unsigned char> bytes(samples.size() * sizeof(float));
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<float> filter(const Options& options, std::vector<unsigned char> bytes,
                          Engine engine = fastestEngine()) {
  ScriptedSource source(std::move(bytes));
  RecordingSink sink;
  auto streamFilter = std::make_unique<StreamFilter>(options, engine);
  streamFilter->run(source, sink);
  return sink.samples();
}

TEST(StreamFilter, PassesReadsAndWritesPerInputLength) {
  struct Case {
    size_t inputFrames;
    std::vector<size_t> reads;
    std::vector<size_t> writes;  // one per pass that writes
  };
  const std::vector<Case> cases = {
      {0, {0, 0, 0}, {}},
      {100, {100, 0, 0, 0}, {100}},
      {256, {256, 0, 0, 0}, {256}},
      {512, {256, 256, 0, 0, 0}, {256, 256}},
      {700, {256, 256, 188, 0, 0, 0}, {256, 256, 188}},
      {1000, {256, 256, 256, 232, 0, 0, 0}, {256, 256, 256, 232}},
  };
  for (int channels : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.inputFrames << " frames, " << channels << " channels");
      ScriptedSource source(bytesOf(randomSamples(c.inputFrames * channels, c.inputFrames)));
      RecordingSink sink;
      auto streamFilter = std::make_unique<StreamFilter>(Options{channels, 48000, 0.5});
      streamFilter->run(source, sink);
      EXPECT_EQ(source.reads, c.reads);
      EXPECT_EQ(sink.writes, c.writes);
      EXPECT_EQ(sink.samples().size(), c.inputFrames * channels);
    }
  }
}

// Once a read comes back short the input length is latched: later reads are
// still made and processed, but the output never grows beyond that length.
TEST(StreamFilter, LengthLatchesAtTheFirstShortRead) {
  const std::vector<float> samples = randomSamples(3000, 11);
  ScriptedSource source(bytesOf(samples), {256, 100, 256, 256});
  RecordingSink sink;
  auto streamFilter = std::make_unique<StreamFilter>(Options{1, 48000, 0.5});
  streamFilter->run(source, sink);
  EXPECT_EQ(source.reads, (std::vector<size_t>{256, 100, 256, 256, 256}));
  EXPECT_EQ(sink.writes, (std::vector<size_t>{256, 100}));
}

// The bytes of an incomplete last frame are dropped and do not leak into the
// processed signal.
TEST(StreamFilter, DropsAPartialLastFrame) {
  const Options options{2, 48000, 1.0};
  const std::vector<float> samples = randomSamples(2 * 700, 12);
  std::vector<unsigned char> withTail = bytesOf(samples);
  for (int i = 0; i < 7; ++i) withTail.push_back(0xFF);  // a NaN-like fragment
  const std::vector<float> expected = filter(options, bytesOf(samples));
  const std::vector<float> actual = filter(options, withTail);
  ASSERT_EQ(actual.size(), samples.size());
  EXPECT_EQ(0, std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)));
}

// A NaN or infinity in the input is taken as silence, so it cannot poison a
// bin's smoothed power and with it every later output sample.
TEST(StreamFilter, TakesNonFiniteSamplesAsSilence) {
  const Options options{1, 48000, 1.0};
  std::vector<float> clean = randomSamples(20000, 13);
  std::vector<float> dirty = clean;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (int i = 0; i < 3; ++i) {
    dirty[1000 + i * 977] = bad[i];
    clean[1000 + i * 977] = 0.0f;
  }
  const std::vector<float> expected = filter(options, bytesOf(clean));
  const std::vector<float> actual = filter(options, bytesOf(dirty));
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(0, std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)));
  EXPECT_TRUE(std::all_of(actual.begin(), actual.end(), [](float x) { return std::isfinite(x); }));
}

// Strength 0 (and -0) passes the input through, first frame to last, up to
// the rounding of the transforms.
TEST(StreamFilter, StrengthZeroIsIdentityUpToRounding) {
  for (double strength : {0.0, -0.0}) {
    SCOPED_TRACE(strength);
    const std::vector<float> samples = randomSamples(2 * 5000 + 2 * 77, 14);
    const std::vector<float> output = filter(Options{2, 44100, strength}, bytesOf(samples));
    ASSERT_EQ(output.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(output[i], samples[i], 1e-6f) << i;
  }
}

// Passages of float extremes: exact zeros of both signs, the smallest
// subnormals, values near the top of the range, and ordinary noise between.
std::vector<float> extremeSamples(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float levels[] = {0.0f, std::numeric_limits<float>::denorm_min() * 8,
                          std::numeric_limits<float>::min(), 1.0f,
                          std::numeric_limits<float>::max() / 4};
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const float level = levels[(i / 1500) % 5];
    const float value = unit(random) * level;
    samples[i] = value == 0.0f && random() % 2 ? -0.0f : value;
  }
  return samples;
}

// Every SIMD engine this processor runs must reproduce the plain one to the
// bit, for every channel count, over seconds of signal, including silence
// and float extremes.
TEST(StreamFilter, SimdEnginesMatchReferenceBitForBit) {
  struct Case {
    const char* signal;
    double strength;
    int32_t rateHz;
  };
  const Case cases[] = {{"speech-like", 0.5, 48000}, {"speech-like", 1.0, 8000},
                        {"speech-like", 0.0, 44100}, {"extremes", 0.5, 48000},
                        {"extremes", 1.0, 22050}};
  for (const Case& setting : cases) {
    for (int32_t channels = kMinChannels; channels <= kMaxChannels; ++channels) {
      SCOPED_TRACE(testing::Message() << setting.signal << ", " << channels << " channels, strength "
                                      << setting.strength << ", " << setting.rateHz << " Hz");
      const size_t frames = 4 * 48000 / channels + 123;
      const uint64_t seed = 100 + channels;
      const std::vector<float> samples = std::string(setting.signal) == "extremes"
                                             ? extremeSamples(frames * channels, seed)
                                             : randomSamples(frames * channels, seed);
      const std::vector<unsigned char> bytes = bytesOf(samples);
      const Options options{channels, setting.rateHz, setting.strength};
      const std::vector<float> reference = filter(options, bytes, Engine::kReference);
      ASSERT_EQ(reference.size(), frames * channels);
      for (Engine engine : {Engine::kSse2, Engine::kAvx2, Engine::kAvx512}) {
        if (!engineSupported(engine)) continue;  // reported by ChannelTransform's skips
        SCOPED_TRACE(testing::Message() << "engine " << static_cast<int>(engine));
        const std::vector<float> fast = filter(options, bytes, engine);
        ASSERT_EQ(reference.size(), fast.size());
        for (size_t i = 0; i < fast.size(); ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(fast[i]), std::bit_cast<uint32_t>(reference[i])) << i;
      }
    }
  }
}

}  // namespace
}  // namespace roomstrip
