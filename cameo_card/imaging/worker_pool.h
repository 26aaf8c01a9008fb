#pragma once
// The one way the imaging layer spreads work over the cores: numbered tasks
// handed out in order to a few threads, each taking the next task as soon as
// it finishes one, so uneven tasks even out.

#include <cstdint>
#include <functional>

namespace cameo {

// The threads runInParallel uses for taskCount tasks: `threads` (0: one per
// core), and never more than there are tasks.
int workerCount(int64_t taskCount, int threads = 0);

// Runs task(index, worker) for every index in 0 .. taskCount - 1 on
// workerCount(taskCount, threads) new threads; `worker` (0 .. workerCount - 1)
// names the thread, for scratch memory kept per thread. Returns when every
// task has run, or, once a task throws, when the tasks already started have
// finished: no new task is started after a failure, and the exception of the
// lowest-numbered failed task is rethrown.
void runInParallel(int64_t taskCount, int threads, const std::function<void(int64_t index, int worker)>& task);

}  // namespace cameo
