// The line-detector text detector on a generated 1920 x 1080 colour page,
// split into its stages (grey conversion and padding, one engine frame,
// glyph grouping, line padding) and whole, against memcpy of the page; the
// engine frame of the colour page made in one pass against the three steps
// of the grey road; and the affine warp of a 5-degree line crop against
// OpenCV's warpAffine of the same crop. Ratios: stage time over the
// reference's time.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ocr/scene/detection/anigauss/affine_warp.h"
#include "ocr/scene/detection/glossar_lines.h"
#include "ocr/scene/detection/glossar_text_detector.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/testing/page_builder.h"

namespace ocr {
namespace scene {
namespace {

const char* const kSentences[] = {"The quick brown fox jumps over the lazy dog",
                                  "Pack my box with five dozen liquor jugs",
                                  "How vexingly quick daft zebras jump"};

// The colour page: dark blue text on a light ground.
Pix* ColourPage() {
  static Pix* page = [] {
    auto font = testing::TextRenderer::Open(testing::kDejaVuSansPath, 28);
    testing::Page grey(1920, 1080, 235);
    for (int i = 0; i < 24; ++i) {
      grey.AddLine(*font, kSentences[i % 3], 60 + (i % 2) * 960, 60 + (i / 2) * 84, 30);
    }
    Pix* colour = pixConvert8To32(grey.pix());
    pixMultConstantColor(colour, 0.8f, 0.9f, 1.0f);
    return colour;
  }();
  return page;
}

std::string Settings() {
  GlossarDetectorSettings s;
  return s.SerializeAsString();
}

void BM_Memcpy(benchmark::State& state) {
  Pix* page = ColourPage();
  const size_t bytes = 4u * pixGetWpl(page) * pixGetHeight(page);
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), pixGetData(page), bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Memcpy);

void BM_Conversion(benchmark::State& state) {
  Pix* page = ColourPage();
  for (auto _ : state) {
    PixPtr gray(ConvertRgbToGray(page));
    PixPtr padded(GlossarTextDetector::ScaleAndPad(gray.get(), 1.0f));
    benchmark::DoNotOptimize(padded.get());
  }
}
BENCHMARK(BM_Conversion);

// The engine frame of the colour page at full size: the grey road's three
// steps (grey image, padded copy, engine image), each into fresh memory, as
// they ran for every page, against the one pass into a buffer kept from page
// to page that a colour page now takes.
void BM_FrameInThreeSteps(benchmark::State& state) {
  Pix* page = ColourPage();
  for (auto _ : state) {
    PixPtr gray(ConvertRgbToGray(page));
    PixPtr padded(GlossarTextDetector::ScaleAndPad(gray.get(), 1.0f));
    kyro::KYROImage image;
    GlossarTextDetector::PixToKYROImage(padded.get(), nullptr, &image);
    benchmark::DoNotOptimize(image.GetPlane(0));
  }
}
BENCHMARK(BM_FrameInThreeSteps);

void BM_FrameInOnePass(benchmark::State& state) {
  Pix* page = ColourPage();
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    kyro::KYROImage image;
    GlossarTextDetector::RgbToKYROImage(page, nullptr, &pixels, &image);
    benchmark::DoNotOptimize(image.GetPlane(0));
  }
}
BENCHMARK(BM_FrameInOnePass);

struct Engine {
  kyro::OCRResources resources;
  PixPtr gray;
  kyro::KYROImage image;
  Engine() {
    GlossarTextDetector::SetUpGlossarEngine(&resources, false, "en", 67108864);
    PixPtr g(ConvertRgbToGray(ColourPage()));
    gray.reset(GlossarTextDetector::ScaleAndPad(g.get(), 1.0f));
    GlossarTextDetector::PixToKYROImage(gray.get(), nullptr, &image);
  }
  // One frame; the glyph boxes when `glyphs` is given.
  void Frame(std::vector<BoundingBox>* glyphs) {
    kyro::OCRMain* ocr = resources.ocr.get();
    ocr->BeginFrame();
    kyro::KYROImage work;
    kyro::OCRInput input;
    input.color_image = &work;
    input.image = &image;
    ocr->DoOCR(&resources, &input, nullptr, nullptr);
    if (glyphs != nullptr) {
      std::vector<BoundingBox> lines;
      ConvertEngineLines(GlossarDetectorSettings(), ocr->result(), 1920, 1080, &lines, glyphs);
    }
    ocr->EndFrame();
  }
};

void BM_EngineFrame(benchmark::State& state) {
  Engine engine;
  for (auto _ : state) engine.Frame(nullptr);
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMillisecond);

GroupingSettings Grouping() {
  const GlossarDetectorSettings s;
  GroupingSettings g;
  g.set_vertical_window_factor(s.group_setting_1());
  g.set_max_diam_ratio(s.group_max_diam_ratio());
  g.set_max_angle_diff(s.group_max_angle_diff());
  g.set_reject_contains(true);
  g.set_require_approx_h_align(true);
  g.set_reject_zero_with_nonzero_angles(true);
  return g;
}

void BM_Grouping(benchmark::State& state) {
  Engine engine;
  std::vector<BoundingBox> glyphs;
  engine.Frame(&glyphs);
  const GroupingSettings g = Grouping();
  for (auto _ : state) {
    std::vector<BoundingBox> lines;
    std::vector<std::vector<int32_t>> indices;
    LayoutUtil::GroupCharBoxesIntoLines(glyphs, g, &lines, &indices);
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["glyphs"] = glyphs.size();
}
BENCHMARK(BM_Grouping);

void BM_Padding(benchmark::State& state) {
  Engine engine;
  std::vector<BoundingBox> glyphs, lines;
  std::vector<std::vector<int32_t>> indices;
  engine.Frame(&glyphs);
  LayoutUtil::GroupCharBoxesIntoLines(glyphs, Grouping(), &lines, &indices);
  for (auto _ : state) {
    for (const BoundingBox& line : lines) {
      BoundingBox box = line;
      ExtendBoundingBoxInImage(1920, 1080, line.height() / 2, line.height() / 4, &box);
      benchmark::DoNotOptimize(box);
    }
  }
  state.counters["lines"] = lines.size();
}
BENCHMARK(BM_Padding);

void BM_Detect(benchmark::State& state) {
  std::unique_ptr<TextDetector> d(TextDetector::Create("GlossarTextDetector", Settings(), nullptr));
  for (auto _ : state) {
    std::vector<DetectionBox> detections;
    d->Detect(ColourPage(), nullptr, &detections);
    benchmark::DoNotOptimize(detections.data());
  }
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

// The hull of a 600 x 40 line at 5 degrees, and the warp matrix onto it.
struct LineCrop {
  std::vector<uint8_t> src;
  anigauss::GrayImage view;
  anigauss::AffineMatrix m;
  LineCrop() {
    PixPtr gray(ConvertRgbToGray(ColourPage()));
    Box* hull = boxCreate(50, 40, 600, 100);
    anigauss::PixRegionToGrayImage(gray.get(), hull, &src, &view);
    boxDestroy(&hull);
    const float t = 5.0f * 3.14159265f / 180;
    m.m00 = std::cos(t);
    m.m01 = -std::sin(t);
    m.m10 = std::sin(t);
    m.m11 = std::cos(t);
    m.tx = 10;
    m.ty = 5;
  }
};

void BM_WarpAffine(benchmark::State& state) {
  LineCrop crop;
  std::vector<uint8_t> out(600 * 40);
  anigauss::GrayImage dst{out.data(), 600, 40, 1, 600};
  for (auto _ : state) {
    anigauss::WarpAffine(crop.m, anigauss::WarpParams(), crop.view, &dst);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WarpAffine);

void BM_CvWarpAffine(benchmark::State& state) {
  LineCrop crop;
  cv::Mat in(crop.view.height, crop.view.width, CV_8UC1, crop.src.data());
  cv::Mat m = (cv::Mat_<double>(2, 3) << crop.m.m00, crop.m.m01, crop.m.tx, crop.m.m10, crop.m.m11,
               crop.m.ty);
  cv::Mat out;
  for (auto _ : state) {
    cv::warpAffine(in, out, m, cv::Size(600, 40), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CvWarpAffine);

}  // namespace
}  // namespace scene
}  // namespace ocr
