#pragma once
// The one way the imaging layer spreads work over the cores: numbered tasks
// handed out in order to a few threads, each taking the next task as soon as
// it finishes one, so uneven tasks even out.

#include <cstdint>
#include <functional>

namespace cameo {

// The threads runInParallel uses for taskCount tasks: `threads` (0: one per
// core, or the WorkerLimit in force on this thread), and never more than
// there are tasks.
int workerCount(int64_t taskCount, int threads = 0);

// While it lives, work this thread spreads "over every core" (threads 0)
// uses at most `workers` threads; with 1, it runs on this thread alone. For
// work done ahead on a core that other work leaves idle, which must not take
// the busy one too.
class WorkerLimit {
 public:
  explicit WorkerLimit(int workers);
  ~WorkerLimit();
  WorkerLimit(const WorkerLimit&) = delete;
  WorkerLimit& operator=(const WorkerLimit&) = delete;

 private:
  int previous_;
};

// Runs task(index, worker) for every index in 0 .. taskCount - 1 on
// workerCount(taskCount, threads) new threads (on the calling thread when
// that is one); `worker` (0 .. workerCount - 1)
// names the thread, for scratch memory kept per thread. Returns when every
// task has run, or, once a task throws, when the tasks already started have
// finished: no new task is started after a failure, and the exception of the
// lowest-numbered failed task is rethrown.
void runInParallel(int64_t taskCount, int threads, const std::function<void(int64_t index, int worker)>& task);

}  // namespace cameo
