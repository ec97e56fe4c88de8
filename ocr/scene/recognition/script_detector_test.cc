/*
 * Exercises the script detector mostly by calling its passes directly with hand-written score
 * vectors, so each rule is tested apart from the classifier. One test goes through DetectScripts
 * with a fake classifier whose scores come from its settings string, covering both success and
 * failure. The death tests start from valid settings, break one thing and match the text of the
 * check that fires. Small helpers build the settings, detections and pointer lists that the tests
 * share.
 */
#include "ocr/scene/recognition/script_detector.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// Gives each script the same threshold, which satisfies the one-per-script rule of plain mode.
// `rows` feeds the fake classifier and does not matter to tests that call the passes directly.
ScriptDetectorSettings Plain(const std::vector<std::string>& scripts, float threshold,
                             const std::string& rows = "0") {
  ScriptDetectorSettings s;
  s.set_classifier_name("FakeTextClassifier");
  s.set_classifier_settings("rows=" + rows);
  for (const std::string& script : scripts) {
    s.add_scripts(script);
    s.add_thresholds(threshold);
  }
  return s;
}

// An empty script leaves the field unset instead of storing an empty string, so tests can check
// has_script afterwards.
DetectionBox Detection(int width, int height, const std::string& script = "", float confidence = 1,
                       float angle = 0) {
  DetectionBox d;
  BoundingBox* b = d.mutable_box();
  b->set_left(0);
  b->set_top(0);
  b->set_width(width);
  b->set_height(height);
  b->set_angle(angle);
  if (!script.empty()) d.set_script(script);
  d.set_confidence(confidence);
  return d;
}

// The pointers refer into `d`, so the list must be rebuilt after the vector is assigned or
// resized.
std::vector<DetectionBox*> Pointers(std::vector<DetectionBox>* d) {
  std::vector<DetectionBox*> out;
  for (DetectionBox& x : *d) out.push_back(&x);
  return out;
}

TEST(ScriptDetectorTest, PlainModeTiesAndGroups) {
  // Equal values: the earlier script.
  ScriptDetector plain(Plain({"latin", "greek"}, 0.1f));
  std::vector<DetectionBox> d = {Detection(50, 10)};
  plain.ChooseScriptsPlain({{0.5f, 0.5f}}, true, true, Pointers(&d));
  EXPECT_EQ(d[0].script(), "latin");
  EXPECT_FLOAT_EQ(d[0].confidence(), 0.5f);
  ASSERT_EQ(d[0].filter_patches_size(), 2);
  EXPECT_FLOAT_EQ(d[0].filter_patches(1).score(), 0.5f);

  // A group wins: its earliest member among equal raw scores, with that
  // member's own (thresholded, here 0) value as the score.
  ScriptDetectorSettings s = Plain({"a", "b", "c"}, 0.9f);
  ScriptDetectorSettings::MergedClassifiers* g = s.add_merged_classifiers();
  // "c" is listed before "b" on purpose, against the order of the scripts: the tie at 0.4 must
  // follow the group's own order.
  g->add_values_1("c");
  g->add_values_1("b");
  g->set_param_2(0.5f);
  ScriptDetector grouped(s);
  d = {Detection(50, 10)};
  // The group sum is 0.4 + 0.4 = 0.8, above 0.5, while each script alone misses 0.9 and has the
  // value 0.
  grouped.ChooseScriptsPlain({{0.2f, 0.4f, 0.4f}}, true, false, Pointers(&d));
  EXPECT_EQ(d[0].script(), "c");
  EXPECT_FLOAT_EQ(d[0].confidence(), 0.0f);
}

// All scores are below 0.5, so the best value is 0: an existing script survives, an unset one
// stays unset, and the confidence of 0.7 is still replaced.
TEST(ScriptDetectorTest, PlainModeBestValueZeroKeepsTheScriptButNotTheConfidence) {
  ScriptDetector detector(Plain({"latin", "greek"}, 0.5f));
  std::vector<DetectionBox> d = {Detection(50, 10, "old", 0.7f), Detection(50, 10, "", 0.7f)};
  detector.ChooseScriptsPlain({{0.2f, 0.3f}, {0.1f, 0.1f}}, true, false, Pointers(&d));
  EXPECT_EQ(d[0].script(), "old");
  EXPECT_FLOAT_EQ(d[0].confidence(), 0.0f);
  EXPECT_FALSE(d[1].has_script());
}

