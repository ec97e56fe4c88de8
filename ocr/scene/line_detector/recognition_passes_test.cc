// The recognition passes on hand-made glyphs and lines in a live engine
// frame, with a table classifier (its run fills candidates by glyph
// position) and a word-list renderer standing in for the classifier and
// dictionary that this system does not ship.
#include "ocr/scene/line_detector/recognition_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/line_detector/latency_log.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/line_detector/testing/engine_frame_fixture.h"
#include "ocr/scene/line_detector/word_lookup.h"

namespace kyro {
namespace {

using testing::EngineFrame;

// Fills the candidates of each glyph from the entry of its box's top-left
// corner; glyphs at other positions get the default entry.
class TableClassifier : public GlyphClassifier {
 public:
  // The defaults describe a strong reading: an x with shape score 1.0 lies above the 0.985
  // acceptance bound, so a test only needs table entries for the glyphs it wants weaker or
  // different.
  struct Entry {
    uint16_t code = 'x';
    float shape = 1.0f;
    float multi = 0.0f;
    int32_t cls = 0;
  };
  // Only codes, classes, candidate scores, shape_score and multi_score are written. The
  // fragment_score a test sets by hand therefore survives a run.
  void Run(OCRResources*, Glyph** glyphs, int32_t count) override {
    ++runs;
    for (int32_t i = 0; i < count; ++i) {
      Glyph* g = glyphs[i];
      // The key is the top-left corner alone, so a glyph that a pass merges or extends is found
      // under the corner of its new box. A test scripts the reading of a glyph that does not exist
      // yet by entering that corner.
      auto it = table.find({g->box.left, g->box.top});
      const Entry e = it != table.end() ? it->second : fallback;
      g->code[0] = e.code;
      g->class_index[0] = e.cls;
      g->candidate_score[0] = 1.0f;
      // Places 1 to 4 are emptied on each run, so a glyph classified a second time keeps no
      // runner-up from its earlier reading. Class -1 marks a place without a class.
      for (int k = 1; k < 5; ++k) {
        g->code[k] = 0;
        g->class_index[k] = -1;
        g->candidate_score[k] = 0.0f;
      }
      g->shape_score = e.shape;
      g->multi_score = e.multi;
    }
  }
  std::map<std::pair<int32_t, int32_t>, Entry> table;
  Entry fallback;
  // Counts calls of Run, not glyphs, so a test can tell how often a pass went back to the
  // classifier.
  int runs = 0;
};

// Every word is known, as itself.
class EchoRenderer : public Renderer {
 public:
  // The word arrives as a zero-terminated string in plane0, and the answer is one candidate whose
  // target equals its source. The call succeeds for whatever it is given, so a word missing from a
  // result was lost elsewhere in the passes.
  bool LookUpWord(GlyphClassifier*, const uint8_t* plane0, WordLookupBuffer* answer) override {
    words.emplace_back(reinterpret_cast<const char*>(plane0));
    DictionaryCandidate c;
    c.source.Set(reinterpret_cast<const uint8_t*>(words.back().c_str()), kEncodingLatin8,
                 words.back().size());
    c.target = c.source;
    answer->candidates.push_back(c);
    answer->answer = 1;
    return true;
  }
  // A deque, because adding at its end leaves the existing strings where they are. The candidates
  // are built from pointers into these strings, and a growing vector would move them. It also
  // records which words were asked for.
  std::deque<std::string> words;
};

uint8_t White(int32_t, int32_t) { return 255; }

// An engine frame on a white 320 x 200 page, its leveled images the page,
// for passes driven one at a time.
class PassTest : public ::testing::Test {
 protected:
  // The order matters. The engine is built from the finished config, and BeginFrame comes before
  // anything that takes arena memory, such as the grids. The line finder is then filled by hand
  // with what line finding would leave behind: the images, the point list and the grids.
  explicit PassTest(const char* language = "en") {
    config_.mode = 4;
    config_.language = language;
    frame_.reset(new EngineFrame(config_));
    Page(White);
    classifier_.language = language;
    classifier_.is_cjk = std::strcmp(language, "zh") == 0 ? 1 : 0;
    frame_->resources().classifier = &classifier_;
    frame_->resources().renderer = &renderer_;
    engine().BeginFrame();
    engine().set_request(&frame_->resources());
    result().width = kWidth;
    result().height = kHeight;
    // A starting value for the passes that compare a glyph's width with the usual one. The split
    // tests overwrite it to make the same 44 x 20 glyph count as more or less too wide.
    result().mean_glyph_aspect = 0.6f;
    LineFinder* lf = engine().mutable_line_finder();
    lf->gray = &page_;
    lf->leveled = &page_;
    lf->leveled_inverted = &inverted_;
    points_.assign(1 << 16, 0);
    lf->points = points_.data();
    lf->point_capacity = static_cast<int32_t>(points_.size());
    lf->point_count = 0;
    // The grids take their cells from the frame arena, so each one gets the arena before Init.
    for (BoxGrid& g : lf->grids) {
      g.set_arena(alloc());
      g.Init(9);
    }
  }
  // frame_ is declared before the page images, the points and the classifier, so those members are
  // destroyed first while the engine still exists. The pointers to them are taken back here,
  // before EndFrame, so that the engine is not left holding them.
  ~PassTest() override {
    LineFinder* lf = engine().mutable_line_finder();
    lf->gray = lf->leveled = lf->leveled_inverted = nullptr;
    lf->points = nullptr;
    lf->point_capacity = lf->point_count = 0;
    engine().set_request(nullptr);
    engine().EndFrame();
  }

  static constexpr int32_t kWidth = 320, kHeight = 200;

