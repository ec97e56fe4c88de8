/*
 * Exercises the static breakpoint helpers of WordSegmenter first, then creation and batch running
 * through a small segmenter registered here. The helper tests build breakpoints from short pairs,
 * run one helper and compare x positions, mostly from tables of named cases. Tests that look at
 * log lines read the shared android_log records, so they clear them just before the call whose
 * lines they count. Broken preconditions are checked as process deaths matched by message, while
 * unusable input is expected to give false and leave the breakpoints as they were.
 */
#include "ocr/scene/segmentation/word_segmenter.h"

#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// Breakpoints from (x, confidence) pairs; a negative confidence leaves it
// unset.
struct Bp {
  float x;
  // The negative default lets `{10}` stand for a breakpoint without confidence.
  float confidence = -1;
};
std::vector<Breakpoint> MakeBreakpoints(const std::vector<Bp>& bps) {
  std::vector<Breakpoint> out;
  for (const Bp& b : bps) {
    out.emplace_back();
    out.back().set_x(b.x);
    // Zero counts as a set confidence; only negative values are skipped.
    if (b.confidence >= 0) out.back().set_confidence(b.confidence);
  }
  return out;
}

std::vector<float> Positions(const std::vector<Breakpoint>& bps) {
  std::vector<float> out;
  for (const Breakpoint& bp : bps) out.push_back(bp.x());
  return out;
}

BoxaPtr MakeBoxa(const std::vector<BoxGeometry>& boxes) {
  BoxaPtr boxa(boxaCreate(0));
  // L_INSERT hands each new box to the boxa, which frees it, so the boxes need no owner of their
  // own.
  for (const BoxGeometry& b : boxes)
    boxaAddBox(boxa.get(), boxCreate(b.x, b.y, b.w, b.h), L_INSERT);
  return boxa;
}