TEST(ScriptDetectorTest, LogisticMode) {
  ScriptDetectorSettings s;
  s.set_classifier_name("FakeTextClassifier");
  s.set_use_score_multipliers(true);
  s.add_scripts("latin");
  s.add_scripts("common");
  s.add_scripts("greek");
  // Only the latin score enters the logit, which makes p easy to work out by hand: score minus 2,
  // through the logistic function.
  for (float w : {1.0f, 0.0f, 0.0f}) s.add_score_multipliers(w);
  // With a single threshold, the minimum score for another script does not apply.
  s.add_thresholds(0.5f);
  s.set_param_7(-2.0f);
  s.set_param_9("latin");
  ScriptDetector detector(s);
  std::vector<DetectionBox> d = {Detection(50, 10), Detection(50, 10), Detection(50, 10)};
  // 1: p = 1 / (1 + e^-(4 - 2)) > 0.5: latin with p. 2: p small and only
  // "common" beside: latin with the common score. 3: greek wins.
  detector.ChooseScriptsLogistic({{4, 0, 0}, {0, 0.3f, 0.1f}, {0, 0.1f, 0.6f}}, true, false,
                                 Pointers(&d));
  EXPECT_EQ(d[0].script(), "latin");
  // Latin scores 4, so the logit is 2 and p is about 0.88.
  EXPECT_NEAR(d[0].confidence(), 1 / (1 + std::exp(-2.0f)), 1e-6);
  EXPECT_EQ(d[1].script(), "latin");
  // Here p is about 0.12, so the 0.3 shows that the confidence comes from "common" and not from p.
  EXPECT_FLOAT_EQ(d[1].confidence(), 0.3f);
  EXPECT_EQ(d[2].script(), "greek");
  EXPECT_FLOAT_EQ(d[2].confidence(), 0.6f);
}

// Each case is a small page with the scripts expected after the pass. A detection's weight is its
// aspect ratio, so a width of 100 and a height of 10 give 10.
TEST(ScriptDetectorTest, DominantScript) {
  struct Case {
    const char* name;
    std::vector<DetectionBox> detections;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no qualifying detection: all latin",
       {Detection(50, 10, "greek", 0), Detection(50, 10)},
       {"latin", "latin"}},
      {"common never counts and takes the first allowed script",
       {Detection(100, 10, "common"), Detection(20, 10, "greek")},
       {"greek", "greek"}},
      {"a second script of 6 beside latin 10, no third",
       {Detection(100, 10, "latin"), Detection(60, 10, "greek")},
       {"latin", "greek"}},
      {"a second script of 6 with a third of 3.5",
       {Detection(100, 10, "latin"), Detection(60, 10, "greek"), Detection(35, 10, "arab")},
       {"latin", "latin", "latin"}},
  };
  ScriptDetectorSettings s = Plain({"latin", "greek"}, 0.5f);
  // This switch matters to DetectScripts; the direct call below runs the pass regardless.
  s.set_param_11(true);
  // A second script must exceed half of the dominant weight: 6 passes against 10. In the last case
  // it must also exceed twice the third, 7, and fails, so all lines become latin.
  s.set_param_16(0.5f);
  ScriptDetector detector(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pass rewrites scripts in place, so each case works on a copy of its constant input.
    std::vector<DetectionBox> d = c.detections;
    detector.ApplyDominantScript(Pointers(&d));
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].script(), c.expected[i]) << i;
  }
}

