/*
 * Drives the engine both through single stages and through whole requests, with fake recognizers,
 * segmenters, detectors and classifiers in place of real models. A test fills LexigramSettings,
 * has Make build an engine from them, then calls one stage directly or sends a small page through
 * Run and checks lines, status and call records. The text in the settings strings and files
 * scripts what each fake answers, so it has to be in place before Make. The fakes' call records
 * and the captured log are shared state, which loops over cases clear before each round.
 */
#include "ocr/scene/engine/lexigram_engine.h"

#include <leptonica/allheaders.h>
#include <math.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "ocr/scene/engine/testing/engine_fixture.h"
#include "ocr/scene/engine/testing/engine_test_doubles.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

using i18n::languages::Language;
using testing::Box4;
using testing::Detection;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EngineTest;
using testing::Lang;
using testing::PixPtr;
using testing::WhitePage;
namespace fakes = ::ocr::scene::testing;

// ---- Construction ----

TEST_F(EngineTest, RecognizersOnlyConfigurationInitialises) {
  // The smallest working configuration: one recognizer is enough, and every other component is
  // optional.
  auto engine = Make(Recognizers({"id=0"}));
  EXPECT_TRUE(engine->IsInitialized());
  EXPECT_TRUE(engine->processing_enabled());
  EXPECT_FALSE(engine->has_text_detector());
  EXPECT_FALSE(engine->has_text_classifier());
  EXPECT_FALSE(engine->has_script_detector());
  EXPECT_FALSE(engine->has_assist_recognizer());
  EXPECT_EQ(engine->num_segmenters(), 0u);
  EXPECT_EQ(engine->num_recognizers(), 1u);
}

TEST_F(EngineTest, ConstructionCases) {
  // Each edit starts from three valid recognizers and changes one thing, so that the outcome can
  // be put down to that change.
  struct Case {
    const char* name;
    std::function<void(EngineTest*, LexigramSettings*)> edit;
    bool initialized;
    const char* log;  // expected in the log, or empty
    int segmenters;   // expected count, -1: not checked
  };
  const Case cases[] = {
      {"single segmenter file wins over the list",
       [](EngineTest* t, LexigramSettings* s) {
         t->Write("seg.cfg", "id=1");
         s->set_segmenter_name("FakeWordSegmenter");
         s->set_segmenter_settings_file("seg.cfg");
         // The list holds three entries, yet one segmenter is expected: a single settings file
         // makes the engine ignore the list.
         for (int i = 0; i < 3; ++i) s->add_segmenter_settings_files("seg.cfg");
       },
       true, "", 1},
      {"two segmenters for three recognizers",
       [](EngineTest* t, LexigramSettings* s) {
         t->Write("seg.cfg", "id=1");
         s->set_segmenter_name("FakeWordSegmenter");
         s->add_segmenter_settings_files("seg.cfg");
         // Fewer segmenters than recognizers is logged but not fatal; SegmenterOfEachRecognizer
         // shows how the lines are then shared out.
         s->add_segmenter_settings_files("seg.cfg");
       },
       true, "Segmenter/recognizer size mismatch.", 2},
      {"three names, two files",
       [](EngineTest*, LexigramSettings* s) {
         // Names and settings files are parallel lists, so a name without a file stops the
         // initialisation.
         s->mutable_recognizer_settings_file()->RemoveLast();
       },
       false, "Recognizers size mismatch.", -1},
      {"recognizer scripts of another length",
       [](EngineTest*, LexigramSettings* s) { s->add_recognizer_script("latin"); }, false,
       "Recognizer scripts size mismatch.", -1},
      {"second recognizer rejected",
       [](EngineTest* t, LexigramSettings*) { t->Write("rec1.cfg", "fail"); }, false,
       "Failed to create recognizer 1", -1},
      {"recognizer settings file missing",
       [](EngineTest*, LexigramSettings* s) { s->set_recognizer_settings_file(2, "none.cfg"); },
       false, "Failed to load: ", -1},
      {"no recognizer names",
       [](EngineTest*, LexigramSettings* s) {
         // Both lists are emptied together; clearing the names alone would leave lists of
         // different lengths, which is the mismatch case above.
         s->clear_recognizer_name();
         s->clear_recognizer_settings_file();
       },
       false, "No recognizer names.", -1},
      {"per-detection hook asked for",
       [](EngineTest*, LexigramSettings* s) { s->set_detection_hook(true); }, false,
       "PrepareDetection is not supported by this engine.", -1},
      {"unknown recognizer class",
       [](EngineTest*, LexigramSettings* s) { s->set_recognizer_name(1, "NoSuchRecognizer"); },
       false, "Failed to create recognizer 1", -1},
      {"detector settings file missing",
       [](EngineTest*, LexigramSettings* s) {
         s->set_detector_name("FakeTextDetector");
         s->set_detector_settings_file("none.cfg");
       },
       false, "Failed to load: ", -1},
      {"script detector settings that do not parse",
       [](EngineTest* t, LexigramSettings* s) {
         // This file exists and can be read, so the failure comes from parsing and not from
         // loading as in the case before.
         t->Write("bad.cfg", "\xff\xff\xff");
         s->set_script_detector_settings_file("bad.cfg");
       },
       false, "Failed to parse.", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared, and a message left from an earlier case could satisfy this one's check.
    android_log::Clear();
    LexigramSettings s = Recognizers({"id=0", "id=1", "id=2"});
    c.edit(this, &s);
    auto engine = Make(s);
    EXPECT_EQ(engine->IsInitialized(), c.initialized);
    // An empty string means that the log is not checked, not that it has to be empty.
    if (*c.log != '\0') {
      EXPECT_TRUE(Logged(c.log)) << c.log;
    }
    if (c.segmenters >= 0) {
      EXPECT_EQ(engine->num_segmenters(), static_cast<size_t>(c.segmenters));
    }
  }
}

// An empty entry keeps its place in the list. Dropping it would move "seg.cfg" to index 0 and give
// it to the wrong recognizer.
TEST_F(EngineTest, EmptySegmenterEntryLeavesThatSegmenterEmpty) {
  Write("seg.cfg", "id=1");
  LexigramSettings s = Recognizers({"id=0", "id=1"});
  s.set_segmenter_name("FakeWordSegmenter");
  s.add_segmenter_settings_files("");
  s.add_segmenter_settings_files("seg.cfg");
  auto engine = Make(s);
  ASSERT_TRUE(engine->IsInitialized());
  ASSERT_EQ(engine->num_segmenters(), 2u);
  EXPECT_EQ(engine->segmenter(0), nullptr);
  EXPECT_NE(engine->segmenter(1), nullptr);
}

// French is offered by both recognizers and listed once; the order is alphabetical, not that of
// the recognizers.
TEST_F(EngineTest, SupportedLanguagesAreTheSortedUnion) {
  auto engine = Make(Recognizers({"languages=en,fr", "languages=fr,de"}));
  ASSERT_TRUE(engine->IsInitialized());
  EXPECT_THAT(engine->GetSupportedLanguages(), ElementsAre("de", "en", "fr"));
}

// Covers a script in the detector's list, one outside it (greek, colour 0), and detections without
// a script name.
TEST_F(EngineTest, DetectionColorsFollowTheScriptList) {
  LexigramSettings s = Recognizers({"id=0"});
  AddScriptDetector({"latin", "cyrillic"}, "1,0", &s);
  auto engine = Make(s);
  ASSERT_TRUE(engine->IsInitialized());
  std::vector<DetectionBox> d(4);
  d[0].set_script("cyrillic");
  d[2].set_script("greek");
  d[3].set_script("");  // present but empty: no script name, as an absent one
  // The 7 shows that colours are appended: the result has five entries for four detections.
  std::vector<uint32_t> colors = {7};
  engine->DetectionColors(d, &colors);
  EXPECT_THAT(colors, ElementsAre(7u, 0x00FF0000u, 0xFFFF0000u, 0u, 0xFFFF0000u));
}

// ---- Recognizer selection and script routing ----

TEST_F(EngineTest, SelectRecognizers) {
  // The expected indices are the smallest set of recognizers that covers the hints in these cases.
  // For en and fr, a recognizer reading both is preferred to a pair, and between two equal ones
  // the lower index wins.
  struct Case {
    std::vector<std::string> recognizers;
    std::vector<std::string> hints;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {{"languages=en", "languages=fr"}, {}, {0}},
      {{"languages=en", "languages=en,fr"}, {"en", "fr"}, {1}},
      {{"languages=en", "languages=fr"}, {"en", "fr"}, {0, 1}},
      {{"languages=en,fr", "languages=fr,de", "languages=de"}, {"en", "fr", "de"}, {0, 1}},
      {{"languages=en", "languages=fr"}, {"de"}, {}},
      {{""}, {"de"}, {0}},
      {{"languages=en,fr", "languages=en,fr"}, {"fr"}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hints));
    auto engine = Make(Recognizers(c.recognizers));
    ASSERT_TRUE(engine->IsInitialized());
    std::vector<Language> hints;
    for (const std::string& h : c.hints) hints.push_back(Lang(h));
    // The 99 must disappear: this output is replaced, unlike the colours of DetectionColors.
    std::vector<int32_t> out = {99};
    engine->SelectRecognizers(hints, &out);
    EXPECT_THAT(out, ElementsAreArray(c.expected));
  }
}

