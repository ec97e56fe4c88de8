// Pairwise beam search reading a rendered line with a glyph classifier that
// cannot tell l, 1 and I apart, nor o, O and 0: the language model and the
// word list must settle what the classifier leaves open.
#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/recognition/beam_search.h"
#include "ocr/scene/recognition/pairwise_beam_search.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

// Training lines and the line read back are rendered at this one size, so the crops and the
// templates share a scale.
constexpr int kPixelSize = 28;

// Training lines, none of them the line read below.
const char* const kTrainingText[] = {
    "she held 9 old bolts in 1990", "the 12 lions hid in 2001",
    "hero owl 9 2 1 0 ten",         "I hold 20 coins and 19 bells",
    "OLD ONE 10 09 21 92",          "the hills echo with the drone of 100 bees",
    "he led 29 boys over the hill",
};

// The class labels of the look-alikes: one template each.
std::string Merged(const std::string& label) {
  if (label == "l" || label == "1" || label == "I") return "l1I";
  if (label == "o" || label == "O" || label == "0") return "oO0";
  return label;
}

class PairwiseGlyphTest : public ::testing::Test {
 protected:
  // Trains once for the suite. The templates go to a scratch directory, which has to outlive the
  // searches that Read builds on it.
  static void SetUpTestSuite() {
    scratch_ = new util::ScratchDir("pairwise_glyphs_");
    std::vector<glyphs::LabeledCrop> all;
    for (const char* text : kTrainingText) {
      glyphs::RenderedLine line = glyphs::RenderTextLine(text, kPixelSize);
      ASSERT_NE(line.pix, nullptr) << text;
      std::vector<Breakpoint> breakpoints;
      ASSERT_TRUE(glyphs::SegmentLine(line, &breakpoints)) << text;
      std::vector<glyphs::LabeledCrop> crops;
      glyphs::CollectLineCrops(line, breakpoints, &crops);
      for (glyphs::LabeledCrop& c : crops) c.label = Merged(c.label);
      all.insert(all.end(), crops.begin(), crops.end());
    }
    ASSERT_TRUE(glyphs::WriteClassifier(glyphs::TrainTemplates(all), scratch_->path()));
  }

  // Both searches start from these settings, so a difference between their readings comes from
  // what the test adds on top.
  static BeamSearchSettings BaseSettings() {
    BeamSearchSettings s;
    s.set_char_classifier_file(glyphs::kSettingsFile);
    s.set_word_segmenter_settings(glyphs::SegmenterSettings().SerializeAsString());
    s.set_max_breakpoints_in_segment(2);
    return s;
  }

  // Builds the search directly instead of through the registry; a name other than
  // "PairwiseBeamSearch" gives the plain BeamSearch. Returns the text of the first line, or an
  // empty string when nothing was found.
  static std::string Read(const std::string& name, const BeamSearchSettings& s,
                          std::vector<LineBox>* results) {
    // Set before the search is constructed, because the constructor loads its files. The flag is
    // global and keeps this value afterwards.
    FLAGS_word_segmenter_data_dir = scratch_->path();
    WordRecognizerSettings ws;
    ws.set_recognizer_name(name);
    ws.set_settings(s.SerializeAsString());
    std::unique_ptr<WordRecognizer> search;
    if (name == "PairwiseBeamSearch") {
      search = std::make_unique<PairwiseBeamSearch>(ws, nullptr);
    } else {
      search = std::make_unique<BeamSearch>(ws, nullptr);
    }
    glyphs::RenderedLine line = glyphs::RenderTextLine("hello 2019", kPixelSize);
    EXPECT_NE(line.pix, nullptr);
    EXPECT_TRUE(
        search->Recognize(line.pix, nullptr, line.box, nullptr, 3, false, nullptr, nullptr, results)
            .ok());
    return results->empty() ? std::string() : (*results)[0].utf8_string();
  }

  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static util::ScratchDir* scratch_;
};
util::ScratchDir* PairwiseGlyphTest::scratch_ = nullptr;

TEST_F(PairwiseGlyphTest, LanguageModelAndWordListSettleLookAlikes) {
  std::vector<LineBox> plain;
  const std::string plain_text = Read("BeamSearch", BaseSettings(), &plain);
  // Guards the test itself: if the plain search already read the line correctly, the result below
  // would say nothing about the language model or the word list.
  EXPECT_NE(plain_text, "hello 2019") << "the classifier alone should not tell l from 1";

  BeamSearchSettings s = BaseSettings();
  // Needed as soon as a language model is set; the constructor is fatal without it.
  s.set_use_loglikelihood_scores(true);
  PairwiseBeamSearchSettings* p = s.mutable_pairwise_beam_search_settings();
  p->set_param_1(0);
  p->set_binary_score_prior(0);
  LanguageModelSettings* lm = p->add_language_models();
  lm->set_weight(1.0f);
  lm->set_kind(LanguageModelSettings::LANGUAGE_MODEL_KIND_1);
  lm->set_param_3(0.4f);
  lm->set_param_4(1.0f);
  // A full path instead of the DATADIR marker, since Read points the data directory at the scratch
  // directory, which holds the classifier and not the language data.
  lm->add_model_files(std::string(LM_DATA_DIR) + "/en.flatarraytrie");
  lm->add_strings_7("en");
  DictionarySettings* d = p->mutable_dictionary();
  d->set_weight(1.0f);
  d->set_param(0.5f);
  d->set_int_param(4);
  d->add_dictionary_files(std::string(LM_DATA_DIR) + "/en.dict");

  std::vector<LineBox> results;
  EXPECT_EQ(Read("PairwiseBeamSearch", s, &results), "hello 2019") << "plain: " << plain_text;
  // Stops here on an empty result, as the checks below index the first line and its first word.
  ASSERT_FALSE(results.empty());
  ASSERT_GE(results[0].words_size(), 1);
  EXPECT_EQ(results[0].words(0).utf8_string(), "hello");
  EXPECT_TRUE(results[0].words(0).in_dictionary());
}

}  // namespace
}  // namespace scene
}  // namespace ocr
