// Immutable bytes of one range of a file, shared between the data source and
// the scanner that reads them.
#ifndef FORMATS_IMAGE_IO_DATA_SEGMENT_H_
#define FORMATS_IMAGE_IO_DATA_SEGMENT_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "formats/image_io/byte_range.h"

namespace pixform {
namespace image_io {

// A byte with a validity flag: value in bits 0-7, bit 8 set when the byte
// was available.
class TaggedByte {
 public:
  TaggedByte() : bits_(0) {}
  explicit TaggedByte(uint8_t value) : bits_(0x100 | value) {}
  bool IsValid() const { return (bits_ & 0x100) != 0; }
  uint8_t value() const { return static_cast<uint8_t>(bits_ & 0xFF); }

 private:
  uint16_t bits_;
};

class DataSegment {
 public:
  // A segment over `buffer`, which holds range.Length() bytes for the range.
  // With buffer_kept 0 the segment owns the buffer (allocated with new[]) and
  // frees it; otherwise the caller keeps it alive for the segment's life.
  static std::shared_ptr<DataSegment> Create(const ByteRange& range, const uint8_t* buffer,
                                             int buffer_kept);
  ~DataSegment();
  DataSegment(const DataSegment&) = delete;
  DataSegment& operator=(const DataSegment&) = delete;

  const ByteRange& range() const { return range_; }
  uint64_t begin() const { return range_.begin; }
  uint64_t end() const { return range_.end; }
  uint64_t length() const { return range_.Length(); }
  bool Contains(uint64_t offset) const { return range_.Contains(offset); }

  // The byte at file `offset`, invalid when outside the range.
  TaggedByte GetValidatedByte(uint64_t offset) const;
  // First file offset >= start holding `value`, or end() when none.
  uint64_t Find(uint64_t start, uint8_t value) const;
  // The bytes of [begin, end) clipped to this segment.
  std::string_view Bytes(uint64_t begin, uint64_t end) const;
  // The bytes of the whole segment.
  const uint8_t* buffer() const { return buffer_; }

 private:
  DataSegment(const ByteRange& range, const uint8_t* buffer, int buffer_kept)
      : range_(range), buffer_(buffer), buffer_kept_(buffer_kept) {}

  ByteRange range_;
  const uint8_t* buffer_;
  int buffer_kept_;
};

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_DATA_SEGMENT_H_
