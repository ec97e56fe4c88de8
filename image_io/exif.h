// The EXIF directory builder: tags held as text values, laid out as the
// little-endian TIFF structure of an EXIF APP1 payload.
#ifndef IMAGE_IO_EXIF_H_
#define IMAGE_IO_EXIF_H_

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tavik {

enum TagIfd : int32_t {
  IFD_IMAGE = 0,
  IFD_EXIF = 1,
  IFD_INTEROP = 2,
  IFD_GPS = 3,
  IFD_THUMBNAIL = 4,  // IFD1; chosen per element, never a table directory
};

// TIFF field types used by the table; 0 is "no type".
enum ExifType : uint16_t {
  kExifNone = 0,
  kExifByte = 1,
  kExifAscii = 2,
  kExifShort = 3,
  kExifLong = 4,
  kExifRational = 5,
  kExifSByte = 6,
  kExifUndefined = 7,
  kExifSShort = 8,
  kExifSLong = 9,
  kExifSRational = 10,
  kExifFloat = 11,
  kExifDouble = 12,
};

struct ExifTagEntry {
  uint16_t id;
  TagIfd ifd;
  const char* name;
  uint16_t type;
  int32_t count;  // -1: any
};

// The entry named `name`, or null after a libTavik warning (unknown name or
// no type).
const ExifTagEntry* TagNameToEntry(const std::string& name);

// The whole table, for tests: `*size` entries.
const ExifTagEntry* ExifTagTable(size_t* size);

class ExifBuilder {
 public:
  struct ExifElement {
    const ExifTagEntry* entry;
    TagIfd ifd;
    std::string value;
    bool operator<(const ExifElement& o) const {
      return std::make_tuple(entry->id, ifd) < std::make_tuple(o.entry->id, o.ifd);
    }
  };

  ExifBuilder();

  // Adds tag `name` with its value as text (raw bytes for ASCII/UNDEFINED,
  // comma-separated numbers otherwise). With `thumbnail` the tag goes to the
  // thumbnail directory and must be an image-directory tag. The first value
  // given for a tag and directory wins. False (with a libTavik line) for an
  // unknown tag or a tag that cannot describe a thumbnail.
  bool InsertElementHelper(const std::string& name, const std::string& value, bool thumbnail);
  bool InsertElementHelper(const std::string& name, int32_t value, bool thumbnail);
  bool InsertElementHelper(const std::string& name, const char* value, bool thumbnail);

  // Lays out the directories and appends the thumbnail JPEG (may be null).
  // On success *out is a new[]'ed buffer of exactly *out_size bytes starting
  // with "Exif\0\0"; on failure *out is null and *out_size 0.
  void CreateExif(uint8_t** out, uint32_t* out_size, const uint8_t* thumbnail,
                  uint32_t thumbnail_size);

  // Writes one 12-byte entry at the current directory's next position, with
  // its data inline or appended. Returns the entry's value field (a place
  // to patch an offset into), or null after a libTavik line.
  uint8_t* WriteExifTag(uint16_t id, uint16_t type, int32_t count, const std::string& value);
  uint8_t* WriteExifTag(uint16_t id, uint16_t type, int32_t count, uint32_t value);

 private:
  // Starts a directory of `entries` entries at the data end; returns the
  // position of its count field, or -1 when it would not fit.
  int64_t StartExifDir(TagIfd ifd, int entries);
  // Ends the current directory: fixes its count to the entries written and
  // returns the position of its next-directory link.
  size_t FinishExifDir(int64_t start);
  // Writes the elements of `ifd` whose ids lie in [low, high).
  void WriteExifTags(TagIfd ifd, uint32_t low = 0, uint32_t high = 0x10000);
  void Patch32(uint8_t* at, uint32_t v);

  std::set<ExifElement> elements_;
  std::vector<uint8_t> buffer_;
  size_t write_pos_ = 0;
  size_t data_end_ = 0;
};

}  // namespace tavik

#endif  // IMAGE_IO_EXIF_H_