TEST_F(EngineTest, RecognizerIndexForScript) {
  // The lookup is static and needs only settings, so no engine is built.
  LexigramSettings s;
  s.add_recognizer_script("Latn,Grek");
  s.add_recognizer_script("Arab");
  // An empty script name goes to recognizer 0, the same fallback that a detection without a script
  // gets in DetectLineScripts.
  EXPECT_EQ(LexigramEngine::RecognizerIndexForScript("", s), 0);
  EXPECT_EQ(LexigramEngine::RecognizerIndexForScript("Grek", s), 0);
  EXPECT_EQ(LexigramEngine::RecognizerIndexForScript("Arab", s), 1);
  // Names in the comma list are compared whole, so "Ara" does not match "Arab"; -1 means that no
  // recognizer reads the script.
  EXPECT_EQ(LexigramEngine::RecognizerIndexForScript("Ara", s), -1);
  s.set_recognizer_script(0, "*");
  // Entry 1 still names "Arab", but the "*" in entry 0 is met first and wins.
  EXPECT_EQ(LexigramEngine::RecognizerIndexForScript("Arab", s), 0);
}

TEST_F(EngineTest, DetectLineScriptsRoutesAndPrunesLastFirst) {
  // Scripts: latin, greek, arab; rows pick, per detection, the script with
  // the highest score above 0.5.
  LexigramSettings s = Recognizers({"id=0", "id=1"});
  s.add_recognizer_script("latin");
  s.add_recognizer_script("arab");
  // Row by row the detections come out as greek, arab, latin, greek and no script. Neither
  // recognizer lists greek, so the first and the fourth have to go.
  AddScriptDetector({"latin", "greek", "arab"}, "0,0.9,0|0,0,0.9|0.9,0,0|0,0.8,0|0,0,0", &s);
  auto engine = Make(s);
  ASSERT_TRUE(engine->IsInitialized());
  PixPtr page = WhitePage(100, 100);
  std::vector<DetectionBox> d;
  // The tops 0, 10, 20, 30 and 40 identify the detections after some have been removed.
  for (int i = 0; i < 5; ++i) d.push_back(Detection(0, i * 10, 50, 10));
  std::vector<int32_t> scripts;
  std::vector<DetectionBox> pruned;
  ASSERT_TRUE(engine->DetectLineScripts(page.get(), &d, &scripts, &pruned));
  // Greek (detections 0 and 3) is read by no recognizer; the last one
  // without a score keeps no script and goes to recognizer 0.
  ASSERT_EQ(d.size(), 3u);
  // Arab goes to recognizer 1, latin to 0, and the detection without a script to 0; the list runs
  // parallel to the detections that remain.
  EXPECT_THAT(scripts, ElementsAre(1, 0, 0));
  EXPECT_EQ(d[0].script(), "arab");
  EXPECT_EQ(d[2].script(), "");
  ASSERT_EQ(pruned.size(), 2u);
  // The removed detections arrive last first: the one at 30 before the one at 0.
  EXPECT_EQ(pruned[0].box().top(), 30);
  EXPECT_EQ(pruned[1].box().top(), 0);

  // A "*" first sends every script to recognizer 0.
  engine->mutable_settings()->set_recognizer_script(0, "*");
  // The first call removed entries from d, so the input has to be built anew.
  d.clear();
  for (int i = 0; i < 3; ++i) d.push_back(Detection(0, i * 10, 50, 10));
  pruned.clear();
  ASSERT_TRUE(engine->DetectLineScripts(page.get(), &d, &scripts, &pruned));
  // scripts was not cleared by the test, so three entries here show that each call replaces the
  // list.
  EXPECT_THAT(scripts, ElementsAre(0, 0, 0));
  EXPECT_TRUE(pruned.empty());
}

// The script and confidence that the words carry are moved up to the line's detection box and
// removed from the words.
TEST_F(EngineTest, AssignLineScriptsTakesTheSupportedScriptWithItsBestConfidence) {
  LexigramSettings s = Recognizers({"id=0"});
  s.add_recognizer_script("latin");
  auto engine = Make(s);
  ASSERT_TRUE(engine->IsInitialized());
  std::vector<LineBox> lines(2);
  *lines[0].mutable_box() = Box4(1, 2, 3, 4);
  // The best value stands in the middle, so taking the first (0.3), the last or the average (both
  // 0.5) would fail.
  for (float c : {0.3f, 0.7f, 0.5f}) {
    WordBox* w = lines[0].add_words();
    w->set_script("latin");
    w->set_detection_confidence(c);
  }
  engine->AssignLineScripts(&lines);
  EXPECT_EQ(lines[0].detection_box().script(), "latin");
  EXPECT_FLOAT_EQ(lines[0].detection_box().confidence(), 0.7f);
  // The detection box also takes over the position of the line.
  EXPECT_EQ(lines[0].detection_box().box().left(), 1);
  EXPECT_FALSE(lines[0].words(0).has_script());
  EXPECT_FALSE(lines[0].words(1).has_detection_confidence());
  // A line without words has no script to offer: it gets an empty name and the confidence -1.
  EXPECT_EQ(lines[1].detection_box().script(), "");
  EXPECT_FLOAT_EQ(lines[1].detection_box().confidence(), -1.0f);
}

// ---- Detection ----

