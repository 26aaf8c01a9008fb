/*
 * Runs the writer against a real scratch folder and judges it by listing that folder, so a
 * leftover temporary name fails a test just as wrong content does. The fixture empties the folder
 * before each test and deletes it afterwards. The checks on unnamed files need a temporary
 * directory whose file system supports O_TMPFILE, because the named fallback would show up as an
 * entry.
 */
#include "files/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace cameo {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }
  std::string content(const std::string& name) const {
    std::ostringstream text;
    text << std::ifstream(folder_ / name).rdbuf();
    return text.str();
  }

  fs::path folder_;
};

// Both ways: nothing is named before commit() when unnamed, nothing is left
// when the writer goes without commit(), and the target is replaced whole.
TEST_F(AtomicFile, CommitsWholeAndLeavesNothingWithoutCommit) {
  for (const WhileWritten where : {WhileWritten::kNamed, WhileWritten::kUnnamed}) {
    SCOPED_TRACE(where == WhileWritten::kNamed ? "named" : "unnamed");
    {
      AtomicFileWriter abandoned(folder_ / "x.png", where);
      abandoned.append("half");
    }
    EXPECT_TRUE(entries().empty());

    // The first pass creates the target, the second replaces it.
    for (const char* text : {"first", "second, longer than the first"}) {
      AtomicFileWriter writer(folder_ / "x.png", where);
      writer.append(text);
      if (where == WhileWritten::kUnnamed) {
        // The one entry allowed on the second pass is the target committed by the first.
        EXPECT_EQ(entries().size(), fs::exists(folder_ / "x.png") ? 1u : 0u) << "no entry while writing";
      }
      writer.commit();
      EXPECT_EQ(entries(), std::vector<std::string>{"x.png"});
      EXPECT_EQ(content("x.png"), text);
    }
    // The permissions of a plain create under the process' umask.
    const mode_t mask = umask(0);
    // umask() can only be read by setting it, so the old value is put back at once. A mask of 022
    // makes the expected mode 0644.
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat((folder_ / "x.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    fs::remove(folder_ / "x.png");
  }
}

// A process killed while it writes an unnamed file leaves no entry at all.
TEST_F(AtomicFile, KilledWhileWritingUnnamedLeavesNoEntry) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFileWriter writer(folder_ / "person.png", WhileWritten::kUnnamed);
    writer.append(std::string(60, 'p'));
    const char written = 1;
    // Tells the parent that append() has returned, so the kill cannot come before the file is
    // open.
    if (write(ready[1], &written, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // With the parent's copy closed, a child that dies early ends the read with 0 instead of
  // blocking it.
  close(ready[1]);
  char written = 0;
  ASSERT_EQ(read(ready[0], &written, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Reaping the child first ensures its descriptors are closed before the folder is listed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFile, FailuresNameTheTarget) {
  try {
    AtomicFileWriter writer(folder_ / "missing" / "x.png", WhileWritten::kUnnamed);
    FAIL() << "a file in a missing folder was opened";
  } catch (const FileWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("missing/x.png"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace cameo
