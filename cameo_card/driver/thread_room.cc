#include "driver/thread_room.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cameo {
namespace {

constexpr int kFixedThreads = 3;         // networks' reader, layers ahead, font loader
constexpr int kNetworksWithPools = 3;    // detector, pose, segmenter

// Threads of this process as the kernel counts them now.
int taskCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// The probe threads wait on this until every one of them has started.
struct Gate {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
  bool open = false;
};

void* waitAtGate(void* argument) {
  Gate& gate = *static_cast<Gate*>(argument);
  pthread_mutex_lock(&gate.mutex);
  while (!gate.open) pthread_cond_wait(&gate.opened, &gate.mutex);
  pthread_mutex_unlock(&gate.mutex);
  return nullptr;
}

}  // namespace

int threadsARunStarts() {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return kFixedThreads + cores + kNetworksWithPools * (cores - 1);
}

void ensureThreadsCanStart(int count) {
  const int before = taskCount();
  Gate gate;
  std::vector<pthread_t> started;
  int failure = 0;
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    failure = pthread_create(&thread, nullptr, waitAtGate, &gate);
    if (failure != 0) break;
    started.push_back(thread);
  }
  pthread_mutex_lock(&gate.mutex);
  gate.open = true;
  pthread_cond_broadcast(&gate.opened);
  pthread_mutex_unlock(&gate.mutex);
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  // A joined thread is still counted against the limit for a moment after
  // join returns; the room is only proven once the count is back. Bounded,
  // in case threads of others come and go meanwhile.
  constexpr int kMaxLooks = 100000;
  for (int look = 0; before > 0 && look < kMaxLooks && taskCount() > before; ++look) sched_yield();
  if (failure != 0)
    throw std::runtime_error("cannot start the " + std::to_string(count) + " threads a run needs: " +
                             std::strerror(failure));
}

}  // namespace cameo
