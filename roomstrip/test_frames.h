// Frame sources and sinks for the tests: a scripted input held in memory and
// a sink that records what it is handed.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "stream_loop.h"

namespace roomstrip {

// Serves bytes like fread on a stream: each call delivers what was asked for
// or what is left, except that `capPerRead` can cut a read short as an
// interactive or failing input would.
class ScriptedSource : public FrameSource {
 public:
  explicit ScriptedSource(std::vector<unsigned char> bytes, std::vector<size_t> capPerRead = {})
      : bytes_(std::move(bytes)), capPerRead_(std::move(capPerRead)) {}

  size_t readFrames(void* destination, size_t frameBytes, size_t frameCount) override {
    size_t wanted = frameCount * frameBytes;
    if (reads.size() < capPerRead_.size()) wanted = std::min(wanted, capPerRead_[reads.size()] * frameBytes);
    const size_t available = std::min(wanted, bytes_.size() - position_);
    if (available != 0) std::memcpy(destination, bytes_.data() + position_, available);
    position_ += available;
    reads.push_back(available / frameBytes);
    return available / frameBytes;
  }

  std::vector<size_t> reads;  // whole frames delivered by each call

 private:
  std::vector<unsigned char> bytes_;
  std::vector<size_t> capPerRead_;
  size_t position_ = 0;
};

// Keeps every byte written and the frame count of each write.
class RecordingSink : public FrameSink {
 public:
  void writeFrames(const void* frames, size_t frameBytes, size_t frameCount) override {
    writes.push_back(frameCount);
    const auto* first = static_cast<const unsigned char*>(frames);
    bytes.insert(bytes.end(), first, first + frameCount * frameBytes);
  }

  std::vector<float> samples() const {
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
  }

  std::vector<size_t> writes;
  std::vector<unsigned char> bytes;
};

}  // namespace roomstrip
