#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "files/file_descriptor.h"

namespace cameo {
namespace {

[[noreturn]] void throwReadError(const std::filesystem::path& file, const std::string& reason) {
  throw FileReadError(file, reason);
}

}  // namespace

OpenRegularFile openRegularFile(const std::filesystem::path& file, uint64_t maxBytes, const std::string& limit) {
  // Non-blocking only so that opening a FIFO returns at once; it is refused below.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.isOpen()) throwReadError(file, std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throwReadError(file, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) throwReadError(file, "is a folder, not a file");
  if (!S_ISREG(status.st_mode)) throwReadError(file, "not a regular file");
  if (uint64_t(status.st_size) > maxBytes)
    throwReadError(file, std::to_string(status.st_size) + " bytes, more than " + limit);
  return {std::move(fd), uint64_t(status.st_size)};
}

std::vector<uint8_t> readRegularFile(const std::filesystem::path& file, uint64_t maxBytes) {
  const OpenRegularFile opened =
      openRegularFile(file, maxBytes, "the " + std::to_string(maxBytes) + " a file of its kind may hold");
  const FileDescriptor& fd = opened.fd;
  std::vector<uint8_t> bytes;
  try {
    // One byte more than the size, so an unchanged file ends in a read of 0.
    bytes.resize(size_t(opened.size) + 1);
  } catch (const std::bad_alloc&) {
    throwReadError(file, "not enough memory for " + std::to_string(opened.size) + " bytes");
  }
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The file grew while it was read; it is held to the same limit.
      if (filled > maxBytes) throwReadError(file, "grew past " + std::to_string(maxBytes) + " bytes while read");
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwReadError(file, std::strerror(errno));
    }
    if (got == 0) break;
    filled += size_t(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace cameo
