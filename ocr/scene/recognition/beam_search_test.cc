/*
 * Runs BeamSearch against fake classifiers and a recording mutator, which are registered by name
 * and chosen through the settings that MakeSearch serializes. The fakes answer from one shared
 * FakeState, whose score function maps the left edge and width of a box to class scores. A test
 * therefore lays out breakpoints, sets the scores and checks the text, nodes or boxes that come
 * back; the blank images add nothing to the scores. The fixture resets the state before a test
 * sets its own scores. TestableBeamSearch opens protected steps, so some tests run one step and
 * others a whole Recognize.
 */
#include "ocr/scene/recognition/beam_search.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log_message.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/mutator.h"

namespace ocr {
namespace scene {

// Classes of the fake classifier: one noise class, then letters, the space
// and a letter-plus-space label.
enum FakeClass { kNoise = 0, kA, kB, kC, kSpace, kASpace, kNumFakeClasses };

// The scores the fake classifier gives a box, by its left edge and width.
using ScoreFn = std::function<std::vector<float>(int x, int w)>;

// Shared by the tests and the fakes, which may run on several threads. The mutex guards the
// recorded calls; scores and text_score are read without it, so a test must set them while no
// search is running.
struct FakeState {
  std::mutex mu;
  ScoreFn scores;
  std::vector<std::thread::id> context_call_threads;
  std::vector<size_t> context_call_sizes;
  std::vector<std::vector<std::string>> mutator_inputs;
  float text_score = 0.0f;

