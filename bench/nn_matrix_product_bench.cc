// MatrixProduct of the inference library against its references called
// directly on the same operands: Eigen for the float product (mode 3) and
// gemmlowp's standard eight-bit pipeline for the eight-bit product (mode 6);
// and the sparse product of a float Gemm against Eigen on the same operands
// of mostly zeros: with the weights regrouped in the run (weights a graph
// computes) and regrouped once before (a graph's own weights, kept in its
// store); and the float product over weights packed once before (a graph's
// own weights, kept in its store) beside the same product packing them on
// every call.
// Compare each BM_Tessel* line with the reference line of the same sizes.
// Sizes (K, N, M): depth, left columns (batch rows or output pixels), right
// columns (output features).
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Eigen/Core"
#include "bench/repeated_pairs.h"
#include "benchmark/benchmark.h"
#include "gemmlowp/public/gemmlowp.h"
#include "nn/float_gemm.h"
#include "nn/matrix_product.h"
#include "nn/quantization.h"
#include "nn/worker_threads.h"

namespace {

using norvane::tessel::MatrixDescriptor;

struct Operands {
  int32_t k, n, m;
  std::vector<float> left, right, result;
  std::vector<uint8_t> left_bytes, right_bytes, result_bytes;
};

Operands Make(int32_t k, int32_t n, int32_t m) {
  Operands o;
  o.k = k;
  o.n = n;
  o.m = m;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1, 1);
  o.left.resize(static_cast<size_t>(o.k) * o.n);
  o.right.resize(static_cast<size_t>(o.k) * o.m);
  for (float& v : o.left) v = dist(rng);
  for (float& v : o.right) v = dist(rng);
  o.result.resize(static_cast<size_t>(o.n) * o.m);
  o.left_bytes.resize(o.left.size());
  o.right_bytes.resize(o.right.size());
  o.result_bytes.resize(o.result.size());
  norvane::tessel::QuantizeRange(o.left_bytes.data(), o.left.data(), o.left.size(), 256, -1, 1);
  norvane::tessel::QuantizeRange(o.right_bytes.data(), o.right.data(), o.right.size(), 256, -1, 1);
  return o;
}

Operands Make(const benchmark::State& state) {
  return Make(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
              static_cast<int32_t>(state.range(2)));
}

void Describe(Operands* o, MatrixDescriptor* l, MatrixDescriptor* r, MatrixDescriptor* c) {
  l->rows = r->rows = o->k;
  l->cols = o->n;
  r->cols = o->m;
  c->rows = o->m;
  c->cols = o->n;
  l->data = o->left.data();
  r->data = o->right.data();
  c->data = o->result.data();
  l->min = r->min = -1;
  l->max = r->max = 1;
  c->min = -8;
  c->max = 8;
  l->has_range = r->has_range = c->has_range = true;
}

// Describe with the operands' bytes as well, for the eight-bit products.
void DescribeBytes(Operands* o, MatrixDescriptor* l, MatrixDescriptor* r, MatrixDescriptor* c) {
  Describe(o, l, r, c);
  l->bytes = o->left_bytes.data();
  r->bytes = o->right_bytes.data();
  c->bytes = o->result_bytes.data();
}

void SetProducts(benchmark::State& state, const Operands& o) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(o.k) * o.n * o.m);
}

