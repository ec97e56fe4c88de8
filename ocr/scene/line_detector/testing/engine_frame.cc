/*
 * Runs the engine on one page picture and returns the lines it finds as plain values. The page is
 * turned to grey, padded and copied into an engine image, then a fresh engine with its own arena
 * processes a single frame. Each result line is reduced to a box along its reading direction
 * before the frame is ended, so the returned records do not point into engine memory.
 */
#include "ocr/scene/line_detector/testing/engine_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "ocr/scene/line_detector/kyro_image.h"
#include "ocr/scene/line_detector/ocr_main.h"

namespace kyro {
namespace testing {

// Projects every glyph corner onto the line direction d and its perpendicular p, then turns the
// minimum of both back into page coordinates. With d = (0, 1), p is (-1, 0): corners spanning x 10
// to 30 and y 5 to 50 give left 30, top 5, width 45, height 20 and angle 90.
FoundLine DescribeLine(const TextLine& line) {
  FoundLine out;
  const Point2f d = Normalize(line.direction, nullptr);
  const Point2f p = {-d.y, d.x};
  float a0 = 3.4e38f, a1 = -3.4e38f, b0 = 3.4e38f, b1 = -3.4e38f;
  for (const Glyph* g : line.glyphs) {
    for (const Point2f& c : g->quad.corner) {
      const float a = c.x * d.x + c.y * d.y, b = c.x * p.x + c.y * p.y;
      a0 = std::min(a0, a), a1 = std::max(a1, a);
      b0 = std::min(b0, b), b1 = std::max(b1, b);
    }
  }
  // Without glyphs the bounds would still hold their extreme start values, so the box is set to
  // zero.
  if (line.glyphs.empty()) a0 = a1 = b0 = b1 = 0.0f;
  out.left = d.x * a0 + p.x * b0;
  out.top = d.y * a0 + p.y * b0;
  out.width = a1 - a0;
  out.height = b1 - b0;
  out.angle = static_cast<float>(std::atan2(d.y, d.x) * 180.0 / 3.14159265358979323846);
  out.glyphs = static_cast<int32_t>(line.glyphs.size());
  out.polarity = line.polarity;
  out.orientation = line.orientation;
  return out;
}

std::string FormatLine(const FoundLine& l) {
  char text[160];
  // Text longer than the buffer is cut, not written past its end.
  std::snprintf(text, sizeof(text), "%.1f %.1f %.1f %.1f %.1f %d %d %d", l.left, l.top, l.width,
                l.height, l.angle, l.glyphs, l.polarity, l.orientation);
  return text;
}

// The caller keeps `pix` and must destroy the returned picture. Null means that a conversion or
// the padding failed.
PIX* GrayPaddedPage(PIX* pix) {
  PIX* gray = pixGetDepth(pix) == 32 ? pixConvertRGBToLuminance(pix) : pixConvertTo8(pix, 0);
  if (gray == nullptr) return nullptr;
  const int32_t w = pixGetWidth(gray), h = pixGetHeight(gray);
  // The outer remainder turns a full 32 into 0: width 100 gets 28 more columns, width 64 none.
  const int32_t right = (32 - w % 32) % 32, bottom = (32 - h % 32) % 32;
  if (right == 0 && bottom == 0) return gray;
  PIX* padded = pixAddRepeatedBorder(gray, 0, right, 0, bottom);
  pixDestroy(&gray);
  return padded;
}

FrameRun RunFrame(PIX* pix, const std::string& language, int64_t arena_bytes,
                  const ItemRunner& run_items) {
  FrameRun run;
  PIX* gray = GrayPaddedPage(pix);
  if (gray == nullptr) {
    run.status = -1;
    return run;
  }
  const int32_t w = pixGetWidth(gray), h = pixGetHeight(gray);
  KYROImage image;
  image.Create(w, h, kFormatGray8);
  uint8_t* data = image.GetPlane(0)->data;
  for (int32_t y = 0; y < h; ++y) {
    const l_uint32* row = pixGetData(gray) + static_cast<int64_t>(y) * pixGetWpl(gray);
    // Leptonica packs pixels into 32-bit words, so bytes are fetched through its macro, which
    // accounts for byte order; a plain row copy could scramble them.
    for (int32_t x = 0; x < w; ++x) data[static_cast<int64_t>(y) * w + x] = GET_DATA_BYTE(row, x);
  }
  pixDestroy(&gray);

  InitEngineClock();
  OCRConfig config;
  config.language = language.c_str();
  OCRResources resources;
  resources.mem_stack = std::make_shared<MemStack>(arena_bytes);
  resources.ocr = std::make_shared<OCRMain>(config);
  // The engine gets a raw pointer here, while `resources` keeps the arena alive during the run.
  resources.ocr->AttachMemStack(resources.mem_stack.get());
  resources.run_items = run_items;
  OCRInput in;
  in.image = &image;
  resources.ocr->BeginFrame();
  run.status = resources.ocr->DoOCR(&resources, &in, nullptr, nullptr);
  // On a nonzero status the lines stay empty, but the frame is still ended below.
  if (run.status == 0) {
    for (const TextLine* line : resources.ocr->result()->lines) {
      run.lines.push_back(DescribeLine(*line));
    }
  }
  resources.ocr->EndFrame();
  return run;
}

}  // namespace testing
}  // namespace kyro