  void Reset() {
    std::lock_guard<std::mutex> lock(mu);
    // The default gives every class the same low score, so a test that cares about the text has to
    // set its own function after Reset.
    scores = [](int, int) { return std::vector<float>(kNumFakeClasses, 0.01f); };
    context_call_threads.clear();
    context_call_sizes.clear();
    mutator_inputs.clear();
    text_score = 0.0f;
  }
};
// The object is created on first use and deliberately not deleted, so it stays valid for threads
// that still run while the process shuts down. C++ guarantees that the static is initialized once
// even when several threads arrive together.
FakeState& State() {
  static FakeState* state = new FakeState;
  return *state;
}

// Builds a dense score list from the few classes a test names; the others score 0. The class is
// used as an index without a bounds check, so it must lie below kNumFakeClasses.
std::vector<float> Scores(std::map<int, float> by_class) {
  std::vector<float> v(kNumFakeClasses, 0.0f);
  for (const auto& e : by_class) v[e.first] = e.second;
  return v;
}

// Stands in for the character classifier in its single, batch and context forms. The three read
// the same score function, so a box gets the same scores whichever way the search asks; the
// context form also records its calls, which the threading tests count.
class FakeSegmentClassifier : public CharClassifier {
 public:
  explicit FakeSegmentClassifier(const CharClassifierSettings&) {
    // The labels stand in the order of FakeClass, because the index of a score is also the index
    // of its label.
    SetClassLabels({"\x01", "a", "b", "c", " ", "_a "});
  }
  bool Classify(Pix*, Pix*, Box* box, std::vector<float>* out) override {
    *out = State().scores(box->x, box->w);
    return true;
  }
  bool CanClassifyBatch() const override { return true; }
  void ClassifyBatch(Pix*, Pix*, Boxa* boxes, std::vector<std::vector<float>>* all_scores,
                     Boxa* aligned_boxes, std::vector<std::vector<float>>*) override {
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
      // L_CLONE takes a counted reference to the box in the list, which BoxPtr gives back at the
      // end of the iteration. The aligned list receives its own copy with unchanged geometry, so
      // alignment does not move a box here.
      BoxPtr b(boxaGetBox(boxes, i, L_CLONE));
      all_scores->push_back(State().scores(b->x, b->w));
      boxaAddBox(aligned_boxes, b.get(), L_COPY);
    }
  }
  void ClassifyBatchWithContext(const std::vector<BeamSearchContext*>& contexts) override {
    {
      // The lock covers the recording alone and is released before the scoring below, so bins on
      // different threads can be scored side by side.
      std::lock_guard<std::mutex> lock(State().mu);
      State().context_call_threads.push_back(std::this_thread::get_id());
      State().context_call_sizes.push_back(contexts.size());
    }
    for (BeamSearchContext* c : contexts) {
      const int n = boxaGetCount(c->boxes.get());
      // Resizing keeps the lists that are already there, which lets a second pass add to the
      // results of the first.
      c->sparse_scores.resize(n);
      c->aligned_boxes.reset(boxaCopy(c->boxes.get(), L_COPY));
      for (int i = 0; i < n; ++i) {
        // An empty active_samples means that every segment is wanted. Where a bit is clear, the
        // segment's list is left as it was, so a later pass does not erase what an earlier one
        // found.
        if (!c->active_samples.empty() && !c->active_samples[i]) continue;
        const BoxGeometry b = GetBoxGeometry(c->boxes.get(), i);
        const std::vector<float> s = State().scores(b.x, b.w);
        c->sparse_scores[i].clear();
        for (int k = 0; k < static_cast<int>(s.size()); ++k) {
          // The comparison is strict: a score equal to the minimum is dropped, so with a minimum
          // of 0 the classes that Scores left at 0 do not appear.
          if (s[k] > c->batch_min_char_score) c->sparse_scores[i].push_back({s[k], k});
        }
        // Best score first. The comparison looks at the score alone, so the order of tied classes
        // is unspecified.
        std::sort(c->sparse_scores[i].begin(), c->sparse_scores[i].end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
      }
    }
  }
};
REGISTER_CHAR_CLASSIFIER(FakeSegmentClassifier, "./ocr/scene/recognition/beam_search_test.cc");

// Gives every box the one score in text_score, which is enough to drive the gate in
// TextClassifierGate from either side. The two detection methods report failure and leave their
// outputs alone.
class FakeTextClassifier : public TextClassifier {
 public:
  explicit FakeTextClassifier(const TextClassifierSettings&) { initialized_ = true; }
  bool ClassifyBoxes(const Pix*, const Boxa* boxes, std::vector<float>* scores) override {
    scores->assign(boxaGetCount(const_cast<Boxa*>(boxes)), State().text_score);
    return true;
  }
  bool ClassifyDetections(const Pix*, const std::vector<const DetectionBox*>&,
                          std::vector<float>*) override {
    return false;
  }
  bool ClassifyDetectionsPerClass(const Pix*, const std::vector<const DetectionBox*>&,
                                  std::vector<std::vector<float>>*) override {
    return false;
  }
};
REGISTER_TEXT_CLASSIFIER(FakeTextClassifier, "./ocr/scene/recognition/beam_search_test.cc");

// Records the texts it is handed.
class RecordingMutator : public Mutator {
 public:
  explicit RecordingMutator(const MutatorSettings& s) : Mutator(s) {}
  // Each call appends one list, so the size of mutator_inputs counts the runs. A null candidate is
  // recorded as an empty text to keep positions aligned, and the candidates themselves are passed
  // on unchanged.
  bool Run(Pix*, Pix*, const std::vector<int>*, int, LineCandidates* candidates) override {
    std::vector<std::string> texts;
    for (const auto& c : *candidates) texts.push_back(c ? c->utf8_string() : "");
    std::lock_guard<std::mutex> lock(State().mu);
    State().mutator_inputs.push_back(texts);
    return true;
  }
};
REGISTER_OCR_MUTATOR(RecordingMutator, "./ocr/scene/recognition/beam_search_test.cc");

namespace {

// Opens the protected steps for the tests.
class TestableBeamSearch : public BeamSearch {
 public:
  using BeamSearch::BeamSearch;
  using BeamSearch::BuildLineBox;
  using BeamSearch::ExpandedLineBoxes;
  using BeamSearch::GenerateCandidates;
  using BeamSearch::mutators_;
  using BeamSearch::PrepareLabels;
  using BeamSearch::RankEndNodes;
  using BeamSearch::RecognizeWithContext;
  using BeamSearch::RunOnAdjustedPixels;
};

// The settings are nested as serialized strings: the classifier's inside the beam search's, and
// those inside the recognizer's. The argument is taken by value, so the caller's settings keep
// their form, and a classifier the caller had set is replaced by the fake one.
std::unique_ptr<TestableBeamSearch> MakeSearch(BeamSearchSettings s) {
  CharClassifierSettings cls;
  cls.set_classifier_name("FakeSegmentClassifier");
  s.set_char_classifier_settings(cls.SerializeAsString());
  WordRecognizerSettings ws;
  ws.set_recognizer_name("BeamSearch");
  ws.set_settings(s.SerializeAsString());
  return std::make_unique<TestableBeamSearch>(ws, nullptr);
}

// An image of 8 bits per pixel in which 255 is white. The returned PixPtr owns it, so it must be
// kept alive for as long as a search or a context's line_image uses it.
PixPtr WhitePix(int w, int h) {
  Pix* p = pixCreate(w, h, 8);
  pixSetAllArbitrary(p, 255);
  return PixPtr(p);
}

// Sets the position and nothing else: no space flag, no top and no paper gap. Values that are not
// finite pass through untouched, which the tests of bad breakpoints rely on.
std::vector<Breakpoint> Breakpoints(std::vector<float> xs) {
  std::vector<Breakpoint> out(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) out[i].set_x(xs[i]);
  return out;
}

// Single-gap segments of width 10 read as a, b, c by their position; wider
// ones as noise, unless `wide` says otherwise.
ScoreFn LetterScores(std::map<std::pair<int, int>, std::vector<float>> wide = {}) {
  // The map is captured by value, so the function outlives the argument it was made from. At x 0,
  // 10 and 20 a box of width 10 scores a, b and c at 0.9, with b, a and b at 0.2 behind them;
  // breakpoints 0, 10, 20, 30 thus read "abc". An entry in the map is looked up first and can also
  // replace one of these width 10 boxes.
  return [wide](int x, int w) {
    auto it = wide.find({x, w});
    if (it != wide.end()) return it->second;
    if (w == 10) return Scores({{kA + (x / 10) % 3, 0.9f}, {kB - (x / 10) % 2, 0.2f}});
    return Scores({{kNoise, 0.99f}});
  };
}

class BeamSearchTest : public ::testing::Test {
 protected:
  // FakeState lives as long as the process, so without this a test would inherit the scores and
  // recorded calls of the one before it.
  void SetUp() override { State().Reset(); }
};

// ---- Set-up ----

TEST_F(BeamSearchTest, LegacyMutatorSettingsRewritten) {
  BeamSearchSettings s;
  MutatorSettings* from_reranker = s.add_mutator_settings();
  // The expected name further down is RecordingMutator: an old reranker name is rewritten to the
  // mutator of the same stem, while a processor name is carried over as it stands.
  from_reranker->set_reranker_name("RecordingReranker");
  MutatorSettings* from_processor = s.add_mutator_settings();
  from_processor->set_processor_name("RecordingMutator");
  MutatorSettings* counts = s.add_mutator_settings();
  counts->set_mutator_name("RecordingMutator");
  // Both older spellings of the count are set, to different values, so the result shows which one
  // wins: 5 from the legacy field, not 6 from the older one.
  counts->set_legacy_max_results_given(5);
  counts->set_older_max_results_given(6);
  // An explicit false must survive the rewrite as a field that is present. A rewrite that looked
  // at the value alone would lose it, hence the separate check of has_drop_results_not_given
  // below.
  counts->set_legacy_drop_results_not_given(false);
  auto search = MakeSearch(s);
  const auto& m = search->settings().mutator_settings();
  EXPECT_EQ(m.Get(0).mutator_name(), "RecordingMutator");
  EXPECT_EQ(m.Get(1).mutator_name(), "RecordingMutator");
  EXPECT_TRUE(m.Get(2).has_max_results_given());
  EXPECT_EQ(m.Get(2).max_results_given(), 5);
  EXPECT_TRUE(m.Get(2).has_drop_results_not_given());
  EXPECT_FALSE(m.Get(2).drop_results_not_given());
  EXPECT_EQ(search->mutators_.size(), 3u);

  // An entry with no name in any of the three name fields cannot be matched to a mutator, and
  // construction ends the process.
  BeamSearchSettings nameless;
  nameless.add_mutator_settings()->set_max_results_given(1);
  EXPECT_DEATH(MakeSearch(nameless), "Settings missing mutator_name field.");
}

// A fatal check's text carries "Check failed: " once, right after the
// source location of the log line.
TEST_F(BeamSearchTest, FatalChecksNameTheFailedCheckOnce) {
  EXPECT_DEATH(TestableBeamSearch(WordRecognizerSettings(), nullptr),
               "beam_search\\.cc:[0-9]+ Check failed: recog_settings\\.has_settings\\(\\) \n");
}

// Settings bytes that do not parse come from a model directory, outside
// input: the model check refuses them with a reason before the fatal checks
// behind it meet them, and the recognizer is left without settings.
TEST_F(BeamSearchTest, UnparsableSettingsAreRefusedBeforeTheFatalChecks) {
  // The loop covers two depths: bytes that fail as the beam search settings themselves, and
  // settings that parse but carry classifier settings that do not.
  BeamSearchSettings bad_classifier;
  bad_classifier.set_char_classifier_settings("\xff\xff");
  for (const std::string& bytes : {std::string("\xff\xff"), bad_classifier.SerializeAsString()}) {
    WordRecognizerSettings ws;
    ws.set_settings(bytes);
    TestableBeamSearch search(ws, nullptr);
    // A serialized size of 0 means that no field is set, so nothing of the refused settings was
    // kept, not even the part that parsed.
    EXPECT_EQ(search.settings().ByteSizeLong(), 0u);
  }
}

TEST_F(BeamSearchTest, LegacyStretchAddsOneRunAfterConfigured) {
  BeamSearchSettings s;
  s.add_transformed_image_runs()->set_target_height(40);
  // The single old value turns into a run of its own, appended behind the configured one. Index 0
  // must therefore still be the run with height 40, and the added run carries 1.5 as its second
  // scale factor with the first left unset.
  s.set_extra_run_scale(1.5f);
  auto search = MakeSearch(s);
  ASSERT_EQ(search->settings().transformed_image_runs_size(), 2);
  EXPECT_EQ(search->settings().transformed_image_runs(0).target_height(), 40);
  const TransformedImageRun& added = search->settings().transformed_image_runs(1);
  EXPECT_FLOAT_EQ(added.scale_factor_second(), 1.5f);
  EXPECT_FALSE(added.has_scale_factor_first());
}

TEST_F(BeamSearchTest, AllowedWordLengths) {
  BeamSearchSettings s;
  s.add_positive_values_33(3);
  s.add_positive_values_33(1);
  auto search = MakeSearch(s);
  // The list is indexed by word length and reaches up to the longest allowed one. Lengths 3 and 1
  // give four entries with 1 and 3 set, and the order in which they were added does not matter.
  EXPECT_EQ(search->allowed_word_lengths(), (std::vector<bool>{false, true, false, true}));

  struct Case {
    int32_t length;
    const char* message;
  } bad[] = {{0, "Check failed: new_length > 0 \\(0 vs\\. 0\\) \n"},
             {-2, "Check failed: new_length > 0 \\(-2 vs\\. 0\\) \n"},
             {kMaxAllowedWordLength + 1,
              "Check failed: new_length <= kMaxAllowedWordLength \\([0-9]+ vs\\. [0-9]+\\) \n"},
             {std::numeric_limits<int32_t>::max(),
              "Check failed: new_length <= kMaxAllowedWordLength \\([0-9]+ vs\\. [0-9]+\\) \n"}};
  // Zero, a negative length, one past the limit and the largest int32_t are all fatal. The last
  // case matters because adding 1 to it to get a list size would overflow, so the upper bound has
  // to be tested before a size is derived from the length.
  for (const Case& c : bad) {
    BeamSearchSettings b;
    b.add_positive_values_33(c.length);
    EXPECT_DEATH(MakeSearch(b), c.message) << c.length;
  }
}

TEST_F(BeamSearchTest, StatsEmptyUntilACountedRecognition) {
  auto search = MakeSearch(BeamSearchSettings());
  // Statistics are off until StartStats, and starting them is not enough for a report: the text
  // stays empty until a recognition has been counted.
  EXPECT_EQ(search->GetStats(0), "");
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  const std::vector<Breakpoint> bps = Breakpoints({0, 10, 20, 30});
  State().scores = LetterScores();
  std::vector<LineBox> results;
  ASSERT_TRUE(
      search->Recognize(pix.get(), nullptr, box.get(), &bps, 5, false, nullptr, nullptr, &results)
          .ok());
  EXPECT_EQ(search->GetStats(0), "");  // statistics were off
  search->StartStats();
  EXPECT_EQ(search->GetStats(0), "");
  ASSERT_TRUE(
      search->Recognize(pix.get(), nullptr, box.get(), &bps, 5, false, nullptr, nullptr, &results)
          .ok());
  // Four breakpoints give 4 * 3 / 2 = 6 segments, as the default settings allow every pair. The
  // line box of 40 by 10 gives the ratio 4.00. The total is 1 although two recognitions ran,
  // because the first came before StartStats.
  const std::string stats = search->GetStats(0);
  EXPECT_NE(stats.find("Breakpoints 4.00, Segments 6.00"), std::string::npos) << stats;
  EXPECT_NE(stats.find("Total Calls 1\n"), std::string::npos) << stats;
  EXPECT_NE(stats.find("Average width 40.00 height 10.00 aspect ratio 4.00"), std::string::npos)
      << stats;
  search->StopStats();
  EXPECT_EQ(search->GetStats(0), "");
}

// The box runs of one request run on pool threads and several requests may
// run at once: every run's statistics must arrive.
TEST_F(BeamSearchTest, ParallelBoxRunsCountEveryRun) {
  State().scores = LetterScores();
  BeamSearchSettings s;
  // One width factor and one height factor give four boxes for a request: the line box, one grown
  // in width, one in height and one in both.
  s.add_alt_box_width_factors(1.25f);
  s.add_alt_box_height_factors(1.5f);
  // The runs on grown boxes have no context: the cut segmenter gives them
  // the box edges of the blank line, so every run searches.
  WordSegmenterSettings segmenter;
  segmenter.set_segmenter_name("CutWordSegmenter");
  s.set_word_segmenter_settings(segmenter.SerializeAsString());
  auto search = MakeSearch(s);
  // Started before the threads, so that no request runs uncounted and the totals below are exact.
  search->StartStats();
  BoxPtr box(boxCreate(10, 5, 40, 10));
  const std::vector<Breakpoint> bps = Breakpoints({10, 20, 30, 40});
  constexpr int kThreads = 4, kCalls = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each caller its own line image, as each engine thread has its line.
      PixPtr pix = WhitePix(60, 20);
      for (int i = 0; i < kCalls; ++i) {
        std::vector<LineBox> results;
        EXPECT_TRUE(search
                        ->Recognize(pix.get(), nullptr, box.get(), &bps, 1, false, nullptr, nullptr,
                                    &results)
                        .ok());
      }
    });
  }
  // The report is read after the join. Before it, some of the 4 * 5 = 20 requests could still be
  // running and the total would vary from run to run.
  for (std::thread& t : threads) t.join();
  // The figures are averages. One request has 4 breakpoints from the context run and 2 from each
  // of the three grown boxes, so 4 + 2 + 2 + 2 = 10 over 4 runs gives 2.50. A lost run would shift
  // this average or the number of runs.
  const std::string stats = search->GetStats(0);
  // Four boxes per request: the line box, wider, higher, both.
  EXPECT_NE(stats.find("Runs 4.00,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("Total Calls 20\n"), std::string::npos) << stats;
  // Every run searched: per run 4 context breakpoints or 2 box edges.
  EXPECT_NE(stats.find("Breakpoints 2.50,"), std::string::npos) << stats;
}

// ---- The search over one line ----

TEST_F(BeamSearchTest, UnusableLineBoxLeavesOutputsUntouched) {
  auto search = MakeSearch(BeamSearchSettings());
  PixPtr pix = WhitePix(40, 10);
  struct Case {
    const char* name;
    int x, y, w, h;
  } cases[] = {{"width 0", 0, 0, 0, 10},
               {"height 0", 0, 0, 10, 0},
               {"right of the image", 50, 0, 10, 10},
               {"below the image", 0, 12, 10, 10}};
  RecognitionLabels labels;
  search->PrepareLabels(&labels);
  // The image is 40 by 10, so a box that starts at x 50 or y 12 has no pixel inside it. Such a box
  // is refused with code 3, invalid argument, just like one without width or height.
  for (const Case& c : cases) {
    BoxPtr box(boxCreate(c.x, c.y, c.w, c.h));
    // The outputs are filled beforehand with recognizable content, one breakpoint at 7 and one
    // list of three nodes, to show that the refusal comes before either is cleared.
    std::vector<Breakpoint> bps = Breakpoints({7});
    SearchTree tree;
    tree.emplace_back(new std::vector<CharNode>(3));
    const util::Status s = search->RecognizeWithContext(pix.get(), nullptr, box.get(), nullptr, 1,
                                                        nullptr, labels, &bps, &tree);
    EXPECT_EQ(s.code(), 3) << c.name;
    EXPECT_EQ(s.message(), "Invalid line_box. Aborted RecognizeWithContext") << c.name;
    ASSERT_EQ(bps.size(), 1u) << c.name;
    EXPECT_EQ(bps[0].x(), 7) << c.name;
    ASSERT_EQ(tree.size(), 1u) << c.name;
    EXPECT_EQ(tree[0]->size(), 3u) << c.name;
  }
}

TEST_F(BeamSearchTest, ContextBreakpointsRoundedTiesToEvenLastDown) {
  auto search = MakeSearch(BeamSearchSettings());
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  BeamSearchContext context;
  // The inner positions go to the nearest integer with ties to the even one, so 10.5 becomes 10
  // and 20.5 becomes 20. The last is rounded down, so 30.7 becomes 30 and not 31.
  context.breakpoints = Breakpoints({10.5f, 20.5f, 30.7f});
  RecognitionLabels labels;
  search->PrepareLabels(&labels);
  std::vector<Breakpoint> bps;
  SearchTree tree;
  ASSERT_TRUE(search
                  ->RecognizeWithContext(pix.get(), nullptr, box.get(), &context, 1, nullptr,
                                         labels, &bps, &tree)
                  .ok());
  ASSERT_EQ(bps.size(), 3u);
  EXPECT_EQ(bps[0].x(), 10);
  EXPECT_EQ(bps[1].x(), 20);
  EXPECT_EQ(bps[2].x(), 30);
  // The tree has one list of nodes for each breakpoint, which is why tests read tree[2] for paths
  // ending at breakpoint 2 and tree.back() for complete ones.
  EXPECT_EQ(tree.size(), 3u);
}

TEST_F(BeamSearchTest, SegmentsBuilt) {
  struct Case {
    const char* name;
    int max_gaps;
    std::vector<float> xs;
    std::vector<std::pair<int, int>> segments;
  } cases[] = {
      {"single gaps only", 0, {0, 10, 20, 30}, {{0, 1}, {1, 2}, {2, 3}}},
      {"every pair", -1, {0, 10, 20, 30}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
      {"up to two gaps", 1, {0, 10, 20, 30}, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}},
      {"not finite", -1, {0, NAN, 20}, {{0, 2}}},
      {"infinite", -1, {0, INFINITY, 20, -INFINITY}, {{0, 2}}},
      {"decreasing", -1, {0, 30, 20}, {{0, 1}, {0, 2}}},
      {"narrower than a pixel", -1, {0, 0.5f, 10}, {{0, 2}, {1, 2}}},
      {"clipped away", -1, {0, 10, 60, 70}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}},
  };
  // Pairs keep the positions of the list handed in, so with a NaN in the middle the one segment is
  // (0, 2). A pair needs a width of at least a pixel: from 30 to 20 and from 0 to 0.5 give
  // nothing, while 0.5 to 10 does. On the image of width 40 the pair 10 to 60 is clipped and kept,
  // but 60 to 70 has nothing left.
  for (const Case& c : cases) {
    BeamSearchSettings s;
    // The setting counts the breakpoints inside a segment, not its gaps: 0 allows single gaps, 1
    // allows two gaps, and -1 sets no limit.
    s.set_max_breakpoints_in_segment(c.max_gaps);
    auto search = MakeSearch(s);
    BoxaPtr boxes(boxaCreate(0));
    std::map<std::pair<int32_t, int32_t>, int32_t> indices;
    search->BuildSegments(Breakpoints(c.xs), 0, 10, 40, 10, boxes.get(), &indices, 0.1f);
    std::vector<std::pair<int, int>> got;
    // The map iterates in ascending order of the pairs, so the expected lists have to be written
    // in that order too.
    for (const auto& e : indices) got.push_back(e.first);
    EXPECT_EQ(got, c.segments) << c.name;
    EXPECT_EQ(boxaGetCount(boxes.get()), static_cast<int>(c.segments.size())) << c.name;
  }
  BeamSearchSettings s;
  auto search = MakeSearch(s);
  std::vector<Breakpoint> with_top = Breakpoints({0, 10});
  // A breakpoint that carries a top is not accepted when segments are built for batch
  // classification; the call is fatal.
  with_top[1].set_top(2);
  BoxaPtr boxes(boxaCreate(0));
  std::map<std::pair<int32_t, int32_t>, int32_t> indices;
  EXPECT_DEATH(search->BuildSegments(with_top, 0, 10, 40, 10, boxes.get(), &indices, 0.1f),
               "not currently supported in batch mode");
}

// Breakpoints handed in with a request may be anything; the line is read
// from the pairs that are positions.
TEST_F(BeamSearchTest, RequestBreakpointsThatAreNoPositions) {
  State().scores = LetterScores();
  auto search = MakeSearch(BeamSearchSettings());
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  const std::vector<std::vector<float>> lists = {{0, NAN, 10, 20, 30},
                                                 {0, 10, INFINITY, 20, 30},
                                                 {0, 10, 20, 30, -INFINITY},
                                                 {0, 10, 20, 30, 1e30f},
                                                 {30, 20, 10, 0},
                                                 {NAN},
                                                 {}};
  for (const auto& xs : lists) {
    // Also with word spaces flagged, whose glyphs get wide boxes.
    for (const bool spaces : {false, true}) {
      std::vector<Breakpoint> bps = Breakpoints(xs);
      // Flags every second breakpoint from index 2 on, so a list of five has its flags at 2 and 4.
      // Lists of one or two entries run unflagged both times.
      for (size_t i = 2; spaces && i < bps.size(); i += 2) bps[i].set_is_space(true);
      std::vector<LineBox> results;
      // Success is expected even for a list that holds nothing but a NaN; of these lists the empty
      // one alone is an error. The words that come back must lie within the 40 pixels of the
      // image, whatever positions went in.
      const util::Status s = search->Recognize(pix.get(), nullptr, box.get(), &bps, 3, false,
                                               nullptr, nullptr, &results);
      // No segmenter: an empty list cannot be read.
      EXPECT_EQ(s.ok(), !xs.empty()) << xs.size();
      for (const LineBox& line : results) {
        for (const WordBox& w : line.words()) {
          EXPECT_GE(w.box().left(), 0);
          EXPECT_LE(w.box().left() + w.box().width(), 40);
        }
      }
    }
  }
}

// A glyph at 10-20 before a word space at 20-30 (breakpoint 3 flagged) and
// one after it, on a line twice as wide: the segment map also holds the
// glyph's wide box, 10 to the space's middle (25), under the reversed pair,
// and the last glyph's, half the middle word space past the line's end.
TEST_F(BeamSearchTest, GlyphsBeforeWordSpacesGetWideBoxes) {
  BeamSearchSettings s;
  s.set_max_breakpoints_in_segment(0);
  auto search = MakeSearch(s);
  std::vector<Breakpoint> bps = Breakpoints({0, 10, 20, 30, 40});
  bps[3].set_is_space(true);
  BoxaPtr boxes(boxaCreate(0));
  std::map<std::pair<int32_t, int32_t>, int32_t> indices;
  // The line width of 80 leaves room past the last breakpoint at 40. The word space is 10 wide, so
  // the last glyph's wide box runs from 30 to 40 + 5 = 45, giving the width of 15 expected under
  // (4, 3).
  search->BuildSegments(bps, 0, 10, 80, 10, boxes.get(), &indices, 0.1f);
  std::map<std::pair<int32_t, int32_t>, std::pair<int, int>> got;  // key -> (x, w)
  for (const auto& e : indices) {
    const BoxGeometry b = GetBoxGeometry(boxes.get(), e.second);
    got[e.first] = {b.x, b.w};
  }
  const std::map<std::pair<int32_t, int32_t>, std::pair<int, int>> want = {
      {{0, 1}, {0, 10}},  {{1, 2}, {10, 10}}, {{2, 3}, {20, 10}},
      {{3, 4}, {30, 10}}, {{2, 1}, {10, 15}}, {{4, 3}, {30, 15}}};
  EXPECT_EQ(got, want);
  // Four single gaps and two wide boxes. The wide ones are additional entries under reversed pairs
  // and do not replace the boxes of the glyphs they belong to.
  EXPECT_EQ(boxaGetCount(boxes.get()), 6);
}

// The same line read: the glyph before the space reads b from its own crop
// and a from its wide one. The wide reading counts only where the own crop
// is unsure and the wide one is sure and better, and only in a search whose
// settings name a language model (which settles between the two; the
// classifier alone must not); then the glyph may also end where the space
// ends, without it (which wins over a poor space).
TEST_F(BeamSearchTest, UnsureGlyphBeforeASpaceReadsFromItsWideCrop) {
  struct Case {
    const char* name;
    bool language_model;
    float own, wide, space;
    const char* text;
  } cases[] = {
      {"unsure own crop, sure wide crop", true, 0.6f, 0.99f, 0.99f, "aa a"},
      {"no language model", false, 0.6f, 0.99f, 0.99f, "ab a"},
      {"sure own crop", true, 0.97f, 0.99f, 0.99f, "ab a"},
      {"wide crop not sure", true, 0.6f, 0.85f, 0.99f, "ab a"},
      {"wide crop no better", true, 0.92f, 0.91f, 0.99f, "ab a"},
      {"poor space dropped after the wide reading", true, 0.6f, 0.99f, 0.2f, "aaa"},
      {"poor space kept after a sure glyph", true, 0.97f, 0.99f, 0.2f, "ab a"},
      {"poor space kept without a language model", false, 0.6f, 0.99f, 0.2f, "ab a"},
  };
  PixPtr pix = WhitePix(80, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  std::vector<Breakpoint> bps = Breakpoints({0, 10, 20, 30, 40});
  bps[3].set_is_space(true);
  for (const Case& c : cases) {
    BeamSearchSettings s;
    s.set_max_breakpoints_in_segment(0);
    // Named, not loaded: plain beam search adds no language scores.
    if (c.language_model) {
      PairwiseBeamSearchSettings* p = s.mutable_pairwise_beam_search_settings();
      p->set_param_1(0);
      p->set_binary_score_prior(0);
      LanguageModelSettings* lm = p->add_language_models();
      lm->set_weight(1.0f);
      lm->set_kind(LanguageModelSettings::LANGUAGE_MODEL_KIND_1);
    }
    auto search = MakeSearch(s);
    // The overrides address three boxes by left edge and width: the glyph's own crop, its wide
    // crop and the space. The glyphs at 0 and 30 keep their default reading a. So the second
    // letter of the result tells which crop was used, and "aaa" without a gap tells that the space
    // was dropped as well.
    State().scores = LetterScores({{{10, 10}, Scores({{kB, c.own}})},
                                   {{10, 15}, Scores({{kA, c.wide}})},
                                   {{20, 10}, Scores({{kSpace, c.space}})}});
    std::vector<LineBox> results;
    ASSERT_TRUE(
        search->Recognize(pix.get(), nullptr, box.get(), &bps, 1, false, nullptr, nullptr, &results)
            .ok())
        << c.name;
    ASSERT_FALSE(results.empty()) << c.name;
    EXPECT_EQ(results[0].utf8_string(), c.text) << c.name;
  }
}

// Runs the search over breakpoints 0, 10, 20, 30 of a 40 x 10 line.
struct SearchRun {
  util::Status status;
  std::vector<Breakpoint> breakpoints;
  SearchTree tree;
  RankedEndNodes ranked;
};
// The context carries breakpoints alone and use_precomputed_scores stays false, so the scores are
// fetched during the call and State().scores must be set before it. The status is handed back
// unchecked, and the caller has to look at it before using the nodes.
SearchRun RunSearch(TestableBeamSearch* search, int max_results,
                    std::vector<float> xs = {0, 10, 20, 30}) {
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  BeamSearchContext context;
  context.breakpoints = Breakpoints(xs);
  RecognitionLabels labels;
  search->PrepareLabels(&labels);
  SearchRun run;
  run.status = search->RankEndNodes(pix.get(), nullptr, box.get(), &context, max_results, nullptr,
                                    labels, &run.breakpoints, &run.tree, &run.ranked);
  return run;
}

TEST_F(BeamSearchTest, PrunedTwoGapSegmentsOfferNoSingleSpace) {
  // The two-gap segment (0, 2) reads best as a space.
  State().scores = LetterScores({{{0, 20}, Scores({{kSpace, 0.95f}, {kC, 0.5f}})}});
  for (bool prune : {false, true}) {
    BeamSearchSettings s;
    s.set_check_multi_gap_aspect_ratio(prune);
    s.set_min_multi_gap_aspect_ratio(0.0f);
    s.set_max_multi_gap_aspect_ratio(0.0f);
    auto search = MakeSearch(s);
    SearchRun run = RunSearch(search.get(), 10);
    ASSERT_TRUE(run.status.ok());
    bool space_over_two_gaps = false, c_over_two_gaps = false;
    // The list holds every node that ends at breakpoint 2, including those that came through
    // breakpoint 1. The parent's breakpoint picks out the ones that span both gaps at once.
    for (const CharNode& node : *run.tree[2]) {
      if (node.parent->breakpoint != 0) continue;
      space_over_two_gaps |= node.scored_char.IsSingleSpace();
      c_over_two_gaps |= node.scored_char.codes[0] == 'c';
    }
    EXPECT_EQ(space_over_two_gaps, !prune);
    EXPECT_TRUE(c_over_two_gaps);
  }
}

TEST_F(BeamSearchTest, CandidateLimitsAndFallback) {
  struct Case {
    const char* name;
    int max_candidates;
    float min_score;
    bool fallback;
    size_t end_nodes;
    int first_code;  // of the best end node; 0 for none
  } cases[] = {
      {"no candidates per segment", 0, 0.0f, false, 0, 0},
      {"every class at or below the minimum", 5, 0.95f, false, 0, 0},
      {"fallback to the top class", 5, 0.95f, true, 1, 'a'},
      {"ordinary", 5, 0.0f, false, 5, 'a'},
  };
  // Each gap offers a at 0.9 and b at 0.3. With a minimum of 0.95 neither passes, and the fallback
  // then admits a alone, so one path reaches the end with its true score of 0.9 and not the
  // minimum.
  State().scores = [](int x, int w) {
    return w == 10 ? Scores({{kA, 0.9f}, {kB, 0.3f}}) : Scores({{kNoise, 0.5f}});
  };
  for (const Case& c : cases) {
    BeamSearchSettings s;
    s.set_num_top_classes(c.max_candidates);
    s.set_min_candidate_score(c.min_score);
    s.set_param_55(c.fallback);
    s.set_max_breakpoints_in_segment(0);
    // In the ordinary case two candidates over three gaps make 2, 4 and then 8 paths. The beam
    // width cuts the last list to 5, which is the number of end nodes expected.
    s.set_beam_width(5);
    auto search = MakeSearch(s);
    SearchRun run = RunSearch(search.get(), 10);
    ASSERT_TRUE(run.status.ok()) << c.name;
    EXPECT_EQ(run.tree.back()->size(), c.end_nodes) << c.name;
    if (c.first_code != 0 && !run.tree.back()->empty()) {
      const CharNode& best = run.tree.back()->front();
      EXPECT_EQ(best.scored_char.codes[0], c.first_code) << c.name;
      if (c.fallback) {
        EXPECT_FLOAT_EQ(best.scored_char.score, 0.9f) << c.name;
      }
    }
  }
}

// The candidates of one segment are its best few labels, best first, ties
// going to the higher class and then the higher label: the same few in the
// same order as sorting every admitted label, from dense scores and from a
// sparse list, for limits from none to more than there are.
TEST_F(BeamSearchTest, CandidatesAreTheBestFewInOrder) {
  struct Case {
    const char* name;
    std::vector<float> scores;  // by class; class 0 is noise
  } cases[] = {
      {"distinct", {0.1f, 0.6f, 0.3f, 0.2f, 0.05f, 0.0f}},
      {"ties across classes", {0.1f, 0.5f, 0.5f, 0.2f, 0.5f, 0.0f}},
      {"all tied", {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.0f}},
      {"noise on top", {0.9f, 0.04f, 0.03f, 0.02f, 0.01f, 0.0f}},
  };
  // Two labels for "a": equal scores that only the label order parts.
  RecognitionLabels labels;
  // With class 1 holding two labels, the case of ties across classes has this full order: the
  // space (class 4), b (class 2), "A", "a", then c at 0.2. Within class 1 the higher label comes
  // first, so "A" goes before "a". A limit of 4 keeps everything but c.
  labels.labels = {{"\x01"}, {"a", "A"}, {"b"}, {"c"}, {" "}, {"a "}};
  labels.normalized_labels = {{"\x01"}, {"a", "a"}, {"b"}, {"c"}, {" "}, {"a "}};
  for (int limit : {0, 1, 2, 4, 9}) {
    BeamSearchSettings settings;
    settings.set_num_top_classes(limit);
    settings.set_min_candidate_score(0.0f);
    auto search = MakeSearch(settings);
    for (const Case& c : cases) {
      // Every admitted label (above the minimum, the two-code class
      // excluded by its zero score), sorted.
      struct Ref {
        float score;
        int cls, label;
      };
      std::vector<Ref> all;
      // Starts at 1 because the noise class is not offered as a candidate, even in the case where
      // it has the best score.
      for (int k = 1; k < kNumFakeClasses; ++k) {
        if (!(c.scores[k] > 0.0f)) continue;
        for (int l = 0; l < static_cast<int>(labels.labels[k].size()); ++l) {
          all.push_back({c.scores[k], k, l});
        }
      }
      std::sort(all.begin(), all.end(), [](const Ref& a, const Ref& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.cls != b.cls) return a.cls > b.cls;
        return a.label > b.label;
      });
      // The reference is cut after the full sort, so a limit of 9 keeps whatever was admitted and
      // a limit of 0 leaves nothing. The size check below then covers both ends.
      all.resize(std::min(all.size(), static_cast<size_t>(limit)));
      // As the classifier lists them: the noise class only when it is on top.
      BeamSearchContext::SparseScoreList sparse;
      for (int k = 1; k < kNumFakeClasses; ++k) sparse.push_back({c.scores[k], k});
      // The comparison is strict, so in the case where all are tied at 0.3 the noise class stays
      // out of the list. Where it is on top at 0.9, the sort below moves it to the front and the
      // search has to step over it.
      if (c.scores[0] > *std::max_element(c.scores.begin() + 1, c.scores.end())) {
        sparse.push_back({c.scores[0], 0});
      }
      // The stable sort leaves tied classes in ascending order, the opposite of what the result
      // must show. The order among ties thus has to come from GenerateCandidates and cannot be
      // inherited from the list.
      std::stable_sort(sparse.begin(), sparse.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      BoxPtr aligned(boxCreate(0, 0, 4, 4));
      for (bool from_sparse : {false, true}) {
        std::vector<ScoredChar> got;
        // One of the two score sources is null in each call. Dense and sparse input are held
        // against the same reference, so a change to one path that alters the order shows up here.
        ASSERT_TRUE(search->GenerateCandidates(labels, from_sparse ? nullptr : &c.scores,
                                               from_sparse ? &sparse : nullptr, true, aligned.get(),
                                               &got))
            << c.name;
        ASSERT_EQ(got.size(), all.size()) << c.name << " limit " << limit;
        for (size_t i = 0; i < all.size(); ++i) {
          const std::string& label = labels.labels[all[i].cls][all[i].label];
          EXPECT_EQ(got[i].codes[0], static_cast<unsigned char>(label[0]))
              << c.name << " limit " << limit << " #" << i << (from_sparse ? " sparse" : " dense");
          EXPECT_FLOAT_EQ(got[i].score, all[i].score) << c.name << " #" << i;
        }
      }
    }
  }
}

TEST_F(BeamSearchTest, RankedListFollowsMaximumResults) {
  State().scores = LetterScores();
  auto search = MakeSearch(BeamSearchSettings());
  // No results or a negative number of them is not an error: the status is still ok and the ranked
  // list is empty.
  for (int max_results : {0, -1}) {
    SearchRun run = RunSearch(search.get(), max_results);
    ASSERT_TRUE(run.status.ok());
    EXPECT_TRUE(run.ranked.empty()) << max_results;
  }
  SearchRun run = RunSearch(search.get(), 3);
  // There are more than three paths through these segments, so the request for three is met in
  // full, best score first.
  ASSERT_EQ(run.ranked.size(), 3u);
  EXPECT_GE(run.ranked[0].first, run.ranked[1].first);
  EXPECT_GE(run.ranked[1].first, run.ranked[2].first);
}

// ---- Output ----

TEST_F(BeamSearchTest, ExpandedLineBoxes) {
  PixPtr pix = WhitePix(200, 40);
  struct Case {
    const char* name;
    std::vector<float> widths;
    std::vector<float> heights;
    std::vector<std::vector<int>> boxes;
  } cases[] = {
      {"width 1.2", {1.2f}, {}, {{50, 10, 100, 20}, {30, 10, 140, 20}}},
      {"width 1.0 repeats nothing", {1.0f}, {}, {{50, 10, 100, 20}, {50, 10, 100, 20}}},
      {"height 1.5", {}, {1.5f}, {{50, 10, 100, 20}, {50, 0, 100, 40}}},
  };
  // A factor grows the box on both sides by its excess over 1: with 1.2 a width of 100 gains 20 on
  // the left and 20 on the right, so x goes from 50 to 30 and the width to 140. With 1.5 a height
  // of 20 gains 10 above and below and fills the 40 rows. The original box comes first.
  for (const Case& c : cases) {
    BeamSearchSettings s;
    for (float f : c.widths) s.add_alt_box_width_factors(f);
    for (float f : c.heights) s.add_alt_box_height_factors(f);
    auto search = MakeSearch(s);
    BoxPtr box(boxCreate(50, 10, 100, 20));
    BoxaPtr boxes(search->ExpandedLineBoxes(pix.get(), box.get()));
    std::vector<std::vector<int>> got;
    for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
      const BoxGeometry b = GetBoxGeometry(boxes.get(), i);
      got.push_back({b.x, b.y, b.w, b.h});
    }
    // A factor of 1.0 gives the original box (dw = dh = 0) a second time;
    // only grown boxes equal to the original are dropped.
    EXPECT_EQ(got, c.boxes) << c.name;
  }
}

TEST_F(BeamSearchTest, TextClassifierGate) {
  State().scores = LetterScores();
  TextClassifierSettings tc;
  tc.set_classifier_name("FakeTextClassifier");
  BeamSearchSettings s;
  s.set_text_classifier_settings(tc.SerializeAsString());
  s.set_param_48(0.5f);
  auto search = MakeSearch(s);
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  const std::vector<Breakpoint> bps = Breakpoints({0, 10, 20, 30});
  // The limit is 0.5 and the score must exceed it, so 0.5 itself is refused and 0.6 passes.
  for (float score : {0.5f, 0.2f, 0.6f}) {
    State().text_score = score;
    // Starting with two entries shows that a refused line clears the results. The call still
    // returns ok, so a caller learns of the refusal from the empty list and not from the status.
    std::vector<LineBox> results(2);
    ASSERT_TRUE(
        search->Recognize(pix.get(), nullptr, box.get(), &bps, 5, false, nullptr, nullptr, &results)
            .ok());
    if (score > 0.5f) {
      ASSERT_FALSE(results.empty()) << score;
      EXPECT_EQ(results[0].utf8_string(), "abc");
    } else {
      EXPECT_TRUE(results.empty()) << score;
    }
  }
}

// A path of hand-made nodes over the breakpoints, each node one label.
struct Path {
  std::vector<CharNode> nodes;  // root first
  const CharNode* end() const { return &nodes.back(); }
};
// Builds the chain that a finished search would leave behind, one node for each label, with label
// i running from breakpoint i to i + 1. The scores list must be at least as long as the labels.
Path MakePath(const BeamSearchSettings& s, const std::vector<std::vector<int>>& labels,
              const std::vector<float>& scores) {
  Path p;
  // The nodes point to their parents inside this vector. The room for the root and every label is
  // reserved up front, because a reallocation would leave those pointers dangling. For the same
  // reason a Path may be moved but not copied: a copy's parents would still lie in the source.
  p.nodes.reserve(labels.size() + 1);
  CharNode root = CharNode::FromSettings(s);
  root.breakpoint = 0;
  p.nodes.push_back(root);
  for (size_t i = 0; i < labels.size(); ++i) {
    // Each node starts as a copy of its predecessor so that it inherits the totals gathered so
    // far. Parent, breakpoint and label are then replaced, and AugmentScore adds this label's
    // score on top.
    CharNode n = p.nodes.back();
    n.parent = &p.nodes[p.nodes.size() - 1];
    n.breakpoint = static_cast<int>(i) + 1;
    n.scored_char = ScoredChar();
    for (size_t k = 0; k < labels[i].size(); ++k) n.scored_char.codes[k] = labels[i][k];
    n.scored_char.score = scores[i];
    n.AugmentScore(0, scores[i], 1.0f);
    p.nodes.push_back(n);
  }
  return p;
}

TEST_F(BeamSearchTest, BuildLineBoxWords) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> labels;
    std::vector<float> xs;
    std::string text;
    std::vector<std::string> words;
    std::vector<std::vector<int>> word_boxes;  // left, width
  } cases[] = {
      {"two words",
       {{'a'}, {' '}, {'b'}, {'c'}},
       {0, 10, 20, 30, 40},
       "a bc",
       {"a", "bc"},
       {{0, 10}, {20, 20}}},
      {"letter plus space at the right end",
       {{'b'}, {'a', ' '}},
       {0, 10, 30},
       "ba",
       {"ba"},
       {{0, 20}}},
      {"double space breaks once",
       {{'a'}, {' '}, {' '}, {'b'}},
       {0, 10, 20, 30, 40},
       "a  b",
       {"a", "b"},
       {{0, 10}, {30, 10}}},
      {"every node narrower than a pixel", {{'a'}, {'b'}}, {0, 0.2f, 0.4f}, "ab", {}, {}},
  };
  BeamSearchSettings s;
  auto search = MakeSearch(s);
  RecognitionLabels labels;
  BoxPtr box(boxCreate(0, 0, 40, 10));
  // For the label of a letter and a space at the right end, the node runs from 10 to 30 but the
  // word ends at 20, and the space is gone from the text. Two spaces in a row stay in the text yet
  // make one break, with no empty word between. Where each node is under a pixel wide, the text
  // survives and the line has no words.
  for (const Case& c : cases) {
    Path path = MakePath(s, c.labels, std::vector<float>(c.labels.size(), 0.8f));
    // The line is returned as a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<LineBox> line(
        search->BuildLineBox(path.end(), Breakpoints(c.xs), labels, box.get()));
    ASSERT_NE(line, nullptr) << c.name;
    EXPECT_EQ(line->utf8_string(), c.text) << c.name;
    // Every label scores 0.8, so the confidence has to be 0.8 however the labels are averaged or
    // divided into words. The case tests the grouping and not the weighting.
    EXPECT_FLOAT_EQ(line->confidence(), 0.8f) << c.name;
    ASSERT_EQ(line->words_size(), static_cast<int>(c.words.size())) << c.name;
    for (int w = 0; w < line->words_size(); ++w) {
      EXPECT_EQ(line->words(w).utf8_string(), c.words[w]) << c.name;
      EXPECT_EQ(line->words(w).box().left(), c.word_boxes[w][0]) << c.name;
      EXPECT_EQ(line->words(w).box().width(), c.word_boxes[w][1]) << c.name;
      EXPECT_FLOAT_EQ(line->words(w).confidence(), 0.8f) << c.name;
    }
  }
}

