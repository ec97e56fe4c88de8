#include "ocr/scene/segmentation/cut_word_segmenter.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/testing/text_render.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

constexpr char kText[] = "Hello World 12345";

std::unique_ptr<WordSegmenter> MakeSegmenter(const CutWordSegmenterSettings& settings) {
  WordSegmenterSettings envelope;
  envelope.set_segmenter_name("CutWordSegmenter");
  envelope.set_segmenter_settings(settings.SerializeAsString());
  return std::unique_ptr<WordSegmenter>(GetWordSegmenterFromSettings(envelope));
}

CutWordSegmenter* AsCut(const std::unique_ptr<WordSegmenter>& s) {
  return dynamic_cast<CutWordSegmenter*>(s.get());
}

bool SameBoxes(const std::vector<BoxGeometry>& a, const std::vector<BoxGeometry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const BoxGeometry& p, const BoxGeometry& q) {
                      return p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h;
                    });
}

CutWordSegmenterSettings CallersImage() {
  CutWordSegmenterSettings settings;
  settings.set_binarize_line(false);
  return settings;
}

// The main road's settings: marks as small as a period count as glyphs.
CutWordSegmenterSettings MainRoadSettings() {
  CutWordSegmenterSettings settings;
  settings.set_polarity_by_cc_ratio(true);
  settings.set_use_mean_gap(true);
  settings.set_min_cc_height_ratio(0.05f);
  settings.set_min_cc_height_pixels(2);
  return settings;
}

// A line of `text` rendered at `size` px, padded as the main road's line
// detector pads a line (above and below by `pad` of the ink's height), and
// its breakpoints under the main road's settings.
struct SegmentedLine {
  testing::RenderedLine line;
  PixPtr pix;
  BoxPtr box;
  std::vector<Breakpoint> bps;
};

::testing::AssertionResult SegmentRenderedLine(const char* font_path, const char* text, int size,
                                               SegmentedLine* out, float pad = 0.45f) {
  auto renderer = testing::TextRenderer::Open(font_path, size);
  if (renderer == nullptr) return ::testing::AssertionFailure() << "no font " << font_path;
  out->pix.reset(renderer->RenderLine(text, size, &out->line));
  if (out->pix == nullptr) return ::testing::AssertionFailure() << "nothing rendered";
  const testing::RenderedLine& line = out->line;
  const int px = static_cast<int>(0.4f * line.ink.h), py = static_cast<int>(pad * line.ink.h);
  out->box.reset(
      boxCreate(line.ink.x - px, line.ink.y - py, line.ink.w + 2 * px, line.ink.h + 2 * py));
  if (!MakeSegmenter(MainRoadSettings())
           ->Segment(out->pix.get(), nullptr, out->box.get(), &out->bps)) {
    return ::testing::AssertionFailure() << "not segmented at " << size << " px";
  }
  return ::testing::AssertionSuccess();
}

// Whether some breakpoint falls in [start, end].
bool CutBetween(const std::vector<Breakpoint>& bps, float start, float end) {
  return std::any_of(bps.begin(), bps.end(),
                     [&](const Breakpoint& bp) { return bp.x() >= start && bp.x() <= end; });
}

