#include "stream_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace roomstrip {

StreamFilter::StreamFilter(const Options& options, Engine engine)
    : channels_(options.channels),
      parameters_(makeRunParameters(options.strength, options.rateHz)),
      channelStates_(static_cast<size_t>(options.channels)),
      inBlock_(static_cast<size_t>(kHop) * options.channels),
      outBlock_(static_cast<size_t>(kHop) * options.channels) {
  initWindow(window_);
  for (ChannelState& state : channelStates_) initChannelState(state, parameters_);
  engine_ = StftEngine::create(window_, parameters_, engine);
}

namespace {

// Frame by frame, with the channel count known to the compiler, so that the
// interleaved side is walked in order.
template <int kChannels>
void widen(const float* interleaved, double (*channels)[kHop]) {
  for (int k = 0; k < kHop; ++k) {
    for (int m = 0; m < kChannels; ++m) {
      const double sample = interleaved[k * kChannels + m];
      // A NaN or infinity would poison the bin's smoothed power for the rest
      // of the stream; it is taken as silence instead.
      channels[m][k] = std::isfinite(sample) ? sample : 0.0;
    }
  }
}

template <int kChannels>
void narrow(const double (*channels)[kHop], float* interleaved) {
  for (int k = 0; k < kHop; ++k)
    for (int m = 0; m < kChannels; ++m) interleaved[k * kChannels + m] = static_cast<float>(channels[m][k]);
}

template <template <int> class Step, typename... Arguments>
void forChannelCount(int32_t channels, Arguments... arguments) {
  static_assert(kMaxChannels == 8);
  switch (channels) {
    case 1: Step<1>::run(arguments...); break;
    case 2: Step<2>::run(arguments...); break;
    case 3: Step<3>::run(arguments...); break;
    case 4: Step<4>::run(arguments...); break;
    case 5: Step<5>::run(arguments...); break;
    case 6: Step<6>::run(arguments...); break;
    case 7: Step<7>::run(arguments...); break;
    default: Step<8>::run(arguments...); break;
  }
}

template <int kChannels>
struct Widen {
  static void run(const float* interleaved, double (*channels)[kHop]) { widen<kChannels>(interleaved, channels); }
};
template <int kChannels>
struct Narrow {
  static void run(const double (*channels)[kHop], float* interleaved) { narrow<kChannels>(channels, interleaved); }
};

}  // namespace

void StreamFilter::widenChannels() { forChannelCount<Widen>(channels_, inBlock_.data(), channelIn_); }

void StreamFilter::narrowChannels() {
  forChannelCount<Narrow>(channels_, static_cast<const double(*)[kHop]>(channelOut_), outBlock_.data());
}

void StreamFilter::run(FrameSource& source, FrameSink& sink) {
  const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels_);
  int64_t blockStart = 0;     // input frame position of the block's first frame
  uint32_t blockIndex = 0;    // blocks completed before this one
  int64_t framesRead = 0;     // whole frames delivered by all reads
  int64_t inputLength = -1;   // -1 until the end of the input has been seen

  for (;;) {
    const size_t framesDelivered =
        std::min<size_t>(source.readFrames(inBlock_.data(), frameBytes, kHop), kHop);
    framesRead += static_cast<int64_t>(framesDelivered);
    if (framesDelivered < static_cast<size_t>(kHop)) {
      // Also wipes the bytes of an incomplete last frame.
      std::fill(inBlock_.begin() + framesDelivered * channels_, inBlock_.end(), 0.0f);
      if (inputLength == -1) inputLength = framesRead;
    }

    widenChannels();
    for (int32_t channel = 0; channel < channels_; ++channel)
      engine_->blockStep(channelStates_[channel], blockIndex, channelIn_[channel], channelOut_[channel]);
    narrowChannels();

    // The results of this block belong to input positions blockStart - 768
    // to blockStart - 513: nothing during the first three blocks, then 256
    // frames per block until the latched input length is reached.
    int64_t emitFrames = 0;
    if (blockStart < kLagSamples) {
      emitFrames = 0;
    } else if (inputLength == -1) {
      emitFrames = kHop;
    } else {
      emitFrames = std::min<int64_t>(kHop, std::max<int64_t>(0, inputLength - (blockStart - kLagSamples)));
    }
    if (emitFrames != 0) sink.writeFrames(outBlock_.data(), frameBytes, static_cast<size_t>(emitFrames));

    ++blockIndex;
    // Go on while the next block's first output position lies below the input length.
    if (inputLength == -1 || blockStart - (kLagSamples - kHop) < inputLength) {
      blockStart += kHop;
    } else {
      break;
    }
  }
}

}  // namespace roomstrip
