/*
 * Tests the classifier client by running the same random networks along different paths and
 * comparing the scores. A model either runs whole as a graph on image tensors, or is first
 * rewritten by PrepareSpecializedNetwork, after which the front layer runs outside the client and
 * its output is the client's input. With full specialisation the dense layers also move into
 * SpecializedNetParams. Parameters and client must therefore come from the same preparation.
 * Further tests cover that preparation and its fatal checks, quantised weights, dense and sparse
 * output, and inputs handed over to the client.
 */
#include "ocr/scene/classifiers/tessel_classifier_client.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"
#include "ocr/scene/classifiers/testing/classifier_test_models.h"
#include "ocr/scene/classifiers/testing/opencv_front_layer.h"
#include "ocr/scene/utils/quant_util.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::MakeTensorProto;
using norvane::tessel::ModelBuilder;
using norvane::tessel::SoftmaxActivationParam;
using norvane::tessel::Tensor;
using testing::ClassifierNetShape;
using testing::RandomClassifierModel;

// pixDestroy takes the address of a pointer and clears it; here that is the deleter's own
// parameter, so the unique_ptr is not affected.
struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;
using Scores = std::vector<std::vector<float>>;

// Matches any part of a recorded line. Records pile up across preparations, so tests that look for
// a line call android_log::Clear first; otherwise an earlier preparation could satisfy them.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The generator is passed by pointer so that its state moves on and successive images differ.
PixPtr RandomPix(int w, int h, std::mt19937* rng) {
  PixPtr pix(pixCreate(w, h, 8));
  std::uniform_int_distribution<int> d(0, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, d(*rng));
  }
  return pix;
}

// The same arguments give the same images again, so runs along different paths can be compared
// sample by sample.
std::vector<PixPtr> RandomImages(int n, int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<PixPtr> v;
  for (int i = 0; i < n; ++i) v.push_back(RandomPix(w, h, &rng));
  return v;
}

// The width alone picks the routine: 36 goes to the 36x24 one and anything else to the 24x24 one,
// which then has to suit the image.
void RunFront(const Pix* pix, const SpecializedNetParams& nnp, float* out) {
  if (pixGetWidth(pix) == 36) {
    RunSpecializedLayer36x24(pix, nnp, out);
  } else {
    RunSpecializedLayer24x24(pix, nnp, out);
  }
}

// The first image sets the height and width for the whole batch, so the list must not be empty and
// its images must share one size.
std::unique_ptr<GenericTensor> ImageTensor(const std::vector<PixPtr>& images) {
  std::unique_ptr<GenericTensor> t(new GenericTensor);
  Tensor<float>* f = t->GetMutable<float>();
  f->Resize(images.size(), pixGetHeight(images[0].get()), pixGetWidth(images[0].get()), 1);
  for (size_t i = 0; i < images.size(); ++i) CopyPixToTensor(images[i].get(), i, f);
  return t;
}

// Runs the front layer on each image, giving the input that a prepared client expects. Max-pooling
// halves both sides, so a 24x24 image gives 12 x 12 positions with p values each, and image i
// starts at i * 144 * p. The parameters must come from the preparation whose client reads the
// tensor.
std::unique_ptr<GenericTensor> FrontTensor(const std::vector<PixPtr>& images,
                                           const SpecializedNetParams& nnp) {
  const int w = pixGetWidth(images[0].get()) / 2;
  const int h = pixGetHeight(images[0].get()) / 2;
  const int p = nnp.projection_conv_kernels;
  std::unique_ptr<GenericTensor> t(new GenericTensor);
  Tensor<float>* f = t->GetMutable<float>();
  f->Resize(images.size(), h, w, p);
  for (size_t i = 0; i < images.size(); ++i) {
    RunFront(images[i].get(), nnp, f->data() + i * h * w * p);
  }
  return t;
}

// Null parameters send the client down the graph path. The constructor's 0 leaves the model's own
// softmax multiplier in force.
Scores RunGeneral(const ComputeGraphProto& model, const std::vector<PixPtr>& images) {
  TesselClassifierClient client(model, 0);
  auto input = ImageTensor(images);
  Scores dense;
  EXPECT_TRUE(client.Classify({input.get()}, nullptr, false, 0, &dense, nullptr, 0));
  return dense;
}

// Preparation rewrites the model it is given, so it works on a copy and the caller's model can be
// prepared again in another mode. Without `full` the rewritten graph does the rest of the work;
// with it the dense layers in nnp do. Null input_scales together with `quantize` choose the
// sixteen-bit mode.
Scores RunPrepared(const ComputeGraphProto& model, bool full, bool quantize,
                   const std::vector<float>* input_scales, const std::vector<PixPtr>& images) {
  ComputeGraphProto copy = model;
  SpecializedNetParams nnp;
  TesselClassifierClient::PrepareSpecializedNetwork(full, quantize, false, input_scales, nullptr,
                                                    &copy, &nnp);
  TesselClassifierClient client(copy, 0);
  auto input = FrontTensor(images, nnp);
  Scores dense;
  EXPECT_TRUE(client.Classify({input.get()}, &nnp, false, 0, &dense, nullptr, 0));
  return dense;
}

int Best(const std::vector<float>& v) {
  return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

// The general path's probabilities renormalised over the classes that the
// client's softmax exponentiates (logits less than 6 below the maximum).
std::vector<float> KeptSoftmax(const std::vector<float>& p) {
  const float top = *std::max_element(p.begin(), p.end());
  std::vector<float> kept(p.size(), 0.0f);
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    // The normalising sum cancels in the ratio, so its logarithm is the difference of the two
    // logits. A probability of 0 gives minus infinity and is dropped too.
    if (std::log(p[i] / top) > -6.0f) {
      kept[i] = p[i];
      sum += p[i];
    }
  }
  for (float& v : kept) v = static_cast<float>(v / sum);
  return kept;
}

