#include "ocr/scene/detection/glossar_text_detector.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "base/vector_clones.h"
#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/detection/glossar_lines.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/utils/row_bands.h"
#include "thread/thread_pool.h"

namespace ocr {
namespace scene {
namespace {

constexpr char kName[] = "GlossarTextDetector";
// Fixed for the life of the process: glyph boxes are grouped into lines
// (so the merge steps may run), and the glyph debug image stays off.
constexpr bool kGroupGlyphs = true;
constexpr bool kDumpNuggets = false;

// The engine's status for a frame its arena cannot hold, and how a page is
// shrunk to try again (each step halves the area).
constexpr char kArenaFull[] = "DoOCR error: 15";
constexpr int kMaxArenaRetries = 4;
constexpr float kArenaRetryScale = 0.7071f;

// Noise on a page (specks, salt and pepper) groups into "lines" of one or
// two glyphs, far lower than the page's text lines: such a line is dropped
// when it is under half the median height of the lines with more glyphs.
constexpr size_t kMinGlyphsOfALine = 3;

int32_t SpeckLineHeight(const std::vector<BoundingBox>& lines,
                        const std::vector<std::vector<int32_t>>& glyph_indices) {
  std::vector<int32_t> heights;
  for (size_t i = 0; i < lines.size() && i < glyph_indices.size(); ++i) {
    if (glyph_indices[i].size() >= kMinGlyphsOfALine) heights.push_back(lines[i].height());
  }
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2] / 2;
}

util::Status Internal(const std::string& message) {
  return util::Status(util::error::INTERNAL, message);
}

// Paints the engine image (w32 x h) 0 outside `region`, when given.
void PaintOutsideRegion(const Box* region, int32_t w32, int32_t h, kyro::KYROImage* image) {
  if (region == nullptr) return;
  // The region is the caller's: clamp it to the image in 64 bits first so
  // that no band's corner or size wraps around.
  const BoxGeometry r = GetBoxGeometry(region);
  const int64_t x0 = std::clamp<int64_t>(r.x, 0, w32), y0 = std::clamp<int64_t>(r.y, 0, h);
  const int64_t x1 = std::clamp<int64_t>(int64_t{r.x} + r.w, x0, w32);
  const int64_t y1 = std::clamp<int64_t>(int64_t{r.y} + r.h, y0, h);
  const int32_t bx = static_cast<int32_t>(x0), by = static_cast<int32_t>(y0);
  const int32_t bw = static_cast<int32_t>(x1 - x0), bh = static_cast<int32_t>(y1 - y0);
  kyro::FillRect(image, 0, 0, w32, by, 0);
  kyro::FillRect(image, 0, by, bx, bh, 0);
  kyro::FillRect(image, bx + bw, by, w32 - bx - bw, bh, 0);
  kyro::FillRect(image, 0, by + bh, w32, h - by - bh, 0);
}

// The lowest text, in pixels of the engine's frame, whose glyphs the engine
// still finds: a frame shrunk to its size limit loses text under this
// height divided by the scale.
constexpr int kMinFoundTextHeight = 10;

// Lines whose box is lower than this in the shrunk frame hold text of about
// 14 px there or less, which the engine finds only in part (20 px text of a
// 48 MP frame read at half size): they are found again at full size. Their
// part of the frame is at most the pixels of a frame read at full size
// (12 MP), so that the second pass costs no more than such a frame.
constexpr int kSmallLineHeight = 28;
constexpr int64_t kMaxRedetectPixels = int64_t{4000} * 3000;

bool CentreInside(const BoundingBox& b, const BoundingBox& outer) {
  const int64_t cx = int64_t{b.left()} + b.width() / 2, cy = int64_t{b.top()} + b.height() / 2;
  return cx >= outer.left() && cx < int64_t{outer.left()} + outer.width() && cy >= outer.top() &&
         cy < int64_t{outer.top()} + outer.height();
}

// Frame pixels above this are given back after the page.
constexpr size_t kMaxKeptFrameBytes = size_t{16} << 20;

// The engine frame of a w x h grey image (both at least 1), written into
// `pixels` (grown as needed) and borrowed by `image`: `row(y, out)`
// writes the w greys of row y, which are padded as ScaleAndPad pads (the
// last column, then the last row, to multiples of 32) and painted 0 outside
// `region` as PixToKYROImage paints.
template <typename RowFn>
void FillFrame(int32_t w, int32_t h, const Box* region, std::vector<uint8_t>* pixels,
               kyro::KYROImage* image, RowFn row) {
  const int32_t padded_w = w + (32 - w % 32) % 32, padded_h = h + (32 - h % 32) % 32;
  const size_t stride = static_cast<size_t>(padded_w);
  pixels->resize(stride * padded_h);
  uint8_t* out = pixels->data();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* line = out + y * stride;
    row(y, line);
    std::fill(line + w, line + padded_w, line[w - 1]);
  }
  for (int32_t y = h; y < padded_h; ++y) {
    std::copy(out + (h - 1) * stride, out + h * stride, out + y * stride);
  }
  image->Wrap(out, padded_w, padded_h, kyro::kFormatGray8);
  PaintOutsideRegion(region, padded_w, padded_h, image);
}

// The w greys of a row of an 8-bit image, which leptonica keeps four to a
// word from the most significant byte down (a byte shuffle where the
// processor has one).
CALYRA_AVX2_CLONES
void GreyBytesOfRow(const l_uint32* __restrict line, int32_t w, uint8_t* __restrict out) {
  const int32_t words = w / 4;
  for (int32_t i = 0; i < words; ++i) {
    uint32_t word = line[i];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    memcpy(out + 4 * i, &word, 4);
  }
  for (int32_t x = 4 * words; x < w; ++x) out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
}

}  // namespace

