// The two Tessel classifier inputs on real glyphs: prototype networks made
// from the digits of one font read the digits of other fonts and sizes.
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"
#include "ocr/scene/classifiers/tessel_char_classifier.h"
#include "ocr/scene/features/aligned_features.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::ModelBuilder;
using norvane::tessel::SoftmaxActivationParam;

// Renders digits with a real font, turns them into a ten-row weight matrix, and checks that a
// network made of those rows picks the right digit for other fonts, sizes and noise. Render
// supplies the glyphs, PrototypeNet wraps the rows in a small graph, and Install writes the graph
// and its labels to a scratch directory and loads them through the ordinary factory. One test
// builds its rows from feature vectors, the other from scaled pixels. Row number, class index and
// digit are the same number throughout, so Argmax can be compared directly with the digit drawn.
const char kFonts[] = "/usr/share/fonts/truetype/dejavu/";

// One digit in black on white, with its ink box.
struct Glyph {
  PixPtr pix;
  BoxPtr box;
};

// The seed alone determines the noise, so a failing glyph can be drawn again exactly. With noise 0
// the seed is not used and the rendered pixels stay as they are.
std::unique_ptr<Glyph> Render(const std::string& font, int size, int digit, int noise,
                              uint32_t seed) {
  auto renderer = testing::TextRenderer::Open(std::string(kFonts) + font, size);
  CHECK(renderer != nullptr) << font;
  testing::RenderedLine line;
  auto g = std::make_unique<Glyph>();
  g->pix.reset(renderer->RenderLine(std::string(1, '0' + digit), 6, &line));
  g->box.reset(boxCreate(line.ink.x, line.ink.y, line.ink.w, line.ink.h));
  Pix* pix = g->pix.get();
  for (int y = 0; noise > 0 && y < pixGetHeight(pix); ++y) {
    for (int x = 0; x < pixGetWidth(pix); ++x) {
      seed = seed * 1103515245u + 12345u;
      l_uint32 v;
      pixGetPixel(pix, x, y, &v);
      // Noise 25 gives a remainder of 0 to 50 and so an offset of -25 to 25. The cast comes before
      // the subtraction because the remainder is unsigned and would otherwise wrap. The high half
      // of the seed is used since the low bits of such a generator repeat quickly.
      const int n = static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise;
      // Clamped so that, for example, 250 + 20 becomes 255 and not a value that no longer fits the
      // 8-bit pixel.
      pixSetPixel(pix, x, y, std::min(255, std::max(0, static_cast<int>(v) + n)));
    }
  }
  return g;
}

// Scales to unit length, so (3, 4) becomes (0.6, 0.8) and no digit wins a dot product merely by
// having larger values. The floor under the squared norm keeps an all-zero vector at zero instead
// of dividing by zero.
void Normalize(std::vector<float>* v) {
  double norm = 0;
  for (float x : *v) norm += x * x;
  norm = std::sqrt(std::max(norm, 1e-12));
  for (float& x : *v) x = static_cast<float>(x / norm);
}

// Rows of prototypes -> Gemm -> SoftmaxActivation (beta), optionally behind
// a Copy of the input.
ComputeGraphProto PrototypeNet(const std::vector<std::vector<float>>& rows, bool copy_first,
                               float beta) {
  // Needs at least one row, and all rows of one length, because the weight shape is taken from the
  // first.
  const int n = rows.size(), d = rows[0].size();
  std::vector<float> w;
  for (const auto& r : rows) w.insert(w.end(), r.begin(), r.end());
  ModelBuilder b;
  b.Input("input");
  std::string x = "input";
  // The first operator decides how the classifier feeds the network: a leading dense layer means
  // feature vectors, so the Copy in front turns the same network into one with image input.
  if (copy_first) {
    b.Op("Copy", {"input"}, {"copied"});
    x = "copied";
  }
  // The flattened rows keep their order, so logit c is the dot product of the input with rows[c];
  // the zero bias adds nothing.
  b.Parameter("proto_w", {n, 1, 1, d}, w);
  b.Parameter("proto_b", {1, 1, 1, n}, std::vector<float>(n, 0.0f));
  b.Op("Gemm", {x, "proto_w", "proto_b"}, {"logits"});
  // A larger beta sharpens the softmax without changing the winner: at 50, a logit lead of 0.1
  // becomes a probability ratio of e^5, about 148.
  b.Op("SoftmaxActivation", {"logits"}, {"prob"})
      ->MutableExtension(SoftmaxActivationParam::ext)
      ->set_beta(beta);
  b.Output("prob");
  return b.BuildEmbedded();
}