bool LoggedContaining(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A 1-bit image with the given boxes set.
PixPtr BinaryWithBoxes(int w, int h, const std::vector<BoxGeometry>& boxes) {
  PixPtr pix(pixCreate(w, h, 1));
  for (const BoxGeometry& b : boxes)
    pixRasterop(pix.get(), b.x, b.y, b.w, b.h, PIX_SET, nullptr, 0, 0);
  return pix;
}

std::vector<float> Positions(const std::vector<Breakpoint>& bps) {
  std::vector<float> out;
  for (const Breakpoint& bp : bps) out.push_back(bp.x());
  return out;
}

struct RenderedFixture {
  testing::RenderedLine line;
  PixPtr dark_on_light;
  BoxPtr word_box;  // the line's ink with 2 pixels around it
};

const RenderedFixture& Rendered() {
  static const RenderedFixture* fixture = [] {
    auto* f = new RenderedFixture;
    auto renderer = testing::TextRenderer::Open(testing::kDejaVuSansPath, 32);
    CHECK(renderer != nullptr);
    f->dark_on_light.reset(renderer->RenderLine(kText, 6, &f->line));
    CHECK(f->dark_on_light != nullptr);
    const testing::InkBox& ink = f->line.ink;
    f->word_box.reset(boxCreate(ink.x - 2, ink.y - 2, ink.w + 4, ink.h + 4));
    return f;
  }();
  return *fixture;
}

// Every true gap of at least 2 pixels between the ink of neighbouring glyphs
// holds a breakpoint; exactly the gaps that hold a space glyph end with an
// is_space breakpoint; every breakpoint names the segmenter.
void ExpectMatchesTruth(const testing::RenderedLine& line, const std::vector<Breakpoint>& bps,
                        const std::string& name) {
  for (const Breakpoint& bp : bps) EXPECT_EQ(bp.segmenter_name(), "CutWordSegmenter") << name;
  const testing::RenderedGlyph* previous = nullptr;
  bool space_between = false;
  int spaces = 0;
  for (const testing::RenderedGlyph& glyph : line.glyphs) {
    if (glyph.ink.empty()) {
      space_between = true;
      continue;
    }
    if (previous != nullptr) {
      const int gap_start = previous->ink.x + previous->ink.w;
      const int gap_end = glyph.ink.x;
      int inside = 0, marked = 0;
      for (const Breakpoint& bp : bps) {
        // Half a pixel: a 1-bit image thresholded from the antialiased ink
        // may end a pixel short of the faintest ink, and cuts lie between
        // pixel edges.
        if (bp.x() >= gap_start - 0.5f && bp.x() <= gap_end + 0.5f) {
          ++inside;
          if (bp.is_space()) ++marked;
        }
      }
      if (gap_end - gap_start >= 2) {
        EXPECT_GE(inside, 1) << name << ": gap " << gap_start << ".." << gap_end;
      }
      EXPECT_EQ(marked, space_between ? 1 : 0) << name << ": gap " << gap_start << ".." << gap_end;
      if (space_between) ++spaces;
    }
    previous = &glyph;
    space_between = false;
  }
  EXPECT_EQ(spaces, 2) << name;
  int total_marked = 0;
  for (const Breakpoint& bp : bps) total_marked += bp.is_space() ? 1 : 0;
  EXPECT_EQ(total_marked, 2) << name;
}

TEST(CutWordSegmenterTest, RenderedLine) {
  const RenderedFixture& f = Rendered();
  PixPtr inverted(pixInvert(nullptr, f.dark_on_light.get()));
  PixPtr binary(pixThresholdToBinary(f.dark_on_light.get(), 128));
  struct Case {
    const char* name;
    const Pix* pix;
    const Pix* binary;
    CutWordSegmenterSettings settings;
  } cases[] = {
      {"dark on light", f.dark_on_light.get(), nullptr, {}},
      {"light on dark", inverted.get(), nullptr, {}},
      {"the caller's binary image", f.dark_on_light.get(), binary.get(), CallersImage()},
  };
  for (const Case& c : cases) {
    std::unique_ptr<WordSegmenter> segmenter = MakeSegmenter(c.settings);
    std::vector<Breakpoint> bps;
    ASSERT_TRUE(segmenter->Segment(c.pix, c.binary, f.word_box.get(), &bps)) << c.name;
    ExpectMatchesTruth(f.line, bps, c.name);

    // The ends are the ink's ends.
    ASSERT_GE(bps.size(), 2u);
    EXPECT_NEAR(bps.front().x(), f.line.ink.x, 1) << c.name;
    EXPECT_NEAR(bps.back().x(), f.line.ink.x + f.line.ink.w, 1) << c.name;
  }
}

// No glyph may hold a breakpoint, whatever size the line is cut at: a
// segment of half a glyph cannot be read. A double quote is two marks apart;
// in small print the arch of an "h" or "n" joins its stem through faint
// grey. The breakpoints are in the line's own pixels.
TEST(CutWordSegmenterTest, GlyphsStayWhole) {
  constexpr char kSmallText[] = "\"the ship\" he had then nothing";
  for (int size : {12, 14, 16, 20, 32}) {
    SegmentedLine segmented;
    ASSERT_TRUE(SegmentRenderedLine(testing::kDejaVuSansPath, kSmallText, size, &segmented));
    const testing::RenderedLine& line = segmented.line;
    const Box* box = segmented.box.get();
    const std::vector<Breakpoint>& bps = segmented.bps;
    ASSERT_GE(bps.size(), 2u) << size;
    EXPECT_GE(bps.front().x(), box->x) << size;
    EXPECT_LE(bps.back().x(), box->x + box->w) << size;
    // Neighbouring glyphs a clear pixel apart are parted; at the line's own
    // size their anti-aliased edges ran together.
    const testing::RenderedGlyph* previous = nullptr;
    for (const testing::RenderedGlyph& glyph : line.glyphs) {
      if (glyph.ink.empty()) continue;
      if (previous != nullptr && glyph.ink.x - (previous->ink.x + previous->ink.w) >= 1) {
        const float start = previous->ink.x + previous->ink.w - 1.0f;
        const float end = glyph.ink.x + 1.0f;
        EXPECT_TRUE(CutBetween(bps, start, end))
            << size << " px: no cut between '" << static_cast<char>(previous->code) << "' and '"
            << static_cast<char>(glyph.code) << "' at " << start << ".." << end;
      }
      previous = &glyph;
    }
    for (const testing::RenderedGlyph& glyph : line.glyphs) {
      if (glyph.ink.empty()) continue;
      for (const Breakpoint& bp : bps) {
        EXPECT_FALSE(bp.x() > glyph.ink.x + 1.0f && bp.x() < glyph.ink.x + glyph.ink.w - 1.0f)
            << size << " px: '" << static_cast<char>(glyph.code) << "' at " << glyph.ink.x << ".."
            << glyph.ink.x + glyph.ink.w << " cut at " << bp.x();
      }
    }
  }
}

// Fixed-pitch print: a narrow glyph ("." "," "i" "l" "1" "'") sits in a
// whole cell, so the blank beside it is as wide as a word space; only an
// empty cell is one. Each gap between two glyphs' ink holds a space
// breakpoint exactly when the text has a space there.
TEST(CutWordSegmenterTest, FixedPitchSpacesAreEmptyCells) {
  constexpr char kNotoMono[] = "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf";
  constexpr char kFreeMono[] = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";
  constexpr char kSerif[] = "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf";
  constexpr char kBookman[] = "/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf";
  constexpr char kCaladea[] = "/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf";
  struct Case {
    const char* font;
    const char* text;
    int size;
  } cases[] = {
      {kNotoMono, "Lift it, fill it: 1.1 l of oil. Till 11, i.e. in time.", 16},
      {kNotoMono, "Dial 101; it is (still) 'quick'. Well, I will, 1 i l.", 24},
      {kFreeMono, "Lift it, fill it: 1.1 l of oil. Till 11, i.e. in time.", 20},
      {kFreeMono, "Dial 101; it is (still) 'quick'. Well, I will, 1 i l.", 32},
      // Proportional print's digits share one width too, and its word
      // space is narrower than a digit: still a space.
      {kSerif, "Call 0161 555 2893 or 0161 555 2894 at 1830 on 2024 0605.", 16},
      {kSerif, "Call 0161 555 2893 or 0161 555 2894 at 1830 on 2024 0605.", 24},
      // Letters of much one width look fixed-pitch; their spaces do not.
      {kSerif, "he uses no other seven ovens", 20},
      {kSerif, "he uses no other seven ovens", 32},
      {kBookman, "he uses no other seven ovens", 20},
      {kBookman, "he uses no other seven ovens", 32},
      {kCaladea, "he uses no other seven ovens", 20},
      {kCaladea, "he uses no other seven ovens", 32},
  };
  for (const Case& c : cases) {
    SegmentedLine segmented;
    ASSERT_TRUE(SegmentRenderedLine(c.font, c.text, c.size, &segmented)) << c.text;
    const std::vector<Breakpoint>& bps = segmented.bps;
    const testing::RenderedGlyph* previous = nullptr;
    bool spaced = false;
    for (const testing::RenderedGlyph& glyph : segmented.line.glyphs) {
      if (glyph.code == ' ') spaced = true;
      if (glyph.ink.empty()) continue;
      if (previous != nullptr) {
        // The space's breakpoint hugs the next glyph's ink.
        const float start = previous->ink.x + previous->ink.w - 1.0f;
        const float end = glyph.ink.x + 1.0f;
        const bool found = std::any_of(bps.begin(), bps.end(), [&](const Breakpoint& bp) {
          return bp.is_space() && bp.x() >= start && bp.x() <= end;
        });
        EXPECT_EQ(found, spaced) << c.size << " px, '" << c.text << "': between '"
                                 << static_cast<char>(previous->code) << "' and '"
                                 << static_cast<char>(glyph.code) << "'";
      }
      previous = &glyph;
      spaced = false;
    }
  }
}

// Fixed-pitch print whose "w"s came apart at their apex (a column of
// paper down each one's middle, as a small "w"'s thin apex binarises): the
// two pieces lie in one cell and stay one glyph, while every glyph is still
// parted from its neighbours. Proportional print is not measured as fixed
// pitch and keeps its pieces apart.
TEST(CutWordSegmenterTest, BrokenGlyphOfFixedPitchStaysInItsCell) {
  constexpr char kText[] = "we sit at noon; see the cats in time, a vow.";
  struct Case {
    const char* font;
    int size;
    bool fixed;
  } cases[] = {
      {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 24, true},
      {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 32, true},
      {"/usr/share/fonts/truetype/freefont/FreeMono.ttf", 32, true},
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 32, false},
  };
  for (const Case& c : cases) {
    auto renderer = testing::TextRenderer::Open(c.font, c.size);
    ASSERT_NE(renderer, nullptr) << c.font;
    testing::RenderedLine line;
    PixPtr pix(renderer->RenderLine(kText, c.size, &line));
    ASSERT_NE(pix, nullptr);
    for (const testing::RenderedGlyph& g : line.glyphs) {
      if (g.code != 'w') continue;
      for (int y = g.ink.y; y < g.ink.y + g.ink.h; ++y) {
        for (int x = g.ink.x + g.ink.w / 2 - 1; x <= g.ink.x + g.ink.w / 2; ++x) {
          pixSetPixel(pix.get(), x, y, 255);
        }
      }
    }
    const int px = static_cast<int>(0.4f * line.ink.h), py = static_cast<int>(0.45f * line.ink.h);
    BoxPtr box(
        boxCreate(line.ink.x - px, line.ink.y - py, line.ink.w + 2 * px, line.ink.h + 2 * py));
    std::vector<Breakpoint> bps;
    ASSERT_TRUE(MakeSegmenter(MainRoadSettings())->Segment(pix.get(), nullptr, box.get(), &bps))
        << c.font;
    const testing::RenderedGlyph* previous = nullptr;
    for (const testing::RenderedGlyph& g : line.glyphs) {
      if (g.ink.empty()) continue;
      if (g.code == 'w') {
        const float middle = g.ink.x + g.ink.w / 2.0f;
        EXPECT_EQ(CutBetween(bps, middle - 2.0f, middle + 2.0f), !c.fixed)
            << c.font << " " << c.size << " px: the 'w' at " << g.ink.x;
      }
      if (previous != nullptr && g.ink.x - (previous->ink.x + previous->ink.w) >= 1) {
        EXPECT_TRUE(CutBetween(bps, previous->ink.x + previous->ink.w - 1.0f, g.ink.x + 1.0f))
            << c.font << " " << c.size << " px: no cut between '"
            << static_cast<char>(previous->code) << "' and '" << static_cast<char>(g.code) << "'";
      }
      previous = &g;
    }
  }
}

// An "h" of small print with the faint joint that anti-aliasing leaves
// between its stem and its arch: a pixel column of grey 120. Enlarged, the
// joint's interpolated pixels are too close to their neighbourhood's mean
// to be told ink; they are bridged and the glyph stays whole, while glyphs
// apart stay apart.
TEST(CutWordSegmenterTest, FaintJointInSmallPrintStaysJoined) {
  PixPtr pix(pixCreate(60, 30, 8));
  pixSetAll(pix.get());
  auto fill = [&](int x, int y, int w, int h, int value) {
    for (int yy = y; yy < y + h; ++yy) {
      for (int xx = x; xx < x + w; ++xx) pixSetPixel(pix.get(), xx, yy, value);
    }
  };
  // "h": stem, the faint joint, the arch's top and its leg.
  fill(10, 6, 2, 14, 0);
  fill(12, 11, 1, 2, 120);
  fill(13, 10, 4, 2, 0);
  fill(17, 11, 2, 9, 0);
  // "o" and "l" beside it, well apart.
  fill(23, 11, 6, 9, 0);
  fill(25, 13, 2, 5, 255);
  fill(33, 6, 2, 14, 0);
  BoxPtr box(boxCreate(4, 2, 36, 22));
  std::unique_ptr<WordSegmenter> segmenter = MakeSegmenter(MainRoadSettings());
  std::vector<Breakpoint> bps;
  ASSERT_TRUE(segmenter->Segment(pix.get(), nullptr, box.get(), &bps));
  for (const Breakpoint& bp : bps) EXPECT_FALSE(bp.x() > 10.5f && bp.x() < 18.5f) << bp.x();
  auto cut_between = [&](float a, float b) {
    return std::any_of(bps.begin(), bps.end(),
                       [&](const Breakpoint& bp) { return bp.x() >= a && bp.x() <= b; });
  };
  EXPECT_TRUE(cut_between(19, 23));
  EXPECT_TRUE(cut_between(29, 33));
}

