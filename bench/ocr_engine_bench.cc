// The engine's own cost on the code-font road: a ten-line page read through
// OcrBoxedPix (with its per-stage wall and CPU times from the measurements
// message as counters), against the reference, the same line recognizer
// called directly on the same ten crops.
#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_make_codefont/codefont.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"

namespace {

using ocr::scene::DetectionBox;
using ocr::scene::LineBox;

constexpr int kLines = 10;

// Owns pix through its destructor, so a copy would destroy the same image twice; the page is
// therefore handed out by reference only.
struct Page {
  Pix* pix = nullptr;
  std::vector<DetectionBox> detections;
  ~Page() { pixDestroy(&pix); }
};

// Draws the page once and keeps it for the whole process. Each detection box covers exactly the
// rendered line it was made from, so no text detector is needed.
const Page& TenLinePage() {
  static Page* page = [] {
    auto* p = new Page;
    const char* texts[kLines] = {"hello world",  "code font 42",    "abc xyz 0123456789",
                                 "the quick",    "brown fox jumps", "over the lazy dog",
                                 "line seven 7", "eight and nine",  "benchmark page",
                                 "last line 10"};
    // Ten lines at a pitch of 30 plus a margin of 10 give a height of 310; line i starts at y = 10
    // + 30 * i, so the last one is at 280.
    p->pix = pixCreate(240, 30 * kLines + 10, 8);
    // Setting all bits makes an 8-bit page white.
    pixSetAll(p->pix);
    for (int i = 0; i < kLines; ++i) {
      Pix* line = ocr::codefont::RenderLine(texts[i], nullptr);
      const int x = 8, y = 10 + 30 * i, w = pixGetWidth(line);
      pixRasterop(p->pix, x, y, w, ocr::codefont::kHeight, PIX_SRC, line, 0, 0);
      // The raster operation has copied the pixels, so the line image can go.
      pixDestroy(&line);
      DetectionBox d;
      d.mutable_box()->set_left(x);
      d.mutable_box()->set_top(y);
      d.mutable_box()->set_width(w);
      d.mutable_box()->set_height(ocr::codefont::kHeight);
      d.mutable_box()->set_angle(0);
      d.set_confidence(1);
      p->detections.push_back(d);
    }
    return p;
  }();
  return *page;
}

// These are process-wide settings, so both the engine benchmark and DirectReader call this before
// creating anything that may read them.
void UseCodefontDir() {
  FLAGS_word_segmenter_data_dir = CODEFONT_DIR;
  FLAGS_text_detector_data_dir = CODEFONT_DIR;
  assist_data_dir = CODEFONT_DIR;
}

// A file that cannot be read gives an empty string and no error; callers find out by checking the
// engine or recognizer they tried to create from it.
std::string Read(const std::string& name) {
  std::string bytes;
  if (!file::GetContents(std::string(CODEFONT_DIR) + "/" + name, &bytes, file::Defaults()).ok()) {
    bytes.clear();
  }
  return bytes;
}

// Reference: the line recognizer alone over the crops the engine cuts (the
// detection boxes themselves, its crop margins being 0).
class DirectReader {
 public:
  DirectReader() {
    UseCodefontDir();
    recognizer_ =
        ocr::scene::CreateWordRecognizer("TesselLstmRecognizer", Read("line_rec.bin"), &manager_);
    const Page& page = TenLinePage();
    for (const DetectionBox& d : page.detections) {
      Box* region = boxCreate(d.box().left(), d.box().top(), d.box().width(), d.box().height());
      // The clip is a new image owned by crops_ and released in the destructor.
      crops_.push_back(pixClipRectangle(page.pix, region, nullptr));
      boxDestroy(&region);
      // Recognize gets the crop, not the page, so its box starts at 0, 0.
      boxes_.push_back(boxCreate(0, 0, d.box().width(), d.box().height()));
    }
  }
  ~DirectReader() {
    for (Pix* p : crops_) pixDestroy(&p);
    for (Box* b : boxes_) boxDestroy(&b);
  }
  bool ok() const { return recognizer_ != nullptr; }
  // Reads the ten crops; the number of lines read.
  size_t ReadPage() {
    size_t read = 0;
    for (size_t i = 0; i < crops_.size(); ++i) {
      // A fresh vector for each crop makes results.size() the count for that crop alone.
      std::vector<LineBox> results;
      recognizer_->Recognize(crops_[i], nullptr, boxes_[i], nullptr, 1, false, nullptr, &languages_,
                             &results);
      read += results.size();
      benchmark::DoNotOptimize(results.data());
    }
    return read;
  }

