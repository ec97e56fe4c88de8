/*
 * Lets engine tests script what a recognizer, a detector, a word segmenter and a text classifier
 * answer, and check afterwards how they were called. Each double parses its settings in its
 * constructor, answers from the parsed fields and writes to process-wide records guarded by Mu().
 * The free functions at the end read those records under the same mutex, and ClearCalls empties
 * them between tests. The latch is separate state with its own mutex: a recognizer call can stop
 * in it while the test acts, and LatchReset arms it again.
 */
#include "ocr/scene/engine/testing/engine_test_doubles.h"

#include <leptonica/allheaders.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

// Guards the call list, the detector counters, the segmenter maps and the settings map. It is not
// recursive, so code holding it must not call Record or the accessors below. It is never
// destroyed, so a thread still running at process exit can lock it.
std::mutex& Mu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
std::vector<RecognizerCall>& Calls() {
  static auto* calls = new std::vector<RecognizerCall>;
  return *calls;
}
int detector_calls = 0;
int last_detector_depth = 0;
std::map<int, int>& SegmenterCounts() {
  static auto* counts = new std::map<int, int>;
  return *counts;
}
std::map<int, std::set<std::thread::id>>& SegmenterThreadIds() {
  static auto* ids = new std::map<int, std::set<std::thread::id>>;
  return *ids;
}
// By segmenter id and line width: the thread that segmented the line.
std::map<int, std::map<int, std::thread::id>>& SegmenterWidthThreads() {
  static auto* ids = new std::map<int, std::map<int, std::thread::id>>;
  return *ids;
}
// Signalled when a segmenter runs on a thread it had not run on before.
std::condition_variable& SegmenterNewThread() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

std::map<std::string, int>& Settings() {
  static auto* settings = new std::map<std::string, int>;
  return *settings;
}

// Keeps the newest value under each name; doubles with the same id share an entry. Takes Mu()
// itself, so callers must not hold it.
void Record(const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(Mu());
  Settings()[name] = value;
}

// Handshake between a test and a recognizer call. Both flags stay true until LatchReset, so
// neither side misses an event that came before it began to wait.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
};
Latch& TheLatch() {
  static Latch* latch = new Latch;
  return *latch;
}

