#include "driver/output_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace cameo {
namespace {

namespace fs = std::filesystem;

TEST(OutputFolder, UuidIsVersion4InUpperCase) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = randomUuid();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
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
  std::ofstream(file) << "x";
  EXPECT_THROW(createOutputFolder(file), fs::filesystem_error);
  fs::remove(file);
}

TEST(OutputFolder, HomeComesFromUserDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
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
