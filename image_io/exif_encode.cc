/*
 * Collects what an image's metadata says about its capture and turns it into one EXIF blob through
 * ExifBuilder. EncodeTavikExif creates the builder on its stack and hands it to a row of helpers
 * that add tags as text, grouped by subject; the blob is built only at the end. Because the
 * builder keeps the first value of a tag, the order of the calls decides which one counts. The
 * thumbnail is encoded along the way: its tags go to the builder, its malloc'ed bytes to
 * CreateExif, which copies them, and they are freed after that.
 */
#include "image_io/exif_encode.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "image/tavik/tavik_log.h"
#include "image_io/exif.h"
#include "image_io/jpg_helper_encode.h"
#include "image_metadata/makernote.h"

// Leaves out the six capture time tags and the GPS date and time; the other GPS tags are still
// written.
DEFINE_bool(strip_jpg_timestamps, false,
            "Strip timestamps when writing a JPG file. This is useful for generating goldens and "
            "testing, to make JPG encoding bit-identical from run to run.");
DEFINE_bool(strip_jpg_exif_makernote, false,
            "Strip makernote when writing a JPG file. This is useful for generating goldens and "
            "testing, to make JPG encoding bit-identical from run to run.");

namespace tavik {
namespace {

absl::TimeZone LocalZone() {
  // The TZ variable when set, else the device's setting.
  const char* tz = getenv("TZ");
  absl::TimeZone zone;
  if (tz != nullptr && *tz != '\0' && absl::LoadTimeZone(tz, &zone)) return zone;
  return absl::LocalTimeZone();
}

struct TagValue {
  const char* tag;
  std::string_view value;
};

// Values follow the tag's type in the table: SHORT tags take decimal text, UNDEFINED tags raw
// bytes. ComponentsConfiguration is given with its length because a view made from the bare
// literal would end at its NUL.
constexpr TagValue kDefaultTags[] = {
    {"ComponentsConfiguration", std::string_view("\x01\x02\x03\x00", 4)},
    {"YCbCrPositioning", "1"},
    {"ExposureProgram", "2"},
    {"ExifVersion", "0220"},
    {"MeteringMode", "2"},
    {"FlashPixVersion", "0100"},
    {"SensingMethod", "2"},
    {"SceneType", "\x01"},
    {"CustomRendered", "1"},
    {"ExposureMode", "0"},
    {"SceneCaptureType", "0"},
    {"Contrast", "0"},
    {"Saturation", "0"},
    {"Sharpness", "0"},
};

// What every image we write declares, its thumbnail too.
constexpr TagValue kResolutionTags[] = {
    {"XResolution", "72/1"},
    {"YResolution", "72/1"},
    {"ResolutionUnit", "2"},
};

template <size_t N>
void InsertTags(const TagValue (&tags)[N], bool thumbnail, ExifBuilder* b) {
  for (const TagValue& t : tags) b->InsertElementHelper(t.tag, std::string(t.value), thumbnail);
}

}  // namespace

// Rounds to the nearest multiple of 1/denominator: (100, 1.8) gives "180/100" and (6, -0.5) gives
// "-3/6". NaN, infinity and magnitudes from 9.2e18 up become numerator 0, which keeps the cast to
// long long defined. A numerator outside 32 bits passes here and is turned to 0 by ParseInteger.
std::string FormatRational(int64_t denominator, double value) {
  const double n = std::floor(denominator * value + 0.5);
  const long long numerator =
      std::isfinite(n) && std::fabs(n) < 9.2e18 ? static_cast<long long>(n) : 0;
  return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// Drops the sign, which the caller records in the matching Ref tag. 12.2575 has 12 degrees; the
// rest times 60 is 15.45, so 15 minutes, and 0.45 times 60 is 27 seconds: with denominator 1000
// the result is "12/1,15/1,27000/1000".
std::string FormatDegrees(int64_t denominator, double value) {
  const double a = std::fabs(value);
  const double deg = std::trunc(a);
  const double min = std::trunc((a - deg) * 60);
  const double sec = ((a - deg) * 60 - min) * 60;
  return FormatRational(1, deg) + "," + FormatRational(1, min) + "," +
         FormatRational(denominator, sec);
}

namespace {

// The capture time in the local zone, to the microsecond.
void InsertCaptureTime(const ExifMetadata& m, ExifBuilder* b) {
  const absl::Time time =
      m.capture_time_us < 0 ? absl::Now() : absl::FromUnixMicros(m.capture_time_us);
  const absl::TimeZone zone = LocalZone();
  const std::string date = absl::FormatTime("%Y:%m:%d %H:%M:%S", time, zone);
  // The cut after the point also works for text without one: find then gives npos, npos + 1 wraps
  // to 0 and the whole string is kept.
  const std::string micros = absl::FormatTime("%E6f", time, zone);
  // "%E6f" gives "SS.ffffff": the sub-second digits are after the point.
  const std::string sub = micros.substr(micros.find('.') + 1);
  for (const char* tag : {"DateTime", "DateTimeOriginal", "DateTimeDigitized"}) {
    b->InsertElementHelper(tag, date, false);
  }
  for (const char* tag : {"SubSecTime", "SubSecTimeOriginal", "SubSecTimeDigitized"}) {
    b->InsertElementHelper(tag, sub, false);
  }
}

void InsertCamera(const ExifMetadata& m, ExifBuilder* b) {
  const StaticMetadata& s = m.static_metadata;
  b->InsertElementHelper("Make", s.make, false);
  b->InsertElementHelper("Model", s.model, false);
  b->InsertElementHelper("Software", s.software + m.software_suffix, false);
}

// Exposure time, sensitivity and bias; the aperture when it is known.
void InsertExposure(const ExifMetadata& m, ExifBuilder* b) {
  const double t = m.frame_metadata.exposure_time_ms / 1000.0;
  b->InsertElementHelper("ExposureTime", FormatRational(1000000, t), false);
  b->InsertElementHelper("ShutterSpeedValue", FormatRational(100, ExifShutterSpeedValue(m)), false);
  b->InsertElementHelper("ISOSpeedRatings", ExifIso(m), false);
  // With sixths, steps of a half and of a third EV are both exact: 1/3 is stored as 2/6.
  b->InsertElementHelper("ExposureBiasValue", FormatRational(6, m.exposure_compensation_ev), false);

  if (ExifFNumber(m) > 0) {
    b->InsertElementHelper("FNumber", FormatRational(100, ExifFNumber(m)), false);
    const std::string aperture = FormatRational(100, ExifApertureValue(m));
    b->InsertElementHelper("ApertureValue", aperture, false);
    b->InsertElementHelper("MaxApertureValue", aperture, false);
    b->InsertElementHelper("BrightnessValue", FormatRational(100, ExifBrightnessValue(m)), false);
  }
}

// The frame's focal length, else the lens's only one; with the sensor's
// size, its 35 mm equivalent.
void InsertFocalLength(const ExifMetadata& m, ExifBuilder* b) {
  const StaticMetadata& s = m.static_metadata;
  const FrameMetadata& f = m.frame_metadata;
  float focal = 0;
  if (f.focal_length_mm > 0) {
    focal = f.focal_length_mm;
  } else if (s.available_focal_lengths_mm.size() == 1) {
    focal = s.available_focal_lengths_mm[0];
  }
  if (focal > 0) {
    b->InsertElementHelper("FocalLength", FormatRational(1000, focal), false);
    const double w = s.sensor_physical_width_mm, h = s.sensor_physical_height_mm;
    if (w > 0 && h > 0) {
      // Scales by the ratio of diagonals, 43.27 mm being that of a 36 x 24 mm frame. A 5.6 x 4.2
      // mm sensor has a diagonal of 7 mm, so a 4.4 mm lens gives 27.2, rounded to 27. NaN or a
      // huge quotient fails the test below and is written as 0.
      const double f35 = std::round(focal * 43.266617 / std::sqrt(w * w + h * h));
      b->InsertElementHelper("FocalLengthIn35mmFilm",
                             std::to_string(std::fabs(f35) < 2e9 ? static_cast<long>(f35) : 0),
                             false);
    }
  }
}

void InsertColorSpace(const ExifMetadata& m, ExifBuilder* b) {
  // The interop tags are added only with ColorSpace 1; their presence makes CreateExif write an
  // interop directory and its pointer.
  if (m.icc_profile == 0 || m.icc_profile == 1 || m.icc_profile == 3) {
    b->InsertElementHelper("ColorSpace", 1, false);
    b->InsertElementHelper("InteropIndex", "R98", false);
    b->InsertElementHelper("InteropVersion", "0100", false);
  } else {
    b->InsertElementHelper("ColorSpace", 65535, false);
  }
}

void InsertFlash(const ExifMetadata& m, ExifBuilder* b) {
  int flash;
  if (ExifFlash(m, &flash)) {
    b->InsertElementHelper("Flash", flash, false);
  } else {
    TAVIK_LOG_WARNING("No EXIF information provided about flash.");
  }
}

// From the focus distance in diopters: 0 is infinity, a negative one unknown.
void InsertSubjectDistance(const ExifMetadata& m, ExifBuilder* b) {
  const double fd = m.frame_metadata.focus_distance_diopters;
  // The threshold keeps the distance below 1e6 m, so the numerator stays within about 1e9 and fits
  // a LONG. 0.5 diopters gives 2 m, written as "2000/1000" with range 2. A NaN fails both
  // comparisons and ends in the last branch as unknown.
  if (fd > 1e-6) {
    const double d = 1.0 / fd;
    b->InsertElementHelper("SubjectDistance", FormatRational(1000, d), false);
    b->InsertElementHelper("SubjectDistanceRange", d < 1 ? 1 : d < 3 ? 2 : 3, false);
  } else if (fd >= 0) {
    b->InsertElementHelper("SubjectDistance", "4294967295/1", false);
    b->InsertElementHelper("SubjectDistanceRange", 3, false);
  } else {
    b->InsertElementHelper("SubjectDistance", "0/1", false);
    b->InsertElementHelper("SubjectDistanceRange", 0, false);
  }
}

void InsertWhiteBalanceAndZoom(const ExifMetadata& m, ExifBuilder* b) {
  if (m.white_balance_mode == 0 || m.white_balance_mode == 1) {
    b->InsertElementHelper("WhiteBalance", m.white_balance_mode, false);
  }
  // The larger side of the crop sets the zoom: 0.5 by 0.4 gives 2, written as "200/100". Up to
  // 1.02 counts as no zoom and becomes "0/1". A crop of size zero gives infinity, which
  // FormatRational turns into "0/100".
  const double z = 1.0 / std::max(m.crop_x1 - m.crop_x0, m.crop_y1 - m.crop_y0);
  b->InsertElementHelper("DigitalZoomRatio",
                         z <= 1.02 ? std::string("0/1") : FormatRational(100, z), false);
}

// A note that cannot be encoded is replaced by one that says so.
void InsertMakerNote(const ExifMetadata& m, ExifBuilder* b) {
  if (FLAGS_strip_jpg_exif_makernote || m.makernote.empty()) return;
  std::vector<uint8_t> note = EncodeMakerNote(m.makernote);
  if (note.empty()) {
    const std::string failed = "[EncodeMakerNote failed]";
    note = EncodeMakerNote(std::vector<uint8_t>(failed.begin(), failed.end()));
  }
  if (!note.empty()) {
    // MakerNote is UNDEFINED, so the bytes are stored as they are, zeros included. A note too
    // large for the room left in the buffer is dropped by WriteExifTag without failing the blob.
    b->InsertElementHelper("MakerNote", std::string(note.begin(), note.end()), false);
  }
}

// The thumbnail's JPEG, malloc'ed; null when there is none.
struct Thumbnail {
  uint8_t* jpg = nullptr;
  uint32_t size = 0;
};

// The YUV thumbnail when there is one, else the RGB one.
Thumbnail EncodeThumbnail(const ExifMetadata& m, int orientation, ExifBuilder* b) {
  Thumbnail thumbnail;
  int32_t thumb_w = 0, thumb_h = 0;
  JpgEncodeOptions thumb_options;
  thumb_options.quality = 60;
  thumb_options.pixel_format = kJpgPixelFormatUnspecified;
  bool have_thumbnail = false;
  // The choice depends on which image exists, not on success: if encoding the YUV thumbnail fails,
  // the RGB one is not tried.
  if (m.yuv_thumbnail.luma().num_samples() > 0 && m.yuv_thumbnail.luma().base() != nullptr) {
    have_thumbnail = EncodeJpgYuv(&thumbnail.jpg, &thumbnail.size, m.yuv_thumbnail, thumb_options);
    thumb_w = m.yuv_thumbnail.luma().width();
    thumb_h = m.yuv_thumbnail.luma().height();
  } else if (m.rgb_thumbnail.num_samples() > 0 && m.rgb_thumbnail.base() != nullptr) {
    have_thumbnail = EncodeJpgRgb(&thumbnail.jpg, &thumbnail.size, m.rgb_thumbnail, thumb_options);
    thumb_w = m.rgb_thumbnail.width();
    thumb_h = m.rgb_thumbnail.height();
  }
  if (have_thumbnail) {
    b->InsertElementHelper("ImageWidth", thumb_w, true);
    b->InsertElementHelper("ImageLength", thumb_h, true);
    if (orientation != 0) b->InsertElementHelper("Orientation", orientation, true);
    b->InsertElementHelper("Compression", "6", true);
    InsertTags(kResolutionTags, true, b);
  } else {
    // free accepts null, so this holds whether or not an encoder set the pointer. The reset keeps
    // the caller from freeing it again and makes CreateExif see no thumbnail.
    free(thumbnail.jpg);
    thumbnail = Thumbnail{};
  }
  return thumbnail;
}

// The fix when it has a time and a position on the globe.
void InsertGps(const ExifMetadata& m, ExifBuilder* b) {
  const GpsInfo& g = m.gps;
  // Written as the bounds that pass, so that a NaN coordinate fails them.
  if (!(g.timestamp_s >= 0 && g.latitude >= -180 && g.latitude <= 180 && g.longitude >= -180 &&
        g.longitude <= 180)) {
    return;
  }
  b->InsertElementHelper("GPSVersionID", "2,2,0,0", false);
  b->InsertElementHelper("GPSLatitude", FormatDegrees(1000, g.latitude), false);
  b->InsertElementHelper("GPSLatitudeRef", g.latitude > 0 ? "N" : "S", false);
  b->InsertElementHelper("GPSLongitude", FormatDegrees(1000, g.longitude), false);
  b->InsertElementHelper("GPSLongitudeRef", g.longitude > 0 ? "E" : "W", false);
  b->InsertElementHelper("GPSAltitude", FormatRational(1000, std::fabs(g.altitude)), false);
  b->InsertElementHelper("GPSAltitudeRef", g.altitude > 0 ? 0 : 1, false);
  if (g.dop > 0) b->InsertElementHelper("GPSDOP", FormatRational(1000, g.dop), false);
  // Unlike the capture time, these are in UTC. Leading zeros, as in "09/1", do no harm because
  // ParseInteger reads base 10. GPSDateStamp is ASCII, so its colons are kept and not taken as
  // separators.
  if (!FLAGS_strip_jpg_timestamps) {
    const absl::Time time = absl::FromUnixSeconds(g.timestamp_s);
    b->InsertElementHelper("GPSDateStamp", absl::FormatTime("%Y:%m:%d", time, absl::UTCTimeZone()),
                           false);
    b->InsertElementHelper("GPSTimeStamp",
                           absl::FormatTime("%H/1,%M/1,%S/1", time, absl::UTCTimeZone()), false);
  }
  // The 8-byte prefix needs an explicit length for its NULs; the method follows directly and, the
  // tag being UNDEFINED, gets no terminator.
  b->InsertElementHelper("GPSProcessingMethod", std::string("ASCII\0\0\0", 8) + g.processing_method,
                         false);
}

}  // namespace

// Returns whether a blob was made, not whether each tag got in: the results of the single inserts
// are not checked. On success the caller owns *out and releases it with delete[].
bool EncodeTavikExif(int32_t width, int32_t height, const ExifMetadata& m, uint8_t** out,
                     uint32_t* out_size) {
  *out = nullptr;
  *out_size = 0;
  ExifBuilder b;
  // Defaults first: the first value of a tag wins, so these are never replaced.
  InsertTags(kDefaultTags, false, &b);
  InsertTags(kResolutionTags, false, &b);

  b.InsertElementHelper("ExifImageWidth", width, false);
  b.InsertElementHelper("ImageWidth", width, false);
  b.InsertElementHelper("ExifImageHeight", height, false);
  b.InsertElementHelper("ImageLength", height, false);

  if (!FLAGS_strip_jpg_timestamps) InsertCaptureTime(m, &b);
  InsertCamera(m, &b);
  InsertExposure(m, &b);
  InsertFocalLength(m, &b);
  InsertColorSpace(m, &b);
  const int orientation = ExifOrientation(m);
  // With 0 the tag is left out, here and in the thumbnail directory.
  if (orientation != 0) b.InsertElementHelper("Orientation", orientation, false);
  InsertFlash(m, &b);
  InsertSubjectDistance(m, &b);
  InsertWhiteBalanceAndZoom(m, &b);
  InsertMakerNote(m, &b);
  const Thumbnail thumbnail = EncodeThumbnail(m, orientation, &b);
  InsertGps(m, &b);

  b.CreateExif(out, out_size, thumbnail.jpg, thumbnail.size);
  free(thumbnail.jpg);
  return *out != nullptr;
}

}  // namespace tavik
