// Beam search reading rendered text with the cut word segmenter and the
// glyph classifier the build made.
#include <leptonica/allheaders.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/line_contrast.h"
#include "ocr/scene/recognition/beam_search.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/line_ground.h"
#include "ocr/scene/recognition/pairwise_beam_search.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"

namespace ocr {
namespace glyphs {
namespace {

std::unique_ptr<scene::BeamSearch> MakeSearch() {
  FLAGS_word_segmenter_data_dir = GLYPH_DIR;
  scene::BeamSearchSettings s;
  s.set_char_classifier_file(kSettingsFile);
  s.set_word_segmenter_settings(SegmenterSettings().SerializeAsString());
  // Single-gap segments, as the main road reads: the classifier is trained
  // on those alone.
  s.set_max_breakpoints_in_segment(0);
  scene::WordRecognizerSettings ws;
  ws.set_recognizer_name("BeamSearch");
  ws.set_settings(s.SerializeAsString());
  return std::make_unique<scene::BeamSearch>(ws, nullptr);
}

// The main road's reading: single-gap segments, log-likelihood scores and the
// English language model and word list at half the classifier's weight.
std::unique_ptr<scene::BeamSearch> MakePairwiseSearch() {
  FLAGS_word_segmenter_data_dir = GLYPH_DIR;
  scene::BeamSearchSettings s;
  s.set_char_classifier_file(kSettingsFile);
  s.set_word_segmenter_settings(SegmenterSettings().SerializeAsString());
  s.set_char_whitelist("en");
  s.set_use_loglikelihood_scores(true);
  s.set_beam_width(10);
  s.set_max_breakpoints_in_segment(0);
  scene::PairwiseBeamSearchSettings* p = s.mutable_pairwise_beam_search_settings();
  p->set_param_1(0);
  p->set_binary_score_prior(0);
  scene::LanguageModelSettings* lm = p->add_language_models();
  lm->set_weight(0.5f);
  lm->set_kind(scene::LanguageModelSettings::LANGUAGE_MODEL_KIND_1);
  lm->set_param_3(0.4f);
  lm->set_param_4(1.0f);
  lm->add_model_files(std::string(LM_DATA_DIR) + "/en.flatarraytrie");
  lm->add_strings_7("en");
  scene::DictionarySettings* d = p->mutable_dictionary();
  d->set_weight(0.5f);
  d->set_param(0.5f);
  d->set_int_param(4);
  d->add_dictionary_files(std::string(LM_DATA_DIR) + "/en.dict");
  scene::WordRecognizerSettings ws;
  ws.set_recognizer_name("PairwiseBeamSearch");
  ws.set_settings(s.SerializeAsString());
  return std::make_unique<scene::PairwiseBeamSearch>(ws, nullptr);
}

// The ink box of the glyphs of each word of the rendered line.
std::vector<scene::testing::InkBox> WordInk(const scene::testing::RenderedLine& truth) {
  std::vector<scene::testing::InkBox> words(1);
  for (const auto& g : truth.glyphs) {
    if (g.code == ' ') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    words.back().Add(g.ink);
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

class GlyphBeamSearchTest : public ::testing::TestWithParam<int> {};

// Each size; the line is not in the training text. (DejaVu Sans draws "th"
// as one touching shape at 28 px, which single-gap segments cannot read.)
TEST_P(GlyphBeamSearchTest, ReadsARenderedLine) {
  const std::string text = "Sam sat on 3 mats, Tom on 25";
  RenderedLine line = RenderTextLine(text, GetParam());
  ASSERT_NE(line.pix, nullptr);
  auto search = MakeSearch();
  std::vector<scene::LineBox> results;
  ASSERT_TRUE(
      search->Recognize(line.pix, nullptr, line.box, nullptr, 3, false, nullptr, nullptr, &results)
          .ok());
  ASSERT_FALSE(results.empty());
  const scene::LineBox& best = results[0];
  EXPECT_EQ(best.utf8_string(), text);
  const auto ink = WordInk(line.truth);
  ASSERT_EQ(best.words_size(), static_cast<int>(ink.size()));
  for (int w = 0; w < best.words_size(); ++w) {
    const scene::BoundingBox& b = best.words(w).box();
    EXPECT_LE(std::abs(b.left() - ink[w].x), 2) << best.words(w).utf8_string();
    EXPECT_LE(std::abs(b.left() + b.width() - (ink[w].x + ink[w].w)), 2)
        << best.words(w).utf8_string();
  }

  // The same line through a context classified in one batch beforehand.
  std::vector<scene::Breakpoint> breakpoints;
  ASSERT_TRUE(SegmentLine(line, &breakpoints));
  scene::BeamSearchContext context;
  context.breakpoints = breakpoints;
  context.line_image = line.pix;
  search->BuildSegments(breakpoints, line.box->y, line.box->h, pixGetWidth(line.pix),
                        pixGetHeight(line.pix), context.boxes.get(), &context.segment_indices,
                        1.0f / line.box->h);
  search->ClassifyAllSamples(2, {&context});
  ASSERT_EQ(context.sparse_scores.size(), static_cast<size_t>(boxaGetCount(context.boxes.get())));
  std::vector<scene::LineBox> from_context;
  ASSERT_TRUE(search
                  ->RecognizeFromContext(line.pix, nullptr, line.box, &context, 3, nullptr, nullptr,
                                         &from_context)
                  .ok());
  ASSERT_EQ(from_context.size(), results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(from_context[i].utf8_string(), results[i].utf8_string());
    EXPECT_NEAR(from_context[i].confidence(), results[i].confidence(), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(TrainingSizes, GlyphBeamSearchTest, ::testing::Values(20, 28));

// Print over a photograph lightened to a third of its contrast: a wall with
// rows of windows behind the line, some in the word gaps. Prepared as the
// engine prepares its lines and read as the main road reads, it reads as on
// paper; with the picture's pale shapes left around the glyphs it read as
// "ymsyMgnWTMts". (The classifier alone, without the language model, reads
// "Sam" there as "Ssm".)
TEST(GlyphBeamSearchOverAPicture, ALineOverWindowsReadsAsOnPaper) {
  const std::string text = "Sam sat on 3 mats, Tom on 25";
  RenderedLine line = RenderTextLine(text, 28);
  ASSERT_NE(line.pix, nullptr);
  const int w = pixGetWidth(line.pix), h = pixGetHeight(line.pix);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A wall of 225 and windows of 170 (a photograph's 180 and 20 at 35%).
      const bool window = x % 19 < 11 && (y + 4) % 16 < 9;
      const l_uint32 ground = window ? 170 : 225;
      l_uint32 v = 0;
      pixGetPixel(line.pix, x, y, &v);
      pixSetPixel(line.pix, x, y, (v * ground + 127) / 255);
    }
  }
  for (Pix* (*prepare)(Pix*) : {scene::NormalizeLineContrast, scene::ClearGroundAwayFromInk}) {
    Pix* prepared = prepare(line.pix);
    ASSERT_NE(prepared, nullptr);
    pixDestroy(&line.pix);
    line.pix = prepared;
  }
  auto search = MakePairwiseSearch();
  std::vector<scene::LineBox> results;
  ASSERT_TRUE(
      search->Recognize(line.pix, nullptr, line.box, nullptr, 3, false, nullptr, nullptr, &results)
          .ok());
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].utf8_string(), text);
}

// FreeSans Bold (a face the classifier never saw) sets its "1" at the left
// of a wide advance: the blank after it is as wide as a word space at these
// sizes, and the segmenter marks one. Cut at its ink, as glyphs before spaces
// are, the "1" read as "t", "f" or "|" ("017t", "f of 11"); read to the
// middle of the blank it reads as in a word, and the blank that is no space
// goes. A "1" that ends the line is cut as tight ("2t").
TEST(GlyphBeamSearchWideCrops, OnesBeforeBlanksRead) {
  const struct {
    const char* text;
    int size;
  } cases[] = {
      {"Call 0171 for help", 24},
      {"Only 1 of 11 seats was free", 28},
      {"See page 19 and 21", 24},
  };
  auto search = MakePairwiseSearch();
  for (const auto& c : cases) {
    RenderedLine line =
        RenderTextLine(c.text, c.size, "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf");
    ASSERT_NE(line.pix, nullptr) << c.text;
    std::vector<scene::LineBox> results;
    ASSERT_TRUE(
        search
            ->Recognize(line.pix, nullptr, line.box, nullptr, 3, false, nullptr, nullptr, &results)
            .ok())
        << c.text;
    ASSERT_FALSE(results.empty()) << c.text;
    EXPECT_EQ(results[0].utf8_string(), c.text) << c.size << " px";
  }
}

}  // namespace
}  // namespace glyphs
}  // namespace ocr