// Serif faces at 16-19 px in a box as tight as the line detector's: the
// joint where the arch of "h", "n", "m" or "r" leaves its stem is slanted
// and faint; enlarged twice, it leaves a run of three undecided pixels
// across, which parted stem from arch ("the" read as "tlxe", "n" as "rx").
// No breakpoint may fall inside such a glyph.
TEST(CutWordSegmenterTest, ArchesOfSmallSerifPrintStayJoined) {
  const struct {
    const char* font;
    int size;
  } cases[] = {
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 16},
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 17},
      {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf", 17},
      {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf", 19},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf", 16},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf", 18},
  };
  constexpr char kWords[] = "the rain kept them home in March";
  for (const auto& c : cases) {
    SegmentedLine segmented;
    ASSERT_TRUE(SegmentRenderedLine(c.font, kWords, c.size, &segmented, 0.3f)) << c.font;
    for (const testing::RenderedGlyph& glyph : segmented.line.glyphs) {
      if (glyph.ink.empty() ||
          std::string("hnmr").find(static_cast<char>(glyph.code)) == std::string::npos) {
        continue;
      }
      for (const Breakpoint& bp : segmented.bps) {
        EXPECT_FALSE(bp.x() > glyph.ink.x + 1.0f && bp.x() < glyph.ink.x + glyph.ink.w - 1.0f)
            << c.font << " " << c.size << " px: '" << static_cast<char>(glyph.code) << "' at "
            << glyph.ink.x << ".." << glyph.ink.x + glyph.ink.w << " cut at " << bp.x();
      }
    }
  }
}

// Small serif print: neighbouring glyphs touch through the grey between
// their serifs and binarise into one component of three or four glyphs,
// which no segment can be read as (a pair of touching glyphs is a class of
// the glyph classifier; three are not). The same print on a page the
// engine reads doubled parts the same: its line boxes, twice as high, are
// 40-46 px for 15-17 px print.
TEST(CutWordSegmenterTest, TouchingSerifsOfSmallPrintAreParted) {
  constexpr char kP052[] = "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf";
  constexpr char kCondensed[] = "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf";
  constexpr char kBookman[] = "/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf";
  constexpr char kHannah[] = "Hannah planted onions";
  constexpr char kRain[] = "the rain kept them home in March, said Mr. Dale";
  const struct {
    const char* font;
    const char* words;
    int size, scale;
  } cases[] = {
      {kP052, kHannah, 16, 1},    {kP052, kHannah, 17, 1},  {kP052, kHannah, 18, 1},
      {kCondensed, kRain, 15, 2}, {kBookman, kRain, 17, 2},
  };
  for (const auto& c : cases) {
    SegmentedLine segmented;
    ASSERT_TRUE(SegmentRenderedLine(c.font, c.words, c.size, &segmented));
    const testing::RenderedLine& line = segmented.line;
    if (c.scale == 2) {
      // The doubled line in a box as tight as the line detector's.
      PixPtr doubled(pixScale(segmented.pix.get(), 2.0f, 2.0f));
      ASSERT_NE(doubled, nullptr);
      const int px = static_cast<int>(0.8f * line.ink.h), py = static_cast<int>(0.6f * line.ink.h);
      BoxPtr box(boxCreate(2 * line.ink.x - px, 2 * line.ink.y - py, 2 * line.ink.w + 2 * px,
                           2 * line.ink.h + 2 * py));
      segmented.bps.clear();
      ASSERT_TRUE(MakeSegmenter(MainRoadSettings())
                      ->Segment(doubled.get(), nullptr, box.get(), &segmented.bps));
    }
    std::vector<const testing::RenderedGlyph*> glyphs;
    for (const testing::RenderedGlyph& glyph : line.glyphs) {
      if (!glyph.ink.empty()) glyphs.push_back(&glyph);
    }
    // No segment holds the middles of two glyphs with one between them.
    auto middle = [&](const testing::RenderedGlyph* g) {
      return static_cast<float>(c.scale) * (g->ink.x + 0.5f * g->ink.w);
    };
    for (size_t i = 0; i + 2 < glyphs.size(); ++i) {
      EXPECT_TRUE(CutBetween(segmented.bps, middle(glyphs[i]), middle(glyphs[i + 2])))
          << c.font << " " << c.size << " px at " << c.scale << "x: '"
          << static_cast<char>(glyphs[i]->code) << static_cast<char>(glyphs[i + 1]->code)
          << static_cast<char>(glyphs[i + 2]->code) << "' in one segment";
    }
  }
}

// Wide components part at their faintest column, and only there: glyphs
// ("n"s: two stems under a bar) joined at the foot by faint grey, not by a
// thin stroke of full ink; a glyph too narrow to be several, a rule of even
// ink, a join too near the edge.
TEST(CutWordSegmenterTest, WideComponentsPartAtFaintColumns) {
  struct Glyph {
    int x, join;   // the glyph's left edge; the grey of the join to its right (255: none)
    int rows = 2;  // the join's height
  };
  struct Case {
    const char* name;
    std::vector<Glyph> glyphs;
    bool rule;  // a bar of even, full ink, 50 pixels long
    int widest, narrowest;
    std::vector<int> cuts;  // the columns cut
  } cases[] = {
      {"three joined", {{4, 170}, {18, 170}, {32, 255}}, false, 20, 4, {16, 30}},
      {"two apart, one joined", {{4, 255}, {20, 170}, {34, 255}}, false, 20, 4, {32}},
      {"dark joins stay", {{4, 40}, {18, 40}, {32, 255}}, false, 20, 4, {}},
      {"a thin stroke of full ink stays", {{4, 0, 1}, {18, 0, 1}, {32, 255}}, false, 20, 4, {}},
      {"narrow", {{4, 170}, {18, 255}}, false, 40, 4, {}},
      {"join near the edge", {{4, 170}, {18, 255}}, false, 20, 14, {}},
      {"an even rule", {}, true, 20, 4, {}},
  };
  for (const Case& c : cases) {
    PixPtr grey(pixCreate(60, 30, 8));
    pixSetAll(grey.get());
    auto fill = [&](int x, int y, int w, int h, int value) {
      pixRasterop(grey.get(), x, y, w, h, PIX_CLR, nullptr, 0, 0);
      if (value != 0) {
        for (int yy = y; yy < y + h; ++yy) {
          for (int xx = x; xx < x + w; ++xx) pixSetPixel(grey.get(), xx, yy, value);
        }
      }
    };
    for (const Glyph& g : c.glyphs) {
      fill(g.x, 8, 12, 3, 0);  // the bar
      fill(g.x, 8, 3, 16, 0);  // the stems
      fill(g.x + 9, 8, 3, 16, 0);
      if (g.join != 255) fill(g.x + 12, 24 - g.rows, 2, g.rows, g.join);
    }
    if (c.rule) fill(4, 20, 50, 3, 0);
    PixPtr mask(pixThresholdToBinary(grey.get(), 200));
    PixPtr before(pixCopy(nullptr, mask.get()));
    // Given the mask's components, the step cuts alike and hands back those
    // of the mask it leaves.
    PixPtr labelled(pixCopy(nullptr, mask.get()));
    std::vector<BoxGeometry> components = FindBitComponents(labelled.get()).boxes;
    CutWideComponents(grey.get(), labelled.get(), 0, 255, c.widest, c.narrowest, 0.5f, &components);
    CutWideComponents(grey.get(), mask.get(), 0, 255, c.widest, c.narrowest, 0.5f);
    l_int32 same = 0;
    pixEqual(labelled.get(), mask.get(), &same);
    EXPECT_TRUE(same) << c.name;
    EXPECT_TRUE(SameBoxes(components, FindBitComponents(mask.get()).boxes)) << c.name;
    std::vector<int> cuts;
    for (int x = 0; x < 60; ++x) {
      bool cleared = false;
      for (int y = 0; y < 30; ++y) {
        l_uint32 was = 0, now = 0;
        pixGetPixel(before.get(), x, y, &was);
        pixGetPixel(mask.get(), x, y, &now);
        EXPECT_FALSE(now && !was) << c.name;
        cleared = cleared || (was && !now);
      }
      if (cleared) cuts.push_back(x);
    }
    EXPECT_EQ(cuts, c.cuts) << c.name;
  }
  // Images that do not fit are left as they are.
  PixPtr grey(pixCreate(20, 10, 8));
  PixPtr mask(pixCreate(21, 10, 1));
  pixSetAll(mask.get());
  CutWideComponents(grey.get(), mask.get(), 0, 255, 2, 1, 0.5f);
  l_int32 count = 0;
  pixCountPixels(mask.get(), &count, nullptr);
  EXPECT_EQ(count, 210);
}