  // Writes the page and its inverse together, keeping each pair of pixels at a sum of 255. The
  // views are made after the resize because resizing may move the storage they point to.
  void Page(uint8_t (*f)(int32_t, int32_t)) {
    pixels_.resize(kWidth * kHeight);
    inverted_pixels_.resize(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        pixels_[y * kWidth + x] = f(x, y);
        inverted_pixels_[y * kWidth + x] = static_cast<uint8_t>(255 - f(x, y));
      }
    }
    ByteImage::View(&page_, pixels_.data(), kWidth, kHeight);
    ByteImage::View(&inverted_, inverted_pixels_.data(), kWidth, kHeight);
  }
  // Both corners are inclusive, so Ink(10, 35, 19, 40) darkens 10 columns and 6 rows. Both images
  // are written to keep them inverse to each other. The coordinates are used as array indexes
  // without clamping and must lie on the page.
  void Ink(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        pixels_[y * kWidth + x] = 0;
        inverted_pixels_[y * kWidth + x] = 255;
      }
    }
  }

  OCRMain& engine() { return frame_->engine(); }
  OCRResult& result() { return *engine().result(); }
  MemStackRef alloc() { return engine().frame_alloc(); }

  // A glyph filling `box`, with candidate code `code` (class 0, scores 1).
  Glyph* MakeGlyph(const Box& box, uint16_t code, float shape = 1.0f) {
    // The slot is overwritten with a default Glyph before it is filled, so no field depends on
    // what the pool slot held before.
    Glyph* g = engine().glyph_pool()->Take();
    *g = Glyph();
    g->box = box;
    g->polarity = 1;
    g->normal = {0.0f, 1.0f};
    // Boxes include their last column and row, while quads run along the outer edges, hence the +
    // 1. The box {10, 10, 19, 29} gives a quad from 10 to 20 and from 10 to 30, which is 10 wide
    // and 20 high. The corners go round from top left over top right and bottom right to bottom
    // left, so corner 3 minus corner 0 is the height.
    Quad q;
    q.corner[0] = {static_cast<float>(box.left), static_cast<float>(box.top)};
    q.corner[1] = {static_cast<float>(box.right + 1), static_cast<float>(box.top)};
    q.corner[2] = {static_cast<float>(box.right + 1), static_cast<float>(box.bottom + 1)};
    q.corner[3] = {static_cast<float>(box.left), static_cast<float>(box.bottom + 1)};
    SetGlyphQuad(g, q);
    MemStackRef a = alloc();
    g->links = GlyphLinks::New(&a);
    g->code[0] = code;
    // A space has no class. The -1 has to go with the code, since passes can tell a space by its
    // class index as well as by its code.
    g->class_index[0] = code == ' ' ? -1 : 0;
    g->candidate_score[0] = 1.0f;
    g->shape_score = shape;
    return g;
  }
  // A horizontal line of glyphs 10 wide and 20 high from (x, y), one per
  // character, 2 pixels apart ('_' leaves a 12-pixel hole).
  TextLine* MakeLine(const std::string& text, int32_t x, int32_t y, bool add = true) {
    // The line is built in the frame arena, so nothing deletes it, and a test may still read it
    // after a pass has taken it out of the line list. It must not be used after the frame has
    // ended.
    TextLine* line = new (alloc().AllocAligned(sizeof(TextLine))) TextLine(alloc());
    line->direction = {1.0f, 0.0f};
    line->normal = {0.0f, 1.0f};
    line->polarity = 1;
    for (char c : text) {
      if (c != '_') line->glyphs.push_back(MakeGlyph({x, y, x + 9, y + 19}, static_cast<uint8_t>(c)));
      // The step is 12 for a hole too. In "ab_cd" at x = 10, b ends at column 31 and c starts at
      // 46, so with the normal gaps on both sides 14 columns are free between them.
      x += 12;
    }
    // With add false the caller can change the glyphs first and put the line in the list itself.
    if (add) result().lines.push_back(line);
    return line;
  }
  // Gives `g` the runs of `boxes` (each row of each box one run).
  void SetRuns(Glyph* g, const std::vector<Box>& boxes) {
    LineFinder* lf = engine().mutable_line_finder();
    // A glyph owns a stretch of the shared point list, given by its first index and a count. Runs
    // are only appended, so the stretches of different glyphs do not overlap.
    g->first_point = lf->point_count;
    for (int32_t y = g->box.top; y <= g->box.bottom; ++y) {
      for (const Box& b : boxes) {
        if (y < b.top || y > b.bottom) continue;
        // Each run is two points, the right end before the left end, and rows go from top to
        // bottom. Boxes sharing a row give their runs in the order of the list, so they should be
        // listed from left to right.
        points_[lf->point_count++] = PackPoint(b.right, y);
        points_[lf->point_count++] = PackPoint(b.left, y);
      }
    }
    // Counts points, not runs: a solid glyph of 20 rows has a count of 40.
    g->point_count = lf->point_count - g->first_point;
  }
  // Joins the first candidates only. The cast to char keeps a code intact only in the ASCII range,
  // which is what these tests use.
  static std::string Codes(const TextLine& line) {
    std::string s;
    for (const Glyph* g : line.glyphs) s += static_cast<char>(g->code[0]);
    return s;
  }

  OCRConfig config_;
  std::unique_ptr<EngineFrame> frame_;
  TableClassifier classifier_;
  EchoRenderer renderer_;
  std::vector<uint8_t> pixels_, inverted_pixels_;
  std::vector<int32_t> points_;
  ByteImage page_, inverted_;
};

class CjkPassTest : public PassTest {
 protected:
  // The language goes into the engine config and also switches is_cjk on in the classifier, so
  // both tell the passes the same thing.
  CjkPassTest() : PassTest("zh") {}
};

// The a sits exactly on the bound and fails, the dash and the parenthesis are refused for their
// codes, and b, c and d pass. Three accepted glyphs are more than two, so text_present is set.
TEST_F(PassTest, AcceptanceNeedsStrictlyStrongGlyphs) {
  TextLine* line = MakeLine("ab-(cd", 10, 10);
  auto it = line->glyphs.begin();
  (*it)->shape_score = 0.985f;  // not strong
  MarkAcceptedGlyphs(&result(), false);
  std::vector<int32_t> accepted;
  for (const Glyph* g : line->glyphs) accepted.push_back(g->accept_count);
  EXPECT_EQ(accepted, (std::vector<int32_t>{0, 1, 0, 0, 1, 1}));
  EXPECT_EQ(result().text_present, 1.0f);  // three accepted
}

TEST_F(CjkPassTest, CjkAcceptsDashesAndParentheses) {
  TextLine* line = MakeLine("-(", 10, 10);
  MarkAcceptedGlyphs(&result(), true);
  for (const Glyph* g : line->glyphs) EXPECT_EQ(g->accept_count, 1);
  EXPECT_EQ(result().text_present, 0.0f);  // only two
}

// The heights 20, 21, 19 and 20 come from four accepted glyphs and differ by at most 2, so the
// dominant height is used. Only the quads are changed here, not the boxes, which shows that the
// height is read from the quad.
TEST_F(PassTest, MeanGlyphHeight) {
  TextLine* line = MakeLine("abcd", 10, 10);
  const int heights[] = {20, 21, 19, 20};
  int i = 0;
  for (Glyph* g : line->glyphs) {
    g->quad.corner[3].y = g->quad.corner[0].y + static_cast<float>(heights[i++]);
    g->accept_count = 1;
  }
  ComputeMeanGlyphHeight(&result());
  EXPECT_EQ(result().mean_glyph_height, 20);
  // Three accepted glyphs are too few: the mean of all heights.
  TextLine* other = MakeLine("wxyz", 10, 60);
  // The first line stays in the list but is emptied, so its four accepted glyphs neither count as
  // a dominant group nor enter the mean.
  line->glyphs.clear();
  i = 0;
  for (Glyph* g : other->glyphs) {
    g->quad.corner[3].y = g->quad.corner[0].y + (i < 3 ? 30.0f : 10.0f);
    g->accept_count = i < 3 ? 1 : 0;
    ++i;
  }
  ComputeMeanGlyphHeight(&result());
  EXPECT_EQ(result().mean_glyph_height, 25);  // (30 * 3 + 10) / 4
}

TEST(ContrastTest, MovesBySteps) {
  // The threshold depends only on fields of the result, so no engine or arena is needed here.
  OCRResult r{MemStackRef{}};
  const struct {
    int32_t stroke, round, merges, splits, before, after;
  } cases[] = {
      {2, 1, 0, 0, 128, 136}, {0, 0, 0, 11, 128, 120}, {0, 0, 0, 5, 128, 128},
      {2, 1, 0, 0, 184, 184}, {0, 0, 0, 11, 96, 96},   {0, 0, 0, 0, 144, 136},
      {0, 0, 0, 0, 112, 120}, {3, 0, 0, 0, 128, 128},  // one kind of pair is not enough
  };
  // One result serves all cases. Each case sets the four counters and the starting threshold
  // again, so no case depends on the one before it. At 144 without any counts the threshold steps
  // down to 136, at 112 it steps up to 120, and 5 splits at 128 are too few to move it.
  for (const auto& c : cases) {
    r.stroke_pairs = c.stroke;
    r.round_pairs = c.round;
    r.merges = c.merges;
    r.splits = c.splits;
    r.contrast_threshold = c.before;
    AdaptContrastThreshold(&r);
    EXPECT_EQ(r.contrast_threshold, c.after) << c.stroke << " " << c.round << " " << c.splits;
  }
}