// Splits at ';', then at the first '=' of each part: "id=3;fail;text=a=b" gives id "3", fail ""
// and text "a=b". A repeated key keeps its last value, and a value cannot contain ';'.
std::map<std::string, std::string> ParsePairs(const std::string& text) {
  std::map<std::string, std::string> out;
  for (absl::string_view part : absl::StrSplit(text, ';', absl::SkipEmpty())) {
    const size_t eq = part.find('=');
    if (eq == absl::string_view::npos) {
      out[std::string(part)] = "";
    } else {
      out[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
    }
  }
  return out;
}

// Gives `dflt` both when the key is missing and when its value is not a number.
float FloatOr(const std::map<std::string, std::string>& m, const std::string& key, float dflt) {
  auto it = m.find(key);
  float v;
  return it != m.end() && absl::SimpleAtof(it->second, &v) ? v : dflt;
}

// Both recognition entry points end in Read. `fail` shows only through IsInitialized; Read does
// not look at it.
class FakeRecognizer : public WordRecognizer {
 public:
  FakeRecognizer(const WordRecognizerSettings& settings, ComputeResourceManager*) {
    const auto pairs = ParsePairs(settings.settings());
    // These four are switched on by the key's presence: "fail=0" acts like "fail".
    fail_ = pairs.count("fail") > 0;
    latch_ = pairs.count("latch") > 0;
    empty_ = pairs.count("empty") > 0;
    incapable_ = pairs.count("incapable") > 0;
    spin_ = static_cast<int>(FloatOr(pairs, "spin", 0));
    id_ = static_cast<int>(FloatOr(pairs, "id", 0));
    status_ = static_cast<int>(FloatOr(pairs, "status", 0));
    conf_ = FloatOr(pairs, "conf", 0.9f);
    threads_ = static_cast<int>(FloatOr(pairs, "threads", 0));
    symbol_conf_ = FloatOr(pairs, "symbol_conf", 0.9f);
    text_ = pairs.count("text") ? pairs.at("text") : "abc";
    if (pairs.count("languages")) {
      // Empty codes are kept: "en,,fr" adds three entries, the middle one empty.
      for (absl::string_view code : absl::StrSplit(pairs.at("languages"), ',')) {
        supported_languages_.emplace_back(code);
      }
    }
  }
  bool IsInitialized() const override { return !fail_; }
  bool CapabilityC() const override {
    Record("capability " + std::to_string(id_), 1);
    return !incapable_;
  }
  // May be called from another thread while Read runs: enabled_ is atomic, and Read checks it in
  // its spin loop and again before answering.
  void SetEnableProcessing(bool enabled) override { enabled_ = enabled; }
  bool enabled() const { return enabled_; }
  int GetNumThreads() const override { return threads_; }
  void SetNumThreads(int n) override {
    threads_ = n;
    Record("recognizer " + std::to_string(id_), n);
  }

  util::Status Recognize(Pix* image, Pix* binary_image, Box* box,
                         const std::vector<Breakpoint>* breakpoints, int max_results, bool flag,
                         void* pass_through, const std::vector<int>* languages,
                         std::vector<LineBox>* results) override {
    return Read(image, binary_image, box, nullptr, results);
  }
  util::Status RecognizeFromContext(Pix* image, Pix* binary_image, Box* box,
                                    BeamSearchContext* context, int max_results, void* pass_through,
                                    const std::vector<int>* languages,
                                    std::vector<LineBox>* results) override {
    return Read(image, binary_image, box, context, results);
  }

 private:
  // The order of steps decides what a test sees. The latch comes first, so a held call is not
  // recorded until its release. Recording comes before the outcome, so cancelled, failing and
  // empty calls are listed too. Cancellation wins over a set status, and that over an empty
  // result; all three leave `results` as it was.
  util::Status Read(Pix* image, Pix* binary, Box* box, BeamSearchContext* context,
                    std::vector<LineBox>* results) {
    if (latch_) {
      // Mu() is not held here, so a test can read the records while this call is stopped. The wait
      // gives up the latch's mutex, which LatchRelease needs.
      Latch& l = TheLatch();
      std::unique_lock<std::mutex> lock(l.mu);
      l.entered = true;
      l.cv.notify_all();
      l.cv.wait(lock, [&] { return l.released; });
    }
    // Reads the switch the way a long model run checks it between steps.
    for (int i = 0; i < spin_ && enabled_.load(); ++i) {
    }
    RecognizerCall call;
    call.id = id_;
    call.depth = pixGetDepth(image);
    call.width = pixGetWidth(image);
    call.height = pixGetHeight(image);
    call.had_binary = binary != nullptr;
    if (context != nullptr) call.breakpoints = context->breakpoints;
    {
      std::lock_guard<std::mutex> lock(Mu());
      Calls().push_back(call);
    }
    if (!enabled_) return util::Status(util::error::CANCELLED, "Processing cancelled");
    if (status_ != 0) return util::Status(status_, "fake failure");
    if (empty_) return util::Status();
    l_int32 x = 0, y = 0, w = pixGetWidth(image), h = pixGetHeight(image);
    if (box != nullptr) boxGetGeometry(box, &x, &y, &w, &h);
    LineBox line;
    *line.mutable_box() = Box4(x, y, w, h);
    line.set_utf8_string(text_);
    line.set_confidence(conf_);
    const std::vector<std::string> words = absl::StrSplit(text_, ' ', absl::SkipEmpty());
    int wx = x;
    // Words share the width evenly and the remainder is dropped: three words on 100 px get 33
    // each. A blank text has no words, hence the guard against dividing by zero; its line is still
    // returned.
    const int word_w = words.empty() ? 0 : w / static_cast<int>(words.size());
    for (const std::string& text : words) {
      WordBox* word = line.add_words();
      *word->mutable_box() = Box4(wx, y, word_w, h);
      word->set_utf8_string(text);
      word->set_confidence(conf_);
      // One symbol per UTF-8 character.
      std::vector<std::string> chars;
      for (char ch : text) {
        // A byte of the form 10xxxxxx continues the character before it: "é" is C3 A9, so C3 opens
        // an entry and A9 joins it.
        if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80 && !chars.empty()) {
          chars.back() += ch;
        } else {
          chars.emplace_back(1, ch);
        }
      }
      const int n = static_cast<int>(chars.size());
      // Multiplying before dividing spreads the rounding: three symbols in a 50 px word start at
      // offsets 0, 16 and 33, each 16 px wide. n is at least 1, as SkipEmpty leaves no empty
      // words.
      for (int i = 0; i < n; ++i) {
        SymbolBox* s = word->add_symbols();
        s->set_code(static_cast<unsigned char>(chars[i][0]));
        *s->mutable_box() = Box4(wx + i * word_w / n, y, word_w / n, h);
        s->set_utf8_string(chars[i]);
        s->set_confidence(symbol_conf_);
      }
      wx += word_w;
    }
    results->push_back(line);
    return util::Status();
  }

  bool fail_ = false, latch_ = false, empty_ = false, incapable_ = false;
  int id_ = 0, status_ = 0, threads_ = 0, spin_ = 0;
  float conf_ = 0.9f, symbol_conf_ = 0.9f;
  std::string text_;
  std::atomic<bool> enabled_{true};
};

