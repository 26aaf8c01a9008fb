// Frame source over a file descriptor (standard input) and frame sink over a
// C stream (standard output, fully buffered).
//
// Output is written in large buffered writes, yet never held back while the
// program waits: before any read that could wait for input, the source
// flushes the output stream, so a consumer downstream sees every frame that
// is due while the input is still arriving.
#pragma once

#include <cstddef>
#include <cstdio>

#include "stream_loop.h"

namespace roomstrip {

class DescriptorFrameSource : public FrameSource {
 public:
  // Reads `fd` through `buffer` (`capacity` bytes, owned by the caller, so
  // that nothing is allocated once reading has begun) and flushes
  // `flushBeforeWaiting` before a read that could wait. Neither is owned.
  DescriptorFrameSource(int fd, unsigned char* buffer, size_t capacity,
                        std::FILE* flushBeforeWaiting)
      : fd_(fd), buffer_(buffer), capacity_(capacity), flushBeforeWaiting_(flushBeforeWaiting) {}

  // Like fread: waits for all frames unless the input ends or fails first;
  // the end, once seen, stays (later calls read nothing).
  size_t readFrames(void* destination, size_t frameBytes, size_t frameCount) override;

 private:
  // One read of whatever is available (waiting if nothing is); false at the
  // end of the input or on a failure.
  bool refill();

  int fd_;
  unsigned char* buffer_;
  size_t capacity_;
  std::FILE* flushBeforeWaiting_;
  size_t position_ = 0;  // next unread byte of buffer_
  size_t filled_ = 0;    // bytes of buffer_ holding input
  bool ended_ = false;
};

class StdioFrameSink : public FrameSink {
 public:
  explicit StdioFrameSink(std::FILE* file) : file_(file) {}
  // A failed write (for example a reader that went away) is ignored.
  void writeFrames(const void* frames, size_t frameBytes, size_t frameCount) override;

 private:
  std::FILE* file_;  // not owned
};

}  // namespace roomstrip