TEST_F(EngineTest, DetectionModes) {
  // The detector's only find lies at top 0, and given detections that should be told apart from it
  // have other tops, so a top names its source.
  const DetectionBox detected = Detection(0, 0, 100, 20);
  // Pairs a mode and its input with the boxes that must result and the number of detector runs
  // allowed.
  struct Case {
    int mode;
    bool detector;
    // Mode 0 ignores these boxes and mode 1 uses nothing else. Mode 4 uses them if there are some
    // and otherwise runs the detector.
    std::vector<DetectionBox> given;
    // In mode 2 a given box at 5 to 15 lies within the find at 0 to 20 and yields the find, while
    // one at 80 yields nothing. In mode 3 an identical given box is merged, but one shifted by 10
    // is kept beside the find.
    std::vector<int> expected_tops;  // of the result, in order
    // The count tells a detector that was skipped from one whose result was thrown away, which the
    // boxes alone cannot show.
    int detector_calls;
  };
  // The last row has no detector and runs in mode 0: the result at top 0 is the box covering the
  // page, not the given one at 50.
  const Case cases[] = {
      {0, true, {Detection(0, 50, 10, 10)}, {0}, 1},
      {1, true, {}, {}, 0},
      {1, true, {Detection(0, 50, 10, 10)}, {50}, 0},
      {2, true, {}, {}, 1},
      {2, true, {Detection(0, 5, 100, 10)}, {0}, 1},
      {2, true, {Detection(0, 80, 100, 10)}, {}, 1},
      {2, false, {}, {}, 0},
      {3, true, {Detection(0, 0, 100, 20)}, {0}, 1},
      {3, true, {Detection(0, 10, 100, 20)}, {0, 10}, 1},
      {4, true, {Detection(0, 50, 10, 10)}, {50}, 0},
      {4, true, {}, {0}, 1},
      {0, false, {}, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " detector " + std::to_string(c.detector) +
                 " given " + std::to_string(c.given.size()));
    fakes::ClearCalls();
    LexigramSettings s = Recognizers({"id=0"});
    // Without this the settings name no detector, which has to be harmless in modes 0 and 2.
    if (c.detector) AddDetector({detected}, &s);
    s.set_detection_mode(static_cast<DetectionMode>(c.mode));
    auto engine = Make(s);
    ASSERT_TRUE(engine->IsInitialized());
    PixPtr page = WhitePage(120, 100);
    std::vector<DetectionBox> out;
    EXPECT_TRUE(engine->DetectTextLines(page.get(), nullptr, c.given, &out).ok());
    std::vector<int> tops;
    for (const DetectionBox& d : out) tops.push_back(d.box().top());
    EXPECT_THAT(tops, ElementsAreArray(c.expected_tops));
    EXPECT_EQ(fakes::DetectorCalls(), c.detector_calls);
  }
}

TEST_F(EngineTest, AddedDetectionsGetTheirImageForTheUpsideDownPass) {
  for (bool upside_down_classes : {false, true}) {
    SCOPED_TRACE(upside_down_classes);
    LexigramSettings s = Recognizers({"id=0"});
    AddDetector({Detection(0, 0, 100, 20)}, &s);
    // Mode 3 keeps the given detections beside the detector's own, so the output mixes boxes from
    // both sources.
    s.set_detection_mode(DETECTION_MODE_3);
    ScriptDetectorSettings sd;
    sd.set_classifier_name("FakeTextClassifier");
    // Three scores for two scripts: the class at index 2 has no script name and serves as the
    // upside-down class when the settings list it.
    sd.set_classifier_settings("rows=1,0,0");
    for (const char* script : {"latin", "greek"}) {
      sd.add_scripts(script);
      sd.add_thresholds(0.5f);
    }
    if (upside_down_classes) sd.add_upsidedown_classes(2);
    Write("scripts.cfg", sd.SerializeAsString());
    s.set_script_detector_settings_file("scripts.cfg");
    auto engine = Make(s);
    ASSERT_TRUE(engine->IsInitialized());
    PixPtr page = WhitePage(120, 100);
    DetectionBox stored = Detection(0, 70, 30, 16);
    // This detection brings its own image, which must not be replaced by a fresh crop.
    stored.set_image("kept");
    std::vector<DetectionBox> out;
    ASSERT_TRUE(
        engine->DetectTextLines(page.get(), nullptr, {Detection(0, 40, 40, 16), stored}, &out)
            .ok());
    // The order is the detector's find first, then the given detections as they were passed in;
    // the indices below rely on it.
    ASSERT_EQ(out.size(), 3u);
    // Images are cut for added detections only when an upside-down class is configured; otherwise
    // that work is saved.
    EXPECT_EQ(out[1].has_image(), upside_down_classes);
    EXPECT_EQ(out[2].image(), "kept");
  }
}

// With nothing to go by, one box stands for all the text: the region if there is one, else the
// whole page.
TEST_F(EngineTest, NoDetectorNoDetectionsCoversTheRegionOrThePage) {
  auto engine = Make(Recognizers({"id=0"}));
  PixPtr page = WhitePage(120, 100);
  std::vector<DetectionBox> out;
  ASSERT_TRUE(engine->DetectTextLines(page.get(), nullptr, {}, &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].box().width(), 120);
  EXPECT_EQ(out[0].box().height(), 100);
  BoxPtr region(boxCreate(5, 6, 7, 8));
  out.clear();
  ASSERT_TRUE(engine->DetectTextLines(page.get(), region.get(), {}, &out).ok());
  ASSERT_EQ(out.size(), 1u);
  // Left 5 and height 8 are the region's own values, so the box follows the region and not the
  // page's 120 by 100.
  EXPECT_EQ(out[0].box().left(), 5);
  EXPECT_EQ(out[0].box().height(), 8);
}

TEST_F(EngineTest, DetectorFailureReachesTheRequest) {
  LexigramSettings s = Recognizers({"id=0"});
  // The fake detector is told to fail with code 13 and this message.
  AddDetector({}, &s, 13, "model run failed [mosaro_quarn]");
  auto engine = Make(s);
  ASSERT_TRUE(engine->IsInitialized());
  PixPtr page = WhitePage(120, 100);
  std::vector<DetectionBox> out;
  EXPECT_EQ(engine->DetectTextLines(page.get(), nullptr, {}, &out).code(), 13);
  // The same failure seen from a whole request: code and message arrive unchanged in the metadata,
  // together with the compute resource that failed.
  const Result r = Run(engine.get(), page.get(), {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.meta.status_code(), 13);
  EXPECT_EQ(r.meta.status_message(), "model run failed [mosaro_quarn]");
  EXPECT_THAT(r.meta.failed_compute_resources(), ElementsAre(COMPUTE_RESOURCE_IPU));
  // Recognition must not start once detection has failed.
  EXPECT_TRUE(fakes::RecognizerCalls().empty());
}

// ---- The flow ----

TEST_F(EngineTest, HintsDecideTheRuns) {
  // ids holds the recognizers in the order of their calls, so both the choice and the sequence of
  // runs are checked.
  struct Case {
    const char* name;
    std::vector<std::string> hints;
    bool ok;
    std::vector<int> recognizer_ids;  // of the calls, in order
    const char* text;                 // of the result, "" for no lines
  };
  // UNKNOWN_LANGUAGE alone counts as no hint and runs recognizer 0. German is read by neither
  // recognizer, so that request fails before a recognizer is called.
  const Case cases[] = {
      {"no hints", {}, true, {0}, "zero"},
      {"only the unknown language", {"unknown"}, true, {0}, "zero"},
      {"a hint nobody reads", {"de"}, false, {}, ""},
      {"two recognizers: the higher score wins", {"en", "fr"}, true, {0, 1}, "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ClearCalls();
    android_log::Clear();
    // Recognizer 0 is held at confidence 0.5 while recognizer 1 keeps the fake's default, which
    // scores higher; so "one" wins when both run.
    auto engine =
        Make(Recognizers({"id=0;languages=en;text=zero;conf=0.5", "id=1;languages=fr;text=one"}));
    ASSERT_TRUE(engine->IsInitialized());
    PixPtr page = WhitePage(120, 100);
    std::vector<Language> hints;
    for (const std::string& h : c.hints) {
      hints.push_back(h == "unknown" ? i18n::languages::UNKNOWN_LANGUAGE : Lang(h));
    }
    const Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)}, hints);
    EXPECT_EQ(r.ok, c.ok);
    std::vector<int> ids;
    for (const auto& call : fakes::RecognizerCalls()) ids.push_back(call.id);
    EXPECT_THAT(ids, ElementsAreArray(c.recognizer_ids));
    if (*c.text == '\0') {
      EXPECT_TRUE(r.lines.empty());
    } else {
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_EQ(r.lines[0].utf8_string(), c.text);
    }
    if (!c.ok) {
      EXPECT_TRUE(Logged("Unsupported language hints"));
      // The caller can tell this from a failed model, which gives 13, by the status code 3.
      EXPECT_EQ(r.meta.status_code(), 3);
      EXPECT_EQ(r.meta.status_message(), "Unsupported language hints");
    }
  }
}