// Replays the same answer whatever the image and region, appending to the caller's list. Failing
// calls are counted too.
class FakeTextDetector : public TextDetector {
 public:
  FakeTextDetector(const TextDetectorSettings& settings, ComputeResourceManager*) {
    const std::string& bytes = settings.detector_settings();
    // This prefix alone tells the two formats apart, so "threads" must be the first key:
    // "size=800;threads=2" would be parsed as a serialised message.
    if (bytes.rfind("threads=", 0) == 0) {
      const auto pairs = ParsePairs(bytes);
      threads_ = static_cast<int>(FloatOr(pairs, "threads", 0));
      size_ = static_cast<int>(FloatOr(pairs, "size", 0));
      ok_ = true;
    } else {
      ok_ = answer_.ParseFromString(bytes);
    }
  }
  util::Status Detect(const Pix* image, const Box* region,
                      std::vector<DetectionBox>* detections) override {
    std::lock_guard<std::mutex> lock(Mu());
    ++detector_calls;
    last_detector_depth = pixGetDepth(const_cast<Pix*>(image));
    if (answer_.query_meta_results().status_code() != 0) {
      return util::Status(answer_.query_meta_results().status_code(),
                          answer_.query_meta_results().status_message());
    }
    detections->insert(detections->end(), answer_.detection_boxes().begin(),
                       answer_.detection_boxes().end());
    return util::Status();
  }
  util::Status Detect(const Pix* image, const Box* region, bool,
                      std::vector<DetectionBox>* detections) override {
    return Detect(image, region, detections);
  }
  bool IsInitialized() const override { return ok_; }
  int GetNumThreads() const override { return threads_; }
  void SetNumThreads(int n) override {
    threads_ = n;
    Record("detector", n);
  }
  int GetMaxImageSize() const override { return size_; }
  void SetMaxImageSize(int n) override {
    size_ = n;
    Record("detector size", n);
  }
  util::Status DetexPixImpl(const Pix*, Boxa**, std::vector<float>*, Pixa**) override {
    return util::Status(util::error::UNIMPLEMENTED, "");
  }

 private:
  DetectionBoxes answer_;
  bool ok_ = false;
  int threads_ = 0, size_ = 0;
};

