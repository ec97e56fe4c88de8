// Test frames of the engine: a synthetic grey page drawn by a function,
// one engine with its arena, and the frame kept open so that a test can
// read its result; and hand-made glyphs and lines on a LineFinder for the
// stages that follow line building.
#ifndef OCR_SCENE_LINE_DETECTOR_TESTING_ENGINE_FRAME_FIXTURE_H_
#define OCR_SCENE_LINE_DETECTOR_TESTING_ENGINE_FRAME_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ocr/scene/line_detector/kyro_image.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/line_detector/testing/test_page.h"

namespace kyro {
namespace testing {

using PageFunction = std::function<uint8_t(int32_t x, int32_t y)>;

// One engine over one page; the frame stays open until the next Run or the
// fixture's end.
class EngineFrame {
 public:
  explicit EngineFrame(const OCRConfig& config = OCRConfig(), int64_t arena_bytes = 67108864);
  ~EngineFrame();

  // Draws a width x height page with `page` and runs BeginFrame and DoOCR
  // (ending the previous frame first). Returns DoOCR's status.
  int32_t Run(int32_t width, int32_t height, const PageFunction& page, double timestamp = 0.0,
              const OCRPrevious* previous = nullptr);

  OCRMain& engine() { return *resources_.ocr; }
  OCRResources& resources() { return resources_; }
  OCRResult& result() { return *resources_.ocr->result(); }
  MemStack& arena() { return *resources_.mem_stack; }
  KYROImage& image() { return image_; }

  // The left column of each glyph of each line of `polarity` (-1: all), in
  // line and reading order. Light halos round dark shapes on a flat page
  // make lines of polarity 0 as well, so tests of dark shapes ask for 1.
  std::vector<std::vector<int32_t>> LineLefts(int32_t polarity = -1);

 private:
  OCRResources resources_;
  KYROImage image_;
  bool open_ = false;
};

// Glyphs and lines made by hand on a LineFinder over a grey image; the
// leveled image is the page itself, the inverted one its negative, and the
// finder's min/max images are flat.
class HandMadeFrame {
 public:
  HandMadeFrame(int32_t width, int32_t height, const PageFunction& page);

  // A glyph of `polarity` filling `box`: one run per row in the points.
  Glyph* AddGlyph(const Box& box, uint8_t polarity = 1);
  // A line of these glyphs, appended to result().lines.
  TextLine* AddLine(const std::vector<Glyph*>& glyphs);

  LineFinder& finder() { return *finder_; }
  GlyphPool* pool() { return &pool_; }
  MemStack& arena() { return *arena_; }
  OCRResult& result() { return *result_; }
  ArenaVector<TextLine*>& lines() { return result_->lines; }

 private:
  std::unique_ptr<MemStack> arena_;
  MemStackRef ref_;
  GlyphPool pool_;
  std::unique_ptr<OCRResult> result_;
  AlignedBytes gray_bytes_, level_bytes_, inverted_bytes_;
  ByteImage gray_, level_, inverted_;
  // Flat quarter and eighth min/max images (no texture anywhere).
  AlignedBytes flat_quarter_, flat_eighth_;
  ByteImage quarter_, eighth_;
  std::vector<int32_t> points_;
  std::unique_ptr<LineFinder> finder_;
};

}  // namespace testing
}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_TESTING_ENGINE_FRAME_FIXTURE_H_