// The first line adds one round pair for "C)" and the second one stroke pair for "I)". The third
// line also starts with "C)" but has only three glyphs, so round_pairs stays at 1.
TEST_F(PassTest, PairCountingNeedsFourGlyphs) {
  MakeLine("C)ab", 10, 10);
  MakeLine("I)ab", 10, 40);
  MakeLine("C)a", 10, 70);
  ASSERT_EQ(engine().MergeGlyphPairs(&result(), &result().lines, engine().glyph_pool(), page_,
                                     inverted_),
            0);
  EXPECT_EQ(result().round_pairs, 1);
  EXPECT_EQ(result().stroke_pairs, 1);
  EXPECT_EQ(result().merges, 0);
}

TEST_F(PassTest, MergesFragmentsTheClassifierPrefers) {
  // Two narrow halves with high fragment scores; the classifier likes the
  // merged cell (at the left half's corner) better than either half.
  TextLine* line = MakeLine("ab", 10, 10, false);
  // The line was made without adding it to the result. Its two normal glyphs are dropped and
  // replaced by the narrow halves before any pass can see them.
  line->glyphs.clear();
  Glyph* l = MakeGlyph({10, 10, 14, 29}, 'l', 0.5f);
  Glyph* r = MakeGlyph({16, 10, 20, 29}, 'l', 0.5f);
  l->fragment_score = r->fragment_score = 0.5f;
  line->glyphs = {l, r};
  result().lines.push_back(line);
  result().lines.push_back(MakeLine("pq", 10, 60));
  // The merged cell starts at (10, 10) like the left half, so this entry is its reading. Its shape
  // score of 0.9 beats the 0.5 of either half, which decides for the merge.
  classifier_.table[{10, 10}] = {'m', 0.9f, 0.0f};
  ASSERT_EQ(engine().MergeGlyphPairs(&result(), &result().lines, engine().glyph_pool(), page_,
                                     inverted_),
            0);
  ASSERT_EQ(line->glyphs.size(), 1u);
  EXPECT_EQ(line->glyphs.front()->code[0], 'm');
  EXPECT_EQ(line->glyphs.front()->box.right, 20);
  // A new glyph starts at 0 but a merged one at -1, so one acceptance raises it only to 0 and it
  // does not count as accepted yet.
  EXPECT_EQ(line->glyphs.front()->accept_count, -1);
  EXPECT_EQ(result().merges, 0);  // a line of fewer than 4 glyphs
}

TEST_F(PassTest, TrailingMarksBecomeCommaOrPeriod) {
  const struct {
    Box mark;
    char code;
  } cases[] = {
      {{22, 18, 24, 23}, ','},  // 3 wide, 6 high, level with the centre
      {{22, 19, 25, 22}, '.'},  // square
  };
  for (const auto& c : cases) {
    result().lines.clear();
    TextLine* line = MakeLine("a", 10, 10);
    Glyph* mark = MakeGlyph(c.mark, 0, 0.0f);
    // The mark belongs to no line. The pass can only find it through the grid, as it would find
    // small components that line finding left over.
    engine().mutable_line_finder()->grids[0].Insert(mark);
    ASSERT_EQ(engine().RecoverPunctuation(&result().lines, engine().glyph_pool()), 0);
    ASSERT_EQ(line->glyphs.size(), 2u) << c.code;
    EXPECT_EQ(line->glyphs.back()->code[0], c.code);
    EXPECT_EQ(line->glyphs.back()->box.left, c.mark.left);
    // The mark went in with code 0 and shape score 0. The recovered punctuation has a score of 1,
    // although no classifier entry was given for it.
    EXPECT_EQ(line->glyphs.back()->shape_score, 1.0f);
    mark->flags = kGlyphDiacritic;  // out of the next case's search
  }
}

TEST_F(PassTest, ChainsLinesWithClearGaps) {
  TextLine* a = MakeLine("abc", 10, 10);
  TextLine* b = MakeLine("def", 200, 10);
  TextLine* c = MakeLine("ghi", 10, 50);
  // The second row starts under the first at the same x, and the rows between them are white, so
  // the two lines are chained. Chained lines are also placed next to each other in the list, which
  // moves c in front of b.
  engine().ChainLines(&result().lines);
  ASSERT_EQ(result().lines.size(), 3u);
  EXPECT_EQ(result().lines[0], a);
  EXPECT_EQ(result().lines[1], c);
  EXPECT_EQ(result().lines[2], b);
  EXPECT_EQ(a->next_line, c);
  EXPECT_EQ(c->prev_line, a);
  EXPECT_EQ(b->prev_line, nullptr);

  // Ink across both test segments (the first glyphs' left and right
  // columns) keeps them apart.
  Ink(10, 35, 19, 40);
  // Chaining again has to undo the links of the first call. If old links were kept, a and c would
  // stay joined in spite of the ink between them.
  engine().ChainLines(&result().lines);
  EXPECT_EQ(a->next_line, nullptr);
  EXPECT_EQ(c->prev_line, nullptr);
  EXPECT_EQ(result().lines.size(), 3u);
}

TEST_F(PassTest, SplitsAtPunctuationButNotInNumbers) {
  config_.split_lines_at_punctuation = 1;
  // The fixture has already opened a frame, so that frame is ended before its engine is destroyed.
  // The new engine then needs its resources, frame and request again, and the lines must be made
  // after that because they live in its arena and pool.
  engine().EndFrame();
  frame_.reset();  // a new engine with the switch on
  frame_.reset(new EngineFrame(config_));
  frame_->resources().classifier = &classifier_;
  frame_->resources().renderer = &renderer_;
  engine().BeginFrame();
  engine().set_request(&frame_->resources());
  // The point between digits is part of a number and must not cut the line.
  TextLine* number = MakeLine("12.5x", 10, 10);
  TextLine* words = MakeLine("ab. cd", 10, 50);
  (*std::next(words->glyphs.begin(), 3))->class_index[0] = -1;
  ASSERT_TRUE(engine().SplitLinesAtPunctuation(&result().lines));
  ASSERT_EQ(result().lines.size(), 3u);
  EXPECT_EQ(result().lines[0], number);
  EXPECT_EQ(Codes(*number), "12.5x");
  // The front part moves to a new line placed before the old one, and the old line object keeps
  // the tail. The period itself ends up in neither part, while the space after it stays with the
  // tail. The two parts are chained in reading order.
  EXPECT_EQ(Codes(*result().lines[1]), "ab");
  EXPECT_TRUE(result().lines[1]->is_split);
  EXPECT_EQ(result().lines[2], words);
  EXPECT_EQ(Codes(*words), " cd");
  EXPECT_EQ(result().lines[1]->next_line, words);
  EXPECT_EQ(words->prev_line, result().lines[1]);
  engine().set_request(nullptr);
}

