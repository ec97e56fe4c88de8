// A segment processor that finds the images of a JPEG (including
// multi-picture files) and where depth and extended-XMP data lie.
#ifndef FORMATS_IMAGE_IO_JPEG_INFO_BUILDER_H_
#define FORMATS_IMAGE_IO_JPEG_INFO_BUILDER_H_

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_io/byte_range.h"
#include "formats/image_io/jpeg_segment_scanner.h"

namespace pixform {
namespace image_io {

// Value records: 0 holds the "Qdepth:Data" value, 1 the "Qimage:Data" value.
enum ValueType { kQdepthValue = 0, kQimageValue = 1 };

struct SegmentRecord {
  int image_index = 0;  // 0-based.
  ByteRange range;
  std::string type;   // "JFIF", "Exif" or "MPF".
  std::string bytes;  // Empty unless the type is in the capture set.
};

struct ValueRecord {
  std::string mime;
  std::vector<ByteRange> ranges;
};

struct JpegSummary {
  std::vector<ByteRange> image_ranges;  // One per completed image, SOI to past EOI.
  std::vector<SegmentRecord> segments;
  ByteRange depth_image_range;
  ByteRange matte_image_range;
  ValueRecord values[2];
};

// Tracks, over the extended-XMP chunks of one GUID, the chunks that carry
// the value of one property and the chunk with its closing quote.
class ExtendedValueLocator {
 public:
  explicit ExtendedValueLocator(ValueType type) : type_(type) {}
  // `segment` holds all bytes of `range`, an extended-XMP APP1 segment.
  void Process(const ByteRange& range, std::string_view segment);
  const std::vector<ByteRange>& ranges() const { return ranges_; }
  const ByteRange& closing_range() const { return closing_range_; }

 private:
  ValueType type_;
  std::vector<ByteRange> ranges_;
  ByteRange closing_range_;
};

class JpegInfoBuilder : public JpegSegmentProcessor {
 public:
  JpegInfoBuilder();
  // Stops the scan once this many images have ended (default: no limit).
  void SetImageLimit(int limit) { image_limit_ = limit; }
  // Valid after the scan; complete only when the scanner reports no error.
  const JpegSummary& summary() const { return summary_; }

  void OnScanStart(JpegSegmentScanner* scanner) override;
  void OnSegment(JpegSegmentScanner* scanner, const SegmentView& segment) override;
  void OnScanEnd(JpegSegmentScanner* scanner) override;

 private:
  void OnApp1(const ByteRange& range, std::string_view bytes);
  void AddRecord(const ByteRange& range, std::string_view bytes, const char* type);

  int image_limit_ = INT_MAX;
  std::vector<int32_t> mpf_marks_;
  std::vector<int32_t> depth_marks_;
  std::vector<int32_t> matte_marks_;
  int image_count_ = 0;
  ByteRange image_range_;
  std::string extended_guid_;
  ExtendedValueLocator qdepth_locator_{kQdepthValue};
  ExtendedValueLocator qimage_locator_{kQimageValue};
  JpegSummary summary_;
  std::set<std::string> capture_types_;
};

// The value of attribute `name` in `text`: after the first occurrence of the
// name, optional blanks, '=', optional blanks and '"', up to the next '"'.
// Empty when the form differs, the quote is not closed or the value holds a
// zero byte.
std::string AttributeValue(std::string_view text, std::string_view name);

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_JPEG_INFO_BUILDER_H_
