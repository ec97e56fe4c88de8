/*
 * Maps a format value to a fixed upper-case name by exact match, so a bit added to the enum needs
 * its own case here.
 */
#include "barcode/barcode_format.h"

namespace barcode {

const char* FormatName(int32_t format) {
  switch (format) {
    case kFormatCode128:
      return "CODE_128";
    case kFormatCode39:
      return "CODE_39";
    case kFormatCode93:
      return "CODE_93";
    case kFormatCodabar:
      return "CODABAR";
    case kFormatDataMatrix:
      return "DATA_MATRIX";
    case kFormatEan13:
      return "EAN_13";
    case kFormatEan8:
      return "EAN_8";
    case kFormatItf:
      return "ITF";
    case kFormatQrCode:
      return "QR_CODE";
    case kFormatUpcA:
      return "UPC_A";
    case kFormatUpcE:
      return "UPC_E";
    case kFormatPdf417:
      return "PDF417";
    case kFormatAztec:
      return "AZTEC";
    case kFormatInHouse4000:
      return "IN_HOUSE_4000";
    case kFormatInHouse8000:
      return "IN_HOUSE_8000";
    // A set matches no case: kFormatEan13 | kFormatEan8 is 0x60 and lands here, as does 0.
    default:
      return "UNKNOWN";
  }
}

}  // namespace barcode
