/*
 * Turns tags named by string, with values held as text, into the bytes of an EXIF block. Inserting
 * a tag looks its name up in a static table and stores table row, directory and text in an ordered
 * set; nothing is encoded until CreateExif. It opens one directory at a time in a fixed-size
 * buffer: start reserves the entry slots, tag writes fill them and append larger data behind,
 * finish settles the count. Those steps share write_pos_, the next entry slot, and data_end_, the
 * first free byte. Pointers to later directories start as zero and are patched.
 */
#include "image_io/exif.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/tavik/tavik_log.h"

namespace tavik {
namespace {

constexpr int kAny = -1;
constexpr size_t kExifHeaderSize = 6;  // "Exif\0\0": TIFF offsets count from here
constexpr size_t kBufferSize = 65535;

#define T(id, ifd, name, type, count) \
  { id, ifd, name, type, count }
// The count is in elements of the type, not bytes: DateTime has 20 for 19 characters and the
// closing NUL, GPSLatitude has 3 rationals, 24 bytes. Rows of type kExifNone are known names that
// cannot be written. Ids repeat between directories (0x0001 is both InteropIndex and
// GPSLatitudeRef), so an id alone does not identify a tag.
const ExifTagEntry kTags[] = {
    T(0x0100, IFD_IMAGE, "ImageWidth", kExifShort, 1),
    T(0x0101, IFD_IMAGE, "ImageLength", kExifShort, 1),
    T(0x0102, IFD_IMAGE, "BitsPerSample", kExifShort, 3),
    T(0x0103, IFD_IMAGE, "Compression", kExifShort, 1),
    T(0x0106, IFD_IMAGE, "PhotometricInterpretation", kExifShort, 1),
    T(0x010A, IFD_IMAGE, "FillOrder", kExifShort, 1),
    T(0x010D, IFD_IMAGE, "DocumentName", kExifAscii, kAny),
    T(0x010E, IFD_IMAGE, "ImageDescription", kExifAscii, kAny),
    T(0x010F, IFD_IMAGE, "Make", kExifAscii, kAny),
    T(0x0110, IFD_IMAGE, "Model", kExifAscii, kAny),
    T(0x0111, IFD_IMAGE, "StripOffsets", kExifShort, kAny),
    T(0x0112, IFD_IMAGE, "Orientation", kExifShort, 1),
    T(0x0115, IFD_IMAGE, "SamplesPerPixel", kExifShort, 3),
    T(0x0116, IFD_IMAGE, "RowsPerStrip", kExifShort, 1),
    T(0x0117, IFD_IMAGE, "StripByteCounts", kExifShort, kAny),
    T(0x011A, IFD_IMAGE, "XResolution", kExifRational, 1),
    T(0x011B, IFD_IMAGE, "YResolution", kExifRational, 1),
    T(0x011C, IFD_IMAGE, "PlanarConfiguration", kExifShort, 1),
    T(0x0128, IFD_IMAGE, "ResolutionUnit", kExifShort, 1),
    T(0x012D, IFD_IMAGE, "TransferFunction", kExifShort, 768),
    T(0x0131, IFD_IMAGE, "Software", kExifAscii, kAny),
    T(0x0132, IFD_IMAGE, "DateTime", kExifAscii, 20),
    T(0x013B, IFD_IMAGE, "Artist", kExifAscii, kAny),
    T(0x013E, IFD_IMAGE, "WhitePoint", kExifSRational, 2),
    T(0x013F, IFD_IMAGE, "PrimaryChromaticities", kExifSRational, 6),
    T(0x0156, IFD_IMAGE, "TransferRange", kExifNone, 6),
    T(0x0200, IFD_IMAGE, "JPEGProc", kExifNone, 1),
    T(0x0201, IFD_IMAGE, "ThumbnailOffset", kExifLong, 1),
    T(0x0202, IFD_IMAGE, "ThumbnailLength", kExifLong, 1),
    T(0x0211, IFD_IMAGE, "YCbCrCoefficients", kExifSRational, 3),
    T(0x0212, IFD_IMAGE, "YCbCrSubSampling", kExifShort, 2),
    T(0x0213, IFD_IMAGE, "YCbCrPositioning", kExifShort, 1),
    T(0x0214, IFD_IMAGE, "ReferenceBlackWhite", kExifSRational, 6),
    T(0x828D, IFD_IMAGE, "CFARepeatPatternDim", kExifShort, 2),
    T(0x828E, IFD_IMAGE, "CFAPattern", kExifByte, kAny),
    T(0x828F, IFD_IMAGE, "BatteryLevel", kExifNone, 1),
    T(0x8298, IFD_IMAGE, "Copyright", kExifAscii, kAny),
    T(0x83BB, IFD_IMAGE, "IPTC/NAA", kExifLong, 1),
    T(0x9C9B, IFD_IMAGE, "Windows-XP Title", kExifByte, kAny),
    T(0x9C9C, IFD_IMAGE, "Windows-XP comment", kExifByte, kAny),
    T(0x9C9D, IFD_IMAGE, "Windows-XP author", kExifByte, kAny),
    T(0x9C9E, IFD_IMAGE, "Windows-XP keywords", kExifByte, kAny),
    T(0x9C9F, IFD_IMAGE, "Windows-XP subject", kExifByte, kAny),
    T(0x8769, IFD_IMAGE, "ExifOffset", kExifLong, 1),
    T(0x8825, IFD_IMAGE, "GPSOffset", kExifLong, 1),

    T(0x829A, IFD_EXIF, "ExposureTime", kExifRational, 1),
    T(0x829D, IFD_EXIF, "FNumber", kExifRational, 1),
    T(0x8773, IFD_EXIF, "InterColorProfile", kExifLong, 1),
    T(0x8822, IFD_EXIF, "ExposureProgram", kExifShort, 1),
    T(0x8824, IFD_EXIF, "SpectralSensitivity", kExifAscii, kAny),
    T(0x8827, IFD_EXIF, "ISOSpeedRatings", kExifShort, kAny),
    T(0x8828, IFD_EXIF, "OECF", kExifUndefined, kAny),
    T(0x9000, IFD_EXIF, "ExifVersion", kExifUndefined, 4),
    T(0x9003, IFD_EXIF, "DateTimeOriginal", kExifAscii, 20),
    T(0x9004, IFD_EXIF, "DateTimeDigitized", kExifAscii, 20),
    T(0x9101, IFD_EXIF, "ComponentsConfiguration", kExifUndefined, 4),
    T(0x9102, IFD_EXIF, "CompressedBitsPerPixel", kExifRational, 1),
    T(0x9201, IFD_EXIF, "ShutterSpeedValue", kExifSRational, 1),
    T(0x9202, IFD_EXIF, "ApertureValue", kExifRational, 1),
    T(0x9203, IFD_EXIF, "BrightnessValue", kExifSRational, 1),
    T(0x9204, IFD_EXIF, "ExposureBiasValue", kExifSRational, 1),
    T(0x9205, IFD_EXIF, "MaxApertureValue", kExifRational, 1),
    T(0x9206, IFD_EXIF, "SubjectDistance", kExifRational, 1),
    T(0x9207, IFD_EXIF, "MeteringMode", kExifShort, 1),
    T(0x9208, IFD_EXIF, "LightSource", kExifShort, 1),
    T(0x9209, IFD_EXIF, "Flash", kExifShort, 1),
    T(0x920A, IFD_EXIF, "FocalLength", kExifRational, 1),
    T(0x927C, IFD_EXIF, "MakerNote", kExifUndefined, kAny),
    T(0x9286, IFD_EXIF, "UserComment", kExifAscii, kAny),
    T(0x9290, IFD_EXIF, "SubSecTime", kExifAscii, kAny),
    T(0x9291, IFD_EXIF, "SubSecTimeOriginal", kExifAscii, kAny),
    T(0x9292, IFD_EXIF, "SubSecTimeDigitized", kExifAscii, kAny),
    T(0xA000, IFD_EXIF, "FlashPixVersion", kExifUndefined, 4),
    T(0xA001, IFD_EXIF, "ColorSpace", kExifShort, 1),
    T(0xA002, IFD_EXIF, "ExifImageWidth", kExifShort, 1),
    T(0xA003, IFD_EXIF, "ExifImageHeight", kExifShort, 1),
    T(0xA004, IFD_EXIF, "RelatedAudioFile", kExifAscii, 13),
    T(0xA005, IFD_EXIF, "InteroperabilityOffset", kExifLong, 1),
    T(0xA20B, IFD_EXIF, "FlashEnergy", kExifRational, 1),
    T(0xA20C, IFD_EXIF, "SpatialFrequencyResponse", kExifAscii, kAny),
    T(0xA20E, IFD_EXIF, "FocalPlaneXResolution", kExifRational, 1),
    T(0xA20F, IFD_EXIF, "FocalPlaneYResolution", kExifRational, 1),
    T(0xA210, IFD_EXIF, "FocalPlaneResolutionUnit", kExifShort, 1),
    T(0xA214, IFD_EXIF, "SubjectLocation", kExifShort, 2),
    T(0xA215, IFD_EXIF, "ExposureIndex", kExifRational, 1),
    T(0xA217, IFD_EXIF, "SensingMethod", kExifShort, 1),
    T(0xA300, IFD_EXIF, "FileSource", kExifUndefined, 1),
    T(0xA301, IFD_EXIF, "SceneType", kExifUndefined, 1),
    T(0xA302, IFD_EXIF, "CFAPattern", kExifUndefined, kAny),
    T(0xA401, IFD_EXIF, "CustomRendered", kExifShort, 1),
    T(0xA402, IFD_EXIF, "ExposureMode", kExifShort, 1),
    T(0xA403, IFD_EXIF, "WhiteBalance", kExifShort, 1),
    T(0xA404, IFD_EXIF, "DigitalZoomRatio", kExifRational, 1),
    T(0xA405, IFD_EXIF, "FocalLengthIn35mmFilm", kExifShort, 1),
    T(0xA406, IFD_EXIF, "SceneCaptureType", kExifShort, 1),
    T(0xA407, IFD_EXIF, "GainControl", kExifShort, 1),
    T(0xA408, IFD_EXIF, "Contrast", kExifShort, 1),
    T(0xA409, IFD_EXIF, "Saturation", kExifShort, 1),
    T(0xA40A, IFD_EXIF, "Sharpness", kExifShort, 1),
    T(0xA40C, IFD_EXIF, "SubjectDistanceRange", kExifShort, 1),
    T(0xA420, IFD_EXIF, "ImageUniqueId", kExifAscii, kAny),
    T(0xC635, IFD_EXIF, "MakerNoteSafety", kExifShort, 1),

    T(0x0001, IFD_INTEROP, "InteropIndex", kExifAscii, kAny),
    T(0x0002, IFD_INTEROP, "InteropVersion", kExifUndefined, 4),
    T(0x1001, IFD_INTEROP, "RelatedImageWidth", kExifShort, 1),
    T(0x1002, IFD_INTEROP, "RelatedImageLength", kExifShort, 1),

    T(0x0000, IFD_GPS, "GPSVersionID", kExifByte, 4),
    T(0x0001, IFD_GPS, "GPSLatitudeRef", kExifAscii, 2),
    T(0x0002, IFD_GPS, "GPSLatitude", kExifRational, 3),
    T(0x0003, IFD_GPS, "GPSLongitudeRef", kExifAscii, 2),
    T(0x0004, IFD_GPS, "GPSLongitude", kExifRational, 3),
    T(0x0005, IFD_GPS, "GPSAltitudeRef", kExifByte, 1),
    T(0x0006, IFD_GPS, "GPSAltitude", kExifRational, 1),
    T(0x0007, IFD_GPS, "GPSTimeStamp", kExifRational, 3),
    T(0x0008, IFD_GPS, "GPSSatellites", kExifAscii, kAny),
    T(0x0009, IFD_GPS, "GPSStatus", kExifAscii, 2),
    T(0x000A, IFD_GPS, "GPSMeasureMode", kExifAscii, 2),
    T(0x000B, IFD_GPS, "GPSDOP", kExifRational, 1),
    T(0x000C, IFD_GPS, "GPSSpeedRef", kExifAscii, 2),
    T(0x000D, IFD_GPS, "GPSSpeed", kExifRational, 1),
    T(0x000E, IFD_GPS, "GPSTrackRef", kExifAscii, 2),
    T(0x000F, IFD_GPS, "GPSTrack", kExifRational, 1),
    T(0x0010, IFD_GPS, "GPSImgDirectionRef", kExifAscii, kAny),
    T(0x0011, IFD_GPS, "GPSImgDirection", kExifRational, 1),
    T(0x0012, IFD_GPS, "GPSMapDatum", kExifAscii, kAny),
    T(0x0013, IFD_GPS, "GPSDestLatitudeRef", kExifAscii, 2),
    T(0x0014, IFD_GPS, "GPSDestLatitude", kExifRational, 3),
    T(0x0015, IFD_GPS, "GPSDestLongitudeRef", kExifAscii, 2),
    T(0x0016, IFD_GPS, "GPSDestLongitude", kExifRational, 3),
    T(0x0017, IFD_GPS, "GPSDestBearingRef", kExifAscii, 1),
    T(0x0018, IFD_GPS, "GPSDestBearing", kExifRational, 1),
    T(0x0019, IFD_GPS, "GPSDestDistanceRef", kExifAscii, 2),
    T(0x001A, IFD_GPS, "GPSDestDistance", kExifRational, 1),
    T(0x001B, IFD_GPS, "GPSProcessingMethod", kExifUndefined, kAny),
    T(0x001C, IFD_GPS, "GPSAreaInformation", kExifAscii, kAny),
    T(0x001D, IFD_GPS, "GPSDateStamp", kExifAscii, 11),
    T(0x001E, IFD_GPS, "GPSDifferential", kExifShort, 1),
};
#undef T

void LogError(unsigned line, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Callers pass their own line and function so that the log entry points at them and not at this
// helper. Messages are cut to 511 characters by vsnprintf, and the result is logged through "%s"
// because a percent sign from a tag value would otherwise be read as a conversion.
void LogError(unsigned line, const char* function, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  TavikLog(TavikLogLevel::kError, __FILE__, line, function, "%s", text);
}

// Checks v against the inclusive range of the type; for rationals that is the range of one half,
// the numerator or the denominator. The 64-bit parameter lets values beyond 32 bits arrive
// unchanged, so 4294967296 fails as a LONG instead of wrapping to 0.
bool ValidateInteger(int64_t v, uint16_t type) {
  int64_t low = 0, high = 0;
  switch (type) {
    case kExifByte:
    case kExifUndefined:
      high = 255;
      break;
    case kExifShort:
      high = 65535;
      break;
    case kExifLong:
    case kExifRational:
      high = 4294967295LL;
      break;
    case kExifSByte:
      low = -128, high = 127;
      break;
    case kExifSShort:
      low = -32768, high = 32767;
      break;
    default:  // SLONG, SRATIONAL
      low = INT32_MIN, high = INT32_MAX;
  }
  if (v < low || v > high) {
    LogError(__LINE__, "ValidateInteger", "Integer %ld out of range [format %d].",
             static_cast<long>(v), type);
    return false;
  }
  return true;
}

// A decimal piece as the type's integer; anything unreadable or out of range is 0.
int64_t ParseInteger(const std::string& piece, uint16_t type) {
  if (piece.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(piece.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use, so end must reach the end of the piece:
  // "12x" gives 0. Overflow shows only in errno, which is why it is cleared before the call. As a
  // SHORT, "70000" parses but fails the range check and also becomes 0.
  if (errno == ERANGE || end != piece.c_str() + piece.size()) return 0;
  return ValidateInteger(v, type) ? v : 0;
}

// Splits at commas and colons and drops empty pieces, so "2,2,0,0" gives four, "1,,2" gives two
// and an empty text gives none. WriteExifTag compares the number of pieces with the tag's count.
std::vector<std::string> SplitNumbers(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ':') {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

size_t TypeSize(uint16_t type) {
  switch (type) {
    case kExifShort:
    case kExifSShort:
      return 2;
    case kExifLong:
    case kExifSLong:
      return 4;
    case kExifRational:
    case kExifSRational:
      return 8;
    default:
      return 1;
  }
}

// TIFF wants every directory and out-of-line value on a word boundary; the
// header is 6 bytes, so an even buffer position is an even TIFF offset. The
// skipped byte stays zero (the buffer is zero-filled).
size_t WordAligned(size_t position) { return position + (position & 1); }

// Low byte first, to match the "II" mark CreateExif writes: 42 becomes 2A 00. Working byte by byte
// makes the result independent of the host's byte order and of alignment.
void Put16(uint8_t* at, uint16_t v) {
  at[0] = v & 0xFF;
  at[1] = v >> 8;
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const ExifTagEntry* ExifTagTable(size_t* size) {
  *size = sizeof(kTags) / sizeof(kTags[0]);
  return kTags;
}

const ExifTagEntry* TagNameToEntry(const std::string& name) {
  for (const ExifTagEntry& e : kTags) {
    if (name != e.name) continue;
    if (e.type == kExifNone) {
      TavikLog(TavikLogLevel::kWarning, __FILE__, __LINE__, "TagNameToEntry",
               "Tag %s format not specified", name.c_str());
      return nullptr;
    }
    return &e;
  }
  TavikLog(TavikLogLevel::kWarning, __FILE__, __LINE__, "TagNameToEntry", "Tag name %s not found",
           name.c_str());
  return nullptr;
}

ExifBuilder::ExifBuilder() = default;

// Only the name and the directory are checked here. The text is parsed in WriteExifTag during
// CreateExif, so true does not mean the tag will appear: a value of the wrong shape is logged and
// left out then.
bool ExifBuilder::InsertElementHelper(const std::string& name, const std::string& value,
                                      bool thumbnail) {
  const ExifTagEntry* entry = TagNameToEntry(name);
  if (entry == nullptr) {
    TAVIK_LOG_WARNING("Unknown EXIF tag [%s]", name.c_str());
    return false;
  }
  // IFD1 describes the thumbnail with the same tags that IFD0 uses for the main image, so a tag
  // from another table directory, such as FNumber, is refused.
  if (thumbnail && entry->ifd != IFD_IMAGE) {
    TAVIK_LOG_WARNING("Tag %s invalid for thumbnail, must be IFD_IMAGE", name.c_str());
    return false;
  }
  // The set compares id and directory but not the value, so insert leaves an element already there
  // untouched, and the call still returns true. The same tag can be held once for the image and
  // once for the thumbnail.
  elements_.insert({entry, thumbnail ? IFD_THUMBNAIL : entry->ifd, value});
  return true;
}

bool ExifBuilder::InsertElementHelper(const std::string& name, int32_t value, bool thumbnail) {
  return InsertElementHelper(name, std::to_string(value), thumbnail);
}

bool ExifBuilder::InsertElementHelper(const std::string& name, const char* value, bool thumbnail) {
  return InsertElementHelper(name, std::string(value), thumbnail);
}

uint8_t* ExifBuilder::WriteExifTag(uint16_t id, uint16_t type, int32_t count, uint32_t value) {
  return WriteExifTag(id, type, count, std::to_string(value));
}

// Encodes the value into data first and touches the buffer only after the checks have passed, so a
// failed tag leaves write_pos_ and data_end_ as they were and the next tag takes its slot. The
// directory must have been started with room for the entry: the position check below is against
// the whole buffer, not the reserved slots.
uint8_t* ExifBuilder::WriteExifTag(uint16_t id, uint16_t type, int32_t count,
                                   const std::string& value) {
  if (type == kExifFloat || type == kExifDouble) {
    LogError(__LINE__, "WriteExifTag", "Floating point tags not supported.");
    return nullptr;
  }
  std::vector<uint8_t> data;
  if (type == kExifAscii || type == kExifUndefined) {
    // ASCII counts its closing NUL: "R98" is stored with count 4. UNDEFINED data has no
    // terminator, so its count is the plain length.
    if (count == kAny) count = static_cast<int32_t>(value.size() + (type == kExifAscii ? 1 : 0));
    if (count > 0) {
      data.assign(static_cast<size_t>(count), 0);
      // A longer value is cut to the fixed count and a shorter one keeps the zeros from assign, as
      // when "N" fills a count of 2.
      memcpy(data.data(), value.data(), std::min<size_t>(value.size(), data.size()));
    }
  } else {
    const std::vector<std::string> pieces = SplitNumbers(value);
    if (count == kAny) {
      count = static_cast<int32_t>(pieces.size());
    } else if (static_cast<int64_t>(pieces.size()) != count) {
      LogError(__LINE__, "WriteExifTag", "Tag [%u=%s] has unexpected count (%zd), expected %d", id,
               value.c_str(), static_cast<ssize_t>(pieces.size()), count);
      return nullptr;
    }
    if (count > 0) {
      data.resize(static_cast<size_t>(count) * TypeSize(type));
      for (size_t i = 0; i < pieces.size(); ++i) {
        uint8_t* at = data.data() + i * TypeSize(type);
        // Each half is parsed as its own 32-bit integer: "72/1" gives 72 and 1 in 8 bytes. Without
        // a slash, or with more than one, the whole tag fails; a half that cannot be parsed
        // becomes 0 instead.
        if (type == kExifRational || type == kExifSRational) {
          const size_t slash = pieces[i].find('/');
          if (slash == std::string::npos || pieces[i].find('/', slash + 1) != std::string::npos) {
            LogError(__LINE__, "WriteExifTag", "Bad rational format [%s]", pieces[i].c_str());
            return nullptr;
          }
          // Signed halves have to pass the signed range; the cast to uint32_t then keeps the two's
          // complement bits, so -3 is stored as FFFFFFFD.
          const uint16_t part_type = type == kExifRational ? kExifLong : kExifSLong;
          Put32(at, static_cast<uint32_t>(ParseInteger(pieces[i].substr(0, slash), part_type)));
          Put32(at + 4,
                static_cast<uint32_t>(ParseInteger(pieces[i].substr(slash + 1), part_type)));
        } else {
          const int64_t v = ParseInteger(pieces[i], type);
          if (TypeSize(type) == 1) at[0] = static_cast<uint8_t>(v);
          if (TypeSize(type) == 2) Put16(at, static_cast<uint16_t>(v));
          if (TypeSize(type) == 4) Put32(at, static_cast<uint32_t>(v));
        }
      }
    }
  }
  // An empty UNDEFINED value is allowed and gives an entry with count 0, while an empty number
  // list is an error.
  if (count < 0 || (count == 0 && type != kExifUndefined)) {
    LogError(__LINE__, "WriteExifTag", "Could not compute memory footprint for invalid tag.");
    return nullptr;
  }
  // The buffer is empty until CreateExif sizes it, so a call made before that returns null here.
  if (write_pos_ + 12 > buffer_.size()) return nullptr;
  uint8_t* entry = buffer_.data() + write_pos_;
  uint8_t* value_field = entry + 8;
  // TIFF keeps up to four bytes in the entry itself: two SHORTs fit, one rational does not.
  // Shorter data is left-aligned in the field and the rest stays zero.
  if (data.size() <= 4) {
    memcpy(value_field, data.data(), data.size());
  } else {
    const size_t at = WordAligned(data_end_);
    if (at + data.size() > kBufferSize) {
      LogError(__LINE__, "WriteExifTag", "Tag [%u=%s] would overflow EXIF buffer, aborting!", id,
               value.c_str());
      return nullptr;
    }
    // Stored offsets are relative to the TIFF header: data at buffer position 200 is recorded as
    // 194.
    Put32(value_field, static_cast<uint32_t>(at - kExifHeaderSize));
    memcpy(buffer_.data() + at, data.data(), data.size());
    data_end_ = at + data.size();
  }
  Put16(entry, id);
  Put16(entry + 2, type);
  Put32(entry + 4, static_cast<uint32_t>(count));
  write_pos_ += 12;
  return value_field;
}

// Null is what WriteExifTag returns for a pointer tag it could not write; there is then nothing to
// patch.
void ExifBuilder::Patch32(uint8_t* at, uint32_t v) {
  if (at != nullptr) Put32(at, v);
}

// Reserves a 2-byte count, 12 bytes per entry and a 4-byte link before any tag is written, so that
// out-of-line data lands behind the directory. With data_end_ at 14 and 3 entries it takes 42
// bytes, and the first such value goes to position 56. Only one directory can be open at a time,
// because write_pos_ is shared.
int64_t ExifBuilder::StartExifDir(TagIfd ifd, int entries) {
  const size_t size = 2 + 12 * static_cast<size_t>(entries) + 4;
  const size_t start = WordAligned(data_end_);
  if (start + size > kBufferSize) {
    LogError(__LINE__, "StartExifDir", "New directory [%u] would overflow EXIF buffer, aborting!",
             static_cast<unsigned>(ifd));
    return -1;
  }
  Put16(buffer_.data() + start, static_cast<uint16_t>(entries));
  write_pos_ = start + 2;
  data_end_ = start + size;
  return static_cast<int64_t>(start);
}

// With start 14 and two of three reserved entries written, write_pos_ is 40: (40 - 14 - 2) / 12
// gives 2 and the link is at 40. The unused slot stays behind as zero bytes, since data_end_ has
// already moved past it. The -1 of a failed start must not be passed in.
size_t ExifBuilder::FinishExifDir(int64_t start) {
  // A failed tag leaves no hole: the count is what was written and the link
  // follows the last entry, as readers expect.
  const size_t written = (write_pos_ - static_cast<size_t>(start) - 2) / 12;
  Put16(buffer_.data() + start, static_cast<uint16_t>(written));
  return write_pos_;
}

// The set is ordered by id, so the entries of one call come out in ascending order, as TIFF asks.
// A tag that fails is skipped and the rest are still tried.
void ExifBuilder::WriteExifTags(TagIfd ifd, uint32_t low, uint32_t high) {
  for (const ExifElement& e : elements_) {
    if (e.ifd != ifd || e.entry->id < low || e.entry->id >= high) continue;
    WriteExifTag(e.entry->id, e.entry->type, e.entry->count, e.value);
  }
}

// Builds the blob in the order header, IFD0, EXIF, interop, GPS, thumbnail directory, thumbnail
// bytes. elements_ is only read, and the buffer and positions are set anew, so a further call
// starts from the same state.
void ExifBuilder::CreateExif(uint8_t** out, uint32_t* out_size, const uint8_t* thumbnail,
                             uint32_t thumbnail_size) {
  *out = nullptr;
  *out_size = 0;
  buffer_.assign(kBufferSize, 0);
  // The length is explicit because the literal contains NULs. The TIFF header starts at position 6
  // with "II"; its offset field says 8, which is position 14, where the first directory starts.
  memcpy(buffer_.data(), "Exif\0\0II", 8);
  Put16(&buffer_[8], 42);
  Put32(&buffer_[10], 8);
  data_end_ = 14;
  int counts[5] = {0, 0, 0, 0, 0};
  for (const ExifElement& e : elements_) {
    if (e.ifd < IFD_IMAGE || e.ifd > IFD_THUMBNAIL) {
      LogError(__LINE__, "CreateExif", "Unsupported tag IFD");
      return;
    }
    ++counts[e.ifd];
  }
  const bool gps = counts[IFD_GPS] > 0;
  const bool interop = counts[IFD_INTEROP] > 0;
  // The reserved entries must cover the pointer tags as well as the elements: the EXIF pointer is
  // written with or without EXIF tags, the GPS pointer only when there are GPS tags.
  const int64_t ifd0 = StartExifDir(IFD_IMAGE, counts[IFD_IMAGE] + 1 + (gps ? 1 : 0));
  uint8_t* exif_offset = nullptr;
  uint8_t* gps_offset = nullptr;
  size_t ifd0_link = 0;
  if (ifd0 >= 0) {
    WriteExifTags(IFD_IMAGE);
    exif_offset = WriteExifTag(0x8769, kExifLong, 1, 0u);
    if (gps) gps_offset = WriteExifTag(0x8825, kExifLong, 1, 0u);
    ifd0_link = FinishExifDir(ifd0);
  }
  // Offsets are patched through byte positions: the buffer never moves.
  const int64_t exif = StartExifDir(IFD_EXIF, counts[IFD_EXIF] + (interop ? 1 : 0));
  uint8_t* interop_offset = nullptr;
  if (exif >= 0) {
    Patch32(exif_offset, static_cast<uint32_t>(exif - kExifHeaderSize));
    // Split around 0xA005 so that the interop pointer lands in id order. The two ranges leave that
    // id out, so only the pointer made here is written for it.
    WriteExifTags(IFD_EXIF, 0, 0xA005);
    if (interop) interop_offset = WriteExifTag(0xA005, kExifLong, 1, 0u);
    WriteExifTags(IFD_EXIF, 0xA006);
    FinishExifDir(exif);
  }
  if (interop) {
    const int64_t dir = StartExifDir(IFD_INTEROP, counts[IFD_INTEROP]);
    if (dir >= 0) {
      Patch32(interop_offset, static_cast<uint32_t>(dir - kExifHeaderSize));
      WriteExifTags(IFD_INTEROP);
      FinishExifDir(dir);
    }
  }
  if (gps) {
    const int64_t dir = StartExifDir(IFD_GPS, counts[IFD_GPS]);
    if (dir >= 0) {
      Patch32(gps_offset, static_cast<uint32_t>(dir - kExifHeaderSize));
      WriteExifTags(IFD_GPS);
      FinishExifDir(dir);
    }
  }
  // Without a thumbnail the elements for IFD1 are not written and the link in IFD0 stays 0, which
  // marks the end of the directory chain.
  if (thumbnail != nullptr && thumbnail_size > 0 && ifd0 >= 0) {
    const int64_t dir = StartExifDir(IFD_THUMBNAIL, counts[IFD_THUMBNAIL] + 2);
    if (dir >= 0) {
      // IFD1 has no pointer tag; it is reached through the next-directory link at the end of IFD0.
      Put32(&buffer_[ifd0_link], static_cast<uint32_t>(dir - kExifHeaderSize));
      WriteExifTags(IFD_THUMBNAIL);
      uint8_t* offset = WriteExifTag(0x0201, kExifLong, 1, 0u);
      uint8_t* length = WriteExifTag(0x0202, kExifLong, 1, thumbnail_size);
      FinishExifDir(dir);
      const size_t at = WordAligned(data_end_);
      if (at + thumbnail_size > kBufferSize) {
        LogError(__LINE__, "CreateExif",
                 "No space to write the thumbnail (%u bytes), EXIF blobalready %u bytes",
                 thumbnail_size, static_cast<unsigned>(data_end_));
        // No bytes follow: a reader must not be sent to offset 0 for them.
        Patch32(length, 0);
      } else {
        Patch32(offset, static_cast<uint32_t>(at - kExifHeaderSize));
        memcpy(&buffer_[at], thumbnail, thumbnail_size);
        data_end_ = at + thumbnail_size;
      }
    }
  }
  if (data_end_ >= 65536) {
    LogError(__LINE__, "CreateExif", "Oversized EXIF buffer (%u bytes), aborting!",
             static_cast<unsigned>(data_end_));
    return;
  }
  *out = new uint8_t[data_end_];
  memcpy(*out, buffer_.data(), data_end_);
  *out_size = static_cast<uint32_t>(data_end_);
}

}  // namespace tavik
