#include "ocr/scene/line_detector/line_finder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "ocr/scene/line_detector/cjk_graph.h"
#include "ocr/scene/line_detector/faint_joins.h"
#include "ocr/scene/line_detector/flood_fill.h"
#include "ocr/scene/line_detector/image_kernels.h"

namespace kyro {

namespace {

// Two blur passes of `image` through a temporary of the same size.
bool BlurTwice(ByteImage* image, const MemStackRef* alloc) {
  ByteImage tmp;
  if (ByteImage::Init(&tmp, image->width, image->height, alloc) == nullptr &&
      int64_t{image->width} * image->height > 0) {
    return false;
  }
  return Blur3x3(*image, &tmp) && Blur3x3(tmp, image);
}

// The most components a frame keeps: more are the grain of noise.
int32_t MaxComponents(const ByteImage& image) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{image.width} * image.height / 230, 16384));
}

}  // namespace

uint64_t LineFinder::LineBuildingBytes(uint64_t glyphs, const ByteImage& image) {
  // Per glyph, for either builder: its graph nodes, a merged character
  // glyph's side record, a line record, the grid and list nodes and the
  // doubling of the line arrays, each with its alignment. Per frame: the
  // block-character scratch pool and bit images and the grids' query lists.
  const uint64_t per_glyph = 2 * sizeof(GraphNode) + sizeof(GlyphLinks) + sizeof(TextLine) + 256;
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  return glyphs * per_glyph + 256 * sizeof(Glyph) + pixels / 256 + 65536;
}

TextLine* LineFinder::NewLine(uint8_t polarity, int32_t orientation) {
  void* p = frame_alloc->AllocAligned(sizeof(TextLine));
  if (p == nullptr) return nullptr;
  TextLine* line = new (p) TextLine(*frame_alloc);
  line->polarity = polarity;
  line->orientation = orientation;
  return line;
}

int32_t LineFinder::FindLines(OCRResult* result, const OCRResult* previous, ByteImage* leveled_out,
                              ByteImage* leveled_inverted_out, BitImage* binary,
                              BitImage* binary_inverted, GlyphPool* pool, double timestamp) {
  blur_passes = 0;
  void* header = frame_alloc->AllocAligned(sizeof(ByteImage));
  if (header == nullptr) return kLineFinderFrameExhausted;
  gray_spare = new (header) ByteImage();
  if (ByteImage::Init(gray_spare, gray->width, gray->height, frame_alloc) == nullptr &&
      int64_t{gray->width} * gray->height > 0) {
    return kLineFinderFrameExhausted;
  }

  MemStack* stack = frame_alloc->stack;
  const int end = frame_alloc->from_top;
  int32_t passes = result->level;
  while (true) {
    stack->PushMark(end);
    uint8_t retry = 0;
    const int32_t status = ExtractComponents(result, binary, binary_inverted, leveled_out,
                                             leveled_inverted_out, pool, passes, &retry);
    if (status != 0) return status;
    if (!retry || result->level >= max_level) break;
    result->level += 1;
    result->level_deadline = timestamp + 0.75;
    stack->PopMark(end);
    pool->Clear();
    // The images already carry the earlier passes.
    passes = 1;
  }
  if (!(result->level_deadline > timestamp) && result->level >= 1) {
    result->level -= 1;
    result->level_deadline = timestamp + 0.75;
  }
  leveled = leveled_out;
  leveled_inverted = leveled_inverted_out;

  // Line building takes its records from the arena through containers
  // that cannot fail; a frame whose glyphs might not fit ends here instead.
  const uint64_t room = stack->high_mark() - stack->low_mark();
  if (room < LineBuildingBytes(pool->Size(), *gray)) return kLineFinderFrameExhausted;
  if (is_cjk) {
    const int32_t status = BuildCjkLines(result, pool);
    if (status != 0) return status;
  } else {
    BuildChainedLines(result, pool);
    TrimLineEnds(&result->lines);
    AttachEndMarks(&result->lines);
    // Glyphs that a faint stroke joined into one component are chained
    // again once it is split.
    RunList runs{points, point_capacity, point_count};
    int32_t splits = 0;
    const int32_t status = SplitFaintJoins(*leveled, *leveled_inverted, result->lines, frame_alloc,
                                           pool, &runs, MaxComponents(*gray), &splits);
    if (status != 0) return status;
    point_count = runs.count;
    if (splits > 0) {
      if (stack->high_mark() - stack->low_mark() < LineBuildingBytes(pool->Size(), *gray)) {
        return kLineFinderFrameExhausted;
      }
      result->lines.clear();
      BuildChainedLines(result, pool);
      TrimLineEnds(&result->lines);
      AttachEndMarks(&result->lines);
      DropLinesOfFaintPieces(&result->lines);
    }
  }
  RestrictToCentreBand(result, previous);
  RejectSteepLines(&result->lines);
  EstimateLineNormals(result, &result->lines);
  FitGlyphQuads(result);
  if (!is_cjk) SeparateAdjacentGlyphs(&result->lines);
  return 0;
}

