// FlatbufferView: a bounds-checked, read-only walk over a flatbuffer held in
// memory. Every offset, vtable, vector length and field width is checked
// against the buffer before it is read; anything out of range throws
// FlatbufferError with the byte offset, never reads past the end.
//
// Only the pieces a model file needs: tables, scalar fields, offsets to
// tables, vectors of scalars or tables, strings and byte vectors.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cameo::flatbuffer {

class FlatbufferError : public std::runtime_error {
 public:
  explicit FlatbufferError(const std::string& message) : std::runtime_error(message) {}
};

class Table;

// A vector located in the buffer; elements are read on demand and checked.
class Vector {
 public:
  Vector() = default;
  Vector(std::span<const uint8_t> buffer, size_t elementsOffset, uint32_t count)
      : buffer_(buffer), elementsOffset_(elementsOffset), count_(count) {}

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  int32_t int32At(uint32_t index) const;
  uint32_t uint32At(uint32_t index) const;
  Table tableAt(uint32_t index) const;
  // The raw elements; the caller knows their width (checked on creation).
  std::span<const uint8_t> bytes(size_t elementSize) const;

 private:
  void checkIndex(uint32_t index) const;

  std::span<const uint8_t> buffer_;
  size_t elementsOffset_ = 0;
  uint32_t count_ = 0;
};

// A table with its vtable already checked. Field ids count from 0 in schema
// order (a union takes two ids: its type byte, then its value).
class Table {
 public:
  Table(std::span<const uint8_t> buffer, size_t tableOffset);

  // The root table of a buffer (its first four bytes hold the offset).
  static Table root(std::span<const uint8_t> buffer);

  bool has(int fieldId) const { return fieldOffset(fieldId, 1) != 0; }
  uint8_t uint8Field(int fieldId, uint8_t defaultValue) const;
  int32_t int32Field(int fieldId, int32_t defaultValue) const;
  uint32_t uint32Field(int fieldId, uint32_t defaultValue) const;
  // Absent vector fields read as an empty vector; absent tables throw.
  Vector vectorField(int fieldId, size_t elementSize) const;
  Table tableField(int fieldId) const;
  std::string_view stringField(int fieldId) const;  // empty when absent
  size_t offset() const { return tableOffset_; }

 private:
  // Absolute position of a field of the given width, 0 when absent.
  size_t fieldOffset(int fieldId, size_t width) const;
  // Follows the unsigned offset stored at an absolute position.
  size_t followOffset(size_t position) const;

  std::span<const uint8_t> buffer_;
  size_t tableOffset_ = 0;
  size_t vtableOffset_ = 0;
  uint16_t vtableSize_ = 0;
  uint16_t tableSize_ = 0;

  friend class Vector;
};

}  // namespace cameo::flatbuffer
