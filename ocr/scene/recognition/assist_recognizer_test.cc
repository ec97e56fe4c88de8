/*
 * Tests the matching of assist text to detections, both through RecognizeFromAssistData and by
 * calling the parts of the two stages directly. Small helpers build the boxes, texts and nuggets.
 * The tests before the fixture construct the recognizer from empty settings, which parse but name
 * no nugget table, so only stage 1 can produce lines there. The fixture writes a two-character
 * table to a temporary directory and points the data directory at it before each test constructs
 * its recognizer. Its tests then check the spans, costs and lines of stage 2, and a table that
 * does not load.
 */
#include "ocr/scene/recognition/assist_recognizer.h"

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"

namespace ocr {
namespace scene {
namespace {

BoundingBox Box(int left, int top, int width, int height) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  return b;
}

TextBox Assist(const BoundingBox& box, const std::string& text) {
  TextBox t;
  *t.mutable_box() = box;
  t.set_text(text);
  return t;
}

DetectionBox Detection(const BoundingBox& box, const std::vector<BoundingBox>& nuggets) {
  DetectionBox d;
  *d.mutable_box() = box;
  for (const BoundingBox& n : nuggets) *d.add_nuggets() = n;
  return d;
}

// Nuggets of `count` glyphs 10 wide with 2-pixel gaps from x = 10.
std::vector<BoundingBox> Glyphs(int count) {
  std::vector<BoundingBox> out;
  // The pitch of 12 is the width of 10 plus the gap of 2, so Glyphs(4) covers x from 10 to 56.
  for (int i = 0; i < count; ++i) out.push_back(Box(10 + 12 * i, 12, 10, 16));
  return out;
}

// Makes one code per byte, so it suits ASCII text only; a multi-byte UTF-8 character would become
// several codes.
std::vector<int32_t> Codes(const std::string& s) {
  return std::vector<int32_t>(s.begin(), s.end());
}

TEST(AssistRecognizer, RenderedLineWithoutMatcher) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 32);
  ASSERT_NE(font, nullptr);
  testing::RenderedLine truth;
  PixPtr pix(font->RenderLine("HELLO WORLD", 10, &truth));
  ASSERT_NE(pix, nullptr);
  std::vector<BoundingBox> nuggets;
  for (const testing::RenderedGlyph& g : truth.glyphs) {
    // The space leaves no ink and so gives no nugget, which is why the 11 characters yield 10
    // boxes.
    if (!g.ink.empty()) nuggets.push_back(Box(g.ink.x, g.ink.y, g.ink.w, g.ink.h));
  }
  ASSERT_EQ(nuggets.size(), 10u);
  // Pads the ink by 2 pixels on each side: the origin moves back by 2 and the size grows by 4.
  const BoundingBox line_box =
      Box(truth.ink.x - 2, truth.ink.y - 2, truth.ink.w + 4, truth.ink.h + 4);
  std::vector<DetectionBox> detections = {Detection(line_box, nuggets)};
  std::vector<LineBox> results;
  AssistRecognizer r("");
  ASSERT_TRUE(r.IsInitialized());
  // The stray spaces are deliberate: the line must come back with its ends trimmed and the inner
  // run reduced to one space.
  r.RecognizeFromAssistData({Assist(line_box, "  HELLO   WORLD ")}, &detections, &results);
  EXPECT_TRUE(detections.empty());
  ASSERT_EQ(results.size(), 1u);
  const LineBox& line = results[0];
  EXPECT_EQ(line.utf8_string(), "HELLO WORLD");
  EXPECT_FLOAT_EQ(line.confidence(), 0.999f);
  ASSERT_EQ(line.words_size(), 2);
  EXPECT_EQ(line.words(0).utf8_string(), "HELLO");
  EXPECT_EQ(line.words(1).utf8_string(), "WORLD");
  for (const WordBox& w : line.words()) {
    EXPECT_FLOAT_EQ(w.confidence(), 0.999f);
    for (const SymbolBox& s : w.symbols()) EXPECT_FLOAT_EQ(s.confidence(), 0.999f);
  }
  EXPECT_TRUE(line.has_detection_box());
  // The characters are spread evenly over the glyphs' extent: each word
  // starts within its first two glyphs.
  EXPECT_NEAR(line.words(0).box().left(), nuggets[0].left(), 2);
  // Nuggets skip the space, so index 4 is the "O" of HELLO and index 6 the second letter of WORLD.
  EXPECT_GT(line.words(1).box().left(), nuggets[4].left() + nuggets[4].width());
  EXPECT_LT(line.words(1).box().left(), nuggets[6].left());
}

