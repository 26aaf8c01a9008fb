#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cameo {
namespace {

// Owns a descriptor and the temporary file's name until the rename succeeds.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) : name_(target.string() + ".XXXXXX") {
    fd_ = mkstemp(name_.data());
    if (fd_ < 0) throw FileWriteError("cannot create a temporary file for " + target.string() + ": " + std::strerror(errno));
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) unlink(name_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor; close can report a delayed write error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void markCommitted() { committed_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
};

std::string reason(const std::filesystem::path& target, const char* what) {
  return std::string("cannot write ") + target.string() + ": " + what + ": " + std::strerror(errno);
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  TemporaryFile temporary(target);
  // mkstemp makes the file private; give it the permissions a plain create would.
  if (fchmod(temporary.fd(), 0666 & ~currentUmask()) != 0) throw FileWriteError(reason(target, "chmod"));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(temporary.fd(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileWriteError(reason(target, "write"));
    written += size_t(n);
  }
  if (!temporary.close()) throw FileWriteError(reason(target, "close"));
  if (rename(temporary.name().c_str(), target.c_str()) != 0) throw FileWriteError(reason(target, "rename"));
  temporary.markCommitted();
}

}  // namespace cameo