TEST_F(EngineTest, EqualRunScoresKeepTheFirstRun) {
  // Both texts have three letters and neither setting changes the confidence, so the two runs
  // score the same. A later run has to be strictly better to replace an earlier one.
  auto engine = Make(Recognizers({"id=0;languages=en;text=abc", "id=1;languages=fr;text=xyz"}));
  PixPtr page = WhitePage(120, 100);
  const Result r =
      Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)}, {Lang("en"), Lang("fr")});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].utf8_string(), "abc");
}

// The detector ran and found nothing, so the fallback to the whole page does not apply: that is
// for engines without a detector.
TEST_F(EngineTest, PageWithoutTextSucceedsWithNoLines) {
  LexigramSettings s = Recognizers({"id=0"});
  AddDetector({}, &s);
  auto engine = Make(s);
  PixPtr page = WhitePage(120, 100);
  const Result r = Run(engine.get(), page.get(), {});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.lines.empty());
  // No status code at all is set on success, so its mere presence marks a failure.
  EXPECT_FALSE(r.meta.has_status_code());
  EXPECT_TRUE(fakes::RecognizerCalls().empty());
}

TEST_F(EngineTest, RunsScoringZeroGiveNoLinesUnlessDetectionLinesAreAsked) {
  for (bool detection_lines : {false, true}) {
    SCOPED_TRACE(detection_lines);
    // The word confidence of 0.5 lies below the limit of 0.6 set next, which brings the score of
    // the run down to zero.
    LexigramSettings s = Recognizers({"id=0;conf=0.5"});
    s.set_spare_float_14(0.6f);  // no word counts toward the score
    // With this flag each detection also yields a line of its own, and the line that was read is
    // kept although its run scored zero.
    s.set_spare_bool_16(detection_lines);
    auto engine = Make(s);
    PixPtr page = WhitePage(120, 100);
    const Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20, 0.25f)});
    EXPECT_TRUE(r.ok);
    if (!detection_lines) {
      EXPECT_TRUE(r.lines.empty());
    } else {
      // The read line and the detection's own line.
      ASSERT_EQ(r.lines.size(), 2u);
      EXPECT_EQ(r.lines[1].box().left(), 10);
      // The value 0.25 was given with the detection, which tells its line from the one the
      // recognizer read at 0.5.
      EXPECT_FLOAT_EQ(r.lines[1].confidence(), 0.25f);
    }
  }
}

TEST_F(EngineTest, ImageDepthsBeforeAndAfterDetection) {
  struct Case {
    int depth;
    int detector_depth;
    int recognizer_depth;
  };
  // A 1-bit page is turned into 8 bits before detection. A 32-bit page reaches the detector in
  // colour and is reduced to 8 bits for recognition only.
  for (const Case& c : {Case{1, 8, 8}, Case{32, 32, 8}, Case{8, 8, 8}}) {
    SCOPED_TRACE(c.depth);
    fakes::ClearCalls();
    LexigramSettings s = Recognizers({"id=0"});
    AddDetector({Detection(10, 10, 80, 20)}, &s);
    auto engine = Make(s);
    PixPtr page = WhitePage(120, 100, c.depth);
    const Result r = Run(engine.get(), page.get(), {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(fakes::LastDetectorDepth(), c.detector_depth);
    // The ASSERT guards the index below, as an empty call list would otherwise be read out of
    // bounds.
    ASSERT_EQ(fakes::RecognizerCalls().size(), 1u);
    EXPECT_EQ(fakes::RecognizerCalls()[0].depth, c.recognizer_depth);
  }
}

TEST_F(EngineTest, WordPaddingStopsAtTheImageEdge) {
  LexigramSettings s = Recognizers({"id=0;text=ab cd"});
  // The padding is a share of the line height: 0.5 of 20 gives 10 pixels on each side.
  s.set_spare_float_38(0.5f);
  // With both margins at 0 the crop equals the detection, so the word positions can be worked out
  // by hand.
  s.set_crop_margin_first(0);
  s.set_crop_margin_second(0);
  auto engine = Make(s);
  PixPtr page = WhitePage(120, 100);
  // Detection at the left edge: the first word cannot grow to the left, the
  // second one (at x = 40) grows by half the line height.
  const Result r = Run(engine.get(), page.get(), {Detection(0, 10, 80, 20)});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.lines.size(), 1u);
  ASSERT_EQ(r.lines[0].words_size(), 2);
  EXPECT_EQ(r.lines[0].words(0).box().left(), 0);
  // Both words are 30 wide before padding. The first gains 10 on the right only and ends at 40;
  // the second gains 10 on both sides, from 40 to 30 on the left and to a width of 50.
  EXPECT_EQ(r.lines[0].words(0).box().width(), 40);
  EXPECT_EQ(r.lines[0].words(1).box().left(), 30);
  EXPECT_EQ(r.lines[0].words(1).box().width(), 50);
  EXPECT_EQ(r.lines[0].box().left(), 0);
}

// Zero in the second count is a setting with a meaning, namely that GetNumThreads asks the
// recognizers, so it must survive a change of threads.
TEST_F(EngineTest, SetComponentThreadsKeepsAZeroRecognitionThreadCount) {
  LexigramSettings s = Recognizers({"id=0"});
  s.set_second_num_threads(0);
  auto engine = Make(s);
  engine->SetComponentThreads(2);
  EXPECT_EQ(engine->settings().second_num_threads(), 0);
  EXPECT_EQ(engine->settings().num_threads(), 2);
  // Once the second count is not 0, it follows the new number like the others.
  engine->mutable_settings()->set_second_num_threads(1);
  engine->SetComponentThreads(2);
  EXPECT_EQ(engine->settings().second_num_threads(), 2);
}

TEST_F(EngineTest, ProcessingDisabledBeforeTheCall) {
  auto engine = Make(Recognizers({"id=0"}));
  engine->SetEnableProcessing(false);
  PixPtr page = WhitePage(120, 100);
  android_log::Clear();
  Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.meta.status_code(), 1);
  // The message names the stage at which the request stopped, here the very first one.
  EXPECT_EQ(r.meta.status_message(), "Starting detection");
  EXPECT_TRUE(Logged("Aborted at Starting detection"));
  // Switching processing on again is enough: the aborted request leaves nothing behind that would
  // stop the next one on the same engine.
  engine->SetEnableProcessing(true);
  r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lines.size(), 1u);
}

