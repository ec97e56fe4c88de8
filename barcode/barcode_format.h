// Format bits of the barcode recognizer: one bit per symbology. A candidate
// holds exactly one bit; a request OR-s them into a set (0 = every standard
// format).
#ifndef BARCODE_BARCODE_FORMAT_H_
#define BARCODE_BARCODE_FORMAT_H_

#include <cstdint>

namespace barcode {

enum BarcodeFormat : int32_t {
  kFormatCode128 = 0x1,
  kFormatCode39 = 0x2,
  kFormatCode93 = 0x4,
  kFormatCodabar = 0x8,
  kFormatDataMatrix = 0x10,
  kFormatEan13 = 0x20,
  kFormatEan8 = 0x40,
  kFormatItf = 0x80,
  kFormatQrCode = 0x100,
  kFormatUpcA = 0x200,
  kFormatUpcE = 0x400,
  kFormatPdf417 = 0x800,
  kFormatAztec = 0x1000,
  // The two in-house symbologies run only when requested by their own bit.
  kFormatInHouse4000 = 0x4000,
  kFormatInHouse8000 = 0x8000,
};

// All nine 1D bits.
constexpr int32_t kOneDFormats = 0x6EF;
// The 1D bits plus PDF417: the formats whose readers scan columns.
constexpr int32_t kOneDAndPdf417Formats = 0xEEF;

// True when `format` shares a bit with the 1D mask.
inline bool IsOneDFormat(int32_t format) { return (format & kOneDFormats) != 0; }

// Value formats: what the content parsers found in the text.
enum ValueFormat : int32_t {
  kValueContactInfo = 1,
  kValueEmail = 2,
  kValueIsbn = 3,
  kValuePhone = 4,
  kValueProduct = 5,
  kValueSms = 6,
  kValueText = 7,
  kValueUrl = 8,
  kValueWifi = 9,
  kValueGeo = 10,
  kValueCalendarEvent = 11,
  kValueDriverLicense = 12,
};

// Short upper-case name of one format bit ("CODE_128", "EAN_13", ...), for
// development output; "UNKNOWN" for anything that is not one known bit.
const char* FormatName(int32_t format);

}  // namespace barcode

#endif  // BARCODE_BARCODE_FORMAT_H_
