/*
 * Looks up bytes by file offset in a buffer whose first byte belongs to range_.begin, so that
 * start is subtracted before each access. Offsets outside the range do not reach the buffer: they
 * give an invalid byte, an empty view or range_.end.
 */
#include "formats/image_io/data_segment.h"

#include <cstring>

namespace pixform {
namespace image_io {

std::shared_ptr<DataSegment> DataSegment::Create(const ByteRange& range, const uint8_t* buffer,
                                                 int buffer_kept) {
  return std::shared_ptr<DataSegment>(new DataSegment(range, buffer, buffer_kept));
}

DataSegment::~DataSegment() {
  if (buffer_kept_ == 0) delete[] buffer_;
}

TaggedByte DataSegment::GetValidatedByte(uint64_t offset) const {
  if (!Contains(offset)) return TaggedByte();
  return TaggedByte(buffer_[offset - range_.begin]);
}

uint64_t DataSegment::Find(uint64_t start, uint8_t value) const {
  if (start < range_.begin) start = range_.begin;
  if (start >= range_.end) return range_.end;
  const uint8_t* from = buffer_ + (start - range_.begin);
  const void* hit = std::memchr(from, value, static_cast<size_t>(range_.end - start));
  if (hit == nullptr) return range_.end;
  // Turns the hit back into a file offset: in a segment over [100, 200), a match at buffer index 5
  // gives 105.
  return range_.begin + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - buffer_);
}

std::string_view DataSegment::Bytes(uint64_t begin, uint64_t end) const {
  if (begin < range_.begin) begin = range_.begin;
  if (end > range_.end) end = range_.end;
  // Also catches a request wholly outside the segment, since clipping then leaves begin at or past
  // end.
  if (begin >= end) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(buffer_ + (begin - range_.begin)),
                          static_cast<size_t>(end - begin));
}

}  // namespace image_io
}  // namespace pixform