// The test's own extractor and the classifier both get these settings, which keeps the prototype
// length equal to the length of the features fed to the network.
OcrFeaturesSettings DigitFeatures() {
  AlignedFeaturesSettings a;
  a.add_features_names("OcrShapesHogFeatures");
  // Gradient statistics (grey levels) and the position of the ink in its own
  // box would outweigh the shape, which sums to 1.
  a.set_add_gradient_stats(false);
  a.set_add_vertical_position(false);
  OcrFeaturesSettings f;
  f.set_features_name("AlignedFeatures");
  f.set_features_settings(a.SerializeAsString());
  return f;
}

std::unique_ptr<TesselCharClassifier> Install(const std::string& dir, const ComputeGraphProto& net,
                                              AbeCharClassifierSettings settings) {
  // The flag is global and names the directory that DATADIR stands for in the classifier path, so
  // it and both files have to be in place before the factory call.
  FLAGS_word_segmenter_data_dir = dir;
  CHECK(file::SetContents(dir + "/digits", net.SerializeAsString(), file::Defaults()).ok());
  ClassifierInfo info;
  for (int i = 0; i < 10; ++i) info.add_class_labels(std::string(1, '0' + i));
  CHECK(file::SetContents(dir + "/digits.info", info.SerializeAsString(), file::Defaults()).ok());
  settings.set_classifier_path("DATADIR/digits");
  CharClassifierSettings envelope;
  envelope.set_classifier_name("TesselCharClassifier");
  envelope.set_classifier_settings(settings.SerializeAsString());
  // The cast is unchecked and relies on the classifier name set in the envelope. The caller takes
  // ownership.
  return std::unique_ptr<TesselCharClassifier>(
      static_cast<TesselCharClassifier*>(GetCharClassifierFromSettings(envelope)));
}

// The first index wins a tie, and an empty vector gives 0.
int Argmax(const std::vector<float>& v) {
  return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

TEST(TesselDigitsTest, FeaturePrototypesReadOtherFonts) {
  OcrFeaturesSettings features_settings = DigitFeatures();
  std::unique_ptr<OcrFeatures> extractor(GetOcrFeaturesFromSettings(features_settings));
  std::vector<std::vector<float>> rows(10);
  for (int d = 0; d < 10; ++d) {
    for (int size : {24, 28, 32, 36, 40, 48}) {
      auto g = Render("DejaVuSans.ttf", size, d, 0, 1);
      std::vector<float> f;
      ASSERT_TRUE(extractor->CalculateFeaturesInLine(g->pix.get(), nullptr, g->box.get(), &f));
      // The first size fixes the row length. Later sizes are summed without dividing, since
      // Normalize removes the common factor.
      if (rows[d].empty()) rows[d].assign(f.size(), 0.0f);
      for (size_t i = 0; i < f.size(); ++i) rows[d][i] += f[i];
    }
  }
  // Centred on the mean digit: what all digits share says nothing.
  std::vector<float> mean(rows[0].size(), 0.0f);
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) mean[i] += r[i] / 10;
  }
  for (auto& r : rows) {
    // Centring comes before scaling, so the unit length measures only what sets the digit apart.
    for (size_t i = 0; i < r.size(); ++i) r[i] -= mean[i];
    Normalize(&r);
  }
  AbeCharClassifierSettings settings;
  *settings.add_features() = features_settings;
  // Larger than the single box that each call below passes.
  settings.set_batch_size(4);
  util::ScratchDir scratch("tessel_digits_");
  auto classifier = Install(scratch.path(), PrototypeNet(rows, false, 50.0f), settings);
  EXPECT_FALSE(classifier->client().image_input());
  int right_single = 0, right_batch = 0, total = 0;
  for (const char* font : {"DejaVuSerif.ttf", "DejaVuSansMono.ttf"}) {
    for (int d = 0; d < 10; ++d) {
      auto g = Render(font, 32, d, 0, 1);
      // A classifier with feature input reports that it reads the binary image, so one is supplied
      // here.
      PixPtr binary(pixConvertTo1(g->pix.get(), 128));
      std::vector<float> scores;
      ASSERT_TRUE(classifier->Classify(g->pix.get(), binary.get(), g->box.get(), &scores));
      ASSERT_EQ(scores.size(), 10u);
      right_single += Argmax(scores) == d;
      BoxaPtr boxes(boxaCreate(1));
      // A copy, because the glyph keeps ownership of its own box.
      boxaAddBox(boxes.get(), g->box.get(), L_COPY);
      BoxaPtr aligned(boxaCreate(1));
      std::vector<std::vector<float>> batch;
      classifier->ClassifyBatch(g->pix.get(), binary.get(), boxes.get(), &batch, aligned.get(),
                                nullptr);
      ASSERT_EQ(batch.size(), 1u);
      // The batch path computes the same features as the single path.
      for (int c = 0; c < 10; ++c) EXPECT_NEAR(batch[0][c], scores[c], 1e-5);
      right_batch += Argmax(batch[0]) == d;
      ++total;
    }
  }
  // At least 90 percent in integer arithmetic: of 2 x 10 = 20 glyphs, 18 must be right.
  EXPECT_GE(right_single * 10, total * 9) << right_single << " of " << total;
  RecordProperty("digits_read", right_single);
  EXPECT_EQ(right_batch, right_single);
}