// A photographed page is stored as JPEG: its ringing leaves faint specks in
// the gaps between letters. Word spaces stay where the words part, dark
// text or light, and the period, a mark of full ink, stays a glyph.
TEST(CutWordSegmenterTest, JpegSpecksLeaveLetterGapsAlone) {
  constexpr char kLine[] = "Sixty old boats waited in the dry harbour.";
  auto renderer = testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  ASSERT_NE(renderer, nullptr);
  testing::RenderedLine line;
  PixPtr clean(renderer->RenderLine(kLine, 24, &line));
  ASSERT_NE(clean, nullptr);
  auto jpeg = [](const Pix* pix) {
    l_uint8* bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(pixWriteMemJpeg(&bytes, &size, const_cast<Pix*>(pix), 40, 0), 0);
    PixPtr decoded(pixReadMemJpeg(bytes, size, 0, 1, nullptr, 0));
    lept_free(bytes);
    return decoded;
  };
  PixPtr inverted(pixInvert(nullptr, clean.get()));
  PixPtr dark_on_light = jpeg(clean.get());
  PixPtr light_on_dark = jpeg(inverted.get());
  ASSERT_NE(dark_on_light, nullptr);
  ASSERT_NE(light_on_dark, nullptr);
  const int px = static_cast<int>(0.4f * line.ink.h), py = static_cast<int>(0.45f * line.ink.h);
  BoxPtr box(boxCreate(line.ink.x - px, line.ink.y - py, line.ink.w + 2 * px, line.ink.h + 2 * py));
  // The word gaps: from the ink before a space glyph to the ink after it.
  std::vector<std::pair<float, float>> word_gaps;
  const testing::RenderedGlyph* previous = nullptr;
  bool space_between = false;
  for (const testing::RenderedGlyph& glyph : line.glyphs) {
    if (glyph.ink.empty()) {
      space_between = true;
      continue;
    }
    if (previous != nullptr && space_between) {
      word_gaps.push_back({previous->ink.x + previous->ink.w - 1.0f, glyph.ink.x + 1.0f});
    }
    previous = &glyph;
    space_between = false;
  }
  ASSERT_EQ(word_gaps.size(), 7u);
  const testing::RenderedGlyph& period = line.glyphs.back();
  for (const auto& [name, pix] :
       {std::pair<const char*, const Pix*>{"dark on light", dark_on_light.get()},
        {"light on dark", light_on_dark.get()}}) {
    std::unique_ptr<WordSegmenter> segmenter = MakeSegmenter(MainRoadSettings());
    std::vector<Breakpoint> bps;
    ASSERT_TRUE(segmenter->Segment(pix, nullptr, box.get(), &bps)) << name;
    std::vector<float> spaces;
    for (const Breakpoint& bp : bps) {
      // The line's own ends may be marked too; only the spaces inside count.
      if (bp.is_space() && bp.x() > line.ink.x && bp.x() < line.ink.x + line.ink.w) {
        spaces.push_back(bp.x());
      }
    }
    ASSERT_EQ(spaces.size(), word_gaps.size()) << name << ": " << ::testing::PrintToString(spaces);
    for (size_t i = 0; i < spaces.size(); ++i) {
      EXPECT_GE(spaces[i], word_gaps[i].first) << name << ": space " << i;
      EXPECT_LE(spaces[i], word_gaps[i].second) << name << ": space " << i;
    }
    // A cut just before the period keeps it a segment of its own.
    EXPECT_TRUE(
        std::any_of(bps.begin(), bps.end(),
                    [&](const Breakpoint& bp) { return std::abs(bp.x() - period.ink.x) <= 1.5f; }))
        << name << ": " << ::testing::PrintToString(Positions(bps));
  }
}

TEST(CutWordSegmenterTest, ForegroundValue) {
  std::unique_ptr<WordSegmenter> segmenter = MakeSegmenter({});
  const RenderedFixture& f = Rendered();
  const BoxGeometry word = GetBoxGeometry(f.word_box.get());
  // The binariser's view of the line: dark text is 0, light text 255.
  struct Case {
    const char* name;
    bool invert;
    int expected;
  } cases[] = {{"dark text", false, 0}, {"light text", true, 255}};
  for (const Case& c : cases) {
    PixPtr ternary(pixCreate(PixWidth(f.dark_on_light.get()), PixHeight(f.dark_on_light.get()), 8));
    PixPtr mask(pixThresholdToBinary(f.dark_on_light.get(), 128));
    pixSetAll(ternary.get());
    pixSetMasked(ternary.get(), mask.get(), 0);
    if (c.invert) pixInvert(ternary.get(), ternary.get());
    EXPECT_EQ(AsCut(segmenter)->GetRealForegroundValue(ternary.get(), word), c.expected) << c.name;
  }

  // Without any valid component (all too wide for their height) the rarer
  // value is the text; a tie gives 255.
  struct Count {
    const char* name;
    int dark_columns;
    int expected;
  } counts[] = {{"equal counts", 10, 255}, {"fewer dark", 8, 0}, {"fewer light", 12, 255}};
  for (const Count& c : counts) {
    PixPtr pix(pixCreate(20, 4, 8));
    pixSetAll(pix.get());
    pixRasterop(pix.get(), 0, 0, c.dark_columns, 4, PIX_CLR, nullptr, 0, 0);
    EXPECT_EQ(AsCut(segmenter)->GetRealForegroundValue(pix.get(), {0, 0, 20, 4}), c.expected)
        << c.name;
  }
}

// The run-based component finder against leptonica's mask and flood fill,
// on images of the binariser's three values: random ones of several
// densities (diagonal contacts, holes, the paper as one large component),
// odd widths, runs of one value across several words, and images holding no
// pixel or only pixels of the value.
TEST(CutWordSegmenterTest, ValueComponentsMatchLeptonica) {
  struct Case {
    const char* name;
    int w, h;
    int percent_text;     // of pixels 0; the rest 255 or 128 by turns
    int longest_run = 1;  // runs of one value of 1 to this many pixels
    // The rest also of values one off those looked for (a word scan that
    // reads them as a match finds pixels that are not there).
    bool near_values = false;
  } cases[] = {{"sparse", 97, 31, 10},
               {"half", 64, 40, 50},
               {"dense", 33, 57, 85},
               {"one pixel", 1, 1, 100},
               {"one row", 45, 1, 40},
               {"one column", 1, 45, 40},
               {"no text", 20, 6, 0},
               {"all text", 7, 9, 100},
               {"short runs", 61, 23, 40, 6},
               {"long runs", 203, 19, 30, 40},
               {"runs in one row", 131, 1, 50, 20},
               {"values one off", 77, 21, 30, 5, true}};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 100;
  };
  auto sorted = [](std::vector<BoxGeometry> boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const BoxGeometry& a, const BoxGeometry& b) {
      return std::tie(a.x, a.y, a.w, a.h) < std::tie(b.x, b.y, b.w, b.h);
    });
    return boxes;
  };
  auto same = [](const ValueComponents& a, const ValueComponents& b) {
    if (a.pixels != b.pixels || a.boxes.size() != b.boxes.size()) return false;
    for (size_t i = 0; i < a.boxes.size(); ++i) {
      const BoxGeometry &p = a.boxes[i], &q = b.boxes[i];
      if (p.x != q.x || p.y != q.y || p.w != q.w || p.h != q.h) return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    PixPtr pix(pixCreate(c.w, c.h, 8));
    int v = 0, left = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        if (left-- <= 0) {
          static const int kNear[] = {255, 128, 1, 127, 129, 254};
          v = static_cast<int>(next()) < c.percent_text ? 0
              : c.near_values                           ? kNear[next() % 6]
                                                        : (next() % 2 ? 255 : 128);
          left = c.longest_run > 1 ? static_cast<int>(next()) % c.longest_run : 0;
        }
        pixSetPixel(pix.get(), x, y, v);
      }
    }
    // Two values in one pass: each as its own pass finds it, boxes in order.
    for (const auto& [first, second] : {std::make_pair(0, 255), std::make_pair(255, 128)}) {
      const auto both = FindValueComponentsOfBoth(pix.get(), first, second);
      EXPECT_TRUE(same(both.first, FindValueComponents(pix.get(), first)))
          << c.name << " values " << first << "," << second;
      EXPECT_TRUE(same(both.second, FindValueComponents(pix.get(), second)))
          << c.name << " values " << first << "," << second;
    }
    for (int value : {0, 128, 255}) {
      PixPtr mask(pixGenerateMaskByValue(pix.get(), value, 0));
      l_int32 count = 0;
      pixCountPixels(mask.get(), &count, nullptr);
      std::vector<BoxGeometry> expected;
      BoxaPtr boxa(pixConnCompBB(mask.get(), 8));
      for (int i = 0; boxa != nullptr && i < boxaGetCount(boxa.get()); ++i) {
        BoxPtr box(boxaGetBox(boxa.get(), i, L_CLONE));
        expected.push_back(GetBoxGeometry(box.get()));
      }
      const ValueComponents found = FindValueComponents(pix.get(), value);
      EXPECT_EQ(found.pixels, count) << c.name << " value " << value;
      const std::vector<BoxGeometry> got = sorted(found.boxes);
      expected = sorted(expected);
      ASSERT_EQ(got.size(), expected.size()) << c.name << " value " << value;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].x == expected[i].x && got[i].y == expected[i].y &&
                    got[i].w == expected[i].w && got[i].h == expected[i].h)
            << c.name << " value " << value << " box " << i;
      }
    }
  }
}

