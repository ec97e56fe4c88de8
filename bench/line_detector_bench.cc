// The line-detector engine on a 1920 x 1080 text page drawn with leptonica's
// bitmap fonts, each stage against a well-known library doing the same job
// and against memcpy of the page (the ratio of times says how many page
// copies a stage costs):
//   Blur3x3           vs pixBlockconvGray 3 x 3
//   BlockMinMax       vs pixScaleGrayMinMax 4 x 4, min and max
//   LevelImage        vs pixContrastNorm (local min/max normalisation)
//   ThresholdToBits   vs pixThresholdToBinary (the engine packs two images)
//   FindComponents    vs pixConnCompBB and cv::connectedComponentsWithStats,
//                     8-connected (the engine's time includes restoring the
//                     consumed bit image)
#include <leptonica/allheaders.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/line_detector/flood_fill.h"
#include "ocr/scene/line_detector/image_kernels.h"
#include "ocr/scene/line_detector/testing/test_page.h"

namespace {

using kyro::BitImage;
using kyro::ByteImage;

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// The page and the engine's chain up to the bit images, made once.
struct Page {
  Page() : arena(256 << 20), ref{&arena, 0} {
    pix = kyro::testing::DrawTextPage(kWidth, kHeight, 5);
    gray = kyro::testing::PixToByteImage(pix, &gray_bytes);
    ByteImage::Init(&blurred, kWidth, kHeight, &ref);
    kyro::Blur3x3(gray, &blurred);
    kyro::BlockMinMax(blurred, 4, 4, &min4, &max4, &ref);
    kyro::MinMaxPyramid2x2(*max4, *min4, &max8, &min8, &ref);
    ByteImage::Init(&level, kWidth, kHeight, &ref);
    ByteImage::Init(&inverted, kWidth, kHeight, &ref);
    kyro::LevelImage(blurred, 8, 8, *min8, *max8, &level, &inverted, 128);
    BitImage::Init(&dark, kWidth, kHeight, &ref);
    BitImage::Init(&light, kWidth, kHeight, &ref);
    kyro::ThresholdToBits(&dark, level, inverted, &light);
    level_pix = kyro::testing::ByteImageToPix(level);
    // leptonica's foreground is set bits, the engine's clear bits.
    dark_pix = pixThresholdToBinary(level_pix, 128);
    dark_mat = cv::Mat(kHeight, kWidth, CV_8U);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        dark_mat.at<uint8_t>(y, x) = kyro::testing::EngineBit(dark, x, y) ? 0 : 255;
      }
    }
  }
  ~Page() {
    pixDestroy(&pix);
    pixDestroy(&level_pix);
    pixDestroy(&dark_pix);
  }

  kyro::MemStack arena;
  kyro::MemStackRef ref;
  PIX* pix = nullptr;
  kyro::testing::AlignedBytes gray_bytes;
  ByteImage gray, blurred, level, inverted;
  ByteImage *min4 = nullptr, *max4 = nullptr, *min8 = nullptr, *max8 = nullptr;
  BitImage dark, light;
  PIX* level_pix = nullptr;
  PIX* dark_pix = nullptr;
  cv::Mat dark_mat;
};

