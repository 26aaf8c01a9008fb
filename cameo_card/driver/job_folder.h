#pragma once
// The job folder that the host application shares with the program: the
// request it wrote, the progress and result documents the program writes, and
// the cancel marker the host may drop at any time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace cameo {

// A flat JSON object of texts and integers, the shape of every document.
using Document = std::map<std::string, std::variant<std::string, int64_t>>;

enum class Phase { kValidating, kSegmenting, kCompositing, kReady };
const char* phaseName(Phase phase);

class JobFolder {
 public:
  // The path is used as given: relative to the current directory, no "~".
  explicit JobFolder(std::filesystem::path folder);

  const std::filesystem::path& path() const { return folder_; }
  std::filesystem::path entry(const std::string& name) const { return folder_ / name; }

  // Serialises the document compactly and replaces the file `name` whole.
  // Throws the writer's or the file system's error.
  void json(const Document& document, const std::string& name) const;

  // Throws IntroError "CANCELLED" when an entry named `cancel` exists (file
  // or folder); otherwise replaces progress.json with {"phase": ...}.
  void progress(Phase phase) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace cameo