// The middle breakpoint sits at x = id, so a line's breakpoints show which segmenter made them.
// Segment touches the shared records only under Mu(), as calls may overlap.
class FakeWordSegmenter : public WordSegmenter {
 public:
  explicit FakeWordSegmenter(const WordSegmenterSettings& settings) : WordSegmenter(settings) {
    const auto pairs = ParsePairs(settings.segmenter_settings());
    id_ = static_cast<int>(FloatOr(pairs, "id", 0));
    threads_ = static_cast<int>(FloatOr(pairs, "threads", 0));
    reentrant_ = pairs.count("reentrant") > 0;
    meet_ = pairs.count("meet") > 0;
    fail_width_ = static_cast<int>(FloatOr(pairs, "fail_width", -1));
  }
  bool IsReentrant() const override { return reentrant_; }
  int32_t GetNumThreads() const override { return threads_; }
  void SetNumThreads(int32_t n) override {
    threads_ = n;
    Record("segmenter " + std::to_string(id_), n);
  }
  bool Segment(const Pix* pix, const Pix*, const Box*, std::vector<Breakpoint>* out) override {
    {
      std::unique_lock<std::mutex> lock(Mu());
      // std::map keeps this reference valid while other ids are inserted, which can happen during
      // the wait below, when the mutex is given up.
      std::set<std::thread::id>& threads = SegmenterThreadIds()[id_];
      if (threads.insert(std::this_thread::get_id()).second) SegmenterNewThread().notify_all();
      // A later line of the same width replaces the entry, so tests need distinct widths to follow
      // single lines.
      SegmenterWidthThreads()[id_][pixGetWidth(const_cast<Pix*>(pix))] = std::this_thread::get_id();
      // Bounded, so that a road that never reaches a second thread fails
      // its test instead of hanging it.
      if (meet_) {
        // The condition variable serves all ids, so a wake-up may concern another segmenter and
        // the predicate checks this one's set. Once the set holds two threads, later calls pass at
        // once.
        SegmenterNewThread().wait_for(lock, std::chrono::seconds(10),
                                      [&] { return threads.size() >= 2; });
      }
    }
    out->clear();
    const float xs[3] = {0.0f, static_cast<float>(id_),
                         static_cast<float>(pixGetWidth(const_cast<Pix*>(pix)) - 1)};
    for (float x : xs) {
      Breakpoint* b = &out->emplace_back();
      b->set_x(x);
      b->set_confidence(1);
    }
    // Locking again works because the block above has released the mutex. Lines that fail by width
    // are counted as well, and their breakpoints are already filled in.
    std::lock_guard<std::mutex> lock(Mu());
    ++SegmenterCounts()[id_];
    return pixGetWidth(const_cast<Pix*>(pix)) != fail_width_;
  }

 private:
  int id_ = 0, threads_ = 0, fail_width_ = -1;
  bool reentrant_ = false, meet_ = false;
};

// Scores by position, not content: detection i gets row i, whatever the image. With `fail`, the
// scoring calls return before touching their output.
class FakeTextClassifier : public TextClassifier {
 public:
  explicit FakeTextClassifier(const TextClassifierSettings& settings) {
    const auto pairs = ParsePairs(settings.classifier_settings());
    fail_ = pairs.count("fail") > 0;
    threads_ = static_cast<int>(FloatOr(pairs, "threads", 0));
    if (pairs.count("rows")) {
      // "0.9,0.1|0.2" makes the rows {0.9, 0.1} and {0.2}. A value that does not parse is left
      // out, and those after it move up one place.
      for (absl::string_view row : absl::StrSplit(pairs.at("rows"), '|')) {
        std::vector<float>& values = rows_.emplace_back();
        for (absl::string_view v : absl::StrSplit(row, ',')) {
          float f = 0;
          if (absl::SimpleAtof(v, &f)) values.push_back(f);
        }
      }
    }
    initialized_ = true;
  }
  bool ClassifyBoxes(const Pix*, const Boxa*, std::vector<float>*) override { return false; }
  int GetNumThreads() const override { return threads_; }
  void SetNumThreads(int n) override {
    threads_ = n;
    Record("classifier", n);
  }
  bool ScoreDetections(const Pix* pix, std::vector<DetectionBox*>* detections) override {
    if (fail_) return false;
    for (size_t i = 0; i < detections->size(); ++i) {
      const std::vector<float>& row = Row(i);
      (*detections)[i]->set_confidence(row.empty() ? 0.0f : row[0]);
    }
    return true;
  }
  bool ClassifyDetections(const Pix*, const std::vector<const DetectionBox*>& detections,
                          std::vector<float>* scores) override {
    if (fail_) return false;
    scores->clear();
    for (size_t i = 0; i < detections.size(); ++i) {
      scores->push_back(Row(i).empty() ? 0.0f : Row(i)[0]);
    }
    return true;
  }
  bool ClassifyDetectionsPerClass(const Pix*, const std::vector<const DetectionBox*>& detections,
                                  std::vector<std::vector<float>>* scores) override {
    if (fail_) return false;
    scores->clear();
    for (size_t i = 0; i < detections.size(); ++i) scores->push_back(Row(i));
    return true;
  }

