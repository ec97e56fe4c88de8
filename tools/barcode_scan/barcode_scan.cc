// barcode_scan IMAGE: prints the format and value of each barcode found in
// a PNG or binary PGM (P5) image (1D, QR, DataMatrix, Aztec and PDF417), one
// per line ("EAN_13 5901234123457"). Bytes outside printable ASCII are shown
// as \xHH. Exit status 0 when the image was read (even with no barcode), 1
// on a usage or file error.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "barcode/barcode_format.h"
#include "barcode/candidate_list.h"
#include "barcode/icu_string_factory.h"
#include "barcode/testing/oned_scan.h"
#include "barcode/testing/twod_scan.h"

namespace {

// Largest side accepted, so the pixel buffer stays within reason.
constexpr int kMaxSide = 30000;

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
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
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

// Reads a binary PGM (P5, maxval 1..255); false with a message on failure.
// Not image_io's ReadPpmFromMemory: that one refuses header comments, which
// netpbm and image editors write, and hands back samples of a maximum
// below 255 unscaled, so such an image would read as dark.
bool ReadPgm(const char* path, std::vector<uint8_t>* pixels, int* width, int* height,
             std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) {
    *error = "cannot open";
    return false;
  }
  // Header: magic, then width, height and maxval, with comments.
  auto next_number = [&file](long* value) {
    int c = std::fgetc(file.get());
    while (c != EOF && (std::isspace(c) || c == '#')) {
      if (c == '#') {
        while (c != EOF && c != '\n') c = std::fgetc(file.get());
      }
      c = std::fgetc(file.get());
    }
    if (c == EOF || !std::isdigit(c)) return false;
    *value = 0;
    while (c != EOF && std::isdigit(c)) {
      *value = *value * 10 + (c - '0');
      if (*value > 1000000) return false;
      c = std::fgetc(file.get());
    }
    // Exactly one whitespace byte ends the header's last number.
    return c != EOF && std::isspace(c);
  };
  long w = 0, h = 0, maxval = 0;
  if (std::fgetc(file.get()) != 'P' || std::fgetc(file.get()) != '5' || !next_number(&w) ||
      !next_number(&h) || !next_number(&maxval)) {
    *error = "not a binary PGM file";
    return false;
  }
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || maxval < 1 || maxval > 255) {
    *error = "unsupported image size or depth";
    return false;
  }
  pixels->resize(static_cast<size_t>(w) * h);
  if (std::fread(pixels->data(), 1, pixels->size(), file.get()) != pixels->size()) {
    *error = "truncated image data";
    return false;
  }
  if (maxval != 255) {
    for (uint8_t& p : *pixels) p = static_cast<uint8_t>(std::min<long>(p, maxval) * 255 / maxval);
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool IsPgm(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  return file && std::fgetc(file.get()) == 'P' && std::fgetc(file.get()) == '5';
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
    std::fprintf(stderr, "usage: barcode_scan IMAGE.png|IMAGE.pgm\n");
    return 1;
  }
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  std::string error;
  const bool read = IsPgm(argv[1]) ? ReadPgm(argv[1], &pixels, &width, &height, &error)
                                   : ReadGreyPng(argv[1], &pixels, &width, &height, &error);
  if (!read) {
    std::fprintf(stderr, "barcode_scan: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const barcode::BarcodeImage image{pixels.data(), width, height, width};
  std::vector<barcode::BarcodeCandidate> found = barcode::testing::ScanOneD(image, 0);
  barcode::IcuStringFactory factory;
  barcode::AddCandidates(
      &found, barcode::testing::ScanTwoD(image,
                                         barcode::kFormatQrCode | barcode::kFormatDataMatrix |
                                             barcode::kFormatAztec | barcode::kFormatPdf417,
                                         &factory));
  for (const barcode::BarcodeCandidate& c : found) {
    std::printf("%s %s\n", barcode::FormatName(c.format), Printable(c.rawValue).c_str());
  }
  return 0;
}
