// Runs the built program as the host does: options on the command line,
// samples through pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.h"
#include "stream_loop.h"
#include "test_frames.h"

namespace roomstrip {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// A running roomstrip with its three standard streams on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    // Writing to a child that has already exited must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(input_.write, F_SETFL, O_NONBLOCK);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(input_.read, 0);
      ::dup2(output_.write, 1);
      ::dup2(error_.write, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ROOMSTRIP_BINARY));
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(ROOMSTRIP_BINARY, argv.data());
      ::_exit(127);
    }
    input_.closeRead();
    output_.closeWrite();
    error_.closeWrite();
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  void closeOutput() { output_.closeRead(); }
  void closeInput() { input_.closeWrite(); }

  // Writes `bytes` to the child's input while collecting its output, then
  // closes the input if asked.
  void feed(const std::vector<unsigned char>& bytes, bool thenClose) {
    size_t written = 0;
    while (written < bytes.size()) {
      pump(input_.write, POLLOUT, 1000);
      const ssize_t n = ::write(input_.write, bytes.data() + written, bytes.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (thenClose) closeInput();
  }

  // Collects output until both streams end; returns the exit status.
  int finish() {
    closeInput();
    while (output_.read >= 0 || error_.read >= 0) pump(-1, 0, 1000);
    return wait();
  }

  // Waits up to `timeoutMs` for at least `bytes` bytes of output.
  bool waitForOutput(size_t bytes, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stdoutBytes.size() < bytes && std::chrono::steady_clock::now() < deadline && output_.read >= 0)
      pump(-1, 0, 50);
    return stdoutBytes.size() >= bytes;
  }

  std::vector<unsigned char> stdoutBytes;
  std::string stderrText;

 private:
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // One poll over the output streams and, optionally, one more descriptor.
  void pump(int extraFd, short extraEvents, int timeoutMs) {
    pollfd fds[3] = {{output_.read, POLLIN, 0}, {error_.read, POLLIN, 0}, {extraFd, extraEvents, 0}};
    ::poll(fds, 3, timeoutMs);
    unsigned char buffer[65536];
    if (output_.read >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(output_.read, buffer, sizeof buffer);
      if (n > 0) stdoutBytes.insert(stdoutBytes.end(), buffer, buffer + n);
      if (n == 0) output_.closeRead();
    }
    if (error_.read >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(error_.read, buffer, sizeof buffer);
      if (n > 0) stderrText.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      if (n == 0) error_.closeRead();
    }
  }

  Pipe input_, output_, error_;
  pid_t pid_ = -1;
};

std::vector<unsigned char> noiseBytes(size_t samples) {
  std::vector<float> values(samples);
  uint32_t state = 12345;
  for (float& x : values) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state)) / 4294967296.0f;
  }
  std::vector<unsigned char> bytes(samples * sizeof(float));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(RoomstripProgram, RefusesBadCommandLinesWithOneMessage) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"-x", "1"}, kUsageMessage},
      {{"-c", "2", "foo", "bar"}, kUsageMessage},
      {{"-c", "-r"}, kInvalidArgumentsMessage},
      {{"-r", "7999"}, kInvalidArgumentsMessage},
      {{"-s", "nan"}, kInvalidArgumentsMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    Child child(c.arguments);
    child.feed(noiseBytes(4096), true);
    EXPECT_EQ(child.finish(), 2);
    EXPECT_EQ(child.stderrText, c.message);
    EXPECT_TRUE(child.stdoutBytes.empty());
  }
}

// The program's output is the library's, bit for bit, for a stream with an
// incomplete last frame; a lone argument is ignored.
TEST(RoomstripProgram, WritesExactlyTheWholeInputFrames) {
  struct Case {
    std::vector<std::string> arguments;
    Options options;
    size_t inputBytes;
  };
  const Case cases[] = {
      {{}, Options{}, 0},
      {{"-c"}, Options{}, 100 * 4},
      {{"-c", "2", "-r", "44100", "-s", "1"}, Options{2, 44100, 1.0}, 2 * 4 * 3000 + 5},
      {{"-c", "8", "-s", "0"}, Options{8, 48000, 0.0}, 8 * 4 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputBytes);
    const std::vector<unsigned char> input = noiseBytes((c.inputBytes + 3) / 4);
    const std::vector<unsigned char> bytes(input.begin(), input.begin() + c.inputBytes);

    Child child(c.arguments);
    child.feed(bytes, true);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.stderrText, "");

    ScriptedSource source(bytes);
    RecordingSink sink;
    auto expected = std::make_unique<StreamFilter>(c.options);
    expected->run(source, sink);

    const size_t frameBytes = 4 * static_cast<size_t>(c.options.channels);
    EXPECT_EQ(child.stdoutBytes.size(), c.inputBytes / frameBytes * frameBytes);
    EXPECT_TRUE(child.stdoutBytes == sink.bytes);
  }
}

// Output for the first frames is handed on once the fourth block has been
// read, while the input is still open.
TEST(RoomstripProgram, StreamsBeforeTheInputEnds) {
  Child child({"-c", "2"});
  const std::vector<unsigned char> input = noiseBytes(2 * 1024);
  child.feed(input, false);
  EXPECT_TRUE(child.waitForOutput(2 * 4 * 256, 10000)) << "got " << child.stdoutBytes.size();
  EXPECT_EQ(child.stdoutBytes.size(), 2u * 4 * 256);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(child.stdoutBytes.size(), input.size());
}

// A reader that goes away must not kill the filter: it consumes its input
// and exits 0.
TEST(RoomstripProgram, SurvivesAClosedOutput) {
  Child child({"-c", "1"});
  child.closeOutput();
  child.feed(noiseBytes(48000), true);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(child.stderrText, "");
}

}  // namespace
}  // namespace roomstrip
