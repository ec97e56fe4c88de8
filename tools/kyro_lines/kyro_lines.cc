// kyro_lines [--lang=CODE] PAGE.png
//
// Runs one line-finding frame of the line-detector engine over a page, as
// the detector would (grey, padded to multiples of 32 by repeating the last
// column and row), and prints "status N" followed by one line per text
// line: "left top width height angle glyphs polarity orientation", the box
// being that of the line's glyph quads along its direction and across it.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ocr/scene/line_detector/testing/engine_frame.h"

int main(int argc, char** argv) {
  std::string language = "en";
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lang=", 7) == 0) {
      language = argv[i] + 7;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: kyro_lines [--lang=CODE] PAGE.png\n");
    return 2;
  }
  PIX* pix = pixRead(path);
  if (pix == nullptr) {
    std::fprintf(stderr, "kyro_lines: cannot read %s\n", path);
    return 1;
  }
  const kyro::testing::FrameRun run = kyro::testing::RunFrame(pix, language);
  pixDestroy(&pix);
  if (run.status < 0) {
    std::fprintf(stderr, "kyro_lines: cannot convert %s to grey\n", path);
    return 1;
  }
  std::printf("status %d\n", run.status);
  for (const kyro::testing::FoundLine& line : run.lines) {
    std::printf("%s\n", kyro::testing::FormatLine(line).c_str());
  }
  return run.status == 0 ? 0 : 1;
}
