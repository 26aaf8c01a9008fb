#pragma once
// A private job folder for fuzz targets: each input is written as its
// request.json and read by the intake. The intake's documented failures are
// expected outcomes; any other exception escapes and is reported by the
// fuzzer as a finding.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/intro_error.h"
#include "intake/request.h"
#include "intake/request_read_error.h"

namespace cameo::fuzz {

class ScratchJobFolder {
 public:
  ScratchJobFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cameo-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
  }
  ~ScratchJobFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchJobFolder(const ScratchJobFolder&) = delete;
  ScratchJobFolder& operator=(const ScratchJobFolder&) = delete;

  void runIntake(std::string_view requestBytes) const {
    {
      std::ofstream out(folder_ / "request.json", std::ios::binary | std::ios::trunc);
      out.write(requestBytes.data(), std::streamsize(requestBytes.size()));
      if (!out) std::abort();
    }
    try {
      const ValidatedRequest request = readRequest(folder_);
      // A request that passes must describe a canvas the later stages accept.
      if (request.canvas.width <= 0 || request.canvas.height <= 0 || request.title.empty()) std::abort();
    } catch (const IntroError&) {
    } catch (const RequestReadError&) {
    }
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace cameo::fuzz