GlossarTextDetector::GlossarTextDetector(const TextDetectorSettings& settings,
                                         ComputeResourceManager* manager)
    : compute_resource_manager_(manager) {
  if (!settings.has_detector_settings()) {
    LOG(ERROR) << "No settings.";
    return;
  }
  if (settings.detector_name() != kName) {
    LOG(ERROR) << "Name mismatch: " << settings.detector_name() << " vs " << kName;
    return;
  }
  if (!settings_.ParseFromString(settings.detector_settings())) {
    LOG(ERROR) << "Parse failed.";
    return;
  }
  resources_.reset(new kyro::OCRResources);
  initialized_ = SetUpGlossarEngine(resources_.get(), false, settings_.language_code().c_str(),
                                    settings_.line_detector_param());
}

GlossarTextDetector::~GlossarTextDetector() {
  // The engine goes before the arena it draws from.
  if (resources_ != nullptr) resources_->ocr.reset();
  resources_.reset();
}

void GlossarTextDetector::SetNumThreads(int num_threads) {
  LOG(INFO) << "glossar set num threads: " << num_threads;
  num_threads_ = num_threads;
}

util::Status GlossarTextDetector::DetexPixImpl(const Pix*, Boxa**, std::vector<float>*, Pixa**) {
  return util::Status(util::error::UNIMPLEMENTED, "");
}

bool GlossarTextDetector::SetUpGlossarEngine(kyro::OCRResources* resources, bool full,
                                             const char* language, int32_t arena_size) {
  // The arena size comes from the configuration: an arena without storage
  // would leave the engine nothing to write into.
  if (arena_size < 1) {
    LOG(ERROR) << "Invalid arena size " << arena_size << ".";
    return false;
  }
  auto mem_stack = std::make_shared<kyro::MemStack>(arena_size);
  if (mem_stack->base() == nullptr || mem_stack->capacity() == 0) {
    LOG(ERROR) << "Cannot allocate an arena of " << arena_size << " bytes.";
    return false;
  }
  resources->mem_stack = mem_stack;
  // The engine's passes over lines and bands of rows, on the helpers that
  // sit idle while a page is detected: an item is one band.
  resources->run_items = [](int32_t count, const std::function<void(int32_t)>& item) {
    ForEachRowBand(count, count, 1, [&item](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) item(static_cast<int32_t>(i));
    });
  };
  kyro::OCRConfig config;
  config.mode = full ? 4 : 1;
  static const char* const kLanguages[] = {"en", "zh", "ja", "ko"};
  const char* chosen = nullptr;
  for (const char* l : kLanguages) {
    if (language != nullptr && std::strcmp(language, l) == 0) chosen = l;
  }
  if (chosen == nullptr) {
    LOG(ERROR) << "Found invalid language code " << (language ? language : "") << ".";
    return false;
  }
  config.language = chosen;
  auto ocr = std::make_shared<kyro::OCRMain>(config);
  kyro::InitEngineClock();
  ocr->AttachMemStack(resources->mem_stack.get());
  resources->ocr = ocr;
  return true;
}

