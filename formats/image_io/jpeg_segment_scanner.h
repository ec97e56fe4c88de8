// Walks the markers of a JPEG over a data source without parsing it into
// memory structures, and tells a processor about the segments it wants.
#ifndef FORMATS_IMAGE_IO_JPEG_SEGMENT_SCANNER_H_
#define FORMATS_IMAGE_IO_JPEG_SEGMENT_SCANNER_H_

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/image_io/byte_range.h"
#include "formats/image_io/data_segment.h"
#include "formats/image_io/data_source.h"

namespace pixform {
namespace image_io {

// Whether a segment with this marker code has two length bytes: false for
// 0x00, 0x01, 0xD0-0xD9 and 0xFF.
bool MarkerHasLength(uint8_t marker);

// One segment, from its 0xFF to the end of its payload, read from the
// scanner's current and next data segments (either may be null). Valid only
// during the OnSegment call that receives it.
class SegmentView {
 public:
  SegmentView(const ByteRange& range, const DataSegment* current, const DataSegment* next)
      : range_(range), current_(current), next_(next) {}
  const ByteRange& range() const { return range_; }
  uint8_t marker() const { return GetValidatedByte(range_.begin + 1).value(); }
  TaggedByte GetValidatedByte(uint64_t offset) const;
  // The bytes of the whole segment: a view into the data segment when one
  // holds them all, else a copy in *scratch. Empty if a byte is unavailable.
  std::string_view Bytes(std::string* scratch) const;

 private:
  ByteRange range_;
  const DataSegment* current_;
  const DataSegment* next_;
};

class JpegSegmentScanner;

class JpegSegmentProcessor {
 public:
  virtual ~JpegSegmentProcessor() = default;
  // Called first; sets the markers the processor wants to see.
  virtual void OnScanStart(JpegSegmentScanner* scanner) = 0;
  // Called for each complete segment with a wanted marker, in file order.
  virtual void OnSegment(JpegSegmentScanner* scanner, const SegmentView& segment) = 0;
  virtual void OnScanEnd(JpegSegmentScanner* scanner) = 0;
};

class JpegSegmentScanner {
 public:
  JpegSegmentScanner() = default;
  JpegSegmentScanner(const JpegSegmentScanner&) = delete;
  JpegSegmentScanner& operator=(const JpegSegmentScanner&) = delete;

  // Scans `source` once, calling `processor` (neither owned; both must
  // outlive the call). Stops at the end of the data, when the processor sets
  // done, or at the first unavailable byte (error flag set, a
  // kPrematureEndOfData MessageLog entry naming the offset). A call made
  // while a scan runs does nothing.
  void Run(DataSource* source, JpegSegmentProcessor* processor);

  void SetWantedMarkers(const std::bitset<256>& markers) { wanted_ = markers; }
  void SetDone() { done_ = true; }
  bool HasError() const { return error_; }

 private:
  TaggedByte ByteAt(uint64_t offset);

  DataSource* source_ = nullptr;
  JpegSegmentProcessor* processor_ = nullptr;
  std::bitset<256> wanted_;
  std::shared_ptr<DataSegment> current_;
  std::shared_ptr<DataSegment> next_;
  bool next_fetched_ = false;
  uint64_t offset_ = 0;
  bool done_ = false;
  bool error_ = false;
};

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_JPEG_SEGMENT_SCANNER_H_
