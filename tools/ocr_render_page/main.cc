// ocr_render_page: a page of text lines rendered in DejaVu Sans or in the
// fonts given, for the main OCR road's tests, benchmark and demo.
//
//   ocr_render_page TEXT_FILE PIXEL_SIZE PAGE.png TRUTH.txt [FONT.ttf ...]
//
// Every line of TEXT_FILE that is neither empty nor a "#" comment becomes one
// line of the page, black on white, one and a half line heights apart, with
// a margin of two line heights; with several fonts, line i is drawn in font
// i modulo their number. TRUTH.txt gets the drawn lines joined by "\n". Exit
// status 1 with a message on a usage, font, text or write error.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "ocr_render_page: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using ocr::scene::testing::Page;
  using ocr::scene::testing::TextRenderer;
  if (argc < 5) {
    return Fail("usage: ocr_render_page TEXT_FILE PIXEL_SIZE PAGE.png TRUTH.txt [FONT.ttf ...]");
  }
  std::ifstream in(argv[1]);
  if (!in) return Fail(std::string("cannot read ") + argv[1]);
  const int size = std::atoi(argv[2]);
  if (size < 6 || size > 200) return Fail("pixel size must be 6 to 200");
  std::vector<std::string> paths(argv + 5, argv + argc);
  if (paths.empty()) paths.push_back(ocr::scene::testing::kDejaVuSansPath);
  std::vector<std::unique_ptr<TextRenderer>> fonts;
  for (const std::string& path : paths) {
    fonts.push_back(TextRenderer::Open(path, size));
    if (fonts.back() == nullptr) return Fail("cannot open the font " + path);
  }

  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  if (lines.empty()) return Fail("no text lines");

  int line_height = 0, ascent = 0;
  for (const auto& f : fonts) {
    line_height = std::max(line_height, f->line_height());
    ascent = std::max(ascent, f->ascent());
  }
  const int step = line_height * 3 / 2;
  const int margin = 2 * line_height;
  int width = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    width = std::max(width, fonts[i % fonts.size()]->Advance(lines[i]));
  }
  Page page(width + 2 * margin, 2 * margin + step * static_cast<int>(lines.size()), 255);
  int baseline = margin + ascent;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!page.AddLine(*fonts[i % fonts.size()], lines[i], margin, baseline, 0)) {
      return Fail("cannot draw: " + lines[i]);
    }
    baseline += step;
  }
  if (pixWrite(argv[3], page.pix(), IFF_PNG) != 0)
    return Fail(std::string("cannot write ") + argv[3]);
  std::ofstream truth(argv[4], std::ios::binary);
  for (size_t i = 0; i < lines.size(); ++i) truth << (i ? "\n" : "") << lines[i];
  truth.close();
  if (!truth) return Fail(std::string("cannot write ") + argv[4]);
  return 0;
}