 private:
  // Declared ahead of recognizer_, which is created with its address: members are destroyed in
  // reverse order, so the manager outlives the recognizer.
  ocr::scene::ComputeResourceManager manager_;
  std::unique_ptr<ocr::scene::WordRecognizer> recognizer_;
  std::vector<Pix*> crops_;
  std::vector<Box*> boxes_;
  const std::vector<int> languages_;
};

void BM_EnginePage(benchmark::State& state) {
  CycleTimer::InitConstantsOnce();
  UseCodefontDir();
  auto engine =
      ocr::scene::OcrEngine::Create("LexigramEngine", Read("tessel_lstm_engine_0.7.bincfg"));
  if (engine == nullptr || !engine->IsInitialized()) {
    state.SkipWithError("no code-font engine");
    return;
  }
  const Page& page = TenLinePage();
  // One message is passed to every call, and the sums are divided by its runs() below to give
  // figures per page.
  ocr::scene::OcrEngineMeasurements total;
  size_t lines_read = 0;
  for (auto _ : state) {
    std::vector<LineBox> lines;
    engine->OcrBoxedPix(page.pix, nullptr, nullptr, nullptr, {}, page.detections, {}, &lines,
                        nullptr, &total);
    lines_read = lines.size();
    benchmark::DoNotOptimize(lines.data());
  }
  // Only the last iteration's count is tested; a page that does not give ten lines marks the
  // benchmark as failed, so its time is not taken for a valid one.
  if (lines_read != kLines) state.SkipWithError("the page was not read");
  // Falls back to 1 so that the divisions below stay defined when no run was recorded.
  const double runs = total.runs() > 0 ? total.runs() : 1;
  // A plain counter is shown as given, so the division by runs has to happen here.
  auto ms = [&](float v) { return benchmark::Counter(v / runs); };
  state.counters["detect_ms"] = ms(total.detection_time_ms());
  state.counters["filter_ms"] = ms(total.filter_time_ms());
  state.counters["segment_ms"] = ms(total.segmentation_time_ms());
  state.counters["classify_ms"] = ms(total.classification_time_ms());
  state.counters["decode_ms"] = ms(total.decoding_time_ms());
  state.counters["recog_ms"] = ms(total.recognition_time_ms());
  state.counters["postproc_ms"] = ms(total.postproc_time_ms());
  state.counters["total_ms"] = ms(total.total_time_ms());
  state.counters["total_cpu_ms"] = ms(total.total_cpu_time_ms());
  state.counters["recog_cpu_ms"] = ms(total.recognition_cpu_time_ms());
  // The reference over as many pages, timed here too, so that the ratio of
  // the engine's wall time per page to the recognizer's is one figure.
  DirectReader reader;
  // This follows the timed loop, so it does not add to the benchmark's own time. Without a
  // recognizer the two comparison counters are simply absent.
  if (reader.ok()) {
    const int64_t start = CycleTimer::Now();
    // Uses the engine's iteration count, so both averages cover the same number of pages.
    for (int64_t i = 0; i < state.iterations(); ++i) reader.ReadPage();
    const double direct_ms = static_cast<double>(CycleTimer::Now() - start) *
                             CycleTimer::ms_per_cycle() / static_cast<double>(state.iterations());
    state.counters["direct_ms"] = direct_ms;
    // Engine milliseconds per page over direct milliseconds per page: a total of 500 over 100 runs
    // is 5, and against a direct 4 the ratio is 1.25. Anything above 1 is what the engine adds
    // around the recognizer.
    state.counters["engine_vs_direct"] = total.total_time_ms() / runs / direct_ms;
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_EnginePage)->Unit(benchmark::kMicrosecond);

void BM_LineRecognizerOnCrops(benchmark::State& state) {
  // Loading the model and cutting the crops happen here, outside the timed loop.
  DirectReader reader;
  if (!reader.ok()) {
    state.SkipWithError("no code-font recognizer");
    return;
  }
  size_t read = 0;
  for (auto _ : state) read = reader.ReadPage();
  if (read != kLines) state.SkipWithError("the crops were not read");
  // Items are lines, as in the engine benchmark, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LineRecognizerOnCrops)->Unit(benchmark::kMicrosecond);

}  // namespace
