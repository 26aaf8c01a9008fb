/*
 * Checks that the random names have the right form and don't repeat, that parallel runs under one
 * home get separate folders, that an unusable home raises filesystem_error, and that changing
 * $HOME has no effect. The folder tests work on real paths under the system's temporary directory.
 * The process id in those paths keeps test processes that run at the same time apart.
 */
#include "driver/output_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace cameo {
namespace {

namespace fs = std::filesystem;

// Whether `uuid` has the form of `pattern`, where H stands for an upper-case
// hex digit, V for the variant digit (8, 9, A or B) and anything else for
// itself. (std::regex would do, but GCC 12 warns inside it under ASan.)
bool hasForm(const std::string& uuid, const std::string& pattern) {
  if (uuid.size() != pattern.size()) return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // In the pattern used below, index 14 must be a literal 4 (the version) and index 19 one of 8,
    // 9, A or B (the variant). Lower-case hex digits fail at an H.
    const bool fits = pattern[i] == 'H'   ? hex
                      : pattern[i] == 'V' ? (c == '8' || c == '9' || c == 'A' || c == 'B')
                                          : c == pattern[i];
    if (!fits) return false;
  }
  return true;
}

TEST(OutputFolder, UuidIsVersion4InUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = randomUuid();
    EXPECT_TRUE(hasForm(uuid, "HHHHHHHH-HHHH-4HHH-VHHH-HHHHHHHHHHHH")) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(OutputFolder, ConcurrentRunsEachGetTheirOwnFolder) {
  const fs::path home = fs::temp_directory_path() / ("cameo_home_" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  std::vector<fs::path> folders(8);
  std::vector<std::thread> runs;
  // The vector has its full size before the first thread starts, so the references stay valid and
  // each thread writes its own element without a lock. The results are read only after the joins.
  for (auto& folder : folders) runs.emplace_back([&folder, &home] { folder = createOutputFolder(home); });
  for (auto& run : runs) run.join();
  std::set<fs::path> distinct(folders.begin(), folders.end());
  EXPECT_EQ(distinct.size(), 8u);
  for (const auto& folder : folders) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), home / "Documents" / "Vantoro" / "cameo-cards");
  }
  fs::remove_all(home);
}

TEST(OutputFolder, UncreatableFolderThrows) {
  const fs::path file = fs::temp_directory_path() / ("cameo_not_a_folder_" + std::to_string(getpid()));
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // passed off as a home.
  std::ofstream(file) << "x";
  EXPECT_THROW(createOutputFolder(file), fs::filesystem_error);
  fs::remove(file);
}

TEST(OutputFolder, HomeComesFromUserDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Copied, because getpwuid may reuse its static storage on a later call.
  const std::string fromDatabase = entry->pw_dir;
  // $HOME pointing elsewhere must make no difference.
  const char* saved = getenv("HOME");
  const std::string savedHome = saved ? saved : "";
  setenv("HOME", "/nonexistent/elsewhere", 1);
  const fs::path home = homeFolderOfCurrentUser();
  if (saved) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
  EXPECT_EQ(home, fs::path(fromDatabase));
}

}  // namespace
}  // namespace cameo
