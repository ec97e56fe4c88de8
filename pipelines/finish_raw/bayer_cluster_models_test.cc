/*
 * Checks the Bayer models from two sides: late values given under Bayer names must come out under
 * the non-Bayer ones with their contents intact, and the registered cluster 0 model must equal the
 * plain C++ reference exactly. The second test feeds one random mosaic to both, as a zero-based
 * buffer to the model and as an image with absolute coordinates to the reference, so the outputs
 * are compared after a shift by the output's mins. Registration has to come before the lookup by
 * name.
 */
#include "pipelines/finish_raw/bayer_cluster_models.h"

#include <random>
#include <string>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/bayer_cluster_reference.h"
#include "pipelines/finish_raw/bayer_tables.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The numbered names overlap between the two sides: in cluster 2, `$2` becomes `$1` while `$1`
// becomes the bare name. A renaming applied twice would therefore end on the wrong constant. The
// two-entry value {7, 8} shows that the contents travel unchanged with the name.
TEST(ZavClusterModelsTest, LateValuesTakeTheNonBayerNames) {
  const struct {
    int cluster;
    const char* bayer;
    const char* rgb;
  } cases[] = {
      {1, "__t14686", "__t9784"},
      {1, "__computer_rooter$3", "__computer_rooter$2"},
      {1, "__computer_rooter$4", "__computer_rooter$3"},
      {1, "__div_lut", "__div_lut"},
      {2, "__t14726", "__t9824"},
      {2, "__computer_rooter$1", "__computer_rooter"},
      {2, "__computer_rooter$2", "__computer_rooter$1"},
      {2, "__computer_rooter$14", "__computer_rooter$13"},
      {3, "__t14738", "__t9836"},
      {4, "__t14739", "__t9837"},
      {5, "__t14792", "__t9890"},
      {5, "__computer_rooter$15", "__computer_rooter$14"},
      {5, "__computer_rooter$21", "__computer_rooter$20"},
      {5, "__lut_q.reduced.normalized", "__lut_q.reduced.normalized"},
  };
  for (const auto& c : cases) {
    const ClusterValues renamed = ToRgbNames(c.cluster, {{c.bayer, {7, 8}}});
    ASSERT_EQ(renamed.size(), 1u) << c.bayer;
    EXPECT_EQ(renamed.begin()->first, c.rgb) << c.bayer;
    EXPECT_EQ(renamed.begin()->second, (std::vector<int64_t>{7, 8}));
  }
}

// The fake driver's cluster 0 on DRAM images as the DMA leaves them (from
// 0, dense), their mins from the late scalars, against the reference.
TEST(ZavClusterModelsTest, FakeClusterZeroEqualsTheReference) {
  RegisterZavClusterModels();
  const platform::ClusterModel model = platform::FindClusterModel("ZavAroredOraZozevi_cluster0");
  ASSERT_TRUE(model);
  for (int n = 1; n < 6; ++n) {
    EXPECT_TRUE(platform::FindClusterModel("ZavAroredOraZozevi_cluster" + std::to_string(n)));
  }
  const int kCells = 12, kRows = 7;  // raw_ from (-2, -1)
  // The output reaches past the mosaic on all four sides, so edge clamping is compared too. Cells
  // -2 to 9 by -1 to 5 cover pixels -4 to 19 by -2 to 11, while the output spans -8 to 31 by -4 to
  // 15.
  const int kYuvX = -8, kYuvY = -4, kYuvW = 40, kYuvH = 20;
  Buffer<uint16_t> raw(kCells, kRows, 4);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> code(0, 4095);
  reference::Image image(-2, -1, kCells, kRows, 4);
  raw.for_each_element([&](int x, int y, int p) {
    raw(x, y, p) = static_cast<uint16_t>(code(rng));
    image.at(x - 2, y - 1, p) = raw(x, y, p);
  });
  Buffer<int16_t> yuv(kYuvW, kYuvH, 3);
  yuv.fill(-1);
  // Halide strides count elements and ClusterImage strides count bytes; the factor 2 holds because
  // both buffers have 16-bit elements.
  auto planar = [](auto& b, int bits) {
    platform::ClusterImage i;
    i.first_byte = reinterpret_cast<uint8_t*>(b.data());
    i.width = b.dim(0).extent();
    i.height = b.dim(1).extent();
    i.planes = b.dim(2).extent();
    i.components = 1;
    i.bits = bits;
    i.row_stride = int64_t{b.dim(1).stride()} * 2;
    i.plane_stride = int64_t{b.dim(2).stride()} * 2;
    return i;
  };
  // The two greens, entries 1 and 2, differ in black level and gain, so exchanging their planes
  // can change the result.
  const uint16_t black[4] = {16, 16, 32, 0};
  const float gains[4] = {1.9f, 1.0f, 1.05f, 1.6f}, shot[4] = {0, 0.5f, 0.5f, 0},
              read[4] = {0, 10, 10, 0};
  const BayerGainConstants k = ComputeBayerGainConstants(3, black, gains, 0.01f, shot, read);
  platform::ClusterCall call;
  call.cluster = "ZavAroredOraZozevi_cluster0";
  call.stp_id = 1;
  call.inputs["__raw_"] = planar(raw, 16);
  call.outputs["__yuv"] = planar(yuv, 16);
  auto entries = [](const auto& a) { return std::vector<int64_t>(a.begin(), a.end()); };
  // The images carry no origin, so these mins place them: element (0, 0) of `raw` is cell (-2,
  // -1), and that of `yuv` is pixel (-8, -4).
  call.values = {{"__raw_.min.0", {-2}},
                 {"__raw_.min.1", {-1}},
                 {"__t14643", {kYuvX}},
                 {"__t14644", {kYuvY}},
                 {"__ceil_log2_gain", entries(k.ceil_log2_gain)},
                 {"__computer_rooter", {k.green_imbalance}},
                 {"__fractional_gain", entries(k.fractional_gain)},
                 {"__lambda_0", entries(k.lambda_0)},
                 {"__late_bayer_pattern", {k.late_bayer_pattern}}};
  model(call);
  reference::Image expected(kYuvX, kYuvY, kYuvW, kYuvH, 3);
  reference::BayerCluster0(image,
                           {k.late_bayer_pattern, k.lambda_0.data(), k.ceil_log2_gain.data(),
                            k.fractional_gain.data(), k.green_imbalance},
                           expected);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < kYuvH; ++y)
      for (int x = 0; x < kYuvW; ++x)
        ASSERT_EQ(yuv(x, y, p), expected.get(x + kYuvX, y + kYuvY, p)) << x << "," << y;
  // A launch on another STP leaves the output alone.
  yuv.fill(-1);
  call.stp_id = 2;
  model(call);
  EXPECT_EQ(yuv(0, 0, 0), -1);
}

}  // namespace
}  // namespace finish_raw
