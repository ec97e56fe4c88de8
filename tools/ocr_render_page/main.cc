// ocr_render_page: a page of text lines rendered in DejaVu Sans, for the main
// OCR road's tests, benchmark and demo.
//
//   ocr_render_page TEXT_FILE PIXEL_SIZE PAGE.png TRUTH.txt
//
// Every line of TEXT_FILE that is neither empty nor a "#" comment becomes one
// line of the page, black on white, one and a half line heights apart, with
// a margin of two line heights. TRUTH.txt gets the drawn lines joined by
// "\n". Exit status 1 with a message on a usage, font, text or write error.
#include <leptonica/allheaders.h>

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
  if (argc != 5) return Fail("usage: ocr_render_page TEXT_FILE PIXEL_SIZE PAGE.png TRUTH.txt");
  std::ifstream in(argv[1]);
  if (!in) return Fail(std::string("cannot read ") + argv[1]);
  const int size = std::atoi(argv[2]);
  if (size < 6 || size > 200) return Fail("pixel size must be 6 to 200");
  std::unique_ptr<TextRenderer> font =
      TextRenderer::Open(ocr::scene::testing::kDejaVuSansPath, size);
  if (font == nullptr) return Fail("cannot open DejaVu Sans");

  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  if (lines.empty()) return Fail("no text lines");

  const int step = font->line_height() * 3 / 2;
  const int margin = 2 * font->line_height();
  int width = 0;
  for (const std::string& l : lines) width = std::max(width, font->Advance(l));
  Page page(width + 2 * margin, 2 * margin + step * static_cast<int>(lines.size()), 255);
  int baseline = margin + font->ascent();
  for (const std::string& l : lines) {
    if (!page.AddLine(*font, l, margin, baseline, 0)) return Fail("cannot draw: " + l);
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
