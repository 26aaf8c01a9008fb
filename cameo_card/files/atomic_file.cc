#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// The name through which an unnamed file's descriptor can be linked.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, WhileWritten where) : target_(std::move(target)) {
  if (where == WhileWritten::kUnnamed && openUnnamed()) return;
  openNamed();
}

bool AtomicFileWriter::openUnnamed() {
  // The kernel applies the umask to the mode, as for any create.
  FileDescriptor fd(::open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                           O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  // Not every file system has unnamed files (EOPNOTSUPP, or EISDIR from old
  // kernels); any other fault shows again, with its reason, on the named path.
  if (!fd.isOpen()) return false;
  // The name is given through /proc, which a sandbox may not mount.
  struct stat status {};
  if (::stat(procPath(fd.get()).c_str(), &status) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

void AtomicFileWriter::openNamed() {
  temporaryName_ = target_.string() + ".XXXXXX";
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
  // Closed before the temporary file is removed; an unnamed one goes with it.
  if (fd_.isOpen()) fd_.close();
  if (!committed_ && !temporaryName_.empty()) unlink(temporaryName_.c_str());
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
  if (temporaryName_.empty()) {
    linkUnnamed();
    // The data is on the disk already: close has nothing left to report.
    fd_.close();
    committed_ = true;
    return;
  }
  // close can report a delayed write error.
  if (fd_.close() != 0) fail("close");
  if (rename(temporaryName_.c_str(), target_.c_str()) != 0) fail("rename");
  committed_ = true;
}

void AtomicFileWriter::linkUnnamed() {
  const std::string source = procPath(fd_.get());
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST) fail("link");
  // linkat never replaces: link under a fresh temporary name, then rename.
  // mkstemp only picks the name; another process may take it in between.
  for (;;) {
    std::string name = target_.string() + ".XXXXXX";
    FileDescriptor placeholder(mkstemp(name.data()));
    if (!placeholder.isOpen()) fail("create a temporary name");
    placeholder.close();
    unlink(name.c_str());
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      fail("link");
    }
    if (rename(name.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      unlink(name.c_str());
      errno = error;
      fail("rename");
    }
    return;
  }
}

void AtomicFileWriter::fail(const char* operation) const {
  throw FileWriteError("cannot write " + target_.string() + ": " + operation + ": " + std::strerror(errno));
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, WhileWritten where) {
  AtomicFileWriter file(target, where);
  file.append(bytes);
  file.commit();
}

}  // namespace cameo
