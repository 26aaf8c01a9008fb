// Request intake benchmark: prints how long intake takes and how much memory
// it holds on two large requests, each measured in a fresh child process.
//
//   intake_bench [work folder]     (default /tmp/intake-bench; ~290 MB of files, kept for later runs)
//
// 1. "data" of 100,000,000 characters: must be refused without decoding, in
//    well under a second.
// 2. A ~70 MB photograph of noise (so it does not compress) as a ~93 MB
//    request: the whole intake (read, parse, base64, image header) against
//    the plain work of reading the file and decoding its base64, and the
//    peak resident memory against the request file's size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/intro_error.h"
#include "intake/base64.h"
#include "intake/request.h"
#include "intake/request_document.h"
#include "intake/request_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr size_t kOversizeCharacters = 100'000'000;
// 4900 x 4760 RGB: 69.97 MB of pixels, 23.3 megapixels (within the canvas limit).
constexpr int kPhotoWidth = 4900;
constexpr int kPhotoHeight = 4760;
constexpr int kPhotoBands = 3;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string noisePng() {
  std::vector<unsigned char> pixels(size_t(kPhotoWidth) * kPhotoHeight * kPhotoBands);
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= pixels.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(&pixels[i], &word, 8);
  }
  vips::VImage image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), kPhotoWidth, kPhotoHeight, kPhotoBands,
                                                     VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  size_t size = 0;
  image.write_to_buffer(".png", &buffer, &size, vips::VImage::option()->set("compression", 1));
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

void prepare(const fs::path& work) {
  fs::create_directories(work / "oversize");
  fs::create_directories(work / "large");
  if (!fs::exists(work / "oversize" / "request.json")) {
    std::string document = "{\"title\":\"Ada\",\"data\":\"";
    document.append(kOversizeCharacters, 'A');
    document += "\"}";
    writeFile(work / "oversize" / "request.json", document);
  }
  if (!fs::exists(work / "large" / "request.json")) {
    const std::string photo = noisePng();
    const std::string text = cameo::encodeBase64(photo);
    writeFile(work / "large" / "data.b64", text);
    writeFile(work / "large" / "request.json", "{\"title\":\"Ada Lovelace\",\"subtitle\":\"Analyst\",\"data\":\"" + text + "\"}");
    std::printf("made a %.1f MB PNG of noise, %d x %d\n", double(photo.size()) / 1e6, kPhotoWidth, kPhotoHeight);
  }
}

// ---- child side: one measured task, its seconds and outcome on stdout ----

int runIntake(const fs::path& folder) {
  const Clock::time_point start = Clock::now();
  std::string outcome;
  try {
    const cameo::ValidatedRequest request = cameo::readRequest(folder);
    outcome = "accepted " + std::to_string(request.canvas.width) + "x" + std::to_string(request.canvas.height);
  } catch (const cameo::IntroError& error) {
    outcome = error.message();
  }
  std::printf("%.4f %s\n", secondsSince(start), outcome.c_str());
  return 0;
}

// The floor: read the file and decode the base64 between the quotes after
// "data", with no JSON parsing and no image.
int runReadAndDecode(const fs::path& file) {
  const Clock::time_point start = Clock::now();
  cameo::PaddedBytes bytes = cameo::readWholeFile(file, cameo::RequestDocument::kSlackBytes, size_t(cameo::kMaxRequestFileBytes));
  const std::string_view text = bytes.view();
  const size_t open = text.find("\"data\":\"") + 8;
  const size_t close = text.find('"', open);
  const std::optional<std::string> decoded = cameo::decodeBase64(text.substr(open, close - open));
  std::printf("%.4f decoded %zu bytes\n", secondsSince(start), decoded ? decoded->size() : 0);
  return 0;
}

// ---- parent side ----

struct Measurement {
  double seconds = 0;     // as the child reports it, or wall time for tools
  double peakMb = 0;      // the child's peak resident set
  std::string outcome;
};

Measurement measure(const std::vector<std::string>& command, bool reportsOwnTime) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  std::string output;
  char chunk[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, size_t(got));
  ::close(pipeEnds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  Measurement m;
  m.seconds = secondsSince(start);
  m.peakMb = double(usage.ru_maxrss) * 1024 / 1e6;
  if (reportsOwnTime) {
    m.seconds = std::strtod(output.c_str(), nullptr);
    const size_t space = output.find(' ');
    m.outcome = space == std::string::npos ? output : output.substr(space + 1);
    while (!m.outcome.empty() && m.outcome.back() == '\n') m.outcome.pop_back();
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.outcome += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return m;
}

// Best time and highest peak over kRuns runs.
Measurement best(const std::vector<std::string>& command, bool reportsOwnTime) {
  Measurement result = measure(command, reportsOwnTime);
  for (int run = 1; run < kRuns; ++run) {
    const Measurement m = measure(command, reportsOwnTime);
    result.seconds = std::min(result.seconds, m.seconds);
    result.peakMb = std::max(result.peakMb, m.peakMb);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    const std::string task = argv[2];
    if (task == "intake") return runIntake(argv[3]);
    if (task == "read-and-decode") return runReadAndDecode(argv[3]);
    return 2;
  }
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/intake-bench");
  const std::string self = fs::canonical("/proc/self/exe").string();
  cameo::initImaging();
  prepare(work);

  const double oversizeMb = double(fs::file_size(work / "oversize" / "request.json")) / 1e6;
  const Measurement oversize = best({self, "--child", "intake", (work / "oversize").string()}, true);
  std::printf("\n100,000,000-character data (%.1f MB request): %s in %.3f s (best of %d), peak %.0f MB\n", oversizeMb,
              oversize.outcome.c_str(), oversize.seconds, kRuns, oversize.peakMb);

  const fs::path large = work / "large" / "request.json";
  const double largeMb = double(fs::file_size(large)) / 1e6;
  const Measurement intake = best({self, "--child", "intake", (work / "large").string()}, true);
  const Measurement floor = best({self, "--child", "read-and-decode", large.string()}, true);
  const Measurement tool = best({"/bin/sh", "-c", "base64 -d '" + (work / "large" / "data.b64").string() + "' > /dev/null"}, false);
  std::printf("\n%.1f MB request carrying a ~70 MB photograph (best of %d):\n", largeMb, kRuns);
  std::printf("  intake (read, parse, base64, image header): %.3f s, %s, peak %.0f MB = %.2f x the request file\n",
              intake.seconds, intake.outcome.c_str(), intake.peakMb, intake.peakMb / largeMb);
  std::printf("  read the file + decode its base64 (our decoder): %.3f s, peak %.0f MB\n", floor.seconds, floor.peakMb);
  std::printf("  base64 -d of the extracted text (whole process): %.3f s\n", tool.seconds);
  std::printf("  intake / (read + decode) = %.2f\n", intake.seconds / floor.seconds);
  return 0;
}
