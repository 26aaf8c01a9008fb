/*
 * Writes the flat JSON documents shared with the host, and checks for cancellation each time a
 * phase is reported.
 */
#include "driver/job_folder.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "files/atomic_file.h"
#include "core/intro_error.h"

namespace cameo {

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::kValidating: return "validating";
    case Phase::kSegmenting: return "segmenting";
    case Phase::kCompositing: return "compositing";
    case Phase::kReady: return "ready";
  }
  return "unknown";
}

JobFolder::JobFolder(std::filesystem::path folder) : folder_(std::filesystem::absolute(folder)) {}

void JobFolder::json(const Document& document, const std::string& name) const {
  nlohmann::json object = nlohmann::json::object();
  // visit keeps the stored type: the integer 5 is written as 5, the text 5 in quotes.
  for (const auto& [key, value] : document) std::visit([&](const auto& v) { object[key] = v; }, value);
  // dump() refuses text that is not valid UTF-8 by throwing, like a strict writer.
  writeFileAtomically(entry(name), object.dump());
}

void JobFolder::progress(Phase phase) const {
  struct stat status;
  // Checked before the write, so a cancelled run leaves progress.json at its previous phase. A
  // stat that fails for whatever reason counts as no cancel.
  if (stat(entry("cancel").c_str(), &status) == 0) fail("CANCELLED");
  json({{"phase", std::string(phaseName(phase))}}, "progress.json");
}

}  // namespace cameo
