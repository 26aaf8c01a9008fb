/*
 * Both functions empty fd_ before the system call, so no descriptor is closed twice.
 */
#include "files/file_descriptor.h"

#include <unistd.h>

namespace cameo {

int FileDescriptor::close() { return ::close(std::exchange(fd_, -1)); }

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace cameo