float GlossarTextDetector::ScaleForLimit(int32_t width, int32_t height, int32_t limit,
                                         float downscale) {
  const uint32_t side = std::max(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (limit < 1 || side <= static_cast<uint32_t>(limit)) return 1.0f;
  const float fit = static_cast<float>(limit) / static_cast<float>(side);
  if (downscale <= 0) return fit;
  const float scale = 1.0f / downscale;
  return scale * static_cast<float>(side) > static_cast<float>(limit) ? fit : scale;
}

Pix* GlossarTextDetector::ScaleAndPad(const Pix* pix, float scale) {
  if (pix == nullptr) return nullptr;
  PixPtr scaled(pixClone(const_cast<Pix*>(pix)));
  if (scale != 1.0f) scaled.reset(ScalePixBilinearOrSampled(scaled.get(), false, scale, scale));
  if (scaled == nullptr || PixWidth(scaled.get()) < 1 || PixHeight(scaled.get()) < 1) {
    return nullptr;
  }
  const int w = PixWidth(scaled.get()), h = PixHeight(scaled.get());
  const int pad_w = (32 - w % 32) % 32, pad_h = (32 - h % 32) % 32;
  if (pad_w == 0 && pad_h == 0) return scaled.release();
  // Repeat the last column, then the last row (corner included). Every
  // pixel is written below: no zero fill first.
  Pix* padded = pixCreateNoInit(w + pad_w, h + pad_h, PixDepth(scaled.get()));
  if (padded == nullptr) return nullptr;
  pixRasterop(padded, 0, 0, w, h, PIX_SRC, scaled.get(), 0, 0);
  for (int x = w; x < w + pad_w; ++x) pixRasterop(padded, x, 0, 1, h, PIX_SRC, padded, w - 1, 0);
  for (int y = h; y < h + pad_h; ++y) {
    pixRasterop(padded, 0, y, w + pad_w, 1, PIX_SRC, padded, 0, h - 1);
  }
  return padded;
}

bool GlossarTextDetector::PixToKYROImage(const Pix* gray, const Box* region,
                                         kyro::KYROImage* image) {
  if (gray == nullptr || PixWidth(gray) < 32 || PixHeight(gray) < 32 || PixDepth(gray) != 8) {
    return false;
  }
  const int32_t w32 = PixWidth(gray) / 32 * 32, h = PixHeight(gray);
  image->Create(w32, h, kyro::kFormatGray8);
  kyro::KYROImage::Plane* plane = image->GetPlane(0);
  if (plane == nullptr || plane->data == nullptr) return false;
  Pix* g = const_cast<Pix*>(gray);
  const l_uint32* data = pixGetData(g);
  const int32_t wpl = pixGetWpl(g);
  for (int32_t y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<int64_t>(y) * wpl;
    uint8_t* out = plane->data + static_cast<int64_t>(y) * plane->stride;
    // A leptonica word holds its four pixels from the most significant byte
    // down: whole words are copied in pixel order (w32 is a multiple of 4).
    for (int32_t i = 0; i < w32 / 4; ++i) {
      uint32_t word = line[i];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap32(word);
#endif
      memcpy(out + 4 * i, &word, 4);
    }
  }
  PaintOutsideRegion(region, w32, h, image);
  return true;
}

bool GlossarTextDetector::RgbToKYROImage(const Pix* rgb, const Box* region,
                                         std::vector<uint8_t>* pixels, kyro::KYROImage* image) {
  if (rgb == nullptr || PixDepth(rgb) != 32 || PixWidth(rgb) < 1 || PixHeight(rgb) < 1) {
    return false;
  }
  Pix* p = const_cast<Pix*>(rgb);
  const l_uint32* data = pixGetData(p);
  const int64_t wpl = pixGetWpl(p);
  const int32_t w = PixWidth(rgb);
  // ConvertRgbToGray's grey, pixel for pixel.
  FillFrame(w, PixHeight(rgb), region, pixels, image,
            [&](int32_t y, uint8_t* row) { GreyBytesOfRgb(data + y * wpl, w, row); });
  return true;
}

void GlossarTextDetector::CleanSaturationStreaks(Pix* saturation, int32_t min_streak) {
  const int32_t width = PixWidth(saturation), height = PixHeight(saturation);
  if (height < 6 || width < 2 || PixDepth(saturation) != 8) return;
  l_uint32* data = pixGetData(saturation);
  const int32_t wpl = pixGetWpl(saturation);
  for (int32_t r = 5; r < height; ++r) {
    l_uint32* row = data + static_cast<int64_t>(r) * wpl;
    const l_uint32* above = data + static_cast<int64_t>(r - 5) * wpl;
    int32_t prev = GET_DATA_BYTE(row, 0);
    int32_t run = 0, start = -1, fill = 0, edges = 0;
    int32_t x = 1;
    while (x < width) {
      const int32_t cur = GET_DATA_BYTE(row, x);
      const bool event = std::abs(cur - prev) >= 41 || x == width - 1;
      if (!event) {
        if (run >= 1) {
          ++run;
          if (std::abs(static_cast<int32_t>(GET_DATA_BYTE(above, x)) -
                       static_cast<int32_t>(GET_DATA_BYTE(above, x - 1))) > 40) {
            ++edges;
          }
        }
        prev = cur;
        ++x;
      } else if (run == 0) {
        if (!(x < width - 1 && prev > cur)) {
          start = x;
          fill = prev;
          edges = 0;
          run = 1;
        }
        prev = cur;
        ++x;
      } else if (run == 1) {
        prev = cur;
        ++x;
      } else {
        if (edges >= 9 && run > min_streak) {
          for (int32_t k = start; k < x; ++k) SET_DATA_BYTE(row, k, fill);
          x += 2;
        } else {
          x += 1;
        }
        run = 0;
        prev = cur;
      }
    }
  }
}

bool GlossarTextDetector::TooManyRotatedLines(const std::vector<BoundingBox>& lines,
                                              float max_angle, float fraction) {
  if (lines.empty()) return false;
  int64_t count = 0;
  for (const BoundingBox& line : lines) {
    const float a = line.angle();
    if (std::fabs(a > 180.0f ? 360.0f - a : a) > max_angle) ++count;
  }
  const double limit =
      std::max(1.0, std::trunc(static_cast<double>(fraction) * static_cast<double>(lines.size())));
  return static_cast<double>(count) > limit;
}

void GlossarTextDetector::ConvertAndScale(const Pix* image, bool saturation, Pix** output,
                                          float scale) {
  PixPtr converted(saturation ? ImageUtil::ComputeSaturationPix(image) : ConvertRgbToGray(image));
  CHECK_AS(converted != nullptr, "converted_pix != nullptr");
  *output = ScaleAndPad(converted.get(), scale);
}

util::Status GlossarTextDetector::Detect(const Pix* image, const Box* region, bool,
                                         std::vector<DetectionBox>* detections) {
  return Detect(image, region, detections);
}

util::Status GlossarTextDetector::Detect(const Pix* image, const Box* region,
                                         std::vector<DetectionBox>* detections) {
  return DetectWithGrey(image, nullptr, region, detections);
}

util::Status GlossarTextDetector::DetectWithGrey(const Pix* image, const Pix* grey,
                                                 const Box* region,
                                                 std::vector<DetectionBox>* detections) {
  if (image == nullptr) return util::Status(util::error::INVALID_ARGUMENT, "null");
  const size_t before = detections->size();
  frame_scale_ = 1.0f;
  // A grey of another size than the page's is no grey of this page.
  if (grey != nullptr &&
      (PixDepth(image) != 32 || PixDepth(grey) != 8 || PixWidth(grey) != PixWidth(image) ||
       PixHeight(grey) != PixHeight(image))) {
    grey = nullptr;
  }
  const util::Status status = DetectScaled(image, grey, region, detections);
  if (!status.ok() || frame_scale_ >= 1.0f) return status;
  if (detections->size() != before) {
    RedetectSmallLines(image, grey, region, frame_scale_, before, detections);
    return status;
  }
  // A frame read smaller than it is can hold text that the smaller frame
  // lost: an empty answer says how small the text had to be.
  const int lowest = static_cast<int>(std::ceil(kMinFoundTextHeight / frame_scale_));
  return util::Status(util::error::OUT_OF_RANGE,
                      "No text found in a frame of " + std::to_string(PixWidth(image)) + "x" +
                          std::to_string(PixHeight(image)) + " read at scale " +
                          std::to_string(frame_scale_) + ": text under " + std::to_string(lowest) +
                          " px is not found");
}

void GlossarTextDetector::RedetectSmallLines(const Pix* image, const Pix* grey, const Box* region,
                                             float scale, size_t first,
                                             std::vector<DetectionBox>* detections) {
  const int32_t width = PixWidth(image), height = PixHeight(image);
  int64_t x0 = width, y0 = height, x1 = 0, y1 = 0;
  int32_t tallest = 0;
  for (size_t i = first; i < detections->size(); ++i) {
    const BoundingBox& b = (*detections)[i].box();
    if (b.angle() != 0.0f || b.height() * scale >= kSmallLineHeight) continue;
    x0 = std::min<int64_t>(x0, b.left());
    y0 = std::min<int64_t>(y0, b.top());
    x1 = std::max<int64_t>(x1, int64_t{b.left()} + b.width());
    y1 = std::max<int64_t>(y1, int64_t{b.top()} + b.height());
    tallest = std::max(tallest, b.height());
  }
  if (x1 <= x0 || y1 <= y0) return;
  // Lines of the same text that the shrunk frame lost lie around those it
  // found.
  const int64_t margin = 3 * int64_t{tallest};
  x0 = std::max<int64_t>(0, x0 - margin);
  y0 = std::max<int64_t>(0, y0 - margin);
  x1 = std::min<int64_t>(width, x1 + margin);
  y1 = std::min<int64_t>(height, y1 + margin);
  if (region != nullptr) {
    const BoxGeometry r = GetBoxGeometry(region);
    x0 = std::max<int64_t>(x0, r.x);
    y0 = std::max<int64_t>(y0, r.y);
    x1 = std::min<int64_t>(x1, int64_t{r.x} + r.w);
    y1 = std::min<int64_t>(y1, int64_t{r.y} + r.h);
  }
  if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) > kMaxRedetectPixels) return;
  BoxPtr part(boxCreate(static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                        static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)));
  PixPtr gray;
  if (grey != nullptr) {
    gray.reset(pixClipRectangle(const_cast<Pix*>(grey), part.get(), nullptr));
  } else {
    PixPtr cut(pixClipRectangle(const_cast<Pix*>(image), part.get(), nullptr));
    if (cut == nullptr) return;
    gray.reset(PixDepth(cut.get()) == 32 ? ConvertRgbToGray(cut.get())
                                         : pixConvertTo8(cut.get(), 0));
  }
  if (gray == nullptr) return;
  std::vector<DetectionBox> found;
  // A failed second pass keeps what the shrunk frame found.
  if (!DetectGray(gray.get(), gray.get(), nullptr, 1.0f, &found).ok() || found.empty()) return;
  BoundingBox area;
  area.set_left(static_cast<int32_t>(x0));
  area.set_top(static_cast<int32_t>(y0));
  area.set_width(static_cast<int32_t>(x1 - x0));
  area.set_height(static_cast<int32_t>(y1 - y0));
  std::vector<DetectionBox> kept(detections->begin(), detections->begin() + first);
  for (size_t i = first; i < detections->size(); ++i) {
    const BoundingBox& b = (*detections)[i].box();
    const bool small = b.angle() == 0.0f && b.height() * scale < kSmallLineHeight;
    if (!(small && CentreInside(b, area))) kept.push_back((*detections)[i]);
  }
  const size_t large = kept.size();
  for (DetectionBox& d : found) {
    TranslateBoundingBox(static_cast<int32_t>(x0), static_cast<int32_t>(y0), d.mutable_box());
    for (BoundingBox& n : *d.mutable_nuggets()) {
      TranslateBoundingBox(static_cast<int32_t>(x0), static_cast<int32_t>(y0), &n);
    }
    // A large line the shrunk frame read whole is kept as it was found.
    bool inside_large = false;
    for (size_t i = first; i < large && !inside_large; ++i) {
      inside_large = CentreInside(d.box(), kept[i].box());
    }
    if (!inside_large) kept.push_back(std::move(d));
  }
  detections->swap(kept);
}