// The tolerance is relative to the larger of the two scores, plus 1e-7 so that a zero can match a
// tiny value; tol 0 leaves just that margin. A failed ASSERT here returns from this helper but
// does not stop the calling test.
void ExpectRelativeNear(const Scores& a, const Scores& b, float tol, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t s = 0; s < a.size(); ++s) {
    ASSERT_EQ(a[s].size(), b[s].size()) << what;
    for (size_t c = 0; c < a[s].size(); ++c) {
      const float scale = std::max(std::fabs(a[s][c]), std::fabs(b[s][c]));
      EXPECT_LE(std::fabs(a[s][c] - b[s][c]), tol * scale + 1e-7f)
          << what << " sample " << s << " class " << c << ": " << a[s][c] << " vs " << b[s][c];
    }
  }
}

// The 24x24 routine is used with 8, 12 or 16 kernels, while the 36x24 one insists on 8, so a new
// case has to keep to these pairs.
struct ShapeCase {
  int width;
  int height;
  int kernels;
};

// Every pixel lands at its row-major place as pixel / 255 exactly, for
// widths with and without a partial last word, in the sample asked for and
// nowhere else.
TEST(TesselClassifierClientTest, CopyPixToTensorPlacesEveryPixel) {
  std::mt19937 rng(7);
  // An image word holds four 8-bit pixels, so widths 4, 8 and 24 fill their last word and the
  // others leave it partly used.
  for (int w : {1, 3, 4, 5, 8, 11, 24, 37}) {
    const int h = 3;
    PixPtr pix = RandomPix(w, h, &rng);
    Tensor<float> t;
    t.Resize(2, h, w, 1);
    // Pixels become values from 0 to 1, so -1 marks a place that has not been written.
    std::fill(t.data(), t.data() + t.count(), -1.0f);
    CopyPixToTensor(pix.get(), 1, &t);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(t.data()[i], -1.0f) << w;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        l_uint32 v = 0;
        pixGetPixel(pix.get(), x, y, &v);
        // The expected value multiplies by the rounded 1/255, as a division by 255 could differ in
        // the last bit and the comparison is exact.
        ASSERT_EQ(t.data()[w * h + y * w + x], static_cast<float>(v) * (1.0f / 255.0f))
            << "width " << w << " at " << x << "," << y;
      }
    }
  }
}

TEST(TesselClassifierClientTest, SpecialisationsAgreeWithTheGraph) {
  for (const ShapeCase& c :
       {ShapeCase{24, 24, 8}, ShapeCase{24, 24, 12}, ShapeCase{24, 24, 16}, ShapeCase{36, 24, 8}}) {
    ClassifierNetShape shape;
    shape.width = c.width;
    shape.height = c.height;
    shape.kernels = c.kernels;
    shape.hidden = {24, 16};
    shape.seed = 7 + c.kernels + c.width;
    const ComputeGraphProto model = RandomClassifierModel(shape);
    const auto images = RandomImages(16, c.width, c.height, 11);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " K=" + std::to_string(c.kernels);
    const Scores general = RunGeneral(model, images);
    const Scores front = RunPrepared(model, false, false, nullptr, images);
    const Scores full = RunPrepared(model, true, false, nullptr, images);
    ASSERT_EQ(general.size(), images.size());
    // With just the front layer cut out, the graph still computes the softmax, so the
    // probabilities compare directly.
    ExpectRelativeNear(general, front, 1e-4f, what + " front layer");
    Scores kept;
    // The fully specialised path gives 0 to classes whose logit lies 6 or more below the maximum,
    // so the graph's result is cut and renormalised the same way before comparing.
    for (const auto& p : general) kept.push_back(KeptSoftmax(p));
    ExpectRelativeNear(kept, full, 1e-4f, what + " full");
  }
}

// Inputs handed over give the scores of copied ones, bit for bit, on the
// graph, behind the front layer and fully specialised, in a context of their
// own and in the shared one, and are left empty on each path.
TEST(TesselClassifierClientTest, TakenInputsGiveTheCopiedScoresAndAreLeftEmpty) {
  ClassifierNetShape shape;
  shape.hidden = {24, 16};
  const ComputeGraphProto model = RandomClassifierModel(shape);
  const auto images = RandomImages(12, 24, 24, 5);
  for (int prepared : {0, 1, 2}) {  // the graph, the front layer cut out, full
    ComputeGraphProto copy = model;
    SpecializedNetParams nnp;
    if (prepared > 0) {
      TesselClassifierClient::PrepareSpecializedNetwork(prepared == 2, false, false, nullptr,
                                                        nullptr, &copy, &nnp);
    }
    // The graph run needs null here, as its input is an image tensor and nothing has been cut from
    // its model.
    const SpecializedNetParams* params = prepared > 0 ? &nnp : nullptr;
    TesselClassifierClient client(copy, 0);
    // Builds a separate tensor on each call, so emptying one leaves the other whole.
    auto make = [&] { return prepared > 0 ? FrontTensor(images, nnp) : ImageTensor(images); };
    for (bool shared : {false, true}) {
      auto copied = make(), taken = make();
      Scores want, got;
      std::vector<SparseScores> want_sparse, got_sparse;
      if (shared) {
        ASSERT_TRUE(
            client.ClassifyWithSharedContext({copied.get()}, params, false, 0, &want, nullptr, 0));
        ASSERT_TRUE(client.ClassifyWithSharedContextTaking({taken.get()}, params, false, 0, &got,
                                                           nullptr, 0));
      } else {
        ASSERT_TRUE(client.Classify({copied.get()}, params, false, 0, &want, nullptr, 0));
        ASSERT_TRUE(client.ClassifyTaking({taken.get()}, params, false, 0, &got, nullptr, 0));
      }
      // The copying call must leave its input intact; the same tensor is used again for the sparse
      // comparison below.
      EXPECT_FALSE(copied->empty());
      EXPECT_TRUE(taken->empty()) << prepared << " " << shared;
      EXPECT_EQ(got, want) << prepared << " " << shared;
      ASSERT_EQ(want.size(), images.size());
      // The first taking call emptied this tensor, so the sparse run needs a new one.
      taken = make();
      ASSERT_TRUE(client.Classify({copied.get()}, params, true, 1, nullptr, &want_sparse, 0.01f));
      ASSERT_TRUE(
          client.ClassifyTaking({taken.get()}, params, true, 1, nullptr, &got_sparse, 0.01f));
      EXPECT_TRUE(taken->empty());
      EXPECT_EQ(got_sparse, want_sparse) << prepared << " " << shared;
    }
  }
}

