// roomstrip: removes late reverberation from raw interleaved 32-bit float
// audio on standard input and writes the result, aligned with the input, to
// standard output.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "options.h"
#include "stdio_frames.h"
#include "stream_loop.h"

namespace {

// Standard input's buffer, provided by us so that nothing is allocated once
// reading has begun.
constexpr size_t kInputBufferBytes = 64 * 1024;
char inputBuffer[kInputBufferBytes];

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

  std::setvbuf(stdin, inputBuffer, _IOFBF, kInputBufferBytes);
  // Each block is handed on by one write of whole frames as soon as it is
  // due, so a consumer downstream sees output while the input is still
  // arriving (a buffered stream would hold it until the buffer fills).
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  roomstrip::StreamFilter filter(parsed.options);
  roomstrip::StdioFrameSource source(stdin);
  roomstrip::StdioFrameSink sink(stdout);
  filter.run(source, sink);

  std::fflush(stdout);
  return 0;
}
