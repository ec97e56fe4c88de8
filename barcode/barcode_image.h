// The input records every reader receives: the grey image and the request.
#ifndef BARCODE_BARCODE_IMAGE_H_
#define BARCODE_BARCODE_IMAGE_H_

#include <cstdint>

namespace barcode {

class StringFactory;

// 8-bit grey pixels, 0 = black. The pixels are borrowed: they must outlive
// every call that receives the image. `stride` >= `width`.
struct BarcodeImage {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

struct RecognitionOptions {
  // Requested format bits; 0 = every 1D format, QR Code, DataMatrix, Aztec and
  // PDF417 (the in-house symbologies only run when their bit is set).
  int32_t barcode_formats = 0;
  // How the 2D decoders turn bytes into UTF-8; not owned, may be null (then
  // the base conversion applies).
  StringFactory* string_factory = nullptr;
};

}  // namespace barcode

#endif  // BARCODE_BARCODE_IMAGE_H_
