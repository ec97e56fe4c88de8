// Features of one character box: aligned features with a shape histogram
// against OpenCV's HOGDescriptor::compute on the same box (a different
// normalisation, so only the order of magnitude compares), and context
// batch classification in samples per second on 1 and on 4 threads.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "ocr/scene/classifiers/tessel_char_classifier.h"
#include "ocr/scene/classifiers/testing/classifier_test_models.h"
#include "ocr/scene/features/aligned_features.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace {

using ocr::scene::AlignedFeatures;
using ocr::scene::AlignedFeaturesSettings;
using ocr::scene::OcrFeaturesSettings;

// Fills an 8-bit grey image from a linear congruential generator with a fixed seed, so each run
// measures the same pixels. The uint32_t arithmetic wraps modulo 2^32, and bits 16 to 23 are used
// because the low bits of such a generator repeat after short periods. From seed 11 the first step
// gives 3548745448, hence a first pixel of 133. The caller owns the Pix and must destroy it.
Pix* NoiseLine(int w, int h) {
  Pix* pix = pixCreate(w, h, 8);
  uint32_t seed = 11;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      pixSetPixel(pix, x, y, (seed >> 16) & 255);
    }
  }
  return pix;
}

void BM_AlignedHogFeatures(benchmark::State& state) {
  AlignedFeaturesSettings a;
  a.add_features_names("OcrShapesHogFeatures");
  OcrFeaturesSettings envelope;
  envelope.set_features_name("AlignedFeatures");
  envelope.set_features_settings(a.SerializeAsString());
  AlignedFeatures features(envelope);
  Pix* pix = NoiseLine(32, 32);
  Pix* binary = pixConvertTo1(pix, 128);
  Box* box = boxCreate(0, 0, 32, 32);
  std::vector<float> out;
  for (auto _ : state) {
    // clear() keeps the capacity, so later iterations can refill the vector without a new
    // allocation.
    out.clear();
    // Gradients per box, as the reference computes them per call.
    features.CalculateFeatures(pix, binary, box, &out);
    benchmark::DoNotOptimize(out.data());
  }
  boxDestroy(&box);
  pixDestroy(&binary);
  pixDestroy(&pix);
}
BENCHMARK(BM_AlignedHogFeatures);

// Block, stride and cell are all 8 x 8, so a block is a single cell, normalised by itself. The
// image is exactly one window, so a call yields 4 x 4 blocks of 9 bins, 144 floats.
void BM_OpenCvHog(benchmark::State& state) {
  // 32 x 32 window of 4 x 4 cells of 8 pixels, 9 bins: 144-value blocks.
  cv::HOGDescriptor hog(cv::Size(32, 32), cv::Size(8, 8), cv::Size(8, 8), cv::Size(8, 8), 9);
  cv::Mat image(32, 32, CV_8UC1);
  cv::randu(image, 0, 255);
  std::vector<float> out;
  for (auto _ : state) {
    hog.compute(image, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OpenCvHog);

void BM_ClassifyBatchWithContext(benchmark::State& state) {
  const util::ScratchDir scratch("char_features_bench_");
  CHECK(!scratch.path().empty());
  const std::string dir = scratch.path();
  ocr::scene::testing::ClassifierNetShape shape;
  shape.width = shape.height = 32;
  CHECK(file::SetContents(dir + "/net",
                          ocr::scene::testing::RandomClassifierModel(shape).SerializeAsString(),
                          file::Defaults())
            .ok());
  ocr::scene::ClassifierInfo info;
  for (int i = 0; i < shape.classes; ++i) info.add_class_labels(std::string(1, 'a' + i));
  CHECK(file::SetContents(dir + "/net.info", info.SerializeAsString(), file::Defaults()).ok());
  // Set before the classifier is created, since the model path below is given relative to DATADIR
  // and the net was written to this scratch directory.
  FLAGS_word_segmenter_data_dir = dir;
  ocr::scene::AbeCharClassifierSettings settings;
  settings.set_classifier_path("DATADIR/net");
  settings.set_batch_size(0);
  settings.set_num_threads(state.range(0));
  ocr::scene::CharClassifierSettings envelope;
  envelope.set_classifier_name("TesselCharClassifier");
  envelope.set_classifier_settings(settings.SerializeAsString());
  std::unique_ptr<ocr::scene::CharClassifier> classifier(
      ocr::scene::GetCharClassifierFromSettings(envelope));
  Pix* pix = NoiseLine(400, 32);
  // The pointers in ptrs refer to elements of this vector, so it must not be resized once they are
  // taken.
  std::vector<ocr::scene::BeamSearchContext> contexts(8);
  std::vector<ocr::scene::BeamSearchContext*> ptrs;
  for (auto& c : contexts) {
    // The last box starts at 39 * 9 = 351 and ends at 367, inside the 400-pixel line; vertically
    // the boxes cover rows 2 to 29 of 32. L_INSERT hands each box to the boxa, so none is
    // destroyed here.
    for (int i = 0; i < 40; ++i) boxaAddBox(c.boxes.get(), boxCreate(i * 9, 2, 16, 28), L_INSERT);
    c.line_image = pix;
    c.batch_min_char_score = 0.1f;
    ptrs.push_back(&c);
  }
  for (auto _ : state) classifier->ClassifyBatchWithContext(ptrs);
  // One item is one character box: 8 contexts of 40 boxes make 320 per iteration.
  state.SetItemsProcessed(state.iterations() * 8 * 40);
  pixDestroy(&pix);
}
// The argument is the thread count. Wall time is needed because the default CPU time covers only
// the calling thread and would leave out work done on other threads.
BENCHMARK(BM_ClassifyBatchWithContext)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
