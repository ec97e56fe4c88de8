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
// and whole mode-1 frames on FreeType pages of the shared page builder
// (about 40 lines of 24-pixel Latin text at 1920 x 1080 and at 1280 x 720,
// and a page of Chinese lines), with the components step alone so that
// line building and the filters are the difference (and each alone),
// against leptonica's page segmentation of the thresholded page
// (pixGetRegionsBinary) and its 8-connected components (pixConnCompBB);
// the Paired rows time the Latin frame and its components step each
// alternately with its leptonica peer in one loop and report the ratio.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/paired_timing.h"
#include "benchmark/benchmark.h"
#include "ocr/scene/line_detector/flood_fill.h"
#include "ocr/scene/line_detector/image_kernels.h"
#include "ocr/scene/line_detector/kyro_image.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/line_detector/testing/test_page.h"
#include "ocr/scene/testing/page_builder.h"

namespace {

using kyro::BitImage;
using kyro::ByteImage;

// Times the stages of a text-line detector one by one, then whole frames, beside library routines
// doing comparable work. Stage benchmarks share one Page, whose constructor runs the chain once,
// so a stage reads stored output of the stage before it and is timed alone. Whole-frame,
// components and line benchmarks draw their own pages through FramePage and rebuild the engine's
// per-frame state on every pass. Since the shared Page lives across benchmarks, code that writes
// to it must leave the same contents behind. Pages, engines and buffers are set up ahead of the
// timed loops.
constexpr int32_t kWidth = 1920, kHeight = 1080;
// 2,073,600 pixels, which at one byte per pixel is also the byte count of the grey page. The
// braces make the product 64-bit.
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// The page and the engine's chain up to the bit images, made once.
struct Page {
  // The order is fixed by the data: blur, block extremes, levelling, then thresholding, each
  // reading what the step before it wrote. ref needs the address of arena, so arena must stay
  // declared before it.
  Page() : arena(256 << 20), ref{&arena, 0} {
    pix = kyro::testing::DrawTextPage(kWidth, kHeight, 5);
    gray = kyro::testing::PixToByteImage(pix, &gray_bytes);
    ByteImage::Init(&blurred, kWidth, kHeight, &ref);
    kyro::Blur3x3(gray, &blurred);
    kyro::BlockMinMax(blurred, 4, 4, &min4, &max4, &ref);
    // Takes max before min, both in and out, the reverse of BlockMinMax; swapped arguments would
    // still compile. Joining 2 x 2 of the 4 x 4 blocks gives the 8 x 8 blocks that LevelImage is
    // told about below: 1920 x 1080 becomes 480 x 270, then 240 x 135.
    kyro::MinMaxPyramid2x2(*max4, *min4, &max8, &min8, &ref);
    ByteImage::Init(&level, kWidth, kHeight, &ref);
    ByteImage::Init(&inverted, kWidth, kHeight, &ref);
    kyro::LevelImage(blurred, 8, 8, *min8, *max8, &level, &inverted, 128);
    BitImage::Init(&dark, kWidth, kHeight, &ref);
    BitImage::Init(&light, kWidth, kHeight, &ref);
    kyro::ThresholdToBits(&dark, level, inverted, &light);
    // Leptonica gets the engine's own levelled image, so both thresholding rows and both component
    // peers start from the same grey values.
    level_pix = kyro::testing::ByteImageToPix(level);
    // leptonica's foreground is set bits, the engine's clear bits.
    dark_pix = pixThresholdToBinary(level_pix, 128);
    // OpenCV treats non-zero bytes as foreground, so a clear engine bit becomes 255 and a set one
    // 0. Without this flip it would label the background.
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

  // ref and the images made through it point into this arena, so a Page must stay where it was
  // built and the arena must outlive them.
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
  // Built on the first call and never deleted, so the page stays valid until the process ends.
  // Callers fetch it before their loop, which keeps the drawing and the kernel chain out of the
  // timings.
  static Page* page = new Page();
  return *page;
}

// Counts page pixels whatever a stage really reads or writes, so rates compare directly with
// BM_Memcpy. For example, 1,000 iterations report 2,073,600,000 bytes, even for BlockMinMax with
// its much smaller outputs.
void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

void BM_Memcpy(benchmark::State& state) {
  Page& p = GetPage();
  std::vector<uint8_t> out(kPixels);
  for (auto _ : state) {
    std::memcpy(out.data(), p.gray.data, kPixels);
    benchmark::DoNotOptimize(out.data());
    // DoNotOptimize only lets the pointer escape; the clobber makes the compiler assume the copied
    // bytes are read, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  Finish(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_Blur3x3(benchmark::State& state) {
  Page& p = GetPage();
  kyro::testing::AlignedBytes out(kPixels);
  ByteImage dst;
  // The view writes into one buffer allocated before the loop, so this row times the kernel alone.
  // The leptonica row below also pays for creating and destroying its output on every pass.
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
    // The two ones are half-widths: 2 x 1 + 1 = 3 pixels each way. With no accumulator passed in,
    // leptonica builds one inside the timed call.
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
    // The mark pair gives back the two small images after each pass; otherwise the shared arena
    // would fill up as iterations mount. Slot 1 keeps them apart from the Page's own images, which
    // were allocated through slot 0 and are still needed.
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
    // Leptonica needs one pass over the page for the minimum and another for the maximum, while
    // the engine's call returns both. Their sum is the fair figure to compare.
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
  // Private output buffers leave the Page's level and inverted images alone, as the thresholding
  // benchmark reads those.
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
    // Tiles are 8 x 8 like the engine's blocks. A tile whose max and min differ by less than 62
    // counts as low in contrast, and the last two arguments are smoothing half-widths. The null
    // destination asks for a new image each time.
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
    // Overwrites the Page's own bit images, but with the same inputs as in the constructor, so
    // BM_FindComponents finds the same bits whether or not this benchmark ran first.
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
  // One bit per pixel in 32-bit words: 60 words a row, 64,800 in all. The division is exact only
  // because the width is a multiple of 32; another width would lose the end of each row.
  const size_t words = static_cast<size_t>(kWidth / 32) * kHeight;
  // FindComponents consumes the bits it is given, so this untouched copy refills the work buffer
  // before each pass. Without it, the second pass would search an already emptied image.
  std::vector<uint32_t> pristine(p.dark.words, p.dark.words + words);
  // Room for a full pool of glyphs plus 64 MiB for what the search itself allocates.
  kyro::MemStack arena(sizeof(kyro::Glyph) * kyro::GlyphPool::kCapacity + (64 << 20));
  kyro::MemStackRef ref{&arena, 0};
  kyro::GlyphPool pool;
  pool.Init(static_cast<kyro::Glyph*>(
      ref.AllocAligned(sizeof(kyro::Glyph) * kyro::GlyphPool::kCapacity)));
  std::vector<int32_t> points(3 * kPixels);
  // Takes the dimensions from the Page's image, then redirects words and arena to local ones, so
  // the search eats the work buffer and not the shared page.
  BitImage bits = p.dark;
  std::vector<uint32_t> work(words);
  bits.words = work.data();
  bits.arena = &ref;
  int64_t glyphs = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), words * 4);
    // Set after the glyph array was allocated, so the pop at the end of the pass releases only
    // that pass's memory and the pool's storage survives. The pool itself is emptied by Clear.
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
  // Declared outside the loop so that OpenCV reuses the matrices after the first pass, since their
  // size and type do not change.
  cv::Mat labels, stats, centroids;
  int n = 0;
  for (auto _ : state) {
    n = cv::connectedComponentsWithStats(p.dark_mat, labels, stats, centroids, 8, CV_32S);
    benchmark::DoNotOptimize(stats.data);
  }
  // OpenCV counts the background as label 0, so a return of 1,201 means 1,200 components.
  state.counters["components"] = n - 1;
  Finish(state);
}
BENCHMARK(BM_OpenCvConnectedComponents)->Unit(benchmark::kMicrosecond);

// FreeType pages for the whole-frame runs.
using ocr::scene::testing::TextRenderer;

const char* const kLatinText[] = {"The quick brown fox jumps over the lazy dog near the river bank",
                                  "Pack my box with five dozen liquor jugs while zebras graze",
                                  "How vexingly quick daft zebras jump when wizards box the fog",
                                  "Sphinx of black quartz judge my vow to keep the old flame"};
const char* const kChineseText[] = {"我们在这里学习中文今天天气很好",
                                    "这本书非常有意思他们明天去北京"};

// A width x height page of 24-pixel Latin lines (two columns on a page 1920
// wide) or of 32-pixel Chinese lines, as many as fit.
PIX* FramePage(int32_t width, int32_t height, bool cjk) {
  // The two scripts differ in font, size, spacing and column count; the placing loop is shared.
  // The caller owns the returned image and must destroy it.
  auto font = TextRenderer::Open(
      cjk ? ocr::scene::testing::kWqyZenHeiPath : ocr::scene::testing::kDejaVuSansPath,
      cjk ? 32 : 24);
  ocr::scene::testing::Page page(width, height, 235);
  // Integer arithmetic, multiplying first: a line height of 28 gives 28 x 5 / 4 = 35 for Latin,
  // and 38 gives 38 x 3 / 2 = 57 for Chinese.
  const int32_t step = font->line_height() * (cjk ? 3 : 5) / (cjk ? 2 : 4);
  // 1920 gives two columns and 1280 gives one. A page narrower than 960 would give zero, which the
  // max in the loop raises to one.
  const int32_t columns = cjk ? 1 : width / 960;
  for (int32_t c = 0; c < std::max(columns, 1); ++c) {
    // y is the baseline, so the first one lies an ascent below the 20-pixel margin. The loop stops
    // while a full step is still left under the last line, so no text is cut off at the bottom.
    for (int32_t i = 0, y = 20 + font->ascent(); y + step < height; ++i, y += step) {
      // Adding the column number shifts the choice, so neighbouring columns show different
      // sentences at the same height: row 0 takes text 0 on the left and text 1 on the right.
      std::string text = cjk ? kChineseText[i % 2] : kLatinText[(i + c) % 4];
      page.AddLine(*font, text, 20 + c * 960, y, 25);
    }
  }
  // The clone adds a reference, so the image outlives the local page object that drew it.
  return pixClone(page.pix());
}

struct Frame {
  explicit Frame(PIX* pix) : lines(0) {
    const int32_t w = pixGetWidth(pix), h = pixGetHeight(pix);
    image.Create(w, h, kyro::kFormatGray8);
    for (int32_t y = 0; y < h; ++y) {
      const l_uint32* row = pixGetData(pix) + y * pixGetWpl(pix);
      // Leptonica packs pixels into 32-bit words whose byte order depends on the machine, so
      // GET_DATA_BYTE is needed instead of a row copy. The target rows are packed without padding:
      // x = 5, y = 2 at width 1920 lands at 3,845.
      for (int32_t x = 0; x < w; ++x) image.GetPlane(0)->data[y * w + x] = GET_DATA_BYTE(row, x);
    }
    original.assign(image.GetPlane(0)->data, image.GetPlane(0)->data + int64_t{w} * h);
  }
  // One frame on `engine`; the page is restored first (blur passes may
  // overwrite it).
  int32_t Run(kyro::OCRResources* resources) {
    // This copy falls inside the timed part, so a frame's time includes one memcpy of the page.
    std::memcpy(image.GetPlane(0)->data, original.data(), original.size());
    kyro::OCRInput in;
    in.image = &image;
    resources->ocr->BeginFrame();
    const int32_t status = resources->ocr->DoOCR(resources, &in, nullptr, nullptr);
    // The line count is taken while the frame is still open; nothing here touches the result after
    // EndFrame.
    lines = resources->ocr->result()->lines.size();
    resources->ocr->EndFrame();
    return status;
  }
  kyro::KYROImage image;
  std::vector<uint8_t> original;
  size_t lines;
};

// One engine and one memory stack serve all iterations, so later frames run on an engine that has
// already seen the page. The stack is attached as a raw pointer, and the shared pointer in
// resources keeps it alive.
void RunFrames(benchmark::State& state, int32_t width, int32_t height, bool cjk) {
  PIX* pix = FramePage(width, height, cjk);
  Frame frame(pix);
  pixDestroy(&pix);
  kyro::InitEngineClock();
  kyro::OCRConfig config;
  config.language = cjk ? "zh" : "en";
  kyro::OCRResources resources;
  resources.mem_stack = std::make_shared<kyro::MemStack>(int64_t{67108864});
  resources.ocr = std::make_shared<kyro::OCRMain>(config);
  resources.ocr->AttachMemStack(resources.mem_stack.get());
  for (auto _ : state) {
    if (frame.Run(&resources) != 0) state.SkipWithError("DoOCR failed");
  }
  state.counters["lines"] = static_cast<double>(frame.lines);
  // The cast comes first so that the whole product is 64-bit; 1,100 frames of 1920 x 1088 already
  // exceed a 32-bit int.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

// The page is really 1088 rows high, or 34 x 32, despite the 1080 in the name, and the byte rate
// counts those 1088 rows. The smaller page likewise has 736 rows.
void BM_FrameLatin1920x1080(benchmark::State& state) { RunFrames(state, 1920, 1088, false); }
BENCHMARK(BM_FrameLatin1920x1080)->Unit(benchmark::kMillisecond);
void BM_FrameLatin1280x720(benchmark::State& state) { RunFrames(state, 1280, 736, false); }
BENCHMARK(BM_FrameLatin1280x720)->Unit(benchmark::kMillisecond);
void BM_FrameChinese1920x1080(benchmark::State& state) { RunFrames(state, 1920, 1088, true); }
BENCHMARK(BM_FrameChinese1920x1080)->Unit(benchmark::kMillisecond);

// The components step of the same Latin frame alone: min/max pyramid,
// levelling, thresholding and the flood fill of both polarities.
struct FrameComponents {
  FrameComponents() : arena(256 << 20), ref{&arena, 0} {
    PIX* pix = FramePage(1920, 1088, false);
    gray = kyro::testing::PixToByteImage(pix, &bytes);
    pixDestroy(&pix);
    pool.Init(static_cast<kyro::Glyph*>(ref.AllocAligned(sizeof(kyro::Glyph) * 32768)));
    // Placed after the glyph storage, which therefore survives each Run, and needed here because
    // Run begins with a pop.
    arena.PushMark(0);
  }
  // Releases the previous pass at its start and not its own at the end, so the pool can still be
  // counted after the last iteration. The image allocations and the new finder are part of the
  // measured time.
  void Run() {
    arena.PopMark(0);
    arena.PushMark(0);
    pool.Clear();
    kyro::OCRResult result(ref);
    // No BeginFrame runs on this path, so the threshold has to be set by hand.
    result.contrast_threshold = 128;
    ByteImage spare, level, inverted;
    BitImage dark, light;
    ByteImage::Init(&spare, gray.width, gray.height, &ref);
    ByteImage::Init(&level, gray.width, gray.height, &ref);
    ByteImage::Init(&inverted, gray.width, gray.height, &ref);
    BitImage::Init(&dark, gray.width, gray.height, &ref);
    BitImage::Init(&light, gray.width, gray.height, &ref);
    std::unique_ptr<kyro::LineFinder> finder(new kyro::LineFinder());
    finder->frame_alloc = &ref;
    finder->gray = &gray;
    finder->gray_spare = &spare;
    uint8_t retry = 0;
    finder->ExtractComponents(&result, &dark, &light, &level, &inverted, &pool, 0, &retry);
    benchmark::DoNotOptimize(pool.next);
  }

  kyro::MemStack arena;
  kyro::MemStackRef ref;
  kyro::testing::AlignedBytes bytes;
  ByteImage gray;
  kyro::GlyphPool pool;
};

void BM_FrameComponentsLatin1920x1080(benchmark::State& state) {
  std::unique_ptr<FrameComponents> step(new FrameComponents());
  for (auto _ : state) step->Run();
  state.counters["components"] = static_cast<double>(step->pool.Size());
}
BENCHMARK(BM_FrameComponentsLatin1920x1080)->Unit(benchmark::kMillisecond);

// leptonica's page segmentation (halftone, text line and text block masks)
// of the same page thresholded at mid-grey.
void BM_LeptGetRegionsBinary(benchmark::State& state) {
  PIX* pix = FramePage(1920, 1088, false);
  // Thresholded once, outside the loop, so the peer is timed on ready-made bits, whereas the
  // engine's rows include their own levelling and thresholding.
  PIX* binary = pixThresholdToBinary(pix, 128);
  for (auto _ : state) {
    // Starting from null lets the destroy calls below pass over any mask that was not produced.
    PIX *halftone = nullptr, *lines = nullptr, *blocks = nullptr;
    pixGetRegionsBinary(binary, &halftone, &lines, &blocks, nullptr);
    pixDestroy(&halftone);
    pixDestroy(&lines);
    pixDestroy(&blocks);
  }
  pixDestroy(&binary);
  pixDestroy(&pix);
}
BENCHMARK(BM_LeptGetRegionsBinary)->Unit(benchmark::kMillisecond);

void BM_LeptConnCompBBFramePage(benchmark::State& state) {
  PIX* pix = FramePage(1920, 1088, false);
  PIX* binary = pixThresholdToBinary(pix, 128);
  l_int32 n = 0;
  for (auto _ : state) {
    BOXA* boxes = pixConnCompBB(binary, 8);
    n = boxaGetCount(boxes);
    boxaDestroy(&boxes);
  }
  state.counters["components"] = n;
  pixDestroy(&binary);
  pixDestroy(&pix);
}
BENCHMARK(BM_LeptConnCompBBFramePage)->Unit(benchmark::kMillisecond);

// The whole Latin frame and its components step against the leptonica
// rows above, ours and the peer alternately inside one loop, so that both
// see the same load of a shared machine: the `ratio` counter (ours / peer)
// is the steadier figure of the two pairs.
void BM_PairedFrameLatin1920x1080(benchmark::State& state) {
  PIX* pix = FramePage(1920, 1088, false);
  Frame frame(pix);
  PIX* binary = pixThresholdToBinary(pix, 128);
  pixDestroy(&pix);
  kyro::InitEngineClock();
  kyro::OCRConfig config;
  config.language = "en";
  kyro::OCRResources resources;
  resources.mem_stack = std::make_shared<kyro::MemStack>(int64_t{67108864});
  resources.ocr = std::make_shared<kyro::OCRMain>(config);
  resources.ocr->AttachMemStack(resources.mem_stack.get());
  // Gathers the status of every frame, because the timed lambda returns nothing. The |= does not
  // short-circuit, so frames go on running after a failure and the work per pass stays the same.
  bool failed = false;
  bench::TimePaired(
      state, [&] { failed |= frame.Run(&resources) != 0; },
      [&] {
        PIX *halftone = nullptr, *lines = nullptr, *blocks = nullptr;
        pixGetRegionsBinary(binary, &halftone, &lines, &blocks, nullptr);
        pixDestroy(&halftone);
        pixDestroy(&lines);
        pixDestroy(&blocks);
      });
  if (failed) state.SkipWithError("DoOCR failed");
  state.counters["lines"] = static_cast<double>(frame.lines);
  pixDestroy(&binary);
}
BENCHMARK(BM_PairedFrameLatin1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PairedFrameComponentsLatin1920x1080(benchmark::State& state) {
  std::unique_ptr<FrameComponents> step(new FrameComponents());
  PIX* pix = FramePage(1920, 1088, false);
  PIX* binary = pixThresholdToBinary(pix, 128);
  pixDestroy(&pix);
  l_int32 n = 0;
  bench::TimePaired(
      state, [&] { step->Run(); },
      [&] {
        BOXA* boxes = pixConnCompBB(binary, 8);
        n = boxaGetCount(boxes);
        boxaDestroy(&boxes);
      });
  state.counters["components"] = static_cast<double>(step->pool.Size());
  // Kept beside the engine's count for scale only: the engine searches dark and light images,
  // leptonica just the dark one, so the two need not agree.
  state.counters["peer_components"] = n;
  pixDestroy(&binary);
}
BENCHMARK(BM_PairedFrameComponentsLatin1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

// Line building and the filters alone, on the glyphs of one extraction
// (redone untimed before every iteration, since building marks glyphs).
struct ExtractedPage {
  // Like FrameComponents, but the images, result and finder are members, because Build and Filter
  // go on using them after Extract returns. Call Extract, then Build, then Filter.
  ExtractedPage(bool cjk) : arena(256 << 20), ref{&arena, 0} {
    PIX* pix = FramePage(1920, 1088, cjk);
    gray = kyro::testing::PixToByteImage(pix, &bytes);
    pixDestroy(&pix);
    pool.Init(static_cast<kyro::Glyph*>(ref.AllocAligned(sizeof(kyro::Glyph) * 32768)));
    arena.PushMark(0);
    finder.is_cjk = cjk ? 1 : 0;
  }
  // A fresh extraction of the page into a fresh result.
  void Extract() {
    arena.PopMark(0);
    arena.PushMark(0);
    pool.Clear();
    result.reset(new kyro::OCRResult(ref));
    result->contrast_threshold = 128;
    result->horizontal_prior = 0.5f;  // as BeginFrame
    ByteImage::Init(&spare, gray.width, gray.height, &ref);
    ByteImage::Init(&level, gray.width, gray.height, &ref);
    ByteImage::Init(&inverted, gray.width, gray.height, &ref);
    BitImage::Init(&dark, gray.width, gray.height, &ref);
    BitImage::Init(&light, gray.width, gray.height, &ref);
    finder.frame_alloc = &ref;
    finder.gray = &gray;
    finder.gray_spare = &spare;
    uint8_t retry = 0;
    finder.ExtractComponents(result.get(), &dark, &light, &level, &inverted, &pool, 0, &retry);
    // The later steps reach the levelled images through the finder, so these pointers must refer
    // to members and not to locals of this method.
    finder.leveled = &level;
    finder.leveled_inverted = &inverted;
  }
  // Chinese lines come from a single builder; Latin ones are chained first and then have their
  // ends trimmed.
  void Build() {
    if (finder.is_cjk) {
      finder.BuildCjkLines(result.get(), &pool);
    } else {
      finder.BuildChainedLines(result.get(), &pool);
      finder.TrimLineEnds(&result->lines);
    }
  }
  // Works on the lines left by Build and changes them in place, so it cannot be repeated on the
  // same result for a fair timing. Only Latin pages get the last step.
  void Filter() {
    finder.RestrictToCentreBand(result.get(), nullptr);
    finder.RejectSteepLines(&result->lines);
    finder.EstimateLineNormals(result.get(), &result->lines);
    finder.FitGlyphQuads(result.get());
    if (!finder.is_cjk) finder.SeparateAdjacentGlyphs(&result->lines);
  }

  kyro::MemStack arena;
  kyro::MemStackRef ref;
  kyro::testing::AlignedBytes bytes;
  ByteImage gray, spare, level, inverted;
  BitImage dark, light;
  kyro::GlyphPool pool;
  std::unique_ptr<kyro::OCRResult> result;
  // Reused for every extraction and holding pointers to the members above, so the object must not
  // move; its users keep it on the heap.
  kyro::LineFinder finder;
};

// With filters set, extraction and line building are both untimed and only Filter is measured;
// otherwise Build is. Each pass starts from a fresh extraction, so no marks from the previous one
// remain.
void RunLineStage(benchmark::State& state, bool cjk, bool filters) {
  std::unique_ptr<ExtractedPage> page(new ExtractedPage(cjk));
  for (auto _ : state) {
    state.PauseTiming();
    page->Extract();
    if (filters) page->Build();
    state.ResumeTiming();
    if (filters) {
      page->Filter();
    } else {
      page->Build();
    }
    benchmark::DoNotOptimize(page->result->lines.data());
  }
  // Read from the last pass: the filter rows report the lines left after filtering, the building
  // rows those before it, so their difference shows how many were rejected.
  state.counters["lines"] = static_cast<double>(page->result->lines.size());
}

void BM_LineBuildingLatin(benchmark::State& state) { RunLineStage(state, false, false); }
BENCHMARK(BM_LineBuildingLatin)->Unit(benchmark::kMillisecond);
void BM_LineFiltersLatin(benchmark::State& state) { RunLineStage(state, false, true); }
BENCHMARK(BM_LineFiltersLatin)->Unit(benchmark::kMillisecond);
void BM_LineBuildingChinese(benchmark::State& state) { RunLineStage(state, true, false); }
BENCHMARK(BM_LineBuildingChinese)->Unit(benchmark::kMillisecond);
void BM_LineFiltersChinese(benchmark::State& state) { RunLineStage(state, true, true); }
BENCHMARK(BM_LineFiltersChinese)->Unit(benchmark::kMillisecond);

}  // namespace
