// The program as a caller meets it: photographs that make the image libraries
// complain, standard output and error on a pipe that nobody reads, a file-size
// limit, a process limit. Whatever happens, the run ends in bounded time with its result
// document and writes nothing to either stream.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "imaging/encoded_test_image.h"
#include "imaging/image.h"
#include "intake/base64.h"

namespace cameo {
namespace {

namespace fs = std::filesystem;
using vips::VImage;

// Generous: a sanitizer build on a busy machine takes several seconds a run.
constexpr auto kRunLimit = std::chrono::seconds(180);

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A dim, textured card with no person on it: enough detail for the encoders,
// nothing for the segmentation to find, so no run writes an output folder.
VImage plainCard(int width, int height) {
  initImaging();
  VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 12)->set("mean", 110));
  return noise.bandjoin(noise.linear(0.9, 5))
      .bandjoin(noise.linear(0.8, 10))
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string cmykJpeg(bool withRgbProfile) {
  VImage cmyk = plainCard(480, 360).icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"));
  if (withRgbProfile) {
    // An sRGB profile on CMYK pixels: the decoder warns and ignores it.
    VImage srgb = plainCard(8, 8).colourspace(VIPS_INTERPRETATION_LAB).icc_export(
        VImage::option()->set("output_profile", "srgb"));
    size_t length = 0;
    const void* profile = srgb.get_blob(VIPS_META_ICC_NAME, &length);
    cmyk = cmyk.copy();
    // A copy: the profile belongs to `srgb`, which is gone before encoding.
    vips_image_set_blob_copy(cmyk.get_image(), VIPS_META_ICC_NAME, profile, length);
  }
  return encodedByLibvips(cmyk, ".jpg");
}

std::string truncated(std::string bytes, size_t keep) {
  bytes.resize(std::min(bytes.size(), keep));
  return bytes;
}

// Damages the middle of a file, past its header.
std::string corrupted(std::string bytes) {
  for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) bytes[i] = char(bytes[i] ^ 0x5a);
  return bytes;
}

struct ProgramRun {
  bool finished = false;
  int exitStatus = -1;
  int signal = 0;
  std::string streamBytes;  // what reached standard output and error
};

// The user a run under a process limit is moved to when the tests run as
// root, whom the limit does not bind (nobody: no writable home either).
constexpr uid_t kUnprivilegedUser = 65534;

// Starts the program with standard output and error on one pipe that is read
// only after the program has ended, as a careless caller would do.
ProgramRun runUnread(const fs::path& job, std::optional<rlim_t> fileSizeLimit = std::nullopt,
                     std::optional<rlim_t> processLimit = std::nullopt) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    signal(SIGXFSZ, SIG_DFL);
    if (fileSizeLimit) {
      const rlimit limit{*fileSizeLimit, *fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (processLimit) {
      if (geteuid() == 0 && (setgid(kUnprivilegedUser) != 0 || setuid(kUnprivilegedUser) != 0)) _exit(126);
      // The leak checker needs a thread of its own at exit.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      const rlimit limit{*processLimit, *processLimit};
      setrlimit(RLIMIT_NPROC, &limit);
    }
    execl(CAMEO_CARD_BINARY, CAMEO_CARD_BINARY, job.c_str(), nullptr);
    _exit(127);
  }
  close(ends[1]);
  ProgramRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(ends[0]);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.finished = true;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  char buffer[4096];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) run.streamBytes.append(buffer, size_t(got));
  close(ends[0]);
  return run;
}

class QuietProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    job_ = fs::temp_directory_path() / ("quiet_program_test_" + std::to_string(getpid()));
    fs::remove_all(job_);
    fs::create_directories(job_);
  }
  void TearDown() override { fs::remove_all(job_); }

  void writeRequest(const std::string& photo) {
    nlohmann::json request = {{"data", encodeBase64(photo)}, {"title", "Quiet"}};
    std::ofstream(job_ / "request.json") << request.dump();
  }
  nlohmann::json result() { return nlohmann::json::parse(readFile(job_ / "result.json")); }

  fs::path job_;
};