// The components of a 1-bit image against pixConnCompBB, box for box in its
// order (the segmenter's sort by x does not keep the order of ties), and the
// components kept by seeds against pixSeedfillBinary, on widths around the
// 32 pixels of a word, whole set and clear words, and a random fill of
// several densities.
TEST(CutWordSegmenterTest, BitComponentsMatchLeptonica) {
  struct Case {
    const char* name;
    int w, h;
    int percent_set;
  } cases[] = {
      {"one pixel", 1, 1, 100},   {"short of a word", 31, 9, 50}, {"one word", 32, 8, 60},
      {"past a word", 33, 7, 45}, {"sparse wide", 131, 23, 8},    {"dense wide", 97, 19, 90},
      {"all set", 70, 5, 100},    {"none set", 40, 6, 0},         {"one column", 1, 50, 50}};
  uint32_t seed = 4711;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 100;
  };
  for (const Case& c : cases) {
    PixPtr pix(pixCreate(c.w, c.h, 1));
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        if (static_cast<int>(next()) < c.percent_set) pixSetPixel(pix.get(), x, y, 1);
      }
    }
    const ValueComponents found = FindBitComponents(pix.get());
    l_int32 count = 0;
    pixCountPixels(pix.get(), &count, nullptr);
    EXPECT_EQ(found.pixels, count) << c.name;
    BoxaPtr expected(pixConnCompBB(pix.get(), 8));
    ASSERT_NE(expected, nullptr) << c.name;
    ASSERT_EQ(static_cast<int>(found.boxes.size()), boxaGetCount(expected.get())) << c.name;
    for (size_t i = 0; i < found.boxes.size(); ++i) {
      BoxPtr box(boxaGetBox(expected.get(), static_cast<int>(i), L_CLONE));
      const BoxGeometry want = GetBoxGeometry(box.get()), &got = found.boxes[i];
      EXPECT_TRUE(got.x == want.x && got.y == want.y && got.w == want.w && got.h == want.h)
          << c.name << " box " << i << ": " << got.x << "," << got.y << " " << got.w << "x" << got.h
          << " want " << want.x << "," << want.y << " " << want.w << "x" << want.h;
    }
    // The same image as the mask of a seed fill, from seeds inside it: none,
    // a few, many.
    for (int percent_seeds : {0, 2, 30}) {
      PixPtr seeds(pixCreate(c.w, c.h, 1));
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          if (static_cast<int>(next()) < percent_seeds) pixSetPixel(seeds.get(), x, y, 1);
        }
      }
      pixAnd(seeds.get(), seeds.get(), pix.get());
      PixPtr want(pixSeedfillBinary(nullptr, seeds.get(), pix.get(), 8));
      std::vector<BoxGeometry> kept;
      PixPtr got(KeepSeededComponents(pix.get(), seeds.get(), &kept));
      ASSERT_NE(got, nullptr) << c.name;
      l_int32 same = 0;
      pixEqual(got.get(), want.get(), &same);
      EXPECT_TRUE(same) << c.name << " seeds " << percent_seeds << "%";
      // The kept boxes stand in for a labelling of the new image.
      EXPECT_TRUE(SameBoxes(kept, FindBitComponents(got.get()).boxes))
          << c.name << " seeds " << percent_seeds << "%";
    }
  }
  // Images that do not pair up are left to leptonica.
  PixPtr mask(pixCreate(8, 8, 1)), shorter(pixCreate(8, 7, 1)), grey(pixCreate(8, 8, 8));
  EXPECT_EQ(PixPtr(KeepSeededComponents(mask.get(), shorter.get())), nullptr);
  EXPECT_EQ(PixPtr(KeepSeededComponents(grey.get(), mask.get())), nullptr);
}

// The word-wise value mask and the one-pass histograms against leptonica's
// mask and masked histograms, on ternary images of widths around the 32
// pixels of a mask word, with grey levels of every value; and lines of runs
// of one level and value, long and short, on and off every alignment.
TEST(CutWordSegmenterTest, ValueMasksAndHistogramsMatchLeptonica) {
  struct Case {
    const char* name;
    int w, h;
    int longest_run = 1;  // of one level and one value
  } cases[] = {{"one pixel", 1, 1},    {"short of a word", 31, 3}, {"one word", 32, 2},
               {"past a word", 33, 4}, {"wide", 101, 7},           {"tall", 5, 40},
               {"runs", 203, 9, 40},   {"short runs", 67, 5, 20}};
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const int values[3] = {0, 128, 255};
  for (const Case& c : cases) {
    PixPtr ternary(pixCreate(c.w, c.h, 8)), grey(pixCreate(c.w, c.h, 8));
    int run = 0, kind = 0, level = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        if (run-- <= 0) {
          run = static_cast<int>(next() % c.longest_run);
          kind = values[next() % 3];
          level = c.longest_run > 1 ? (next() % 2 == 0 ? 255 : 200) : next() % 256;
        }
        pixSetPixel(ternary.get(), x, y, kind);
        pixSetPixel(grey.get(), x, y, level);
      }
    }
    for (int value : values) {
      PixPtr expected(pixGenerateMaskByValue(ternary.get(), value, 0));
      PixPtr got(MaskOfValue(ternary.get(), value));
      l_int32 same = 0;
      pixEqual(got.get(), expected.get(), &same);
      EXPECT_TRUE(same) << c.name << " value " << value;
    }
    // The strong-ink mask against leptonica's threshold, inversion and AND,
    // at the ends of the grey range and between.
    PixPtr ink_mask(MaskOfValue(ternary.get(), 0));
    for (int level : {0, 1, 100, 254, 255}) {
      for (bool dark : {true, false}) {
        PixPtr expected(pixThresholdToBinary(grey.get(), dark ? level : level + 1));
        if (!dark) pixInvert(expected.get(), expected.get());
        pixAnd(expected.get(), expected.get(), ink_mask.get());
        PixPtr got(InkPastLevel(grey.get(), ink_mask.get(), level, dark));
        ASSERT_NE(got, nullptr) << c.name;
        l_int32 same = 0;
        pixEqual(got.get(), expected.get(), &same);
        EXPECT_TRUE(same) << c.name << " level " << level << (dark ? " dark" : " light");
      }
    }
    uint32_t ink[256], paper[256];
    ASSERT_TRUE(HistogramsByValue(grey.get(), ternary.get(), 0, 255, ink, paper)) << c.name;
    for (const auto& [value, counts] : {std::make_pair(0, ink), std::make_pair(255, paper)}) {
      PixPtr mask(pixGenerateMaskByValue(ternary.get(), value, 0));
      NumaPtr expected(pixGetGrayHistogramMasked(grey.get(), mask.get(), 0, 0, 1));
      ASSERT_EQ(numaGetCount(expected.get()), 256);
      for (int level = 0; level < 256; ++level) {
        l_float32 count = 0;
        numaGetFValue(expected.get(), level, &count);
        EXPECT_EQ(static_cast<l_float32>(counts[level]), count)
            << c.name << " value " << value << " level " << level;
      }
    }
  }
  // One value asked twice counts into both histograms.
  {
    PixPtr ternary(pixCreate(9, 2, 8)), grey(pixCreate(9, 2, 8));
    pixSetPixel(grey.get(), 4, 1, 200);
    uint32_t first[256], second[256];
    ASSERT_TRUE(HistogramsByValue(grey.get(), ternary.get(), 0, 0, first, second));
    EXPECT_EQ(first[200], 1u);
    EXPECT_EQ(second[200], 1u);
    EXPECT_EQ(second[0], 17u);
  }
  // Images that do not pair up are left to leptonica.
  PixPtr grey(pixCreate(8, 8, 8)), smaller(pixCreate(8, 7, 8)), binary(pixCreate(8, 8, 1));
  uint32_t a[256], b[256];
  EXPECT_FALSE(HistogramsByValue(grey.get(), smaller.get(), 0, 255, a, b));
  EXPECT_FALSE(HistogramsByValue(binary.get(), grey.get(), 0, 255, a, b));
  PixPtr small_mask(pixCreate(8, 7, 1));
  EXPECT_EQ(PixPtr(InkPastLevel(grey.get(), small_mask.get(), 100, true)), nullptr);
  EXPECT_EQ(PixPtr(InkPastLevel(grey.get(), grey.get(), 100, true)), nullptr);
}