// Lines logged at `priority` since the last android_log::Clear().
std::vector<std::string> Logged(int priority) {
  std::vector<std::string> out;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority) out.push_back(r.text);
  }
  return out;
}
// Searches records of every priority, unlike Logged(), and is satisfied by a part of a line.
bool LoggedContaining(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// `positions` holds the expected cuts and `gaps` the gap_start and gap_end of each. For boxes
// 10..15 and 20..26 the cuts are the outer edges 10 and 26 and the middle of the gap, (15 + 20) /
// 2 = 17.5, with gap 15..20. An outer edge has an empty gap at its own position. The first case
// lists its boxes right to left, so the result must not depend on input order.
TEST(WordSegmenterUtilsTest, BoxesToBreakpoints) {
  struct Case {
    const char* name;
    std::vector<BoxGeometry> boxes;
    std::vector<float> positions;
    std::vector<std::pair<float, float>> gaps;
  } cases[] = {
      {"a gap between two boxes",
       {{20, 0, 6, 10}, {10, 0, 5, 10}},
       {10, 17.5f, 26},
       {{10, 10}, {15, 20}, {26, 26}}},
      {"overlapping neighbours give no middle",
       {{10, 0, 8, 10}, {15, 2, 6, 10}},
       {10, 21},
       {{10, 10}, {21, 21}}},
      {"touching boxes: an empty gap",
       {{10, 0, 4, 10}, {14, 0, 6, 10}},
       {10, 14, 20},
       {{10, 10}, {14, 14}, {20, 20}}},
      // Stacked boxes do not intersect; their cut at 10.5 shares the integer
      // position 10 with the left edge and goes.
      {"equal integer positions", {{10, 0, 1, 5}, {10, 10, 1, 5}}, {10, 11}, {{10, 10}, {11, 11}}},
      {"no boxes", {}, {}, {}},
  };
  for (const Case& c : cases) {
    BoxaPtr boxa = MakeBoxa(c.boxes);
    // The output starts with a stray breakpoint at 99, which must be gone afterwards, even when
    // there are no boxes.
    std::vector<Breakpoint> bps = MakeBreakpoints({{99}});
    WordSegmenter::BoxesToBreakpoints(boxa.get(), &bps);
    EXPECT_EQ(Positions(bps), c.positions) << c.name;
    ASSERT_EQ(bps.size(), c.gaps.size()) << c.name;
    for (size_t i = 0; i < bps.size(); ++i) {
      EXPECT_EQ(bps[i].gap_start(), c.gaps[i].first) << c.name << " " << i;
      EXPECT_EQ(bps[i].gap_end(), c.gaps[i].second) << c.name << " " << i;
    }
  }
  EXPECT_DEATH(WordSegmenter::BoxesToBreakpoints(nullptr, nullptr),
               "Check failed: breakpoints != nullptr");
}

// Neighbouring breakpoints bound one box, so two give one box and a single one gives none. A
// breakpoint with an x_end cuts at the middle of its span: 20..24 cuts at 22, so the box starts at
// 10 and is 12 wide. Its y and height are those of the word box.
TEST(WordSegmenterUtilsTest, BreakpointsToBoxes) {
  BoxPtr word(boxCreate(0, 3, 100, 30));
  std::vector<Breakpoint> bps = MakeBreakpoints({{10}, {20}});
  bps[1].set_x_end(24);
  BoxaPtr boxes(WordSegmenter::BreakpointsToBoxes(word.get(), bps));
  ASSERT_EQ(BoxaCount(boxes.get()), 1);
  BoxPtr first(boxaGetBox(boxes.get(), 0, L_CLONE));
  const BoxGeometry g = GetBoxGeometry(first.get());
  EXPECT_EQ(std::vector<int>({g.x, g.y, g.w, g.h}), std::vector<int>({10, 3, 12, 30}));

  BoxaPtr one(WordSegmenter::BreakpointsToBoxes(word.get(), MakeBreakpoints({{10}})));
  EXPECT_EQ(BoxaCount(one.get()), 0);

  // Cleared here so that the single warning counted below can only come from the call with no
  // breakpoints.
  android_log::Clear();
  BoxaPtr none(WordSegmenter::BreakpointsToBoxes(word.get(), {}));
  EXPECT_EQ(BoxaCount(none.get()), 0);
  const std::vector<std::string> warnings = Logged(ANDROID_LOG_WARN);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No breakpoints were supplied"), std::string::npos);
}

// In the first case 10 and 12 lie 2 apart, under the minimum of 5, and 12 stays with 0.6 against
// 0.4. The second case shows that even the first breakpoint of a word is dropped when its close
// neighbour is stronger. Two breakpoints only 1 apart both stay, because pruning starts at three.
TEST(WordSegmenterUtilsTest, PruneCloseBreakpoints) {
  struct Case {
    const char* name;
    std::vector<Bp> in;
    float min_dist;
    std::vector<float> expected;
  } cases[] = {
      {"the stronger of a close pair stays",
       {{0, 1}, {10, 0.4f}, {12, 0.6f}, {30, 1}},
       5,
       {0, 12, 30}},
      {"a close left neighbour yields to a stronger one",
       {{0, 0.2f}, {2, 0.9f}, {30, 1}},
       5,
       {2, 30}},
      // Of a close right neighbour the inner breakpoint keeps its place only
      // when strictly stronger; of a close left one, likewise.
      {"a tie on the right gives the right one",
       {{0, 1}, {10, 0.5f}, {12, 0.5f}, {30, 1}},
       5,
       {0, 12, 30}},
      {"a tie on the left keeps the left one", {{0, 0.5f}, {2, 0.5f}, {30, 1}}, 5, {0, 30}},
      {"fewer than three are left alone", {{0, 0.1f}, {1, 1}}, 5, {0, 1}},
      {"nothing close", {{0}, {10}, {20}}, 5, {0, 10, 20}},
  };
  for (const Case& c : cases) {
    const std::vector<Breakpoint> in = MakeBreakpoints(c.in);
    std::vector<Breakpoint> out;
    WordSegmenter::PruneCloseBreakpoints(in, &out, c.min_dist);
    EXPECT_EQ(Positions(out), c.expected) << c.name;
    // In place gives the same.
    std::vector<Breakpoint> same = in;
    // Input and output are the same vector here, so the helper must not overwrite breakpoints it
    // still has to read.
    WordSegmenter::PruneCloseBreakpoints(same, &same, c.min_dist);
    EXPECT_EQ(Positions(same), c.expected) << c.name << " in place";
  }
}

// Scaling applies to x and to x_end where it is set: by 0.5, 20..30 becomes 10..15. An x_end that
// was not set must stay unset, and confidence is not a length, so it keeps its value. The second
// call scales in place.
TEST(WordSegmenterUtilsTest, ScaleBreakpoints) {
  std::vector<Breakpoint> in = MakeBreakpoints({{10, 0.5f}, {20}});
  in[1].set_x_end(30);
  std::vector<Breakpoint> out;
  WordSegmenter::ScaleBreakpoints(in, &out, 0.5f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Positions(out), std::vector<float>({5, 10}));
  EXPECT_FALSE(out[0].has_x_end());
  EXPECT_TRUE(out[1].has_x_end());
  EXPECT_EQ(out[1].x_end(), 15);
  EXPECT_EQ(out[0].confidence(), 0.5f);
  WordSegmenter::ScaleBreakpoints(in, &in, 2);
  EXPECT_EQ(Positions(in), std::vector<float>({20, 40}));
  EXPECT_EQ(in[1].x_end(), 60);
  EXPECT_DEATH(WordSegmenter::ScaleBreakpoints(in, nullptr, 1),
               "Check failed: out_breakpoints != nullptr");
}

// The mask has nine characters counting the space, so a full fit has ten boundaries. Callers
// change single fields of the returned copy to reach one refusal or check at a time.
FitFixedWidthSettings DigitGroups() {
  FitFixedWidthSettings settings;
  settings.add_text_masks("1234 5678");
  // 1.5 pixels at a height of 50: a breakpoint moved by one still matches.
  settings.set_match_tolerance_ratio(0.03f);
  return settings;
}

TEST(WordSegmenterUtilsTest, FitFixedWidth) {
  // Cells 20 pixels wide, the space cell too: boundaries 0, 20, ..., 180.
  // The breakpoint at 60 is missing and the one at 100 lies at 101.
  BoxPtr box(boxCreate(0, 0, 200, 50));
  std::vector<Breakpoint> bps =
      MakeBreakpoints({{0}, {20}, {40}, {80}, {101}, {120}, {140}, {160}, {180}});
  // Nine breakpoints go in and ten come out: 60 is filled in and 101 is moved to 100, which is
  // within the tolerance of 1.5 pixels.
  ASSERT_TRUE(WordSegmenter::FitFixedWidth(box.get(), DigitGroups(), &bps));
  std::vector<float> expected;
  for (int x = 0; x <= 180; x += 20) expected.push_back(static_cast<float>(x));
  EXPECT_EQ(Positions(bps), expected);
  for (size_t i = 1; i + 1 < bps.size(); ++i) {
    EXPECT_TRUE(bps[i].has_confidence()) << i;
    EXPECT_EQ(bps[i].confidence(), 1.0f) << i;
  }
  // The end breakpoints are the input's own.
  EXPECT_FALSE(bps.front().has_confidence());
  EXPECT_FALSE(bps.back().has_confidence());

  // A search range wider than the pitch tries character widths below zero,
  // whose boundaries walk left of the image: they must match nothing rather
  // than read outside the lookup table. (Widths near zero stack every
  // boundary on the first breakpoint and win: the fit keeps the ends.)
  FitFixedWidthSettings wide = DigitGroups();
  // The cells are 20 wide, so a range of 25 reaches down to a width of -5.
  wide.set_pitch_search_range(25);
  std::vector<Breakpoint> again =
      MakeBreakpoints({{0}, {20}, {40}, {80}, {101}, {120}, {140}, {160}, {180}});
  ASSERT_TRUE(WordSegmenter::FitFixedWidth(box.get(), wide, &again));
  EXPECT_EQ(Positions(again), std::vector<float>({0, 180}));

  // Input that no pattern can be fitted to. Each case must return false and leave the breakpoints
  // where they were, so a caller can go on with its own cuts after a refusal.
  struct Refusal {
    const char* name;
    BoxGeometry box;
    std::vector<Bp> bps;
    float search_step;
  } refusals[] = {
      {"narrower than high", {0, 0, 40, 50}, {{0}, {10}, {20}, {30}, {40}, {50}}, 0.5f},
      {"too few breakpoints", {0, 0, 200, 50}, {{0}, {20}, {40}, {60}}, 0.5f},
      {"no plausible pitch", {0, 0, 200, 50}, {{0}, {1}, {2}, {3}, {4}, {200}}, 0.5f},
      {"no pattern fits", {0, 0, 200, 50}, {{0}, {7}, {43}, {91}, {130}, {131}}, 0.5f},
  };
  for (const Refusal& r : refusals) {
    BoxPtr b(boxCreate(r.box.x, r.box.y, r.box.w, r.box.h));
    std::vector<Breakpoint> in = MakeBreakpoints(r.bps);
    // The call may change its argument, so it works on a copy and `in` stays as the reference for
    // the comparison.
    std::vector<Breakpoint> copy = in;
    FitFixedWidthSettings settings = DigitGroups();
    settings.set_search_step(r.search_step);
    EXPECT_FALSE(WordSegmenter::FitFixedWidth(b.get(), settings, &copy)) << r.name;
    EXPECT_EQ(Positions(copy), Positions(in)) << r.name;
  }

  BoxPtr null_box;
  EXPECT_DEATH(WordSegmenter::FitFixedWidth(null_box.get(), DigitGroups(), &bps),
               "Check failed: box != nullptr");
  BoxPtr flat(boxCreate(0, 0, 10, 1));
  // The height is zeroed on the finished box, so the check meets a box that is not null but has no
  // height.
  flat->h = 0;
  EXPECT_DEATH(WordSegmenter::FitFixedWidth(flat.get(), DigitGroups(), &bps),
               "Check failed: box->w > 0 && box->h > 0");
  FitFixedWidthSettings no_masks = DigitGroups();
  no_masks.clear_text_masks();
  // Six evenly spread breakpoints, more than the four refused above, so that the call gets as far
  // as the mask checks instead of returning false early.
  std::vector<Breakpoint> grid = MakeBreakpoints({{0}, {20}, {40}, {80}, {100}, {120}});
  EXPECT_DEATH(WordSegmenter::FitFixedWidth(box.get(), no_masks, &grid), "num_text_masks > 0");
  FitFixedWidthSettings empty_mask = DigitGroups();
  empty_mask.add_text_masks("");
  // add_text_masks appends, so the swap moves the empty mask to the front, ahead of the usable
  // one.
  empty_mask.mutable_text_masks()->SwapElements(0, 1);
  EXPECT_DEATH(WordSegmenter::FitFixedWidth(box.get(), empty_mask, &grid),
               "text_mask.size\\(\\) > 0");
}

// A step that does not advance would search forever: refused at once.
TEST(WordSegmenterUtilsTest, FitFixedWidthRefusesSearchesThatCannotEnd) {
  BoxPtr box(boxCreate(0, 0, 200, 50));
  struct Case {
    const char* name;
    float search_step;
    float pitch_search_range;
    const char* logged;
  } cases[] = {
      {"zero step", 0, 1, "search_step"},
      {"negative step", -0.5f, 1, "search_step"},
      {"NaN step", std::nanf(""), 1, "search_step"},
      {"range beyond any image", 0.5f, 1e30f, "too wide for search_step"},
  };
  for (const Case& c : cases) {
    FitFixedWidthSettings settings = DigitGroups();
    settings.set_search_step(c.search_step);
    settings.set_pitch_search_range(c.pitch_search_range);
    std::vector<Breakpoint> bps =
        MakeBreakpoints({{0}, {20}, {40}, {80}, {101}, {120}, {140}, {160}, {180}});
    android_log::Clear();
    EXPECT_FALSE(WordSegmenter::FitFixedWidth(box.get(), settings, &bps)) << c.name;
    const std::vector<std::string> errors = Logged(ANDROID_LOG_ERROR);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_NE(errors[0].find(c.logged), std::string::npos) << c.name << ": " << errors[0];
  }
}

TEST(WordSegmenterUtilsTest, DebugCompareWithGroundTruth) {
  // The comparison lines looked for below are expected at verbose level 1. The level outlives the
  // test, so it is set back to 0 further down.
  base_logging::SetVerboseLevel(1);
  const std::vector<Breakpoint> gt = MakeBreakpoints({{0}, {10}, {20}, {30}});
  std::vector<Breakpoint> detected = MakeBreakpoints({{11}, {19.5f}, {26}});
  android_log::Clear();
  // With a tolerance of 3, 11 pairs with the truth at 10 and 19.5 with the truth at 20.
  // match_index holds the index on the other side, or -1 for no partner.
  WordSegmenter::DebugCompareWithGroundTruth(false, &gt, &detected, 3);
  EXPECT_EQ(detected[0].match_index(), 1);
  EXPECT_EQ(detected[1].match_index(), 2);
  EXPECT_EQ(detected[2].match_index(), -1);  // 30 is 4 away
  // Entries read index:position,match. `1:10.0,0` is truth 1 at 10.0 paired with detection 0, and
  // the detection line shows the same pair as `0:11.0,1`.
  EXPECT_TRUE(LoggedContaining("Groundtruth: 0:0.0,-1 1:10.0,0 2:20.0,1 3:30.0,-1 "));
  EXPECT_TRUE(LoggedContaining("Detection: 0:11.0,1 1:19.5,2 2:26.0,-1 "));

  // Trimming adds the unmatched ends of the ground truth and cuts the
  // detections to them.
  std::vector<Breakpoint> trimmed = MakeBreakpoints({{-8}, {11}, {19.5f}, {31}, {45}});
  WordSegmenter::DebugCompareWithGroundTruth(true, &gt, &trimmed, 3);
  // -8 and 45 lie outside the truth and are cut. No detection is near the truth at 0, so 0 is
  // added as the new front, while 31 already pairs with 30 and stays as the end.
  EXPECT_EQ(Positions(trimmed), std::vector<float>({0, 11, 19.5f, 31}));
  EXPECT_EQ(trimmed.front().match_index(), 0);
  EXPECT_EQ(trimmed.back().match_index(), 3);
  base_logging::SetVerboseLevel(0);

  std::vector<Breakpoint> one = MakeBreakpoints({{1}});
  EXPECT_DEATH(WordSegmenter::DebugCompareWithGroundTruth(false, &gt, &one, 3),
               "num_breakpoints > 1");
  EXPECT_DEATH(WordSegmenter::DebugCompareWithGroundTruth(false, nullptr, &detected, 3),
               "gt_breakpoints != nullptr");
  EXPECT_DEATH(WordSegmenter::DebugCompareWithGroundTruth(false, &gt, nullptr, 3),
               "breakpoints != nullptr");
}

TEST(WordSegmenterUtilsTest, DrawBreakpoints) {
  PixPtr white(pixCreate(60, 20, 8));
  pixSetAll(white.get());
  std::vector<Breakpoint> bps = MakeBreakpoints({{5}, {20, 0.5f}, {30, 0.05f}});
  bps.push_back(MakeBreakpoints({{40}})[0]);
  bps.back().set_x_end(45);  // cut at 42.5 -> column 42
  PixPtr drawn(WordSegmenter::DrawBreakpoints(white.get(), bps));
  ASSERT_NE(drawn, nullptr);
  ASSERT_EQ(PixWidth(drawn.get()), 60);
  // Converted to 32 bits so that the pixel test below works whatever depth the drawing has.
  PixPtr rgb(pixConvertTo32(drawn.get()));
  auto inked_rows = [&](int x) {
    int n = 0;
    for (int y = 0; y < 20; ++y) {
      l_uint32 v = 0;
      pixGetPixel(rgb.get(), x, y, &v);
      // The mask leaves out the lowest byte, which is not a colour, so a pixel counts as ink when
      // its red, green or blue differs from white.
      if ((v & 0xffffff00) != 0xffffff00) ++n;
    }
    return n;
  };
  EXPECT_EQ(inked_rows(5), 20);   // no confidence: the full height
  EXPECT_EQ(inked_rows(20), 10);  // half
  EXPECT_EQ(inked_rows(30), 4);   // at least a fifth
  EXPECT_EQ(inked_rows(42), 20);
  EXPECT_EQ(inked_rows(10), 0);
  // The span 40..45 is marked only at its middle, so its start column stays white.
  EXPECT_EQ(inked_rows(40), 0);
}

// A segmenter that returns its box's x as the only breakpoint and fails for
// boxes at x 13.
class EchoWordSegmenter : public WordSegmenter {
 public:
  explicit EchoWordSegmenter(const WordSegmenterSettings& s) : WordSegmenter(s) {}
  bool Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
               std::vector<Breakpoint>* breakpoints) override {
    // Recorded before the result is decided, so a failing item shows up in `calls` as well.
    calls.push_back(GetBoxGeometry(box).x);
    had_binary.push_back(binary_pix != nullptr);
    breakpoints->clear();
    breakpoints->emplace_back();
    breakpoints->back().set_x(static_cast<float>(GetBoxGeometry(box).x));
    return GetBoxGeometry(box).x != 13;
  }
  std::vector<int> calls;
  std::vector<bool> had_binary;
};
// Makes the class known to the factory under its own name, which the test below puts into
// segmenter_name.
REGISTER_WORD_SEGMENTER(EchoWordSegmenter, "./ocr/scene/segmentation/word_segmenter_test");

