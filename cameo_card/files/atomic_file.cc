#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cameo {
namespace {

// umask can only be read by setting it; do that once, before any other
// thread of ours creates files, and remember the answer.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t current = umask(0);
    umask(current);
    return current;
  }();
  return mask;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target)
    : target_(std::move(target)), temporaryName_(target_.string() + ".XXXXXX") {
  const mode_t permissions = 0666 & ~processUmask();
  fd_ = FileDescriptor(mkstemp(temporaryName_.data()));
  if (!fd_.isOpen()) fail("create a temporary file");
  // mkstemp makes the file private; give it the permissions a plain create would.
  if (fchmod(fd_.get(), permissions) != 0) {
    const int error = errno;
    fd_.close();
    unlink(temporaryName_.c_str());
    errno = error;
    fail("chmod");
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  // Closed before the temporary file is removed.
  if (fd_.isOpen()) fd_.close();
  if (!committed_) unlink(temporaryName_.c_str());
}

void AtomicFileWriter::append(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write");
    written += size_t(n);
  }
}

void AtomicFileWriter::commit() {
  // The data reaches the disk before the name does: after a crash the target
  // holds the old content or the whole new one, never an empty or partial
  // file, and result.json never names images that were lost. Measured
  // (bench/files/durability_bench.py) it costs about a millisecond per
  // document and little beside writing the image layers themselves.
  if (fdatasync(fd_.get()) != 0 && errno != EINVAL) fail("fdatasync");
  // close can report a delayed write error.
  if (fd_.close() != 0) fail("close");
  if (rename(temporaryName_.c_str(), target_.c_str()) != 0) fail("rename");
  committed_ = true;
}

void AtomicFileWriter::fail(const char* operation) const {
  throw FileWriteError("cannot write " + target_.string() + ": " + operation + ": " + std::strerror(errno));
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  AtomicFileWriter file(target);
  file.append(bytes);
  file.commit();
}

}  // namespace cameo