TEST_F(EngineTest, MeasurementsOfARequest) {
  auto engine = Make(Recognizers({"id=0"}));
  PixPtr page = WhitePage(120, 100);
  std::vector<LineBox> lines;
  OcrEngineMeasurements m;
  // Calls OcrBoxedPix directly so that a measurement record can be passed as the last argument.
  ASSERT_TRUE(engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {},
                                  {Detection(10, 10, 80, 20)}, {}, &lines, nullptr, &m));
  EXPECT_EQ(m.runs(), 1);
  EXPECT_EQ(m.num_detections(), 1);
  EXPECT_EQ(m.num_result_lines(), 1);
  EXPECT_TRUE(m.has_total_time_ms());
  EXPECT_TRUE(m.has_decoding_time_ms());
  EXPECT_TRUE(m.has_postproc_time_ms());
  // Decoding is a part of the whole request, so its time cannot exceed the total.
  EXPECT_GE(m.total_time_ms(), m.decoding_time_ms());
}

// ---- Line preparation and per-detection recognition ----

TEST_F(EngineTest, LineRecordsEdgeCases) {
  LexigramSettings s = Recognizers({"id=0;conf=0.5"});
  // Zero margins keep the crop at the height of the detection; added margins could lift the
  // 3-pixel line below over the size limit.
  s.set_crop_margin_first(0);
  s.set_crop_margin_second(0);
  auto engine = Make(s);
  PixPtr page = WhitePage(120, 100);
  // A 3-pixel-high crop gives no line and no error.
  Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 3)});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.lines.empty());
  // A confidence equal to the recognizer's minimum is not enough.
  engine->mutable_settings()->add_spare_floats_6(0.5f);
  r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
  EXPECT_TRUE(r.lines.empty());
  // With the limit just below 0.5 the same line passes, which shows that the comparison is strict
  // and that nothing else dropped the line.
  engine->mutable_settings()->set_spare_floats_6(0, 0.49f);
  r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
  EXPECT_EQ(r.lines.size(), 1u);
  // A detection marked -1 is never cropped nor read.
  fakes::ClearCalls();
  r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20, -1)});
  EXPECT_TRUE(fakes::RecognizerCalls().empty());
  EXPECT_TRUE(r.lines.empty());
}

TEST_F(EngineTest, CurvedDetectionsAreReadThroughTheirStraightBox) {
  auto engine = Make(Recognizers({"id=0"}));
  PixPtr page = WhitePage(120, 100);
  // A curved detection is tried level, tilted, and tilted with the second reading of the turned
  // page.
  struct Case {
    float angle;
    bool upside_down;  // also read the page turned by 180 degrees
  };
  for (const Case& c : {Case{0, false}, Case{10, false}, Case{10, true}}) {
    SCOPED_TRACE(::testing::Message() << c.angle << " " << c.upside_down);
    const float angle = c.angle;
    engine->mutable_settings()->set_spare_int_46(c.upside_down ? 5 : 0);
    DetectionBox d = Detection(10, 10, 80, 20);
    d.mutable_box()->set_angle(angle);
    // Adding the curved box is what makes the detection curved; the plain box beside it stays
    // valid and is the one used for reading.
    d.mutable_box()->mutable_curved_box()->set_height(20);
    const Result r = Run(engine.get(), page.get(), {d});
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.lines.size(), 1u);
    // The result describes the straight box that was read, so the curve must not be carried over.
    EXPECT_FALSE(r.lines[0].box().has_curved_box());
  }
}

// Through the flow a marked detection is not read, whether the classifier
// runs before the lines (step by step) or beside their tasks (each line in a
// task of its own); a page whose every detection is marked reads as a page
// without text, not as a failure.
TEST_F(EngineTest, TextClassifierMarksNonTextDetections) {
  // One row of scores is meant for each detection, and expected holds what direct classification
  // leaves as confidence.
  struct Case {
    const char* classifier;
    std::vector<float> expected;  // confidences after classification
  };
  // With the minimum at 0.5, a score of 0.2 turns the confidence into -1, while 0.9 and an exact
  // 0.5 leave 0.75 alone. A classifier that fails marks nothing, so no text is lost through it.
  const Case cases[] = {
      {"rows=0.2|0.9|0.5", {-1, 0.75f, 0.75f}},
      {"rows=0.2|0.1|0.5", {-1, -1, 0.75f}},
      {"fail", {0.75f, 0.75f, 0.75f}},
  };
  Write("seg.cfg", "id=1;reentrant");
  for (const Case& c : cases) {
    for (bool tasks : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.classifier << (tasks ? ", line tasks" : ", steps"));
      Write("classifier.cfg", c.classifier);
      LexigramSettings s = Recognizers({"id=0"});
      s.set_classifier_name("FakeTextClassifier");
      s.set_classifier_settings_file("classifier.cfg");
      s.set_min_text_classifier_score(0.5f);
      // The variant with line tasks takes several settings together: a reentrant segmenter, its
      // flag and more than one thread. The plain variant leaves them out and goes step by step.
      if (tasks) {
        s.set_segmenter_name("FakeWordSegmenter");
        s.add_segmenter_settings_files("seg.cfg");
        s.set_spare_bool_26(true);
        s.set_second_num_threads(3);
      }
      auto engine = Make(s);
      ASSERT_TRUE(engine->IsInitialized());
      PixPtr page = WhitePage(120, 100);
      std::vector<DetectionBox> d = {Detection(0, 0, 50, 10, 0.75f),
                                     Detection(0, 20, 50, 10, 0.75f),
                                     Detection(0, 40, 50, 10, 0.75f)};
      // Classification alone is checked first, on three detections; the request below goes through
      // the whole flow with two.
      engine->ClassifyTextLines(page.get(), &d);
      for (size_t i = 0; i < d.size(); ++i) EXPECT_FLOAT_EQ(d[i].confidence(), c.expected[i]) << i;
      fakes::ClearCalls();
      const Result r =
          Run(engine.get(), page.get(), {Detection(0, 0, 50, 10), Detection(0, 20, 50, 10)});
      EXPECT_TRUE(r.ok);
      EXPECT_FALSE(r.meta.has_status_code());
      // Only the first two rows matter for the two detections of the request. For 0.2 and 0.9 one
      // line is kept, for 0.2 and 0.1 none, and for the failing classifier both.
      const size_t kept = (c.expected[0] < 0 ? 0 : 1) + (c.expected[1] < 0 ? 0 : 1);
      EXPECT_EQ(r.lines.size(), kept);
    }
  }
}

TEST_F(EngineTest, MalformedGivenDetectionsAreNotFatal) {
  // Boxes like these can come straight from a caller, so neither the sizes nor the angle may be
  // taken for granted when crops are computed.
  struct Case {
    const char* name;
    int left, top, width, height;
    float angle;
  };
  // The huge values lie close to the limits of a 32-bit int, where sums of position and size can
  // overflow, and a NaN angle makes every comparison with it false.
  const Case cases[] = {
      {"negative width", 10, 10, -30, 20, 0},
      {"negative height, turned", 10, 10, 30, -20, 10},
      {"zero size", 10, 10, 0, 0, 0},
      {"outside the page", 500, 500, 30, 20, 0},
      {"huge", -2000000000, 5, 2000000000, 20, 0},
      {"huge, turned", 5, 5, 2000000000, 20, 45},
      {"not a finite angle", 10, 10, 30, 20, NAN},
  };
  auto engine = Make(Recognizers({"id=0"}));
  PixPtr page = WhitePage(120, 100);
  for (const Case& c : cases) {
    // The value 5 adds the reading of the turned page, so the bad box also goes through the
    // calculation that turns it.
    for (int upside_down : {0, 5}) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << upside_down);
      engine->mutable_settings()->set_spare_int_46(upside_down);
      DetectionBox d = Detection(c.left, c.top, c.width, c.height);
      d.mutable_box()->set_angle(c.angle);
      // The well-formed detection beside it is still read.
      const Result r = Run(engine.get(), page.get(), {d, Detection(10, 40, 60, 20)});
      EXPECT_TRUE(r.ok);
      int good = 0;
      // Each comparison adds 0 or 1, so good counts the lines at the top of the well-formed
      // detection.
      for (const LineBox& line : r.lines) good += line.box().top() == 40;
      EXPECT_EQ(good, 1);
      // Alone it is a line that could not be read: an internal error, not a
      // page without text.
      const Result alone = Run(engine.get(), page.get(), {d});
      EXPECT_FALSE(alone.ok);
      EXPECT_EQ(alone.meta.status_code(), 13);
      EXPECT_TRUE(alone.lines.empty());
    }
  }
}