TEST_F(BeamSearchTest, BuildLineBoxWordLengthsAndComponents) {
  BeamSearchSettings s;
  // The allowed length applies to the words as they are cut at spaces: of "a", "bc" and "a" only
  // the middle one has two letters, so the other two are left out of the words.
  s.add_positive_values_33(2);
  s.set_mutator_flag(true);
  s.set_param_35(2.0f);
  auto search = MakeSearch(s);
  RecognitionLabels labels;
  BoxPtr box(boxCreate(0, 0, 60, 10));
  Path path =
      MakePath(s, {{'a'}, {' '}, {'b'}, {'c'}, {' '}, {'a'}}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
  std::unique_ptr<LineBox> line(search->BuildLineBox(
      path.end(), Breakpoints({0, 10, 20, 30, 40, 50, 60}), labels, box.get()));
  ASSERT_EQ(line->words_size(), 1);  // only the two-letter word
  EXPECT_EQ(line->words(0).utf8_string(), "bc");
  // Every label scored 0.5 and param_35 is 2, so the confidence is 0.5 * 2 = 1.0. The word, the
  // line and the line's one component must agree on it.
  EXPECT_FLOAT_EQ(line->words(0).confidence(), 1.0f);
  EXPECT_FLOAT_EQ(line->confidence(), 1.0f);
  ASSERT_EQ(line->confidence_components_size(), 1);
  EXPECT_EQ(line->confidence_components(0).type(), 0);
  EXPECT_FLOAT_EQ(line->confidence_components(0).score(), 1.0f);
}

TEST_F(BeamSearchTest, DuplicatesRemovedBeforeMutators) {
  // Two segmentations read "ac": a | c over (10, 30), and a over (0, 20) | c.
  State().scores =
      LetterScores({{{0, 20}, Scores({{kA, 0.9f}})}, {{10, 20}, Scores({{kC, 0.9f}})}});
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  for (bool remove : {false, true}) {
    // Both rounds share the state, so the input recorded in the first round is removed to let the
    // second count exactly one mutator run.
    State().mutator_inputs.clear();
    BeamSearchSettings s;
    s.set_param_30(remove);
    s.add_mutator_settings()->set_mutator_name("RecordingMutator");
    auto search = MakeSearch(s);
    const std::vector<Breakpoint> bps = Breakpoints({0, 10, 20, 30});
    std::vector<LineBox> results;
    ASSERT_TRUE(
        search
            ->Recognize(pix.get(), nullptr, box.get(), &bps, 10, false, nullptr, nullptr, &results)
            .ok());
    ASSERT_EQ(State().mutator_inputs.size(), 1u);
    std::map<std::string, int> seen;
    for (const std::string& t : State().mutator_inputs[0]) ++seen[t];
    // The texts are equal although the paths cut the line at different places, so it is the text
    // that makes two candidates duplicates. Without removal the mutator sees both.
    EXPECT_EQ(seen["ac"], remove ? 1 : 2) << remove;
    EXPECT_EQ(seen["abc"], 1) << remove;
  }
}

TEST_F(BeamSearchTest, AdjustedRunOfEqualConfidenceKeepsFirstPass) {
  State().scores = LetterScores();
  BeamSearchSettings s;
  auto search = MakeSearch(s);
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  BeamSearchContext context;
  context.breakpoints = Breakpoints({0, 10, 20, 30});
  // The first pass supplies a real line with a real confidence, the bar which the adjusted run has
  // to beat.
  std::vector<LineBox> first;
  ASSERT_TRUE(search
                  ->RecognizeFromContext(pix.get(), nullptr, box.get(), &context, 1, nullptr,
                                         nullptr, &first)
                  .ok());
  ASSERT_EQ(first.size(), 1u);
  LineCandidates candidates;
  candidates.emplace_back(new LineBox(first[0]));
  // The text is changed while the confidence stays, so any replacement by the second run, which
  // would read "abc", is visible.
  candidates[0]->set_utf8_string("marker");
  RecognitionLabels labels;
  search->PrepareLabels(&labels);
  TransformedImageRun border;
  // Three rows of white above and below leave left edges and widths alone, and the fake scores
  // depend on nothing else. The second run therefore ends with an equal confidence, which is not
  // enough to replace the first result: the call returns code 13 with an empty message and leaves
  // the candidates alone.
  border.set_white_border_height(3);  // same columns, so the same scores
  const util::Status st = search->RunOnAdjustedPixels(
      pix.get(), nullptr, box.get(), &context, border, labels, 1, nullptr, nullptr, &candidates);
  EXPECT_EQ(st.code(), 13);
  EXPECT_EQ(st.message(), "");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0]->utf8_string(), "marker");

  // A run with no field set changes nothing in the image and is refused with code 3 before any
  // search could repeat the first pass.
  TransformedImageRun nothing;
  const util::Status none = search->RunOnAdjustedPixels(
      pix.get(), nullptr, box.get(), &context, nothing, labels, 1, nullptr, nullptr, &candidates);
  EXPECT_EQ(none.code(), 3);
  EXPECT_EQ(none.message(), "No transform was applied, bailing out.");
  TransformedImageRun too_high;
  // The line is 10 high, so a target height of 11 is refused as well, with the same code. The
  // marker checked at the end shows that neither refusal touched the candidates.
  too_high.set_target_height(11);
  EXPECT_EQ(search
                ->RunOnAdjustedPixels(pix.get(), nullptr, box.get(), &context, too_high, labels, 1,
                                      nullptr, nullptr, &candidates)
                .code(),
            3);
  EXPECT_EQ(candidates[0]->utf8_string(), "marker");
}

