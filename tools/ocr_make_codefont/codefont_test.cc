// The line recognizer end to end over the code-font model: rendered strings
// are read back exactly, each word box on its glyph columns.
#include "tools/ocr_make_codefont/codefont.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/recognition/tessel_lstm_recognizer.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

// Checks the code font in two stages: first the labels, column patterns and renderer alone, then a
// recognizer built from the settings in CODEFONT_DIR reading rendered lines. SetUp gives each test
// its own recognizer. The columns that RenderLine reports serve as ground truth for the word
// boxes.
class CodefontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_word_segmenter_data_dir = CODEFONT_DIR;
    std::string settings;
    ASSERT_TRUE(
        file::GetContents(std::string(CODEFONT_DIR) + "/line_rec.bin", &settings, file::Defaults())
            .ok());
    recognizer_ = CreateWordRecognizer("TesselLstmRecognizer", settings, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so the tests use recognizer_
    // without a null check.
    ASSERT_NE(recognizer_, nullptr);
  }
  std::unique_ptr<WordRecognizer> recognizer_;
};

TEST_F(CodefontTest, LabelsAndCodes) {
  const std::string labels = codefont::LabelsFile();
  EXPECT_EQ(labels.substr(0, 2), " \n");
  EXPECT_NE(labels.back(), '\n');
  for (size_t i = 0; i < codefont::GlyphChars().size(); ++i) {
    EXPECT_EQ(__builtin_popcount(codefont::GlyphCode(static_cast<int>(i))), 8);
    // Each unordered pair is compared once. With eight ink pixels per code and at most five
    // shared, a glyph's own column matches its pattern by at least three pixels more than any
    // other glyph's does.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_LE(__builtin_popcount(codefont::GlyphCode(static_cast<int>(i)) &
                                   codefont::GlyphCode(static_cast<int>(j))),
                5);
    }
  }
  std::vector<codefont::GlyphColumns> columns;
  Pix* pix = codefont::RenderLine("ab c", &columns);
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(pixGetHeight(pix), 16);
  // The space gets no entry, so four characters give three. If a starts at column s, it covers s
  // to s+1, b covers s+3 to s+5, and c starts at s+11.
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].x1 - columns[0].x0, 2);  // a
  EXPECT_EQ(columns[1].x1 - columns[1].x0, 3);  // b
  EXPECT_EQ(columns[1].x0, columns[0].x1 + 1);
  EXPECT_EQ(columns[2].x0, columns[1].x1 + 5);
  pixDestroy(&pix);
  EXPECT_EQ(codefont::RenderLine("A", nullptr), nullptr);
}

TEST_F(CodefontTest, RenderedStringsReadBack) {
  const std::vector<std::string> cases = {
      "aa",
      "aaa",
      "a b c",
      "hello world",
      "x  y",                                        // a long gap is still one space
      "abcdefghij klmnopqrst uvwxyz0123 456789abc",  // 40 and more characters
  };
  for (const std::string& text : cases) {
    std::vector<codefont::GlyphColumns> columns;
    Pix* pix = codefont::RenderLine(text, &columns);
    ASSERT_NE(pix, nullptr) << text;
    Box* box = boxCreate(0, 0, pixGetWidth(pix), pixGetHeight(pix));
    std::vector<LineBox> results;
    ASSERT_TRUE(
        recognizer_->Recognize(pix, nullptr, box, nullptr, 1, false, nullptr, nullptr, &results)
            .ok())
        << text;
    boxDestroy(&box);
    pixDestroy(&pix);
    ASSERT_EQ(results.size(), 1u) << text;
    std::string want;
    // Empty pieces are dropped, so "x  y" is expected back as "x y".
    for (absl::string_view w : absl::StrSplit(text, ' ', absl::SkipEmpty())) {
      want += std::string(want.empty() ? "" : " ") + std::string(w);
    }
    EXPECT_EQ(results[0].utf8_string(), want);
    // Each word box covers its glyphs' columns and at most the one white
    // column before them.
    size_t g = 0;
    // g is the index in columns of the word's first glyph. It advances by symbols alone, since
    // spaces have no entry there.
    for (const WordBox& word : results[0].words()) {
      // Must stop the test on failure, because the lookups below index columns up to this bound.
      ASSERT_LE(g + word.symbols_size(), columns.size()) << text;
      const int first = columns[g].x0;
      const int last = columns[g + word.symbols_size() - 1].x1;
      EXPECT_LE(word.box().left(), first) << text << " " << word.utf8_string();
      EXPECT_GE(word.box().left(), first - 1) << text << " " << word.utf8_string();
      EXPECT_EQ(word.box().left() + word.box().width(), last) << text << " " << word.utf8_string();
      g += word.symbols_size();
    }
    // Catches glyphs left over after the last word, which the loop itself would not notice.
    EXPECT_EQ(g, columns.size()) << text;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
