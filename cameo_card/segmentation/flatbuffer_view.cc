/*
 * Follows offsets through a flatbuffer, from the root table to its fields, vectors and nested
 * tables. Table's constructor validates the vtable and the table's extent once, and field lookups
 * then rely on the stored sizes. Scalars are fetched through readScalar, which throws when their
 * bytes are not in the buffer. Tables, vectors and strings are views, so the buffer must outlive
 * them.
 */
#include "segmentation/flatbuffer_view.h"

#include <cstring>

namespace cameo::flatbuffer {
namespace {

// Flatbuffers are little-endian, like every machine this program runs on.
template <typename T>
T readScalar(std::span<const uint8_t> buffer, size_t position) {
  // Tests position first because the unsigned subtraction would otherwise wrap; adding sizeof(T)
  // to position instead could overflow.
  if (position > buffer.size() || buffer.size() - position < sizeof(T)) {
    throw FlatbufferError("read of " + std::to_string(sizeof(T)) + " bytes at offset " +
                          std::to_string(position) + " past the end (" + std::to_string(buffer.size()) +
                          " bytes)");
  }
  T value;
  // Copies the bytes because position need not be aligned for T.
  std::memcpy(&value, buffer.data() + position, sizeof(T));
  return value;
}

}  // namespace

void Vector::checkIndex(uint32_t index) const {
  if (index >= count_) {
    throw FlatbufferError("vector index " + std::to_string(index) + " out of range (" +
                          std::to_string(count_) + " elements)");
  }
}

int32_t Vector::int32At(uint32_t index) const {
  checkIndex(index);
  return readScalar<int32_t>(buffer_, elementsOffset_ + size_t{index} * 4);
}

uint32_t Vector::uint32At(uint32_t index) const {
  checkIndex(index);
  return readScalar<uint32_t>(buffer_, elementsOffset_ + size_t{index} * 4);
}

Table Vector::tableAt(uint32_t index) const {
  checkIndex(index);
  // Table elements are offsets relative to their own slot, not to the start of the vector.
  size_t position = elementsOffset_ + size_t{index} * 4;
  return Table(buffer_, position + readScalar<uint32_t>(buffer_, position));
}

std::span<const uint8_t> Vector::bytes(size_t elementSize) const {
  return buffer_.subspan(elementsOffset_, size_t{count_} * elementSize);
}

Table::Table(std::span<const uint8_t> buffer, size_t tableOffset) : buffer_(buffer), tableOffset_(tableOffset) {
  // The table starts with a signed offset back (or forward) to its vtable.
  int64_t vtable = int64_t(tableOffset) - readScalar<int32_t>(buffer, tableOffset);
  // The signed 64-bit value lets a vtable before the buffer show as negative instead of wrapping.
  // A table at 12 that stores 8 has its vtable at 4.
  if (vtable < 0 || uint64_t(vtable) > buffer.size()) {
    throw FlatbufferError("table at offset " + std::to_string(tableOffset) + " has its vtable outside the file");
  }
  vtableOffset_ = size_t(vtable);
  vtableSize_ = readScalar<uint16_t>(buffer, vtableOffset_);
  tableSize_ = readScalar<uint16_t>(buffer, vtableOffset_ + 2);
  // The two 16-bit sizes just read take 4 bytes and each field slot 2 more, so a valid size is
  // even and at least 4.
  if (vtableSize_ < 4 || vtableSize_ % 2 != 0 || vtableOffset_ + vtableSize_ > buffer.size()) {
    throw FlatbufferError("vtable at offset " + std::to_string(vtableOffset_) + " has a bad size " +
                          std::to_string(vtableSize_));
  }
  if (tableSize_ < 4 || tableOffset_ + tableSize_ > buffer.size()) {
    throw FlatbufferError("table at offset " + std::to_string(tableOffset) + " runs past the end of the file");
  }
}

Table Table::root(std::span<const uint8_t> buffer) {
  return Table(buffer, readScalar<uint32_t>(buffer, 0));
}

// Field 1 has its slot at 4 + 2 * 1 = 6; if that holds 8 in a table at 12, the field is at 20. A
// slot beyond the vtable or holding 0 means absent. Returning 0 for that is unambiguous, as a
// present field lies at least 4 bytes into its table.
size_t Table::fieldOffset(int fieldId, size_t width) const {
  size_t slot = 4 + 2 * size_t(fieldId);
  if (fieldId < 0 || slot + 2 > vtableSize_) return 0;
  uint16_t inTable = readScalar<uint16_t>(buffer_, vtableOffset_ + slot);
  if (inTable == 0) return 0;
  if (inTable < 4 || size_t(inTable) + width > tableSize_) {
    throw FlatbufferError("field " + std::to_string(fieldId) + " of the table at offset " +
                          std::to_string(tableOffset_) + " lies outside the table");
  }
  return tableOffset_ + inTable;
}

size_t Table::followOffset(size_t position) const {
  size_t target = position + readScalar<uint32_t>(buffer_, position);
  // Guarantees just that target itself is in the buffer; what lies there is checked when it is
  // read.
  if (target >= buffer_.size()) {
    throw FlatbufferError("offset at " + std::to_string(position) + " points past the end of the file");
  }
  return target;
}

uint8_t Table::uint8Field(int fieldId, uint8_t defaultValue) const {
  size_t position = fieldOffset(fieldId, 1);
  return position ? readScalar<uint8_t>(buffer_, position) : defaultValue;
}

int32_t Table::int32Field(int fieldId, int32_t defaultValue) const {
  size_t position = fieldOffset(fieldId, 4);
  return position ? readScalar<int32_t>(buffer_, position) : defaultValue;
}

uint32_t Table::uint32Field(int fieldId, uint32_t defaultValue) const {
  size_t position = fieldOffset(fieldId, 4);
  return position ? readScalar<uint32_t>(buffer_, position) : defaultValue;
}

Vector Table::vectorField(int fieldId, size_t elementSize) const {
  size_t position = fieldOffset(fieldId, 4);
  if (!position) return Vector();
  size_t vector = followOffset(position);
  uint32_t count = readScalar<uint32_t>(buffer_, vector);
  size_t elements = vector + 4;
  // The 64-bit product keeps a huge count from wrapping past the check. Vector::bytes relies on
  // this test and must be called with the same elementSize.
  if (elements > buffer_.size() || uint64_t(count) * elementSize > buffer_.size() - elements) {
    throw FlatbufferError("vector at offset " + std::to_string(vector) + " claims " + std::to_string(count) +
                          " elements, more than the file holds");
  }
  return Vector(buffer_, elements, count);
}

Table Table::tableField(int fieldId) const {
  size_t position = fieldOffset(fieldId, 4);
  if (!position) {
    throw FlatbufferError("table at offset " + std::to_string(tableOffset_) + " lacks required field " +
                          std::to_string(fieldId));
  }
  return Table(buffer_, followOffset(position));
}

std::string_view Table::stringField(int fieldId) const {
  // An absent string becomes an empty Vector and so an empty view; the text is not copied.
  Vector characters = vectorField(fieldId, 1);
  std::span<const uint8_t> bytes = characters.bytes(1);
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace cameo::flatbuffer
