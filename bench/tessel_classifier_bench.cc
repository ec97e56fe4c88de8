// The Tessel classifier client against references on the same shapes:
//   BM_FrontLayer24x24/K    vs BM_OpenCvFrontLayer24x24/K  (one sample)
//   BM_DenseFloat/N, BM_DenseInt16/N, BM_DenseInt8/N (dense layers and
//                           softmax, N samples) vs BM_EigenDense/N, and
//                           the same pairs timed alternately (BM_PairedDense)
//   BM_FullSpecialization/N vs BM_GeneralGraph/N (N images, front layer
//                           included; per sample = time / N)
// Network: 24 x 24 input, K kernels, P = 4 projections, dense 576 -> 32 -> 12.
#include <leptonica/allheaders.h>

#include <memory>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "bench/paired_timing.h"
#include "benchmark/benchmark.h"
#include "ocr/scene/classifiers/tessel_classifier_client.h"
#include "ocr/scene/classifiers/testing/classifier_test_models.h"
#include "ocr/scene/classifiers/testing/opencv_front_layer.h"

namespace {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;
using ocr::scene::SpecializedNetParams;
using ocr::scene::TesselClassifierClient;

// Fixes all but the kernel count, so the runs stay comparable. The front layer yields 12 x 12
// positions of 4 projections, 576 values a sample; 32 hidden units and 12 classes give the 32 x
// 576 and 12 x 32 weight shapes that the Eigen references repeat by hand. Change a size here and
// those matrices, the Resize calls and the 576 offsets must follow.
ocr::scene::testing::ClassifierNetShape Shape(int kernels) {
  ocr::scene::testing::ClassifierNetShape s;
  s.kernels = kernels;
  s.projections = 4;
  s.hidden = {32};
  s.classes = 12;
  return s;
}

// The caller owns the result and must pixDestroy it. The generator's sequence is fixed by the C++
// standard, so a seed gives the same pixels in every run; the modulo keeps each within the 0 to
// 255 of an 8-bit image.
Pix* RandomPix(uint32_t seed) {
  std::mt19937 rng(seed);
  Pix* pix = pixCreate(24, 24, 8);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) pixSetPixel(pix, x, y, rng() % 256);
  }
  return pix;
}

// Keeps a model together with the parameters derived from it: the client is built from one and
// Classify is handed the other, so both must come from the same Prepare call.
struct Prepared {
  ComputeGraphProto model;
  SpecializedNetParams nnp;
};

// The callers set eight_bit only together with quantize, which gives three variants: float, 16-bit
// and 8-bit. PrepareSpecializedNetwork gets the model through a mutable pointer, so clients are
// built from p->model after this returns and not from a fresh random model.
std::unique_ptr<Prepared> Prepare(int kernels, bool full, bool quantize, bool eight_bit) {
  std::unique_ptr<Prepared> p(new Prepared);
  p->model = ocr::scene::testing::RandomClassifierModel(Shape(kernels));
  // Static, so the pointer handed on below stays valid after this function returns.
  static const std::vector<float> scales = {20.0f, 10.0f};
  TesselClassifierClient::PrepareSpecializedNetwork(
      full, quantize, false, eight_bit ? &scales : nullptr, nullptr, &p->model, &p->nnp);
  return p;
}