// Settings that do not parse leave the recognizer uninitialised, and using
// it then is a fatal check, named once.
TEST(AssistRecognizerDeathTest, FatalChecksNameTheFailedCheckOnce) {
  AssistRecognizer r("\xff\xff");
  std::vector<DetectionBox> detections;
  std::vector<LineBox> results;
  // EXPECT_DEATH runs the call in a child process. The pattern wants the line to end right after
  // the condition, so a message that repeated it or added text there would not match.
  EXPECT_DEATH(r.RecognizeFromAssistData({}, &detections, &results),
               "assist_recognizer\\.cc:[0-9]+ Check failed: IsInitialized\\(\\) \n");
}

TEST(AssistRecognizer, BuildLineBox) {
  LineBox line;
  const DetectionBox det = Detection(Box(200, 10, 100, 30), {});
  *line.mutable_box() = det.box();
  // Without nuggets the line's own box is divided: five codes over 100 pixels give 20 each. The
  // space uses up 240 to 260 without a symbol, so "c" starts at 260.
  AssistRecognizer::BuildLineBox(Codes("ab cd"), det, &line);
  ASSERT_EQ(line.words_size(), 2);
  std::vector<int> lefts;
  for (const WordBox& w : line.words()) {
    for (const SymbolBox& s : w.symbols()) {
      lefts.push_back(s.box().left());
      EXPECT_EQ(s.box().width(), 20);
    }
  }
  EXPECT_EQ(lefts, (std::vector<int>{200, 220, 260, 280}));
  EXPECT_EQ(line.words(0).box().left(), 200);
  EXPECT_EQ(line.words(0).box().width(), 40);
  EXPECT_EQ(line.words(1).box().left(), 260);
  EXPECT_EQ(line.words(1).box().width(), 40);
  EXPECT_EQ(line.words(1).symbols(1).utf8_string(), "d");

  // A flat line builds nothing.
  LineBox flat;
  *flat.mutable_box() = Box(200, 10, 100, 0);
  AssistRecognizer::BuildLineBox(Codes("ab"), Detection(Box(200, 10, 100, 0), {}), &flat);
  EXPECT_EQ(flat.words_size(), 0);
}

TEST(AssistRecognizer, SingleLineChecksWithoutMatcher) {
  const BoundingBox det_box = Box(0, 10, 200, 20);
  struct Case {
    const char* name;
    std::vector<DetectionBox> detections;
    std::vector<TextBox> assists;
    // Serves as both the number of lines expected and the number of detections that must leave the
    // list.
    int lines;
  };
  // The first two rows bracket the accepted nugget count for five characters. In the last row five
  // nuggets equal the five codes of "ab cd" in number, but their gaps are all 2 pixels wide, so
  // nothing matches the space.
  const std::vector<Case> cases = {
      {"4 nuggets for 5 characters",
       {Detection(det_box, Glyphs(4))},
       {Assist(det_box, "abcde")},
       1},
      {"3 nuggets for 5 characters",
       {Detection(det_box, Glyphs(3))},
       {Assist(det_box, "abcde")},
       0},
      {"parity not tested at 3 or fewer",
       {Detection(det_box, Glyphs(2))},
       {Assist(det_box, "abc")},
       1},
      {"two assists cancel",
       {Detection(det_box, Glyphs(3))},
       {Assist(det_box, "abc"), Assist(det_box, "xyz")},
       0},
      {"one assist for two detections goes to neither",
       {Detection(Box(0, 10, 100, 20), Glyphs(3)), Detection(Box(100, 10, 100, 20), Glyphs(3))},
       {Assist(det_box, "abc")},
       0},
      {"rotated detection", {Detection(det_box, Glyphs(3))}, {Assist(det_box, "abc")}, 0},
      {"flat detection", {Detection(Box(0, 10, 200, 0), Glyphs(3))}, {Assist(det_box, "abc")}, 0},
      {"too many characters",
       {Detection(Box(0, 10, 20, 20), Glyphs(2))},
       {Assist(Box(0, 10, 20, 20), "abcde")},
       0},
      {"space without a gap", {Detection(det_box, Glyphs(5))}, {Assist(det_box, "ab cd")}, 0},
  };
  AssistRecognizer r("");
  // Taken by value because the call edits the detections and the table is const.
  for (Case c : cases) {
    // Box() sets no angle, so this row is rotated here. It is found by its name, which must stay
    // the same in both places.
    if (std::string(c.name) == "rotated detection") c.detections[0].mutable_box()->set_angle(10);
    std::vector<LineBox> results;
    const size_t before = c.detections.size();
    r.RecognizeFromAssistData(c.assists, &c.detections, &results);
    EXPECT_EQ(static_cast<int>(results.size()), c.lines) << c.name;
    EXPECT_EQ(c.detections.size(), before - c.lines) << c.name;
  }
}

