/*
 * Serves one in-memory segment by intersecting each request with it. SegmentAt returns the whole
 * segment and not a slice, whereas SendRange passes on only the clipped range.
 */
#include "formats/image_io/data_source.h"

#include <algorithm>
#include <limits>

namespace pixform {
namespace image_io {

std::shared_ptr<DataSegment> DataSegmentDataSource::SegmentAt(uint64_t begin, uint64_t min_size) {
  if (!segment_) return nullptr;
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Caps the end at the maximum, as begin + min_size could wrap to a small value.
  uint64_t end = min_size > kMax - begin ? kMax : begin + min_size;
  if (std::max(begin, segment_->begin()) < std::min(end, segment_->end())) return segment_;
  return nullptr;
}

SendResult DataSegmentDataSource::SendRange(const ByteRange& range, DataDestination* destination) {
  if (destination == nullptr) return kSendError;
  // Without a segment this is [0, 0), so the return below comes before *segment_ is read.
  ByteRange clipped(segment_ ? std::max(range.begin, segment_->begin()) : 0,
                    segment_ ? std::min(range.end, segment_->end()) : 0);
  if (clipped.IsEmpty()) return kNothingToSend;
  return destination->Transfer(clipped, *segment_) == 0 ? kSendError : kDataSent;
}

}  // namespace image_io
}  // namespace pixform