TEST_F(BeamSearchTest, RecognizeFromPrecomputedContextMatchesLineSearch) {
  State().scores = LetterScores();
  BeamSearchSettings s;
  auto search = MakeSearch(s);
  PixPtr pix = WhitePix(40, 10);
  BoxPtr box(boxCreate(0, 0, 40, 10));
  const std::vector<Breakpoint> bps = Breakpoints({0, 10, 20, 30});
  std::vector<LineBox> direct;
  ASSERT_TRUE(
      search->Recognize(pix.get(), nullptr, box.get(), &bps, 3, false, nullptr, nullptr, &direct)
          .ok());
  // The steps have an order: breakpoints first, then the segments built from them, then the
  // classification that fills the scores, and last the search. The context does not own
  // line_image, so pix has to stay alive through all of them.
  BeamSearchContext context;
  context.breakpoints = bps;
  context.use_precomputed_scores = true;
  context.line_image = pix.get();
  search->BuildSegments(bps, 0, 10, 40, 10, context.boxes.get(), &context.segment_indices, 0.1f);
  search->ClassifyAllSamples(1, {&context});
  // One score list for each box, because the position of a box is its segment index in both.
  ASSERT_EQ(context.sparse_scores.size(), static_cast<size_t>(boxaGetCount(context.boxes.get())));
  std::vector<LineBox> from_context;
  ASSERT_TRUE(search
                  ->RecognizeFromContext(pix.get(), nullptr, box.get(), &context, 3, nullptr,
                                         nullptr, &from_context)
                  .ok());
  ASSERT_EQ(direct.size(), from_context.size());
  for (size_t i = 0; i < direct.size(); ++i) {
    // Scoring in advance must not change the outcome: the same lines in the same order and with
    // the same confidence as a search that classifies on its own.
    EXPECT_EQ(direct[i].utf8_string(), from_context[i].utf8_string());
    EXPECT_FLOAT_EQ(direct[i].confidence(), from_context[i].confidence());
  }
  // The context's scores are used as they are: the classifier, which would
  // now read the two-gap segment as "c", is not asked again.
  State().scores = LetterScores({{{0, 20}, Scores({{kC, 0.95f}})}});
  std::vector<LineBox> again;
  ASSERT_TRUE(search
                  ->RecognizeFromContext(pix.get(), nullptr, box.get(), &context, 3, nullptr,
                                         nullptr, &again)
                  .ok());
  EXPECT_EQ(again[0].utf8_string(), "abc");
}

