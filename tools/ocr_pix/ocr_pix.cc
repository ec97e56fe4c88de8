// Runs the OCR library's image operations on image files, for trying them
// by hand:
//   ocr_pix scale METHOD SX SY IN OUT        (methods 0-5, see ScalePixByMethod)
//   ocr_pix binarize KIND IN OUT             (binarizer kinds, see BinarizePix)
//   ocr_pix crop LEFT TOP WIDTH HEIGHT ANGLE IN OUT
// IN is any image leptonica reads (PNG, JPEG, ...); OUT is written as PNG.
// Prints the output's size and depth. Bad arguments exit with status 2,
// unreadable input or an operation without result with status 1.
#include <leptonica/allheaders.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/image_scale_pix.h"

namespace {

constexpr char kUsage[] =
    "usage: ocr_pix scale METHOD SX SY IN OUT\n"
    "       ocr_pix binarize KIND IN OUT\n"
    "       ocr_pix crop LEFT TOP WIDTH HEIGHT ANGLE IN OUT\n";

bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseFloat(const char* text, float* value) {
  char* end = nullptr;
  const float v = strtof(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

int Fail(const std::string& message, int status) {
  fprintf(stderr, "ocr_pix: %s\n", message.c_str());
  return status;
}

ocr::scene::PixPtr Read(const char* path) {
  ocr::scene::PixPtr pix(pixRead(path));
  // Palette images are read as their colours, not as palette indices.
  if (pix != nullptr && pixGetColormap(pix.get()) != nullptr) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
  }
  return pix;
}

int Write(const ocr::scene::PixPtr& out, const char* path) {
  if (out == nullptr) return Fail("the operation gave no image", 1);
  if (pixWrite(path, out.get(), IFF_PNG) != 0) return Fail(std::string("cannot write ") + path, 1);
  printf("%d x %d, depth %d\n", pixGetWidth(out.get()), pixGetHeight(out.get()),
         pixGetDepth(out.get()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // No flag parsing: negative numbers such as an ANGLE of -30 are arguments.
  if (argc < 2) return Fail(std::string("missing command\n") + kUsage, 2);
  const std::string command = argv[1];
  if (command == "scale" && argc == 7) {
    int method;
    float sx, sy;
    if (!ParseInt(argv[2], &method) || method < 0 || method > 5) {
      return Fail("METHOD must be 0 to 5", 2);
    }
    if (!ParseFloat(argv[3], &sx) || !ParseFloat(argv[4], &sy) || sx <= 0 || sy <= 0 || sx > 64 ||
        sy > 64) {
      return Fail("SX and SY must be numbers above 0 and at most 64", 2);
    }
    ocr::scene::PixPtr in = Read(argv[5]);
    if (in == nullptr) return Fail(std::string("cannot read ") + argv[5], 1);
    if (pixGetDepth(in.get()) < 8) return Fail("scaling needs an image of 8 bits or more", 1);
    return Write(ocr::scene::PixPtr(ocr::scene::ScalePixByMethod(method, in.get(), sx, sy)),
                 argv[6]);
  }
  if (command == "binarize" && argc == 5) {
    int kind;
    if (!ParseInt(argv[2], &kind) || kind < 0) return Fail("KIND must be a number from 0", 2);
    ocr::scene::PixPtr in = Read(argv[3]);
    if (in == nullptr) return Fail(std::string("cannot read ") + argv[3], 1);
    if (kind >= 12 && kind <= 14 && pixGetDepth(in.get()) != 8 && pixGetDepth(in.get()) != 32) {
      return Fail("kinds 12-14 need an 8- or 32-bit image", 1);
    }
    return Write(ocr::scene::PixPtr(ocr::scene::BinarizePix(in.get(), kind, 1.0f)), argv[4]);
  }
  if (command == "crop" && argc == 9) {
    int left, top, width, height;
    float angle;
    if (!ParseInt(argv[2], &left) || !ParseInt(argv[3], &top) || !ParseInt(argv[4], &width) ||
        !ParseInt(argv[5], &height) || !ParseFloat(argv[6], &angle) || width <= 0 || height <= 0 ||
        width > 30000 || height > 30000) {
      return Fail("LEFT TOP WIDTH HEIGHT must be whole numbers (sizes 1 to 30000), ANGLE a number",
                  2);
    }
    ocr::scene::PixPtr in = Read(argv[7]);
    if (in == nullptr) return Fail(std::string("cannot read ") + argv[7], 1);
    ocr::scene::BoundingBox box;
    box.set_left(left);
    box.set_top(top);
    box.set_width(width);
    box.set_height(height);
    box.set_angle(angle);
    return Write(ocr::scene::PixPtr(ocr::scene::CropRotatedBox(in.get(), box, false)), argv[8]);
  }
  return Fail(std::string("unknown command or wrong number of arguments\n") + kUsage, 2);
}