TEST_F(PassTest, OneGlyphLinesGoOutsideCjk) {
  TextLine* one = MakeLine("a", 10, 10);
  TextLine* two = MakeLine("ab", 10, 50);
  TextLine* three = MakeLine("abc", 10, 90);
  one->next_line = two;
  two->prev_line = one;
  // A removed middle line joins its chain neighbours.
  TextLine* gap = MakeLine("", 10, 130);
  two->next_line = gap;
  gap->prev_line = two;
  gap->next_line = three;
  three->prev_line = gap;
  // Only the list of pointers is copied, and both lists share the line objects. The first call
  // therefore also changes the chain that the second call sees.
  ArenaVector<TextLine*> copy = result().lines;
  // With a minimum of one glyph only the empty line goes, and its neighbours are joined across it.
  RemoveMarkedLines(&copy, true);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(two->next_line, three);
  EXPECT_EQ(three->prev_line, two);
  RemoveMarkedLines(&result().lines, false);
  ASSERT_EQ(result().lines.size(), 2u);
  EXPECT_EQ(result().lines[0], two);
  // The removed line was the head of the chain, so its successor becomes the new head with no
  // predecessor.
  EXPECT_EQ(two->prev_line, nullptr);
}

TEST_F(PassTest, WordSpacesAndEnglishApostrophes) {
  TextLine* line = MakeLine("ab_cd's", 10, 10);
  ASSERT_EQ(engine().InsertWordSpaces(&result().lines, engine().glyph_pool()), 0);
  // Two different rules act here. The wide hole after "ab" gives a word space, while the
  // apostrophe is only 2 pixels behind the d and gets its space from the English rule that parts
  // "'s" from its word.
  EXPECT_EQ(Codes(*line), "ab cd 's");
  auto space = std::next(line->glyphs.begin(), 2);
  // The space reaches from the right column of b to the left column of c, 31 to 46, and so shares
  // one column with each neighbour.
  EXPECT_EQ((*space)->box.left, 31);
  EXPECT_EQ((*space)->box.right, 46);
  EXPECT_EQ((*space)->class_index[0], -1);
}

class FrenchPassTest : public PassTest {
 protected:
  FrenchPassTest() : PassTest("fr") {}
};

TEST_F(FrenchPassTest, ApostropheAfterWordInitialLetter) {
  TextLine* line = MakeLine("l'ami d'un", 10, 10);
  // The hole of the word space is made by the layout ('_' would be a hole;
  // here ' ' is a glyph of its own, so the pass leaves it alone).
  ASSERT_EQ(engine().InsertWordSpaces(&result().lines, engine().glyph_pool()), 0);
  // Here the space goes after the apostrophe, where English puts it before. The short article or
  // preposition keeps its apostrophe and the following word stands alone.
  EXPECT_EQ(Codes(*line), "l' ami d' un");
}

TEST_F(PassTest, SpacesAroundPunctuation) {
  TextLine* line = MakeLine("(ab-cd!", 10, 10);
  ASSERT_EQ(engine().SpacePunctuation(&result().lines, engine().glyph_pool()), 0);
  // The hyphen gives way to a space, so a hyphenated word is read as two words. An opening mark
  // gets a space after it and a closing mark one before it.
  EXPECT_EQ(Codes(*line), "( ab cd !");
  auto bang = std::prev(line->glyphs.end());
  auto before = std::prev(bang);
  // The exclamation mark starts at 10 + 6 * 12 = 82, so the added space covers 79 to 82. Its width
  // does not come from a gap between the glyphs.
  EXPECT_EQ((*before)->box.right, (*bang)->box.left);
  EXPECT_EQ((*before)->box.left, (*bang)->box.left - 3);
}

TEST_F(PassTest, FullPoolEndsWordSpacing) {
  MakeLine("ab_cd", 10, 10);
  TextLine* bang = MakeLine("ab!", 10, 50);
  GlyphPool* pool = engine().glyph_pool();
  // The pool is a ring indexed with a mask, and it counts as full when head stands one slot after
  // next. The lines have to be made before this, since MakeGlyph takes from the same pool.
  pool->head = (pool->next + 1) & pool->mask;  // no slot left
  EXPECT_EQ(engine().InsertWordSpaces(&result().lines, pool), kWordSpacePoolFull);
  EXPECT_EQ(engine().SpacePunctuation(&result().lines, pool), kTrailingSpacePoolFull);
  // The failing pass has not changed the line: the space is either added completely or not at all.
  EXPECT_EQ(Codes(*bang), "ab!");
}

TEST_F(PassTest, CollapseAndFreeze) {
  TextLine* line = MakeLine("ab", 10, 10);
  Glyph* g = line->glyphs.front();
  g->accept_count = 1;
  g->code[1] = 'q';
  g->code[2] = ' ';
  // The q becomes an a because the glyph is accepted. The space at place 2 stays, so the choice of
  // a word break there is still open.
  CollapseAcceptedCandidates(&result().lines);
  EXPECT_EQ(g->code[1], 'a');
  EXPECT_EQ(g->code[2], ' ');
  ASSERT_TRUE(FreezeGlyphLists(&result().lines));
  ASSERT_EQ(line->glyph_vector.size(), 2u);
  EXPECT_EQ(line->glyph_vector[0], g);
  // The range excludes its end, so 0 to 2 covers both glyphs. The b ends at column 31 and its
  // outer edge is 32. A range of 1 to 1 holds no glyph and gives an invalid box.
  const FloatBox span = TextLine::SpanBounds(*line, 0, 2);
  EXPECT_EQ(span.left, 10.0f);
  EXPECT_EQ(span.right, 32.0f);
  EXPECT_FALSE(TextLine::SpanBounds(*line, 1, 1).IsValid());
  EXPECT_FALSE(TextLine::SpanBounds(*line, 5, 9).IsValid());  // outside the line: empty
}

TEST(RasterTest, BilinearSamplingOfAQuad) {
  std::vector<uint8_t> pixels(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) pixels[y * 64 + x] = static_cast<uint8_t>(x * 4);
  }
  ByteImage image;
  ByteImage::View(&image, pixels.data(), 64, 64);
  uint8_t out[4 * 4];
  std::memset(out, 7, sizeof(out));
  // The corners are passed as top left, top right, bottom left, bottom right. This differs from a
  // Quad, whose corner 2 is the bottom right one.
  SampleQuadBilinear(out, 4, 4, 4, image, {8, 8}, {20, 8}, {8, 20}, {20, 20}, 0);
  // Columns 8, 12, 16, 20 of a ramp of 4 per pixel; the fixed-point step
  // of 1023/256 pixels ends just short of column 20.
  EXPECT_EQ(out[0], 32);
  // Three steps of 1023/256 give about 11.996, 15.99 and 19.99. Four times these, with the
  // fraction cut off, is 47, 63 and 79 instead of 48, 64 and 80.
  EXPECT_EQ(out[1], 47);
  EXPECT_EQ(out[3], 79);
  EXPECT_EQ(out[12], 32);
  SampleQuadBilinear(out, 4, 4, 4, image, {8, 8}, {20, 8}, {8, 20}, {20, 20}, 0xFF);
  // The last argument is a mask applied with XOR to each sample, so 0xFF turns 32 into 223 and
  // gives the inverted picture.
  EXPECT_EQ(out[0], 255 - 32);
  // Corners far outside are clamped into the image; sizes below 2 write
  // nothing.
  SampleQuadBilinear(out, 4, 4, 4, image, {-1e6f, -1e6f}, {1e6f, -1e6f}, {-1e6f, 1e6f},
                     {1e6f, 1e6f}, 0);
  // A sampled first byte would be 32, so a 7 that is still there shows that neither call wrote it.
  std::memset(out, 7, sizeof(out));
  SampleQuadBilinear(out, 4, 1, 4, image, {8, 8}, {20, 8}, {8, 20}, {20, 20}, 0);
  SampleQuadBilinear(out, 4, 4, 1, image, {8, 8}, {20, 8}, {8, 20}, {20, 20}, 0);
  EXPECT_EQ(out[0], 7);
}