// ---- Batch classification ----

// A context with `n` single-gap segments of width 10 (and no others).
std::unique_ptr<BeamSearchContext> ContextWithSegments(int n) {
  // Box i belongs to the pair (i, i + 1), so map and boxes agree by position, and n segments need
  // n + 1 breakpoints. L_INSERT passes each new box to the list, which frees it.
  auto c = std::make_unique<BeamSearchContext>();
  c->breakpoints.resize(n + 1);
  for (int i = 0; i <= n; ++i) c->breakpoints[i].set_x(10.0f * i);
  for (int i = 0; i < n; ++i) {
    c->segment_indices[{i, i + 1}] = i;
    boxaAddBox(c->boxes.get(), boxCreate(10 * i, 0, 10, 10), L_INSERT);
  }
  return c;
}

TEST_F(BeamSearchTest, BinsBalanceSegmentCounts) {
  std::vector<std::unique_ptr<BeamSearchContext>> owned;
  std::vector<BeamSearchContext*> contexts;
  for (int n : {7, 3, 10, 6}) {
    owned.push_back(ContextWithSegments(n));
    contexts.push_back(owned.back().get());
  }
  auto count = [](const std::vector<BeamSearchContext*>& bin) {
    std::vector<int> v;
    for (auto* c : bin) v.push_back(boxaGetCount(c->boxes.get()));
    return v;
  };
  // The largest contexts are placed first, each into the bin with the fewest segments so far: 10
  // goes to the first bin and 7 to the second, 6 joins the 7, and 3 joins the 10. Both bins end up
  // with 13.
  auto bins = BeamSearch::BinContexts(2, contexts);
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(count(bins[0]), (std::vector<int>{10, 3}));
  EXPECT_EQ(count(bins[1]), (std::vector<int>{7, 6}));
  // Zero threads still give one bin, and with more threads than contexts there is one bin for each
  // context instead of empty ones.
  EXPECT_EQ(BeamSearch::BinContexts(0, contexts).size(), 1u);
  EXPECT_EQ(BeamSearch::BinContexts(8, contexts).size(), 4u);
}