util::Status GlossarTextDetector::DetectScaled(const Pix* image, const Pix* grey, const Box* region,
                                               std::vector<DetectionBox>* detections) {
  const util::Status bad_image = Internal("convert to KYROImage failed");
  const int32_t width = PixWidth(image), height = PixHeight(image);
  const float scale =
      ScaleForLimit(width, height, settings_.max_image_size(), settings_.downscale_factor());
  const int depth = PixDepth(image);
  // A page's shape comes from the caller: a scale that leaves no pixel is
  // an unusable engine image, not a broken invariant.
  if (depth == 8) return DetectGray(image, image, region, scale, detections);
  if (depth != 32) {
    PixPtr eight(pixConvertTo8(const_cast<Pix*>(image), 0));
    if (eight == nullptr) return bad_image;
    return DetectGray(eight.get(), image, region, scale, detections);
  }
  if (!settings_.saturation_pass()) {
    if (scale == 1.0f) return DetectColourAtFullSize(image, grey, region, detections);
    if (grey != nullptr) return DetectGray(grey, image, region, scale, detections);
    PixPtr converted(ConvertRgbToGray(image));
    CHECK_AS(converted != nullptr, "converted_pix != nullptr");
    return DetectGray(converted.get(), image, region, scale, detections);
  }
  const float saturation_scale =
      settings_.saturation_max_image_size() < 1
          ? scale
          : ScaleForLimit(width, height, settings_.saturation_max_image_size(),
                          settings_.downscale_factor());
  const int threads = (num_threads_ == 1 || num_threads_ == 2) ? num_threads_ : 2;
  VLOG(1) << "num_threads: " << threads;
  Pix* gray_raw = nullptr;
  Pix* saturation_raw = nullptr;
  {
    ThreadPool pool(threads);
    pool.StartWorkers();
    pool.Add([image, grey, &gray_raw, scale] {
      if (grey != nullptr) {
        gray_raw = ScaleAndPad(grey, scale);
      } else {
        ConvertAndScale(image, false, &gray_raw, scale);
      }
    });
    pool.Add([image, &saturation_raw, saturation_scale] {
      ConvertAndScale(image, true, &saturation_raw, saturation_scale);
    });
  }
  PixPtr gray(gray_raw), saturation(saturation_raw);
  if (gray == nullptr || saturation == nullptr) return bad_image;
  if (settings_.saturation_min_streak() >= 1) {
    CleanSaturationStreaks(saturation.get(), settings_.saturation_min_streak());
  }
  util::Status status = RunEngine(gray.get(), region, image, false, detections, scale, 1.0f);
  if (!status.ok()) return status;
  // The saturation pass only adds what the grey pass missed; its failures
  // cost nothing but its lines.
  (void)RunEngine(saturation.get(), region, image, true, detections, saturation_scale, 0.9f);
  return util::Status();
}

