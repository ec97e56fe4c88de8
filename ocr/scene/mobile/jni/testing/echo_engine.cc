/*
 * Stands in for a real recogniser by answering each request with lines built from the given boxes
 * and checksums of the pixels beneath them. The settings text is searched once, in the
 * constructor, and fixes how that engine behaves for life. Two separate waits let a test control
 * timing: one process-wide gate holds constructions, while a mutex and condition variable in each
 * engine hold recognitions. The hull and sum functions are visible outside, so a test can compute
 * its expected values with the same code.
 */
#include "ocr/scene/mobile/jni/testing/echo_engine.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

std::atomic<int> engines_created{0};

// Constructions held by "echo:hold_init" wait here until released.
struct InitGate {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool open = false;
};
// Allocated once and never destroyed, so the gate stays usable by threads still running at process
// exit.
InitGate& Gate() {
  static InitGate* const gate = new InitGate;
  return *gate;
}

std::string HullSum(const Pix* pix, const BoundingBox& box) {
  BoundingBox hull = EchoPixelHull(box);
  return std::to_string(EchoPixelSum(pix, hull.left(), hull.top(), hull.width(), hull.height()));
}

class EchoEngine : public OcrEngine {
 public:
  explicit EchoEngine(const OcrEngineSettings& settings)
      : fail_init_(settings.engine_settings().find("echo:fail_init") != std::string::npos),
        block_(settings.engine_settings().find("echo:block") != std::string::npos) {
    // The wait gives up the mutex, so several constructions can be held at once. With two held,
    // the first to leave brings the count to 1 and keeps the gate open; the second brings it to 0
    // and closes it.
    if (settings.engine_settings().find("echo:hold_init") != std::string::npos) {
      InitGate& gate = Gate();
      std::unique_lock<std::mutex> lock(gate.mu);
      ++gate.waiting;
      // EchoAwaitHeldInit sleeps on the same condition variable, so the new count must be
      // announced before this thread waits.
      gate.cv.notify_all();
      gate.cv.wait(lock, [&] { return gate.open; });
      // The last one let go closes the gate for the next.
      if (--gate.waiting == 0) gate.open = false;
    }
    // Counted after the hold, so a construction still waiting is not yet included.
    ++engines_created;
  }

  bool IsInitialized() override { return !fail_init_; }

  bool OcrBoxedPix(Pix* pix, Pix*, Box*, void*, const std::vector<i18n::languages::Language>&,
                   const std::vector<DetectionBox>& detections,
                   const std::vector<TextBox>& assist_boxes, std::vector<LineBox>* lines,
                   OcrQueryContext* context, OcrEngineMeasurements*) override {
    if (block_) {
      std::unique_lock<std::mutex> lock(mu_);
      // Returns at once if processing is already disabled. The flag is checked again on waking, so
      // enabling processing too soon can leave this call waiting.
      cv_.wait(lock, [this] { return !processing_enabled_; });
      if (context != nullptr) {
        context->meta_results.set_status_code(1);
        context->meta_results.set_status_message("Processing cancelled");
      }
      return false;
    }
    auto add_line = [&](const BoundingBox& box, const std::string& text) {
      // Lines are appended to whatever the caller passed in; the pointer is good only until the
      // next append.
      LineBox* line = &lines->emplace_back();
      *line->mutable_box() = box;
      line->set_utf8_string(text + " sum " + HullSum(pix, box));
      line->set_confidence(1);
    };
    for (size_t i = 0; i < detections.size(); ++i) {
      add_line(detections[i].box(), "det " + std::to_string(i));
      // Only the text is dropped; the box and confidence stay, so later lines keep their
      // positions.
      if (detections[i].script() == "echo:empty") lines->back().clear_utf8_string();
    }
    for (size_t i = 0; i < assist_boxes.size(); ++i) {
      add_line(assist_boxes[i].box(), "assist " + std::to_string(i));
    }
    if (context != nullptr) {
      const int w = pixGetWidth(pix), h = pixGetHeight(pix);
      context->meta_results.set_status_code(0);
      context->meta_results.set_status_message("echo " + std::to_string(w) + "x" +
                                               std::to_string(h) + " sum " +
                                               std::to_string(EchoPixelSum(pix, 0, 0, w, h)));
    }
    return true;
  }

  util::Status DetectTextLines(Pix* pix, Box*, const std::vector<DetectionBox>&,
                               std::vector<DetectionBox>* out) override {
    DetectionBox* d = &out->emplace_back();
    d->mutable_box()->set_left(0);
    d->mutable_box()->set_top(0);
    d->mutable_box()->set_width(pixGetWidth(pix));
    d->mutable_box()->set_height(pixGetHeight(pix));
    return util::Status();
  }