TEST_F(QuietProgramTest, ComplainingPhotographsLeaveTheStreamsEmptyAndTheRunEnds) {
  const VImage card = plainCard(480, 360);
  // The program's imaging layer blocks the encoders it never needs.
  vips_operation_block_set("VipsForeignSaveJxl", FALSE);
  // Only the first 7 KB of a 6000 x 6000 PNG: the header promises far more.
  const std::string hugePngStart =
      truncated(encodedByLibvips(VImage::black(6000, 6000).linear(1, 90).cast(VIPS_FORMAT_UCHAR), ".png",
                        VImage::option()->set("compression", 1)),
                7 * 1024);
  struct Case {
    const char* name;
    std::string photo;
  };
  const Case cases[] = {
      {"AVIF with an nclx colour profile", encodedByLibvips(card, ".avif")},
      {"CMYK JPEG with a profile for another colour space", cmykJpeg(true)},
      {"CMYK JPEG with its own profile", cmykJpeg(false)},
      {"truncated JPEG", truncated(encodedByLibvips(card, ".jpg"), 6000)},
      {"truncated PNG", truncated(encodedByLibvips(card, ".png"), 60000)},
      {"PNG header claiming 6000 x 6000 over 7 KB", hugePngStart},
      {"corrupt JPEG XL", corrupted(encodedByLibvips(card, ".jxl"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(job_ / "result.json");
    writeRequest(c.photo);
    const ProgramRun run = runUnread(job_);
    ASSERT_TRUE(run.finished) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(run.streamBytes.substr(0, 500), "") << run.streamBytes.size() << " bytes";
    EXPECT_EQ(run.signal, 0);
    // None of these cards shows a person, so none may succeed.
    EXPECT_EQ(run.exitStatus, 1);
    const std::string code = result()["error"];
    EXPECT_TRUE(code == "PERSON_NOT_FOUND" || code == "PERSON_IMAGE_INVALID" || code == "PERSON_PROCESSING_FAILED")
        << code;
  }
}

// A low process limit (a sandbox's or container's pids limit) stops threads
// from starting, ours and the libraries' alike. At every limit the run ends
// with its result document: no abort, no hang, nothing on the streams.
TEST_F(QuietProgramTest, ProcessLimitEndsTheRunWithAResult) {
  fs::permissions(job_, fs::perms::all);  // the run may be someone else's
  for (rlim_t limit = 1; limit <= 8; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " processes");
    fs::remove(job_ / "result.json");
    writeRequest(readFile(CAMEO_SAMPLE_PORTRAIT));
    const ProgramRun run = runUnread(job_, std::nullopt, limit);
    ASSERT_TRUE(run.finished) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.streamBytes, "");
    ASSERT_TRUE(fs::exists(job_ / "result.json"));
    const nlohmann::json document = result();
    if (run.exitStatus == 0) {
      // Enough room after all (few cores, an unprivileged test user): the card is made.
      fs::remove_all(document["folder"].get<std::string>());
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(document["error"], "PERSON_PROCESSING_FAILED") << document["detail"];
  }
}

TEST_F(QuietProgramTest, FileSizeLimitFailsTheWriteInsteadOfKillingTheRun) {
  writeRequest(readFile(CAMEO_SAMPLE_PORTRAIT));
  // Documents fit within the limit, images do not.
  const ProgramRun run = runUnread(job_, 64 * 1024);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.streamBytes, "");
  const std::string detail = result()["detail"];
  EXPECT_EQ(result()["error"], "PERSON_PROCESSING_FAILED") << detail;
  // The failed image names its folder; nothing half-written stays in it.
  const size_t file = detail.find("/background.png");
  ASSERT_NE(file, std::string::npos) << detail;
  const size_t word = detail.find_last_of(" \t\n'\"", file);
  const size_t start = detail.find('/', word == std::string::npos ? 0 : word + 1);
  ASSERT_LT(start, file) << detail;
  const fs::path folder = detail.substr(start, file - start);
  EXPECT_TRUE(fs::is_empty(folder)) << detail;
  fs::remove(folder);
}

}  // namespace
}  // namespace cameo
