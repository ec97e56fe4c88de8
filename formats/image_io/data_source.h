// Sources of file bytes handed out as shared data segments.
#ifndef FORMATS_IMAGE_IO_DATA_SOURCE_H_
#define FORMATS_IMAGE_IO_DATA_SOURCE_H_

#include <cstdint>
#include <memory>

#include "formats/image_io/byte_range.h"
#include "formats/image_io/data_segment.h"

namespace pixform {
namespace image_io {

enum SendResult { kSendError = 0, kNothingToSend = 1, kDataSent = 2 };

// Receives ranges of bytes from a data source.
class DataDestination {
 public:
  virtual ~DataDestination() = default;
  // Takes the bytes of `range`, which lie inside `segment`. Returns 0 on
  // failure, anything else on success.
  virtual int Transfer(const ByteRange& range, const DataSegment& segment) = 0;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  // A segment overlapping [begin, begin + min_size), or null when the source
  // has no bytes there.
  virtual std::shared_ptr<DataSegment> SegmentAt(uint64_t begin, uint64_t min_size) = 0;
  // Prepares the source for a new pass from the start.
  virtual void Restart() = 0;
  // Hands the bytes of `range` to `destination` (not owned, may be null).
  virtual SendResult SendRange(const ByteRange& range, DataDestination* destination) = 0;
};

// A source over one segment that is already in memory.
class DataSegmentDataSource : public DataSource {
 public:
  explicit DataSegmentDataSource(std::shared_ptr<DataSegment> segment)
      : segment_(std::move(segment)) {}
  std::shared_ptr<DataSegment> SegmentAt(uint64_t begin, uint64_t min_size) override;
  void Restart() override {}
  SendResult SendRange(const ByteRange& range, DataDestination* destination) override;

 private:
  std::shared_ptr<DataSegment> segment_;
};

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_DATA_SOURCE_H_