// BridgeUndecided pixel by pixel, as written first: each undecided pixel
// measures its own run across and down.
void PlainBridgeUndecided(Pix* ternary, int foreground, int longest) {
  const int w = pixGetWidth(ternary), h = pixGetHeight(ternary);
  auto at = [&](int x, int y) {
    l_uint32 v = 0;
    pixGetPixel(ternary, x, y, &v);
    return static_cast<int>(v);
  };
  std::vector<std::pair<int, int>> joins;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (at(x, y) != kUndecidedValue) continue;
      bool join = false;
      for (int dir = 0; dir < 2 && !join; ++dir) {
        const int dx = dir == 0 ? 1 : 0, dy = 1 - dx;
        int before = 1, after = 1;
        while (before <= longest && x - before * dx >= 0 && y - before * dy >= 0 &&
               at(x - before * dx, y - before * dy) == kUndecidedValue) {
          ++before;
        }
        while (after <= longest && x + after * dx < w && y + after * dy < h &&
               at(x + after * dx, y + after * dy) == kUndecidedValue) {
          ++after;
        }
        const int x0 = x - before * dx, y0 = y - before * dy;
        const int x1 = x + after * dx, y1 = y + after * dy;
        if (before + after - 1 > longest || x0 < 0 || y0 < 0 || x1 >= w || y1 >= h) continue;
        join = at(x0, y0) == foreground && at(x1, y1) == foreground;
      }
      if (join) joins.push_back({x, y});
    }
  }
  for (const auto& [x, y] : joins) pixSetPixel(ternary, x, y, foreground);
}

// BridgeArchJoints on a piece 16 px high and a piece left of it, parted by
// a run of undecided pixels: joined only near the top of the right piece
// beside a stem as high as it (alone, or the end of a wider piece: "t"
// touching "h"), the joint of an arch; lower down, or beside a bowl or a
// bar, the run is the grey between two touching glyphs.
TEST(CutWordSegmenterTest, BridgeArchJointsJoinsOnlyArchJoints) {
  const struct {
    const char* name;
    int left_w, left_h, run, row;  // the row of the run, from the pieces' top
    bool paper_after;              // a paper pixel between the run and the right piece
    int tallest;
    bool joined;
  } cases[] = {
      {"arch joint", 3, 16, 3, 1, false, 24, true},
      {"arch joint, shortest run", 3, 16, 2, 4, false, 24, true},
      {"stem at the end of a wider piece", 12, 16, 3, 1, false, 24, true},
      {"at the middle", 3, 16, 3, 8, false, 24, false},
      {"at the foot", 3, 16, 3, 15, false, 24, false},
      {"beside a bar", 3, 6, 3, 1, false, 24, false},
      {"run too long", 3, 16, 4, 1, false, 24, false},
      {"paper at the end", 3, 16, 3, 1, true, 24, false},
      {"right piece taller than the line", 3, 16, 3, 1, false, 15, false},
  };
  for (const auto& c : cases) {
    const int top = 4, height = 16, left_x = 2;
    const int run_x = left_x + c.left_w, right_x = run_x + c.run + (c.paper_after ? 1 : 0);
    const int w = right_x + 10, h = top + height + 4;
    PixPtr ternary(pixCreate(w, h, 8));
    pixSetAllArbitrary(ternary.get(), 255);
    auto fill = [&](int x, int y, int fw, int fh, int v) {
      for (int yy = y; yy < y + fh; ++yy) {
        for (int xx = x; xx < x + fw; ++xx) pixSetPixel(ternary.get(), xx, yy, v);
      }
    };
    fill(left_x, top, c.left_w, c.left_h, 0);
    fill(right_x, top, 8, height, 0);
    fill(run_x, top + c.row, c.run, 1, kUndecidedValue);
    BridgeArchJoints(ternary.get(), 0, 2, 3, c.tallest);
    for (int x = run_x; x < run_x + c.run; ++x) {
      l_uint32 v = 0;
      pixGetPixel(ternary.get(), x, top + c.row, &v);
      EXPECT_EQ(v, c.joined ? 0u : static_cast<l_uint32>(kUndecidedValue)) << c.name << " x " << x;
    }
  }
}

// The run-wise bridging against the pixel-wise form on random ternary
// images: runs at the image edges, runs just longer than the limit, both
// polarities, limits of one to four pixels.
TEST(CutWordSegmenterTest, BridgeUndecidedMatchesPixelForm) {
  struct Case {
    int w, h, foreground, longest, percent_undecided;
  } cases[] = {{40, 30, 0, 2, 40}, {33, 17, 255, 3, 60}, {1, 25, 0, 4, 50},
               {25, 1, 0, 1, 50},  {64, 48, 0, 4, 75},   {12, 12, 255, 2, 0}};
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 100;
  };
  for (const Case& c : cases) {
    PixPtr fast(pixCreate(c.w, c.h, 8));
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int v = static_cast<int>(next()) < c.percent_undecided ? kUndecidedValue
                                                                     : (next() % 2 ? 255 : 0);
        pixSetPixel(fast.get(), x, y, v);
      }
    }
    PixPtr plain(pixCopy(nullptr, fast.get()));
    BridgeUndecided(fast.get(), c.foreground, c.longest);
    PlainBridgeUndecided(plain.get(), c.foreground, c.longest);
    l_int32 same = 0;
    pixEqual(fast.get(), plain.get(), &same);
    EXPECT_TRUE(same) << c.w << "x" << c.h << " longest " << c.longest;
  }
}