TEST_F(BeamSearchTest, ThreadsOfBatchClassification) {
  State().scores = LetterScores();
  for (int threads : {0, 1, 2}) {
    for (bool cascade : {false, true}) {
      // The loop runs six combinations within one test, so the recorded thread ids have to be
      // cleared each time. Reset also puts back the default scores, which is why the scores are
      // set after it.
      State().Reset();
      // Poor single-gap scores, so the cascade has multi-gap work.
      State().scores = [](int, int) { return Scores({{kA, 0.3f}}); };
      BeamSearchSettings s;
      // At 0.5 the single gaps, which score 0.3, count as poor and a second pass follows for the
      // wider segments. At 0 there is no cascade and one pass does all the work.
      s.set_param_49(cascade ? 0.5f : 0.0f);
      auto search = MakeSearch(s);
      std::vector<std::unique_ptr<BeamSearchContext>> owned;
      std::vector<BeamSearchContext*> contexts;
      for (int i = 0; i < 2; ++i) {
        owned.emplace_back(new BeamSearchContext);
        search->BuildSegments(Breakpoints({0, 10, 20, 30}), 0, 10, 40, 10,
                              owned.back()->boxes.get(), &owned.back()->segment_indices, 0.1f);
        contexts.push_back(owned.back().get());
      }
      search->ClassifyAllSamples(threads, contexts);
      // One call per bin and pass. On one thread the first pass runs on the
      // calling thread and the cascade's pass on a pool; on two, the calling
      // thread takes a bin of each pass and shares the other with a worker
      // (which of them gets it is a race).
      const auto& ids = State().context_call_threads;
      const bool one_thread = threads <= 1;
      // The two contexts fill at most two bins, so a pass makes one call on one thread and two
      // calls on two.
      const size_t per_pass = one_thread ? 1 : 2;
      ASSERT_EQ(ids.size(), per_pass * (cascade ? 2 : 1)) << threads << " " << cascade;
      for (size_t pass = 0; pass * per_pass < ids.size(); ++pass) {
        // The ids are recorded in order of the calls, and the second pass starts after the first
        // is complete. The list can thus be cut into equal slices, one for each pass, although the
        // order within a slice may vary.
        const auto first = ids.begin() + pass * per_pass;
        const auto on_caller = std::count(first, first + per_pass, std::this_thread::get_id());
        if (one_thread) {
          EXPECT_EQ(on_caller, pass == 0 ? 1 : 0) << threads << " " << cascade << " pass " << pass;
        } else {
          EXPECT_GE(on_caller, 1) << threads << " " << cascade << " pass " << pass;
        }
      }
    }
  }
}