// The float product as the library runs it: split over two workers when large.
void BM_TesselFloat(benchmark::State& state) {
  Operands o = Make(state);
  MatrixDescriptor l, r, c;
  Describe(&o, &l, &r, &c);
  norvane::tessel::set_matrix_product_mode(3);
  for (auto _ : state) {
    norvane::tessel::MatrixProduct(l, r, &c);
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}

// The same on the calling thread only.
void BM_TesselFloatOneThread(benchmark::State& state) {
  norvane::tessel::SetWorkerThreadCountOverride(1);
  BM_TesselFloat(state);
  norvane::tessel::SetWorkerThreadCountOverride(0);
}

// BM_TesselFloat with the right operand packed once, before the loop, as a
// graph keeps its own weights: the same sums without the packing per call.
void BM_TesselFloatPackedOnce(benchmark::State& state) {
  Operands o = Make(state);
  MatrixDescriptor l, r, c;
  Describe(&o, &l, &r, &c);
  std::vector<float> packed(o.right.size());
  norvane::tessel::PackFloatProductWeights(o.right.data(), o.k, o.m, packed.data());
  r.packed = packed.data();
  r.packed_stride = o.m;
  norvane::tessel::set_matrix_product_mode(3);
  for (auto _ : state) {
    norvane::tessel::MatrixProduct(l, r, &c);
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}

// Reference: Eigen on the calling thread, C (N x M, row-major) = L^T R.
void RunEigen(benchmark::State& state, Operands o) {
  Eigen::Map<const Eigen::MatrixXf> l(o.left.data(), o.k, o.n);
  Eigen::Map<const Eigen::MatrixXf> r(o.right.data(), o.k, o.m);
  Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> c(
      o.result.data(), o.n, o.m);
  for (auto _ : state) {
    c.noalias() = l.transpose() * r;
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}

void BM_EigenFloat(benchmark::State& state) { RunEigen(state, Make(state)); }

// Left operands with the given percentage of zeros (range 3), as glyph crops
// and rectified layers have them.
Operands MakeSparse(const benchmark::State& state) {
  Operands o = Make(state);
  std::mt19937 rng(2);
  std::bernoulli_distribution zero(static_cast<double>(state.range(3)) / 100);
  for (float& v : o.left) {
    if (zero(rng)) v = 0.0f;
  }
  return o;
}

void BM_SparseLeft(benchmark::State& state) {
  Operands o = MakeSparse(state);
  std::vector<float> by_row(o.right.size());
  for (auto _ : state) {
    norvane::tessel::TransposeRows(o.right.data(), o.m, o.k, by_row.data());
    norvane::tessel::SparseLeftProduct(o.left.data(), o.k, o.n, by_row.data(), o.m, o.result.data(),
                                       o.m);
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}

void BM_SparseLeftRegroupedOnce(benchmark::State& state) {
  Operands o = MakeSparse(state);
  std::vector<float> by_row(o.right.size());
  norvane::tessel::TransposeRows(o.right.data(), o.m, o.k, by_row.data());
  for (auto _ : state) {
    norvane::tessel::SparseLeftProduct(o.left.data(), o.k, o.n, by_row.data(), o.m, o.result.data(),
                                       o.m);
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}

// Reference: Eigen on the same operands.
void BM_EigenFloatSparseLeft(benchmark::State& state) { RunEigen(state, MakeSparse(state)); }

void SparseSizes(benchmark::internal::Benchmark* b) {
  b->Args({1024, 55, 192, 75});  // a line's glyph crops (32 x 32) into 192 units
  b->Args({192, 55, 269, 40});   // those rectified units into 269 classes
  b->Args({256, 64, 256, 0});    // a dense operand: the cost of the simple loop
  b->Unit(benchmark::kMicrosecond);
}

void BM_TesselEightBit(benchmark::State& state) {
  Operands o = Make(state);
  MatrixDescriptor l, r, c;
  DescribeBytes(&o, &l, &r, &c);
  norvane::tessel::set_matrix_product_mode(6);
  for (auto _ : state) {
    norvane::tessel::MatrixProduct(l, r, &c);
    benchmark::ClobberMemory();
  }
  norvane::tessel::set_matrix_product_mode(0);
  SetProducts(state, o);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with the AVX2 kernel forced, where a processor with AVX-512 VNNI
// would take that one.
void BM_TesselEightBitAvx2(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  Operands o = Make(state);
  MatrixDescriptor l, r, c;
  DescribeBytes(&o, &l, &r, &c);
  for (auto _ : state) {
    norvane::tessel::internal::EightBitProductOn(norvane::tessel::internal::ByteKernel::kAvx2,
                                                 false, l, r, &c, o.m);
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}
#endif

// Reference: gemmlowp's standard uint8 pipeline with the same offsets and
// thread count.
void BM_GemmlowpEightBit(benchmark::State& state) {
  Operands o = Make(state);
  gemmlowp::GemmContext context;
  context.set_max_num_threads(norvane::tessel::GetWorkerThreadCount());
  gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> lhs(o.right_bytes.data(), o.m,
                                                                       o.k, o.k);
  gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor> rhs(o.left_bytes.data(), o.k,
                                                                       o.n, o.k);
  gemmlowp::MatrixMap<uint8_t, gemmlowp::MapOrder::ColMajor> res(o.result_bytes.data(), o.m, o.n,
                                                                 o.m);
  for (auto _ : state) {
    gemmlowp::Gemm<uint8_t, gemmlowp::DefaultL8R8BitDepthParams>(&context, lhs, rhs, &res, -127,
                                                                 -127, 4096, 4112, 21);
    benchmark::ClobberMemory();
  }
  SetProducts(state, o);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({256, 64, 256});   // a fully connected layer over a batch
  b->Args({1024, 1, 512});   // one row: matrix-vector
  b->Args({576, 1024, 64});  // a 3x3x64 convolution over 32x32 pixels
  b->Unit(benchmark::kMicrosecond);
}

// The text classifier's first layer (32 x 32 windows into 256 units) over a
// few windows and over a page's worth, and a dense glyph batch into the
// glyph classifier's 192 units.
void LayerSizes(benchmark::internal::Benchmark* b) {
  b->Args({1024, 3, 256});
  b->Args({1024, 8, 256});
  b->Args({1024, 40, 256});
  b->Args({1024, 300, 192});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TesselFloat)->Apply(Sizes)->Apply(LayerSizes);
BENCHMARK(BM_TesselFloatPackedOnce)->Apply(Sizes)->Apply(LayerSizes);
BENCHMARK(BM_TesselFloatOneThread)->Apply(Sizes);
BENCHMARK(BM_EigenFloat)->Apply(Sizes)->Apply(LayerSizes);
BENCHMARK(BM_SparseLeft)->Apply(SparseSizes);
BENCHMARK(BM_SparseLeftRegroupedOnce)->Apply(SparseSizes);
BENCHMARK(BM_EigenFloatSparseLeft)->Apply(SparseSizes);
BENCHMARK(BM_TesselEightBit)->Apply(Sizes);
#if defined(__x86_64__) && defined(__GNUC__)
BENCHMARK(BM_TesselEightBitAvx2)->Apply(Sizes);
#endif
BENCHMARK(BM_GemmlowpEightBit)->Apply(Sizes);

// The eight-bit product against gemmlowp and the float product against
// Eigen, on one thread, a fixed number of times (bench/repeated_pairs.h).
bench::RepeatedPair EightBitPair(int32_t k, int32_t n, int32_t m) {
  norvane::tessel::SetWorkerThreadCountOverride(1);
  auto o = std::make_shared<Operands>(Make(k, n, m));
  auto d = std::make_shared<std::array<MatrixDescriptor, 3>>();
  DescribeBytes(o.get(), &(*d)[0], &(*d)[1], &(*d)[2]);
  auto context = std::make_shared<gemmlowp::GemmContext>();
  context->set_max_num_threads(1);
  norvane::tessel::set_matrix_product_mode(6);
  return bench::RepeatedPair{[o, d] {
                               norvane::tessel::MatrixProduct((*d)[0], (*d)[1], &(*d)[2]);
                               benchmark::ClobberMemory();
                             },
                             [o, context] {
                               gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> lhs(
                                   o->right_bytes.data(), o->m, o->k, o->k);
                               gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor> rhs(
                                   o->left_bytes.data(), o->k, o->n, o->k);
                               gemmlowp::MatrixMap<uint8_t, gemmlowp::MapOrder::ColMajor> res(
                                   o->result_bytes.data(), o->m, o->n, o->m);
                               gemmlowp::Gemm<uint8_t, gemmlowp::DefaultL8R8BitDepthParams>(
                                   context.get(), lhs, rhs, &res, -127, -127, 4096, 4112, 21);
                               benchmark::ClobberMemory();
                             }};
}

bench::RepeatedPair FloatPair(int32_t k, int32_t n, int32_t m) {
  norvane::tessel::SetWorkerThreadCountOverride(1);
  auto o = std::make_shared<Operands>(Make(k, n, m));
  auto d = std::make_shared<std::array<MatrixDescriptor, 3>>();
  Describe(o.get(), &(*d)[0], &(*d)[1], &(*d)[2]);
  norvane::tessel::set_matrix_product_mode(3);
  return bench::RepeatedPair{
      [o, d] {
        norvane::tessel::MatrixProduct((*d)[0], (*d)[1], &(*d)[2]);
        benchmark::ClobberMemory();
      },
      [o] {
        Eigen::Map<const Eigen::MatrixXf> l(o->left.data(), o->k, o->n);
        Eigen::Map<const Eigen::MatrixXf> r(o->right.data(), o->k, o->m);
        Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> c(
            o->result.data(), o->n, o->m);
        c.noalias() = l.transpose() * r;
        benchmark::ClobberMemory();
      }};
}

void RegisterProductPairs() {
  const int32_t sizes[][3] = {{256, 64, 256}, {1024, 1, 512}, {576, 1024, 64}};
  for (const auto& s : sizes) {
    const std::string shape =
        std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
    const int32_t k = s[0], n = s[1], m = s[2];
    bench::RegisterRepeatedPair(("eight_bit_product_" + shape).c_str(),
                                [=] { return EightBitPair(k, n, m); });
    bench::RegisterRepeatedPair(("float_product_" + shape).c_str(),
                                [=] { return FloatPair(k, n, m); });
  }
}
const int kProductPairs = (RegisterProductPairs(), 0);

}  // namespace

BENCH_MAIN_WITH_REPEATED_PAIRS()
