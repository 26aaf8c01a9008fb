// Fuzz target: the request intake fed a photograph's bytes wrapped in an
// otherwise valid request, so that the image library's header readers are
// reached behind base64 and JSON, exactly as a caller's photograph would be.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/job_folder_fixture.h"
#include "intake/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cameo::fuzz::ScratchJobFolder job;
  const std::string request = "{\"title\":\"Fuzz\",\"subtitle\":\"photo\",\"data\":\"" +
                              cameo::encodeBase64(std::string_view(reinterpret_cast<const char*>(data), size)) +
                              "\"}";
  job.runIntake(request);
  return 0;
}
