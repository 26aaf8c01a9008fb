#pragma once
// Bytes of a whole image. Large stores are mapped straight from the kernel:
// they start zeroed without a pass of their own, and the kernel is asked to
// back them with huge pages, so filling a 48 MB layer takes a few dozen page
// faults instead of twelve thousand. On a virtual machine a fault costs more
// than the pixel work done in its page.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cameo {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // `size` zero bytes. Throws std::bad_alloc when the memory is not there.
  explicit PixelBuffer(size_t size);
  // Takes over bytes already made elsewhere, without copying them.
  explicit PixelBuffer(std::vector<uint8_t> bytes);
  ~PixelBuffer();

  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // the whole mapping, when the bytes are mapped
  size_t mappingLength_ = 0;
  std::vector<uint8_t> vector_;  // the bytes, when small or taken over
};

}  // namespace cameo
