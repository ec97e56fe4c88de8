/*
 * Builds a summary of a JPEG from the segments the scanner reports. Each SOI opens an image and
 * adds one counter per kind of mark, and the segments that follow raise the counters of that
 * image. Its EOI then fixes the range and uses the marks to pick the depth and matte images. In
 * the first image, the main XMP packet supplies the GUID that later extension chunks must match
 * before the two locators see them. The ranges they gather reach the summary only when the scan
 * ends.
 */
#include "formats/image_io/jpeg_info_builder.h"

#include "formats/namespace_uris.h"

namespace pixform {
namespace image_io {
namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;

bool BeginsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(std::string_view s, std::string_view text) {
  return s.find(text) != std::string_view::npos;
}

size_t SkipBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  return pos;
}

// Position just after `name` [blanks] '=' [blanks] '"' at its first match at
// or after `from`, or npos.
size_t FindValueStart(std::string_view s, std::string_view name, size_t from) {
  while (from <= s.size()) {
    size_t pos = s.find(name, from);
    if (pos == std::string_view::npos) return pos;
    size_t p = SkipBlanks(s, pos + name.size());
    if (p < s.size() && s[p] == '=') {
      p = SkipBlanks(s, p + 1);
      if (p < s.size() && s[p] == '"') return p + 1;
    }
    // This match was not followed by = and a quote, so the search goes on one character later. The
    // name may also occur as plain text before the real attribute.
    from = pos + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string AttributeValue(std::string_view text, std::string_view name) {
  size_t pos = text.find(name);
  if (pos == std::string_view::npos) return "";
  size_t p = SkipBlanks(text, pos + name.size());
  if (p >= text.size() || text[p] != '=') return "";
  p = SkipBlanks(text, p + 1);
  if (p >= text.size() || text[p] != '"') return "";
  size_t close = text.find('"', p + 1);
  if (close == std::string_view::npos) return "";
  // For the text a="xy" and the name a, p is 2 and close is 5, so this takes two characters from
  // index 3.
  std::string_view value = text.substr(p + 1, close - p - 1);
  if (value.find('\0') != std::string_view::npos) return "";
  return std::string(value);
}

void ExtendedValueLocator::Process(const ByteRange& range, std::string_view segment) {
  constexpr size_t kDataStart = 79;  // Marker, length and the 75-byte chunk header.
  const std::string_view name = type_ == kQdepthValue ? "Qdepth:Data" : "Qimage:Data";
  size_t pos = kDataStart;
  // Until the name and its opening quote turn up, chunks are passed over. From then on each chunk
  // is recorded, up to and including the one with the closing quote.
  if (ranges_.empty()) {
    if (pos > segment.size()) return;
    size_t start = FindValueStart(segment, name, pos);
    if (start == std::string_view::npos) return;
    ranges_.push_back(range);
    // Starting after the opening quote keeps it from being taken for the closing one below. A
    // value that opens and closes in the same chunk thus yields a single range.
    pos = start;
  } else if (closing_range_.IsEmpty()) {
    ranges_.push_back(range);
  }
  if (!ranges_.empty() && closing_range_.IsEmpty() && pos <= segment.size() &&
      segment.find('"', pos) != std::string_view::npos) {
    closing_range_ = range;
  }
}

JpegInfoBuilder::JpegInfoBuilder() = default;

void JpegInfoBuilder::OnScanStart(JpegSegmentScanner* scanner) {
  std::bitset<256> wanted;
  for (uint8_t m : {kSoi, kEoi, kApp0, kApp1, kApp2}) wanted.set(m);
  scanner->SetWantedMarkers(wanted);
}

void JpegInfoBuilder::AddRecord(const ByteRange& range, std::string_view bytes, const char* type) {
  SegmentRecord record;
  // Callers make sure that image_count_ is above 0, so the index does not become -1.
  record.image_index = image_count_ - 1;
  record.range = range;
  record.type = type;
  if (capture_types_.count(record.type) != 0) record.bytes = std::string(bytes);
  summary_.segments.push_back(std::move(record));
}

void JpegInfoBuilder::OnSegment(JpegSegmentScanner* scanner, const SegmentView& segment) {
  const ByteRange& range = segment.range();
  const uint8_t marker = segment.marker();
  if (marker == kSoi) {
    ++image_count_;
    // The three mark vectors grow together with image_count_, so image_count_ - 1 is a valid index
    // into each once an SOI was seen.
    mpf_marks_.push_back(0);
    depth_marks_.push_back(0);
    matte_marks_.push_back(0);
    image_range_ = ByteRange(range.begin, range.begin + 2);
    return;
  }
  if (marker == kEoi) {
    // Empty as long as no SOI has come, so a stray EOI at the start adds no image. With an SOI at
    // 0 and the EOI at 98, the image is [0, 100).
    if (!image_range_.IsEmpty()) {
      ByteRange image(image_range_.begin, range.begin + 2);
      summary_.image_ranges.push_back(image);
      // Depth and matte images are looked for only when the first image has an MPF segment, and
      // only from the second image on. The first range found is kept.
      if (image_count_ > 1 && mpf_marks_[0] != 0) {
        bool depth = false, matte = false;
        for (int i = 1; i < image_count_; ++i) {
          depth = depth || depth_marks_[i] != 0;
          matte = matte || matte_marks_[i] != 0;
        }
        if (depth && summary_.depth_image_range.IsEmpty()) summary_.depth_image_range = image;
        if (matte && summary_.matte_image_range.IsEmpty()) summary_.matte_image_range = image;
      }
    }
    // The scanner tests the done flag after this call returns, so no further segment is reported.
    if (image_count_ >= image_limit_) scanner->SetDone();
    return;
  }
  std::string scratch;
  std::string_view bytes = segment.Bytes(&scratch);
  // Drops the 0xFF, the marker code and the two length bytes. A shorter or unavailable segment
  // gives an empty payload.
  std::string_view payload = bytes.size() >= 4 ? bytes.substr(4) : std::string_view();
  if (marker == kApp0) {
    if (image_count_ > 0 && BeginsWith(payload, "JFIF")) AddRecord(range, bytes, "JFIF");
  } else if (marker == kApp1) {
    if (BeginsWith(payload, kXmpNamespace)) {
      if (image_count_ > 1) {
        if (Contains(payload, kDepthDataNamespace)) {
          ++depth_marks_[image_count_ - 1];
        } else if (Contains(payload, kPortraitMatteNamespace)) {
          ++matte_marks_[image_count_ - 1];
        }
      } else if (image_count_ == 1 && (Contains(payload, kMakerDepthMapNamespace) ||
                                       Contains(payload, kMakerImageNamespace))) {
        // Extension chunks that come before this packet are ignored, because the GUID is still
        // empty then.
        extended_guid_ = AttributeValue(payload, "xmpNote:HasExtendedXMP");
        summary_.values[kQdepthValue].mime = AttributeValue(payload, "Qdepth:Mime");
        summary_.values[kQimageValue].mime = AttributeValue(payload, "Qimage:Mime");
      }
    } else if (image_count_ == 1 && BeginsWith(payload, kExtensionNamespace)) {
      // The size test must come before compare, which throws when 39 lies past the end. Offset 39
      // is where the GUID starts: 4 bytes of marker and length, then the 35-byte identifier with
      // its closing zero.
      if (!extended_guid_.empty() && range.Length() > 75 && bytes.size() > 75 &&
          bytes.compare(39, extended_guid_.size(), extended_guid_) == 0) {
        qdepth_locator_.Process(range, bytes);
        qimage_locator_.Process(range, bytes);
      }
    } else if (image_count_ > 0 && BeginsWith(payload, "Exif")) {
      AddRecord(range, bytes, "Exif");
    }
  } else if (marker == kApp2) {
    if (image_count_ > 0 && BeginsWith(payload, "MPF")) {
      ++mpf_marks_[image_count_ - 1];
      AddRecord(range, bytes, "MPF");
    }
  }
}

void JpegInfoBuilder::OnScanEnd(JpegSegmentScanner*) {
  summary_.values[kQdepthValue].ranges = qdepth_locator_.ranges();
  summary_.values[kQimageValue].ranges = qimage_locator_.ranges();
}

}  // namespace image_io
}  // namespace pixform
