/*
 * Draws text onto an 8-bit grey page, records where the ink landed, and degrades the page while
 * keeping that record in step. AddLine and AddColumn build their boxes from the ink that
 * TextRenderer::DrawLine reports, so the truth comes from pixels. Rotate moves the pixels and
 * turns the stored boxes with them; the other distortions change grey values and leave the boxes
 * alone. ground_ follows contrast and inversion because Rotate picks its fill colour from it.
 * WriteTruth and ReadTruth share one text format, so a change to either needs the same change in
 * the other.
 */
#include "ocr/scene/testing/page_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace ocr {
namespace scene {
namespace testing {

namespace {

RotatedRect FromInk(const InkBox& ink) { return RotatedRect::FromBox(ink.x, ink.y, ink.w, ink.h); }

// Rounds before limiting, so 254.6 gives 255, while -3.2 and 300 end at 0 and 255 instead of
// wrapping in the cast.
uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::min(std::max(std::lround(v), 0L), 255L));
}

// Turns one decoded code point back into bytes, because AddColumn renders its characters one at a
// time. U+4E2D takes the three-byte branch: 0xE0 | 4, 0x80 | 0x38 and 0x80 | 0x2D give E4 B8 AD.
std::string EncodeUtf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Applies f to every pixel of an 8-bit PIX.
template <typename F>
void ForEachPixel(PIX* pix, F f) {
  // Rows are padded to 32-bit words, hence the step by wpl. Pixels are visited row by row from the
  // left; AddNoise draws one random number per visit, so changing this order changes the noise a
  // seed produces.
  const int32_t w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  for (int32_t y = 0; y < h; ++y) {
    l_uint32* row = data + static_cast<int64_t>(y) * wpl;
    for (int32_t x = 0; x < w; ++x) SET_DATA_BYTE(row, x, f(x, y, GET_DATA_BYTE(row, x)));
  }
}

void WriteRect(std::ostream& out, const RotatedRect& r) {
  for (const Point2d& p : r.corner) out << ' ' << p.x << ' ' << p.y;
}

bool ReadRect(std::istream& in, RotatedRect* r) {
  for (Point2d& p : r->corner) in >> p.x >> p.y;
  // A failed read leaves the stream in its failed state, so this one check covers all eight
  // numbers.
  return !in.fail();
}

}  // namespace

Page::Page(int32_t width, int32_t height, uint8_t ground)
    : pix_(pixCreate(std::max(width, 1), std::max(height, 1), 8)), ground_(ground) {
  // pixCreate gives a zeroed, black image, so the ground has to be painted before anything is
  // drawn.
  pixSetAllArbitrary(pix_.get(), ground);
}

int32_t Page::width() const { return pixGetWidth(pix_.get()); }
int32_t Page::height() const { return pixGetHeight(pix_.get()); }

std::vector<RotatedRect> Page::LineBoxes() const {
  std::vector<RotatedRect> boxes;
  for (const TruthLine& line : lines_) boxes.push_back(line.box);
  return boxes;
}

bool Page::AddLine(const TextRenderer& font, const std::string& utf8, int32_t x, int32_t baseline,
                   uint8_t ink) {
  RenderedLine drawn;
  // DrawLine also succeeds for spaces or text wholly outside the page; the empty ink box tells
  // those cases apart.
  if (!font.DrawLine(pix_.get(), utf8, x, baseline, ink, &drawn) || drawn.ink.empty()) return false;
  TruthLine line;
  line.text = utf8;
  line.box = FromInk(drawn.ink);
  for (const RenderedGlyph& g : drawn.glyphs) {
    if (!g.ink.empty()) line.chars.push_back(FromInk(g.ink));
  }
  lines_.push_back(std::move(line));
  return true;
}

bool Page::AddColumn(const TextRenderer& font, const std::string& utf8, int32_t centre_x,
                     int32_t top, int32_t gap, uint8_t ink) {
  std::vector<char32_t> codes;
  if (!DecodeUtf8(utf8, &codes)) return false;
  TruthLine line;
  line.text = utf8;
  line.vertical = true;
  InkBox all;
  // With a 32-pixel font and a gap of 6 the cells are 38 rows apart: a column from row 80 has
  // cells at 80, 118 and 156.
  const int32_t cell = font.pixel_size() + gap;
  int32_t cell_top = top;
  for (size_t i = 0; i < codes.size(); ++i, cell_top += cell) {
    // Where the character inks relative to its pen, from a render of its own.
    const std::string one = EncodeUtf8(codes[i]);
    RenderedLine alone;
    const PixPtr scratch(font.RenderLine(one, 8, &alone));
    if (scratch == nullptr) return false;
    // A character without ink gets no box, but the loop still advances cell_top, so a space leaves
    // an empty cell.
    if (alone.glyphs.empty() || alone.glyphs[0].ink.empty()) continue;
    const InkBox& g = alone.glyphs[0].ink;
    // These two offsets turn a wanted ink position into a pen position. If the ink starts 2 pixels
    // right of the pen, the pen goes 2 pixels left of ink_left.
    const int32_t ink_dx = g.x - alone.glyphs[0].pen_x;  // ink left of the pen
    const int32_t ink_dy = alone.baseline - g.y;         // ink top above the baseline
    const int32_t ink_left = centre_x - g.w / 2;
    // Ink 28 rows high in a 32-pixel cell starts 2 rows down; ink taller than the cell starts at
    // its top, because the spare height is held at 0.
    const int32_t ink_top = cell_top + std::max(font.pixel_size() - g.h, 0) / 2;
    RenderedLine drawn;
    if (!font.DrawLine(pix_.get(), one, ink_left - ink_dx, ink_top + ink_dy, ink, &drawn))
      return false;
    if (drawn.ink.empty()) continue;
    line.chars.push_back(FromInk(drawn.ink));
    all.Add(drawn.ink);
  }
  if (all.empty()) return false;
  line.box = FromInk(all);
  lines_.push_back(std::move(line));
  return true;
}

