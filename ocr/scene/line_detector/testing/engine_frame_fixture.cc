/*
 * Builds frames for tests in two ways: by running the real engine over a page computed pixel by
 * pixel, or by putting glyphs and lines straight into a result and a finder. An engine frame stays
 * open after its run because the result is read through the engine; the next run or the destructor
 * ends it. A hand-made frame takes its glyph pool and its result from one arena and keeps the
 * points of its glyphs in one shared list, to which the finder holds a raw pointer.
 */
#include "ocr/scene/line_detector/testing/engine_frame_fixture.h"

#include <algorithm>

namespace kyro {
namespace testing {

EngineFrame::EngineFrame(const OCRConfig& config, int64_t arena_bytes) {
  InitEngineClock();
  resources_.mem_stack = std::make_shared<MemStack>(arena_bytes);
  resources_.ocr = std::make_shared<OCRMain>(config);
  resources_.ocr->AttachMemStack(resources_.mem_stack.get());
}

EngineFrame::~EngineFrame() {
  // Members are destroyed after this body, so the engine and its arena still exist when the frame
  // ends.
  if (open_) resources_.ocr->EndFrame();
}

int32_t EngineFrame::Run(int32_t width, int32_t height, const PageFunction& page, double timestamp,
                         const OCRPrevious* previous) {
  // The old frame ends before its image is created anew and redrawn.
  if (open_) resources_.ocr->EndFrame();
  image_.Create(width, height, kFormatGray8);
  uint8_t* data = image_.GetPlane(0)->data;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) data[static_cast<int64_t>(y) * width + x] = page(x, y);
  OCRInput in;
  in.image = &image_;
  in.timestamp = timestamp;
  resources_.ocr->BeginFrame();
  // Set before DoOCR, so a frame whose status reports failure is still ended later.
  open_ = true;
  return resources_.ocr->DoOCR(&resources_, &in, previous, nullptr);
}

std::vector<std::vector<int32_t>> EngineFrame::LineLefts(int32_t polarity) {
  std::vector<std::vector<int32_t>> lefts;
  for (const TextLine* line : result().lines) {
    // A skipped line leaves no empty entry, so with a polarity given the indices need not match
    // those of result().lines.
    if (polarity >= 0 && line->polarity != polarity) continue;
    lefts.emplace_back();
    for (const Glyph* g : line->glyphs) lefts.back().push_back(g->box.left);
  }
  return lefts;
}

HandMadeFrame::HandMadeFrame(int32_t width, int32_t height, const PageFunction& page)
    : arena_(new MemStack(sizeof(Glyph) * GlyphPool::kCapacity + (1 << 20))),
      ref_{arena_.get(), 0} {
  pool_.Init(static_cast<Glyph*>(ref_.AllocAligned(sizeof(Glyph) * GlyphPool::kCapacity)));
  result_.reset(new OCRResult(ref_));
  result_->contrast_threshold = 128;
  const size_t n = static_cast<size_t>(width) * height;
  gray_bytes_.resize(n);
  level_bytes_.resize(n);
  inverted_bytes_.resize(n);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = page(x, y);
      gray_bytes_[static_cast<size_t>(y) * width + x] = v;
      level_bytes_[static_cast<size_t>(y) * width + x] = v;
      inverted_bytes_[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(255 - v);
    }
  }
  ByteImage::View(&gray_, gray_bytes_.data(), width, height);
  ByteImage::View(&level_, level_bytes_.data(), width, height);
  ByteImage::View(&inverted_, inverted_bytes_.data(), width, height);
  flat_quarter_.assign(static_cast<size_t>(width / 4) * (height / 4) + 16, 128);
  flat_eighth_.assign(static_cast<size_t>(width / 8) * (height / 8) + 16, 128);
  ByteImage::View(&quarter_, flat_quarter_.data(), width / 4, height / 4);
  ByteImage::View(&eighth_, flat_eighth_.data(), width / 8, height / 8);
  // The finder keeps the data pointer taken below, so the list must not reallocate: the glyphs of
  // one frame may use at most 1 << 20 points, two per row.
  points_.reserve(1 << 20);
  finder_.reset(new LineFinder());
  finder_->frame_alloc = &ref_;
  finder_->gray = &gray_;
  finder_->leveled = &level_;
  finder_->leveled_inverted = &inverted_;
  finder_->min_quarter = finder_->max_quarter = &quarter_;
  finder_->min_eighth = finder_->max_eighth = &eighth_;
  finder_->points = points_.data();
  finder_->point_capacity = static_cast<int32_t>(points_.capacity());
}

Glyph* HandMadeFrame::AddGlyph(const Box& box, uint8_t polarity) {
  Glyph* g = pool_.Take();
  *g = Glyph();
  g->box = box;
  g->polarity = polarity;
  g->first_point = static_cast<int32_t>(points_.size());
  // One run per row, right end then left end, as the flood fill records.
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    points_.push_back(PackPoint(box.right, y));
    points_.push_back(PackPoint(box.left, y));
  }
  // Box edges are inclusive: top 10 and bottom 12 give three rows and six points.
  g->point_count = static_cast<int32_t>(points_.size()) - g->first_point;
  finder_->point_count = static_cast<int32_t>(points_.size());
  return g;
}

TextLine* HandMadeFrame::AddLine(const std::vector<Glyph*>& glyphs) {
  // A line without glyphs gets polarity 1; otherwise the first glyph decides and the others are
  // not compared with it.
  TextLine* line = finder_->NewLine(glyphs.empty() ? 1 : glyphs[0]->polarity, 0);
  for (Glyph* g : glyphs) line->glyphs.push_back(g);
  line->direction = {1.0f, 0.0f};
  line->normal = {0.0f, 1.0f};
  result_->lines.push_back(line);
  return line;
}

}  // namespace testing
}  // namespace kyro
