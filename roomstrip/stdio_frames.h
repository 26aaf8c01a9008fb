// Frame source and sink over C stdio streams (standard input and output).
#pragma once

#include <cstdio>

#include "stream_loop.h"

namespace roomstrip {

class StdioFrameSource : public FrameSource {
 public:
  explicit StdioFrameSource(std::FILE* file) : file_(file) {}
  size_t readFrames(void* destination, size_t frameBytes, size_t frameCount) override;

 private:
  std::FILE* file_;  // not owned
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