TEST_F(EngineTest, CropMarginsOutOfRangeAreNotFatal) {
  PixPtr page = WhitePage(120, 100);
  // One margin below zero, one far beyond what an int can hold, and one that is not a number.
  for (float margin : {-5.0f, 1e20f, NAN}) {
    SCOPED_TRACE(margin);
    LexigramSettings s = Recognizers({"id=0"});
    s.set_crop_margin_first(margin);
    s.set_crop_margin_second(margin);
    auto engine = Make(s);
    // Level and tilted boxes are both tried, since the margins have to be harmless for either kind
    // of crop.
    for (float angle : {0.0f, 10.0f}) {
      DetectionBox d = Detection(10, 10, 80, 20);
      d.mutable_box()->set_angle(angle);
      EXPECT_TRUE(Run(engine.get(), page.get(), {d}).ok) << angle;
    }
  }
}

TEST_F(EngineTest, BatchedRecognitionWithAHugeThreadCount) {
  LexigramSettings s = Recognizers({"id=0"});
  // Turns on recognition in batches, as FirstRecognizerReadsAllLinesWithTheLatinRule does.
  s.set_spare_bool_29(true);
  // No system could start this many threads, so a request that succeeds shows that the count is
  // bounded before it is used.
  s.set_second_num_threads(1000000000);
  auto engine = Make(s);
  PixPtr page = WhitePage(120, 100);
  const Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lines.size(), 1u);
}

// Calls the stage directly, with both values of the flag: an empty list gives false, and the line
// list stays empty.
TEST_F(EngineTest, NoDetectionsGiveFalseAndNoLines) {
  auto engine = Make(Recognizers({"id=0"}));
  DetectionCrops crops;
  std::vector<BeamSearchContext> contexts;
  std::vector<BoundingBox> boxes;
  std::vector<LineBox> lines;
  std::vector<DetectionBox> unread;
  EXPECT_FALSE(
      engine->OcrDetectionBoxes({}, crops, {0}, {}, false, &contexts, &boxes, &lines, &unread));
  EXPECT_FALSE(
      engine->OcrDetectionBoxes({}, crops, {0}, {}, true, &contexts, &boxes, &lines, &unread));
  EXPECT_TRUE(lines.empty());
}

TEST_F(EngineTest, UpsideDownReadingKeepsUprightOnEqualTotals) {
  // The fake reads no text in either orientation, so both totals are the same and neither side can
  // win by score.
  LexigramSettings s = Recognizers({"id=0;empty"});
  // The value 5 makes the engine read the page a second time, turned by 180 degrees.
  s.set_spare_int_46(5);
  auto engine = Make(s);
  PixPtr page = WhitePage(120, 100);
  const Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
  EXPECT_TRUE(r.ok);
  // Both orientations were read.
  EXPECT_EQ(fakes::RecognizerCalls().size(), 2u);
  EXPECT_TRUE(r.lines.empty());

  // Upright text read better than the turned copy: the upright line stays,
  // in page coordinates.
  fakes::ClearCalls();
  auto upright = Make(Recognizers({"id=0"}));
  upright->mutable_settings()->set_spare_int_46(5);
  const Result u = Run(upright.get(), page.get(), {Detection(10, 10, 80, 20)});
  ASSERT_EQ(u.lines.size(), 1u);
  // The detection was given at top 10. A line taken from the turned copy, or not mapped back to
  // the page, would not be expected there.
  EXPECT_EQ(u.lines[0].box().top(), 10);
}

