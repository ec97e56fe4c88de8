// The region-proposal detector on a 1920 x 1080 generated page:
//   BM_Pyramid (CreateScaledPixa, 3 levels) vs BM_LeptonicaLevels (pixScale
//     of the same levels from the page)
//   BM_Tiling (TilePix over the levels) vs BM_MemcpyPage (one copy of the
//     page's bytes)
//   BM_Reconcile (ReconcileScales of the lines one run found)
//   BM_Patches (CropScaledDetectionPatches of those lines)
//   BM_DetectTestModel, BM_DetectRealModel: the whole Detect with the test
//     model and with the shipped model on synthetic weights (batch building,
//     model runs, decoding and box merging are inside; the client's own
//     benchmark times them one by one)
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/detection/region_proposal_text_detector.h"
#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/testing/page_builder.h"
#include "util/files/file.h"

namespace {

using ocr::scene::DetectionBox;
using ocr::scene::RegionProposalTextDetector;
using ocr::scene::RegionProposalTextDetectorSettings;

// Times the stages of a text detector separately and then as a whole, all on one generated page.
// Settings go into an envelope from which MakeDetector builds a detector, after DataDir has
// written the model weights to a temporary directory. The stage benchmarks prepare their inputs,
// such as the pyramid or the found boxes, outside the loop, so that a stage is timed without the
// ones before it. The page, the weight directory and the resource manager are created on first use
// and shared by later benchmarks. Leptonica objects are reference counted and must be released by
// hand.
constexpr char kRpnModel[] = "CompaxRpnDetectorGraySpaceToDepthQuantized";

// The first call creates the directory and writes weights for both models; later calls return the
// same path. Any failure aborts, since no detector could be measured without its weights.
const std::string& DataDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/rpn_bench_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // holds the real path afterwards.
    if (mkdtemp(tmpl) == nullptr) abort();
    if (!ocr::scene::testing::WriteTestDetectorWeights(tmpl)) abort();
    ocr::scene::testing::CompaxBlob blob = ocr::scene::testing::MakeCompaxBlob(kRpnModel, 3);
    std::unique_ptr<ocr::scene::CompaxModelInterface> m(
        ocr::scene::CompaxModelRegistry::FindOrDie(kRpnModel).factory->Run());
    // The file name is built from the model's own ModelName(), not from the registry key. The blob
    // is binary, so its length is passed explicitly; a zero byte would otherwise end the string
    // early.
    if (!file::SetContents(std::string(tmpl) + "/" + m->ModelName() + "_model.data",
                           std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                           file::Defaults())
             .ok()) {
      abort();
    }
    // An atexit handler cannot capture anything, so the path is kept in a static. It is never
    // freed, which keeps it valid when the handler removes the directory at exit.
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

// Draws the page once and hands out the same Pix each time. Callers borrow it and must not destroy
// it.
Pix* BenchPage() {
  static ocr::scene::testing::Page* page = [] {
    auto font = ocr::scene::testing::TextRenderer::Open(ocr::scene::testing::kDejaVuSansPath, 28);
    auto* p = new ocr::scene::testing::Page(1920, 1080, 240);
    // Baseline positions run from 60 to 960 in steps of 60, which makes 16 identical lines.
    for (int y = 60; y < 1000; y += 60) {
      p->AddLine(*font, "The quick brown fox jumps over the lazy dog near a river bank", 60,
                 y, 20);
    }
    return p;
  }();
  return page->pix();
}

RegionProposalTextDetectorSettings Settings(const std::string& model) {
  RegionProposalTextDetectorSettings s;
  s.set_detector_client_class("CompaxDetectorClient");
  s.set_grey_input(true);
  // Equal to the page's width. With the factor of 0.5 below, the levels are 1920 x 1080, 960 x 540
  // and 480 x 270.
  s.set_max_image_size(1920);
  s.set_min_scaled_image_size(300);
  s.set_scale_factor(0.5f);
  s.set_scale_overlap_threshold(0.5f);
  auto* c = s.mutable_client_settings();
  c->set_model(model);
  c->set_uint8_input(true);
  c->set_grayscale_input(true);
  c->set_num_threads(1);
  c->add_anchor_widths(16);
  c->add_anchor_heights(16);
  // These values belong to the test model; with another model the fields stay at their defaults.
  // Scales and biases are matched by position, so both are added in the same pass.
  if (model == ocr::scene::testing::kTestDetectorModel) {
    c->set_threshold(0.2f);
    c->set_center_offset_x(0.5f);
    c->set_center_offset_y(0.5f);
    for (int k = 0; k < 7; ++k) {
      c->add_heatmap_input_scales(ocr::scene::testing::kTestDetectorScales[k]);
      c->add_heatmap_input_biases(ocr::scene::testing::kTestDetectorBiases[k]);
    }
  }
  return s;
}

std::unique_ptr<RegionProposalTextDetector> MakeDetector(const std::string& model) {
  // This is a global, assigned before the detector is constructed; the call also makes sure that
  // the weight files exist by then.
  detector_model_directory = DataDir();
  // Detectors receive this as a raw pointer, so one manager is shared and never deleted, and it
  // outlives them.
  static ocr::scene::ComputeResourceManager* manager = new ocr::scene::ComputeResourceManager;
  ocr::scene::TextDetectorSettings envelope;
  envelope.set_detector_name("RegionProposalTextDetector");
  // The detector's own settings travel as serialized bytes inside the generic envelope.
  envelope.set_detector_settings(Settings(model).SerializeAsString());
  return std::make_unique<RegionProposalTextDetector>(envelope, manager);
}

void BM_Pyramid(benchmark::State& state) {
  auto detector = MakeDetector(ocr::scene::testing::kTestDetectorModel);
  for (auto _ : state) {
    // A new array is made per iteration so that levels do not pile up from one to the next;
    // creating and destroying it is part of the time.
    Pixa* pyramid = pixaCreate(0);
    std::vector<float> scales;
    detector->CreateScaledPixa(BenchPage(), pyramid, &scales);
    pixaDestroy(&pyramid);
  }
}
BENCHMARK(BM_Pyramid)->Unit(benchmark::kMillisecond);

void BM_LeptonicaLevels(benchmark::State& state) {
  for (auto _ : state) {
    // The full-size level is a real pixel copy, not a clone, so that its cost counts like that of
    // the scaled ones.
    Pix* a = pixCopy(nullptr, BenchPage());
    Pix* b = pixScale(BenchPage(), 0.5f, 0.5f);
    Pix* c = pixScale(BenchPage(), 0.25f, 0.25f);
    benchmark::DoNotOptimize(c);
    pixDestroy(&a);
    pixDestroy(&b);
    pixDestroy(&c);
  }
}
BENCHMARK(BM_LeptonicaLevels)->Unit(benchmark::kMillisecond);

void BM_Tiling(benchmark::State& state) {
  auto detector = MakeDetector(ocr::scene::testing::kTestDetectorModel);
  Pixa* pyramid = pixaCreate(0);
  std::vector<float> scales;
  detector->CreateScaledPixa(BenchPage(), pyramid, &scales);
  for (auto _ : state) {
    Pixa* tiles = pixaCreate(0);
    ocr::scene::TileList list;
    for (int i = 0; i < pixaGetCount(pyramid); ++i) {
      // L_CLONE adds a reference without copying pixels. The pixDestroy below drops it again;
      // without that, the levels would outlive the pyramid's own release.
      Pix* level = pixaGetPix(pyramid, i, L_CLONE);
      // Tiles from the three levels collect in one array and one list, with i recording the level.
      RegionProposalTextDetector::TilePix(level, tiles, &list, 256, 192, i);
      pixDestroy(&level);
    }
    pixaDestroy(&tiles);
  }
  pixaDestroy(&pyramid);
}
BENCHMARK(BM_Tiling)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state) {
  Pix* page = BenchPage();
  // Words per line are 32-bit and include row padding, hence the factor 4: an 8-bit row of 1920
  // pixels would take 480 words.
  const size_t bytes = static_cast<size_t>(pixGetWpl(page)) * 4 * pixGetHeight(page);
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    memcpy(out.data(), pixGetData(page), bytes);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

// The lines of one run, spread over three levels as the pyramid finds them.
std::vector<std::vector<DetectionBox>> FoundLines() {
  auto detector = MakeDetector(ocr::scene::testing::kTestDetectorModel);
  std::vector<DetectionBox> found;
  detector->Detect(BenchPage(), nullptr, &found);
  std::vector<std::vector<DetectionBox>> levels(3);
  // Deals the boxes out in turn, so boxes 0, 3 and 6 go to level 0 and boxes 1, 4 and 7 to level
  // 1.
  for (size_t i = 0; i < found.size(); ++i) levels[i % 3].push_back(found[i]);
  return levels;
}

void BM_Reconcile(benchmark::State& state) {
  const auto levels = FoundLines();
  const auto settings = Settings(ocr::scene::testing::kTestDetectorModel);
  for (auto _ : state) {
    std::vector<DetectionBox> out;
    // The levels are passed as const, so one input serves all iterations, while the output starts
    // empty each time.
    RegionProposalTextDetector::ReconcileScales(settings, &levels, nullptr, &out, false, 0.5f);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Reconcile)->Unit(benchmark::kMicrosecond);

void BM_Patches(benchmark::State& state) {
  auto detector = MakeDetector(ocr::scene::testing::kTestDetectorModel);
  Pixa* pyramid = pixaCreate(0);
  std::vector<float> scales;
  detector->CreateScaledPixa(BenchPage(), pyramid, &scales);
  std::vector<DetectionBox> found;
  detector->Detect(BenchPage(), nullptr, &found);
  for (auto _ : state) {
    // The crop call takes the boxes through a non-const pointer, so each iteration starts from a
    // fresh copy. The cost of that copy is included in the time.
    std::vector<DetectionBox> copy = found;
    detector->CropScaledDetectionPatches(BenchPage(), pyramid, &copy, &scales);
    benchmark::DoNotOptimize(copy.data());
  }
  pixaDestroy(&pyramid);
}
BENCHMARK(BM_Patches)->Unit(benchmark::kMillisecond);

void Detect(benchmark::State& state, const std::string& model) {
  auto detector = MakeDetector(model);
  // Checked before the loop so that a detector without a model is reported as an error, not as a
  // very fast run.
  if (!detector->IsInitialized()) {
    state.SkipWithError("no model");
    return;
  }
  for (auto _ : state) {
    std::vector<DetectionBox> found;
    detector->Detect(BenchPage(), nullptr, &found);
    benchmark::DoNotOptimize(found.data());
  }
}
void BM_DetectTestModel(benchmark::State& state) {
  Detect(state, ocr::scene::testing::kTestDetectorModel);
}
void BM_DetectRealModel(benchmark::State& state) { Detect(state, kRpnModel); }
BENCHMARK(BM_DetectTestModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectRealModel)->Unit(benchmark::kMillisecond);

}  // namespace
