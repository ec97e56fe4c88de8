// The Conv and DepthwiseConv operators against references on the same
// tensors: a naive direct loop, and OpenCV's dnn convolution layer where the
// package is installed (NN_OPS_BENCH_OPENCV). Compare each BM_Tessel* line
// with the BM_Naive* and BM_OpenCv* lines of the same sizes.
// Sizes: height, width, input channels, output channels (depthwise: the
// depth multiplier), 3x3 windows, SAME padding, stride 1, batch 1.
// HL_NUM_THREADS=N holds both our products and OpenCV to N threads; the
// BM_Paired* rows time ours and OpenCV alternately in one loop (wall time),
// so both see the same load, and report their ratio.
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/paired_timing.h"
#include "benchmark/benchmark.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/worker_threads.h"

#ifdef NN_OPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#endif

namespace {

using norvane::tessel::GenericTensor;
using norvane::tessel::Local2DConnection;
using norvane::tessel::Operator;
using norvane::tessel::OperatorProto;
using norvane::tessel::OperatorRegistry;

constexpr int kK = 3;

std::vector<float> Values(size_t n, float phase) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(phase * static_cast<float>(i + 1));
  return v;
}

struct Sizes {
  int h, w, c, o;
};

Sizes Read(const benchmark::State& s) {
  return {static_cast<int>(s.range(0)), static_cast<int>(s.range(1)), static_cast<int>(s.range(2)),
          static_cast<int>(s.range(3))};
}

// One operator and its two inputs, built from the benchmark's sizes.
struct OperatorRun {
  std::unique_ptr<Operator> op;
  std::unique_ptr<GenericTensor> x, f;
  GenericTensor y;
  int out_depth = 0;

  OperatorRun(const Sizes& z, bool depthwise) {
    OperatorProto p;
    p.set_name(depthwise ? "DepthwiseConv" : "Conv");
    auto* conn = p.MutableExtension(Local2DConnection::ext);
    conn->set_ksize(kK);
    conn->set_padding(Local2DConnection::SAME);
    out_depth = depthwise ? z.c * z.o : z.o;
    if (depthwise) {
      p.MutableExtension(norvane::tessel::DepthwiseConvParam::ext)->set_depth_multiplier(z.o);
    }
    x = norvane::tessel::testing::MakeFloat({1, z.h, z.w, z.c},
                                            Values(static_cast<size_t>(z.h) * z.w * z.c, 0.37f));
    f = depthwise
            ? norvane::tessel::testing::MakeFloat({1, kK, kK, out_depth},
                                                  Values(kK * kK * out_depth, 0.11f))
            : norvane::tessel::testing::MakeFloat(
                  {z.o, kK, kK, z.c}, Values(static_cast<size_t>(z.o) * kK * kK * z.c, 0.11f));
    op.reset(OperatorRegistry::CreateOperator(p));
  }
  void Run() {
    Operator::OutputList out = {&y};
    op->Compute({x.get(), f.get()}, &out);
    benchmark::DoNotOptimize(y.Get<float>().data());
  }
};

void RunOperator(benchmark::State& state, bool depthwise) {
  const Sizes z = Read(state);
  OperatorRun run(z, depthwise);
  for (auto _ : state) run.Run();
  state.counters["MACs"] = benchmark::Counter(
      static_cast<double>(z.h) * z.w * run.out_depth * kK * kK * (depthwise ? 1 : z.c),
      benchmark::Counter::kIsIterationInvariantRate);
}

// Direct loops over the same layout: out[y][x][o] = sum in[..][c] * f[o][ky][kx][c].
void RunNaive(benchmark::State& state, bool depthwise) {
  const Sizes z = Read(state);
  const int out_depth = depthwise ? z.c * z.o : z.o;
  const std::vector<float> in = Values(static_cast<size_t>(z.h) * z.w * z.c, 0.37f);
  const std::vector<float> f = Values(
      static_cast<size_t>(depthwise ? 1 : z.o) * kK * kK * (depthwise ? out_depth : z.c), 0.11f);
  std::vector<float> out(static_cast<size_t>(z.h) * z.w * out_depth);
  for (auto _ : state) {
    for (int y = 0; y < z.h; ++y)
      for (int x = 0; x < z.w; ++x)
        for (int o = 0; o < out_depth; ++o) {
          float s = 0;
          for (int ky = 0; ky < kK; ++ky) {
            const int iy = y - 1 + ky;
            if (iy < 0 || iy >= z.h) continue;
            for (int kx = 0; kx < kK; ++kx) {
              const int ix = x - 1 + kx;
              if (ix < 0 || ix >= z.w) continue;
              const float* ip = &in[(static_cast<size_t>(iy) * z.w + ix) * z.c];
              if (depthwise) {
                s += ip[o / z.o] * f[(ky * kK + kx) * out_depth + o];
              } else {
                const float* fp = &f[((static_cast<size_t>(o) * kK + ky) * kK + kx) * z.c];
                for (int c = 0; c < z.c; ++c) s += ip[c] * fp[c];
              }
            }
          }
          out[(static_cast<size_t>(y) * z.w + x) * out_depth + o] = s;
        }
    benchmark::DoNotOptimize(out.data());
  }
}

