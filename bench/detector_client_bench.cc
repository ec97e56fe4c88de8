// The detector client's per-batch work against plain references:
//   BM_CreateBatchTensorsUint8/64, BM_CreateBatchTensorsFloat/64 vs
//     BM_MemcpyTiles/64 (the same tile bytes copied once)
//   BM_DecodeHeatmap (one batch of 8 heat maps, a few boxes per tile) vs
//     BM_ScanHeatmap (one read of every score channel)
//   BM_CompaxDetectorBatch/8: one batch through the CPU client on synthetic
//     weights, time per tile in the "per_tile_us" counter, vs
//     BM_ModelInvoke/8 (the model's own run on the same tiles)
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "gemmlowp/public/gemmlowp.h"
#include "ocr/scene/detection/tensorflow/compax_detector_client.h"
#include "ocr/scene/detection/tensorflow/tensor_detector_client.h"
#include "ocr/scene/detection/tensorflow/tensor_detector_util.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "util/files/file.h"

namespace {

using ocr::scene::TileList;
using ocr::scene::TileRef;

// The registry lookup, the synthetic weights, the client settings and CreateCompaxModel all take
// this one name, so the weights written by DataDir() belong to the model that is loaded.
constexpr char kRpnModel[] = "CompaxRpnDetectorGraySpaceToDepthQuantized";

// The fixed seed gives the same tiles to each case that asks for them. The caller owns the result
// and frees it with pixaDestroy.
Pixa* GreyTiles(int n) {
  std::mt19937 rng(5);
  Pixa* pixa = pixaCreate(n);
  for (int i = 0; i < n; ++i) {
    Pix* pix = pixCreate(256, 256, 8);
    uint32_t* data = pixGetData(pix);
    // An 8-bit row of 256 pixels is 64 words of 32 bits, so 256 * 64 words cover the 65536 bytes
    // of a tile.
    for (int k = 0; k < 256 * 64; ++k) data[k] = rng();
    // L_INSERT hands the image over to the pixa, so it must not be destroyed here as well.
    pixaAddPix(pixa, pix, L_INSERT);
  }
  return pixa;
}

TileList Tiles(int n) { return TileList(n, std::make_tuple(0, 0, 0)); }

// The tensors and refs are made anew in each iteration, so their allocation is part of the time.
// Bytes are counted as 8-bit source pixels for both types, 64 * 65536 = 4,194,304 per batch, which
// keeps the float figure comparable with the memcpy one.
template <typename T>
void BM_CreateBatchTensors(benchmark::State& state) {
  const int n = state.range(0);
  Pixa* pixa = GreyTiles(n);
  const TileList tiles = Tiles(n);
  for (auto _ : state) {
    std::vector<tf::Tensor> batches;
    std::vector<TileRef> refs;
    ocr::scene::detector_internal::CreateBatchTensors<T>(pixa, {}, 1, 0, &batches, false, -1,
                                                         tiles, false, true, 0, false, &refs);
    benchmark::DoNotOptimize(batches[0].raw_data());
  }
  pixaDestroy(&pixa);
  state.SetBytesProcessed(state.iterations() * n * 65536);
}
void BM_CreateBatchTensorsUint8(benchmark::State& state) { BM_CreateBatchTensors<uint8_t>(state); }
void BM_CreateBatchTensorsFloat(benchmark::State& state) { BM_CreateBatchTensors<float>(state); }
BENCHMARK(BM_CreateBatchTensorsUint8)->Arg(64);
BENCHMARK(BM_CreateBatchTensorsFloat)->Arg(64);

void BM_MemcpyTiles(benchmark::State& state) {
  const int n = state.range(0);
  Pixa* pixa = GreyTiles(n);
  for (auto _ : state) {
    tf::Tensor t(tf::DT_UINT8, {n, 256, 256, 1});
    for (int i = 0; i < n; ++i) {
      // L_CLONE only adds a reference to the same pixels. The pixDestroy below drops it again;
      // without that, the final pixaDestroy would not free the images.
      Pix* pix = pixaGetPix(pixa, i, L_CLONE);
      // Rows of 256 bytes need no padding to whole words, so one copy takes the whole tile.
      // Leptonica's byte order within a word is kept as it is, which does not matter for timing.
      memcpy(t.data<uint8_t>() + i * 65536, pixGetData(pix), 65536);
      pixDestroy(&pix);
    }
    benchmark::DoNotOptimize(t.raw_data());
  }
  pixaDestroy(&pixa);
  state.SetBytesProcessed(state.iterations() * n * 65536);
}
BENCHMARK(BM_MemcpyTiles)->Arg(64);

// Eight tiles of 16 x 16 cells, one anchor, scores below the threshold but
// for 8 cells per tile.
struct HeatmapBatch {
  // One tile is 7 * 16 * 16 = 1792 floats. The strides put the 7 channels of a cell next to each
  // other, then the two cell axes, then the tiles.
  HeatmapBatch() : values(8 * 1792, 0.0f) {
    int sizes[4] = {7, 16, 16, 8}, strides[4] = {1, 7, 112, 1792};
    for (int i = 0; i < 4; ++i) {
      dims.sizes[i] = sizes[i];
      dims.strides[i] = strides[i];
    }
    std::mt19937 rng(9);
    for (float& v : values) v = (rng() % 1000) / 4000.0f;  // below 0.25
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < 8; ++k) {
        // Picks row 2k and column k, so no two chosen cells touch. For k = 3 the offset is (96 +
        // 3) * 7 = 693; the last one, k = 7, starts at 1617 and stays inside the tile.
        float* cell = &values[m * 1792 + (k * 2 * 16 + k) * 7];
        // Channel 0 is the one BM_ScanHeatmap compares with 0.5. Channels 1 and 2 keep their
        // random values.
        cell[0] = 0.9f;
        cell[3] = cell[4] = 0.5f;
        cell[5] = 1;
        cell[6] = 0;
      }
  }
  ocr::scene::Dims<4> dims;
  std::vector<float> values;
};

