// The cluster models as the fake IPU driver calls them: DRAM images from
// the transfers' first bytes, mins from the region scalars, and the packed
// `corrected` (interleaved) and `hdr` (planar) in the twin kit's 12-bit
// rows; the results equal the cluster pipelines on plain buffers.
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"

#include <random>
#include <string>
#include <vector>

#include "FinishRgbCluster3Halide.h"
#include "FinishRgbCluster4Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/ipu_twin/packed12.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// A dense DRAM image of a planar Halide buffer.
template <typename T>
platform::ClusterImage Dram(Buffer<T>& b) {
  platform::ClusterImage image;
  image.first_byte = reinterpret_cast<uint8_t*>(b.data());
  image.width = b.width();
  image.height = b.height();
  image.planes = b.dimensions() > 2 ? b.channels() : 1;
  image.components = 1;
  image.bits = 8 * sizeof(T);
  image.row_stride = int64_t{b.dim(1).stride()} * sizeof(T);
  image.plane_stride = b.dimensions() > 2 ? int64_t{b.dim(2).stride()} * sizeof(T) : 0;
  return image;
}

// 12-bit rows of `row_samples` samples each, `rows` of them, as the IPU
// memory of a packed buffer holds them: 2 x row stride bytes apart (the
// DMA's row stride).
struct Packed {
  Packed(int64_t rows, int32_t row_samples)
      : row_samples(row_samples),
        row_bytes(2 * int64_t{ipu_twin::Packed12RowStride(row_samples)}),
        bytes(static_cast<size_t>(rows * row_bytes)) {}
  uint8_t* Row(int64_t r) { return bytes.data() + r * row_bytes; }
  std::vector<int16_t> Unpack(int64_t r) {
    std::vector<int16_t> row(row_samples);
    ipu_twin::Unpack12Row(Row(r), row_samples, row.data());
    return row;
  }
  int32_t row_samples;
  int64_t row_bytes;
  std::vector<uint8_t> bytes;
};

std::string Name(int cluster) { return SymbolsOf(Pipeline::kRgb).cluster_name[cluster]; }
std::string Scalar(int cluster, int i) {
  return std::string("__") + SymbolsOf(Pipeline::kRgb).scalars[cluster][i];
}

template <typename T>
void Randomise(Buffer<T>& b, std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> v(lo, hi);
  b.for_each_value([&](T& x) { x = static_cast<T>(v(rng)); });
}

