#pragma once
// Replacing a file whole: the bytes go to a temporary file beside the
// target, are flushed to the disk, and only then get the target's name.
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

// Where the bytes wait until commit().
enum class WhileWritten {
  // Under a temporary name beside the target ("<target>.XXXXXX"), renamed
  // over it on commit.
  kNamed,
  // In a file without a name (O_TMPFILE) in the target's folder, linked in
  // on commit (an existing target is replaced through a temporary name held
  // only for the rename), so a process killed while writing leaves no entry
  // behind. Where the file system has no unnamed files, as kNamed.
  kUnnamed,
};

// Writes a file in pieces and puts it in place on commit(). Destroyed
// without commit(), it leaves nothing behind. Every method throws
// FileWriteError naming the target and the system's reason.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target, WhileWritten where = WhileWritten::kNamed);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  void append(std::string_view bytes);
  void commit();

 private:
  bool openUnnamed();
  void openNamed();
  void linkUnnamed();
  [[noreturn]] void fail(const char* operation) const;

  std::filesystem::path target_;
  std::string temporaryName_;  // empty while the file has no name
  FileDescriptor fd_;
  bool committed_ = false;
};

// The whole file in one piece.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         WhileWritten where = WhileWritten::kNamed);

}  // namespace cameo
