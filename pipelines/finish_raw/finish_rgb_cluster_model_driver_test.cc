// The cluster models' driver library as a whole-process run loads it: a
// model handed images its pipeline cannot read fails that call and leaves
// its output alone; the process goes on (the library's own Halide runtime
// would abort by default).
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace {

template <typename T>
platform::ClusterImage Dram(Halide::Runtime::Buffer<T>& b, int32_t rows) {
  platform::ClusterImage image;
  image.first_byte = reinterpret_cast<uint8_t*>(b.data());
  image.width = b.width();
  image.height = rows;
  image.planes = b.dimensions() > 2 ? b.channels() : 1;
  image.components = 1;
  image.bits = 8 * sizeof(T);
  image.row_stride = int64_t{b.dim(1).stride()} * sizeof(T);
  image.plane_stride = b.dimensions() > 2 ? int64_t{b.dim(2).stride()} * sizeof(T) : 0;
  return image;
}

TEST(FinishRgbClusterModelDriverTest, ModelGivenTooFewRowsFailsWithoutEndingTheProcess) {
  void* driver = dlopen(FINISH_RGB_CLUSTER_MODEL_DRIVER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(driver, nullptr) << dlerror();
  auto entry = reinterpret_cast<void (*)()>(dlsym(driver, "CalyraRegisterFakeDriver"));
  ASSERT_NE(entry, nullptr);
  entry();
  const finish_raw::ClusterSymbols& symbols = finish_raw::SymbolsOf(finish_raw::Pipeline::kRgb);
  const std::string cluster = symbols.cluster_name[3];
  platform::ClusterModel model = platform::FindClusterModel(cluster);
  ASSERT_TRUE(model);

  // A 64 x 32 frame whose gain rows 0-2 are read; the gain map's transfer
  // holds one row.
  const int w = 64, h = 32;
  const finish_raw::FinishGeometry g =
      finish_raw::GeometryFor({0, w}, {0, h}, w, h, {0, w}, {0, h});
  // The coarse levels as their transfers read them: from (0, 0) on.
  Halide::Runtime::Buffer<int16_t> luma(w, h), down(g.down_x.max() + 1, g.down_y.max() + 1, 3),
      next(g.down_x.max() + 1, g.down_y.max() + 1, 3);
  Halide::Runtime::Buffer<uint16_t> gain(64, 4, 3);
  luma.fill(100);
  down.fill(100);
  next.fill(100);
  gain.fill(4096);
  std::vector<uint8_t> corrected(static_cast<size_t>(h) * w * 3 * 2, 0xAB);
  platform::ClusterCall call;
  call.cluster = cluster;
  call.stp_id = 1;
  call.inputs["__blf_luma_in_next_y"] = Dram(luma, h);
  call.inputs["__downsample_x"] = Dram(down, down.height());
  call.inputs["__next_yuv"] = Dram(next, next.height());
  call.inputs["__gain_map_resampled_x"] = Dram(gain, 1);
  platform::ClusterImage out;
  out.first_byte = corrected.data();
  out.width = w;
  out.height = h;
  out.planes = 1;
  out.components = 3;
  out.bits = 12;
  out.row_stride = w * 3 * 2;
  call.outputs["__corrected"] = out;
  const std::vector<int64_t> region = {0, 0, 0, h - 1};  // frame x, y min; gain row 0; last row
  for (int i = 0; i < 4; ++i) call.values[std::string("__") + symbols.scalars[3][i]] = {region[i]};
  call.values["__ccm_q.reduced"] = {512, 0, 0, 0, 512, 0, 0, 0, 512};
  model(call);
  EXPECT_EQ(corrected, std::vector<uint8_t>(corrected.size(), 0xAB)) << "the output is untouched";
}

}  // namespace
