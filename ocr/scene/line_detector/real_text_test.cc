// The engine on generated pages of real text: each row draws a page with
// the shared FreeType page builder, runs one mode-1 frame and matches the
// found lines against the page's truth lines (intersection at least 0.8 of
// the truth box and 0.5 of the found box, each truth line matched once).
// Recall and precision are printed per row and overall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/line_detector/testing/engine_frame.h"
#include "ocr/scene/line_detector/testing/test_page.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"

namespace kyro {
namespace {

using ocr::scene::testing::kDejaVuSansPath;
using ocr::scene::testing::kWqyZenHeiPath;
using ocr::scene::testing::LineMatchResult;
using ocr::scene::testing::MatchLines;
using ocr::scene::testing::Page;
using ocr::scene::testing::RotatedRect;
using ocr::scene::testing::TextRenderer;

const char* const kSentences[] = {
    "The quick brown fox jumps over",   "the lazy dog near a river bank",
    "Pack my box with five dozen jugs", "of liquid while zebras graze",
    "How vexingly quick daft zebras",   "jump when wizards box the fog",
    "Sphinx of black quartz judge",     "my vow to keep the old flame",
};

std::unique_ptr<TextRenderer> Font(const char* path, int32_t px) {
  auto font = TextRenderer::Open(path, px);
  EXPECT_NE(font, nullptr) << path;
  return font;
}

// Lines of Latin text at `px` pixels, as many as fit, from (x, y) on.
void AddLatinLines(Page* page, int32_t px, int32_t x, int32_t y, int32_t bottom, int32_t right,
                   uint8_t ink, int first = 0) {
  auto font = Font(kDejaVuSansPath, px);
  const int32_t step = font->line_height() * 3 / 2;
  for (int i = first; y + step < bottom; ++i, y += step) {
    std::string text = kSentences[i % 8];
    while (!text.empty() && x + font->Advance(text) > right) text.resize(text.rfind(' '));
    if (!text.empty()) page->AddLine(*font, text, x, y + font->ascent(), ink);
  }
}

std::unique_ptr<Page> LatinPage(int32_t px, uint8_t ground = 240, uint8_t ink = 20) {
  std::unique_ptr<Page> page(new Page(640, 480, ground));
  AddLatinLines(page.get(), px, 24, 24, 456, 616, ink);
  return page;
}

const char* const kChinese[] = {"我们在这里学习中文", "今天天气很好", "这本书非常有意思",
                                "他们明天去北京"};

const char* const kJapanese[] = {"これは日本語のテキストです", "ひらがなとカタカナと漢字",
                                 "東京へ行きましょう"};
const char* const kKorean = "한국어 문장을 읽습니다";
const char* const kLargeCharacter = "永";

std::unique_ptr<Page> CjkLines(const char* const* lines, int count, int32_t px) {
  auto font = Font(kWqyZenHeiPath, px);
  std::unique_ptr<Page> page(new Page(640, 480, 240));
  for (int i = 0; i < count; ++i) page->AddLine(*font, lines[i], 30, 60 + i * px * 2, 20);
  return page;
}

struct Row {
  const char* name;
  std::function<std::unique_ptr<Page>()> page;
  const char* language;
  double min_recall;
  double min_precision;
  int32_t polarity;  // of every found line; -1: not checked
  int32_t orientation;
  // No line at all (a contrast below the line minimum), or none matching
  // the truth (-1: steep pages leave only pairs of letters whose own slope
  // stays below the limit).
  int32_t expect_no_line;
  // Every matched line holds one glyph per character of its truth line.
  bool glyph_per_character = false;
};

std::vector<RotatedRect> Boxes(const std::vector<testing::FoundLine>& lines) {
  std::vector<RotatedRect> boxes;
  for (const testing::FoundLine& l : lines) {
    boxes.push_back(RotatedRect::FromTopLeft(l.left, l.top, l.width, l.height, l.angle));
  }
  return boxes;
}

TEST(RealTextTest, FontsHaveEveryTestCharacter) {
  auto latin = Font(kDejaVuSansPath, 24);
  auto cjk = Font(kWqyZenHeiPath, 32);
  const auto covered = [](const TextRenderer& font, const std::string& text) {
    std::vector<char32_t> codes;
    ASSERT_TRUE(ocr::scene::testing::DecodeUtf8(text, &codes));
    for (char32_t c : codes) EXPECT_TRUE(c == ' ' || font.HasGlyph(c)) << text << " " << c;
  };
  for (const char* text : kSentences) covered(*latin, text);
  for (const char* text : kChinese) covered(*cjk, text);
  for (const char* text : kJapanese) covered(*cjk, text);
  covered(*cjk, kKorean);
  covered(*cjk, kLargeCharacter);
}

TEST(RealTextTest, PagesOfGeneratedText) {
  const Row rows[] = {
      {"DejaVu 12 px", [] { return LatinPage(12); }, "en", 1.0, 1.0, 1, 0, 0},
      {"DejaVu 18 px", [] { return LatinPage(18); }, "en", 1.0, 1.0, 1, 0, 0},
      {"DejaVu 24 px", [] { return LatinPage(24); }, "en", 1.0, 1.0, 1, 0, 0},
      {"DejaVu 32 px", [] { return LatinPage(32); }, "en", 1.0, 1.0, 1, 0, 0},
      {"DejaVu 48 px", [] { return LatinPage(48); }, "en", 1.0, 1.0, 1, 0, 0},
      {"light on dark", [] { return LatinPage(24, 30, 230); }, "en", 1.0, 1.0, 0, 0, 0},
      {"contrast 200",
       [] {
         auto p = LatinPage(24);
         p->ScaleContrast(28, 228);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"contrast 40",
       [] {
         auto p = LatinPage(24);
         p->ScaleContrast(108, 148);
         return p;
       },
       "en", 0.0, 0.0, -1, 0, 1},
      {"illumination gradient",
       [] {
         auto p = LatinPage(24);
         p->IlluminationGradient(1.0, 0.45);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"blur",
       [] {
         auto p = LatinPage(24);
         p->BlockBlur(1);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"noise",
       [] {
         auto p = LatinPage(24);
         p->AddNoise(12, 1);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"JPEG 40",
       [] {
         auto p = LatinPage(24);
         EXPECT_TRUE(p->JpegRoundTrip(40));
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"rotated +5",
       [] {
         auto p = LatinPage(24);
         p->Rotate(5);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"rotated -5",
       [] {
         auto p = LatinPage(24);
         p->Rotate(-5);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      {"rotated 40",
       [] {
         auto p = LatinPage(24);
         p->Rotate(40);
         return p;
       },
       "en", 0.0, 0.0, -1, 0, -1},
      {"two columns",
       [] {
         std::unique_ptr<Page> p(new Page(640, 480, 240));
         AddLatinLines(p.get(), 18, 24, 24, 456, 300, 20);
         AddLatinLines(p.get(), 18, 340, 24, 456, 616, 20, 3);
         return p;
       },
       "en", 1.0, 1.0, 1, 0, 0},
      // The counters of a character make one short light line.
      {"Chinese lines", [] { return CjkLines(kChinese, 4, 32); }, "zh", 1.0, 0.8, 1, 0, 0, true},
      {"Chinese columns",
       [] {
         auto font = Font(kWqyZenHeiPath, 32);
         std::unique_ptr<Page> p(new Page(640, 480, 240));
         for (int i = 0; i < 3; ++i) p->AddColumn(*font, kChinese[i], 560 - 70 * i, 40, 4, 20);
         return p;
       },
       "zh", 1.0, 1.0, 1, 1, 0, true},
      {"Japanese kana and kanji", [] { return CjkLines(kJapanese, 3, 32); }, "ja", 1.0, 1.0, 1, 0,
       0, true},
      {"Korean line", [] { return CjkLines(&kKorean, 1, 36); }, "ko", 1.0, 1.0, 1, 0, 0, true},
      {"one large character",
       [] {
         auto font = Font(kWqyZenHeiPath, 200);
         std::unique_ptr<Page> p(new Page(640, 480, 240));
         // A character without enclosed parts: the inner part of an enclosed
         // one (国, 田) is a textured square of its own at the finer
         // resolution and becomes a second block line.
         p->AddLine(*font, kLargeCharacter, 200, 300, 20);
         return p;
       },
       "zh", 1.0, 1.0, 1, 2, 0},
  };
  int matched = 0, truth = 0, found = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Page> page = row.page();
    const testing::FrameRun run = testing::RunFrame(page->pix(), row.language);
    ASSERT_EQ(run.status, 0);
    const LineMatchResult m = MatchLines(page->LineBoxes(), Boxes(run.lines));
    std::printf("%-24s %s\n", row.name, m.Summary().c_str());
    if (row.expect_no_line > 0) {
      EXPECT_TRUE(run.lines.empty());
      continue;
    }
    if (row.expect_no_line < 0) {
      EXPECT_EQ(m.matched, 0);
      for (const testing::FoundLine& l : run.lines) EXPECT_LE(l.glyphs, 3);
      continue;
    }
    matched += m.matched, truth += m.truth_count, found += m.found_count;
    EXPECT_GE(m.Recall(), row.min_recall);
    EXPECT_GE(m.Precision(), row.min_precision);
    for (size_t i = 0; i < run.lines.size(); ++i) {
      const testing::FoundLine& l = run.lines[i];
      if (std::getenv("KYRO_REAL_TEXT_VERBOSE")) {
        std::printf("   %s -> %d\n", testing::FormatLine(l).c_str(), m.truth_of_found[i]);
      }
      if (row.glyph_per_character && m.truth_of_found[i] >= 0) {
        EXPECT_EQ(static_cast<size_t>(l.glyphs), page->lines()[m.truth_of_found[i]].chars.size());
      }
      if (m.truth_of_found[i] < 0) continue;
      if (row.polarity >= 0) {
        EXPECT_EQ(l.polarity, row.polarity);
      }
      EXPECT_EQ(l.orientation, row.orientation);
      // Columns run down the page.
      if (row.orientation == 1) {
        EXPECT_NEAR(l.angle, 90.0f, 5.0f);
      }
    }
  }
  std::printf("overall recall %.3f precision %.3f\n", truth ? 1.0 * matched / truth : 1.0,
              found ? 1.0 * matched / found : 1.0);
}

// The passes whose items may run at once find the same lines, to the last
// bit, with every item on a thread of its own, started last to first, as in
// turn on the caller.
// A period or comma of fixed-pitch print stands in the middle of its cell,
// too small to chain and farther past the last letter than in proportional
// print: each line still ends with it, at every size.
TEST(RealTextTest, FixedPitchLinesEndWithTheirMarks) {
  const char kNotoMono[] = "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf";
  const char kFreeMono[] = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";
  const std::vector<std::string> kLines = {"Fog lay on the low hill.", "Pat sold two red kites,",
                                           "Jim ran home at six."};
  // FreeMono's thin strokes at 16 px break its lines into pieces at their
  // word gaps, which is no matter of their marks.
  const struct {
    const char* face;
    int32_t px;
  } cases[] = {{kNotoMono, 16}, {kNotoMono, 24}, {kNotoMono, 32}, {kFreeMono, 24}, {kFreeMono, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.face << " " << c.px << " px");
    auto font = Font(c.face, c.px);
    ASSERT_NE(font, nullptr);
    const int32_t step = font->line_height() * 3 / 2;
    std::unique_ptr<Page> page(new Page(640, 2 * step * 3, 240));
    int32_t baseline = step;
    for (const std::string& l : kLines) {
      ASSERT_TRUE(page->AddLine(*font, l, 24, baseline, 20)) << l;
      baseline += step;
    }
    const testing::FrameRun run = testing::RunFrame(page->pix(), "en");
    ASSERT_EQ(run.status, 0);
    const LineMatchResult m = MatchLines(page->LineBoxes(), Boxes(run.lines));
    for (size_t t = 0; t < kLines.size(); ++t) {
      const int32_t f = m.found_of_truth[t];
      if (f < 0) {
        ADD_FAILURE() << "no line for \"" << kLines[t] << "\": " << m.Summary();
        continue;
      }
      // The glyph boxes leave out a faint column of the ink's edge.
      double truth_right = 0;
      for (const auto& p : page->lines()[t].box.corner) truth_right = std::max(truth_right, p.x);
      const testing::FoundLine& l = run.lines[f];
      EXPECT_NEAR(l.left + l.width, truth_right, 2.5) << kLines[t];
    }
  }
}

TEST(RealTextTest, LinePassesOnThreadsAsInTurn) {
  int items = 0;
  const ItemRunner on_threads =
      testing::ItemsOnThreadsLastFirst([&items](int32_t count) { items += count; });
  const struct {
    const char* name;
    std::function<std::unique_ptr<Page>()> page;
    const char* language;
  } pages[] = {{"DejaVu 24 px", [] { return LatinPage(24); }, "en"},
               {"light on dark", [] { return LatinPage(24, 30, 230); }, "en"},
               {"rotated +5",
                [] {
                  auto p = LatinPage(18);
                  p->Rotate(5);
                  return p;
                },
                "en"},
               {"Chinese lines", [] { return CjkLines(kChinese, 4, 32); }, "zh"}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    std::unique_ptr<Page> page = p.page();
    const testing::FrameRun alone = testing::RunFrame(page->pix(), p.language);
    const testing::FrameRun threaded =
        testing::RunFrame(page->pix(), p.language, testing::kDefaultArenaBytes, on_threads);
    ASSERT_EQ(alone.status, 0);
    ASSERT_EQ(threaded.status, 0);
    ASSERT_FALSE(alone.lines.empty());
    ASSERT_EQ(threaded.lines.size(), alone.lines.size());
    for (size_t i = 0; i < alone.lines.size(); ++i) {
      const testing::FoundLine &a = alone.lines[i], &b = threaded.lines[i];
      EXPECT_TRUE(a.left == b.left && a.top == b.top && a.width == b.width &&
                  a.height == b.height && a.angle == b.angle && a.glyphs == b.glyphs &&
                  a.polarity == b.polarity && a.orientation == b.orientation)
          << i << ": " << testing::FormatLine(a) << " against " << testing::FormatLine(b);
    }
  }
  EXPECT_GT(items, 0);
}

}  // namespace
}  // namespace kyro