TEST(AssistRecognizer, GapAnalysis) {
  AssistRecognizer r("");
  // One nugget: passes exactly without a space.
  EXPECT_TRUE(r.PassesGapAnalysis(Detection(Box(0, 0, 50, 20), Glyphs(1)), Codes("ab")));
  EXPECT_FALSE(r.PassesGapAnalysis(Detection(Box(0, 0, 50, 20), Glyphs(1)), Codes("a b")));
  // Two words of two glyphs with a wide gap between them.
  std::vector<BoundingBox> nuggets = {Box(0, 0, 10, 20), Box(12, 0, 10, 20), Box(40, 0, 10, 20),
                                      Box(52, 0, 10, 20)};
  // The gaps are 2, 18 and 2 pixels; the wide one follows the second nugget, just as the space
  // follows the second letter.
  EXPECT_TRUE(r.PassesGapAnalysis(Detection(Box(0, 0, 62, 20), nuggets), Codes("ab cd")));
}

class AssistStageTwoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/assist_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // This variable is shared by the whole process and is read when a recognizer is constructed,
    // so it must be set first; TearDown clears it for later tests.
    assist_data_dir = dir_;
    // Space 60 wide; "a" a 60 x 60 glyph, advance 70 (units of 1/127 line).
    std::string table;
    // Appends one record: the code as four bytes, lowest first, then one byte per value. With nine
    // values a record is 13 bytes long.
    auto add = [&](int32_t code, std::vector<int> v) {
      for (int i = 0; i < 4; ++i) table += static_cast<char>((code >> (8 * i)) & 0xff);
      for (int x : v) table += static_cast<char>(x);
    };
    add(' ', {0, 60, 0, 0, 0, 0, 60, 0, 0});
    add('a', {60, 60, 40, 0, 0, 0, 70, 0, 127});
    CharNuggetSignals signals;
    signals.set_table(table);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test reads it.
    std::ofstream(dir_ + "/nuggets.bin", std::ios::binary) << signals.SerializeAsString();
    AssistRecognizerSettings s;
    s.set_nugget_signals_file("nuggets.bin");
    settings_ = s.SerializeAsString();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    assist_data_dir.clear();
  }
  std::string dir_;
  std::string settings_;
};

