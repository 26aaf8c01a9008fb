#pragma once
// Room for the threads a run starts. Under a low process limit (a sandbox's
// or a container's pids limit, RLIMIT_NPROC) a thread may fail to start. Our
// own threads then fail with an error like any other, but a library may not:
// GLib ends the process when the text library cannot start its font-loading
// thread. So the driver checks, before the run has made anything, that the
// threads it will need can run at once, and fails cleanly when they cannot.

#include <string>

namespace cameo {

// At most how many threads a run has running at once, beside the main
// thread and the message drain: the networks' reader, the layers made ahead
// and the text library's font loader, the imaging workers (one per core),
// and each of the three networks' pools (one per core but the caller's).
// It errs on the high side: on two cores it asks for eight, where runs were
// seen to get through with seven (a limit of nine processes).
int threadsARunStarts();

// Starts `count` threads that wait for one another, then ends them and waits
// until the system no longer counts them. Throws std::runtime_error ("cannot
// start the 8 threads a run needs: Resource temporarily unavailable") when
// they cannot all run at once.
void ensureThreadsCanStart(int count);

}  // namespace cameo