// Input scales of a one-hidden-layer network: 127 over the largest value
// each layer reads on the samples.
std::vector<float> InputScales(const ComputeGraphProto& model, const GenericTensor& front) {
  const Tensor<float>& x = front.Get<float>();
  const int n = x.batch();
  const int in = x.count() / n;
  float max_in = 0;
  // The first layer reads the front layer's output directly, so its range is the largest magnitude
  // found there.
  for (int i = 0; i < x.count(); ++i) max_in = std::max(max_in, std::fabs(x.data()[i]));
  // Parameters 0 to 3 belong to the front layer, so 4 and 5 are the hidden layer's weights and
  // biases. The model passed in must therefore be the one from before preparation, with its
  // weights still as floats.
  const auto& w = model.embedded_params(4);
  const auto& b = model.embedded_params(5);
  // Starting from 0 has the effect of the ReLU after the hidden layer: negative outputs do not
  // count towards the range that the next layer reads.
  float max_hidden = 0;
  for (int s = 0; s < n; ++s) {
    for (int o = 0; o < w.batch(); ++o) {
      float v = b.data(o);
      for (int i = 0; i < in; ++i) v += w.data(o * in + i) * x.data()[s * in + i];
      max_hidden = std::max(max_hidden, v);
    }
  }
  // Maps the largest value to 127, the top of int8: a maximum of 6.35 gives the scale 20, and 6.35
  // * 20 = 127. Both maxima must be above zero for the scales to be finite.
  return {127.0f / max_in, 127.0f / max_hidden};
}

TEST(TesselClassifierClientTest, QuantisedModesKeepTheBestClass) {
  ClassifierNetShape shape;
  shape.hidden = {32};
  shape.classes = 12;
  shape.seed = 3;
  const ComputeGraphProto model = RandomClassifierModel(shape);
  const auto images = RandomImages(200, 24, 24, 5);
  const Scores full = RunPrepared(model, true, false, nullptr, images);

  ComputeGraphProto probe = model;
  SpecializedNetParams probe_nnp;
  TesselClassifierClient::PrepareSpecializedNetwork(true, false, false, nullptr, nullptr, &probe,
                                                    &probe_nnp);
  // The scales are measured on the front layer's float output, which needs a preparation of its
  // own. The weights come from the untouched model, not from the rewritten probe.
  const std::vector<float> scales = InputScales(model, *FrontTensor(images, probe_nnp));

  struct Mode {
    const char* name;
    const std::vector<float>* scales;
    float tolerance;  // largest probability difference
  };
  // Null scales select the sixteen-bit mode and given scales the eight-bit one; both are compared
  // with the same float results.
  for (const Mode& m : {Mode{"16-bit", nullptr, 0.01f}, Mode{"8-bit", &scales, 0.01f}}) {
    const Scores q = RunPrepared(model, true, true, m.scales, images);
    ASSERT_EQ(q.size(), full.size());
    int same = 0;
    float worst = 0;
    for (size_t s = 0; s < q.size(); ++s) {
      same += Best(q[s]) == Best(full[s]);
      for (size_t c = 0; c < q[s].size(); ++c)
        worst = std::max(worst, std::fabs(q[s][c] - full[s][c]));
    }
    // Quantisation may change the winner where two classes are close, so 190 of the 200 samples,
    // or 95 percent, have to agree.
    EXPECT_GE(same, 190) << m.name;
    EXPECT_LE(worst, m.tolerance) << m.name;
  }
}

// Gives parameters to tests that look at the front layer or its weights without a client; the
// rewritten model is dropped on return.
SpecializedNetParams Prepared(const ClassifierNetShape& shape, bool full, bool quantize,
                              bool relu6) {
  ComputeGraphProto model = RandomClassifierModel(shape);
  SpecializedNetParams nnp;
  TesselClassifierClient::PrepareSpecializedNetwork(full, quantize, relu6, nullptr, nullptr, &model,
                                                    &nnp);
  return nnp;
}

TEST(TesselClassifierClientTest, FrontLayerMatchesOpenCv) {
  for (const ShapeCase& c : {ShapeCase{24, 24, 8}, ShapeCase{24, 24, 16}, ShapeCase{36, 24, 8}}) {
    ClassifierNetShape shape;
    shape.width = c.width;
    shape.kernels = c.kernels;
    shape.projections = 6;
    const SpecializedNetParams nnp = Prepared(shape, false, false, false);
    const auto images = RandomImages(4, c.width, c.height, 21);
    for (const PixPtr& pix : images) {
      const std::vector<float> expected = testing::OpenCvFrontLayer(nnp, pix.get()).Run(pix.get());
      // The reference sets the length: for 24x24 images and six projections that is 12 * 12 * 6 =
      // 864 values.
      std::vector<float> ours(expected.size());
      RunFront(pix.get(), nnp, ours.data());
      for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_NEAR(ours[i], expected[i], 1e-5f) << c.width << "x" << c.height << " at " << i;
      }
    }
  }
}

// With every pixel 0 the convolution weights add nothing, so each kernel gives its rectified bias
// everywhere and pooling leaves it unchanged. The expected output can then be worked out by hand
// from the biases and the projection weights, and must be the same at each position.
TEST(TesselClassifierClientTest, BlackImageGivesTheBiasOutputEverywhere) {
  for (const ShapeCase& c : {ShapeCase{24, 24, 12}, ShapeCase{36, 24, 8}}) {
    for (bool relu6 : {false, true}) {
      ClassifierNetShape shape;
      shape.width = c.width;
      shape.kernels = c.kernels;
      SpecializedNetParams nnp = Prepared(shape, false, false, relu6);
      // Large biases so that the cap matters.
      for (int k = 0; k < c.kernels; ++k) nnp.specialized_conv_weights[k * 10 + 9] *= 40;
      PixPtr black(pixCreate(c.width, c.height, 8));
      const int p = nnp.projection_conv_kernels;
      const int positions = (c.width / 2) * (c.height / 2);
      std::vector<float> out(positions * p);
      RunFront(black.get(), nnp, out.data());
      for (int j = 0; j < p; ++j) {
        // A projection holds one weight per kernel and then its bias. With 12 kernels the stride
        // is 13, so projection 2 starts at 26 and its bias is at 38.
        const float* wp = &nnp.projection_conv_weights[j * (c.kernels + 1)];
        float v = wp[c.kernels];
        for (int k = 0; k < c.kernels; ++k) {
          float a = std::max(nnp.specialized_conv_weights[k * 10 + 9], 0.0f);
          // The cap applies twice, to each kernel's output here and to the projected sum below,
          // and the order matters: capping just the sum would give another value.
          if (relu6) a = std::min(a, 6.0f);
          v += wp[k] * a;
        }
        v = std::max(v, 0.0f);
        if (relu6) v = std::min(v, 6.0f);
        for (int pos = 0; pos < positions; ++pos) {
          // The margin grows with the value, as float rounding does once v is above 1.
          ASSERT_NEAR(out[pos * p + j], v, 1e-5f * std::max(1.0f, v)) << pos;
        }
      }
    }
  }
}

