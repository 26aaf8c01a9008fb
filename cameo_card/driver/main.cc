// cameo-card JOB_FOLDER: makes the layers of an intro card from the request in
// the job folder. Talks to its caller only through the folder and the exit
// status: nothing is read from standard input or written to the terminal.

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "driver/cameo_pass.h"
#include "core/intro_error.h"
#include "driver/fatal_signal_report.h"
#include "driver/library_messages.h"
#include "driver/run.h"
#include "driver/output_folder.h"
#include "segmentation/model_location.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig's match results stay in Pango's and cairo's process-wide font
// caches until exit; a direct run of a sanitizer build would otherwise end
// every successful card with a leak report and a failing status.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// A clean run of the program prints nothing, not even the suppression count.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

// A failure from a library often says less than what the library printed on
// the way (a decoder's complaint about the file); add that to the detail.
// The program's own codes keep their fixed description.
[[noreturn]] void rethrowWithLibraryMessage() {
  try {
    throw;
  } catch (const cameo::IntroError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    const std::string said = cameo::mostTellingLibraryMessage();
    const std::string detail = error.what();
    if (said.empty() || detail.find(said) != std::string::npos) throw;
    throw std::runtime_error(detail + " (" + said + ")");
  }
}

// Proposals listed in the diagnostics, best first; a crowd's tail says little.
constexpr size_t kReportedProposals = 6;

// For the evaluation tool only: what the search for people saw, written when
// CAMEO_DIAGNOSTICS names a file. Failing to write it changes nothing.
void writeDiagnostics(const char* file, const cameo::PersonSearchReport& report) {
  auto verdictOf = [](const cameo::PersonSearchReport::Proposal& p) {
    return p.person ? "person" : p.segmented ? "companion" : "no";
  };
  nlohmann::json proposals = nlohmann::json::array();
  for (size_t i = 0; i < report.proposals.size() && i < kReportedProposals; ++i)
    proposals.push_back({{"score", report.proposals[i].detectorScore},
                         {"pose", report.proposals[i].posePresence},
                         {"reach", report.proposals[i].armReach},
                         {"verdict", verdictOf(report.proposals[i])}});
  // Every proposal: box in canvas pixels, verdict, scores (drawn, not printed).
  nlohmann::json boxes = nlohmann::json::array();
  for (const auto& p : report.proposals)
    boxes.push_back({std::lround(p.box.x0), std::lround(p.box.y0), std::lround(p.box.x1), std::lround(p.box.y1),
                     verdictOf(p), p.detectorScore, p.posePresence, p.fromFace, p.armReach});
  const nlohmann::json document = {
      {"person", report.bestPersonScore}, {"other", report.bestOtherScore},
      {"proposals", report.proposals.size()}, {"top", proposals},
      {"crops", report.crops}, {"poseMasks", report.poseMasks}, {"bodyLooks", report.bodyLooks},
      {"closeLooks", report.closeLooks}, {"crowdPatches", report.crowdPatches},
      {"unseen", report.unseen}, {"mask", report.maskShare}, {"boxes", boxes},
      {"ms", {{"detect", report.detectMs}, {"verify", report.verifyMs}, {"face", report.faceMs}, {"segment", report.segmentMs}, {"refine", report.refineMs}}}};
  std::ofstream(file) << document.dump();
}

}  // namespace

int main(int argc, char** argv) {
  cameo::captureLibraryMessages();
  // Past a file-size limit a write must fail like any other (the temporary
  // file is removed and the failure document written), not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const cameo::JobFolder job(argc < 2 ? "/invalid" : argv[1]);
    // A library that aborts, or a crash, still ends with a failure document.
    cameo::armFatalSignalReport(job.path());
    const char* diagnosticsFile = std::getenv("CAMEO_DIAGNOSTICS");
    cameo::PersonSearchReport report;
    const cameo::CardSettings settings{cameo::homeFolderOfCurrentUser,
                                       {cameo::defaultModelPath(), cameo::defaultDetectorModelPath(), cameo::defaultPoseModelPath(),
                                        cameo::defaultFaceModelPath()},
                                       diagnosticsFile ? &report : nullptr};
    const int status = cameo::runJob(job, [&settings](const cameo::JobFolder& folder, const cameo::Announce& announce) {
      try {
        return cameo::makeCard(folder, announce, settings);
      } catch (...) {
        rethrowWithLibraryMessage();
      }
    });
    if (diagnosticsFile) writeDiagnostics(diagnosticsFile, report);
    return status;
  } catch (...) {
    // The job folder's path could not even be formed: nowhere to report to.
    return 1;
  }
}
