// The main OCR road over the pages the build renders: the engine end to end
// (line detector, segmentation, batch classification, pairwise beam search
// with the language model and word list) against the pairwise beam search
// called directly on the same lines (the engine's own detections, found once
// before timing). Both character error rates, the engine's stage times (wall
// and CPU) and the time ratio are reported as counters.
#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_render_page/page_cer.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"

namespace {

using ocr::scene::DetectionBox;
using ocr::scene::LineBox;

std::string Read(const std::string& name) {
  std::string bytes;
  if (!file::GetContents(std::string(LATIN_DIR) + "/" + name, &bytes, file::Defaults()).ok()) {
    return std::string();
  }
  return bytes;
}

// The pages as the native methods hand them to the engine (32-bit), their
// truth, and the engine's detections of each.
struct Pages {
  std::vector<Pix*> pix;
  std::vector<std::string> truth;
  std::vector<std::vector<DetectionBox>> detections;
};

void UseLatinDir() {
  FLAGS_word_segmenter_data_dir = LATIN_DIR;
  FLAGS_text_detector_data_dir = LATIN_DIR;
  assist_data_dir = LATIN_DIR;
}

std::unique_ptr<ocr::scene::OcrEngine> LatinEngine() {
  UseLatinDir();
  return ocr::scene::OcrEngine::Create("LexigramEngine", Read("upstroke_engine_0.3.bincfg"));
}

const Pages& LatinPages() {
  static const Pages* const pages = [] {
    auto* p = new Pages;
    std::unique_ptr<ocr::scene::OcrEngine> engine = LatinEngine();
    for (int i = 1; i <= LATIN_PAGES; ++i) {
      const std::string base = std::string(LATIN_DIR) + "/page_" + std::to_string(i);
      Pix* grey = pixRead((base + ".png").c_str());
      if (grey == nullptr) continue;
      p->pix.push_back(pixConvertTo32(grey));
      pixDestroy(&grey);
      p->truth.push_back(Read("page_" + std::to_string(i) + ".txt"));
      std::vector<DetectionBox> found;
      if (engine != nullptr) engine->DetectTextLines(p->pix.back(), nullptr, {}, &found);
      p->detections.push_back(found);
    }
    return p;
  }();
  return *pages;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The reference: the engine's recognizer alone, on each detected line box of
// the page, the lines in detection order.
class DirectReader {
 public:
  DirectReader() {
    UseLatinDir();
    recognizer_ = ocr::scene::CreateWordRecognizer("PairwiseBeamSearch",
                                                   Read("pairwise_beam_search.bin"), &manager_);
  }
  bool ok() const { return recognizer_ != nullptr && !LatinPages().pix.empty(); }

  // Reads every page; the errors over all of them.
  ocr::pages::PageErrors ReadPages() {
    const Pages& pages = LatinPages();
    ocr::pages::PageErrors errors;
    for (size_t p = 0; p < pages.pix.size(); ++p) {
      std::vector<std::string> texts;
      for (const DetectionBox& d : pages.detections[p]) {
        Box* box = boxCreate(d.box().left(), d.box().top(), d.box().width(), d.box().height());
        std::vector<LineBox> results;
        recognizer_->Recognize(pages.pix[p], nullptr, box, nullptr, 1, false, nullptr, &languages_,
                               &results);
        boxDestroy(&box);
        texts.push_back(results.empty() ? std::string() : results[0].utf8_string());
      }
      errors.Add(ocr::pages::CompareText(Joined(texts), pages.truth[p]));
    }
    return errors;
  }

 private:
  ocr::scene::ComputeResourceManager manager_;
  std::unique_ptr<ocr::scene::WordRecognizer> recognizer_;
  const std::vector<int> languages_;
};

void BM_PairwiseBeamSearchOnLines(benchmark::State& state) {
  DirectReader reader;
  if (!reader.ok()) {
    state.SkipWithError("no recognizer or pages");
    return;
  }
  ocr::pages::PageErrors errors;
  for (auto _ : state) errors = reader.ReadPages();
  state.counters["cer"] = errors.rate();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(LatinPages().pix.size()));
}
BENCHMARK(BM_PairwiseBeamSearchOnLines)->Unit(benchmark::kMillisecond);

void BM_MainRoadPages(benchmark::State& state) {
  CycleTimer::InitConstantsOnce();
  std::unique_ptr<ocr::scene::OcrEngine> engine = LatinEngine();
  const Pages& pages = LatinPages();
  if (engine == nullptr || !engine->IsInitialized() || pages.pix.empty()) {
    state.SkipWithError("no main-road engine or pages");
    return;
  }
  ocr::scene::OcrEngineMeasurements total;
  ocr::pages::PageErrors errors;
  for (auto _ : state) {
    errors = ocr::pages::PageErrors();
    for (size_t p = 0; p < pages.pix.size(); ++p) {
      std::vector<LineBox> lines;
      engine->OcrBoxedPix(pages.pix[p], nullptr, nullptr, nullptr, {}, {}, {}, &lines, nullptr,
                          &total);
      std::vector<std::string> texts;
      for (const LineBox& l : lines) texts.push_back(l.utf8_string());
      errors.Add(ocr::pages::CompareText(Joined(texts), pages.truth[p]));
    }
  }
  const double runs = total.runs() > 0 ? total.runs() : 1;
  auto ms = [&](float v) { return benchmark::Counter(v / runs); };
  state.counters["cer"] = errors.rate();
  state.counters["detect_ms"] = ms(total.detection_time_ms());
  state.counters["detect_cpu_ms"] = ms(total.detection_cpu_time_ms());
  state.counters["filter_ms"] = ms(total.filter_time_ms());
  state.counters["segment_ms"] = ms(total.segmentation_time_ms());
  state.counters["classify_ms"] = ms(total.classification_time_ms());
  state.counters["decode_ms"] = ms(total.decoding_time_ms());
  state.counters["recog_ms"] = ms(total.recognition_time_ms());
  state.counters["recog_cpu_ms"] = ms(total.recognition_cpu_time_ms());
  state.counters["postproc_ms"] = ms(total.postproc_time_ms());
  state.counters["postproc_cpu_ms"] = ms(total.postproc_cpu_time_ms());
  state.counters["total_ms"] = ms(total.total_time_ms());
  state.counters["total_cpu_ms"] = ms(total.total_cpu_time_ms());
  // The reference over as many rounds, timed here too, so that the ratio of
  // the engine's wall time per page to the recognizer's is one figure.
  DirectReader reader;
  if (reader.ok()) {
    ocr::pages::PageErrors direct;
    const int64_t start = CycleTimer::Now();
    for (int64_t i = 0; i < state.iterations(); ++i) direct = reader.ReadPages();
    const double direct_ms = static_cast<double>(CycleTimer::Now() - start) *
                             CycleTimer::ms_per_cycle() /
                             static_cast<double>(state.iterations() * pages.pix.size());
    state.counters["direct_cer"] = direct.rate();
    state.counters["direct_ms"] = direct_ms;
    state.counters["engine_vs_direct"] = total.total_time_ms() / runs / direct_ms;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pages.pix.size()));
}
BENCHMARK(BM_MainRoadPages)->Unit(benchmark::kMillisecond);

}  // namespace