TEST_F(PassTest, ClassifierRasterBelowTwoGivesNoRaster) {
  MakeLine("ab", 10, 10);
  // A raster size of 1 does not stop the classification: the classifier still runs once and both
  // glyphs are counted. Only the raster pointer stays null, so a classifier asking for such a size
  // must not read it.
  classifier_.raster_size = 1;
  ASSERT_EQ(engine().ClassifyGlyphs(&result().lines, page_, inverted_), 0);
  EXPECT_EQ(result().glyph_count, 2);
  EXPECT_EQ(classifier_.runs, 1);
  EXPECT_EQ(result().lines[0]->glyphs.front()->links->raster, nullptr);
  classifier_.raster_size = 16;
  ASSERT_EQ(engine().ClassifyGlyphs(&result().lines, page_, inverted_), 0);
  const ByteImage* raster = result().lines[0]->glyphs.front()->links->raster;
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->width, 16);
  EXPECT_EQ(raster->data[0], 0);  // white page, dark-text sense: 255 XOR 0xFF
}

TEST_F(PassTest, DotJoinsAStrokeButNotARoundLetter) {
  const struct {
    uint16_t base;
    bool joined;
  } cases[] = {{'l', true}, {'o', false}};
  for (const auto& c : cases) {
    result().lines.clear();
    TextLine* line = MakeLine("__________ab", 0, 14);
    // The base glyph stands far to the left of a, which starts at 120, so the dot has only one
    // letter near it. Two empty rows, 12 and 13, separate the dot from the base.
    Glyph* b = MakeGlyph({10, 14, 13, 33}, c.base, 0.9f);
    line->glyphs.push_front(b);
    Glyph* dot = MakeGlyph({10, 8, 13, 11}, 0, 0.0f);
    SetRuns(dot, {dot->box});
    engine().mutable_line_finder()->grids[0].Insert(dot);
    // A base joined with its dot starts at the dot's corner, so this entry is the reading of the
    // joined glyph. It scores 1.0 against 0.9 for the base in both cases, so the refusal of the o
    // does not come from the score.
    classifier_.table[{10, 8}] = {'i', 1.0f, 0.0f, 5};
    ASSERT_EQ(engine().AttachDiacritics(&result().lines, page_, inverted_, engine().glyph_pool()),
              0);
    // Bottom minus top of the letters, 33 - 14. The joined glyph reaches from 8 to 33 but does not
    // raise the value to 25.
    EXPECT_EQ(line->max_glyph_height, 19);
    if (c.joined) {
      EXPECT_EQ(line->glyphs.front()->code[0], 'i');
      EXPECT_EQ(line->glyphs.front()->box.top, 8);
      EXPECT_TRUE(dot->flags & kGlyphDiacritic);
    } else {
      EXPECT_EQ(line->glyphs.front(), b);
      EXPECT_FALSE(dot->flags & kGlyphDiacritic);
    }
    dot->flags |= kGlyphDiacritic;  // no candidate for the next case
    dot->box = {300, 190, 301, 191};
  }
}

TEST_F(PassTest, LowerCaseLineTurnsCapitalIIntoL) {
  uint8_t categories[2] = {1, 3};  // class 0 small, class 1 capital
  classifier_.class_category = categories;
  classifier_.class_count = 2;
  classifier_.language_id = 30;
  TextLine* line = MakeLine("abI", 10, 10);
  Glyph* g = line->glyphs.back();
  g->class_index[0] = 1;
  g->code[1] = 'x';
  g->code[2] = 'l';
  g->class_index[2] = 0;
  g->code[1] = 'l';  // stroke-like second code, and an "l" at places 1 and 2
  ASSERT_EQ(engine().AttachDiacritics(&result().lines, page_, inverted_, engine().glyph_pool()), 0);
  EXPECT_EQ(line->small_count, 2);
  EXPECT_EQ(line->capital_count, 1);
  EXPECT_EQ(g->code[0], 'l');
  EXPECT_EQ(g->code[2], 'I');  // place 2 is taken first
}

TEST_F(PassTest, LowQualityLinesAndEndsGo) {
  TextLine* strong = MakeLine("abcd", 10, 10);
  TextLine* weak_end = MakeLine("abcde", 10, 50);
  weak_end->glyphs.back()->shape_score = 0.1f;
  TextLine* weak = MakeLine("abcd", 10, 90);
  for (Glyph* g : weak->glyphs) g->shape_score = 0.5f;
  TextLine* unsure = MakeLine("abcd", 10, 130);
  // A line needs more than glyphs that are nearly good. At 0.98 each, just under the acceptance
  // bound of 0.985, the whole line is removed.
  for (Glyph* g : unsure->glyphs) g->shape_score = 0.98f;
  // A shorter line over the strong line's first two glyphs loses them.
  TextLine* rival = MakeLine("ab", 10, 10);
  engine().EliminateLowQualityLines(&result().lines);
  ASSERT_EQ(result().lines.size(), 2u);
  EXPECT_EQ(result().lines[0], strong);
  EXPECT_EQ(result().lines[1], weak_end);
  EXPECT_EQ(strong->glyphs.size(), 4u);
  EXPECT_EQ(weak_end->glyphs.size(), 4u);
  // The score is a fifth root, which fits four glyphs counting 1 and one counting 0.475, about
  // 0.862. It still covers five glyphs although the weak last one has been taken off the line.
  EXPECT_NEAR(weak_end->score, std::pow(0.475f, 0.2f), 1e-6);
  // The rival has lost its glyphs and left the list, yet it can still be read here because it
  // lives in the frame arena.
  EXPECT_EQ(rival->glyphs.size(), 0u);
}

TEST_F(PassTest, ApostropheBetweenTwoGlyphs) {
  TextLine* line = MakeLine("ab", 10, 10);
  // The mark needs both ink and a grid entry: the grid leads the pass to it, and the contrast is
  // measured on the page. Columns 20 and 21 are the gap between a, ending at 19, and b, starting
  // at 22.
  Ink(20, 10, 21, 14);
  Glyph* tick = MakeGlyph({20, 10, 21, 14}, 0, 0.0f);
  engine().mutable_line_finder()->grids[0].Insert(tick);
  ASSERT_EQ(engine().RecoverPunctuation(&result().lines, engine().glyph_pool()), 0);
  EXPECT_EQ(Codes(*line), "a'b");
  EXPECT_EQ((*std::next(line->glyphs.begin()))->box.left, 20);
  // A faint mark (grey 230 on 255) has too little contrast along its
  // column to be an apostrophe.
  result().lines.clear();
  TextLine* faint = MakeLine("ab", 10, 60);
  for (int32_t y = 60; y <= 64; ++y) pixels_[y * kWidth + 20] = pixels_[y * kWidth + 21] = 230;
  Glyph* ghost = MakeGlyph({20, 60, 21, 64}, 0, 0.0f);
  engine().mutable_line_finder()->grids[0].Insert(ghost);
  ASSERT_EQ(engine().RecoverPunctuation(&result().lines, engine().glyph_pool()), 0);
  EXPECT_EQ(Codes(*faint), "ab");
}

