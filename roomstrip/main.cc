// roomstrip: removes late reverberation from raw interleaved 32-bit float
// audio on standard input and writes the result, aligned with the input, to
// standard output.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "options.h"
#include "stdio_frames.h"
#include "stream_loop.h"

namespace {

// The input and output buffers, provided by us so that nothing is allocated
// once reading has begun.
constexpr size_t kInputBufferBytes = 64 * 1024;
constexpr size_t kOutputBufferBytes = 64 * 1024;
unsigned char inputBuffer[kInputBufferBytes];
char outputBuffer[kOutputBufferBytes];

int failWith(const char* message) {
  std::fwrite(message, 1, std::strlen(message), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const roomstrip::ParseResult parsed = roomstrip::parseOptions(argc - 1, argv + 1);
  if (parsed.status == roomstrip::ParseStatus::kUsage) return failWith(roomstrip::kUsageMessage);
  if (parsed.status == roomstrip::ParseStatus::kInvalidArguments)
    return failWith(roomstrip::kInvalidArgumentsMessage);

  // A reader that goes away must not end the filter: writes then fail
  // quietly and the input is still consumed to its end.
  std::signal(SIGPIPE, SIG_IGN);

  // Output goes out in large writes; the source flushes it before any read
  // that could wait, so a consumer downstream sees each block that is due
  // while the input is still arriving.
  std::setvbuf(stdout, outputBuffer, _IOFBF, kOutputBufferBytes);

  roomstrip::StreamFilter filter(parsed.options);
  roomstrip::DescriptorFrameSource source(STDIN_FILENO, inputBuffer, kInputBufferBytes, stdout);
  roomstrip::StdioFrameSink sink(stdout);
  filter.run(source, sink);

  std::fflush(stdout);
  return 0;
}
