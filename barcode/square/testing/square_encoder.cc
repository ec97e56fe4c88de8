/*
 * Builds synthetic symbol images in separate stages, so that a test can alter the words between
 * encoding and drawing. The encoders check the text, map it to data words and append check words;
 * the drawing functions pack words into bits and paint finders and dark cells onto a raster in
 * reference coordinates. Rendering works backwards from there, mapping points of the output image
 * into that raster and averaging what they hit. The stages share no state beyond the values passed
 * along. Drawing does not ask whether the check words match, which lets damaged or random words be
 * drawn too.
 */
#include "barcode/square/testing/square_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "barcode/common/perspective_transform.h"
#include "barcode/square/square4000_layout.h"
#include "barcode/square/square8000_layout.h"

namespace barcode {
namespace testing {

namespace {

// 0x4000 drawing: one reference unit per raster pixel over [0, 1000). The
// finders' runs are 15 units each part (1:1:3:1:1 across, 105 in all) and
// the cells are discs of radius 16 on the lattice of pitch 36, so a finder's
// outer ring stays clear of the nearest cells (82 units from its centre).
constexpr float kFinder4000Part = 15;
// Neighbouring discs are 32 units wide on a pitch of 36, which leaves 4 units of light between
// them.
constexpr float kCell4000Radius = 16;

// 0x8000 drawing: 20 raster pixels per grid unit over [-1, 21). A finder is
// 2.2 units across (1:3:3:3:1 in parts of 0.2), leaving 0.4 units of light
// between it and the nearest cells; cells fill their unit square.
constexpr float kFinder8000Part = 0.2f;

// Sets the raster pixels whose centres satisfy `inside`, looking only within the given box. It
// never clears a pixel, so shapes can be painted in any order and overlaps stay dark. `param` is
// handed to `inside` as its size.
void Paint(SquareDrawing* d, float x0, float y0, float x1, float y1,
           bool (*inside)(float dx, float dy, float param), float cx, float cy, float param) {
  // The box is clipped to the raster on both sides; one that lies wholly outside gives an empty
  // range and paints nothing.
  const int32_t i0 = std::max(0, static_cast<int32_t>(std::floor((x0 - d->origin) / d->unit)));
  const int32_t j0 = std::max(0, static_cast<int32_t>(std::floor((y0 - d->origin) / d->unit)));
  const int32_t i1 =
      std::min(d->size - 1, static_cast<int32_t>(std::floor((x1 - d->origin) / d->unit)));
  const int32_t j1 =
      std::min(d->size - 1, static_cast<int32_t>(std::floor((y1 - d->origin) / d->unit)));
  for (int32_t j = j0; j <= j1; ++j) {
    for (int32_t i = i0; i <= i1; ++i) {
      const float x = d->origin + (i + 0.5f) * d->unit, y = d->origin + (j + 0.5f) * d->unit;
      if (inside(x - cx, y - cy, param)) d->dark[static_cast<size_t>(j) * d->size + i] = 1;
    }
  }
}

// Concentric rings of parts 1:1:3:1:1 (radius in parts: core 1.5, light to
// 2.5, dark to 3.5).
bool InRingFinder(float dx, float dy, float part) {
  // The distance is measured in parts: with parts of 15, a point 30 units out has r = 2 and is
  // light, one 45 units out has r = 3 and is dark.
  const float r = std::sqrt(dx * dx + dy * dy) / part;
  return r <= 1.5f || (r > 2.5f && r <= 3.5f);
}

bool InDisc(float dx, float dy, float radius) { return dx * dx + dy * dy <= radius * radius; }

// Concentric squares of parts 1:3:3:3:1 (half side in parts: core 1.5,
// light to 4.5, dark to 5.5).
bool InSquareFinder(float dx, float dy, float part) {
  // Taking the larger of the two offsets makes the rings square. With parts of 0.2, an offset of
  // 0.4 gives 2 and is light, 1.0 gives 5 and is dark.
  const float r = std::max(std::fabs(dx), std::fabs(dy)) / part;
  return r < 1.5f || (r > 4.5f && r < 5.5f);
}

bool InUnitSquare(float dx, float dy, float) {
  // Half-open on both axes, so a point on the edge shared by two cells belongs to just one of
  // them. The unnamed parameter is there to fit the signature Paint expects.
  return dx >= -0.5f && dx < 0.5f && dy >= -0.5f && dy < 0.5f;
}

// Stores the corners as x, y pairs in table order. RenderSquareDrawing matches them by index with
// its own quadrilateral, so the order must stay top-left, top-right, bottom-right, bottom-left.
void SetExtent(const CellPoint corners[4], float scale, SquareDrawing* d) {
  for (int32_t k = 0; k < 4; ++k) {
    d->extent[2 * k] = corners[k].x * scale;
    d->extent[2 * k + 1] = corners[k].y * scale;
  }
}

bool WordsFit(const std::vector<int32_t>& words, int32_t bits) {
  for (int32_t w : words) {
    // Six bits admit 0 to 63. A larger word would lose its high bits in PackBitWords and be drawn
    // as a different value.
    if (w < 0 || w >= (1 << bits)) return false;
  }
  return true;
}

}  // namespace

// Systematic encoding: the data stays readable in front and the remainder of a polynomial division
// follows it. All-zero data gets all-zero check words, and with no check words the data comes back
// unchanged.
std::vector<int32_t> AppendCheckWords(const GaloisField& field, std::vector<int32_t> data,
                                      int32_t check_words) {
  // Generator: product of (x - alpha^(base + j)), highest degree first.
  std::vector<int32_t> generator = {1};
  for (int32_t j = 0; j < check_words; ++j) {
    // Powers of alpha repeat after Size() - 1 steps, 63 in a field of 64, so the exponent is
    // reduced to that range.
    const int32_t root = field.Exp((field.GeneratorBase() + j) % (field.Size() - 1));
    std::vector<int32_t> next(generator.size() + 1, 0);
    for (size_t k = 0; k < generator.size(); ++k) {
      // Multiplies the generator by (x - root): the first line is the product with x, the second
      // the product with the root. Subtraction is XOR in these fields, so no sign is needed.
      next[k] ^= generator[k];
      next[k + 1] ^= field.Multiply(generator[k], root);
    }
    generator = next;
  }
  // Remainder of data * x^check_words by the generator.
  std::vector<int32_t> remainder(check_words, 0);
  for (int32_t d : data) {
    // One step of long division, with the remainder kept as a shift register. For a single check
    // word the generator is {1, root}, so data {d} gives the remainder d * root, and d * x + d *
    // root is zero at x = root as required.
    const int32_t factor = d ^ (check_words > 0 ? remainder[0] : 0);
    for (int32_t k = 0; k + 1 < check_words; ++k) {
      // Ascending k reads remainder[k + 1] before it is overwritten. generator[0] is 1 and only
      // cancels the leading term, so it is skipped.
      remainder[k] = remainder[k + 1] ^ field.Multiply(factor, generator[k + 1]);
    }
    if (check_words > 0) remainder[check_words - 1] = field.Multiply(factor, generator.back());
  }
  data.insert(data.end(), remainder.begin(), remainder.end());
  return data;
}

BitVector PackBitWords(const std::vector<int32_t>& words, int32_t word_bits) {
  BitVector bits;
  for (int32_t w : words) {
    // The four-bit word 6, for example, becomes the bits 0, 1, 1, 0.
    for (int32_t b = 0; b < word_bits; ++b) bits.Append((w >> b) & 1);
  }
  return bits;
}

bool EncodeSquare4000(const std::string& text, int32_t header_word0, int32_t header_word1,
                      SquareWords* out) {
  if (text.size() != kSquare4000TextLength || header_word0 < 0 || header_word0 > 15 ||
      header_word1 < 0 || header_word1 > 15) {
    return false;
  }
  std::vector<int32_t> data;
  for (char c : text) {
    const char* p = std::find(kSquare4000Alphabet, kSquare4000Alphabet + 64, c);
    // The end pointer means the character is not in the alphabet. `out` is written only after the
    // whole text has passed, so a refusal leaves it untouched.
    if (p == kSquare4000Alphabet + 64) return false;
    data.push_back(static_cast<int32_t>(p - kSquare4000Alphabet));
  }
  out->header = AppendCheckWords(GaloisField::Field16(), {header_word0, header_word1},
                                 kSquare4000HeaderCheckWords);
  out->payload =
      AppendCheckWords(GaloisField::Field64(), std::move(data), kSquare4000PayloadCheckWords);
  return true;
}

bool EncodeSquare8000(const std::string& text, int32_t header_word0, int32_t header_word1,
                      SquareWords* out) {
  if (text.size() != kSquare8000TextLength || header_word0 < 0 || header_word0 > 15 ||
      header_word1 < 0 || header_word1 > 15) {
    return false;
  }
  std::vector<int32_t> data(kSquare8000TextLength, 0);
  for (int32_t k = 0; k < kSquare8000TextLength; ++k) {
    int32_t word = -1;
    if (text[k] == '\0') {
      // Handled apart because the search below covers only words 0 to 61.
      word = 62;
    } else {
      for (int32_t d = 0; d < 62; ++d) {
        // Inverts the layout's word-to-character function by trying each word, so the alphabet is
        // not written down a second time here.
        if (Square8000Character(d) == text[k]) word = d;
      }
    }
    if (word < 0) return false;
    // The first character is the last data word.
    data[kSquare8000TextLength - 1 - k] = word;
  }
  out->header = AppendCheckWords(GaloisField::Field16(), {header_word0, header_word1},
                                 kSquare8000HeaderCheckWords);
  out->payload =
      AppendCheckWords(GaloisField::Field64(), std::move(data), kSquare8000PayloadCheckWords);
  return true;
}

bool SquareDrawing::Dark(float x, float y) const {
  const float fi = (x - origin) / unit, fj = (y - origin) / unit;
  // Written as a negated conjunction so that NaN coordinates also count as outside, before the
  // casts below turn the values into indices.
  if (!(fi >= 0 && fj >= 0 && fi < size && fj < size)) return false;
  return dark[static_cast<size_t>(fj) * size + static_cast<size_t>(fi)] != 0;
}

SquareDrawing DrawSquare4000(const SquareWords& words) {
  SquareDrawing d;
  d.origin = 0;
  d.unit = 1;
  d.size = 1000;
  d.dark.assign(static_cast<size_t>(d.size) * d.size, 0);
  SetExtent(kSquare4000Extent, 1, &d);
  // The outer radius of the finder, 3.5 * 15 = 52.5 units, used as half the side of the box to
  // paint.
  const float reach = 3.5f * kFinder4000Part;
  for (int32_t k = 0; k < 3; ++k) {
    const float cx = kSquare4000Finders[k].x, cy = kSquare4000Finders[k].y;
    Paint(&d, cx - reach, cy - reach, cx + reach, cy + reach, InRingFinder, cx, cy,
          kFinder4000Part);
  }
  const BitVector header = PackBitWords(words.header, kSquare4000HeaderWordBits);
  const BitVector payload = PackBitWords(words.payload, kSquare4000PayloadWordBits);
  const auto paint_cells = [&d](const BitVector& bits, const CellPoint* table, int32_t count) {
    // Stops at the shorter of table and bits: surplus bits have no cell, and cells without a bit
    // stay light.
    for (int32_t k = 0; k < count && k < bits.size; ++k) {
      if (!bits.Get(k)) continue;
      const float cx = table[k].x, cy = table[k].y;
      Paint(&d, cx - kCell4000Radius, cy - kCell4000Radius, cx + kCell4000Radius,
            cy + kCell4000Radius, InDisc, cx, cy, kCell4000Radius);
    }
  };
  if (WordsFit(words.header, kSquare4000HeaderWordBits)) {
    paint_cells(header, kSquare4000HeaderTable, kSquare4000HeaderCells);
  }
  if (WordsFit(words.payload, kSquare4000PayloadWordBits)) {
    paint_cells(payload, kSquare4000PayloadTable, kSquare4000PayloadCells);
  }
  return d;
}

SquareDrawing DrawSquare8000(const SquareWords& words) {
  SquareDrawing d;
  d.origin = -1;
  d.unit = 0.05f;
  // 440 pixels of 0.05 units make 22 units, from -1 to 21.
  d.size = 440;
  d.dark.assign(static_cast<size_t>(d.size) * d.size, 0);
  SetExtent(kSquare8000Extent, 1, &d);
  const float reach = 5.5f * kFinder8000Part;
  for (const CellPoint& f : kSquare8000Finders) {
    Paint(&d, f.x - reach, f.y - reach, f.x + reach, f.y + reach, InSquareFinder, f.x, f.y,
          kFinder8000Part);
  }
  const auto paint_cells = [&d](const std::vector<int32_t>& w, int32_t word_bits,
                                const std::vector<CellPoint>& cells) {
    // A word out of range leaves this whole group of cells light; the other group and the finders
    // are still drawn.
    if (!WordsFit(w, word_bits)) return;
    const BitVector bits = PackBitWords(w, word_bits);
    for (size_t k = 0; k < cells.size() && k < static_cast<size_t>(bits.size); ++k) {
      if (!bits.Get(static_cast<int32_t>(k))) continue;
      const float cx = cells[k].x, cy = cells[k].y;
      Paint(&d, cx - 0.5f, cy - 0.5f, cx + 0.5f, cy + 0.5f, InUnitSquare, cx, cy, 0);
    }
  };
  paint_cells(words.header, kSquare8000HeaderWordBits, Square8000HeaderCells());
  paint_cells(words.payload, kSquare8000PayloadWordBits, Square8000PayloadCells());
  return d;
}

// Places the extent as a quadrilateral, fits the image around it, then fills the pixels by looking
// each one up in the drawing. Going from image to drawing leaves no holes, whatever the scale.
RenderedImage RenderSquareDrawing(const SquareDrawing& drawing, const SquareRenderOptions& options,
                                  BarcodePoint corners[4]) {
  const float h = options.size / 2;
  float quad[8] = {-h, -h, h, -h, h, h, -h, h};
  // Only the x values of the two top corners shrink. At size 300 and perspective 0.1 they lie at
  // -135 and 135, so the top edge is 270 pixels and the bottom edge 300.
  quad[0] *= 1 - options.perspective;
  quad[2] *= 1 - options.perspective;
  const double angle = options.rotation * 3.14159265358979323846 / 180;
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const float x = quad[2 * k], y = quad[2 * k + 1];
    // Clockwise on screen, where y grows downwards.
    quad[2 * k] = x * c - y * s;
    quad[2 * k + 1] = x * s + y * c;
    min_x = std::min(min_x, quad[2 * k]);
    max_x = std::max(max_x, quad[2 * k]);
    min_y = std::min(min_y, quad[2 * k + 1]);
    max_y = std::max(max_y, quad[2 * k + 1]);
  }
  for (int32_t k = 0; k < 4; ++k) {
    // Moves the rotated bounding box so that it starts at the margin. The reported corners are
    // taken after this shift, so they are in image coordinates.
    quad[2 * k] += options.margin - min_x;
    quad[2 * k + 1] += options.margin - min_y;
    if (corners != nullptr) corners[k] = BarcodePoint{quad[2 * k], quad[2 * k + 1]};
  }
  RenderedImage image;
  image.width = static_cast<int32_t>(std::ceil(max_x - min_x)) + 2 * options.margin;
  image.height = static_cast<int32_t>(std::ceil(max_y - min_y)) + 2 * options.margin;
  // Filling with light first means that a transform that cannot be built returns a blank image of
  // the right size.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, options.light);
  PerspectiveTransform to_image, to_reference;
  if (!PerspectiveTransform::FromQuadrilaterals(drawing.extent, quad, &to_image) ||
      !to_image.Invert(&to_reference)) {
    return image;
  }
  uint32_t random = options.seed;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      int32_t dark = 0;
      for (int32_t b = 0; b < 3; ++b) {
        for (int32_t a = 0; a < 3; ++a) {
          // The nine samples sit at 1/6, 1/2 and 5/6 of the pixel on each axis. A point that
          // cannot be mapped or falls outside the raster counts as light.
          float rx = x + (a + 0.5f) / 3, ry = y + (b + 0.5f) / 3;
          if (to_reference.MapPoint(&rx, &ry) && drawing.Dark(rx, ry)) ++dark;
        }
      }
      // Blends by the share of dark samples: with light 235, dark 20 and 3 of 9 samples dark, 235
      // - 215 * 3 / 9 = 164 in integer arithmetic.
      int32_t value = options.light - (options.light - options.dark) * dark / 9;
      if (options.noise > 0) {
        // Unsigned arithmetic wraps, as this generator needs. It advances once per pixel in row
        // order, so the same seed and image size give the same noise.
        random = random * 1664525u + 1013904223u;
        // The low bits of such a generator have short periods, so they are shifted out. Noise 10
        // takes a remainder of 0 to 20 and subtracts 10, giving -10 to 10.
        value += static_cast<int32_t>((random >> 8) % (2 * options.noise + 1)) - options.noise;
      }
      image.pixels[static_cast<size_t>(y) * image.width + x] =
          static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
  }
  return image;
}

}  // namespace testing
}  // namespace barcode
