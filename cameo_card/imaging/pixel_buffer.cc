#include "imaging/pixel_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace cameo {
namespace {

// Below this, the allocator's own heap is as good.
constexpr size_t kMapFrom = size_t(1) << 20;
// The huge-page size on x86-64; a mapping aligned to it is covered whole.
constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

PixelBuffer::PixelBuffer(size_t size) : size_(size) {
  if (size < kMapFrom) {
    vector_.resize(size);
    data_ = vector_.data();
    return;
  }
  mappingLength_ = size + kHugePage;
  mapping_ = mmap(nullptr, mappingLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::bad_alloc();
  }
  const auto address = reinterpret_cast<uintptr_t>(mapping_);
  data_ = reinterpret_cast<uint8_t*>((address + kHugePage - 1) & ~(kHugePage - 1));
  // Only advice: where the kernel has no huge pages, small ones serve.
  madvise(data_, size, MADV_HUGEPAGE);
}

PixelBuffer::PixelBuffer(std::vector<uint8_t> bytes)
    : data_(bytes.data()), size_(bytes.size()), vector_(std::move(bytes)) {}

PixelBuffer::~PixelBuffer() { release(); }

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept { *this = std::move(other); }

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  // A moved vector keeps its heap block, so data_ stays valid.
  vector_ = std::move(other.vector_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapping_ = std::exchange(other.mapping_, nullptr);
  mappingLength_ = std::exchange(other.mappingLength_, 0);
  return *this;
}

void PixelBuffer::release() noexcept {
  if (mapping_ != nullptr) munmap(mapping_, mappingLength_);
  mapping_ = nullptr;
  mappingLength_ = 0;
  vector_ = {};
  data_ = nullptr;
  size_ = 0;
}

}  // namespace cameo