void BM_FrontLayer24x24(benchmark::State& state) {
  auto p = Prepare(state.range(0), false, false, false);
  Pix* pix = RandomPix(1);
  // 12 x 12 positions times 4 projections, the 576 floats of one sample.
  std::vector<float> out(144 * 4);
  for (auto _ : state) {
    ocr::scene::RunSpecializedLayer24x24(pix, p->nnp, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  pixDestroy(&pix);
}
BENCHMARK(BM_FrontLayer24x24)->Arg(8)->Arg(16);

// Makes the same call as the float run; only the parameters differ, prepared here with full and
// quantize set.
void BM_FrontLayer24x24Int16(benchmark::State& state) {
  auto p = Prepare(state.range(0), true, true, false);
  Pix* pix = RandomPix(1);
  std::vector<float> out(144 * 4);
  for (auto _ : state) {
    ocr::scene::RunSpecializedLayer24x24(pix, p->nnp, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  pixDestroy(&pix);
}
BENCHMARK(BM_FrontLayer24x24Int16)->Arg(8)->Arg(16);

void BM_OpenCvFrontLayer24x24(benchmark::State& state) {
  auto p = Prepare(state.range(0), false, false, false);
  Pix* pix = RandomPix(1);
  ocr::scene::testing::OpenCvFrontLayer net(p->nnp, pix);
  // One complete Run before the loop, so that the timed part is Forward alone on an image already
  // given to the network.
  net.Run(pix);
  for (auto _ : state) net.Forward();
  pixDestroy(&pix);
}
BENCHMARK(BM_OpenCvFrontLayer24x24)->Arg(8)->Arg(16);

// N samples of the front layer's output.
std::unique_ptr<GenericTensor> FrontInput(int n) {
  std::unique_ptr<GenericTensor> t(new GenericTensor);
  Tensor<float>* f = t->GetMutable<float>();
  f->Resize(n, 12, 12, 4);
  std::mt19937 rng(3);
  // Values from 0 up to 2, never negative; the Eigen input gets the same property from cwiseAbs.
  std::uniform_real_distribution<float> d(0.0f, 2.0f);
  for (int i = 0; i < f->count(); ++i) f->data()[i] = d(rng);
  return t;
}

// Preparation, client and input stay outside the loop, so only classification is timed. Items are
// samples, which makes the rates for 1 and 64 samples directly comparable.
void Dense(benchmark::State& state, bool quantize, bool eight_bit) {
  auto p = Prepare(8, true, quantize, eight_bit);
  TesselClassifierClient client(p->model, 0);
  auto input = FrontInput(state.range(0));
  std::vector<std::vector<float>> dense;
  for (auto _ : state) {
    // Clearing destroys the inner vectors but keeps the outer capacity, so storage for the rows of
    // scores has to be obtained anew within the timed call.
    dense.clear();
    client.Classify({input.get()}, &p->nnp, false, 0, &dense, nullptr, 0);
    benchmark::DoNotOptimize(dense.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_DenseFloat(benchmark::State& state) { Dense(state, false, false); }
void BM_DenseInt16(benchmark::State& state) { Dense(state, true, false); }
void BM_DenseInt8(benchmark::State& state) { Dense(state, true, true); }
BENCHMARK(BM_DenseFloat)->Arg(1)->Arg(64);
BENCHMARK(BM_DenseInt16)->Arg(1)->Arg(64);
BENCHMARK(BM_DenseInt8)->Arg(1)->Arg(64);

// The same two products with bias and ReLU in plain Eigen.
void BM_EigenDense(benchmark::State& state) {
  using M = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const int n = state.range(0);
  // Random draws from -1 to 1, and the absolute value folds that to 0 to 1.
  M x = M::Random(n, 576).cwiseAbs();
  M w0 = M::Random(32, 576), w1 = M::Random(12, 32);
  Eigen::RowVectorXf b0 = Eigen::RowVectorXf::Random(32), b1 = Eigen::RowVectorXf::Random(12);
  M h(n, 32), y(n, 12);
  for (auto _ : state) {
    // (n x 576) times (576 x 32) gives n x 32. noalias lets Eigen write straight into h without a
    // temporary, which is allowed only because h is not an operand.
    h.noalias() = x * w0.transpose();
    // Reading and writing h here needs no temporary: each coefficient depends only on its own old
    // value and its column's bias.
    h = (h.rowwise() + b0).cwiseMax(0.0f);
    y.noalias() = h * w1.transpose();
    // The output layer gets its bias but no ReLU, and the reference stops at these raw scores.
    y.rowwise() += b1;
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EigenDense)->Arg(1)->Arg(64);

// A dense row of a few microseconds swings with every neighbour's load:
// ours (range(0): 0 float, 1 16-bit, 2 8-bit) and the Eigen layers above
// alternately in one loop on N samples (range(1)), with their ratio.
void BM_PairedDense(benchmark::State& state) {
  using M = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  // Kind 0 gives quantize and eight_bit both false, kind 1 sets quantize only, and kind 2 sets
  // both.
  auto p = Prepare(8, true, kind >= 1, kind == 2);
  TesselClassifierClient client(p->model, 0);
  auto input = FrontInput(n);
  std::vector<std::vector<float>> dense;
  M x = M::Random(n, 576).cwiseAbs();
  M w0 = M::Random(32, 576), w1 = M::Random(12, 32);
  Eigen::RowVectorXf b0 = Eigen::RowVectorXf::Random(32), b1 = Eigen::RowVectorXf::Random(12);
  M h(n, 32), y(n, 12);
  // Both callables capture by reference, so the operands they share with this function must stay
  // alive until TimePaired returns.
  bench::TimePaired(
      state,
      [&] {
        dense.clear();
        client.Classify({input.get()}, &p->nnp, false, 0, &dense, nullptr, 0);
        benchmark::DoNotOptimize(dense.data());
      },
      [&] {
        h.noalias() = x * w0.transpose();
        h = (h.rowwise() + b0).cwiseMax(0.0f);
        y.noalias() = h * w1.transpose();
        y.rowwise() += b1;
        benchmark::DoNotOptimize(y.data());
      });
}
BENCHMARK(BM_PairedDense)
    ->ArgNames({"kind", "n"})
    ->ArgsProduct({{0, 1, 2}, {1, 64}})
    ->UseRealTime();

// Seeds run from 10 to 10 + n - 1, so the images differ from one another. The caller must destroy
// each one.
std::vector<Pix*> Images(int n) {
  std::vector<Pix*> v;
  for (int i = 0; i < n; ++i) v.push_back(RandomPix(10 + i));
  return v;
}

void BM_GeneralGraph(benchmark::State& state) {
  const ComputeGraphProto model = ocr::scene::testing::RandomClassifierModel(Shape(8));
  TesselClassifierClient client(model, 0);
  const std::vector<Pix*> images = Images(state.range(0));
  std::vector<std::vector<float>> dense;
  for (auto _ : state) {
    // The tensor is built inside the loop on purpose of comparison: filling it from the images is
    // timed here, as running the front layer is in BM_FullSpecialization.
    GenericTensor input;
    Tensor<float>* f = input.GetMutable<float>();
    f->Resize(images.size(), 24, 24, 1);
    for (size_t i = 0; i < images.size(); ++i) ocr::scene::CopyPixToTensor(images[i], i, f);
    dense.clear();
    // The null second argument takes the place of the specialized parameters; the graph gets raw
    // 24 x 24 x 1 images.
    client.Classify({&input}, nullptr, false, 0, &dense, nullptr, 0);
    benchmark::DoNotOptimize(dense.data());
  }
  // pixDestroy nulls only the loop's copy of the pointer. The vector still holds the old values
  // and must not be used afterwards.
  for (Pix* p : images) pixDestroy(&p);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GeneralGraph)->Arg(1)->Arg(16);

void BM_FullSpecialization(benchmark::State& state) {
  auto p = Prepare(8, true, false, false);
  TesselClassifierClient client(p->model, 0);
  const std::vector<Pix*> images = Images(state.range(0));
  std::vector<std::vector<float>> dense;
  for (auto _ : state) {
    GenericTensor input;
    Tensor<float>* f = input.GetMutable<float>();
    f->Resize(images.size(), 12, 12, 4);
    for (size_t i = 0; i < images.size(); ++i) {
      // Each image writes its own block of 12 x 12 x 4 = 576 floats: image 2 fills 1152 to 1727.
      // The Resize above must come first, as it provides the room for all of them.
      ocr::scene::RunSpecializedLayer24x24(images[i], p->nnp, f->data() + i * 576);
    }
    dense.clear();
    client.Classify({&input}, &p->nnp, false, 0, &dense, nullptr, 0);
    benchmark::DoNotOptimize(dense.data());
  }
  for (Pix* q : images) pixDestroy(&q);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FullSpecialization)->Arg(1)->Arg(16);

}  // namespace
