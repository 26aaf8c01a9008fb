#pragma once
// Reading a whole file that must be an ordinary file on disk, such as a
// network the program ships with. Opening never waits (a FIFO with no writer
// is refused at once, not waited on); anything but a regular file (a folder,
// a FIFO, a device such as /dev/zero) and any file larger than the caller's
// limit is refused before a byte is read, so neither can hang the program or
// exhaust its memory. Errors are FileReadError: "cannot read <file>: <why>".

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/file_descriptor.h"

namespace cameo {

class FileReadError : public std::runtime_error {
 public:
  FileReadError(const std::filesystem::path& file, const std::string& reason)
      : std::runtime_error("cannot read " + file.string() + ": " + reason), reason_(reason) {}
  // The why alone, for a caller that names the file its own way.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A regular file opened for reading, and the size it had when checked.
struct OpenRegularFile {
  FileDescriptor fd;
  uint64_t size = 0;
};

// Opens `file` without waiting and checks, before a byte is read, that it is
// a regular file of at most maxBytes; `limit` names that limit in the
// refusal ("<size> bytes, more than <limit>").
OpenRegularFile openRegularFile(const std::filesystem::path& file, uint64_t maxBytes, const std::string& limit);

std::vector<uint8_t> readRegularFile(const std::filesystem::path& file, uint64_t maxBytes);

}  // namespace cameo
