// The main OCR road in process on the pages the build renders: the line
// detector, the cut segmenter, batch classification and the pairwise beam
// search with the language model and word list, configured only by the data
// directory's files. A regression guard on the character error rate, and
// the same text with and without batch classification.
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_render_page/page_cer.h"
#include "util/files/file.h"

namespace ocr {
namespace {

std::unique_ptr<scene::OcrEngine> Engine(const std::string& dir, const std::string& file) {
  FLAGS_word_segmenter_data_dir = dir;
  FLAGS_text_detector_data_dir = dir;
  assist_data_dir = dir;
  std::string settings;
  EXPECT_TRUE(file::GetContents(dir + "/" + file, &settings, file::Defaults()).ok()) << file;
  return scene::OcrEngine::Create("LexigramEngine", settings);
}

std::string Read(scene::OcrEngine* engine, Pix* page, size_t* num_lines) {
  std::vector<scene::LineBox> lines;
  scene::OcrQueryContext context;
  EXPECT_TRUE(
      engine->OcrBoxedPix(page, nullptr, nullptr, nullptr, {}, {}, {}, &lines, &context, nullptr));
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i].utf8_string();
  *num_lines = lines.size();
  return text;
}

TEST(MainRoadTest, PagesReadBelowTheGuardAndAlikeWithoutBatchClassification) {
  std::unique_ptr<scene::OcrEngine> batch = Engine(LATIN_DIR, "upstroke_engine_0.3.bincfg");
  ASSERT_NE(batch, nullptr);
  ASSERT_TRUE(batch->IsInitialized());
  std::unique_ptr<scene::OcrEngine> plain = Engine(LATIN_NOBATCH_DIR, "upstroke_engine_0.2.bincfg");
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(plain->IsInitialized());

  pages::PageErrors all;
  for (int p = 1; p <= LATIN_PAGES; ++p) {
    const std::string base = std::string(LATIN_DIR) + "/page_" + std::to_string(p);
    std::string truth;
    ASSERT_TRUE(file::GetContents(base + ".txt", &truth, file::Defaults()).ok());
    // As the native methods hand pages to the engine: 32-bit RGBA.
    Pix* grey = pixRead((base + ".png").c_str());
    ASSERT_NE(grey, nullptr) << base;
    Pix* page = pixConvertTo32(grey);
    pixDestroy(&grey);
    ASSERT_NE(page, nullptr) << base;
    size_t batch_lines = 0, plain_lines = 0;
    FLAGS_word_segmenter_data_dir = LATIN_DIR;
    const std::string text = Read(batch.get(), page, &batch_lines);
    FLAGS_word_segmenter_data_dir = LATIN_NOBATCH_DIR;
    const std::string plain_text = Read(plain.get(), page, &plain_lines);
    pixDestroy(&page);
    const pages::PageErrors e = pages::CompareText(text, truth);
    std::printf("page %d: CER %.4f (%lld / %lld)\n%s\n", p, e.rate(),
                static_cast<long long>(e.errors), static_cast<long long>(e.truth), text.c_str());
    EXPECT_EQ(text, plain_text) << "page " << p;
    all.Add(e);
  }
  std::printf("all pages: CER %.4f\n", all.rate());
  EXPECT_LE(all.rate(), 0.10);
}

// The engine's preparation of a page's lines for recognition, step by step:
// every segment of every line gets its scores from one batch, breakpoints
// are whole pixels, and a line left without breakpoints gets no segments.
TEST(MainRoadTest, BatchClassificationScoresEverySegment) {
  std::unique_ptr<scene::OcrEngine> created = Engine(LATIN_DIR, "upstroke_engine_0.3.bincfg");
  auto* engine = dynamic_cast<scene::LexigramEngine*>(created.get());
  ASSERT_NE(engine, nullptr);
  Pix* grey = pixRead((std::string(LATIN_DIR) + "/page_2.png").c_str());
  ASSERT_NE(grey, nullptr);
  std::vector<scene::DetectionBox> detections;
  ASSERT_TRUE(engine->DetectTextLines(grey, nullptr, {}, &detections).ok());
  ASSERT_EQ(detections.size(), 3u);
  scene::DetectionCrops crops;
  engine->CropDetections(grey, detections, &crops, nullptr);
  std::vector<scene::BeamSearchContext> contexts(detections.size());
  ASSERT_TRUE(engine->SegmentDetections(crops, {}, &contexts));
  contexts[1].breakpoints.clear();  // as when the segmenter finds none
  EXPECT_TRUE(engine->BatchClassifyDetections(crops, {}, &contexts));
  for (size_t i : {size_t{0}, size_t{2}}) {
    const scene::BeamSearchContext& c = contexts[i];
    ASSERT_NE(c.boxes.get(), nullptr) << i;
    const int n = boxaGetCount(c.boxes.get());
    EXPECT_GT(n, 10) << i;
    EXPECT_EQ(c.sparse_scores.size(), static_cast<size_t>(n)) << i;
    EXPECT_EQ(boxaGetCount(c.aligned_boxes.get()), n) << i;
    EXPECT_EQ(c.line_image, crops.pixas[i]->pix[0]) << i;
    for (const scene::Breakpoint& b : c.breakpoints) EXPECT_EQ(b.x(), std::floor(b.x())) << i;
  }
  EXPECT_EQ(contexts[1].boxes.get(), nullptr);
  EXPECT_TRUE(contexts[1].sparse_scores.empty());
  pixDestroy(&grey);
}

// A configuration may ask for batch classification over a recognizer that
// builds no segments (the code-font line recognizer): its lines are left to
// the recognizer, and the call says so.
TEST(MainRoadTest, BatchClassificationLeavesOtherRecognizersAlone) {
  FLAGS_word_segmenter_data_dir = CODEFONT_DIR;
  FLAGS_text_detector_data_dir = CODEFONT_DIR;
  assist_data_dir = CODEFONT_DIR;
  std::string bytes;
  ASSERT_TRUE(file::GetContents(std::string(CODEFONT_DIR) + "/tessel_lstm_engine_0.7.bincfg",
                                &bytes, file::Defaults())
                  .ok());
  scene::LexigramSettings settings;
  ASSERT_TRUE(settings.ParseFromString(bytes));
  settings.set_spare_bool_26(true);
  std::unique_ptr<scene::OcrEngine> created =
      scene::OcrEngine::Create("LexigramEngine", settings.SerializeAsString());
  auto* engine = dynamic_cast<scene::LexigramEngine*>(created.get());
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->IsInitialized());

