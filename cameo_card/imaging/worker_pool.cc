/*
 * Spreads numbered tasks over threads that claim the next index from one shared atomic counter.
 * The thread count comes from the explicit argument, else the calling thread's limit, else the
 * hardware, and a count of one runs on the caller itself. Exceptions wait in per-task slots until
 * the work has ended.
 */
#include "imaging/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace cameo {

namespace {
thread_local int workerLimit = 0;  // 0: none
}  // namespace

WorkerLimit::WorkerLimit(int workers) : previous_(workerLimit) { workerLimit = std::max(1, workers); }
WorkerLimit::~WorkerLimit() { workerLimit = previous_; }

int workerCount(int64_t taskCount, int threads) {
  const int wanted = threads > 0      ? threads
                     : workerLimit > 0 ? workerLimit
                                       : int(std::max(1u, std::thread::hardware_concurrency()));
  // 3 tasks with 8 wanted give 3; a task count of zero or less gives 0, so no thread starts.
  return int(std::clamp<int64_t>(taskCount, 0, wanted));
}

void runInParallel(int64_t taskCount, int threads, const std::function<void(int64_t index, int worker)>& task) {
  std::vector<std::exception_ptr> errors(static_cast<size_t>(std::max<int64_t>(taskCount, 0)));
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](int worker) {
    for (int64_t index = next++; index < taskCount && !failed; index = next++) {
      try {
        task(index, worker);
      } catch (...) {
        // An index is claimed once, so a slot has one writer and needs no lock; reading starts
        // after the join.
        errors[size_t(index)] = std::current_exception();
        failed = true;
      }
    }
  };
  if (workerCount(taskCount, threads) == 1) {
    work(0);
  } else {
    // Declared last in its scope, so its threads are joined before what they use goes.
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < workerCount(taskCount, threads); ++worker)
      workers.emplace_back([&, worker] { work(worker); });
  }
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace cameo
