// Fuzz target: the filter on an arbitrary stream. The first two bytes choose
// the channel count and the strength; the rest is the raw float stream, cut
// into blocks as the filter asks. The output must hold exactly as many whole
// frames as the input and, while the input stays within a sane loudness
// (non-finite samples count as silence), only finite samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "options.h"
#include "stream_loop.h"

namespace {

class BytesSource : public roomstrip::FrameSource {
 public:
  BytesSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t readFrames(void* destination, size_t frameBytes, size_t frameCount) override {
    const size_t bytes = std::min(frameBytes * frameCount, size_ - offset_);
    std::memcpy(destination, data_ + offset_, bytes);
    offset_ += bytes;
    return bytes / frameBytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// Samples far beyond full scale may legitimately overflow float on the way out.
constexpr float kSaneMagnitude = 1e6f;

class CheckingSink : public roomstrip::FrameSink {
 public:
  explicit CheckingSink(bool expectFinite) : expectFinite_(expectFinite) {}
  void writeFrames(const void* frames, size_t frameBytes, size_t frameCount) override {
    const auto* samples = static_cast<const float*>(frames);
    const size_t count = frameBytes * frameCount / sizeof(float);
    for (size_t i = 0; i < count; ++i)
      if (expectFinite_ && !std::isfinite(samples[i])) std::abort();
    framesWritten += frameCount;
  }
  size_t framesWritten = 0;

 private:
  bool expectFinite_;
};

bool withinSaneMagnitude(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + sizeof(float) <= size; i += sizeof(float)) {
    float sample;
    std::memcpy(&sample, data + i, sizeof sample);
    if (std::isfinite(sample) && std::fabs(sample) > kSaneMagnitude) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  roomstrip::Options options;
  options.channels = roomstrip::kMinChannels + data[0] % roomstrip::kMaxChannels;
  options.strength = data[1] / 255.0;
  options.rateHz = (data[0] & 0x80) ? roomstrip::kMinRateHz : roomstrip::kDefaultRateHz;
  data += 2;
  size -= 2;

  roomstrip::StreamFilter filter(options);
  BytesSource source(data, size);
  CheckingSink sink(withinSaneMagnitude(data, size));
  filter.run(source, sink);
  const size_t frameBytes = sizeof(float) * size_t(options.channels);
  if (sink.framesWritten != size / frameBytes) std::abort();
  return 0;
}