  Pix* page = pixCreate(100, 30, 8);
  pixSetAll(page);
  scene::DetectionBox d;
  d.mutable_box()->set_left(5);
  d.mutable_box()->set_top(5);
  d.mutable_box()->set_width(80);
  d.mutable_box()->set_height(16);
  d.set_confidence(1);
  scene::DetectionCrops crops;
  engine->CropDetections(page, {d}, &crops, nullptr);
  ASSERT_NE(crops.pixas[0], nullptr);
  std::vector<scene::BeamSearchContext> contexts(1);
  for (float x : {0.0f, 10.0f, 20.0f}) contexts[0].breakpoints.emplace_back().set_x(x);
  EXPECT_FALSE(engine->BatchClassifyDetections(crops, {}, &contexts));
  EXPECT_TRUE(contexts[0].sparse_scores.empty());
  ASSERT_NE(contexts[0].boxes.get(), nullptr);
  EXPECT_EQ(boxaGetCount(contexts[0].boxes.get()), 0);
  pixDestroy(&page);
}

TEST(PageCerTest, NormalisesAndCounts) {
  struct Case {
    const char* recognised;
    const char* truth;
    int64_t errors;
    int64_t truth_points;
  } cases[] = {
      {"the cat\nsat", "the cat\nsat", 0, 11},
      {"  the   cat \n\n sat\f", "the cat\nsat", 0, 11},  // trimmed, collapsed, form feed
      {"the cot\nsat", "the cat\nsat", 1, 11},
      {"the cat sat", "the cat\nsat", 1, 11},  // the line break counts
      {"", "abc", 3, 3},
      {"\xc3\xa9t\xc3\xa9", "ete", 2, 3},  // code points, not bytes
  };
  for (const Case& c : cases) {
    const pages::PageErrors e = pages::CompareText(c.recognised, c.truth);
    EXPECT_EQ(e.errors, c.errors) << c.recognised;
    EXPECT_EQ(e.truth, c.truth_points) << c.recognised;
  }
}

}  // namespace
}  // namespace ocr