TEST(TesselClassifierClientTest, Relu6CapsBothPaths) {
  ClassifierNetShape shape;
  shape.kernels = 16;
  for (bool quantize : {false, true}) {
    SpecializedNetParams nnp = Prepared(shape, true, quantize, true);
    // The sixteen-bit weights are filled just when quantisation was asked for.
    ASSERT_EQ(nnp.specialized_conv_weights_int16.empty(), !quantize);
    const auto images = RandomImages(8, 24, 24, 2);
    // Bright images push the 16-bit values past the cap as well.
    float most = 0;
    for (const PixPtr& pix : images) {
      // A 24x24 image has 12 * 12 = 144 output positions.
      std::vector<float> out(144 * nnp.projection_conv_kernels);
      // Strong weights push many values past 6.
      SpecializedNetParams strong;
      strong.specialized_conv_kernels = nnp.specialized_conv_kernels;
      strong.projection_conv_kernels = nnp.projection_conv_kernels;
      strong.use_relu6 = true;
      for (float w : nnp.specialized_conv_weights) strong.specialized_conv_weights.push_back(w * 8);
      for (float w : nnp.projection_conv_weights) strong.projection_conv_weights.push_back(w * 8);
      if (quantize) {
        for (float w : strong.specialized_conv_weights) {
          // Stores weights in units of 1/512, truncated toward zero: 1.5 becomes 768. The
          // strengthened weights must stay below 64 in magnitude, since 64 * 512 = 32768 no longer
          // fits int16.
          strong.specialized_conv_weights_int16.push_back(static_cast<int16_t>(w * 512));
        }
        for (float w : strong.projection_conv_weights) {
          strong.projection_conv_weights_int16.push_back(static_cast<int16_t>(w * 512));
        }
      }
      RunSpecializedLayer24x24(pix.get(), strong, out.data());
      for (float v : out) {
        ASSERT_LE(v, 6.0f);
        most = std::max(most, v);
      }
    }
    // Values that all stayed well under 6 would also pass the check in the loop. Reaching exactly
    // 6 shows that the cap was at work.
    EXPECT_EQ(most, 6.0f) << "the cap was never reached";
  }
}

TEST(TesselClassifierClientDeathTest, FrontLayerChecks) {
  ClassifierNetShape shape;
  shape.kernels = 10;
  const SpecializedNetParams ten = Prepared(shape, false, false, false);
  PixPtr square(pixCreate(24, 24, 8));
  std::vector<float> out(144 * 36 * 8);
  // The statement dies in a child process, so the images and buffer here stay usable for the
  // checks that follow.
  EXPECT_DEATH(RunSpecializedLayer24x24(square.get(), ten, out.data()),
               "Unsupported number of convolution kernels: 10");
  shape.kernels = 12;
  shape.width = 36;
  const SpecializedNetParams twelve = Prepared(shape, false, false, false);
  PixPtr wide(pixCreate(36, 24, 8));
  EXPECT_DEATH(RunSpecializedLayer36x24(wide.get(), twelve, out.data()),
               "nnp.specialized_conv_kernels == 8");
  shape.kernels = 8;
  shape.width = 24;
  // Eight kernels and a 36x24 image meet the routine's other conditions, so the sixteen-bit
  // weights are what stops it.
  const SpecializedNetParams quantized = Prepared(shape, true, true, false);
  EXPECT_DEATH(RunSpecializedLayer36x24(wide.get(), quantized, out.data()),
               "nnp.specialized_conv_weights_int16.empty()");
  // Has as many pixels as a 36x24 image but with the sides swapped, so a check of the area alone
  // would not catch it.
  PixPtr tall(pixCreate(24, 36, 8));
  const SpecializedNetParams eight = Prepared(shape, false, false, false);
  EXPECT_DEATH(RunSpecializedLayer36x24(tall.get(), eight, out.data()), "pix->w == kWidth");
}

// ---- Preparation ----

// The front layer of a random model followed by the given dense parameters
// (name, out_dim, in_dim) with values i + 1 / 1000 x index.
ComputeGraphProto WithDense(const std::vector<std::tuple<std::string, int, int>>& params) {
  ClassifierNetShape shape;
  shape.hidden = {};
  ComputeGraphProto model = RandomClassifierModel(shape);
  // Keeps the four front-layer parameters and drops the rest from both lists, which must stay in
  // step: one holds the tensors, the other their names.
  model.mutable_embedded_params()->DeleteSubrange(4, model.embedded_params_size() - 4);
  model.mutable_parameter()->DeleteSubrange(4, model.parameter_size() - 4);
  int serial = 0;
  for (const auto& p : params) {
    const std::string& name = std::get<0>(p);
    const int out = std::get<1>(p);
    const int in = std::get<2>(p);
    // An in_dim of 0 marks a bias, which still needs one value per output.
    std::vector<float> v(out * std::max(in, 1));
    // The value at index 0 equals the parameter's serial, so a test can tell from a layer's first
    // weight which parameter it came from.
    for (size_t i = 0; i < v.size(); ++i) v[i] = serial + 0.001f * i;
    ++serial;
    const bool bias = in == 0;
    *model.add_embedded_params() = MakeTensorProto(
        name, bias ? norvane::tessel::Shape{1, 1, 1, out} : norvane::tessel::Shape{out, 1, 1, in},
        v);
    model.add_parameter(name);
  }
  return model;
}

