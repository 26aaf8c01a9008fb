#pragma once
// The failure document for a run that a fatal signal ends: a library that
// aborts (GLib when it cannot start a thread), a crash. The host otherwise
// finds no result.json and a progress document stuck at its phase.
//
// Arming prepares everything the handler needs (the paths, the document's
// fixed text) and installs it for SIGABRT, SIGTRAP, SIGSEGV, SIGBUS, SIGILL
// and SIGFPE. On such a signal the handler, with async-signal-safe calls
// only (open, write, fsync, close, rename), writes
//   {"detail":"stopped by SIGABRT while segmenting","error":"PERSON_PROCESSING_FAILED"}
// to a temporary file beside result.json and renames it into place, then
// lets the process die by the same signal: a fault in the program's code
// faults again under the handler that was there before (a sanitizer's, or
// the default), any other signal is raised again with the default action.
// Only the first fatal signal writes; once the run has written its own
// result document, nothing is written at all.
//
// Process-wide by nature; arm once, from main, before the first announcement.

#include <filesystem>

#include "driver/job_folder.h"

namespace cameo {

void armFatalSignalReport(const std::filesystem::path& jobFolder);

// The phase a fatal signal would be reported in: the one last announced.
void noteRunPhase(Phase phase);

// The run has written result.json: a later signal leaves it alone.
void disarmFatalSignalReport();

}  // namespace cameo
