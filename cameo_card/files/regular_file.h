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

std::vector<uint8_t> readRegularFile(const std::filesystem::path& file, uint64_t maxBytes);

}  // namespace cameo
