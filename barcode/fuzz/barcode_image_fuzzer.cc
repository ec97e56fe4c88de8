// libFuzzer entry point: one input is a grey image handed to the recognition
// driver with every size, stride and format choice an outside caller has.
//   bytes 0-1: width - 1, bytes 2-3: height - 1 (LE, each mod 1024)
//   byte 4: bytes of stride beyond the width
//   bytes 5-8: requested format bits (LE)
//   then the pixels, row by row over the stride; a short input repeats.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/recognizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 9;
  if (size < kHeader) return 0;
  barcode::BarcodeImage image;
  image.width = 1 + (data[0] | data[1] << 8) % 1024;
  image.height = 1 + (data[2] | data[3] << 8) % 1024;
  image.stride = image.width + data[4];
  barcode::RecognitionOptions options;
  options.barcode_formats = static_cast<int32_t>(data[5] | data[6] << 8 | data[7] << 16 |
                                                 static_cast<uint32_t>(data[8]) << 24);
  std::vector<uint8_t> pixels(static_cast<size_t>(image.stride) * image.height, 128);
  const size_t given = size - kHeader;
  if (given > 0) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[kHeader + i % given];
  }
  image.data = pixels.data();
  std::vector<barcode::BarcodeResult> results;
  barcode::RecognizeBarcodes(image, options, &results);
  return 0;
}
