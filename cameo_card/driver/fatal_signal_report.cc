#include "driver/fatal_signal_report.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace cameo {
namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = int(sizeof kFatalSignals / sizeof kFatalSignals[0]);

const char* signalName(int signal) {
  switch (signal) {
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
  }
  return "a fatal signal";
}

// Read by the handler, so never resized once armed; the phase and the state
// are lock-free atomics, which a handler may read and write.
struct Report {
  std::string resultFile;
  std::string temporaryFile;
  struct sigaction previous[kSignalCount];
  std::atomic<int> phase{-1};  // -1: before the first announcement
  std::atomic<bool> armed{false};
  std::atomic<pid_t> writer{0};  // the thread writing the document, once one is
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

Report& report() {
  // Never destroyed: a signal may come while the process exits.
  static Report* shared = new Report;
  return *shared;
}

// Room for the stack of a thread whose stack has overflowed.
alignas(16) char alternateStack[64 * 1024];

// Appends text to the buffer, as far as it goes; no library call.
void append(char* buffer, size_t capacity, size_t& length, const char* text) {
  while (*text != '\0' && length < capacity) buffer[length++] = *text++;
}

void writeDocument(int signal) {
  Report& r = report();
  const int phase = r.phase.load();
  char document[256];
  size_t length = 0;
  append(document, sizeof document, length, "{\"detail\":\"stopped by ");
  append(document, sizeof document, length, signalName(signal));
  append(document, sizeof document, length, phase < 0 ? " before its first phase" : " while ");
  if (phase >= 0) append(document, sizeof document, length, phaseName(Phase(phase)));
  append(document, sizeof document, length, "\",\"error\":\"PERSON_PROCESSING_FAILED\"}");

  const int fd = open(r.temporaryFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd, document + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  const bool whole = written == length && fsync(fd) == 0;
  close(fd);
  if (!whole || rename(r.temporaryFile.c_str(), r.resultFile.c_str()) != 0) unlink(r.temporaryFile.c_str());
}

int indexOf(int signal) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kFatalSignals[i] == signal) return i;
  return -1;
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  Report& r = report();
  // The first fatal signal of the process writes. Another thread's signal
  // meanwhile waits for the writer to end the process; a fault in the
  // writing itself goes on to die.
  if (r.armed.load()) {
    const pid_t self = gettid();
    pid_t none = 0;
    if (r.writer.compare_exchange_strong(none, self)) {
      writeDocument(signal);
    } else if (none != self) {
      for (;;) pause();
    }
  }
  const int index = indexOf(signal);
  // A fault of the code itself (not int3, which does not repeat) happens
  // again on return, under the handler that was there before; anything
  // else is raised again, with the default action, once this handler returns.
  const bool repeats = info != nullptr && info->si_code > 0 && signal != SIGTRAP;
  if (repeats && index >= 0) {
    sigaction(signal, &r.previous[index], nullptr);
  } else {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);
  }
  errno = savedErrno;
}

}  // namespace

void armFatalSignalReport(const std::filesystem::path& jobFolder) {
  Report& r = report();
  if (r.armed.load()) return;
  r.resultFile = (jobFolder / "result.json").string();
  r.temporaryFile = (jobFolder / ("result.json." + std::to_string(getpid()) + ".fatal")).string();

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &r.previous[i]);
  r.armed.store(true);
}

void noteRunPhase(Phase phase) { report().phase.store(int(phase)); }

void disarmFatalSignalReport() { report().armed.store(false); }

}  // namespace cameo