void BM_DecodeHeatmap(benchmark::State& state) {
  HeatmapBatch hm;
  for (auto _ : state) {
    std::vector<tf::Tensor> out;
    ocr::scene::DecodeHeatmap(hm.values.data(), hm.dims, 16, {32}, {16}, true, false, 0.5f, 0, 0.5f,
                              0.5f, &out);
    benchmark::DoNotOptimize(out[2].raw_data());
  }
}
BENCHMARK(BM_DecodeHeatmap);

void BM_ScanHeatmap(benchmark::State& state) {
  HeatmapBatch hm;
  for (auto _ : state) {
    int above = 0;
    // Steps over whole cells and reads channel 0 of each: 14336 / 7 = 2048 reads. Only the planted
    // 0.9 scores pass, so above ends at 8 * 8 = 64.
    for (size_t i = 0; i < hm.values.size(); i += 7) above += hm.values[i] > 0.5f;
    benchmark::DoNotOptimize(above);
  }
}
BENCHMARK(BM_ScanHeatmap);

// The first caller creates the directory and writes the model file; later callers get the same
// path.
const std::string& DataDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/detector_bench_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array, and
    // afterwards it holds the real path.
    if (mkdtemp(tmpl) == nullptr) abort();
    ocr::scene::testing::CompaxBlob blob = ocr::scene::testing::MakeCompaxBlob(kRpnModel, 3);
    // This model instance serves only to supply ModelName(), from which the file name is built.
    std::unique_ptr<ocr::scene::CompaxModelInterface> m(
        ocr::scene::CompaxModelRegistry::FindOrDie(kRpnModel).factory->Run());
    if (!file::SetContents(std::string(tmpl) + "/" + m->ModelName() + "_model.data",
                           std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                           file::Defaults())
             .ok()) {
      abort();
    }
    // A static can be used in the atexit handler without a capture, which a plain function pointer
    // could not carry. The string is never deleted, so it is still valid when the handler removes
    // the directory.
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

// The fixed seed gives the client and the bare model identical tiles, so the gap between their
// times is the client's own work.
tf::Tensor RandomTiles(int n) {
  tf::Tensor t(tf::DT_UINT8, {n, 256, 256, 1});
  std::mt19937 rng(4);
  for (int i = 0; i < t.NumElements(); ++i) t.data<uint8_t>()[i] = rng();
  return t;
}

void BM_CompaxDetectorBatch(benchmark::State& state) {
  const int n = state.range(0);
  // The global directory has to be set before the client is constructed, since initialized() is
  // checked right afterwards.
  detector_model_directory = DataDir();
  ocr::scene::ComputeResourceManager manager;
  ocr::scene::TensorflowTextDetectorClientSettings s;
  s.set_model(kRpnModel);
  s.set_uint8_input(true);
  s.set_grayscale_input(true);
  ocr::scene::CompaxDetectorClient client(s, &manager);
  if (!client.initialized()) {
    state.SkipWithError("no model");
    return;
  }
  ocr::scene::NamedTensors inputs = {{"Image", RandomTiles(n)}};
  for (auto _ : state) {
    std::vector<tf::Tensor> out;
    util::Status status;
    client.RunInference(inputs, {"heatmap"}, &out, &status);
    benchmark::DoNotOptimize(out[0].raw_data());
  }
  // kIsRate divides the tile count by the measured time and kInvert flips the result into seconds
  // per tile. Ten iterations of 8 tiles in 0.4 s give 80 / 0.4 = 200 per second, hence 0.005 s,
  // which the console prints with an SI prefix as 5m.
  state.counters["per_tile_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_CompaxDetectorBatch)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ModelInvoke(benchmark::State& state) {
  const int n = state.range(0);
  std::unique_ptr<ocr::scene::CompaxModelInterface> model =
      ocr::scene::CreateCompaxModel(kRpnModel, DataDir());
  tf::Tensor tiles = RandomTiles(n);
  std::vector<uint8_t> out(n * 1792);
  // aligned_alloc wants a size that is a multiple of the alignment, which 131072 bytes per tile
  // satisfies. The 1 MiB block for 8 tiles is reused by all iterations and freed after the loop.
  void* scratch = aligned_alloc(64, n * 131072);
  for (auto _ : state) {
    // The context is built inside the loop, so its set-up is timed too. The limit of one thread
    // keeps gemmlowp's work on the calling thread.
    gemmlowp::GemmContext gemm;
    gemm.set_max_num_threads(1);
    model->InvokeQuantizedSingle(tiles.data<uint8_t>(), out.data(), scratch, &gemm, n);
    benchmark::DoNotOptimize(out.data());
  }
  free(scratch);
}
BENCHMARK(BM_ModelInvoke)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