TEST(ScriptDetectorTest, QuadrantsAndUpsideDownGroups) {
  // 359.9 / 90 is just below 4 and rounds up to it; the function itself does not wrap that back to
  // 0.
  EXPECT_EQ(ScriptDetector::Quadrant(359.9f), 4);
  EXPECT_EQ(ScriptDetector::Quadrant(45.0f), 0);  // halves to even
  EXPECT_EQ(ScriptDetector::Quadrant(135.0f), 2);
  EXPECT_EQ(ScriptDetector::Quadrant(-90.0f), 3);
  EXPECT_EQ(ScriptDetector::Quadrant(720.0f), 0);

  ScriptDetectorSettings s = Plain({"latin", "greek"}, 0.5f);
  // Two thresholds make class 2 the first orientation class. With 3 listed as upside-down, class 2
  // counts as upright.
  s.add_upsidedown_classes(3);
  ScriptDetector detector(s);
  // The 359.9 degree line (quadrant 4: positive, parity 0) reads upside
  // down; the small upright line gives no evidence and turns with its group,
  // the 90 degree line (parity 1) stays.
  std::vector<DetectionBox> d = {Detection(100, 20, "", 1, 359.9f), Detection(20, 5),
                                 Detection(100, 20, "", 1, 90.0f)};
  const std::vector<std::vector<float>> scores = {
      {0.9f, 0, 0.1f, 0.9f}, {0.9f, 0, 0.9f, 0.1f}, {0.9f, 0, 0.9f, 0.1f}};
  // Copies taken before the call, since the pass changes the boxes in place.
  const std::vector<BoundingBox> before = {d[0].box(), d[1].box(), d[2].box()};
  detector.ApplyUpsideDown(scores, Pointers(&d));
  // Comparing the serialized boxes catches a change in any field, without tying the test to how
  // the corners are shifted.
  EXPECT_NE(d[0].box().SerializeAsString(), before[0].SerializeAsString());
  EXPECT_NE(d[1].box().SerializeAsString(), before[1].SerializeAsString());
  EXPECT_EQ(d[2].box().SerializeAsString(), before[2].SerializeAsString());
  // No image was ever set: turning marks the field present even when its content is empty.
  EXPECT_TRUE(d[0].has_image());
}

// Four lines cover the conditions one at a time: a match, a script not listed for vertical forms,
// equal sums, and a box that is too low.
TEST(ScriptDetectorTest, VerticalForms) {
  ScriptDetectorSettings s = Plain({"latin", "han"}, 0.5f);
  s.add_upsidedown_classes(3);
  s.add_upsidedown_classes(4);
  s.add_values_20("han");
  ScriptDetector detector(s);
  // Vertical classes are 2 (one below the first upside-down class) and 4.
  std::vector<DetectionBox> d = {Detection(100, 20, "han"), Detection(100, 20, "latin"),
                                 Detection(100, 20, "han"), Detection(100, 5, "han")};
  // The first row has 0.8 + 0.3 = 1.1 vertical against 0.1 horizontal. The third has 0.2 + 0.2
  // against 0.4, and a tie does not count as vertical.
  const std::vector<std::vector<float>> scores = {{0, 0.9f, 0.8f, 0.1f, 0.3f},
                                                  {0.9f, 0, 0.8f, 0.1f, 0.3f},
                                                  {0, 0.9f, 0.2f, 0.4f, 0.2f},
                                                  {0, 0.9f, 0.8f, 0.1f, 0.3f}};
  detector.ApplyVerticalScripts(scores, Pointers(&d));
  EXPECT_EQ(d[0].script(), "han_vertical");
  EXPECT_EQ(d[1].script(), "latin");
  EXPECT_EQ(d[2].script(), "han");  // equal sums
  EXPECT_EQ(d[3].script(), "han");  // too low for evidence
}