TEST(TesselClassifierClientTest, DenseLayersInNameLengthOrder) {
  // nn2 (names of 5) runs before nn10 (6) before softmax (9), whatever the
  // order of the parameters; a bias-first pair reads as (bias, weights).
  ComputeGraphProto model = WithDense({{"nn10_w", 5, 6},
                                       {"nn10_b", 5, 0},
                                       {"nn2_bias", 6, 0},
                                       {"nn2_w", 6, 576},
                                       {"softmax_w", 3, 5},
                                       {"softmax_b", 3, 0}});
  SpecializedNetParams nnp;
  TesselClassifierClient::PrepareSpecializedNetwork(true, false, false, nullptr, nullptr, &model,
                                                    &nnp);
  ASSERT_EQ(nnp.gemm_layers.size(), 3u);
  EXPECT_EQ(nnp.gemm_layers[0].out_dim, 6);
  EXPECT_EQ(nnp.gemm_layers[0].in_dim, 576);
  EXPECT_EQ(nnp.gemm_layers[1].out_dim, 5);
  EXPECT_EQ(nnp.gemm_layers[2].out_dim, 3);
  // nn2_w holds serial 3, its bias serial 2.
  EXPECT_FLOAT_EQ(nnp.gemm_layers[0].weights[0], 3.0f);
  // A layer keeps its biases right behind its weights in one array, so the first bias of 6 outputs
  // with 576 inputs is at 3456.
  EXPECT_FLOAT_EQ(nnp.gemm_layers[0].weights[6 * 576], 2.0f);
  EXPECT_FLOAT_EQ(nnp.gemm_layers[1].weights[0], 0.0f);
  EXPECT_FLOAT_EQ(nnp.gemm_layers[1].weights[5 * 6], 1.0f);
}

TEST(TesselClassifierClientTest, SoftmaxScaleDoublesTheLastLayer) {
  ClassifierNetShape shape;
  shape.seed = 9;
  // Both models use the same shape and seed, so the softmax multiplier is what sets them apart.
  const ComputeGraphProto plain = RandomClassifierModel(shape);
  shape.softmax_multiplier = 2.0f;
  const ComputeGraphProto doubled = RandomClassifierModel(shape);
  SpecializedNetParams a, b;
  ComputeGraphProto pa = plain, pb = doubled;
  TesselClassifierClient::PrepareSpecializedNetwork(true, false, false, nullptr, nullptr, &pa, &a);
  TesselClassifierClient::PrepareSpecializedNetwork(true, false, false, nullptr, nullptr, &pb, &b);
  EXPECT_EQ(a.softmax_scale, 1.0f);
  EXPECT_EQ(b.softmax_scale, 2.0f);
  const GemmParams& la = a.gemm_layers.back();
  const GemmParams& lb = b.gemm_layers.back();
  // The extra row, in_dim + 1, takes in the biases: doubling a logit needs both the weights and
  // the bias doubled. Doubling a float is exact, so the comparison can be too.
  for (int i = 0; i < (la.in_dim + 1) * la.out_dim; ++i) {
    ASSERT_EQ(lb.weights[i], 2 * la.weights[i]) << i;
  }
  // Just the last layer feeds the softmax, so the first one must keep its weights.
  EXPECT_EQ(a.gemm_layers[0].weights[0], b.gemm_layers[0].weights[0]);
  // The graph applies the multiplier itself: both paths give the same.
  const auto images = RandomImages(8, 24, 24, 4);
  Scores kept;
  for (const auto& p : RunGeneral(doubled, images)) kept.push_back(KeptSoftmax(p));
  ExpectRelativeNear(kept, RunPrepared(doubled, true, false, nullptr, images), 1e-4f, "x2");
}

TEST(TesselClassifierClientTest, PreparationRewritesAndLogs) {
  ClassifierNetShape shape;
  shape.classes = 12;  // eight-bit layers take units in fours
  const ComputeGraphProto model = RandomClassifierModel(shape);
  {
    android_log::Clear();
    ComputeGraphProto cut = model;
    SpecializedNetParams nnp;
    TesselClassifierClient::PrepareSpecializedNetwork(false, false, false, nullptr, nullptr, &cut,
                                                      &nnp);
    EXPECT_TRUE(Logged("Using specialized Conv-Relu-Maxpool-Proj-Relu layer with 8 kernels."));
    EXPECT_TRUE(nnp.gemm_layers.empty());
    // The front layer accounts for four parameters, the weights and biases of convolution and
    // projection, and for the five operators named in the log line.
    ASSERT_EQ(cut.parameter_size(), model.parameter_size() - 4);
    ASSERT_EQ(cut.embedded_params_size(), model.embedded_params_size() - 4);
    EXPECT_EQ(cut.parameter(0), model.parameter(4));
    EXPECT_EQ(cut.embedded_params(0).name(), model.embedded_params(4).name());
    ASSERT_EQ(cut.ops_size(), model.ops_size() - 5);
    EXPECT_EQ(cut.ops(0).name(), model.ops(5).name());
    // The first remaining operator has to read the graph's own input now, since the one that used
    // to feed it is gone. Its weights input stays as it was.
    EXPECT_EQ(cut.ops(0).input(0), "input");
    EXPECT_EQ(cut.ops(0).input(1), model.ops(5).input(1));
    EXPECT_EQ(cut.input(0), model.input(0));
    EXPECT_EQ(cut.output(0), model.output(0));
    // Eight kernels of ten values make 80. Index 9 is then the first kernel's bias, and index 8
    // the first projection's, after its eight weights.
    EXPECT_EQ(nnp.specialized_conv_weights.size(), 80u);
    EXPECT_EQ(nnp.specialized_conv_weights[9], model.embedded_params(1).data(0));
    EXPECT_EQ(nnp.projection_conv_weights[8], model.embedded_params(3).data(0));
  }
  struct LogCase {
    bool quantize;
    bool eight_bit;
    const char* line;
  };
  const std::vector<float> scales = {10.0f};
  for (const LogCase& c : {LogCase{false, false, "Using full specialization."},
                           LogCase{true, false, "Using 16-bit quantized specialization."},
                           LogCase{true, true, "Using 8-bit quantized specialization."}}) {
    android_log::Clear();
    ComputeGraphProto copy = model;
    SpecializedNetParams nnp;
    TesselClassifierClient::PrepareSpecializedNetwork(
        true, c.quantize, false, c.eight_bit ? &scales : nullptr, nullptr, &copy, &nnp);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    ASSERT_EQ(nnp.gemm_layers.size(), 2u);
    EXPECT_EQ(nnp.gemm_layers[0].quantization(), !c.quantize ? NONE : (c.eight_bit ? INT8 : INT16));
    // Quantised layers hold no float weights, so code that reads `weights` has to look at
    // quantization() first.
    EXPECT_EQ(nnp.gemm_layers[0].weights == nullptr, c.quantize);
  }
  // Fewer than five parameters: no dense layers, and the general path runs.
  ComputeGraphProto front_only = model;
  front_only.mutable_embedded_params()->DeleteSubrange(4, model.embedded_params_size() - 4);
  front_only.mutable_parameter()->DeleteSubrange(4, model.parameter_size() - 4);
  SpecializedNetParams none;
  TesselClassifierClient::PrepareSpecializedNetwork(true, false, false, nullptr, nullptr,
                                                    &front_only, &none);
  EXPECT_TRUE(none.gemm_layers.empty());
  const auto images = RandomImages(3, 24, 24, 8);
  // The client gets the whole model and an image tensor here. Parameters without dense layers must
  // send it to the graph, just as null ones do.
  TesselClassifierClient client(model, 0);
  auto input = ImageTensor(images);
  Scores dense;
  ASSERT_TRUE(client.Classify({input.get()}, &none, false, 0, &dense, nullptr, 0));
  ExpectRelativeNear(dense, RunGeneral(model, images), 0, "general with empty params");
}