// A glyph's box cut out and scaled to 32 x 32, pixels / 255.
std::vector<float> Patch(const Glyph& g) {
  PixPtr clip(pixClipRectangle(g.pix.get(), g.box.get(), nullptr));
  PixPtr scaled(ScalePixToSize(clip.get(), 32, 32, false));
  std::vector<float> v;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Values are stored row by row, pixel (x, y) at y * 32 + x, the order the image sample must
      // also have for the dot products to line up.
      l_uint32 p;
      pixGetPixel(scaled.get(), x, y, &p);
      v.push_back(p / 255.0f);
    }
  }
  return v;
}

TEST(TesselDigitsTest, MatchedFilterReadsOtherSizesInBatchAndContext) {
  std::vector<std::vector<float>> rows;
  for (int d = 0; d < 10; ++d) {
    rows.push_back(Patch(*Render("DejaVuSans.ttf", 32, d, 0, 1)));
    Normalize(&rows.back());
  }
  AbeCharClassifierSettings settings;
  // ClassifyBatchWithContext requires a batch size of 0.
  settings.set_batch_size(0);
  settings.set_num_threads(2);
  util::ScratchDir scratch("tessel_digits_");
  auto classifier = Install(scratch.path(), PrototypeNet(rows, true, 30.0f), settings);
  EXPECT_TRUE(classifier->client().image_input());
  std::vector<float> scores;
  auto one = Render("DejaVuSans.ttf", 32, 1, 0, 1);
  // The death statement runs in a child process, so the classifier is still usable afterwards.
  EXPECT_DEATH(classifier->Classify(one->pix.get(), one->pix.get(), one->box.get(), &scores),
               "Non-batched classification supports only fed input.");
  for (int size : {24, 40, 48}) {
    std::vector<std::unique_ptr<Glyph>> glyphs;
    // Sized up front, so the pointers collected below stay valid.
    std::vector<BeamSearchContext> contexts(10);
    std::vector<BeamSearchContext*> ptrs;
    for (int d = 0; d < 10; ++d) {
      glyphs.push_back(Render("DejaVuSans.ttf", size, d, 25, 7 + d));
      const Glyph& g = *glyphs.back();
      std::vector<std::vector<float>> batch;
      BoxaPtr boxes(boxaCreate(1));
      boxaAddBox(boxes.get(), g.box.get(), L_COPY);
      BoxaPtr aligned(boxaCreate(1));
      classifier->ClassifyBatch(g.pix.get(), nullptr, boxes.get(), &batch, aligned.get(), nullptr);
      EXPECT_EQ(Argmax(batch[0]), d) << "size " << size;
      // The context owns its boxes.
      contexts[d].boxes = std::move(boxes);
      // The image still belongs to `glyphs`, which has to outlive the context call.
      contexts[d].line_image = g.pix.get();
      // Softmax scores sum to 1, so at most one class can exceed 0.5. The fallback covers a noisy
      // glyph where none does, and the list is still expected to hold an entry.
      contexts[d].batch_min_char_score = 0.5f;
      contexts[d].batch_fallback_to_top_class = true;
      ptrs.push_back(&contexts[d]);
    }
    classifier->ClassifyBatchWithContext(ptrs);
    for (int d = 0; d < 10; ++d) {
      ASSERT_EQ(contexts[d].sparse_scores.size(), 1u);
      ASSERT_FALSE(contexts[d].sparse_scores[0].empty());
      // Entries are pairs of score and class index.
      EXPECT_EQ(contexts[d].sparse_scores[0][0].second, d) << "size " << size;
    }
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