TEST_F(PassTest, SizeModelPrefersTheClassOfTheLinesScale) {
  // The two classes differ only in their second value, 20 against 30. The glyphs of the line are
  // 20 high, which fits class 0 at the scale set by the sure first letter.
  const ClassStats stats[2] = {{10.0f, 20.0f, 2.0f, 2.0f}, {10.0f, 30.0f, 2.0f, 2.0f}};
  classifier_.class_stats = stats;
  classifier_.class_count = 2;
  TextLine* line = MakeLine("oOO", 10, 10);
  int i = 0;
  for (Glyph* g : line->glyphs) {
    if (i++ == 0) {
      g->candidate_score[0] = 0.9f;  // a sure small o
      continue;
    }
    g->code[0] = 'O';
    g->class_index[0] = 1;
    // The capital leads by only 0.05, so a poor fit of its size is enough to turn the order round.
    g->candidate_score[0] = 0.5f;
    g->code[1] = 'o';
    g->class_index[1] = 0;
    g->candidate_score[1] = 0.45f;
  }
  engine().RescoreGlyphs(&result());
  const Glyph* g = line->glyphs.back();
  EXPECT_EQ(g->code[0], 'o');
  EXPECT_EQ(g->class_index[0], 0);
  EXPECT_NEAR(g->candidate_score[0] + g->candidate_score[1], 0.95f, 1e-4);  // total kept
  // The likelihood belongs to the class that led before the exchange, not to the o that now stands
  // first.
  EXPECT_LT(g->size_likelihood, 0.01f);  // the size of an O was unlikely
  EXPECT_TRUE(g->size_model_done);
  EXPECT_EQ(g->punctuation_score, 0.0f);
}

TEST_F(PassTest, FrameQualityWeighsFoundSegments) {
  TextLine* line = MakeLine("ab_cd", 10, 10);
  for (Glyph* g : line->glyphs) g->accept_count = 1;
  // The glyph lists are frozen before the lookup, and the segments then refer to glyphs by index.
  // InsertWordSpaces is left out on purpose here, so the wide hole does not part the words.
  ASSERT_TRUE(FreezeGlyphLists(&result().lines));
  ASSERT_TRUE(LookUpWords(&result().lines, alloc(), &renderer_, &classifier_));
  ASSERT_EQ(line->segments.size(), 1u);  // no space glyph yet: one word
  // A cost of 1024 gives 1 - 1024 / 2048 = 0.5, the middle of the clamped range.
  line->segments[0].lookup->candidates[0].cost = 1024;
  line->segments[0].end_glyph = 2;  // the word "ab" only
  ComputeFrameQuality(&result());
  // 2 accepted glyphs x 0.5 x (21 + 19).
  EXPECT_FLOAT_EQ(result().frame_quality, 40.0f);
  // A segment without a dictionary hit adds nothing, however good its glyphs are.
  line->segments[0].found = 0;
  ComputeFrameQuality(&result());
  EXPECT_EQ(result().frame_quality, 0.0f);
}

TEST_F(PassTest, StripsCarryTextAndColours) {
  TextLine* line = MakeLine("ab_cd", 10, 10);
  for (const Glyph* g : line->glyphs) Ink(g->box.left, g->box.top, g->box.right, g->box.bottom);
  KYROImage color;
  color.Create(kWidth, kHeight, kFormatRGBA);
  uint32_t* px = reinterpret_cast<uint32_t*>(color.GetPlane(0)->data);
  for (int i = 0; i < kWidth * kHeight; ++i) px[i] = 0xFF112233;
  KYROImage gray;
  gray.Wrap(pixels_.data(), kWidth, kHeight, kFormatGray8);
  OCRInput in;
  in.image = &gray;
  in.color_image = &color;
  engine().set_input(&in);
  // The steps build on each other. The spaces must be in the lists before they are frozen, the
  // lookup cuts segments at them, the result words come from the lookups, and the strips take
  // their text from those words.
  ASSERT_EQ(engine().InsertWordSpaces(&result().lines, engine().glyph_pool()), 0);
  ASSERT_TRUE(FreezeGlyphLists(&result().lines));
  ASSERT_TRUE(LookUpWords(&result().lines, alloc(), &renderer_, &classifier_));
  ASSERT_TRUE(BuildResultWords(&result().lines, alloc(), WordOptions{}));
  ASSERT_TRUE(engine().BuildStrips(&result().lines, page_, inverted_));
  // The input and its images are locals of this test and are gone before the fixture's destructor
  // runs, so the engine gives them up here.
  engine().set_input(nullptr);
  ASSERT_EQ(line->strips.size(), 1u);
  const Strip& strip = line->strips[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(strip.text.data), strip.text.size), "ab cd");
  EXPECT_EQ(strip.text.encoding, kEncodingUtf8);
  EXPECT_EQ(strip.text_color, 0xFF112233u);
  ASSERT_EQ(strip.top_colors.size(), 6u);
  EXPECT_EQ(strip.top_colors[3], 0xFF132435u);  // ground samples gain 2 when inverted
  EXPECT_EQ(strip.quad.corner[0].x, 10.0f);
  // The last glyph ends at column 67, so the outer edge of the strip is 68.
  EXPECT_EQ(strip.quad.corner[1].x, 68.0f);
  EXPECT_EQ(strip.polarity, 1);
}

// A glyph of two ink blocks with a bright gap, 44 x 20 (aspect 2.2), in a
// line of four glyphs; the lower block is `low_top` to 29 high.
struct SplitSetup {
  Glyph* wide;
  TextLine* line;
};

class SplitTest : public PassTest {
 protected:
  // The blocks leave columns 30 to 33 free. Ink and runs must describe the same shape, since the
  // pass gets both the page and the runs. With low_top at 22, rows 10 to 21 hold one run and the
  // rows below hold two.
  SplitSetup Wide(int32_t low_top, float shape) {
    Ink(10, 10, 29, 29);
    Ink(34, low_top, 53, 29);
    TextLine* line = MakeLine("_________abc", 0, 10);
    Glyph* g = MakeGlyph({10, 10, 53, 29}, 'w', shape);
    SetRuns(g, {{10, 10, 29, 29}, {34, low_top, 53, 29}});
    line->glyphs.push_front(g);
    return {g, line};
  }
  // Splitting is spread over three numbered passes sharing one scratch buffer of 65536 integers,
  // or 256 KiB. A nonzero status ends the loop and is returned, so a test sees the first failure.
  int32_t Split() {
    int32_t scratch_status = 0;
    std::vector<int32_t> scratch(65536);
    for (int32_t pass = 0; pass < 3 && scratch_status == 0; ++pass) {
      scratch_status = engine().SplitWideGlyphs(&result(), engine().glyph_pool(), page_, inverted_,
                                                scratch.data(), pass);
    }
    return scratch_status;
  }
};

// The parts get the default reading with shape score 1.0, which beats the 0.5 of the whole glyph.
// One split is counted for the glyph and two for its parts.
TEST_F(SplitTest, WideGlyphSplitsEvenWithoutMultiScore) {
  result().mean_glyph_aspect = 1.0f;  // the glyph is 2.2 times as wide
  SplitSetup s = Wide(10, 0.5f);
  ASSERT_EQ(Split(), 0);
  ASSERT_EQ(s.line->glyphs.size(), 5u);
  auto it = s.line->glyphs.begin();
  const Glyph* left = *it++;
  const Glyph* right = *it;
  EXPECT_EQ(left->accept_count, -1);
  EXPECT_LE(left->box.right, 29);
  EXPECT_EQ(right->box.left, 34);
  EXPECT_EQ(right->box.right, 53);
  EXPECT_EQ(right->point_count, 40);  // 20 rows, one run each
  EXPECT_EQ(result().splits, 1);
  EXPECT_EQ(result().split_glyph_count, 2);
}

