#include "driver/fatal_signal_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace cameo {
namespace {

namespace fs = std::filesystem;

class FatalSignalReport : public testing::Test {
 protected:
  void SetUp() override {
    job_ = fs::temp_directory_path() / ("fatal_signal_report_test_" + std::to_string(getpid()));
    fs::remove_all(job_);
    fs::create_directories(job_);
  }
  void TearDown() override { fs::remove_all(job_); }

  // Runs `end` in a child process armed for the job folder, in `phase`;
  // returns the child's wait status.
  int runChild(Phase phase, bool disarmed, const std::function<void()>& end) {
    const pid_t child = fork();
    if (child == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      armFatalSignalReport(job_);
      noteRunPhase(phase);
      if (disarmed) disarmFatalSignalReport();
      end();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(job_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path job_;
};

// Whatever ends the process (an abort, GLib's breakpoint, a crash), the
// failure document names the signal and the phase, and the process still
// dies by that signal; no temporary file is left.
TEST_F(FatalSignalReport, WritesTheFailureDocumentAndDiesByTheSameSignal) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"abort", SIGABRT, [] { std::abort(); }},
      {"GLib's breakpoint", SIGTRAP, [] { __asm__ volatile("int3"); }},
      {"segmentation fault", SIGSEGV, [] { raise(SIGSEGV); }},
      {"bus error", SIGBUS, [] { raise(SIGBUS); }},
      {"illegal instruction", SIGILL, [] { raise(SIGILL); }},
      {"arithmetic fault", SIGFPE, [] { raise(SIGFPE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(job_ / "result.json");
    const int status = runChild(Phase::kSegmenting, false, c.end);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(entries(), std::vector<std::string>{"result.json"});
    std::ostringstream text;
    text << std::ifstream(job_ / "result.json").rdbuf();
    const nlohmann::json document = nlohmann::json::parse(text.str());
    EXPECT_EQ(document.size(), 2u);
    EXPECT_EQ(document["error"], "PERSON_PROCESSING_FAILED");
    const std::string detail = document["detail"];
    EXPECT_NE(detail.find(std::string("by SIG") + sigabbrev_np(c.signal)), std::string::npos) << detail;
    EXPECT_NE(detail.find("while segmenting"), std::string::npos) << detail;
  }
}

// After the run has written its own result, a signal leaves it alone.
TEST_F(FatalSignalReport, LeavesTheRunsOwnResultAlone) {
  std::ofstream(job_ / "result.json") << "{\"error\":\"PERSON_NOT_FOUND\"}";
  const int status = runChild(Phase::kReady, true, [] { std::abort(); });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
  EXPECT_EQ(entries(), std::vector<std::string>{"result.json"});
  std::ostringstream text;
  text << std::ifstream(job_ / "result.json").rdbuf();
  EXPECT_EQ(text.str(), "{\"error\":\"PERSON_NOT_FOUND\"}");
}

}  // namespace
}  // namespace cameo