util::Status GlossarTextDetector::DetectColourAtFullSize(const Pix* page, const Pix* grey,
                                                         const Box* region,
                                                         std::vector<DetectionBox>* detections) {
  util::Status status;
  {
    kyro::KYROImage frame;
    if (grey != nullptr) {
      Pix* g = const_cast<Pix*>(grey);
      const l_uint32* data = pixGetData(g);
      const int64_t wpl = pixGetWpl(g);
      const int32_t w = PixWidth(grey);
      FillFrame(w, PixHeight(grey), region, &frame_pixels_, &frame,
                [&](int32_t y, uint8_t* row) { GreyBytesOfRow(data + y * wpl, w, row); });
    } else if (!RgbToKYROImage(page, region, &frame_pixels_, &frame)) {
      return Internal("convert to KYROImage failed");
    }
    status = RunFrame(&frame, page, false, detections, 1.0f, 1.0f, nullptr);
  }
  if (frame_pixels_.capacity() > kMaxKeptFrameBytes) std::vector<uint8_t>().swap(frame_pixels_);
  if (status.ok() || status.message() != kArenaFull) return status;
  LOG(INFO) << "Arena full at scale " << 1.0f << "; trying " << kArenaRetryScale;
  if (grey != nullptr) return DetectGray(grey, page, region, kArenaRetryScale, detections, 1);
  PixPtr gray(ConvertRgbToGray(page));
  CHECK_AS(gray != nullptr, "converted_pix != nullptr");
  return DetectGray(gray.get(), page, region, kArenaRetryScale, detections, 1);
}

