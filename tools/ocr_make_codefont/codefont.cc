#include "tools/ocr_make_codefont/codefont.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "leptonica/allheaders.h"
#include "nn/toolkit/model_builder.h"

namespace ocr {
namespace codefont {
namespace {

// Score of one matching ink pixel; the blank's bias sits halfway between a
// white column (0) and a glyph's own pattern (8 pixels).
constexpr float kPixelWeight = 2.0f;
constexpr int kInkPixels = 8;
constexpr int kMaxOverlap = 5;

const std::vector<uint32_t>& Codes() {
  static const std::vector<uint32_t>* codes = [] {
    auto* out = new std::vector<uint32_t>;
    // Constant-weight patterns with small mutual overlap, picked greedily in
    // a fixed order, so the font is the same on every build.
    for (uint32_t v = 0; v < (1u << kHeight) && out->size() < GlyphChars().size(); ++v) {
      if (__builtin_popcount(v) != kInkPixels) continue;
      bool ok = true;
      for (uint32_t c : *out) ok &= __builtin_popcount(c & v) <= kMaxOverlap;
      if (ok) out->push_back(v);
    }
    return out;
  }();
  return *codes;
}

}  // namespace

const std::string& GlyphChars() {
  static const std::string* chars = new std::string("abcdefghijklmnopqrstuvwxyz0123456789");
  return *chars;
}

std::string LabelsFile() {
  std::string out = " ";
  for (char c : GlyphChars()) out += std::string("\n") + c;
  return out + "\n~";
}

uint32_t GlyphCode(int index) { return Codes().at(index); }

norvane::tessel::ComputeGraphProto BuildModel() {
  const int glyphs = static_cast<int>(GlyphChars().size());
  const int classes = glyphs + 3;  // space, glyphs, reserved, blank
  const int blank = classes - 1;
  std::vector<float> w(classes * kHeight, 0.0f);
  std::vector<float> b(classes, -100.0f);
  // Pixels come in as value / 255: white 1, ink 0. A glyph scores
  // kPixelWeight for each of its pattern's rows that holds ink.
  for (int g = 0; g < glyphs; ++g) {
    const uint32_t code = GlyphCode(g);
    for (int r = 0; r < kHeight; ++r) {
      if (code & (1u << r)) w[(g + 1) * kHeight + r] = -kPixelWeight;
    }
    b[g + 1] = kPixelWeight * kInkPixels;
  }
  b[blank] = kPixelWeight * (kMaxOverlap + kInkPixels) / 2.0f;
  norvane::tessel::ModelBuilder mb;
  mb.Input("input");
  mb.Parameter("fc_w", {classes, 1, 1, kHeight}, w);
  mb.Parameter("softmax_b", {1, 1, 1, classes}, b);
  mb.Op("Gemm", {"input", "fc_w", "softmax_b"}, {"logits"});
  mb.Op("SoftmaxActivation", {"logits"}, {"softmax"});
  mb.Output("softmax");
  return mb.BuildEmbedded();
}

Pix* RenderLine(const std::string& text, std::vector<GlyphColumns>* columns) {
  std::vector<GlyphColumns> placed;
  int32_t x = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      x += kWordGap - kGlyphGap;
      continue;
    }
    const size_t g = GlyphChars().find(c);
    if (g == std::string::npos) return nullptr;
    const int32_t width = 2 + static_cast<int32_t>(g % 2);
    placed.push_back({c, x, x + width});
    x += width + kGlyphGap;
  }
  const int32_t total = placed.empty() ? 1 : placed.back().x1;
  Pix* pix = pixCreate(total, kHeight, 8);
  pixSetAllArbitrary(pix, 255);
  for (const GlyphColumns& p : placed) {
    const uint32_t code = GlyphCode(static_cast<int>(GlyphChars().find(p.c)));
    for (int32_t cx = p.x0; cx < p.x1; ++cx) {
      for (int r = 0; r < kHeight; ++r) {
        if (code & (1u << r)) pixSetPixel(pix, cx, r, 0);
      }
    }
  }
  if (columns != nullptr) *columns = placed;
  return pix;
}

}  // namespace codefont
}  // namespace ocr
