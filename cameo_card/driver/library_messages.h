#pragma once
// The program talks to its caller only through the job folder, yet the
// libraries it stands on print: GLib logging (libvips, Pango, GLib itself)
// and decoders that write straight to the error stream (libjpeg, libheif,
// libjxl). A caller that starts the program with standard error on a pipe it
// never reads would see the run block for ever once that pipe is full.
//
// captureLibraryMessages() takes both channels over for the rest of the
// process: GLib's log writer and print handlers are replaced, and file
// descriptors 1 and 2 become the write end of a private pipe that a thread of
// ours drains without end. Nothing reaches the caller's streams, no write
// blocks for longer than the drain takes, and the most recent text is kept
// (bounded) so a failure can say what the library said.
//
// Process-wide by nature (descriptors and GLib handlers belong to the
// process), so this holds its state in one place for the process' lifetime;
// call it first thing in main, before any other thread starts.
//
// In sanitizer builds the sanitizers' own reports still go to the caller's
// original standard error: they are the developer's, not the program's.

#include <string>

namespace cameo {

// Idempotent. Descriptors 0, 1 and 2 that the caller left closed are opened
// on /dev/null first, so no file of ours can land on them.
void captureLibraryMessages();

// The most telling library message captured so far: the latest of the most
// severe GLib log messages, else the last line written to the error stream.
// Empty when nothing was said. At most a few hundred bytes.
std::string mostTellingLibraryMessage();

}  // namespace cameo