TEST_F(BeamSearchTest, CascadeActivatesMultiGapSegmentsOverPoorParts) {
  struct Case {
    const char* name;
    std::vector<float> part_scores;  // of the single gaps (0,1), (1,2), (2,3)
    bool only_noise_in_second;
    bool activated;  // the three-gap segment (0, 3)
  } cases[] = {
      {"0.9 and 0.4 under 0.5", {0.9f, 0.4f, 0.9f}, false, true},
      {"0.9 and 0.6", {0.9f, 0.6f, 0.9f}, false, false},
      {"a part with only class 0", {0.9f, 0.9f, 0.9f}, true, true},
  };
  for (const Case& c : cases) {
    State().Reset();
    // The position of a single gap picks its score: x 10 gives part_scores[1]. Wider boxes read b
    // at 0.7, which shows up in the results only if the segment was classified.
    State().scores = [&c](int x, int w) {
      if (w != 10) return Scores({{kB, 0.7f}});
      if (c.only_noise_in_second && x == 10) return Scores({{kNoise, 0.8f}});
      return Scores({{kA, c.part_scores[x / 10]}});
    };
    BeamSearchSettings s;
    s.set_param_49(0.5f);
    auto search = MakeSearch(s);
    BeamSearchContext context;
    context.breakpoints = Breakpoints({0, 10, 20, 30});
    // BuildSegments has to fill the context before ClassifyAllSamples, which decides from the
    // boxes and the segment map what goes into the first pass and what waits for the second.
    search->BuildSegments(context.breakpoints, 0, 10, 40, 10, context.boxes.get(),
                          &context.segment_indices, 0.1f);
    search->ClassifyAllSamples(1, {&context});
    const int three_gap = context.segment_indices.at({0, 3});
    // A score of 0.4 at x 10 lies under the limit of 0.5 and activates the segment (0, 3), while
    // 0.6 does not. A noise score of 0.8 is no reading at all, so it counts as poor however high
    // it is. The active bit and a filled score list must go together here.
    EXPECT_EQ(context.active_samples[three_gap], c.activated) << c.name;
    EXPECT_EQ(!context.sparse_scores[three_gap].empty(), c.activated) << c.name;
    // Single-gap segments are classified in the first pass either way.
    EXPECT_FALSE(context.sparse_scores[context.segment_indices.at({0, 1})].empty()) << c.name;
    if (c.only_noise_in_second) {
      // Every multi-gap segment over the noise part is activated.
      EXPECT_TRUE(context.active_samples[context.segment_indices.at({1, 3})]) << c.name;
    }
  }
}

