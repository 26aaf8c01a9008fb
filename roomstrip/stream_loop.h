// The block loop: frames the interleaved float stream into blocks of 256
// frames, runs the STFT block step for every channel, and writes the results
// with the 768-frame processing lag removed, so that output frame p belongs
// to input frame p and the output holds exactly as many frames as the input
// held whole frames.
//
// All buffers are allocated when a StreamFilter is built; run() allocates
// nothing, so memory does not grow with the length of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame_sizes.h"
#include "options.h"
#include "stft.h"
#include "suppression.h"

namespace roomstrip {

// Where frames come from. readFrames behaves like fread: it waits until
// `frameCount` frames of `frameBytes` bytes have arrived or the input has
// ended or failed, and returns the number of whole frames stored (fewer means
// the input is over). Bytes of an incomplete last frame may be stored too.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual size_t readFrames(void* destination, size_t frameBytes, size_t frameCount) = 0;
};

// Where frames go. Failures are not reported: the filter goes on consuming
// its input whatever happens to its output.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void writeFrames(const void* frames, size_t frameBytes, size_t frameCount) = 0;
};

class StreamFilter {
 public:
  // `options` must be valid (see parseOptions); `engine` must be supported.
  explicit StreamFilter(const Options& options, Engine engine = fastestEngine());
  // The engine holds references to the window and the parameters inside.
  StreamFilter(const StreamFilter&) = delete;
  StreamFilter& operator=(const StreamFilter&) = delete;

  // Processes the whole input; call once per filter.
  void run(FrameSource& source, FrameSink& sink);

 private:
  // Every channel of inBlock_ into channelIn_ as doubles, non-finite
  // samples as 0.
  void widenChannels();
  // Every channel's 256 results in channelOut_ rounded to float into outBlock_.
  void narrowChannels();

  const int32_t channels_;
  Window window_;
  RunParameters parameters_;
  std::vector<ChannelState> channelStates_;
  std::unique_ptr<StftEngine> engine_;
  std::vector<float> inBlock_;   // kHop interleaved frames as read
  std::vector<float> outBlock_;  // kHop interleaved frames to write
  double channelIn_[kMaxChannels][kHop];
  double channelOut_[kMaxChannels][kHop];
};

}  // namespace roomstrip
