// A JPEG stream as a list of marker sections, for editing its metadata.
#ifndef FORMATS_XMP_JPEG_SECTION_H_
#define FORMATS_XMP_JPEG_SECTION_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace pixform {
namespace xmp {

struct JpegSection {
  int marker = 0;  // 0xE1 APP1, 0xDA start of scan, ...
  // True only for the start-of-scan section, whose payload is every byte
  // after its 0xDA up to the end of the stream (scan header, entropy-coded
  // data, end-of-image marker and whatever follows it).
  bool holds_image_data = false;
  // For an ordinary section, the bytes after its two length bytes.
  std::string payload;
};

struct SectionFilter {
  // Keep only APP1 sections, and stop at the start of scan without keeping
  // the image data.
  bool app1_only = false;
  // Return as soon as one section has been kept.
  bool first_match_only = false;
  // When not empty, keep only sections whose payload begins with it.
  std::string payload_prefix;
};

// Splits the JPEG read from `input` into its sections (start-of-image not
// included). Never fails as a whole: a bad start, a bad byte between
// sections or a length past the end ends the walk with a warning, and the
// sections read so far are returned.
std::vector<JpegSection> ParseJpegSections(const SectionFilter& filter, std::istream* input);

// Writes FF D8 and then each section (FF, marker, length unless it holds
// image data, payload). An ordinary payload must be at most 65533 bytes,
// the most its 16-bit length can count. Write errors are left in the
// stream's state.
void WriteJpegSections(const std::vector<JpegSection>& sections, std::ostream* output);

JpegSection MakeApp1Section(const std::string& payload);
bool IsApp1(const JpegSection& section);

// Bytes from the read position to the end of `input`; 0 when the stream has
// failed or cannot seek. The read position is kept.
uint64_t BytesRemaining(std::istream* input);

}  // namespace xmp
}  // namespace pixform

#endif  // FORMATS_XMP_JPEG_SECTION_H_