void Page::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
  BoxPtr box(boxCreate(x, y, w, h));
  pixSetInRectArbitrary(pix_.get(), box.get(), value);
}

// Takes ownership of pix and frees the old image, which invalidates pointers obtained from pix().
// Null keeps the current image.
void Page::Replace(PIX* pix) {
  if (pix != nullptr) pix_.reset(pix);
}

void Page::Rotate(double degrees) {
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  // The two zeros keep the page at its size, so corners that turn outside are lost. A ground of
  // 240 brings in white, one of 15 black.
  Replace(pixRotate(pix_.get(), static_cast<l_float32>(radians), L_ROTATE_AREA_MAP,
                    ground_ >= 128 ? L_BRING_IN_WHITE : L_BRING_IN_BLACK, 0, 0));
  // leptonica turns about the centre (w / 2, h / 2) of the pixel grid.
  const Point2d centre{width() / 2.0, height() / 2.0};
  for (TruthLine& line : lines_) {
    line.box = line.box.Turned(degrees, centre);
    for (RotatedRect& c : line.chars) c = c.Turned(degrees, centre);
  }
}

void Page::BlockBlur(int32_t half) { Replace(pixBlockconv(pix_.get(), half, half)); }

void Page::AddNoise(double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  ForEachPixel(pix_.get(), [&](int32_t, int32_t, uint32_t v) { return Clamp(v + noise(rng)); });
}

bool Page::JpegRoundTrip(int32_t quality) {
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMemJpeg(&data, &size, pix_.get(), quality, 0) != 0) return false;
  PixPtr decoded(pixReadMemJpeg(data, size, 0, 1, nullptr, 0));
  // The encoder allocated this buffer for the caller; it is freed before the checks so that the
  // failure return does not leak it.
  lept_free(data);
  if (decoded == nullptr || pixGetDepth(decoded.get()) != 8) return false;
  Replace(decoded.release());
  return true;
}

void Page::IlluminationGradient(double left_gain, double right_gain) {
  // The last column index is the divisor, so the last column gets exactly right_gain; a one-column
  // page divides by 1 instead of 0.
  const double last = std::max(width() - 1, 1);
  ForEachPixel(pix_.get(), [&](int32_t x, int32_t, uint32_t v) {
    return Clamp(v * (left_gain + (right_gain - left_gain) * x / last));
  });
}

void Page::ScaleContrast(uint8_t lo, uint8_t hi) {
  ForEachPixel(pix_.get(),
               [&](int32_t, int32_t, uint32_t v) { return Clamp(lo + (hi - lo) * v / 255.0); });
  // The ground takes the same mapping as the pixels, so untouched background still equals ground_:
  // 240 mapped onto 100..140 becomes 138.
  ground_ = Clamp(lo + (hi - lo) * ground_ / 255.0);
}

void Page::Invert() {
  pixInvert(pix_.get(), pix_.get());
  ground_ = static_cast<uint8_t>(255 - ground_);
}

bool Page::WritePng(const std::string& path) const {
  return pixWrite(path.c_str(), pix_.get(), IFF_PNG) == 0;
}

bool Page::WriteTruth(const std::string& path) const {
  std::ofstream out(path);
  // Turned corners are fractional; nine significant digits keep them far finer than a pixel.
  out.precision(9);
  for (const TruthLine& line : lines_) {
    out << "line " << (line.vertical ? 1 : 0);
    WriteRect(out, line.box);
    out << ' ' << line.text << '\n';
    for (const RotatedRect& c : line.chars) {
      out << "char";
      WriteRect(out, c);
      out << '\n';
    }
  }
  // Closing flushes the buffered output first, so a late write error still shows in the result.
  out.close();
  return !out.fail();
}

// A char record belongs to the latest line record, so one that comes first is malformed. When a
// record fails, lines keeps what was read before it.
bool ReadTruth(const std::string& path, std::vector<TruthLine>* lines) {
  std::ifstream in(path);
  if (!in) return false;
  lines->clear();
  std::string record;
  while (std::getline(in, record)) {
    if (record.empty()) continue;
    std::istringstream fields(record);
    std::string kind;
    fields >> kind;
    if (kind == "line") {
      TruthLine line;
      int vertical = 0;
      fields >> vertical;
      if (!ReadRect(fields, &line.box)) return false;
      line.vertical = vertical != 0;
      std::getline(fields, line.text);
      // Removes just the separator that WriteTruth put before the text, so leading spaces of the
      // text itself survive.
      if (!line.text.empty() && line.text[0] == ' ') line.text.erase(0, 1);
      lines->push_back(std::move(line));
    } else if (kind == "char" && !lines->empty()) {
      RotatedRect c;
      if (!ReadRect(fields, &c)) return false;
      lines->back().chars.push_back(c);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