TEST(CutWordSegmenterTest, EdgeCases) {
  base_logging::SetVerboseLevel(1);
  const BoxGeometry word{0, 0, 100, 40};
  BoxPtr word_box(boxCreate(0, 0, 100, 40));
  PixPtr grey(pixCreate(100, 40, 8));
  pixSetAll(grey.get());

  // One component: no word can be segmented. Binarising here falls back to
  // the box edges; with the caller's image the call fails.
  {
    PixPtr one = BinaryWithBoxes(100, 40, {{30, 8, 20, 24}});
    PixPtr drawn(pixConvertTo8(one.get(), 0));  // black ink on white
    android_log::Clear();
    std::vector<Breakpoint> bps;
    BoxPtr box(boxCreate(26, 4, 28, 32));
    EXPECT_TRUE(MakeSegmenter({})->Segment(drawn.get(), nullptr, box.get(), &bps));
    EXPECT_EQ(Positions(bps), std::vector<float>({26, 54}));
    for (const Breakpoint& bp : bps) {
      EXPECT_EQ(bp.segmenter_name(), "CutWordSegmenter");
      EXPECT_FALSE(bp.has_gap_start());
    }
    EXPECT_TRUE(LoggedContaining("Only 1 ccs."));
    EXPECT_TRUE(LoggedContaining("Fail insterting space"));
    bps.resize(3);
    EXPECT_FALSE(MakeSegmenter(CallersImage())->Segment(grey.get(), one.get(), box.get(), &bps));
    EXPECT_TRUE(bps.empty());
  }

  // An image taken as given must still be one the binariser takes: a 1-bit
  // input is made grey first instead of aborting.
  {
    PixPtr three = BinaryWithBoxes(100, 40, {{10, 8, 20, 24}, {40, 8, 20, 24}, {70, 8, 20, 24}});
    CutWordSegmenterSettings settings;
    settings.set_use_input_image(true);
    std::vector<Breakpoint> bps;
    BoxPtr box(boxCreate(6, 4, 88, 32));
    EXPECT_TRUE(MakeSegmenter(settings)->Segment(three.get(), nullptr, box.get(), &bps));
    EXPECT_EQ(Positions(bps), std::vector<float>({10, 35, 65, 90}));
  }

  // Two components: one gap, which cannot be partitioned: no word space.
  {
    PixPtr two = BinaryWithBoxes(100, 40, {{10, 8, 20, 24}, {60, 8, 20, 24}});
    android_log::Clear();
    std::vector<Breakpoint> bps;
    ASSERT_TRUE(
        MakeSegmenter(CallersImage())->Segment(grey.get(), two.get(), word_box.get(), &bps));
    EXPECT_EQ(Positions(bps), std::vector<float>({10, 45, 80}));
    for (const Breakpoint& bp : bps) EXPECT_FALSE(bp.is_space());
    EXPECT_TRUE(LoggedContaining("Cant find a good partition of gap widths"));
  }

  // Nine components of which three are kept: not more than a third.
  {
    std::vector<BoxGeometry> boxes = {{10, 8, 10, 24}, {30, 8, 10, 24}, {50, 8, 10, 24}};
    for (int i = 0; i < 6; ++i) boxes.push_back({12 + 12 * i, 36, 1, 1});
    PixPtr nine = BinaryWithBoxes(100, 40, boxes);
    android_log::Clear();
    std::vector<Breakpoint> bps;
    EXPECT_FALSE(
        MakeSegmenter(CallersImage())->Segment(grey.get(), nine.get(), word_box.get(), &bps));
    EXPECT_TRUE(LoggedContaining("No CCs found"));
    EXPECT_TRUE(bps.empty());
    // Four kept of nine pass.
    boxes.back() = {70, 8, 10, 24};
    PixPtr four = BinaryWithBoxes(100, 40, boxes);
    EXPECT_TRUE(
        MakeSegmenter(CallersImage())->Segment(grey.get(), four.get(), word_box.get(), &bps));
  }

  // cut_position_in_gap 0: every cut at its gap's start.
  {
    PixPtr three = BinaryWithBoxes(100, 40, {{10, 8, 10, 24}, {30, 8, 10, 24}, {46, 8, 10, 24}});
    CutWordSegmenterSettings settings = CallersImage();
    settings.set_cut_position_in_gap(0);
    std::vector<Breakpoint> bps;
    ASSERT_TRUE(MakeSegmenter(settings)->Segment(grey.get(), three.get(), word_box.get(), &bps));
    EXPECT_EQ(Positions(bps), std::vector<float>({10, 20, 40, 56}));
    settings.set_cut_position_in_gap(0.5f);
    ASSERT_TRUE(MakeSegmenter(settings)->Segment(grey.get(), three.get(), word_box.get(), &bps));
    EXPECT_EQ(Positions(bps), std::vector<float>({10, 25, 43, 56}));
  }

  // A flat dash 2 x 10 in a 40-pixel word survives with the short-component
  // width range [4, 20]; without the range it goes.
  {
    CutWordSegmenterSettings settings;
    settings.set_short_cc_min_width_ratio(0.1f);
    settings.set_short_cc_max_width_ratio(0.5f);
    const BoxGeometry dash{40, 20, 10, 2};
    EXPECT_TRUE(AsCut(MakeSegmenter(settings))->IsValidComponent(dash, word, 0.7f, 1.0f));
    EXPECT_FALSE(AsCut(MakeSegmenter({}))->IsValidComponent(dash, word, 0.7f, 1.0f));
    EXPECT_FALSE(
        AsCut(MakeSegmenter(settings))->IsValidComponent({40, 20, 21, 2}, word, 0.7f, 1.0f));
    // Other rejections: unusable box, wider than the word, mostly outside,
    // covering too much of the word.
    const std::unique_ptr<WordSegmenter> plain = MakeSegmenter({});
    const CutWordSegmenter* cut = AsCut(plain);
    EXPECT_FALSE(cut->IsValidComponent({2147483647, 0, 5, 20}, word, 0.7f, 1.0f));
    EXPECT_FALSE(cut->IsValidComponent({0, 0, 101, 20}, word, 0.7f, 1.0f));
    EXPECT_FALSE(cut->IsValidComponent({90, 0, 20, 20}, word, 0.7f, 1.0f));
    EXPECT_TRUE(cut->IsValidComponent({90, 0, 20, 20}, word, 0.5f, 1.0f));
    EXPECT_FALSE(cut->IsValidComponent({0, 0, 60, 40}, word, 0.7f, 0.5f));
  }
  base_logging::SetVerboseLevel(0);
}

