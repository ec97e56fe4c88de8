// Writes the barcode fuzzer's seeds into a directory: symbols of the main
// symbologies rendered by libzint, framed as the fuzzer reads its input.
#include <zint.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "barcode/barcode_format.h"
#include "barcode/testing/render.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    int symbology;
    const char* text;
    int32_t formats;
  } seeds[] = {
      {"qr", BARCODE_QRCODE, "https://example.org/a?b=1", barcode::kFormatQrCode},
      {"datamatrix", BARCODE_DATAMATRIX, "DATA 0123456789", barcode::kFormatDataMatrix},
      {"aztec", BARCODE_AZTEC, "Aztec seed text", barcode::kFormatAztec},
      {"pdf417", BARCODE_PDF417, "PDF417 seed", barcode::kFormatPdf417},
      {"code128", BARCODE_CODE128, "CODE128-42", barcode::kFormatCode128},
      {"ean13", BARCODE_EANX, "590123412345", 0},
  };
  for (const Seed& s : seeds) {
    barcode::testing::RenderOptions options;
    options.margin = 8;
    barcode::testing::RenderedImage image;
    std::string error;
    // The fuzzer takes each stored dimension modulo 1024, so a larger image would come back with
    // another size and its rows would no longer line up.
    if (!barcode::testing::RenderBarcode(s.symbology, s.text, options, &image, &error) ||
        image.width > 1024 || image.height > 1024) {
      std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
      return 1;
    }
    std::string out;
    // Low byte first, the order in which the fuzzer joins the two bytes.
    auto put16 = [&](int v) {
      out.push_back(static_cast<char>(v & 0xff));
      out.push_back(static_cast<char>(v >> 8));
    };
    // The fuzzer adds 1 back after the modulo: a width of 300 is stored as 299, bytes 0x2B 0x01,
    // and 1024 still fits as 1023.
    put16(image.width - 1);
    put16(image.height - 1);
    // No stride beyond the width, so the pixels can follow with no padding between rows.
    out.push_back(0);
    // Four bytes, lowest first, complete the nine-byte header that the fuzzer skips before reading
    // pixels.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(s.formats >> shift));
    out.append(image.pixels.begin(), image.pixels.end());
    std::ofstream(std::string(argv[1]) + "/" + s.name, std::ios::binary) << out;
  }
  return 0;
}