// Covers the whole path from classifier scores to scripts, and the promise that a failing
// classifier changes nothing.
TEST(ScriptDetectorTest, DetectScriptsThroughTheClassifier) {
  // The fake classifier's rows are separated by a bar, one per detection: 0.9 makes the first
  // greek, 0.8 the second latin.
  ScriptDetector detector(Plain({"latin", "greek"}, 0.5f, "0.1,0.9|0.8,0.1"));
  PixPtr page(pixCreate(100, 100, 8));
  std::vector<DetectionBox> d = {Detection(50, 10), Detection(50, 10)};
  EXPECT_TRUE(detector.DetectScripts(page.get(), true, false, &d));
  EXPECT_EQ(d[0].script(), "greek");
  EXPECT_EQ(d[1].script(), "latin");
  // Construction succeeds with these settings; the failure shows up when detections are
  // classified.
  ScriptDetector failing(Plain({"latin", "greek"}, 0.5f, "x;fail"));
  d = {Detection(50, 10, "keep", 0.3f)};
  EXPECT_FALSE(failing.DetectScripts(page.get(), true, false, &d));
  EXPECT_EQ(d[0].script(), "keep");
  EXPECT_FLOAT_EQ(d[0].confidence(), 0.3f);
}

// Each case edits valid two-script settings so that one particular check fires. The messages are
// regular expressions, hence the escaped parentheses and bars.
TEST(ScriptDetectorDeathTest, SettingsChecks) {
  struct Case {
    const char* name;
    std::function<void(ScriptDetectorSettings*)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"unknown classifier", [](ScriptDetectorSettings* s) { s->set_classifier_name("None"); },
       "script_classifier_ != nullptr"},
      {"one script",
       [](ScriptDetectorSettings* s) {
         // The threshold goes along with the script, so their counts still agree and the minimum
         // of two scripts is the rule being broken.
         s->mutable_scripts()->RemoveLast();
         s->mutable_thresholds()->RemoveLast();
       },
       "scripts_size\\(\\) >= 2"},
      {"plain mode without thresholds", [](ScriptDetectorSettings* s) { s->clear_thresholds(); },
       "thresholds_size\\(\\) == settings_.scripts_size\\(\\)"},
      {"plain mode with too few thresholds",
       [](ScriptDetectorSettings* s) { s->mutable_thresholds()->RemoveLast(); },
       "thresholds_size\\(\\) == 0 \\|\\|"},
      {"group member that is no script",
       [](ScriptDetectorSettings* s) { s->add_merged_classifiers()->add_values_1("klingon"); },
       "script_to_index_.find"},
      {"group without members",
       [](ScriptDetectorSettings* s) { s->add_merged_classifiers()->set_param_2(0.1f); },
       "values_1_size\\(\\) > 0"},
      {"logistic multipliers of another length",
       [](ScriptDetectorSettings* s) {
         s->set_use_score_multipliers(true);
         // One multiplier for two scripts.
         s->add_score_multipliers(1);
       },
       "score_multipliers_size\\(\\) == settings_.scripts_size\\(\\)"},
      {"logistic without thresholds",
       [](ScriptDetectorSettings* s) {
         s->set_use_score_multipliers(true);
         // Two multipliers satisfy the length check, so the missing thresholds are what stops
         // construction.
         s->add_score_multipliers(1);
         s->add_score_multipliers(1);
         s->clear_thresholds();
       },
       "thresholds_size\\(\\) > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptDetectorSettings s = Plain({"latin", "greek"}, 0.5f);
    c.edit(&s);
    // The statement runs in a child process, so the fatal check does not end the test program and
    // the loop can go on.
    EXPECT_DEATH(ScriptDetector detector(s), c.message);
  }
}

// One upside-down class is enough to construct a detector and to turn lines, but the vertical pass
// derives its two classes from a pair. The check therefore sits in the pass, and the constructor
// call here must succeed.
TEST(ScriptDetectorDeathTest, VerticalPassNeedsTwoUpsideDownClasses) {
  ScriptDetectorSettings s = Plain({"latin", "han"}, 0.5f);
  s.add_upsidedown_classes(3);
  s.add_values_20("han");
  ScriptDetector detector(s);
  std::vector<DetectionBox> d = {Detection(100, 20, "han")};
  EXPECT_DEATH(detector.ApplyVerticalScripts({{0, 1, 0, 0}}, Pointers(&d)),
               "upsidedown_classes_size\\(\\) == 2");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