#ifdef NN_OPS_BENCH_OPENCV
// OpenCV's convolution layer (NCHW), grouped per channel for depthwise,
// prepared by a first pass.
struct OpenCvRun {
  cv::dnn::Net net;
  cv::Mat input;

  OpenCvRun(const Sizes& z, bool depthwise) {
    const int out_depth = depthwise ? z.c * z.o : z.o;
    cv::dnn::LayerParams lp;
    lp.set("kernel_size", kK);
    lp.set("pad", 1);
    lp.set("num_output", out_depth);
    lp.set("bias_term", false);
    if (depthwise) lp.set("group", z.c);
    const int in_per_group = depthwise ? 1 : z.c;
    const int wshape[] = {out_depth, in_per_group, kK, kK};
    cv::Mat weights(4, wshape, CV_32F);
    std::vector<float> wv = Values(weights.total(), 0.11f);
    std::copy(wv.begin(), wv.end(), weights.ptr<float>());
    lp.blobs.push_back(weights);
    net.addLayerToPrev("conv", "Convolution", lp);
    const int ishape[] = {1, z.c, z.h, z.w};
    input.create(4, ishape, CV_32F);
    std::vector<float> iv = Values(input.total(), 0.37f);
    std::copy(iv.begin(), iv.end(), input.ptr<float>());
    net.setInput(input);
    net.forward();  // the first pass allocates and prepares the layer
  }
  void Run() {
    net.setInput(input);
    cv::Mat out = net.forward();
    benchmark::DoNotOptimize(out.data);
  }
};

void RunOpenCv(benchmark::State& state, bool depthwise) {
  OpenCvRun run(Read(state), depthwise);
  for (auto _ : state) run.Run();
}

// Ours and OpenCV alternately in every iteration.
void RunPaired(benchmark::State& state, bool depthwise) {
  const Sizes z = Read(state);
  OperatorRun ours(z, depthwise);
  OpenCvRun peer(z, depthwise);
  bench::TimePaired(
      state, [&] { ours.Run(); }, [&] { peer.Run(); });
}
void BM_PairedConv(benchmark::State& s) { RunPaired(s, false); }
void BM_PairedDepthwise(benchmark::State& s) { RunPaired(s, true); }
void BM_OpenCvConv(benchmark::State& s) { RunOpenCv(s, false); }
void BM_OpenCvDepthwise(benchmark::State& s) { RunOpenCv(s, true); }
#endif

void BM_TesselConv(benchmark::State& s) { RunOperator(s, false); }
void BM_NaiveConv(benchmark::State& s) { RunNaive(s, false); }
void BM_TesselDepthwise(benchmark::State& s) { RunOperator(s, true); }
void BM_NaiveDepthwise(benchmark::State& s) { RunNaive(s, true); }

void ConvSizes(benchmark::internal::Benchmark* b) {
  b->Args({32, 32, 16, 32})->Args({64, 64, 8, 16})->Args({16, 16, 64, 64});
}
void DepthwiseSizes(benchmark::internal::Benchmark* b) {
  b->Args({64, 64, 32, 1})->Args({32, 32, 64, 1})->Args({32, 32, 16, 8})->Args({32, 32, 8, 3});
}

BENCHMARK(BM_TesselConv)->Apply(ConvSizes);
BENCHMARK(BM_NaiveConv)->Apply(ConvSizes);
BENCHMARK(BM_TesselDepthwise)->Apply(DepthwiseSizes);
BENCHMARK(BM_NaiveDepthwise)->Apply(DepthwiseSizes);
#ifdef NN_OPS_BENCH_OPENCV
BENCHMARK(BM_OpenCvConv)->Apply(ConvSizes);
BENCHMARK(BM_OpenCvDepthwise)->Apply(DepthwiseSizes);
BENCHMARK(BM_PairedConv)->Apply(ConvSizes)->UseRealTime();
BENCHMARK(BM_PairedDepthwise)->Apply(DepthwiseSizes)->UseRealTime();
#endif

// HL_NUM_THREADS, when set to a count, holds both sides to it before any
// benchmark runs.
const bool kThreadsHeld = [] {
  const char* text = getenv("HL_NUM_THREADS");
  const int n = text != nullptr ? atoi(text) : 0;
  if (n > 0) {
    norvane::tessel::SetWorkerThreadCountOverride(n);
#ifdef NN_OPS_BENCH_OPENCV
    cv::setNumThreads(n);
#endif
  }
  return n > 0;
}();

}  // namespace