TEST(WordSegmenterTest, FactoryBatchAndWholeImages) {
  android_log::Clear();
  WordSegmenterSettings unnamed;
  EXPECT_EQ(GetWordSegmenterFromSettings(unnamed), nullptr);
  const std::vector<std::string> errors = Logged(ANDROID_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Unrecognized settings."), std::string::npos);

  WordSegmenterSettings settings;
  settings.set_segmenter_name("EchoWordSegmenter");
  // The factory hands over ownership, so the result goes straight into a unique_ptr. The cast then
  // shows that the object is of the registered class.
  std::unique_ptr<WordSegmenter> made(GetWordSegmenterFromSettings(settings));
  auto* echo = dynamic_cast<EchoWordSegmenter*>(made.get());
  ASSERT_NE(echo, nullptr);
  // Nothing was set beyond the name, so the threshold reads as absent and its value, like the
  // thread count, as 0.
  EXPECT_FALSE(echo->has_threshold());
  EXPECT_EQ(echo->GetThreshold(), 0);
  EXPECT_EQ(echo->GetNumThreads(), 0);

  // Every item runs although the second fails.
  PixArrayPtr pixa(pixaCreate(3));
  for (int i = 0; i < 3; ++i) pixaAddPix(pixa.get(), pixCreate(30, 10, 8), L_INSERT);
  BoxaPtr boxa = MakeBoxa({{1, 0, 5, 5}, {13, 0, 5, 5}, {7, 0, 5, 5}});
  std::vector<std::vector<Breakpoint>> out(3);
  // One failure makes the whole batch return false, but the calls still run in order through 1, 13
  // and 7, and the third result is filled in.
  EXPECT_FALSE(echo->SegmentBatch(pixa.get(), nullptr, boxa.get(), &out));
  EXPECT_EQ(echo->calls, std::vector<int>({1, 13, 7}));
  EXPECT_EQ(Positions(out[2]), std::vector<float>({7}));
  // The batch needs a result slot for each image: two slots for three images is a caller's error
  // and stops the process.
  std::vector<std::vector<Breakpoint>> too_short(2);
  EXPECT_DEATH(echo->SegmentBatch(pixa.get(), nullptr, boxa.get(), &too_short), "");

  // Whole images: a box covering each image and a binary image for each.
  echo->calls.clear();
  echo->had_binary.clear();
  // Five slots for three images: SegmentWords sizes the output itself, where SegmentBatch demands
  // a fitting one.
  std::vector<std::vector<Breakpoint>> words(5);
  EXPECT_TRUE(echo->SegmentWords(pixa.get(), nullptr, &words));
  EXPECT_EQ(words.size(), 3u);
  EXPECT_EQ(echo->calls, std::vector<int>({0, 0, 0}));
  // No binary images were passed in, so the ones seen here were made by SegmentWords.
  EXPECT_EQ(echo->had_binary, std::vector<bool>({true, true, true}));

  // The test segmenter does not override this method, so the base version runs, and that one is
  // fatal.
  EXPECT_DEATH(echo->ScoreBreakpoint(), "WordSegmenter::ScoreBreakpoint not implemented");
  WordSegmenterSettings unknown;
  // An unknown name without settings passes the settings check, so the registry check is what
  // stops the process. The expected message ends with the name it was given.
  unknown.set_segmenter_name("NoSuchSegmenter");
  EXPECT_DEATH(
      GetWordSegmenterFromSettings(unknown),
      "Check failed: WordSegmenterRegisterer::IsValidName\\(settings.segmenter_name\\(\\)\\) "
      "NoSuchSegmenter");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