Page& GetPage() {
  static Page* page = new Page();
  return *page;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

void BM_Memcpy(benchmark::State& state) {
  Page& p = GetPage();
  std::vector<uint8_t> out(kPixels);
  for (auto _ : state) {
    std::memcpy(out.data(), p.gray.data, kPixels);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Finish(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_Blur3x3(benchmark::State& state) {
  Page& p = GetPage();
  kyro::testing::AlignedBytes out(kPixels);
  ByteImage dst;
  ByteImage::View(&dst, out.data(), kWidth, kHeight);
  for (auto _ : state) {
    kyro::Blur3x3(p.gray, &dst);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state);
}
BENCHMARK(BM_Blur3x3)->Unit(benchmark::kMicrosecond);

void BM_LeptBlockconvGray3x3(benchmark::State& state) {
  Page& p = GetPage();
  for (auto _ : state) {
    PIX* out = pixBlockconvGray(p.pix, nullptr, 1, 1);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  Finish(state);
}
BENCHMARK(BM_LeptBlockconvGray3x3)->Unit(benchmark::kMicrosecond);

void BM_BlockMinMax(benchmark::State& state) {
  Page& p = GetPage();
  for (auto _ : state) {
    p.arena.PushMark(1);
    kyro::MemStackRef top{&p.arena, 1};
    ByteImage *mn, *mx;
    kyro::BlockMinMax(p.blurred, 4, 4, &mn, &mx, &top);
    benchmark::DoNotOptimize(mn);
    p.arena.PopMark(1);
  }
  Finish(state);
}
BENCHMARK(BM_BlockMinMax)->Unit(benchmark::kMicrosecond);

void BM_LeptScaleGrayMinMax(benchmark::State& state) {
  Page& p = GetPage();
  for (auto _ : state) {
    PIX* mn = pixScaleGrayMinMax(p.pix, 4, 4, L_CHOOSE_MIN);
    PIX* mx = pixScaleGrayMinMax(p.pix, 4, 4, L_CHOOSE_MAX);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
    pixDestroy(&mn);
    pixDestroy(&mx);
  }
  Finish(state);
}
BENCHMARK(BM_LeptScaleGrayMinMax)->Unit(benchmark::kMicrosecond);

void BM_LevelImage(benchmark::State& state) {
  Page& p = GetPage();
  kyro::testing::AlignedBytes a(kPixels), b(kPixels);
  ByteImage level, inverted;
  ByteImage::View(&level, a.data(), kWidth, kHeight);
  ByteImage::View(&inverted, b.data(), kWidth, kHeight);
  for (auto _ : state) {
    kyro::LevelImage(p.blurred, 8, 8, *p.min8, *p.max8, &level, &inverted, 128);
    benchmark::DoNotOptimize(a.data());
  }
  Finish(state);
}
BENCHMARK(BM_LevelImage)->Unit(benchmark::kMicrosecond);

void BM_LeptContrastNorm(benchmark::State& state) {
  Page& p = GetPage();
  for (auto _ : state) {
    PIX* out = pixContrastNorm(nullptr, p.pix, 8, 8, 62, 1, 1);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  Finish(state);
}
BENCHMARK(BM_LeptContrastNorm)->Unit(benchmark::kMicrosecond);

void BM_ThresholdToBits(benchmark::State& state) {
  Page& p = GetPage();
  for (auto _ : state) {
    kyro::ThresholdToBits(&p.dark, p.level, p.inverted, &p.light);
    benchmark::DoNotOptimize(p.dark.words);
  }
  Finish(state);
}
BENCHMARK(BM_ThresholdToBits)->Unit(benchmark::kMicrosecond);

void BM_LeptThresholdToBinary(benchmark::State& state) {
  Page& p = GetPage();
  for (auto _ : state) {
    PIX* out = pixThresholdToBinary(p.level_pix, 128);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  Finish(state);
}
BENCHMARK(BM_LeptThresholdToBinary)->Unit(benchmark::kMicrosecond);

void BM_FindComponents(benchmark::State& state) {
  Page& p = GetPage();
  const size_t words = static_cast<size_t>(kWidth / 32) * kHeight;
  std::vector<uint32_t> pristine(p.dark.words, p.dark.words + words);
  kyro::MemStack arena(sizeof(kyro::Glyph) * kyro::GlyphPool::kCapacity + (64 << 20));
  kyro::MemStackRef ref{&arena, 0};
  kyro::GlyphPool pool;
  pool.Init(static_cast<kyro::Glyph*>(
      ref.AllocAligned(sizeof(kyro::Glyph) * kyro::GlyphPool::kCapacity)));
  std::vector<int32_t> points(3 * kPixels);
  BitImage bits = p.dark;
  std::vector<uint32_t> work(words);
  bits.words = work.data();
  bits.arena = &ref;
  int64_t glyphs = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), words * 4);
    arena.PushMark(0);
    pool.Clear();
    int32_t count = 0, thin = 0, w1 = 0, w2 = 0;
    kyro::FindComponents(&bits, {0, 0, kWidth, kHeight}, points.data(),
                         static_cast<int32_t>(points.size()), &count, &pool, 1, &thin, &w1, &w2,
                         1 << 20);
    glyphs = static_cast<int64_t>(pool.Size());
    arena.PopMark(0);
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  Finish(state);
}
BENCHMARK(BM_FindComponents)->Unit(benchmark::kMicrosecond);

void BM_LeptConnCompBB(benchmark::State& state) {
  Page& p = GetPage();
  int64_t boxes = 0;
  for (auto _ : state) {
    BOXA* boxa = pixConnCompBB(p.dark_pix, 8);
    boxes = boxaGetCount(boxa);
    boxaDestroy(&boxa);
  }
  state.counters["components"] = static_cast<double>(boxes);
  Finish(state);
}
BENCHMARK(BM_LeptConnCompBB)->Unit(benchmark::kMicrosecond);

void BM_OpenCvConnectedComponents(benchmark::State& state) {
  Page& p = GetPage();
  cv::Mat labels, stats, centroids;
  int n = 0;
  for (auto _ : state) {
    n = cv::connectedComponentsWithStats(p.dark_mat, labels, stats, centroids, 8, CV_32S);
    benchmark::DoNotOptimize(stats.data);
  }
  state.counters["components"] = n - 1;
  Finish(state);
}
BENCHMARK(BM_OpenCvConnectedComponents)->Unit(benchmark::kMicrosecond);

}  // namespace
