#pragma once
// Reads a whole file into one buffer followed by zeroed slack, so the JSON
// reader can scan past the end of the text without copying it first.
// Throws RequestReadError naming the file and the operating system's message
// when the file cannot be opened or read (missing, no permission), and
// before reading anything when it is not a regular file (a folder, a FIFO
// with no writer, a device such as /dev/zero) or is larger than maxBytes.
// Opening never waits for a FIFO's writer.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace cameo {

class PaddedBytes {
 public:
  PaddedBytes() = default;
  PaddedBytes(std::unique_ptr<char[]> storage, size_t size, size_t capacity)
      : storage_(std::move(storage)), size_(size), capacity_(capacity) {}

  const char* data() const { return storage_.get(); }
  size_t size() const { return size_; }
  // Bytes that may be read from data(): size() plus the zeroed slack.
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {storage_.get(), size_}; }

  // Frees the bytes now rather than at the end of the scope.
  void release() {
    storage_.reset();
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> storage_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// slackBytes: how many zeroed bytes must follow the file's content.
PaddedBytes readWholeFile(const std::filesystem::path& file, size_t slackBytes, size_t maxBytes);

}  // namespace cameo
