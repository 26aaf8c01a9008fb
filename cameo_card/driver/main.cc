// cameo-card JOB_FOLDER: makes the layers of an intro card from the request in
// the job folder. Talks to its caller only through the folder and the exit
// status: nothing is read from standard input or written to the terminal.

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "driver/cameo_pass.h"
#include "driver/run.h"
#include "driver/output_folder.h"
#include "segmentation/model_location.h"

namespace {

// Proposals listed in the diagnostics, best first; a crowd's tail says little.
constexpr size_t kReportedProposals = 6;

// For the evaluation tool only: what the search for people saw, written when
// CAMEO_DIAGNOSTICS names a file. Failing to write it changes nothing.
void writeDiagnostics(const char* file, const cameo::PersonSearchReport& report) {
  nlohmann::json proposals = nlohmann::json::array();
  for (size_t i = 0; i < report.proposals.size() && i < kReportedProposals; ++i)
    proposals.push_back({{"score", report.proposals[i].detectorScore},
                         {"pose", report.proposals[i].posePresence},
                         {"verdict", report.proposals[i].person      ? "person"
                                     : report.proposals[i].segmented ? "companion"
                                                                     : "no"}});
  const nlohmann::json document = {
      {"person", report.bestPersonScore}, {"other", report.bestOtherScore},
      {"proposals", report.proposals.size()}, {"top", proposals},
      {"crops", report.crops}, {"mask", report.maskShare},
      {"ms", {{"detect", report.detectMs}, {"verify", report.verifyMs}, {"segment", report.segmentMs}, {"refine", report.refineMs}}}};
  std::ofstream(file) << document.dump();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const cameo::JobFolder job(argc < 2 ? "/invalid" : argv[1]);
    const char* diagnosticsFile = std::getenv("CAMEO_DIAGNOSTICS");
    cameo::PersonSearchReport report;
    const cameo::CardSettings settings{cameo::homeFolderOfCurrentUser,
                                       {cameo::defaultModelPath(), cameo::defaultDetectorModelPath(), cameo::defaultPoseModelPath()},
                                       diagnosticsFile ? &report : nullptr};
    const int status = cameo::runJob(job, [&settings](const cameo::JobFolder& folder, const cameo::Announce& announce) {
      return cameo::makeCard(folder, announce, settings);
    });
    if (diagnosticsFile) writeDiagnostics(diagnosticsFile, report);
    return status;
  } catch (...) {
    // The job folder's path could not even be formed: nowhere to report to.
    return 1;
  }
}
