/*
 * Makes glyphs that are derived from others, places their quads and combines their scores. A
 * derived glyph needs two things, a slot of the pool and a links record from the arena, and is
 * handed out only when both were had. The centre and axis vectors are recomputed whenever a quad
 * is copied or set here, so that they agree with its corners.
 */
#include "ocr/scene/line_detector/glyph.h"

#include <new>

namespace kyro {

namespace {

// Half axes and centre of the glyph's quad.
void SetAxesFromQuad(Glyph* g) {
  const Point2f* c = g->quad.corner;
  // The mean of the top and bottom edge vectors: corners (0, 0), (4, 0), (4, 2), (0, 2) give (4,
  // 0), and the next line gives (0, 2).
  g->half_width = ((c[1] - c[0]) + (c[2] - c[3])) * 0.5f;
  g->half_height = ((c[3] - c[0]) + (c[2] - c[1])) * 0.5f;
  g->center = Quad::Center(g->quad);
}

}  // namespace

GlyphLinks* GlyphLinks::New(const MemStackRef* alloc) {
  if (alloc == nullptr) return nullptr;
  void* p = alloc->AllocAligned(sizeof(GlyphLinks));
  return p == nullptr ? nullptr : new (p) GlyphLinks();
}

Glyph* Glyph::Derive(const Glyph& source, uint32_t code, const MemStackRef* alloc,
                     GlyphPool* pool) {
  Glyph* g = pool->Take();
  if (g == nullptr) return nullptr;
  GlyphLinks* links = GlyphLinks::New(alloc);
  if (links == nullptr) {
    // Valid because no other slot was taken since Take above.
    pool->GiveBackLast();
    return nullptr;
  }
  *g = Glyph();
  g->links = links;
  g->polarity = source.polarity;
  g->rotated = source.rotated;
  g->normal = source.normal;
  g->box = source.box;
  g->quad = source.quad;
  SetAxesFromQuad(g);
  g->candidate_score[0] = 1.0f;
  for (int i = 0; i < 5; ++i) {
    g->code[i] = static_cast<uint16_t>(code & 0xFF);
    g->class_index[i] = -1;
  }
  return g;
}

void Glyph::SetQuadFromBox(Glyph* glyph, const FloatBox& box, Point2f u, Point2f v) {
  Point2f* c = glyph->quad.corner;
  c[0] = u * box.left + v * box.top;
  c[1] = u * box.right + v * box.top;
  c[2] = u * box.right + v * box.bottom;
  c[3] = u * box.left + v * box.bottom;
  SetAxesFromQuad(glyph);
}

float Glyph::CombinedScore(const Glyph& glyph) {
  uint16_t c = glyph.code[0];
  if (c == 0x002D || c == 0x30FC || c == 0x4E00) return glyph.shape_score;
  return glyph.candidate_score[0] * glyph.shape_score * glyph.size_factor;
}

}  // namespace kyro