TEST(TesselClassifierClientDeathTest, ModelDefectsAreFatalAtPreparation) {
  ClassifierNetShape shape;
  const ComputeGraphProto model = RandomClassifierModel(shape);
  // One way to break a model. The edits are lambdas without captures, so they convert to plain
  // function pointers, and `message` is matched as a pattern against what the dying process
  // prints.
  struct Defect {
    const char* what;
    void (*edit)(ComputeGraphProto*);
    const char* message;
  };
  const Defect defects[] = {
      {"not embedded",
       [](ComputeGraphProto* m) { m->set_source_type(ComputeGraphProto::TENSOR_PACK); },
       "EMBEDDED"},
      {"three parameters",
       [](ComputeGraphProto* m) {
         // Both lists are cut to the same length, so the parameter count is what is wrong, not a
         // mismatch between them.
         m->mutable_embedded_params()->DeleteSubrange(3, m->embedded_params_size() - 3);
         m->mutable_parameter()->DeleteSubrange(3, m->parameter_size() - 3);
       },
       "lacks its convolution"},
      {"four operators",
       [](ComputeGraphProto* m) { m->mutable_ops()->DeleteSubrange(4, m->ops_size() - 4); },
       "front-layer operators"},
      {"first layer", [](ComputeGraphProto* m) { m->mutable_embedded_params(0)->set_name("c0"); },
       "Invalid first layer: c0"},
      {"projection", [](ComputeGraphProto* m) { m->mutable_embedded_params(2)->set_name("p"); },
       "Invalid layer p"},
      {"short biases",
       [](ComputeGraphProto* m) { m->mutable_embedded_params(1)->mutable_data()->RemoveLast(); },
       "Convolution biases"},
      {"odd dense count",
       [](ComputeGraphProto* m) {
         m->mutable_embedded_params()->RemoveLast();
         m->mutable_parameter()->RemoveLast();
       },
       "pairs"},
      {"no softmax pair",
       [](ComputeGraphProto* m) {
         // The second parameter from the end is the weights of the last dense layer; renamed, it
         // no longer marks a softmax layer.
         m->mutable_embedded_params(m->embedded_params_size() - 2)->set_name("nnx");
       },
       "\"so\""},
      {"last operator",
       [](ComputeGraphProto* m) { m->mutable_ops(m->ops_size() - 1)->set_name("Copy"); },
       "kSoftmaxOpName"},
  };
  for (const Defect& d : defects) {
    // Each defect edits a new copy, so they do not add up.
    ComputeGraphProto broken = model;
    d.edit(&broken);
    SpecializedNetParams nnp;
    EXPECT_DEATH(TesselClassifierClient::PrepareSpecializedNetwork(true, false, false, nullptr,
                                                                   nullptr, &broken, &nnp),
                 d.message)
        << d.what;
  }
}