// The default reading would score both parts better than the whole, so only the height of the
// right part stands against the split.
TEST_F(SplitTest, PartsMuchLowerThanTheGlyphLeaveItWhole) {
  result().mean_glyph_aspect = 1.0f;
  SplitSetup s = Wide(22, 0.5f);  // the right part is 7 high, the glyph 20
  ASSERT_EQ(Split(), 0);
  EXPECT_EQ(s.line->glyphs.front(), s.wide);
  EXPECT_EQ(s.line->glyphs.size(), 4u);
  EXPECT_EQ(result().splits, 0);
}

TEST_F(SplitTest, BetterWholeGlyphStays) {
  result().mean_glyph_aspect = 1.0f;
  classifier_.fallback.shape = 0.4f;  // the parts look worse than the glyph
  SplitSetup s = Wide(10, 0.5f);
  ASSERT_EQ(Split(), 0);
  EXPECT_EQ(s.line->glyphs.front(), s.wide);
  // The parts were tried and turned down, and the glyph must not keep them. A later step would
  // otherwise find parts that are not in use.
  EXPECT_EQ(s.wide->links->part_count, 0);
}

class CjkSplitTest : public SplitTest {
 protected:
  // The base fixture was built for "en", so the engine config still says so. Only the classifier
  // is switched to CJK, and the split rule is seen to follow it.
  CjkSplitTest() {
    classifier_.is_cjk = 1;
    classifier_.language = "zh";
  }
};

TEST_F(CjkSplitTest, ConfidentCjkGlyphIsNeverSplit) {
  result().mean_glyph_aspect = 0.2f;  // 11 times as wide
  SplitSetup s = Wide(10, 0.95f);
  ASSERT_EQ(Split(), 0);
  EXPECT_EQ(s.line->glyphs.front(), s.wide);
  EXPECT_EQ(result().split_glyph_count, 0);
  // Below 0.925 it is split.
  s.wide->shape_score = 0.9f;
  // The first round may leave the glyph marked as dealt with. The mark is cleared so that the
  // second call looks at it again with its lower score.
  s.wide->split_done = 0;
  ASSERT_EQ(Split(), 0);
  EXPECT_NE(s.line->glyphs.front(), s.wide);
}

// Two rows of dark 10 x 16 letters 4 pixels apart, in words of three and
// four letters 20 pixels apart.
uint8_t WordRows(int32_t x, int32_t y) {
  if (!((y >= 30 && y < 46) || (y >= 80 && y < 96))) return 235;
  int32_t p = x - 20;
  for (int32_t word = 0; word < 4; ++word) {
    const int32_t letters = word % 2 == 0 ? 3 : 4;
    if (p < 0) return 235;
    if (p < letters * 14) return p % 14 < 10 ? 20 : 235;
    // Each letter takes 14 columns including its gap. The gap after the last letter is taken back
    // and the word gap of 20 added, so three letters advance by 58: the first word starts at 20,
    // the second at 78. Positions between words turn negative on the next round and return the
    // ground colour.
    p -= letters * 14 - 4 + 20;
  }
  return 235;
}

struct RoadCase {
  int32_t mode;
  int32_t passes;
};

class EngineRoadTest : public ::testing::Test {
 protected:
  // Each call builds a new engine, but the classifier and renderer stay the same, so run counts
  // and looked-up words add up over several calls in one test.
  int32_t Run(int32_t mode, int32_t passes) {
    OCRConfig config;
    config.mode = mode;
    config.recognition_passes = passes;
    frame_.reset(new EngineFrame(config));
    classifier_.language = "en";
    frame_->resources().classifier = &classifier_;
    frame_->resources().renderer = &renderer_;
    return frame_->Run(320, 128, WordRows);
  }
  // Lines of polarity 1 (the dark letters).
  std::vector<TextLine*> DarkLines() {
    std::vector<TextLine*> out;
    for (TextLine* l : frame_->result().lines) {
      if (l->polarity == 1) out.push_back(l);
    }
    return out;
  }
  static int SpaceGlyphs(const TextLine& line) {
    int n = 0;
    for (const Glyph* g : line.glyphs) n += g->code[0] == ' ';
    return n;
  }

  std::unique_ptr<EngineFrame> frame_;
  TableClassifier classifier_;
  EchoRenderer renderer_;
};

TEST_F(EngineRoadTest, ModeFourGivesWordsAndStrips) {
  ASSERT_EQ(Run(4, 1), 0);
  EXPECT_EQ(classifier_.runs, 1);  // nothing to merge: one classification
  std::vector<TextLine*> lines = DarkLines();
  ASSERT_EQ(lines.size(), 2u);
  for (TextLine* line : lines) {
    // Four words in a row need three space glyphs. Those spaces cut the line into the four
    // segments and words checked below.
    EXPECT_EQ(SpaceGlyphs(*line), 3);
    ASSERT_EQ(line->segments.size(), 4u);
    ASSERT_EQ(line->words.size(), 4u);
    // The second word of a row has four letters, and the default reading makes each an x.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line->words[1].display.data)), "xxxx");
    ASSERT_EQ(line->strips.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line->strips[0].text.data),
                          line->strips[0].text.size),
              "xxx xxxx xxx xxxx");
    EXPECT_EQ(line->glyph_vector.size(), line->glyphs.size());
  }
  EXPECT_GT(frame_->result().mean_glyph_height, 10);
  EXPECT_GT(frame_->result().frame_quality, 0.0f);
  EXPECT_EQ(frame_->result().text_present, 1.0f);
}

TEST_F(EngineRoadTest, ModeFourReportsItsStageTimes) {
  struct Recorder : LatencyLog {
    void LogSessionMetric(int32_t event, uint64_t start, uint64_t end) override {
      // Only the order of the two times is kept, because their values change from run to run.
      events.push_back({event, start <= end});
    }
    std::vector<std::pair<int32_t, bool>> events;
  } log;
  for (int32_t mode : {3, 4}) {
    ASSERT_EQ(Run(mode, 1), 0);
    // The helper takes no log, so its frame is closed and the same page is recognised again in a
    // new frame with the log passed in.
    frame_->engine().EndFrame();
    frame_->engine().BeginFrame();
    OCRInput in;
    in.image = &frame_->image();
    ASSERT_EQ(frame_->engine().DoOCR(&frame_->resources(), &in, nullptr, &log), 0);
  }
  // Mode 3 reports nothing; mode 4 the recognition and the word steps.
  EXPECT_EQ(log.events, (std::vector<std::pair<int32_t, bool>>{{kLatencyEventRecognition, true},
                                                                {kLatencyEventWords, true}}));
}

