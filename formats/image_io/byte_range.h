// A half-open range of file offsets.
#ifndef FORMATS_IMAGE_IO_BYTE_RANGE_H_
#define FORMATS_IMAGE_IO_BYTE_RANGE_H_

#include <cstdint>

namespace pixform {
namespace image_io {

// Holds two offsets and treats begin >= end as empty, so an inverted range has length 0 instead of
// a wrapped huge one, while equality compares the raw bounds, so [0, 0) and [5, 5) differ.
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;

  ByteRange() = default;
  ByteRange(uint64_t b, uint64_t e) : begin(b), end(e) {}
  bool IsEmpty() const { return begin >= end; }
  uint64_t Length() const { return IsEmpty() ? 0 : end - begin; }
  bool Contains(uint64_t offset) const { return offset >= begin && offset < end; }
  bool operator==(const ByteRange& o) const { return begin == o.begin && end == o.end; }
  bool operator!=(const ByteRange& o) const { return !(*this == o); }
};

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_BYTE_RANGE_H_
