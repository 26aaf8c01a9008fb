#pragma once
// Replacing a file whole: the bytes go to a temporary file created
// exclusively beside the target, which is then renamed over it. A reader sees
// the old content or the new one, never a part; on failure the temporary file
// is removed and the old content stays.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace cameo {

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FileWriteError naming the file and the system's reason.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace cameo