util::Status GlossarTextDetector::DetectGray(const Pix* gray, const Pix* page, const Box* region,
                                             float scale, std::vector<DetectionBox>* detections,
                                             int first_attempt) {
  for (int attempt = first_attempt;; ++attempt) {
    util::Status status = RunScaledFrame(gray, region, page, scale, detections);
    // The arena's room depends on the page's content as well as its size, so
    // no limit set ahead fits every page: a frame that does not fit is tried
    // again smaller, down to a bounded number of steps.
    if (status.ok() || status.message() != kArenaFull || attempt >= kMaxArenaRetries) {
      return status;
    }
    LOG(INFO) << "Arena full at scale " << scale << "; trying " << scale * kArenaRetryScale;
    scale *= kArenaRetryScale;
  }
}

util::Status GlossarTextDetector::RunScaledFrame(const Pix* gray, const Box* region,
                                                 const Pix* page, float scale,
                                                 std::vector<DetectionBox>* detections) {
  PixPtr scaled(pixClone(const_cast<Pix*>(gray)));
  if (scale != 1.0f) scaled.reset(ScalePixBilinearOrSampled(scaled.get(), false, scale, scale));
  if (scaled == nullptr || PixWidth(scaled.get()) < 1 || PixHeight(scaled.get()) < 1 ||
      PixDepth(scaled.get()) != 8) {
    return Internal("convert to KYROImage failed");
  }
  BoxPtr scaled_region;
  if (region != nullptr) {
    scaled_region.reset(boxTransform(const_cast<Box*>(region), 0, 0, scale, scale));
  }
  util::Status status;
  {
    // The frame ScaleAndPad and PixToKYROImage would make, written once into
    // the kept frame pixels.
    Pix* s = scaled.get();
    const l_uint32* data = pixGetData(s);
    const int64_t wpl = pixGetWpl(s);
    const int32_t w = PixWidth(s);
    kyro::KYROImage frame;
    FillFrame(w, PixHeight(s), scaled_region.get(), &frame_pixels_, &frame,
              [&](int32_t y, uint8_t* row) { GreyBytesOfRow(data + y * wpl, w, row); });
    status = RunFrame(&frame, page, false, detections, scale, 1.0f, s);
  }
  if (frame_pixels_.capacity() > kMaxKeptFrameBytes) std::vector<uint8_t>().swap(frame_pixels_);
  return status;
}

