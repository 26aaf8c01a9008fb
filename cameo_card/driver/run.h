#pragma once
// One run of the program over a job folder: announce the phases, do the work,
// and end with the success or failure document. Every error is caught here,
// once; nothing is retried.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/canvas.h"
#include "driver/job_folder.h"

namespace cameo {

// What a successful pass hands back for the success document.
struct PassResult {
  std::filesystem::path outputFolder;
  Canvas canvas;
};

// The work between "validating" and "ready". It must announce "segmenting"
// and "compositing" itself, at the right points, through `announce`.
using Announce = std::function<void(Phase)>;
using Pass = std::function<PassResult(const JobFolder& job, const Announce& announce)>;

// Runs the pass and writes result.json. Returns the exit status: 0 after the
// success document was written, 1 after any failure.
int runJob(const JobFolder& job, const Pass& pass);

}  // namespace cameo