TEST(FinishRgbClusterModelsTest, Cluster3WritesThePackedInterleavedCorrected) {
  RegisterFinishRgbClusterModels();
  const int w = 40, h = 24;
  std::mt19937 rng(3);
  const FinishGeometry g = GeometryFor({0, w}, {0, h}, w, h, {0, w}, {0, h});
  Buffer<int16_t> luma(w, h), down(g.down_x.extent, g.down_y.extent, 3),
      next(g.down_x.extent, g.down_y.extent, 3);
  down.set_min({g.down_x.min, g.down_y.min, 0});
  next.set_min({g.down_x.min, g.down_y.min, 0});
  const int gain_first = -2, gain_rows = (h - 1) / 16 + 4;
  Buffer<uint16_t> gain(64, gain_rows, 3);
  gain.set_min({0, gain_first, 0});
  Randomise(luma, rng, 0, 12000);
  Randomise(down, rng, -2000, 12000);
  Randomise(next, rng, -2000, 12000);
  Randomise(gain, rng, 2048, 8192);
  std::vector<int16_t> ccm = {600, -50, -38, -90, 620, -18, 10, -100, 602};
  Buffer<int16_t> ccm_b(ccm.data(), 9);
  auto expected = Buffer<int16_t>::make_interleaved(w, h, 3);
  ASSERT_EQ(FinishRgbCluster3Halide(luma, down, next, gain, ccm_b, expected), 0);

  platform::ClusterCall call;
  call.cluster = Name(3);
  call.stp_id = 1;
  call.inputs["__blf_luma_in_next_y"] = Dram(luma);
  // The coarse levels are not clamped: their transfers read them from the
  // half of the frame's first column and row on, and so start there.
  Buffer<int16_t> down_read =
      down.cropped({{0, down.dim(0).max() + 1}, {0, down.dim(1).max() + 1}});
  Buffer<int16_t> next_read =
      next.cropped({{0, next.dim(0).max() + 1}, {0, next.dim(1).max() + 1}});
  call.inputs["__downsample_x"] = Dram(down_read);
  call.inputs["__next_yuv"] = Dram(next_read);
  // The gain map's buffer starts above row 0 (a short frame); its transfer
  // reads from the frame's first gain row on, inside the buffer's memory.
  Buffer<uint16_t> gain_read = gain.cropped(1, 0, gain.dim(1).max() + 1);
  platform::ClusterImage gain_image = Dram(gain_read);
  gain_image.memory = reinterpret_cast<uint8_t*>(gain.data());
  gain_image.memory_bytes = static_cast<int64_t>(gain.size_in_bytes());
  call.inputs["__gain_map_resampled_x"] = gain_image;
  // The IPU memory of `corrected`: rows of 3 w samples.
  Packed corrected(h, 3 * w);
  platform::ClusterImage out;
  out.first_byte = corrected.bytes.data();
  out.width = w;
  out.height = h;
  out.planes = 1;
  out.components = 3;
  out.bits = 12;
  out.row_stride = corrected.row_bytes;
  call.outputs["__corrected"] = out;
  call.values[Scalar(3, 0)] = {0};
  call.values[Scalar(3, 1)] = {0};
  call.values[Scalar(3, 2)] = {gain_first};
  call.values[Scalar(3, 3)] = {h - 1};
  call.values["__ccm_q.reduced"] = std::vector<int64_t>(ccm.begin(), ccm.end());
  // Only STP 1 runs the model: the others leave the memory alone.
  call.stp_id = 2;
  platform::FindClusterModel(call.cluster)(call);
  EXPECT_EQ(corrected.Unpack(0), std::vector<int16_t>(3 * w, 0));
  call.stp_id = 1;
  platform::FindClusterModel(call.cluster)(call);
  for (int y = 0; y < h; ++y) {
    const std::vector<int16_t> row = corrected.Unpack(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(row[3 * x + c], expected(x, y, c)) << x << "," << y;
  }
}

TEST(FinishRgbClusterModelsTest, Cluster4ReadsThePackedPlanarHdr) {
  RegisterFinishRgbClusterModels();
  const int w = 40, h = 24;
  std::mt19937 rng(4);
  Buffer<int16_t> hdr(w, h, 3);
  Randomise(hdr, rng, 0, 4095);
  Buffer<uint32_t> expected(1, 1, 256);
  ASSERT_EQ(FinishRgbCluster4Halide(hdr, w, h, expected), 0);

  // Planar: plane c's row y is packed row c h + y.
  Packed packed(3 * h, w);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < h; ++y) {
      std::vector<int16_t> row(w);
      for (int x = 0; x < w; ++x) row[x] = hdr(x, y, c);
      ipu_twin::Pack12Row(row.data(), w, packed.Row(int64_t{c} * h + y));
    }
  platform::ClusterCall call;
  call.cluster = Name(4);
  call.stp_id = 1;
  platform::ClusterImage in;
  in.first_byte = packed.bytes.data();
  in.width = w;
  in.height = h;
  in.planes = 3;
  in.components = 1;
  in.bits = 12;
  in.row_stride = packed.row_bytes;
  in.plane_stride = packed.row_bytes * h;
  call.inputs["__hdr"] = in;
  std::vector<uint32_t> histogram(256, 7);
  platform::ClusterImage out;
  out.first_byte = reinterpret_cast<uint8_t*>(histogram.data());
  out.width = 256;
  out.height = 1;
  out.planes = 1;
  out.components = 1;
  out.bits = 32;
  out.row_stride = 1024;
  call.outputs["__histogram$2"] = out;
  call.values[Scalar(4, 0)] = {w - 1};
  call.values[Scalar(4, 1)] = {h - 1};
  call.values[Scalar(4, 2)] = {w & ~3};
  call.values[Scalar(4, 3)] = {h & ~3};
  platform::FindClusterModel(call.cluster)(call);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(histogram[b], expected(0, 0, b)) << b;
}

// A missing value leaves the outputs as they were.
TEST(FinishRgbClusterModelsTest, MissingValueWritesNothing) {
  ClusterValues values;
  Buffer<int16_t> hdr(8, 8, 3);
  hdr.fill(100);
  Buffer<uint32_t> histogram(1, 1, 256);
  histogram.fill(5);
  ClusterImages images = {{"__hdr", hdr.raw_buffer()}, {"__histogram$2", histogram.raw_buffer()}};
  EXPECT_EQ(RunFinishRgbCluster(4, values, images), -1);
  histogram.for_each_value([](uint32_t v) { EXPECT_EQ(v, 5u); });
  EXPECT_EQ(RunFinishRgbCluster(6, values, images), -1);
}

}  // namespace
}  // namespace finish_raw
