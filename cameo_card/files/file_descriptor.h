#pragma once
// The one owner of an operating-system file descriptor: closes it when
// destroyed, moves but never copies, so a descriptor has exactly one owner.

#include <utility>

namespace cameo {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes ownership of fd; a negative fd stands for none.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }

  // Closes now and returns close()'s answer (0, or -1 with errno set), which
  // can report a delayed write error; afterwards the owner holds nothing.
  int close();

 private:
  void reset();

  int fd_ = -1;
};

}  // namespace cameo
