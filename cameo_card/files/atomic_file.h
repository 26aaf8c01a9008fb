#pragma once
// Replacing a file whole: the bytes go to a temporary file created
// exclusively beside the target, flushed to the disk, then renamed over it.
// A reader sees the old content or the new one, never a part, even after a
// crash; on failure the temporary file is removed and the old content stays.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files/file_descriptor.h"

namespace cameo {

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a file in pieces and puts it in place on commit(). Destroyed
// without commit(), it removes the temporary file. Every method throws
// FileWriteError naming the target and the system's reason.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  void append(std::string_view bytes);
  void commit();

 private:
  [[noreturn]] void fail(const char* operation) const;

  std::filesystem::path target_;
  std::string temporaryName_;
  FileDescriptor fd_;
  bool committed_ = false;
};

// The whole file in one piece.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace cameo