TEST_F(EngineTest, FirstRecognizerReadsAllLinesWithTheLatinRule) {
  // Recognizer 1 is the one chosen for the detected script, and recognizer 0 reads the same line
  // as well; the rule decides between the two readings.
  struct Case {
    const char* name;
    std::string second;  // settings of recognizer 1
    std::string first;   // settings of recognizer 0
    const char* text;    // result, "" for none
  };
  // The reading of recognizer 1 counts only if it holds something that is not Latin. With a Latin
  // "xyz" the line of recognizer 0 stands, even when that is empty. An unconfident non-Latin
  // reading is used only where recognizer 0 gave nothing.
  const Case cases[] = {
      {"Latin reading of recognizer 1 keeps recognizer 0's line", "id=1;text=xyz", "id=0;text=abc",
       "abc"},
      {"confident non-Latin reading replaces it", "id=1;text=\xd0\x96", "id=0;text=abc",
       "\xd0\x96"},
      {"recognizer 0 gave nothing, no non-Latin at all: dropped", "id=1;text=xyz", "id=0;empty",
       ""},
      {"recognizer 0 gave nothing, unconfident non-Latin: kept",
       "id=1;text=\xd0\x96;symbol_conf=0.1", "id=0;empty", "\xd0\x96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LexigramSettings s = Recognizers({c.first, c.second});
    s.set_spare_bool_29(true);   // batches
    s.set_spare_bool_44(true);   // recognizer 0 reads every line
    s.set_spare_float_49(0.5f);  // confident non-Latin above 0.5
    s.add_recognizer_script("latin");
    s.add_recognizer_script("cyrillic");
    // The scores 0 and 0.9 make the line cyrillic, which the script list above assigns to
    // recognizer 1.
    AddScriptDetector({"latin", "cyrillic"}, "0,0.9", &s);
    auto engine = Make(s);
    ASSERT_TRUE(engine->IsInitialized());
    PixPtr page = WhitePage(120, 100);
    const Result r = Run(engine.get(), page.get(), {Detection(10, 10, 80, 20)});
    EXPECT_TRUE(r.ok);
    if (*c.text == '\0') {
      EXPECT_TRUE(r.lines.empty());
    } else {
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_EQ(r.lines[0].utf8_string(), c.text);
    }
  }
}

TEST_F(EngineTest, LatinClassOfTheFirstCodePoint) {
  // The classes are 0 for Latin letters, 1 for characters that speak for no script, such as digits
  // and combining marks, and 2 for the rest. Bytes that are not UTF-8 fall into class 2 as well.
  EXPECT_EQ(LatinClassOfUtf8("a"), 0);
  EXPECT_EQ(LatinClassOfUtf8("\xc3\xa9"), 0);  // é
  EXPECT_EQ(LatinClassOfUtf8("7"), 1);
  EXPECT_EQ(LatinClassOfUtf8("\xcc\x81"), 1);  // combining acute
  EXPECT_EQ(LatinClassOfUtf8("\xd0\x96"), 2);  // Cyrillic
  EXPECT_EQ(LatinClassOfUtf8("\xe4\xb8\xad"), 2);
  EXPECT_EQ(LatinClassOfUtf8("\xff"), 2);  // not UTF-8
}

TEST_F(EngineTest, GivenBreakpointsMoveIntoTheCropOrAreRefused) {
  // The positions are given in page coordinates, and expected holds them as the recognizer
  // receives them, relative to the crop.
  struct Case {
    const char* name;
    std::vector<float> xs;
    // A top of -1 marks a plain breakpoint; with another value, such as 3, the entries are taken
    // as character boxes and not used.
    float top;
    std::vector<float> expected;  // empty: read without breakpoints
  };
  // With the crop starting at 10, the positions 5, 30 and 60 become -5, 20 and 50, and the first
  // is raised to 0. One bad entry refuses the whole list, not just itself.
  const Case cases[] = {
      {"left of the box clamped to 0", {5, 30, 60}, -1, {0, 20, 50}},
      {"decreasing", {30, 20, 60}, -1, {}},
      {"not finite", {15, NAN, 60}, -1, {}},
      {"infinite", {15, INFINITY}, -1, {}},
      {"a character-box estimate", {15, 30, 60}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ClearCalls();
    LexigramSettings s = Recognizers({"id=0"});
    // With margins the crop would start further left and every expected position would shift.
    s.set_crop_margin_first(0);
    s.set_crop_margin_second(0);
    auto engine = Make(s);
    PixPtr page = WhitePage(120, 100);
    DetectionBox d = Detection(10, 10, 80, 20);
    d.set_aux_flag_b(true);
    for (float x : c.xs) {
      Breakpoint* b = d.add_breakpoints();
      b->set_x(x);
      b->set_top(c.top);
    }
    const Result r = Run(engine.get(), page.get(), {d});
    // Refused breakpoints do not fail the line: it is read without them.
    EXPECT_TRUE(r.ok);
    // A copy of the calls: the loop must not run over a destroyed temporary.
    const auto calls = fakes::RecognizerCalls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<float> got;
    for (const Breakpoint& b : calls[0].breakpoints) got.push_back(b.x());
    EXPECT_THAT(got, ElementsAreArray(c.expected));
  }
}

TEST_F(EngineTest, SegmenterOfEachRecognizer) {
  Write("seg1.cfg", "id=1");
  Write("seg2.cfg", "id=2");
  // Three recognizers share two segmenters, the mismatch that ConstructionCases shows to be
  // accepted.
  LexigramSettings s = Recognizers({"id=0", "id=1", "id=2"});
  s.set_segmenter_name("FakeWordSegmenter");
  s.add_segmenter_settings_files("seg1.cfg");
  s.add_segmenter_settings_files("seg2.cfg");
  auto engine = Make(s);
  ASSERT_TRUE(engine->IsInitialized());
  PixPtr page = WhitePage(120, 100);
  std::vector<DetectionBox> detections = {Detection(0, 0, 50, 10), Detection(0, 20, 50, 10),
                                          Detection(0, 40, 50, 10)};
  DetectionCrops crops;
  // Segmentation works on crops, so they have to be made first; the contexts below need one entry
  // for each of them.
  engine->CropDetections(page.get(), detections, &crops, nullptr);
  std::vector<BeamSearchContext> contexts(3);
  // The list gives the recognizer of each line, here a different one for each.
  ASSERT_TRUE(engine->SegmentDetections(crops, {0, 1, 2}, &contexts));
  EXPECT_EQ(fakes::SegmenterLines(1), 1);
  // Recognizer 2 has no segmenter of its own and uses the last one, so segmenter 2 gets two lines
  // and segmenter 1 gets one.
  EXPECT_EQ(fakes::SegmenterLines(2), 2);
  ASSERT_EQ(contexts[2].breakpoints.size(), 3u);
  EXPECT_EQ(contexts[2].breakpoints[1].x(), 2);
  EXPECT_EQ(contexts[0].breakpoints[1].x(), 1);
  EXPECT_FALSE(contexts[0].use_precomputed_scores);
}

// A crop image without its box, or crop and context lists of other lengths
// than the detections', are the engine's own faults: fatal checks whose text
// carries "Check failed: " once, then the check's own text.
TEST_F(EngineTest, FatalChecksNameTheFailedCheckOnce) {
  auto engine = Make(Recognizers({"id=0"}));
  ASSERT_TRUE(engine->IsInitialized());
  PixPtr page = WhitePage(120, 100);
  DetectionCrops crops;
  engine->CropDetections(page.get(), {Detection(0, 0, 50, 10)}, &crops, nullptr);
  ASSERT_EQ(crops.boxas.size(), 1u);
  ASSERT_NE(crops.pixas[0], nullptr);
  // Leaves the image in place without its box, the state that the first check must catch.
  crops.boxas[0].reset();
  std::vector<BeamSearchContext> contexts(1);
  EXPECT_DEATH(engine->BatchClassifyDetections(crops, {}, &contexts),
               "lexigram_engine_lines\\.cc:[0-9]+ Check failed: cropped_boxas->boxa\\[i\\] != "
               "nullptr \n");
  // Two contexts for one crop. The missing box from above is still there, so the message shows
  // that list lengths are checked before single lines.
  std::vector<BeamSearchContext> two(2);
  EXPECT_DEATH(engine->BatchClassifyDetections(crops, {}, &two),
               "lexigram_engine_lines\\.cc:[0-9]+ Check failed: "
               "beam_search_context_vec->size\\(\\) == num_detections \n");
  // Now the boxes are one too many, while the single context fits the number of detections again.
  crops.boxas.emplace_back();
  EXPECT_DEATH(engine->BatchClassifyDetections(crops, {}, &contexts),
               "lexigram_engine_lines\\.cc:[0-9]+ Check failed: "
               "boxaaGetCount\\(cropped_boxas\\) == num_detections \n");
}

// Lines are segmented on the line threads when the segmenter is reentrant,
// the calling thread among them with the widest line, else all on the
// calling thread; either way each line gets its own breakpoints, every line
// runs, and one failed line fails the page.
TEST_F(EngineTest, LineThreadsSegmentReentrantSegmentersOnly) {
  // pooled says whether at least two threads must have taken lines, and ok whether the page as a
  // whole succeeds.
  struct Case {
    const char* settings;
    int line_threads;
    bool pooled;
    bool ok;
  } cases[] = {
      // Crops are 35, 46, 57 and 68 pixels wide. "meet" holds each line until
      // a second thread has taken one, so that a pool shows.
      {"id=1;reentrant;meet", 3, true, true},
      {"id=1", 3, false, true},
      {"id=1;reentrant", 0, false, true},
      {"id=1;reentrant;meet;fail_width=46", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    fakes::ClearCalls();
    Write("seg.cfg", c.settings);
    LexigramSettings s = Recognizers({"id=0"});
    s.set_segmenter_name("FakeWordSegmenter");
    s.add_segmenter_settings_files("seg.cfg");
    // The second thread count gives the number of line threads; at 0 even a reentrant segmenter
    // stays on the calling thread.
    s.set_second_num_threads(c.line_threads);
    auto engine = Make(s);
    ASSERT_TRUE(engine->IsInitialized());
    PixPtr page = WhitePage(120, 100);
    // The default margins add 5 to each width, which gives the crop widths named above; 46 is
    // therefore the second line, the one told to fail.
    const int widths[] = {30, 41, 52, 63};
    std::vector<DetectionBox> detections;
    for (int i = 0; i < 4; ++i) detections.push_back(Detection(0, 20 * i, widths[i], 10));
    DetectionCrops crops;
    engine->CropDetections(page.get(), detections, &crops, nullptr);
    std::vector<BeamSearchContext> contexts(4);
    EXPECT_EQ(engine->SegmentDetections(crops, {}, &contexts), c.ok);
    // All four lines are expected even in the failing case: one bad line does not stop the others.
    EXPECT_EQ(fakes::SegmenterLines(1), 4);
    EXPECT_EQ(fakes::SegmenterThreads(1).size() >= 2, c.pooled);
    // The widest line, 68 after cropping, belongs to the caller in every case, pooled or not.
    EXPECT_EQ(fakes::SegmenterThreadOfWidth(1, 68), std::this_thread::get_id());
    // After a failure the contexts are not used, so their contents are not checked.
    if (!c.ok) continue;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(contexts[i].breakpoints.size(), 3u);
      // The fake puts the last breakpoint on the last pixel column. All widths differ, so
      // breakpoints that landed in another line's context would show.
      EXPECT_EQ(contexts[i].breakpoints[2].x(), pixGetWidth(crops.pixas[i]->pix[0]) - 1)
          << "line " << i;
    }
  }
}

// The line clean-up runs on the line threads, each line from its own pixels:
// grainy, specked, dim and tilted lines, a curved and a skipped detection and
// a box without area come out of the pool as they do on the calling thread
// alone, line for line, and the query record lists them in page order.
TEST_F(EngineTest, LineCropsOnLineThreadsAreTheCallersCrops) {
  PixPtr page = WhitePage(240, 200);
  // A fixed start value makes the noise, and so the page, the same in every run.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // Takes the top eight bits, a value from 0 to 255; the low bits of such a generator repeat
    // after short periods.
    return state >> 24;
  };
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 240; ++x) {
      // Eight bands of 25 rows each, one under each of the first seven detections and one left
      // over.
      const int band = y / 25;
      uint32_t v = 200 + next() % 40;                                                  // grain
      if (band % 2 == 1 && next() % 23 == 0) v = next() % 60;                          // specks
      if ((x / 7 + band) % 3 == 0 && y % 25 > 6 && y % 25 < 18) v = 30 + next() % 30;  // ink
      // Halving and raising narrows the contrast: a background of 200 becomes 140 and ink of 30
      // becomes 55.
      if (band == 4) v = v / 2 + 40;                                                   // dim
      pixSetPixel(page.get(), x, y, std::min<uint32_t>(v, 255));
    }
  }
  std::vector<DetectionBox> detections;
  for (int i = 0; i < 7; ++i)
    detections.push_back(Detection(5 + 3 * i, 25 * i + 2, 120 + 15 * i, 22));
  // Detection 2 is tilted, 3 is marked as skipped, 5 is curved, and the one added last has no
  // width.
  detections[2].mutable_box()->set_angle(4.0f);
  detections[3].set_confidence(-1);
  detections[5].mutable_box()->mutable_curved_box();
  detections.push_back(Detection(10, 10, 0, 12));
  // Builds a fresh engine for each thread count, so that the two runs share only the page and the
  // detections.
  auto crop = [&](int threads, DetectionCrops* crops, OcrQueryContext* context) {
    LexigramSettings s = Recognizers({"id=0"});
    s.set_second_num_threads(threads);
    auto engine = Make(s);
    ASSERT_TRUE(engine->IsInitialized());
    engine->CropDetections(page.get(), detections, crops, context);
  };
  DetectionCrops alone, pooled;
  OcrQueryContext alone_record, pooled_record;
  // At 0 the calling thread does all the work and gives the reference; at 4 the lines are spread
  // over threads.
  crop(0, &alone, &alone_record);
  crop(4, &pooled, &pooled_record);
  ASSERT_EQ(alone.pixas.size(), detections.size());
  ASSERT_EQ(pooled.pixas.size(), detections.size());
  int cut = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "line " << i);
    // Skipped lines must leave their empty slot in both runs, or the indices of the later lines
    // would no longer match the detections.
    ASSERT_EQ(alone.pixas[i] == nullptr, pooled.pixas[i] == nullptr);
    if (alone.pixas[i] == nullptr) continue;
    ++cut;
    int same = 0;
    pixEqual(alone.pixas[i]->pix[0], pooled.pixas[i]->pix[0], &same);
    EXPECT_TRUE(same);
    ASSERT_EQ(boxaGetCount(alone.boxas[i].get()), boxaGetCount(pooled.boxas[i].get()));
    for (int b = 0; b < boxaGetCount(alone.boxas[i].get()); ++b) {
      // The boxes belonging to a crop have to match too, as they lead from the crop back to the
      // page.
      boxEqual(alone.boxas[i]->box[b], pooled.boxas[i]->box[b], &same);
      EXPECT_TRUE(same);
    }
    EXPECT_EQ(alone.orig_detections[i].SerializeAsString(),
              pooled.orig_detections[i].SerializeAsString());
    EXPECT_EQ(alone.orig_scales[i], pooled.orig_scales[i]);
  }
  // Eight detections less the skipped one and the one without width. This also keeps the loop from
  // passing with nothing compared.
  EXPECT_EQ(cut, 6);
  // The record holds only lines that were cut, without gaps, so its index k is not the index of
  // the detection.
  ASSERT_EQ(pooled_record.detection_boxes.size(), 6u);
  ASSERT_EQ(pixaGetCount(pooled_record.crop_images.get()), 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(alone_record.detection_boxes[k].SerializeAsString(),
              pooled_record.detection_boxes[k].SerializeAsString());
    int same = 0;
    // Threads may finish in any order, so equal images at the same k show that the record is
    // filled in page order.
    pixEqual(alone_record.crop_images->pix[k], pooled_record.crop_images->pix[k], &same);
    EXPECT_TRUE(same) << "record " << k;
  }
}

