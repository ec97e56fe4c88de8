// The glyphs of a frame: connected components and the characters derived
// from them, taken as fixed-size slots from the frame's GlyphPool ring, with
// a side record (GlyphLinks) in the arena. Nothing here touches the heap.
#ifndef OCR_SCENE_LINE_DETECTOR_GLYPH_H_
#define OCR_SCENE_LINE_DETECTOR_GLYPH_H_

#include <cstdint>

#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

struct GlyphLinks;
struct GlyphPool;

// Glyph flag bits (low byte of `flags`).
constexpr uint8_t kGlyphExcluded = 1;   // sparse, crowded, or joined into another glyph
constexpr uint8_t kGlyphChainSeed = 2;  // used as a chain seed
constexpr uint8_t kGlyphChained = 4;    // chained into a line
constexpr uint8_t kGlyphDiacritic = 8;  // absorbed into another glyph as a diacritic

// Point list entry of pixel (x, y): y in the upper 16 bits, x as a signed
// 16-bit value in the lower ones.
inline int32_t PackPoint(int32_t x, int32_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(y) << 16 |
                              (static_cast<uint32_t>(x) & 0xFFFFu));
}
// The x and y of a point list entry.
inline int32_t PointX(int32_t p) { return static_cast<int16_t>(p & 0xFFFF); }
inline int32_t PointY(int32_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p) >> 16); }

// A default-constructed Glyph holds the state of a freshly taken slot.
struct Glyph {
  Box box;                  // of the glyph's pixels, inclusive
  int16_t line_index = -1;  // pool position while finding lines, then line index (-1: dropped)
  uint8_t flags = 0;        // kGlyph* bits
  int32_t first_point = 0;  // the glyph's run of the point list
  int32_t point_count = 0;  // never above 65535
  int32_t ink_level = -1;   // cached ink intensity, -1 until computed
  uint8_t polarity = 0;     // 1: dark on light (binary), 0: light on dark
  uint8_t rotated = 0;      // corners turned by one place (vertical CJK lines)
  uint8_t faint_piece = 0;  // a piece of a component split at a faint join (faint_joins.h)
  Quad quad;                // cell aligned with the line: TL, TR, BR, BL
  Point2f normal;           // unit vector of the glyph's vertical axis
  Point2f half_width;
  Point2f half_height;
  Point2f center;
  int32_t class_index[5] = {-1, -1, -1, -1, -1};
  uint16_t code[5] = {0, 0, 0, 0, 0};  // best first; U+0020 marks a space
  float candidate_score[5] = {0, 0, 0, 0, 0};
  float size_factor = 1.0f;
  float shape_score = 0.0f;
  float multi_score = 0.0f;
  float fragment_score = 0.0f;
  float punctuation_score = 0.0f;
  int32_t accept_count = 0;  // negative for the parts of a split glyph
  uint8_t split_done = 0;
  uint8_t merge_override = 0;
  uint16_t reserved = 0;
  uint8_t size_model_done = 0;
  float size_likelihood = 1.0f;
  GlyphLinks* links = nullptr;

  // Takes a slot of `pool` and makes it a glyph derived from `source`: its
  // polarity, rotation, normal, box and quad (half axes and centre
  // recomputed from the quad), candidate scores 1, 0, 0, 0, 0, all five codes
  // the low 8 bits of `code`, no classes, and a fresh GlyphLinks from
  // `alloc`. Null when the pool is full or `alloc` has no room (the slot is
  // given back then); the point run and the classifier scores other than
  // the candidates' are the caller's to set.
  static Glyph* Derive(const Glyph& source, uint32_t code, const MemStackRef* alloc,
                       GlyphPool* pool);

  // Sets quad, half_width, half_height and center from `box` given in the
  // frame of axes u (along the line) and v (the glyph's normal): top-left =
  // u*left + v*top, and so on round the corners.
  static void SetQuadFromBox(Glyph* glyph, const FloatBox& box, Point2f u, Point2f v);

  // shape_score for a dash, a long vowel mark or the ideograph one (U+002D,
  // U+30FC, U+4E00), whose shape says little; otherwise the first
  // candidate's score times shape_score times size_factor.
  static float CombinedScore(const Glyph& glyph);
};

// Side record of a glyph, 176 bytes from the arena at a 16-byte boundary.
struct alignas(16) GlyphLinks {
  ByteImage* raster = nullptr;  // classifier raster, once prepared
  Glyph* merged = nullptr;      // merge or diacritic alternative
  Glyph* parts[16] = {};        // parts of a split alternative
  int32_t part_count = 0;
  Glyph* diacritic_a = nullptr;
  Glyph* diacritic_b = nullptr;

  // A cleared record from `alloc`, or null when the arena has no room.
  static GlyphLinks* New(const MemStackRef* alloc);
};
static_assert(sizeof(GlyphLinks) == 176, "GlyphLinks is a 176-byte arena record");

// Ring of glyph slots over a block the arena owns. One slot always stays
// free, so at most kCapacity - 1 glyphs are live.
struct GlyphPool {
  static constexpr uint64_t kCapacity = 32768;

  Glyph* slots = nullptr;
  uint64_t head = 0;  // first live slot
  uint64_t next = 0;  // next slot to hand out
  uint64_t capacity = kCapacity;
  uint64_t mask = kCapacity - 1;
  uint8_t owns_slots = 0;  // always 0: the slots belong to the arena

  // An empty pool over kCapacity slots (not owned).
  void Init(Glyph* block) {
    slots = block;
    head = next = 0;
    capacity = kCapacity;
    mask = kCapacity - 1;
    owns_slots = 0;
  }
  // The next slot, not initialised, or null when the pool is full.
  Glyph* Take() {
    uint64_t i = next;
    uint64_t n = (i + 1) & mask;
    if (n == head) return nullptr;
    next = n;
    return &slots[i];
  }
  // Gives back the slot taken last.
  void GiveBackLast() { next = (next - 1) & mask; }
  // Glyphs in the pool.
  uint64_t Size() const { return (next - head) & mask; }
  // Forgets every glyph.
  void Clear() { head = next = 0; }
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_GLYPH_H_
