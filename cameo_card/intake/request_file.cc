#include "intake/request_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "files/file_descriptor.h"
#include "files/regular_file.h"
#include "intake/request_read_error.h"

namespace cameo {

namespace {

// Starting size for files that do not report one (pipes, special files).
constexpr size_t kUnknownSizeStart = 64 * 1024;
// Largest single read(); Linux caps reads a little below 2 GiB anyway.
constexpr size_t kMaxReadChunk = size_t{1} << 30;

[[noreturn]] void throwReadError(const std::filesystem::path& file, const std::string& reason) {
  throw RequestReadError("cannot read " + file.string() + ": " + reason);
}

std::unique_ptr<char[]> allocate(const std::filesystem::path& file, size_t bytes) {
  // Not value-initialised: the pages are touched only as the file fills them.
  std::unique_ptr<char[]> storage(new (std::nothrow) char[bytes]);
  if (!storage) throwReadError(file, "not enough memory for " + std::to_string(bytes) + " bytes");
  return storage;
}

}  // namespace

PaddedBytes readWholeFile(const std::filesystem::path& file, size_t slackBytes, size_t maxBytes) {
  const OpenRegularFile opened = [&] {
    try {
      return openRegularFile(file, maxBytes, "the largest valid request (" + std::to_string(maxBytes) + ")");
    } catch (const FileReadError& error) {
      throw RequestReadError(error.what());
    }
  }();
  const FileDescriptor& fd = opened.fd;

  // One byte more than the reported size, so an unchanged regular file ends in
  // a read of 0 bytes without ever growing the buffer; a file that grows while
  // it is read, or reports no size, doubles the buffer as needed.
  size_t contentCapacity = opened.size > 0 ? size_t(opened.size) + 1 : kUnknownSizeStart;
  std::unique_ptr<char[]> storage = allocate(file, contentCapacity + slackBytes);
  size_t filled = 0;
  for (;;) {
    if (filled == contentCapacity) {
      const size_t grown = contentCapacity * 2;
      std::unique_ptr<char[]> larger = allocate(file, grown + slackBytes);
      std::memcpy(larger.get(), storage.get(), filled);
      storage = std::move(larger);
      contentCapacity = grown;
    }
    const size_t want = std::min(contentCapacity - filled, kMaxReadChunk);
    const ssize_t got = ::read(fd.get(), storage.get() + filled, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwReadError(file, std::strerror(errno));
    }
    if (got == 0) break;
    filled += size_t(got);
    // A file that keeps growing while it is read is held to the same limit.
    if (filled > maxBytes) throwReadError(file, "grew past the largest valid request while being read");
  }
  std::memset(storage.get() + filled, 0, contentCapacity - filled + slackBytes);
  return PaddedBytes(std::move(storage), filled, contentCapacity + slackBytes);
}

}  // namespace cameo