TEST_F(EngineTest, BreakpointRounding) {
  std::vector<Breakpoint> b(4);
  // The same 11.5 stands in the second and in the last place because its result depends on the
  // position: 12 in the middle of the list, 11 at the end.
  const float xs[] = {10.5f, 11.5f, 3.2f, 11.5f};
  for (int i = 0; i < 4; ++i) b[i].set_x(xs[i]);
  RoundBreakpointPositions(&b);
  EXPECT_EQ(b[0].x(), 10);
  EXPECT_EQ(b[1].x(), 12);
  EXPECT_EQ(b[2].x(), 3);
  EXPECT_EQ(b[3].x(), 11);
}

TEST_F(EngineTest, DetectionNuggetsAreTheComponentsLeftToRight) {
  PixPtr page = WhitePage(100, 40);
  // The right-hand blot is drawn before the left one, so the order checked below cannot come from
  // the order of drawing.
  pixRasterop(page.get(), 50, 10, 5, 10, PIX_CLR, nullptr, 0, 0);
  pixRasterop(page.get(), 20, 12, 4, 8, PIX_CLR, nullptr, 0, 0);
  pixRasterop(page.get(), 90, 12, 4, 8, PIX_CLR, nullptr, 0, 0);  // outside the box
  std::vector<DetectionBox> d = {Detection(10, 5, 60, 30), Detection(10, 5, 60, 30)};
  // The second detection covers the same blots but is turned, and a turned box gets no nuggets.
  d[1].mutable_box()->set_angle(10);
  ComputeDetectionNuggets(page.get(), &d);
  ASSERT_EQ(d[0].nuggets_size(), 2);
  // Positions are in page coordinates: 20, not the 10 that it would be inside the detection's box.
  EXPECT_EQ(d[0].nuggets(0).left(), 20);
  EXPECT_EQ(d[0].nuggets(0).top(), 12);
  EXPECT_EQ(d[0].nuggets(0).width(), 4);
  EXPECT_EQ(d[0].nuggets(1).left(), 50);
  EXPECT_EQ(d[0].nuggets(1).height(), 10);
  EXPECT_EQ(d[1].nuggets_size(), 0);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