int32_t LineFinder::ExtractComponents(OCRResult* result, BitImage* binary,
                                      BitImage* binary_inverted, ByteImage* leveled_out,
                                      ByteImage* leveled_inverted_out, GlyphPool* pool,
                                      int32_t passes, uint8_t* retry) {
  *retry = 0;
  for (int32_t i = 0; i < passes; ++i) {
    if (!Blur3x3(*gray, gray_spare)) return kLineFinderFrameExhausted;
    std::swap(gray, gray_spare);
    result->blurred = 1;
  }
  blur_passes += std::max(passes, 0);

  BlockMinMax(*gray, 4, 4, &min_quarter, &max_quarter, frame_alloc);
  if (min_quarter == nullptr) return kLineFinderFrameExhausted;
  MinMaxPyramid2x2(*max_quarter, *min_quarter, &max_eighth, &min_eighth, frame_alloc);
  if (min_eighth == nullptr) return kLineFinderFrameExhausted;
  if (!BlurTwice(min_eighth, frame_alloc) || !BlurTwice(max_eighth, frame_alloc)) {
    return kLineFinderFrameExhausted;
  }
  LevelImageToBits(*gray, 8, 8, *min_eighth, *max_eighth, leveled_out, leveled_inverted_out,
                   result->contrast_threshold, binary, binary_inverted, run_items);

  // 3 entries per pixel, in 64 bits; more than the run list can count is an
  // exhausted frame as well.
  const int64_t pixels = int64_t{gray->width} * gray->height;
  const int64_t capacity = 3 * pixels;
  points = nullptr;
  point_capacity = point_count = 0;
  if (capacity > INT32_MAX) return kLineFinderFrameExhausted;
  points = static_cast<int32_t*>(
      frame_alloc->AllocAligned(static_cast<uint64_t>(capacity) * sizeof(int32_t)));
  if (points == nullptr) return kLineFinderFrameExhausted;
  point_capacity = static_cast<int32_t>(capacity);

  const int32_t cap = MaxComponents(*gray);
  int32_t thin0 = 0, thin1 = 0, thin2 = 0;
  for (BitImage* bits : {binary, binary_inverted}) {
    const uint8_t polarity = bits == binary ? 1 : 0;
    const int32_t status =
        FindComponents(bits, {0, 0, bits->width, bits->height}, points, point_capacity,
                       &point_count, pool, polarity, &thin0, &thin1, &thin2, cap);
    if (status != 0) return status;
  }
  const int64_t n = static_cast<int64_t>(pool->Size());
  if (thin0 > 2 * n || thin1 > (2 * n) / 3 || n >= cap - 1 || thin2 > n / 3) *retry = 1;
  return 0;
}

}  // namespace kyro
