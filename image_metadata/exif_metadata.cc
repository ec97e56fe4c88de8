/*
 * Derives single EXIF values from one metadata record; apart from log lines the functions keep no
 * state and can be called in any order. Aperture and brightness go through a checked f-number
 * helper, and brightness also builds on the computed ISO, so a change to either moves the APEX
 * results too. An ISO out of range is clipped, an unclear flash state returns false, and a missing
 * f-number is fatal for the two APEX values that need it.
 */
#include "image_metadata/exif_metadata.h"

#include <cmath>

#include "base/logging.h"
#include "image/tavik/tavik_log.h"

namespace tavik {

int ExifOrientation(const ExifMetadata& metadata) {
  switch (metadata.orientation) {
    case 0:
      return 6;
    case 1:
      return 3;
    case 2:
      return 8;
    case 3:
      return 1;
    default:
      return 0;
  }
}

int ExifIso(const ExifMetadata& metadata) {
  const StaticMetadata& s = metadata.static_metadata;
  const FrameMetadata& f = metadata.frame_metadata;
  // A cleared record has a lowest ISO of 0, hence the fallback. With base 50, analog gain 2 and
  // digital gains 1.5 and 3 the result is 50 * 2 * 3 = 300.
  const double base = s.iso_range[0] >= 1 ? s.iso_range[0] : 40;
  const double iso =
      std::round(base * f.analog_gain * std::max(f.digital_gain, f.post_digital_gain));
  // Negated so that NaN, which fails both comparisons, is clipped as well.
  if (!(iso >= 0 && iso <= 65535)) {
    // Converting a double beyond int's range is undefined, so the log shows -1 for such values.
    const int shown = std::isfinite(iso) && std::fabs(iso) < 2e9 ? static_cast<int>(iso) : -1;
    TavikLog(TavikLogLevel::kWarning, __FILE__, __LINE__, "Iso",
             "ISO %d not representable as EXIF tag, clipping to %d.", shown, 65535);
    return 65535;
  }
  return static_cast<int>(iso);
}

double ExifShutterSpeedValue(const ExifMetadata& metadata) {
  return -std::log2(metadata.frame_metadata.exposure_time_ms / 1000.0);
}

float ExifFNumber(const ExifMetadata& metadata) {
  if (metadata.frame_metadata.f_number > 0.0f) return metadata.frame_metadata.f_number;
  if (metadata.static_metadata.available_f_numbers.size() == 1) {
    return metadata.static_metadata.available_f_numbers[0];
  }
  return 0;
}

namespace {
float CheckedFNumber(const ExifMetadata& metadata) {
  const auto& frame_metadata = metadata.frame_metadata;
  const auto& static_metadata = metadata.static_metadata;
  CHECK(frame_metadata.f_number > 0.0f || static_metadata.available_f_numbers.size() == 1);
  return ExifFNumber(metadata);
}
}  // namespace

double ExifApertureValue(const ExifMetadata& metadata) {
  return 2.0 * std::log2(CheckedFNumber(metadata));
}

double ExifBrightnessValue(const ExifMetadata& metadata) {
  const double f = CheckedFNumber(metadata);
  const double t = metadata.frame_metadata.exposure_time_ms / 1000.0;
  // APEX Bv = Tv + Av - Sv: 1 s, f/1 and ISO 100 give 0 + 0 - log2(32) = -5 before compensation.
  return -std::log2(t) + 2.0 * std::log2(f) - std::log2(ExifIso(metadata) / 3.125) +
         metadata.exposure_compensation_ev;
}

bool ExifFlash(const ExifMetadata& metadata, int* flash) {
  const char* problem = nullptr;
  if (!metadata.static_metadata.has_flash) {
    *flash = 32;
    return true;
  }
  switch (metadata.ui_flash_mode) {
    case 1:
      *flash = 9;
      return true;
    case 2:
      *flash = 16;
      return true;
    case 3:
      problem = "UI-level flash mode not known; can't set EXIF properly.";
      break;
    case 0:
      // Bit 0 of the EXIF value means fired and 24 means auto mode, so a fired auto flash is 25.
      switch (metadata.frame_metadata.flash_mode) {
        case 1:
          *flash = 25;
          return true;
        case 0:
          *flash = 24;
          return true;
        case 2:
          problem = "Flash mode unknown; can't set EXIF properly.";
          break;
        default:
          problem = "Unrecognized flash mode; can't set EXIF properly.";
      }
      break;
    default:
      problem = "Invalid UI-level flash mode!";
  }
  TavikLog(TavikLogLevel::kWarning, __FILE__, __LINE__, "Flash", "%s", problem);
  return false;
}

}  // namespace tavik