  bool ApplyCorrections(const std::vector<TextBox>& corrections, std::vector<LineBox>* lines,
                        OcrEngineMeasurements*) override {
    // Corrections pair with lines by index and the shorter list sets the limit: three corrections
    // for two lines change both lines and ignore the third.
    for (size_t i = 0; i < corrections.size() && i < lines->size(); ++i) {
      (*lines)[i].set_utf8_string(corrections[i].text());
    }
    return true;
  }

  const std::vector<std::string>& GetSupportedLanguages() override {
    static const std::vector<std::string>* const languages = new std::vector<std::string>{"en"};
    return *languages;
  }

  void StartEngineStats() override { stats_on_ = true; }
  void StopEngineStats() override { stats_on_ = false; }
  bool GetEngineStats(OcrEngineMeasurements* stats) override {
    if (!stats_on_) return false;
    stats->set_runs(1);
    return true;
  }
  int GetNumThreads() override { return threads_; }
  void SetNumThreads(int n) override { threads_ = n; }
  int GetDetectorMaxImageSize() override { return max_size_; }
  void SetDetectorMaxImageSize(int n) override { max_size_ = n; }
  void SetEnableProcessing(bool enabled) override {
    std::lock_guard<std::mutex> lock(mu_);
    processing_enabled_ = enabled;
    cv_.notify_all();
  }
  void GetComputeResourcePreferences(ComputeResourcePreferences* prefs) override {
    *prefs = prefs_;
  }
  void SetComputeResourcePreferences(const ComputeResourcePreferences& prefs) override {
    prefs_ = prefs;
  }
  int AcquireWakelock() override { return 7; }
  int ReleaseWakelock() override { return 8; }

 private:
  const bool fail_init_;
  const bool block_;
  // Guards processing_enabled_, which one thread changes while another may be waiting in
  // OcrBoxedPix.
  std::mutex mu_;
  std::condition_variable cv_;
  bool processing_enabled_ = true;
  bool stats_on_ = false;
  int threads_ = 1;
  int max_size_ = 0;
  ComputeResourcePreferences prefs_;
};

OcrEngine* NewEchoEngine(const OcrEngineSettings& settings) { return new EchoEngine(settings); }

const registration::Registrant<OcrEngine, const OcrEngineSettings&> kEchoEngineRegistrant(
    "LexigramEngine", __FILE__, &NewEchoEngine);

}  // namespace

int EchoEnginesCreated() { return engines_created.load(); }

void EchoAwaitHeldInit() {
  InitGate& gate = Gate();
  std::unique_lock<std::mutex> lock(gate.mu);
  gate.cv.wait(lock, [&] { return gate.waiting > 0; });
}

// Call EchoAwaitHeldInit first: with nothing held, the gate stays open and the next held
// construction passes straight through, closing it behind itself.
void EchoReleaseHeldInits() {
  InitGate& gate = Gate();
  std::lock_guard<std::mutex> lock(gate.mu);
  gate.open = true;
  gate.cv.notify_all();
}

BoundingBox EchoPixelHull(const BoundingBox& box) {
  float c[8];
  GetBoundingBoxCorners(box, c);
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (int k = 0; k < 4; ++k) {
    // Corners are inclusive pixel positions, hence the + 1 in the sizes below: x corners 10.2 and
    // 13.9 round to 10 and 14, giving width 5.
    const int64_t x = std::llround(c[2 * k]), y = std::llround(c[2 * k + 1]);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  BoundingBox hull;
  hull.set_left(static_cast<int32_t>(std::clamp<int64_t>(x0, INT32_MIN, INT32_MAX)));
  hull.set_top(static_cast<int32_t>(std::clamp<int64_t>(y0, INT32_MIN, INT32_MAX)));
  // Worked out in 64 bits because far-apart corners overflow 32: from -2000000000 to 2000000000
  // the width is 4000000001, cut to INT32_MAX.
  hull.set_width(static_cast<int32_t>(std::clamp<int64_t>(x1 - x0 + 1, 0, INT32_MAX)));
  hull.set_height(static_cast<int32_t>(std::clamp<int64_t>(y1 - y0 + 1, 0, INT32_MAX)));
  return hull;
}

uint64_t EchoPixelSum(const Pix* pix, int64_t left, int64_t top, int64_t width, int64_t height) {
  // pixGetPixel takes a non-const Pix, though it only reads.
  Pix* p = const_cast<Pix*>(pix);
  const int64_t w = pixGetWidth(p), h = pixGetHeight(p);
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  // Clipping moves the edges, not the size: left -3 and width 5 cover columns 0 and 1. A rectangle
  // wholly outside the image leaves the loops empty and sums to 0.
  const int64_t x1 = std::min(left + width, w), y1 = std::min(top + height, h);
  // Pixel by pixel whatever the depth: the requests hand over grey and
  // colour images alike.
  uint64_t sum = 0;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      l_uint32 value = 0;
      pixGetPixel(p, static_cast<l_int32>(x), static_cast<l_int32>(y), &value);
      sum += value;
    }
  }
  return sum;
}

}  // namespace mobile
}  // namespace scene
}  // namespace ocr
