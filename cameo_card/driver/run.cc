#include "driver/run.h"

#include <exception>
#include <new>

#include "core/intro_error.h"
#include "driver/fatal_signal_report.h"

namespace cameo {

namespace {

// The failure document's code and detail for a caught exception.
struct FailureReport {
  std::string code;
  std::string detail;
};

FailureReport describeFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const IntroError& intro) {
    return {intro.message(), intro.description()};
  } catch (const std::bad_alloc&) {
    return {"PERSON_PROCESSING_FAILED", "out of memory"};
  } catch (const std::exception& other) {
    return {"PERSON_PROCESSING_FAILED", other.what()};
  } catch (...) {
    return {"PERSON_PROCESSING_FAILED", "unknown error"};
  }
}

}  // namespace

int runJob(const JobFolder& job, const Pass& pass) {
  try {
    const Announce announce = [&job](Phase phase) {
      job.progress(phase);
      noteRunPhase(phase);
    };
    announce(Phase::kValidating);
    const PassResult result = pass(job, announce);
    announce(Phase::kReady);
    // Each path is formed anew from the folder and the file name.
    auto inFolder = [&](const char* file) { return (result.outputFolder / file).string(); };
    job.json({{"folder", result.outputFolder.string()},
              {"background", inFolder("background.png")},
              {"person", inFolder("person.png")},
              {"title", inFolder("title.png")},
              {"preview", inFolder("preview.png")},
              {"width", result.canvas.width},
              {"height", result.canvas.height}},
             "result.json");
    disarmFatalSignalReport();
    return 0;
  } catch (...) {
    const FailureReport report = describeFailure(std::current_exception());
    try {
      job.json({{"error", report.code}, {"detail", report.detail}}, "result.json");
    } catch (...) {
      // Nowhere left to report to; the exit status still says the run failed.
    }
    disarmFatalSignalReport();
    return 1;
  }
}

}  // namespace cameo