// Breakpoints at `xs` as the cut segmenter marks them: the inner ones with
// the paper between the boxes they part, `gaps[i - 1]` pixels wide at
// breakpoint i.
std::vector<Breakpoint> Pieces(std::vector<float> xs, std::vector<float> gaps) {
  std::vector<Breakpoint> out = Breakpoints(xs);
  // The first and last breakpoint get no gap, and a list of gaps that is too short leaves the
  // remaining inner ones unmarked as well. A gap is centred on its breakpoint: 3 pixels at x 20
  // run from 18.5 to 21.5.
  for (size_t i = 1; i + 1 < out.size() && i - 1 < gaps.size(); ++i) {
    out[i].set_gap_start(xs[i] - 0.5f * gaps[i - 1]);
    out[i].set_gap_end(xs[i] + 0.5f * gaps[i - 1]);
  }
  return out;
}

// Pieces that touch (under a pixel of paper between them) make one more
// segment of up to three of them, within the line's height, over no word
// space, beyond the spans the settings allow.
TEST_F(BeamSearchTest, TouchingPiecesMakeOneMoreSegment) {
  using Spans = std::vector<std::pair<int, int>>;
  const Spans singles = {{0, 1}, {1, 2}, {2, 3}};
  struct Case {
    const char* name;
    std::vector<float> xs, gaps;
    int space_at;  // a breakpoint flagged is_space, or -1
    int line_height;
    Spans joined;  // the segments beyond the single gaps
  } cases[] = {
      {"three touching pieces", {0, 10, 20, 30}, {0, 0.5f}, -1, 40, {{0, 2}, {0, 3}, {1, 3}}},
      {"a pixel of paper parts glyphs", {0, 10, 20, 30}, {0, 1}, -1, 40, {{0, 2}}},
      // Only the wide boxes of the glyphs before the space and at the end
      // (GlyphsBeforeWordSpacesGetWideBoxes).
      {"over a word space", {0, 10, 20, 30}, {0, 0}, 2, 40, {{1, 0}, {3, 2}}},
      {"wider than the line is high", {0, 10, 20, 30}, {0, 0}, -1, 25, {{0, 2}, {1, 3}}},
      {"no more than three",
       {0, 10, 20, 30, 40},
       {0, 0, 0},
       -1,
       50,
       {{0, 2}, {0, 3}, {1, 3}, {1, 4}, {2, 4}}},
      {"breakpoints without gaps (a request's)", {0, 10, 20, 30}, {}, -1, 40, {}},
  };
  for (const Case& c : cases) {
    BeamSearchSettings s;
    // With single gaps as the configured limit, any longer segment in the result comes from the
    // rule about touching pieces.
    s.set_max_breakpoints_in_segment(0);
    auto search = MakeSearch(s);
    std::vector<Breakpoint> bps = Pieces(c.xs, c.gaps);
    Spans want(singles);
    // The common list covers three gaps; this adds the single gap (3, 4) for the case with five
    // breakpoints.
    for (int i = 3; i + 1 < static_cast<int>(c.xs.size()); ++i) want.push_back({i, i + 1});
    if (c.space_at >= 0) bps[c.space_at].set_is_space(true);
    want.insert(want.end(), c.joined.begin(), c.joined.end());
    // The map returns its pairs in ascending order, in which a reversed pair such as (1, 0) falls
    // between the others, so the joined list has to be sorted in the same way.
    std::sort(want.begin(), want.end());
    BoxaPtr boxes(boxaCreate(0));
    std::map<std::pair<int32_t, int32_t>, int32_t> indices;
    search->BuildSegments(bps, 0, c.line_height, 100, c.line_height, boxes.get(), &indices,
                          1.0f / c.line_height);
    Spans got;
    for (const auto& e : indices) got.push_back(e.first);
    EXPECT_EQ(got, want) << c.name;
  }
}

// On the engine's road (a context of precomputed scores, whose first pass
// classifies single gaps only) the span of touching pieces is classified only
// where one of its pieces reads as no glyph with at least 0.5, and searched
// only where it reads as a glyph with at least 0.8 that none of its pieces
// reads well already; the line then reads the glyph whole, beside the
// pieces of the first pass. A line read without a context keeps to the
// same rule.
TEST_F(BeamSearchTest, TouchingPiecesReadWholeWhereAPieceReadsPoorly) {
  struct Case {
    const char* name;
    std::vector<float> whole;  // the span's scores
    float first_piece;         // the score of piece (0, 1) as "a"; 0: noise
    bool classified, searched;
    const char* text;
  } cases[] = {
      {"a poor piece", Scores({{kC, 0.95f}}), 0.3f, true, true, "ca"},
      {"only noise in the piece", Scores({{kC, 0.95f}}), 0.0f, true, true, "ca"},
      {"both pieces read well", Scores({{kC, 0.95f}}), 0.6f, false, false, "aba"},
      {"the span reads as no glyph surely", Scores({{kC, 0.7f}}), 0.3f, true, false, "aba"},
      {"a piece reads as the span's glyph", Scores({{kB, 0.95f}}), 0.3f, true, false, "aba"},
  };
  for (const Case& c : cases) {
    State().Reset();
    // The span from 0 to 20 and its two pieces can be told apart by left edge and width. The
    // pieces read a and b, and the glyph after the gap reads a, so "aba" means the pieces won and
    // "ca" means the span did.
    State().scores = [&c](int x, int w) {
      if (x == 0 && w == 20) return c.whole;
      if (x == 0 && w == 10) {
        return c.first_piece > 0 ? Scores({{kA, c.first_piece}}) : Scores({{kNoise, 0.9f}});
      }
      if (x == 10 && w == 10) return Scores({{kB, 0.9f}});
      if (x == 20 && w == 10) return Scores({{kA, 0.9f}});
      return Scores({{kNoise, 0.99f}});
    };
    BeamSearchSettings s;
    s.set_max_breakpoints_in_segment(0);
    auto search = MakeSearch(s);
    PixPtr pix = WhitePix(40, 20);
    BoxPtr box(boxCreate(0, 0, 40, 20));
    BeamSearchContext context;
    // Pieces (0, 1) and (1, 2) touch; a gap of paper parts (2, 3).
    context.breakpoints = Pieces({0, 10, 20, 30}, {0, 3});
    context.use_precomputed_scores = true;
    context.line_image = pix.get();
    search->BuildSegments(context.breakpoints, 0, 20, 40, 20, context.boxes.get(),
                          &context.segment_indices, 0.05f);
    search->ClassifyAllSamples(1, {&context});
    // The paper of 3 pixels at x 20 parts the third piece, so (0, 2) is the one joined span here.
    // The lookup with at throws if it was not built.
    const int joined = context.segment_indices.at({0, 2});
    EXPECT_EQ(!context.sparse_scores[joined].empty(), c.classified) << c.name;
    // After classification the active bit says whether the search may use the segment. Scores can
    // be present with the bit cleared: a span reading c at 0.7 stays under 0.8, and one reading b
    // at 0.95 adds nothing when the piece at x 10 already reads b at 0.9.
    EXPECT_EQ(context.active_samples[joined], c.searched) << c.name;
    std::vector<LineBox> lines;
    ASSERT_TRUE(search
                    ->RecognizeFromContext(pix.get(), nullptr, box.get(), &context, 1, nullptr,
                                           nullptr, &lines)
                    .ok())
        << c.name;
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0].utf8_string(), c.text) << c.name;
    // Read without a context, every segment classified: the same rule.
    std::vector<LineBox> direct;
    ASSERT_TRUE(search
                    ->Recognize(pix.get(), nullptr, box.get(), &context.breakpoints, 1, false,
                                nullptr, nullptr, &direct)
                    .ok())
        << c.name;
    ASSERT_FALSE(direct.empty()) << c.name;
    EXPECT_EQ(direct[0].utf8_string(), c.text) << c.name << " (without a context)";
  }
}

// Collects log lines for as long as the object lives. It registers itself on construction and
// unregisters on destruction, so the logger does not keep a pointer to a dead sink.
class VerboseLines : public base_logging::LogSink {
 public:
  VerboseLines() { base_logging::AddLogSink(this); }
  ~VerboseLines() override { base_logging::RemoveLogSink(this); }
  void Send(const base_logging::LogMessageData& data) override {
    // Log lines can come from several threads. The text is copied by its length, so the stored
    // line does not depend on the message buffer after Send returns.
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(data.message, data.message_length);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(BeamSearchTest, NoContextWithBoxesGivesOneEmptyBin) {
  // Turns on verbose level 1 for beam_search, without which the line looked for below would not be
  // logged. It is switched off again right after the call so that other tests run without it.
  base_logging::ParseVModule("vmodule", "beam_search=1");
  auto search = MakeSearch(BeamSearchSettings());
  BeamSearchContext empty;
  // The sink has to exist before the classification, because lines logged earlier do not reach it.
  VerboseLines log;
  search->ClassifyAllSamples(4, {&empty});
  base_logging::ParseVModule("vmodule", "");
  // A context with no boxes is left out of the bins, yet one bin remains even though four threads
  // were asked for. The classifier is thus called once with an empty list and has to accept it.
  ASSERT_EQ(State().context_call_sizes, (std::vector<size_t>{0}));
  bool found = false;
  // Searching backwards from position 0 can match at the start alone, so this tests the beginning
  // of the line and ignores what follows the count.
  for (const std::string& l : log.lines) found |= l.rfind("Total samples 0 ", 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