TEST_F(AssistStageTwoTest, SpansOnWordBoundariesWin) {
  AssistRecognizer r(settings_);
  ASSERT_TRUE(r.IsInitialized());
  const DetectionBox det =
      Detection(Box(0, 0, 1000, 127), {Box(0, 40, 60, 60), Box(70, 40, 60, 60)});
  const std::vector<AssistSegment> segments = AssistRecognizer::BuildSegments({det});
  ASSERT_EQ(segments.size(), 1u);
  // The gap of 10 is under half the mean nugget width, 30, so it is no blank.
  EXPECT_EQ(segments[0].num_blanks, 0);
  EXPECT_EQ(segments[0].box.width(), 130);
  std::vector<SegmentMatch> matches;
  r.SweepAndCollectMatches(segments[0], 0, 0, Codes("aaa aa"), det, &matches);
  ASSERT_EQ(matches.size(), 2u);
  // In "aaa aa" the space is index 3, so [4, 6) is the whole second word. The cheapest span comes
  // first.
  EXPECT_EQ(matches[0].char_i0, 4);
  EXPECT_EQ(matches[0].char_i1, 6);
  EXPECT_EQ(matches[0].cost, 0);
  // The same two letters cut out of the first word pay for the cut.
  EXPECT_EQ(matches[1].char_i0, 0);
  EXPECT_EQ(matches[1].char_i1, 2);
  // The letters fit as well as in the first match, so the whole cost comes from the end that falls
  // inside "aaa".
  EXPECT_EQ(matches[1].cost, 1000);

  // A wide gap counts as a blank of the predicted length.
  const DetectionBox gapped = Detection(
      Box(0, 0, 1000, 127), {Box(0, 40, 60, 60), Box(70, 40, 60, 60), Box(200, 40, 60, 60)});
  // Only the gap from 130 to 200 reaches the limit of 30; the one from 60 to 70 does not.
  EXPECT_EQ(AssistRecognizer::BuildSegments({gapped})[0].num_blanks, 1);
}

TEST_F(AssistStageTwoTest, LinesFromSpans) {
  AssistRecognizer r(settings_);
  const DetectionBox det =
      Detection(Box(0, 0, 1000, 127), {Box(0, 40, 60, 60), Box(70, 40, 60, 60)});
  struct Case {
    const char* name;
    BoundingBox assist_box;
    int lines;
  };
  // Stage 1 is kept out by a rotated assist box.
  const std::vector<Case> cases = {
      {"covering the segment", Box(-5, 30, 200, 80), 1},
      {"covering 90% of it", Box(0, 40, 117, 60), 0},
  };
  for (const Case& c : cases) {
    std::vector<DetectionBox> detections = {det};
    std::vector<LineBox> results;
    TextBox assist = Assist(c.assist_box, "aaa aa");
    assist.mutable_box()->set_angle(0.5f);
    r.RecognizeFromAssistData({assist}, &detections, &results);
    // Has to be an ASSERT, since results[0] is read below.
    ASSERT_EQ(static_cast<int>(results.size()), c.lines) << c.name;
    EXPECT_EQ(static_cast<int>(detections.size()), 1 - c.lines) << c.name;
    if (c.lines == 0) continue;
    const LineBox& line = results[0];
    // Stage 2 fills in text and confidence on the words only, unlike the stage 1 line, which
    // carries both itself.
    EXPECT_FALSE(line.has_utf8_string());
    EXPECT_FALSE(line.has_confidence());
    ASSERT_EQ(line.words_size(), 1);
    EXPECT_EQ(line.words(0).utf8_string(), "aa");
    EXPECT_FLOAT_EQ(line.words(0).confidence(), 0.999f);
    ASSERT_EQ(line.words(0).symbols_size(), 2);
    EXPECT_EQ(line.words(0).symbols(1).box().left(), 70);
    EXPECT_EQ(line.box().left(), 0);
    // The line's box is the extent of the nuggets, not the detection's width of 1000 or the
    // assist's 200.
    EXPECT_EQ(line.box().width(), 130);
  }
}

TEST_F(AssistStageTwoTest, BadTableLeavesItUninitialised) {
  // Replaces the good table from SetUp. This must come before the construction, as the table is
  // loaded there; the settings themselves still parse, so the failure is the table's.
  std::ofstream(dir_ + "/nuggets.bin", std::ios::binary) << "\x12\x01x";
  AssistRecognizer r(settings_);
  EXPECT_FALSE(r.IsInitialized());
  EXPECT_FALSE(AssistRecognizer("\xff").IsInitialized());
}

}  // namespace
}  // namespace scene
}  // namespace ocr