TEST(TesselClassifierClientDeathTest, EightBitModelWeightsAreChecked) {
  ClassifierNetShape shape;
  shape.hidden = {};
  shape.classes = 4;
  const ComputeGraphProto model = RandomClassifierModel(shape);
  // Replaces the single dense layer's weights by `bytes` int8 values of 1 with scale 0.01, and its
  // biases by 0.5. The input size is not stated apart from the byte count, so a wrong count shows
  // up as a wrong input size.
  auto eight_bit = [&model](int out_dim, size_t bytes) {
    ComputeGraphProto m = model;
    auto* w = m.mutable_embedded_params(4);
    w->clear_data();
    w->set_batch(out_dim);
    w->set_compress_mode(norvane::tessel::TensorProto::INT8);
    w->set_compressed_data(std::string(bytes, '\1'));
    w->set_scale(0.01f);
    auto* b = m.mutable_embedded_params(5);
    b->clear_data();
    b->mutable_data()->Resize(out_dim, 0.5f);
    return m;
  };
  const std::vector<float> scales = {20.0f};
  struct Case {
    int out_dim;
    size_t bytes;
    const char* message;
  };
  // 80 bytes over 4 outputs give 20 inputs, not a multiple of 16. 3 * 576 bytes give 576 inputs,
  // which is one, but 3 outputs are not a multiple of 4. 4 * 576 + 1 = 2305 bytes do not split
  // over 4 outputs.
  for (const Case& c : {Case{4, 4 * 20, "multiple of 16"}, Case{3, 3 * 576, "multiple of 4"},
                        Case{4, 4 * 576 + 1, "do not divide"}}) {
    ComputeGraphProto m = eight_bit(c.out_dim, c.bytes);
    SpecializedNetParams nnp;
    EXPECT_DEATH(TesselClassifierClient::PrepareSpecializedNetwork(true, true, false, &scales,
                                                                   nullptr, &m, &nnp),
                 c.message);
  }
  // Eight-bit weights without the eight-bit mode.
  ComputeGraphProto m = eight_bit(4, 4 * 576);
  SpecializedNetParams nnp;
  // Null scales mean the sixteen-bit mode, which does not accept weights that are already
  // eight-bit.
  EXPECT_DEATH(TesselClassifierClient::PrepareSpecializedNetwork(true, true, false, nullptr,
                                                                 nullptr, &m, &nnp),
               "quantize_weights && use_8bit_quantization");
  // Well-formed eight-bit weights are kept as they are, scale 1 / 0.01.
  TesselClassifierClient::PrepareSpecializedNetwork(true, true, false, &scales, nullptr, &m, &nnp);
  ASSERT_EQ(nnp.gemm_layers.size(), 1u);
  EXPECT_FLOAT_EQ(nnp.gemm_layers[0].weight_scale, 100.0f);
  EXPECT_EQ(nnp.gemm_layers[0].weights_int8[0], 1);
  // A bias is scaled by input scale times weight scale to match the sums of int8 products it is
  // added to: 0.5 * 20 * 100 = 1000.
  EXPECT_EQ(nnp.gemm_layers[0].bias_int32[0], static_cast<int32_t>(100.0f * (0.5f * 20.0f)));
}

// ---- Scoring ----

// One float layer that passes its input through: the logits are the input.
SpecializedNetParams PassThrough(int classes) {
  SpecializedNetParams nnp;
  GemmParams gp;
  gp.in_dim = classes;
  gp.out_dim = classes;
  // Room for the square matrix and one more row for the biases. For two classes the values are 1,
  // 0, 0, 1 and then the biases 0, 0.
  gp.weights = AllocateAligned<float>((classes + 1) * classes);
  for (int i = 0; i < (classes + 1) * classes; ++i) gp.weights[i] = 0;
  for (int i = 0; i < classes; ++i) gp.weights[i * classes + i] = 1;
  nnp.gemm_layers.push_back(std::move(gp));
  return nnp;
}

// Makes one sample of each row. The first row sets the length, so the others must match it.
std::unique_ptr<GenericTensor> Rows(const std::vector<std::vector<float>>& rows) {
  std::unique_ptr<GenericTensor> t(new GenericTensor);
  Tensor<float>* f = t->GetMutable<float>();
  f->Resize(rows.size(), 1, 1, rows.empty() ? 0 : rows[0].size());
  int i = 0;
  for (const auto& r : rows) {
    for (float v : r) f->data()[i++] = v;
  }
  return t;
}

// A graph that does nothing but softmax. Fed with logits, it computes what the specialised path
// computes with PassThrough, so one client can run both on the same input.
ComputeGraphProto SoftmaxOnly() {
  ModelBuilder b;
  b.Input("input");
  b.Op("SoftmaxActivation", {"input"}, {"prob"});
  b.Output("prob");
  return b.BuildEmbedded();
}

TEST(TesselClassifierClientTest, SparseThresholdsAndTopClass) {
  TesselClassifierClient client(SoftmaxOnly(), 0);
  struct Case {
    bool specialised;
    std::vector<float> logits;
    float threshold;
    bool keep_top;
    int first_class;
    std::vector<int> classes;  // expected list, in order
  };
  // The logits {3, 1, 2} give about 0.665, 0.090 and 0.245. None reaches 0.99, and just class 0
  // passes 0.5, so from class 1 on the best is class 2.
  const Case cases[] = {
      // Two equal classes at 0.5: strict in the graph, inclusive here.
      {false, {0, 0}, 0.5f, false, 0, {}},
      {true, {0, 0}, 0.5f, false, 0, {0, 1}},
      // Nothing passes: empty, or exactly the best class from first_class.
      {false, {3, 1, 2}, 0.99f, false, 1, {}},
      {false, {3, 1, 2}, 0.99f, true, 1, {2}},
      {true, {3, 1, 2}, 0.99f, true, 1, {2}},
      // A passing class below first_class does not suppress the fallback.
      {false, {3, 1, 2}, 0.5f, true, 1, {0, 2}},
      {true, {3, 1, 2}, 0.5f, true, 1, {0, 2}},
      {true, {3, 1, 2}, 0.5f, true, 0, {0}},
  };
  for (const Case& c : cases) {
    auto input = Rows({c.logits});
    std::vector<SparseScores> sparse;
    // This value must survive: when a sparse list is asked for, the dense output is left alone.
    Scores dense = {{42}};
    const SpecializedNetParams nnp = PassThrough(c.logits.size());
    ASSERT_TRUE(client.Classify({input.get()}, c.specialised ? &nnp : nullptr, c.keep_top,
                                c.first_class, &dense, &sparse, c.threshold));
    EXPECT_EQ(dense, Scores({{42}})) << "sparse output only";
    ASSERT_EQ(sparse.size(), 1u);
    std::vector<int> got;
    for (const auto& p : sparse[0]) got.push_back(p.second);
    EXPECT_EQ(got, c.classes) << (c.specialised ? "specialised " : "general ") << c.threshold
                              << " keep_top " << c.keep_top << " first " << c.first_class;
  }
}