TEST(CutWordSegmenterTest, WordSpaceThreshold) {
  // Boxes 10 wide and 30 high with the given gaps, in a word 30 high.
  struct Case {
    const char* name;
    std::vector<int> gaps;
    float min_space_width_ratio;
    bool use_mean_gap;
    std::vector<bool> spaces;  // per gap
  } cases[] = {
      // Sorted 1, 1, 2, 9, 10: the jump 2 -> 9 at index 2 >= 5 / 2: T = 2,
      // spaces from max(3, 0.125 x 30 = 3) on.
      {"largest jump", {9, 1, 2, 10, 1}, 0.125f, false, {true, false, false, true, false}},
      {"the height bound", {9, 1, 2, 10, 1}, 1.0f / 3, false, {false, false, false, true, false}},
      // The jump 1 -> 9 lies at index 1 < 4 / 2: no partition.
      {"jump too early", {1, 9, 9, 9}, 0.125f, false, {false, false, false, false}},
      {"jump too small", {2, 3, 4, 5, 6}, 0.125f, false, {false, false, false, false, false}},
      // Mean 4.6: T = 6, spaces from 7 on.
      {"mean gap", {9, 1, 2, 10, 1}, 0.125f, true, {true, false, false, true, false}},
      {"mean gap high", {6, 6, 6, 6, 5}, 0.125f, true, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    CutWordSegmenterSettings settings;
    settings.set_min_space_width_ratio(c.min_space_width_ratio);
    settings.set_use_mean_gap(c.use_mean_gap);
    std::unique_ptr<WordSegmenter> segmenter = MakeSegmenter(settings);
    std::vector<BoxGeometry> kept;
    int x = 5;
    kept.push_back({x, 0, 10, 30});
    for (int gap : c.gaps) {
      x += 10 + gap;
      kept.push_back({x, 0, 10, 30});
    }
    const std::vector<BoxGeometry> all = kept;
    const BoxGeometry word{0, 0, x + 15, 30};
    std::vector<bool> flags;
    ASSERT_TRUE(AsCut(segmenter)->InsertWordSpaces(&kept, all, word, &flags)) << c.name;
    // One inserted box per space, each flagged; the component boxes are not.
    std::vector<bool> spaces;
    for (size_t i = 1; i < kept.size(); ++i) {
      if (flags.empty()) break;
      if (flags[i]) continue;
      spaces.push_back(flags[i - 1]);
    }
    if (flags.empty()) spaces.assign(c.gaps.size(), false);
    EXPECT_EQ(spaces, c.spaces) << c.name;
    EXPECT_TRUE(flags.empty() || flags.size() == kept.size()) << c.name;
  }

  // Margins that leave no room for the space box fail the insertion.
  CutWordSegmenterSettings tight;
  tight.set_left_edge_margin_ratio(0.2f);
  tight.set_right_edge_margin_ratio(0.2f);
  std::vector<BoxGeometry> kept = {
      {0, 0, 10, 30}, {11, 0, 10, 30}, {22, 0, 10, 30}, {40, 0, 10, 30}};
  std::vector<bool> flags;
  EXPECT_FALSE(AsCut(MakeSegmenter(tight))->InsertWordSpaces(&kept, kept, {0, 0, 50, 30}, &flags));
}

TEST(CutWordSegmenterTest, LeastComponentHeightInPixels) {
  // A period two pixels high in a word 20 high: below the default floor of
  // three pixels, kept with a floor of two.
  const BoxGeometry word{0, 0, 100, 20};
  const BoxGeometry period{10, 15, 2, 2};
  CutWordSegmenterSettings settings;
  settings.set_min_cc_height_ratio(0.05f);
  EXPECT_FALSE(AsCut(MakeSegmenter(settings))->IsValidComponent(period, word, 0.7f, 1.0f));
  settings.set_min_cc_height_pixels(2);
  EXPECT_TRUE(AsCut(MakeSegmenter(settings))->IsValidComponent(period, word, 0.7f, 1.0f));
  // Zero or less counts as one pixel: no component is empty.
  settings.set_min_cc_height_pixels(-5);
  EXPECT_TRUE(AsCut(MakeSegmenter(settings))->IsValidComponent({10, 15, 2, 1}, word, 0.7f, 1.0f));
}

TEST(CutWordSegmenterTest, EdgeBreakpointsAndLimits) {
  PixPtr grey(pixCreate(100, 40, 8));
  pixSetAll(grey.get());
  BoxPtr word_box(boxCreate(0, 0, 100, 40));
  PixPtr three = BinaryWithBoxes(100, 40, {{20, 8, 10, 24}, {34, 8, 10, 24}, {48, 8, 10, 24}});
  struct Case {
    const char* name;
    CutWordSegmenterSettings settings;
    bool ok;
    std::vector<float> positions;
    std::vector<bool> spaces;
  } cases[] = {
      {"plain", CallersImage(), true, {20, 32, 46, 58}, {false, false, false, false}},
      {"edge breakpoints with spaces",
       [] {
         CutWordSegmenterSettings s = CallersImage();
         s.set_add_edge_breakpoints(true);
         return s;
       }(),
       true,
       {0, 20, 32, 46, 58, 100},
       {false, true, false, false, false, true}},
      {"too wide a component",
       [] {
         CutWordSegmenterSettings s = CallersImage();
         s.set_max_width_ratio(0.5f);
         return s;
       }(),
       false,
       {},
       {}},
      {"too wide a line gap",
       [] {
         CutWordSegmenterSettings s = CallersImage();
         s.set_max_line_gap_ratio(0.2f);  // the trailing 42 pixels exceed 8
         return s;
       }(),
       false,
       {},
       {}},
      {"too many rejected",
       [] {
         CutWordSegmenterSettings s = CallersImage();
         s.set_min_cc_height_ratio(0.9f);
         s.set_max_rejected_fraction(0.1f);
         return s;
       }(),
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<Breakpoint> bps;
    EXPECT_EQ(MakeSegmenter(c.settings)->Segment(grey.get(), three.get(), word_box.get(), &bps),
              c.ok)
        << c.name;
    EXPECT_EQ(Positions(bps), c.positions) << c.name;
    std::vector<bool> spaces;
    for (const Breakpoint& bp : bps) spaces.push_back(bp.is_space());
    EXPECT_EQ(spaces, c.spaces) << c.name;
  }
}

// The gradient test reads the neighbours of every edge pixel of the ink. A
// box that touches or leaves the image must not take it outside the image.
TEST(CutWordSegmenterTest, GradientTestAtImageBorders) {
  base_logging::SetVerboseLevel(1);
  // Ink on the first and last columns of the image.
  PixPtr binary = BinaryWithBoxes(60, 30, {{0, 4, 10, 22}, {25, 4, 10, 22}, {50, 4, 10, 22}});
  PixPtr drawn(pixConvertTo8(binary.get(), 0));
  PixPtr flat(pixCreate(60, 30, 8));
  pixSetAllArbitrary(flat.get(), 128);
  CutWordSegmenterSettings settings = CallersImage();
  settings.set_min_gradient(10);
  struct Case {
    const char* name;
    const Pix* pix;
    BoxGeometry box;
    bool ok;
  } cases[] = {
      {"inside", drawn.get(), {0, 0, 60, 30}, true},
      {"past both sides", drawn.get(), {-20, -5, 100, 40}, true},
      {"flat image", flat.get(), {-20, -5, 100, 40}, false},
      {"box outside the image", drawn.get(), {500, 0, 60, 30}, false},
  };
  for (const Case& c : cases) {
    BoxPtr box(boxCreate(0, 0, 1, 1));
    SetBoxFields(box.get(), c.box.x, c.box.y, c.box.w, c.box.h);
    android_log::Clear();
    std::vector<Breakpoint> bps;
    const bool ok = MakeSegmenter(settings)->Segment(c.pix, binary.get(), box.get(), &bps);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(LoggedContaining("Image gradient below threshold: ")) << c.name;
    }
  }
  base_logging::SetVerboseLevel(0);
}

// The mean gradient is taken at the ink's left and right edge pixels only.
TEST(CutWordSegmenterTest, GradientMean) {
  // Ink columns 0..9 (touching the border) and 20..29, grey 0 there and 200
  // elsewhere: every counted edge pixel sees |0 - 200|; the pixels of column
  // 0 have no left neighbour and are not counted.
  PixPtr binary = BinaryWithBoxes(40, 10, {{0, 0, 10, 10}, {20, 0, 10, 10}});
  PixPtr grey(pixCreate(40, 10, 8));
  pixSetAllArbitrary(grey.get(), 200);
  pixRasterop(grey.get(), 0, 0, 10, 10, PIX_CLR, nullptr, 0, 0);
  pixRasterop(grey.get(), 20, 0, 10, 10, PIX_CLR, nullptr, 0, 0);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  for (const auto& [min_gradient, ok] : {std::pair<float, bool>{200, true}, {200.5f, false}}) {
    CutWordSegmenterSettings settings = CallersImage();
    settings.set_insert_spaces(false);
    settings.set_min_gradient(min_gradient);
    std::vector<Breakpoint> bps;
    EXPECT_EQ(MakeSegmenter(settings)->Segment(grey.get(), binary.get(), box.get(), &bps), ok)
        << min_gradient;
  }
}

TEST(CutWordSegmenterTest, RefineBinaryImage) {
  // A colour ramp across a 1-bit block: rising, then falling gradients.
  PixPtr color(pixCreate(12, 5, 32));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 12; ++x) {
      const int v = x < 6 ? 40 * x : 40 * (11 - x);
      pixSetRGBPixel(color.get(), x, y, v, v, v);
    }
  }
  PixPtr binary = BinaryWithBoxes(12, 5, {{0, 0, 12, 5}});
  PixPtr refined(CutWordSegmenter::RefineBinaryImage(color.get(), binary.get(), 0.5f));
  ASSERT_NE(refined, nullptr);
  l_int32 before = 0, after = 0;
  pixCountPixels(binary.get(), &before, nullptr);
  pixCountPixels(refined.get(), &after, nullptr);
  EXPECT_LT(after, before);
  // A single row loses everything in the column pass.
  PixPtr row = BinaryWithBoxes(12, 5, {{0, 2, 12, 1}});
  PixPtr flat(pixCreate(12, 5, 32));
  PixPtr cleared(CutWordSegmenter::RefineBinaryImage(flat.get(), row.get(), 0.5f));
  pixCountPixels(cleared.get(), &after, nullptr);
  EXPECT_EQ(after, 0);

  PixPtr small(pixCreate(6, 5, 1));
  EXPECT_DEATH(CutWordSegmenter::RefineBinaryImage(color.get(), small.get(), 0.5f),
               "Check failed: orig_pix->w == binary_pix->w");
}

// The colour test of a settings file also runs on small print, which is
// binarised enlarged: it reads an image of the enlarged mask's size (it read
// the caller's image, of the line's own size, and aborted), and the glyphs
// are still parted, at any depth of the caller's image.
TEST(CutWordSegmenterTest, RefineOnEnlargedSmallPrint) {
  PixPtr grey(pixCreate(60, 30, 8));
  pixSetAll(grey.get());
  for (int x0 : {10, 24, 38}) {
    pixRasterop(grey.get(), x0, 8, 6, 14, PIX_CLR, nullptr, 0, 0);
  }
  PixPtr colour(pixConvertTo32(grey.get()));
  BoxPtr box(boxCreate(4, 4, 50, 22));  // 22 rows: cut twice as large
  CutWordSegmenterSettings settings = MainRoadSettings();
  settings.set_refine_threshold(0.5f);
  for (const Pix* pix :
       {static_cast<const Pix*>(grey.get()), static_cast<const Pix*>(colour.get())}) {
    std::vector<Breakpoint> bps;
    ASSERT_TRUE(MakeSegmenter(settings)->Segment(pix, nullptr, box.get(), &bps)) << PixDepth(pix);
    ASSERT_EQ(bps.size(), 4u) << PixDepth(pix) << ": " << ::testing::PrintToString(Positions(bps));
    EXPECT_NEAR(bps[1].x(), 19, 1.5f) << PixDepth(pix);
    EXPECT_NEAR(bps[2].x(), 33, 1.5f) << PixDepth(pix);
  }
}

TEST(CutWordSegmenterTest, FatalInput) {
  PixPtr grey(pixCreate(10, 10, 8));
  BoxPtr box(boxCreate(0, 0, 10, 10));
  std::vector<Breakpoint> bps;
  EXPECT_DEATH(MakeSegmenter(CallersImage())->Segment(grey.get(), nullptr, box.get(), &bps),
               "Check failed: binary_pix != nullptr ");
  WordSegmenterSettings envelope;
  envelope.set_segmenter_name("CutWordSegmenter");
  envelope.set_segmenter_settings("\xff\xff\xff");
  // Settings from a damaged file refuse the segmenter; only the constructor
  // itself still treats them as an invariant.
  EXPECT_EQ(GetWordSegmenterFromSettings(envelope), nullptr);
  std::string error;
  EXPECT_FALSE(CheckWordSegmenterSettings(envelope, &error));
  EXPECT_EQ(error, "Damaged word segmenter settings: not CutWordSegmenterSettings");
  EXPECT_DEATH(
      CutWordSegmenter{envelope},
      "Check failed: settings_.ParseFromString\\(word_settings.segmenter_settings\\(\\)\\) ");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
