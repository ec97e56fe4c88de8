// barcode_scan IMAGE.png: prints the format and value of each barcode found
// in a PNG image (1D, QR and DataMatrix), one per line ("EAN_13 5901234123457"). Bytes outside
// printable ASCII are shown as \xHH. Exit status 0 when the image was read
// (even with no barcode), 1 on a usage or file error.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "barcode/barcode_format.h"
#include "barcode/candidate_list.h"
#include "barcode/icu_string_factory.h"
#include "barcode/testing/oned_scan.h"
#include "barcode/testing/twod_scan.h"

namespace {

// Reads any PNG as 8-bit grey; false with a message on failure.
bool ReadGreyPng(const char* path, std::vector<uint8_t>* pixels, int* width, int* height,
                 std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    *error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_GRAY;
  // Refuse sizes whose buffer would not fit comfortably in memory.
  if (image.width == 0 || image.height == 0 || image.width > 30000 || image.height > 30000) {
    png_image_free(&image);
    *error = "unsupported image size";
    return false;
  }
  pixels->resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
    *error = image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

std::string Printable(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: barcode_scan IMAGE.png\n");
    return 1;
  }
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  std::string error;
  if (!ReadGreyPng(argv[1], &pixels, &width, &height, &error)) {
    std::fprintf(stderr, "barcode_scan: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const barcode::BarcodeImage image{pixels.data(), width, height, width};
  std::vector<barcode::BarcodeCandidate> found = barcode::testing::ScanOneD(image, 0);
  barcode::IcuStringFactory factory;
  barcode::AddCandidates(&found, barcode::testing::ScanTwoD(image, 0, &factory));
  for (const barcode::BarcodeCandidate& c : found) {
    std::printf("%s %s\n", barcode::FormatName(c.format), Printable(c.rawValue).c_str());
  }
  return 0;
}
