// ocr_tool segment --segmenter=NAME [--settings=FILE] [--data_dir=DIR]
//                  [--box=X,Y,W,H] [--draw=OUT.png] IMAGE
//
// Runs a word segmenter on one word or line image and prints one line per
// breakpoint: the position, the confidence when there is one, and "space"
// when the segment it ends is a word space. FILE holds the segmenter's own
// settings message in binary form (as `protoc --encode` writes it). Without
// --box the word box is the box of the image's ink. --draw writes the image
// with the breakpoints drawn on it. --data_dir is the directory of the
// segmenters' model and default settings files ("DATADIR" in their paths).
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/word_segmenter.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_tool/subcommands.h"

namespace ocr_tool {
namespace {

using ocr::scene::BoxPtr;
using ocr::scene::PixPtr;

constexpr char kUsage[] =
    "usage: ocr_tool segment --segmenter=NAME [--settings=FILE] [--data_dir=DIR] "
    "[--box=X,Y,W,H] [--draw=OUT.png] IMAGE\n";

bool StartsWith(const char* arg, const char* prefix, const char** value) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *value = arg + n;
  return true;
}

bool ParseBox(const char* text, int values[4]) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p || v < -1000000 || v > 1000000) return false;
    values[i] = static_cast<int>(v);
    if (i < 3) {
      if (*end != ',') return false;
      p = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  return values[2] > 0 && values[3] > 0;
}

}  // namespace

int SegmentMain(int argc, char** argv) {
  const char* name = nullptr;
  const char* settings_path = nullptr;
  const char* box_text = nullptr;
  const char* draw_path = nullptr;
  const char* image_path = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char* value = nullptr;
    if (StartsWith(argv[i], "--segmenter=", &value)) {
      name = value;
    } else if (StartsWith(argv[i], "--settings=", &value)) {
      settings_path = value;
    } else if (StartsWith(argv[i], "--data_dir=", &value)) {
      FLAGS_word_segmenter_data_dir = value;
    } else if (StartsWith(argv[i], "--box=", &value)) {
      box_text = value;
    } else if (StartsWith(argv[i], "--draw=", &value)) {
      draw_path = value;
    } else if (argv[i][0] != '-' && image_path == nullptr) {
      image_path = argv[i];
    } else {
      std::fprintf(stderr, "ocr_tool segment: unexpected argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (name == nullptr || *name == '\0' || image_path == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The factory treats an unknown name as a broken configuration and aborts;
  // here it is a typing error.
  if (!ocr::scene::WordSegmenterRegisterer::IsValidName(name)) {
    std::fprintf(stderr, "ocr_tool segment: no segmenter named '%s'\n", name);
    return 2;
  }
  int box_values[4] = {0, 0, 0, 0};
  if (box_text != nullptr && !ParseBox(box_text, box_values)) {
    std::fprintf(stderr, "ocr_tool segment: --box wants X,Y,W,H with W, H > 0, not '%s'\n",
                 box_text);
    return 2;
  }

  ocr::scene::WordSegmenterSettings envelope;
  envelope.set_segmenter_name(name);
  if (settings_path != nullptr) {
    std::ifstream in(settings_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ocr_tool segment: cannot read %s\n", settings_path);
      return 1;
    }
    envelope.set_segmenter_settings(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

  PixPtr pix(pixRead(image_path));
  if (pix == nullptr) {
    std::fprintf(stderr, "ocr_tool segment: cannot read image %s\n", image_path);
    return 1;
  }
  PixPtr binary(ocr::scene::BinarizePix(pix.get()));
  if (binary == nullptr) {
    std::fprintf(stderr, "ocr_tool segment: cannot binarise %s\n", image_path);
    return 1;
  }
  BoxPtr box;
  if (box_text != nullptr) {
    box.reset(boxCreate(box_values[0], box_values[1], box_values[2], box_values[3]));
  } else {
    box.reset(ocr::scene::ImageUtil::ForegroundBoundingBox(binary.get()));
    const ocr::scene::BoxGeometry g = ocr::scene::GetBoxGeometry(box.get());
    if (g.w <= 0 || g.h <= 0) {
      box.reset(boxCreate(0, 0, ocr::scene::PixWidth(pix.get()), ocr::scene::PixHeight(pix.get())));
    }
  }
  if (box == nullptr) {
    std::fprintf(stderr, "ocr_tool segment: no word box\n");
    return 1;
  }

  std::unique_ptr<ocr::scene::WordSegmenter> segmenter(
      ocr::scene::GetWordSegmenterFromSettings(envelope));
  if (segmenter == nullptr) {
    std::fprintf(stderr, "ocr_tool segment: segmenter %s could not be made\n", name);
    return 1;
  }
  std::vector<ocr::scene::Breakpoint> breakpoints;
  const bool ok = segmenter->Segment(pix.get(), binary.get(), box.get(), &breakpoints);
  for (const ocr::scene::Breakpoint& bp : breakpoints) {
    std::printf("%.1f", bp.x());
    if (bp.has_confidence()) std::printf(" %.3f", bp.confidence());
    if (bp.is_space()) std::printf(" space");
    std::printf("\n");
  }
  if (draw_path != nullptr) {
    PixPtr drawn(ocr::scene::WordSegmenter::DrawBreakpoints(pix.get(), breakpoints));
    if (drawn == nullptr || pixWrite(draw_path, drawn.get(), IFF_PNG) != 0) {
      std::fprintf(stderr, "ocr_tool segment: cannot write %s\n", draw_path);
      return 1;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "ocr_tool segment: the segmenter found no usable segmentation\n");
    return 1;
  }
  return 0;
}

}  // namespace ocr_tool
