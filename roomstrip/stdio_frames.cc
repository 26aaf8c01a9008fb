#include "stdio_frames.h"

namespace roomstrip {

size_t StdioFrameSource::readFrames(void* destination, size_t frameBytes, size_t frameCount) {
  return std::fread(destination, frameBytes, frameCount, file_);
}

void StdioFrameSink::writeFrames(const void* frames, size_t frameBytes, size_t frameCount) {
  (void)std::fwrite(frames, frameBytes, frameCount, file_);
}

}  // namespace roomstrip