 private:
  // With two rows, detection 0 gets row 0 and all later ones row 1. The check for no rows must
  // come first, since size() - 1 would wrap around at zero. The static vector outlives the call,
  // as the returned reference requires.
  const std::vector<float>& Row(size_t i) const {
    static const std::vector<float> empty;
    if (rows_.empty()) return empty;
    return rows_[std::min(i, rows_.size() - 1)];
  }
  bool fail_ = false;
  int threads_ = 0;
  std::vector<std::vector<float>> rows_;
};

constexpr char kHeader[] = "./ocr/scene/engine/testing/engine_test_doubles.h";

}  // namespace

REGISTER_OCR_WORD_RECOGNIZER(FakeRecognizer, kHeader);
REGISTER_TEXT_DETECTOR(FakeTextDetector, kHeader);
REGISTER_WORD_SEGMENTER(FakeWordSegmenter, kHeader);
REGISTER_TEXT_CLASSIFIER(FakeTextClassifier, kHeader);

std::vector<RecognizerCall> RecognizerCalls() {
  std::lock_guard<std::mutex> lock(Mu());
  return Calls();
}

// Empties the records only: the doubles keep their thread counts, and the latch keeps its state.
void ClearCalls() {
  std::lock_guard<std::mutex> lock(Mu());
  Calls().clear();
  detector_calls = 0;
  last_detector_depth = 0;
  SegmenterCounts().clear();
  SegmenterThreadIds().clear();
  SegmenterWidthThreads().clear();
  Settings().clear();
}

int LastSetting(const std::string& name) {
  std::lock_guard<std::mutex> lock(Mu());
  auto it = Settings().find(name);
  return it == Settings().end() ? -1000 : it->second;
}

int DetectorCalls() {
  std::lock_guard<std::mutex> lock(Mu());
  return detector_calls;
}

int LastDetectorDepth() {
  std::lock_guard<std::mutex> lock(Mu());
  return last_detector_depth;
}

int SegmenterLines(int id) {
  std::lock_guard<std::mutex> lock(Mu());
  return SegmenterCounts()[id];
}

std::set<std::thread::id> SegmenterThreads(int id) {
  std::lock_guard<std::mutex> lock(Mu());
  return SegmenterThreadIds()[id];
}

// An unseen id or width gives a default thread id, which equals that of no running thread.
std::thread::id SegmenterThreadOfWidth(int id, int width) {
  std::lock_guard<std::mutex> lock(Mu());
  return SegmenterWidthThreads()[id][width];
}

// Call this once released recognizers have left the latch: a waiter checks `released` again after
// waking and sleeps on if it is false.
void LatchReset() {
  Latch& l = TheLatch();
  std::lock_guard<std::mutex> lock(l.mu);
  l.entered = false;
  l.released = false;
}

void LatchWaitUntilEntered() {
  Latch& l = TheLatch();
  std::unique_lock<std::mutex> lock(l.mu);
  l.cv.wait(lock, [&] { return l.entered; });
}

// Setting the flag under the mutex keeps a recognizer between its check and its sleep from missing
// the wake-up. Tests and recognizers wait on the same variable, hence notify_all.
void LatchRelease() {
  Latch& l = TheLatch();
  std::lock_guard<std::mutex> lock(l.mu);
  l.released = true;
  l.cv.notify_all();
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
