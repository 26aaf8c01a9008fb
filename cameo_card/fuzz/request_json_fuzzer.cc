// Fuzz target: the request intake fed arbitrary bytes as request.json.
// Every outcome other than a validated request must be one of the intake's
// documented errors; anything else (a crash, a sanitizer report, another
// exception type) is a finding.

#include <cstddef>
#include <cstdint>

#include "fuzz/job_folder_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cameo::fuzz::ScratchJobFolder job;
  job.runIntake(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
