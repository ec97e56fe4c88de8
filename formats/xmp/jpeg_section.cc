/*
 * Cuts a JPEG stream into marker sections and writes such a list back as a stream.
 * ParseJpegSections goes marker by marker, checks each declared length against BytesRemaining
 * before allocating for it, and applies the filter as it goes. WriteJpegSections computes the
 * length bytes from the payload, so a payload can be edited without tracking its length. The input
 * must be seekable, since the check seeks to the end and back.
 */
#include "formats/xmp/jpeg_section.h"

#include "base/logging.h"

namespace pixform {
namespace xmp {
namespace {

constexpr int kApp1 = 0xE1;
constexpr int kStartOfScan = 0xDA;

bool ReadByte(std::istream* in, int* byte) {
  int c = in->get();
  if (c == std::char_traits<char>::eof()) return false;
  *byte = c & 0xFF;
  return true;
}

}  // namespace

// A failed step gives 0, which ParseJpegSections takes as no room for a non-empty payload.
uint64_t BytesRemaining(std::istream* input) {
  if (!input->good()) return 0;
  std::streampos here = input->tellg();
  if (here == std::streampos(-1)) return 0;
  if (!input->seekg(0, std::ios::end)) return 0;
  std::streampos end = input->tellg();
  if (!input->seekg(here) || end == std::streampos(-1) || end < here) return 0;
  return static_cast<uint64_t>(end - here);
}

std::vector<JpegSection> ParseJpegSections(const SectionFilter& filter, std::istream* input) {
  std::vector<JpegSection> sections;
  int b0 = 0, b1 = 0;
  if (!ReadByte(input, &b0) || b0 != 0xFF || !ReadByte(input, &b1) || b1 != 0xD8) {
    LOG(WARNING) << "File's first two bytes does not match the sequence \xff" << 216;
    return sections;
  }
  for (;;) {
    int byte;
    if (!ReadByte(input, &byte)) return sections;
    if (byte != 0xFF) {
      LOG(WARNING) << "Read non-padding byte: " << byte;
      return sections;
    }
    int marker = 0xFF;
    // Extra FF bytes before a marker are padding: FF FF E1 gives marker E1.
    while (marker == 0xFF) {
      if (!ReadByte(input, &marker)) {
        LOG(WARNING) << "No more bytes in file available to be read.";
        return sections;
      }
    }
    if (marker == kStartOfScan) {
      if (!filter.app1_only) {
        uint64_t remaining = BytesRemaining(input);
        JpegSection section{kStartOfScan, true, std::string()};
        section.payload.resize(static_cast<size_t>(remaining));
        if (remaining > 0)
          input->read(&section.payload[0], static_cast<std::streamsize>(remaining));
        // With nothing left to read, gcount still holds the 1 of the last single-byte get, so an
        // empty remainder needs its own test.
        if (static_cast<uint64_t>(input->gcount()) == remaining || remaining == 0) {
          sections.push_back(std::move(section));
        }
      }
      return sections;
    }
    int hi = 0, lo = 0;
    // A length cut off by the end of the stream becomes 0 and leaves through the same check as a
    // length that is too small.
    if (!ReadByte(input, &hi) || !ReadByte(input, &lo)) hi = lo = 0;
    const int length = (hi << 8) | lo;
    if (length < 2) {
      LOG(WARNING) << "No sections to read; section length is " << length;
      return sections;
    }
    // The stored length counts its own two bytes: 01 0A is 266, which leaves 264 bytes of payload.
    const uint64_t n = static_cast<uint64_t>(length - 2);
    const uint64_t remaining = BytesRemaining(input);
    if (remaining < n) {
      LOG(WARNING) << "Invalid section length = " << length
                   << " total bytes available = " << remaining;
      return sections;
    }
    if (filter.app1_only && marker != kApp1) {
      input->seekg(static_cast<std::streamoff>(n), std::ios::cur);
      continue;
    }
    JpegSection section{marker, false, std::string(static_cast<size_t>(n), '\0')};
    if (n > 0) input->read(&section.payload[0], static_cast<std::streamsize>(n));
    // A short read leaves the stream failed, so the next ReadByte ends the walk and the partial
    // section is dropped.
    if (n > 0 && static_cast<uint64_t>(input->gcount()) != n) continue;
    if (section.payload.size() != n) {
      LOG(WARNING) << "Discrepancy in section data size " << section.payload.size()
                   << "and data size " << n;
      return sections;
    }
    // A payload shorter than the prefix compares unequal and is skipped too.
    if (!filter.payload_prefix.empty() &&
        section.payload.compare(0, filter.payload_prefix.size(), filter.payload_prefix) != 0) {
      continue;
    }
    sections.push_back(std::move(section));
    // Sections filtered out above do not count as the first match.
    if (filter.first_match_only) return sections;
  }
}

void WriteJpegSections(const std::vector<JpegSection>& sections, std::ostream* output) {
  output->put(static_cast<char>(0xFF));
  output->put(static_cast<char>(0xD8));
  for (const JpegSection& s : sections) {
    output->put(static_cast<char>(0xFF));
    output->put(static_cast<char>(s.marker & 0xFF));
    if (!s.holds_image_data) {
      // Reverses the parser's subtraction: 264 payload bytes give 266, written high byte first as
      // 01 0A.
      const size_t length = s.payload.size() + 2;
      output->put(static_cast<char>((length >> 8) & 0xFF));
      output->put(static_cast<char>(length & 0xFF));
    }
    output->write(s.payload.data(), static_cast<std::streamsize>(s.payload.size()));
  }
}

JpegSection MakeApp1Section(const std::string& payload) {
  return JpegSection{kApp1, false, payload};
}

bool IsApp1(const JpegSection& section) { return section.marker == kApp1; }

}  // namespace xmp
}  // namespace pixform