TEST(TesselClassifierClientTest, SpecialisedSoftmaxEdges) {
  TesselClassifierClient client(SoftmaxOnly(), 0);
  {
    // Exactly 6 below the maximum: probability 0; the others share 1.
    const SpecializedNetParams nnp = PassThrough(3);
    // The second logit is exactly 6 below the first, and the limit is strict, so it is dropped.
    // The other two weigh 1 and e^-1, which makes the first about 0.731.
    auto input = Rows({{2, -4, 1}});
    Scores dense;
    ASSERT_TRUE(client.Classify({input.get()}, &nnp, false, 0, &dense, nullptr, 0));
    ASSERT_EQ(dense.size(), 1u);
    EXPECT_EQ(dense[0][1], 0.0f);
    EXPECT_NEAR(dense[0][0] + dense[0][2], 1.0f, 1e-6f);
    EXPECT_NEAR(dense[0][0], 1.0f / (1.0f + std::exp(-1.0f)), 1e-6f);
  }
  {
    // One class per sample.
    const SpecializedNetParams nnp = PassThrough(1);
    // The single class is its own maximum, so its weight is e^0 = 1 and its share exactly 1
    // whatever the logit.
    auto input = Rows({{-3}, {7}});
    Scores dense;
    ASSERT_TRUE(client.Classify({input.get()}, &nnp, false, 0, &dense, nullptr, 0));
    EXPECT_EQ(dense, Scores({{1.0f}, {1.0f}}));
  }
}

// Recomputes the eight-bit path from its parts, quantising the input, running one BiasLayer and
// applying the cut-off softmax, and expects the client to give the same probabilities.
TEST(TesselClassifierClientTest, OneLayerEightBitIsOneBiasLayer) {
  ClassifierNetShape shape;
  shape.hidden = {};
  shape.classes = 4;
  const ComputeGraphProto model = RandomClassifierModel(shape);
  ComputeGraphProto copy = model;
  SpecializedNetParams nnp;
  const std::vector<float> scales = {30.0f};
  TesselClassifierClient::PrepareSpecializedNetwork(true, true, false, &scales, nullptr, &copy,
                                                    &nnp);
  ASSERT_EQ(nnp.gemm_layers.size(), 1u);
  const GemmParams& gp = nnp.gemm_layers[0];
  const auto images = RandomImages(3, 24, 24, 12);
  auto input = FrontTensor(images, nnp);
  const Tensor<float>& x = input->Get<float>();
  std::vector<int8_t> q(x.count());
  QuantizeToInt8(x.data(), x.batch(), gp.in_dim, q.data(), 30.0f);
  std::vector<float> logits(3 * 4);
  // The integer sums carry both scales, so the last argument divides by their product to get back
  // to real logits.
  BiasLayer(q.data(), gp.weights_int8.get(), gp.bias_int32.get(), 3, gp.in_dim, 4, logits.data(),
            1.0f / (gp.input_scale * gp.weight_scale));
  TesselClassifierClient client(copy, 0);
  Scores dense;
  ASSERT_TRUE(client.Classify({input.get()}, &nnp, false, 0, &dense, nullptr, 0));
  ASSERT_EQ(dense.size(), 3u);
  for (int s = 0; s < 3; ++s) {
    const float* l = &logits[s * 4];
    const float m = *std::max_element(l, l + 4);
    float sum = 0;
    // The largest logit adds e^0 = 1, so the sum is at least 1 and the division below is well
    // defined.
    for (int c = 0; c < 4; ++c) sum += l[c] - m > -6 ? std::exp(l[c] - m) : 0;
    for (int c = 0; c < 4; ++c) {
      const float expected = l[c] - m > -6 ? std::exp(l[c] - m) / sum : 0;
      EXPECT_NEAR(dense[s][c], expected, 1e-6f);
    }
  }
}

TEST(TesselClassifierClientTest, BadGraphOutputIsFalseAndChangesNothing) {
  // The output does not depend on the batch: 3 values for 2 samples, or none.
  for (int fixed : {0, 1}) {
    ModelBuilder b;
    b.Input("input");
    // Both inputs of the Gemm are parameters, so the two samples have no influence: with `fixed` 1
    // it gives one row of 3 values, which 2 samples cannot share evenly, and with 0 it gives none.
    b.Parameter("p", {fixed, 1, 1, 2}, std::vector<float>(2 * fixed, 1.0f));
    b.Parameter("w", {3, 1, 1, 2}, std::vector<float>(6, 0.5f));
    b.Op("Gemm", {"p", "w"}, {"y"});
    b.Output("y");
    TesselClassifierClient client(b.BuildEmbedded(), 0);
    auto input = Rows({{1, 2}, {3, 4}});
    // The outputs start with known contents, so that a failed call can be seen to leave them as
    // they were.
    Scores dense = {{7}};
    std::vector<SparseScores> sparse(1);
    EXPECT_FALSE(client.Classify({input.get()}, nullptr, true, 0, &dense, nullptr, 0)) << fixed;
    EXPECT_FALSE(client.Classify({input.get()}, nullptr, true, 0, nullptr, &sparse, 0)) << fixed;
    EXPECT_EQ(dense, Scores({{7}}));
    EXPECT_EQ(sparse.size(), 1u);
    EXPECT_TRUE(sparse[0].empty());
  }
}

TEST(TesselClassifierClientTest, ImageInputAndSharedContext) {
  ClassifierNetShape shape;
  const ComputeGraphProto model = RandomClassifierModel(shape);
  TesselClassifierClient client(model, 0);
  EXPECT_TRUE(client.image_input());
  ModelBuilder b;
  // This graph goes straight into a dense layer, whereas the model above starts with a
  // convolution; that separates the two answers of image_input.
  b.Input("input").Parameter("w", {2, 1, 1, 3}, {1, 0, 0, 0, 1, 0});
  b.Op("Gemm", {"input", "w"}, {"y"});
  b.Output("y");
  EXPECT_FALSE(TesselClassifierClient(b.BuildEmbedded(), 0).image_input());
  const auto images = RandomImages(2, 24, 24, 1);
  auto input = ImageTensor(images);
  Scores shared;
  ASSERT_TRUE(
      client.ClassifyWithSharedContext({input.get()}, nullptr, false, 0, &shared, nullptr, 0));
  // The scores must be equal to the last bit, so the choice of context has no influence on the
  // result.
  EXPECT_EQ(shared, RunGeneral(model, images));
  // A softmax scale given to the client multiplies the graph's logits.
  TesselClassifierClient sharp(model, 3.0f);
  Scores sharper;
  ASSERT_TRUE(sharp.Classify({input.get()}, nullptr, false, 0, &sharper, nullptr, 0));
  // Tripling the logits widens the gaps between them, so the best class takes a larger share.
  EXPECT_GT(*std::max_element(sharper[0].begin(), sharper[0].end()),
            *std::max_element(shared[0].begin(), shared[0].end()));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
