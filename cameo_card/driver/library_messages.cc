#include "driver/library_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define CAMEO_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define CAMEO_SANITIZER_REPORTS 1
#endif
#endif

namespace cameo {
namespace {

// How much of the error stream's latest text is kept, and how long a message
// may be when it is handed on.
constexpr size_t kStreamTailBytes = 8 * 1024;
constexpr size_t kMaxMessageBytes = 400;

// Lower is more severe, as GLib orders its levels.
constexpr int kNoLevel = 1 << 30;

struct CapturedMessages {
  std::mutex mutex;
  std::string streamTail;  // the last kStreamTailBytes written to fd 1 or 2
  std::string logMessage;  // the latest of the most severe log messages
  int logLevel = kNoLevel;
};

CapturedMessages& captured() {
  // Never destroyed: the drain thread and library log calls may still use it
  // while the process exits.
  static CapturedMessages* messages = new CapturedMessages;
  return *messages;
}

int severityOf(GLogLevelFlags level) {
  for (int bit = G_LOG_LEVEL_ERROR; bit <= G_LOG_LEVEL_DEBUG; bit <<= 1)
    if (level & bit) return bit;
  return kNoLevel;
}

void keepLogMessage(GLogLevelFlags level, std::string_view domain, std::string_view text) {
  const int severity = severityOf(level);
  CapturedMessages& messages = captured();
  std::lock_guard lock(messages.mutex);
  if (severity > messages.logLevel) return;
  messages.logLevel = severity;
  messages.logMessage.assign(domain);
  if (!domain.empty()) messages.logMessage += ": ";
  messages.logMessage.append(text);
}

GLogWriterOutput writeLog(GLogLevelFlags level, const GLogField* fields, gsize fieldCount, gpointer) {
  std::string_view domain, text;
  for (gsize i = 0; i < fieldCount; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length != -1) continue;  // binary fields carry no text
    if (key == "MESSAGE") text = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
  }
  // Debug and info messages are only shown on request; they tell nothing.
  if (severityOf(level) < G_LOG_LEVEL_INFO) keepLogMessage(level, domain, text);
  return G_LOG_WRITER_HANDLED;
}

void keepStreamText(const char* text, size_t length) {
  CapturedMessages& messages = captured();
  std::lock_guard lock(messages.mutex);
  messages.streamTail.append(text, length);
  if (messages.streamTail.size() > kStreamTailBytes)
    messages.streamTail.erase(0, messages.streamTail.size() - kStreamTailBytes);
}

void printHandler(const gchar* text) { keepStreamText(text, std::string_view(text).size()); }

void drain(int readEnd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(readEnd, buffer, sizeof buffer);
    if (got > 0) keepStreamText(buffer, size_t(got));
    else if (got == 0 || errno != EINTR) return;
  }
}

void openIfClosed(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  // open returns the lowest free descriptor, which is this one.
  const int opened = open("/dev/null", O_RDWR);
  if (opened != fd && opened >= 0) close(opened);
}

std::string_view lastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const size_t start = text.find_last_of('\n');
  return start == std::string_view::npos ? text : text.substr(start + 1);
}

std::string bounded(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() <= kMaxMessageBytes) return std::string(text);
  return std::string(text.substr(0, kMaxMessageBytes)) + "...";
}

}  // namespace

void captureLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int fd = 0; fd <= 2; ++fd) openIfClosed(fd);
#ifdef CAMEO_SANITIZER_REPORTS
    // A copy of the caller's error stream for the sanitizers' reports.
    static const int reportFd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (reportFd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(reportFd)));
#endif
    g_log_set_writer_func(writeLog, nullptr, nullptr);
    g_set_print_handler(printHandler);
    g_set_printerr_handler(printHandler);

    // No pipe, or no thread to drain it (a process limit reached): silence
    // is still owed, the text is simply not kept.
    auto silence = [] {
      const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (devNull >= 0) {
        dup2(devNull, 1);
        dup2(devNull, 2);
        close(devNull);
      }
    };
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return silence();
    std::thread drainer;
    try {
      drainer = std::thread(drain, ends[0]);
    } catch (const std::system_error&) {
      close(ends[0]);
      close(ends[1]);
      return silence();
    }
    drainer.detach();
    // dup2 clears close-on-exec on 1 and 2, as standard streams expect.
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    close(ends[1]);
  });
}

std::string mostTellingLibraryMessage() {
  CapturedMessages& messages = captured();
  std::lock_guard lock(messages.mutex);
  if (!messages.logMessage.empty()) return bounded(messages.logMessage);
  return bounded(lastLine(messages.streamTail));
}

}  // namespace cameo
