/*
 * Moves bytes from a descriptor through the caller's buffer into whole frames, and frames out to a
 * C stream. readFrames drains the buffer and calls refill once it is empty; a failed refill ends
 * the source for good.
 */
#include "stdio_frames.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace roomstrip {

namespace {

// True when a read on `fd` would return at once (data, end or error).
bool readableNow(int fd) {
  pollfd request{fd, POLLIN, 0};
  int ready;
  do {
    // The zero timeout makes this a query that never waits.
    ready = ::poll(&request, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;  // a failed poll says nothing: let the read find out
}

}  // namespace

bool DescriptorFrameSource::refill() {
  if (!readableNow(fd_)) std::fflush(flushBeforeWaiting_);
  ssize_t count;
  do {
    count = ::read(fd_, buffer_, capacity_);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return false;
  position_ = 0;
  filled_ = static_cast<size_t>(count);
  return true;
}

size_t DescriptorFrameSource::readFrames(void* destination, size_t frameBytes, size_t frameCount) {
  auto* out = static_cast<unsigned char*>(destination);
  const size_t wanted = frameBytes * frameCount;
  size_t copied = 0;
  while (copied < wanted) {
    if (position_ == filled_) {
      if (ended_ || !refill()) {
        ended_ = true;
        break;
      }
    }
    // A read may stop inside a frame, so copying counts bytes and a frame can span refills.
    const size_t count = std::min(wanted - copied, filled_ - position_);
    std::memcpy(out + copied, buffer_ + position_, count);
    position_ += count;
    copied += count;
  }
  // Counts complete frames only: 10 bytes of 4-byte frames return 2. frameBytes must not be zero.
  return copied / frameBytes;
}

void StdioFrameSink::writeFrames(const void* frames, size_t frameBytes, size_t frameCount) {
  (void)std::fwrite(frames, frameBytes, frameCount, file_);
}

}  // namespace roomstrip