// Readings that drive every pass: letters, digits, strokes, punctuation
// and marks, chosen by glyph position, with scores of all strengths.
class HashClassifier : public GlyphClassifier {
 public:
  // The reading depends only on the box, so the same glyph gets the same answer in each pass while
  // a merged or split one gets a new answer. Codes, classes and scores are drawn independently:
  // the candidates are not sorted by score, and the passes have to cope with that.
  void Run(OCRResources*, Glyph** glyphs, int32_t count) override {
    static const char kCodes[] = "aCcIl1i().,-'!?/0123ABsS";
    for (int32_t i = 0; i < count; ++i) {
      Glyph* g = glyphs[i];
      // The coordinates are made unsigned before the multiplication, where overflow wraps round by
      // definition.
      uint32_t h = static_cast<uint32_t>(g->box.left) * 73856093u ^
                   static_cast<uint32_t>(g->box.top) * 19349663u ^
                   static_cast<uint32_t>(g->box.right) * 83492791u;
      for (int k = 0; k < 5; ++k) {
        // The size less 1 leaves out the closing zero of the string, so no glyph gets code 0.
        g->code[k] = static_cast<uint8_t>(kCodes[(h >> (3 * k)) % (sizeof(kCodes) - 1)]);
        // The remainder stays within 0 to 2, matching the three classes whose statistics and
        // categories the test supplies.
        g->class_index[k] = static_cast<int32_t>((h >> k) % 3);
        g->candidate_score[k] = static_cast<float>((h >> (5 + k)) % 100) / 100.0f;
      }
      // The remainder goes up to 100, so a few glyphs reach 0.99 or 1.0 and can be accepted. With
      // a narrower range none would pass 0.985.
      g->shape_score = static_cast<float>(h % 101) / 100.0f;
      g->multi_score = static_cast<float>((h >> 7) % 50) / 100.0f;
      g->fragment_score = static_cast<float>((h >> 11) % 60) / 100.0f;
    }
  }
};

TEST_F(EngineRoadTest, MessyPagesRunTheWholeRoad) {
  const ClassStats stats[3] = {{8, 16, 3, 3}, {12, 20, 4, 4}, {4, 20, 2, 4}};
  const uint8_t categories[3] = {1, 3, 1};
  HashClassifier hash;
  hash.language = "en";
  hash.language_id = 30;
  hash.class_stats = stats;
  hash.class_category = categories;
  hash.class_count = 3;
  // A fixed seed gives the same pages on each run. The numbers are taken with plain remainders, so
  // they do not depend on how a standard library implements its distributions.
  std::mt19937 rng(7);
  size_t words = 0, strips = 0;
  int32_t splits = 0, pairs = 0;
  for (int page = 0; page < 12; ++page) {
    OCRConfig config;
    config.mode = 4;
    // Odd pages run with splitting at punctuation and even pages without it.
    config.split_lines_at_punctuation = page % 2;
    EngineFrame frame(config);
    frame.resources().classifier = &hash;
    frame.resources().renderer = &renderer_;
    std::vector<uint8_t> pixels(320 * 160);
    for (uint8_t& p : pixels) p = 235;
    // Rows of blocks of random sizes, with dots and ticks around them.
    for (int row = 0; row < 4; ++row) {
      int x = 8;
      while (x < 300) {
        const int w = 2 + static_cast<int>(rng() % 30), h = 3 + static_cast<int>(rng() % 16);
        const int y = 10 + row * 36 + static_cast<int>(rng() % 6);
        // A block may start at 299 and be 31 wide, so its columns are cut at the page edge.
        for (int yy = y; yy < std::min(y + h, 160); ++yy) {
          for (int xx = x; xx < std::min(x + w, 320); ++xx) pixels[yy * 320 + xx] = 20;
        }
        x += w + 1 + static_cast<int>(rng() % 12);
      }
    }
    const int32_t status =
        frame.Run(320, 160, [&](int32_t x, int32_t y) { return pixels[y * 320 + x]; });
    EXPECT_EQ(status, 0) << page;
    for (TextLine* line : frame.result().lines) {
      // These rules hold for a finished mode 4 frame whatever the readings are: no empty line is
      // left over, and the frozen array matches the list, so nothing changed the list after it was
      // frozen.
      EXPECT_FALSE(line->glyphs.empty());
      EXPECT_EQ(line->glyph_vector.size(), line->glyphs.size());
      words += line->words.size();
      strips += line->strips.size();
    }
    splits += frame.result().split_glyph_count;
    pairs += frame.result().round_pairs + frame.result().stroke_pairs + frame.result().merges;
  }
  // The road went all the way on these pages.
  EXPECT_GT(words, 0u);
  EXPECT_GT(strips, 0u);
  EXPECT_GT(splits, 0);
  EXPECT_GT(pairs, 0);
}

TEST_F(EngineRoadTest, ModesStopWhereTheyEnd) {
  // Mode 3 spaces the words but looks none up.
  ASSERT_EQ(Run(3, 1), 0);
  // The check comes first because the next lines read element 0.
  ASSERT_FALSE(DarkLines().empty());
  EXPECT_EQ(SpaceGlyphs(*DarkLines()[0]), 3);
  EXPECT_TRUE(DarkLines()[0]->segments.empty());
  EXPECT_TRUE(renderer_.words.empty());
  // Without recognition passes only the classification runs.
  ASSERT_EQ(Run(4, 4), 0);
  EXPECT_EQ(SpaceGlyphs(*DarkLines()[0]), 0);
  EXPECT_TRUE(DarkLines()[0]->words.empty());
  EXPECT_EQ(DarkLines()[0]->glyphs.front()->code[0], 'x');
  // Mode 2: classified, nothing more.
  ASSERT_EQ(Run(2, 1), 0);
  EXPECT_EQ(DarkLines()[0]->glyphs.front()->code[0], 'x');
  EXPECT_EQ(SpaceGlyphs(*DarkLines()[0]), 0);
  // The letters read as x with a score of 1.0 would be accepted, so the zero shows that the
  // acceptance step does not run in this mode.
  EXPECT_EQ(frame_->result().text_present, 0.0f);
}

TEST_F(EngineRoadTest, FullArenaEndsWith15) {
  // What line finding of this page takes of the arena, from a mode-1 frame.
  OCRConfig one;
  EngineFrame probe(one);
  ASSERT_EQ(probe.Run(320, 128, WordRows), 0);
  // The free room lies between the low and the high mark, so capacity less that distance is what
  // is taken from both ends. It is read while the probe's frame is still open.
  const uint64_t used = probe.arena().capacity() - (probe.arena().high_mark() - probe.arena().low_mark());
  OCRConfig config;
  config.mode = 4;
  // From room for line finding but not for the passes' 256 KiB scratch up
  // to room for everything: the arena runs out at every step of the road
  // on the way, and none may abort or write outside it.
  for (uint64_t extra = 64 << 10; extra < (uint64_t{1} << 20); extra += 4 << 10) {
    EngineFrame frame(config, static_cast<int64_t>(used + extra));
    frame.resources().classifier = &classifier_;
    frame.resources().renderer = &renderer_;
    const int32_t status = frame.Run(320, 128, WordRows);
    // Below 256 KiB the scratch buffer of the passes cannot fit, so the outcome is certain. Above
    // it a run may succeed or run out, and both are accepted.
    if (extra < (uint64_t{256} << 10)) {
      EXPECT_EQ(status, kLineFinderFrameExhausted);
    } else {
      EXPECT_TRUE(status == 0 || status == kLineFinderFrameExhausted) << status;
      // The largest size has to succeed. Without this check the test would also pass if each size
      // ran out.
      if (extra == (uint64_t{1} << 20) - (4 << 10)) {
        EXPECT_EQ(status, 0);
      }
    }
  }
}

}  // namespace
}  // namespace kyro