util::Status GlossarTextDetector::RunEngine(const Pix* gray, const Box* region, const Pix* page,
                                            bool attach_crops,
                                            std::vector<DetectionBox>* detections, float scale,
                                            float max_overlap) {
  BoxPtr scaled_region;
  if (region != nullptr) {
    scaled_region.reset(boxTransform(const_cast<Box*>(region), 0, 0, scale, scale));
  }
  kyro::KYROImage image;
  if (!PixToKYROImage(gray, scaled_region.get(), &image)) {
    return Internal("convert to KYROImage failed");
  }
  return RunFrame(&image, page, attach_crops, detections, scale, max_overlap, gray);
}

util::Status GlossarTextDetector::RunFrame(kyro::KYROImage* image, const Pix* page,
                                           bool attach_crops, std::vector<DetectionBox>* detections,
                                           float scale, float max_overlap, const Pix* gray) {
  kyro::OCRMain* ocr = resources_ ? resources_->ocr.get() : nullptr;
  CHECK(ocr != nullptr);
  if (!attach_crops) frame_scale_ = scale;
  ocr->BeginFrame();
  kyro::KYROImage work_image;
  kyro::OCRInput input;
  input.color_image = &work_image;
  input.image = image;
  input.timestamp = 0.0;
  const int32_t rc = ocr->DoOCR(resources_.get(), &input, nullptr, nullptr);
  if (rc != 0) {
    ocr->EndFrame();
    const std::string text = "DoOCR error: " + std::to_string(rc);
    LOG(INFO) << text;
    return Internal(text);
  }
  const int32_t page_w = PixWidth(page), page_h = PixHeight(page);
  std::vector<BoundingBox> raw_lines, glyphs;
  ConvertEngineLines(settings_, ocr->result(), TruncateToInt(page_w * scale),
                     TruncateToInt(page_h * scale), &raw_lines, &glyphs);
  ocr->EndFrame();

  if (settings_.max_raw_line_angle() != 0 && settings_.max_rotated_fraction() != 0 &&
      TooManyRotatedLines(raw_lines, settings_.max_raw_line_angle(),
                          settings_.max_rotated_fraction())) {
    return Internal("rotated lines");
  }
  if (kDumpNuggets) {
    PixPtr drawn(DrawBoxesOnPix(gray != nullptr ? gray : page, glyphs, 2));
    if (drawn != nullptr) DumpDebugPix(drawn.get(), "glossar nuggets", true);
  }
  std::vector<BoundingBox> lines;
  std::vector<std::vector<int32_t>> glyph_indices;
  if (kGroupGlyphs) {
    GroupingSettings grouping;
    grouping.set_vertical_window_factor(settings_.group_setting_1());
    grouping.set_max_diam_ratio(settings_.group_max_diam_ratio());
    grouping.set_max_angle_diff(settings_.group_max_angle_diff());
    grouping.set_max_horizontal_gap(settings_.group_max_horizontal_gap());
    grouping.set_max_area_ratio(settings_.group_max_area_ratio());
    grouping.set_reject_contains(true);
    grouping.set_require_approx_h_align(true);
    grouping.set_reject_zero_with_nonzero_angles(true);
    LayoutUtil::GroupCharBoxesIntoLines(glyphs, grouping, &lines, &glyph_indices);
  } else {
    lines = raw_lines;
  }
  for (BoundingBox& line : lines) {
    if (line.angle() != 0.0f && line.height() != 0 &&
        static_cast<float>(line.width()) / line.height() < settings_.min_rotated_line_aspect()) {
      BlankBoundingBox(&line);
    }
  }
  if (settings_.max_line_angle() != 0 && settings_.max_rotated_fraction() != 0 &&
      TooManyRotatedLines(lines, settings_.max_line_angle(), settings_.max_rotated_fraction())) {
    return Internal("rotated lines");
  }
  if (settings_.duplicate_min_overlap() < 1 && kGroupGlyphs) {
    RemoveDuplicateLines(settings_, glyphs, glyph_indices, &lines);
  }
  if (settings_.merge_lines() && kGroupGlyphs) {
    JoinLetterPieces(glyphs, &lines, &glyph_indices);
    MergeLines(settings_, &lines, &glyph_indices);
    JoinRowPieces(glyphs, &lines, &glyph_indices);
    JoinMarksToLines(glyphs, &lines, &glyph_indices);
    JoinTiltedPieces(glyphs, &lines, &glyph_indices);
  }
  if (kGroupGlyphs) FitLinesToBodies(glyphs, glyph_indices, &lines);

  BoxaPtr existing(boxaCreate(static_cast<int>(detections->size())));
  for (const DetectionBox& d : *detections) {
    BoundingBox b = d.box();
    ScaleBoundingBox(&b, scale, scale);
    Box* box = BoundingBoxToBox(b);
    if (box != nullptr) boxaAddBox(existing.get(), box, L_INSERT);
  }
  const int32_t speck_height = SpeckLineHeight(lines, glyph_indices);
  for (size_t i = 0; i < lines.size(); ++i) {
    const BoundingBox& line = lines[i];
    if (line.left() < 0 || line.top() < 0 || line.width() < 1 || line.height() < 1) continue;
    if (kGroupGlyphs && i < glyph_indices.size() && glyph_indices[i].size() < kMinGlyphsOfALine &&
        line.height() < speck_height) {
      continue;
    }
    BoundingBox box = line;
    ScaleBoundingBox(&box, 1.0f / scale, 1.0f / scale);
    if (box.width() < 1 || box.height() < 1) continue;
    if (settings_.min_line_height() >= 1 && box.height() < settings_.min_line_height()) continue;
    if (settings_.min_line_aspect() > 0 &&
        settings_.min_line_aspect() * box.height() > box.width()) {
      continue;
    }
    float k = settings_.pad_x_factor();
    if (settings_.pad_x_aspect_factor() > 0) {
      k = std::clamp(settings_.pad_x_aspect_factor() * box.width() / box.height(),
                     settings_.pad_x_min_factor(), settings_.pad_x_max_factor());
    }
    // Pads come from configuration floats: saturate (NaN gives no pad).
    // A negative factor shrinks the line, but never below one pixel (the
    // box helpers treat an empty box as a broken invariant).
    const int32_t px = std::max(RoundHalfEvenToInt(k * box.height()), -((box.width() - 1) / 2));
    const int32_t py = std::max(RoundHalfEvenToInt(settings_.pad_y_factor() * box.height()),
                                -((box.height() - 1) / 2));
    ExtendBoundingBoxInImage(page_w, page_h, px, py, &box);
    DetectionBox detection;
    *detection.mutable_box() = box;
    if (kGroupGlyphs) {
      CHECK_AS(i < glyph_indices.size(), "i < char_detection_mapping.size()");
      for (int32_t g : glyph_indices[i]) {
        if (g < 0 || static_cast<size_t>(g) >= glyphs.size()) continue;
        BoundingBox* member = detection.add_nuggets();
        *member = glyphs[g];
        ScaleBoundingBox(member, 1.0f / scale, 1.0f / scale);
      }
    }
    BoundingBox at_scale = box;
    ScaleBoundingBox(&at_scale, scale, scale);
    BoxPtr scaled_box(BoundingBoxToBox(at_scale));
    if (max_overlap < 1.0f && scaled_box != nullptr &&
        MaxBoxOverlapToBoundingRatio(scaled_box.get(), existing.get()) > max_overlap) {
      continue;
    }
    detection.set_confidence(1.0f);
    if (attach_crops) {
      PixPtr crop(scaled_box ? pixClipRectangle(const_cast<Pix*>(gray), scaled_box.get(), nullptr)
                             : nullptr);
      if (crop == nullptr) {
        LOG(ERROR) << "Cannot crop box " << i;
      } else {
        DetectionUtil::SerializePix(crop.get(), 0, &detection);
      }
    }
    detections->push_back(std::move(detection));
  }
  return util::Status();
}

REGISTER_TEXT_DETECTOR(GlossarTextDetector, "./ocr/scene/detection/glossar_text_detector");

}  // namespace scene
}  // namespace ocr
