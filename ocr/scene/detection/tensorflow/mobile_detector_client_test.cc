// The compiled-model clients on the CPU: the test model's constructed heat
// map, and the shipped region-proposal model on synthetic weights.
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gemmlowp/public/gemmlowp.h"
#include "gtest/gtest.h"
#include "ocr/scene/detection/tensorflow/compax_detector_client.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "platform/android/log.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

constexpr char kRpnModel[] = "CompaxRpnDetectorGraySpaceToDepthQuantized";

// Counts records of exactly this priority whose text contains `needle`. The fixture clears the log
// before each test, so earlier tests do not add to the count.
int CountLogs(int priority, const std::string& needle) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

// A data directory with the test model's weights and synthetic weights of
// the region-proposal model.
const std::string& DataDir() {
  // Built on the first call and shared by all tests in the process, so the weights are written
  // once.
  static const std::string* dir = [] {
    // Must be a writable array: mkdtemp replaces the X characters in place with the name it
    // created.
    char tmpl[] = "/tmp/detector_client_XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    CHECK(testing::WriteTestDetectorWeights(tmpl));
    // The region-proposal model's weights as the tool writes them.
    std::unique_ptr<CompaxModelInterface> m(
        CompaxModelRegistry::FindOrDie(kRpnModel).factory->Run());
    // The command goes through the shell, hence the quotes around both paths. The output name
    // comes from the model's own ModelName(), which differs from asking for it by the registry
    // name.
    const std::string command = std::string("'") + COMPAX_BLOB_TOOL + "' " + kRpnModel + " 7 '" +
                                tmpl + "/" + m->ModelName() + "_model.data'";
    CHECK_EQ(system(command.c_str()), 0) << command;
    // atexit takes a plain function pointer, so the lambda cannot capture and reads the path from
    // a static. The string is never deleted and is therefore still valid when the handler runs at
    // exit.
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

// Settings that suit the test model: grey 8-bit input, one 16 x 16 anchor, and a scale and bias
// for each of seven heat-map channels. Tests change single fields from here.
TensorflowTextDetectorClientSettings TestSettings(const std::string& model = "TestTextDetector") {
  TensorflowTextDetectorClientSettings s;
  s.set_model(model);
  s.set_uint8_input(true);
  s.set_grayscale_input(true);
  s.set_threshold(0.2f);
  s.set_center_offset_x(0.5f);
  s.set_center_offset_y(0.5f);
  s.add_anchor_widths(16);
  s.add_anchor_heights(16);
  for (int c = 0; c < 7; ++c) {
    s.add_heatmap_input_scales(testing::kTestDetectorScales[c]);
    s.add_heatmap_input_biases(testing::kTestDetectorBiases[c]);
  }
  return s;
}

// `n` white 256 x 256 tiles; tile i has a dark 64 x 16 bar at (32 + 16 i, 48).
tf::Tensor Tiles(int n) {
  tf::Tensor t(tf::DT_UINT8, {n, 256, 256, 1});
  uint8_t* d = t.data<uint8_t>();
  memset(d, 255, t.TotalBytes());
  // Rows of all tiles lie one after another, so row y of tile i starts at (i * 256 + y) * 256. The
  // shift by 16 pixels per tile lets a box be traced to its tile.
  for (int i = 0; i < n; ++i)
    for (int y = 48; y < 64; ++y)
      for (int x = 32 + 16 * i; x < 96 + 16 * i; ++x) d[(i * 256 + y) * 256 + x] = 0;
  return t;
}

class MobileClientTest : public ::testing::Test {
 protected:
  // Tests may point the global model directory elsewhere, so it is set again before each one.
  void SetUp() override {
    detector_model_directory = DataDir();
    android_log::Clear();
  }
  ComputeResourceManager manager_;
};

TEST_F(MobileClientTest, MissingWeightsLeaveTheClientUninitialised) {
  // Replaces the directory chosen by SetUp; the client reads it in its constructor, so it must
  // change first.
  detector_model_directory = "/nonexistent";
  CompaxDetectorClient client(TestSettings(kRpnModel), &manager_);
  EXPECT_FALSE(client.initialized());
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, std::string("No model ") + kRpnModel), 1);
}

TEST_F(MobileClientTest, NormalisedEightBitInputIsRefused) {
  TensorflowTextDetectorClientSettings s = TestSettings();
  // TestSettings already asks for uint8 input, and it is the two flags together that are refused.
  // The model's weights are present, so a missing model is not the cause.
  s.set_normalize_input(true);
  CompaxDetectorClient client(s, &manager_);
  EXPECT_FALSE(client.initialized());
}

TEST_F(MobileClientTest, ScaleBiasPairs) {
  TensorflowTextDetectorClientSettings s = TestSettings();
  s.clear_heatmap_input_scales();
  s.clear_heatmap_input_biases();
  // One scale against three biases: the scale is repeated for each bias.
  s.add_heatmap_input_scales(2);
  for (float b : {1, 2, 3}) s.add_heatmap_input_biases(b);
  CompaxDetectorClient client(s, &manager_);
  ASSERT_TRUE(client.initialized());
  EXPECT_EQ(client.scale_bias(), (std::vector<std::pair<float, float>>{{2, 1}, {2, 2}, {2, 3}}));
  s.clear_heatmap_input_biases();
  s.clear_heatmap_input_scales();
  // With both lists empty the length checks still pass, as 0 equals 0, and no pairs are made.
  CompaxDetectorClient none(s, &manager_);
  EXPECT_TRUE(none.scale_bias().empty());
}

TEST_F(MobileClientTest, HeatmapAndDecodedOutputs) {
  CompaxDetectorClient client(TestSettings(), &manager_);
  ASSERT_TRUE(client.initialized());
  NamedTensors inputs = {{"Image", Tiles(2)}};
  std::vector<tf::Tensor> out;
  util::Status status;
  client.RunInference(inputs, {"heatmap"}, &out, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(out.size(), 1u);
  // The raw map is ordered batch, height, width, channels: 256 pixels over 16 cells makes each
  // cell 16 pixels wide and high.
  EXPECT_EQ(out[0].shape(), std::vector<int32_t>({2, 16, 16, 7}));
  // Cell (row 3, column 2) of tile 0 is all ink: score byte 255 -> 6.
  const float* hm = out[0].data<float>();
  // Row 3 covers y 48 to 63 and column 2 covers x 32 to 47, which lies inside the bar. With seven
  // channels per cell the index is (3 * 16 + 2) * 7 = 350.
  EXPECT_FLOAT_EQ(hm[(3 * 16 + 2) * 7], 6.0f);
  EXPECT_EQ(hm[0], 0.0f);

  // RunInference appends to its output list, so the earlier tensor has to go before the count is
  // checked.
  out.clear();
  // A second name is enough to choose the decoded path, even though "heatmap" is among the names.
  client.RunInference(inputs, {"heatmap", "x"}, &out, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(out.size(), 3u);
  const int n = out[0].dim_size(1);
  ASSERT_GT(n, 0);
  // Every box lies on its tile's bar: 64 x 16 at (32 + 16 tile, 48).
  for (int i = 0; i < n; ++i) {
    const int tile = out[0].data<int32_t>()[i];
    // Five floats per box: left, top, width, height and angle.
    const float* b = out[2].data<float>() + 5 * i;
    SCOPED_TRACE(i);
    ASSERT_TRUE(tile == 0 || tile == 1);
    EXPECT_NEAR(b[1], 48, 3);
    EXPECT_NEAR(b[3], 16, 2);
    // Sideways a box may overshoot the bar by one 16-pixel cell and one pixel more. For tile 1
    // that allows x from 31 to 129.
    EXPECT_GE(b[0], 32 + 16 * tile - 17);
    EXPECT_LE(b[0] + b[2], 96 + 16 * tile + 17);
    EXPECT_NEAR(b[4], 0, 1);
  }
}

TEST_F(MobileClientTest, EarlierErrorIsKeptAndNothingAppended) {
  CompaxDetectorClient client(TestSettings(), &manager_);
  NamedTensors inputs = {{"Image", Tiles(1)}};
  std::vector<tf::Tensor> out;
  util::Status status(3, "earlier");
  // The run counter is shared by the whole process, so the test compares with its value before the
  // call.
  const int runs = testing::TestDetectorRuns();
  client.RunInference(inputs, {"heatmap"}, &out, &status);
  EXPECT_EQ(testing::TestDetectorRuns(), runs + 1);  // the model still ran
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(status.message(), "earlier");

  testing::SetTestDetectorFailing(true);
  // Needs a fresh status: the earlier error would otherwise hide the one from the failing run.
  status = util::Status();
  client.RunInference(inputs, {"heatmap"}, &out, &status);
  // The switch is global, so it is turned off before the expectations and cannot leak into later
  // tests.
  testing::SetTestDetectorFailing(false);
  EXPECT_EQ(status.code(), 13);
  EXPECT_EQ(status.message(), "Model inference failed.");
  EXPECT_TRUE(out.empty());
}

// The float and quantised paths must decode to the same boxes for the same tiles. A failing float
// run reports code 2 from RunInference itself, not the 13 that CompaxDetectorClient gives.
TEST_F(MobileClientTest, FloatModel) {
  TensorflowTextDetectorClientSettings s = TestSettings(testing::kTestFloatDetectorModel);
  s.set_uint8_input(false);
  CompaxDetectorClient float_client(s, &manager_);
  CompaxDetectorClient quantized(TestSettings(), &manager_);
  ASSERT_TRUE(float_client.initialized());
  tf::Tensor bytes = Tiles(2);
  tf::Tensor floats(tf::DT_FLOAT, bytes.shape());
  // Byte values are copied as they are, 0 to 255, without normalising, so that both models see the
  // same numbers.
  for (int i = 0; i < bytes.NumElements(); ++i) floats.data<float>()[i] = bytes.data<uint8_t>()[i];
  std::vector<tf::Tensor> out_f, out_q;
  util::Status status;
  float_client.RunInference({{"Image", floats}}, {"heatmap", "x"}, &out_f, &status);
  quantized.RunInference({{"Image", bytes}}, {"heatmap", "x"}, &out_q, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(out_f.size(), 3u);
  ASSERT_EQ(out_q.size(), 3u);
  ASSERT_EQ(out_f[2].shape(), out_q[2].shape());
  for (int i = 0; i < out_f[2].NumElements(); ++i) {
    EXPECT_NEAR(out_f[2].data<float>()[i], out_q[2].data<float>()[i], 1e-3) << i;
  }

  testing::SetTestDetectorFailing(true);
  // `status` is still OK from the runs above, so the failure can be recorded in it.
  out_f.clear();
  float_client.RunInference({{"Image", floats}}, {"heatmap"}, &out_f, &status);
  testing::SetTestDetectorFailing(false);
  EXPECT_EQ(status.code(), 2);
  EXPECT_EQ(status.message(), "model inference failed");
  EXPECT_TRUE(out_f.empty());
}

// Compares the client's raw heat map with a direct run of the same model on the same weights and
// tiles.
TEST_F(MobileClientTest, CompiledModelOnSyntheticWeights) {
  TensorflowTextDetectorClientSettings s = TestSettings(kRpnModel);
  CompaxDetectorClient client(s, &manager_);
  ASSERT_TRUE(client.initialized());
  tf::Tensor tiles = Tiles(3);
  NamedTensors inputs = {{"Image", tiles}};
  std::vector<tf::Tensor> out;
  util::Status status;
  client.RunInference(inputs, {"heatmap"}, &out, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(out.size(), 1u);

  std::unique_ptr<CompaxModelInterface> model = CreateCompaxModel(kRpnModel, DataDir());
  ASSERT_NE(model, nullptr);
  std::vector<uint8_t> bytes(3 * 1792);
  // aligned_alloc wants a multiple of the alignment: 3 * 131072 = 393216 = 64 * 6144.
  void* scratch = aligned_alloc(64, 3 * 131072);
  gemmlowp::GemmContext gemm;
  ASSERT_TRUE(model->InvokeQuantizedSingle(tiles.data<uint8_t>(), bytes.data(), scratch, &gemm, 3));
  free(scratch);
  // Starts from values the expectations below reject, so a call that writes nothing is noticed.
  int32_t zero_point = -1;
  float scale = 0;
  model->OutputQuantization(&zero_point, &scale);
  EXPECT_EQ(zero_point, 0);
  EXPECT_FLOAT_EQ(scale, 6.0f / 255.0f);
  int distinct = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Exact equality works because this repeats the client's arithmetic: multiply in double, then
    // round to float. The zero point, checked above to be 0, can be left out.
    EXPECT_EQ(out[0].data<float>()[i], static_cast<float>(bytes[i] * static_cast<double>(scale)))
        << i;
    distinct += bytes[i] != bytes[0];
  }
  EXPECT_GT(distinct, 0);  // the comparison saw a real output
}

TEST_F(MobileClientTest, RunModelEndToEnd) {
  // Through the batched run on a pool: boxes land only on the tiles with ink.
  TensorflowTextDetectorClientSettings s = TestSettings();
  s.set_num_threads(2);
  CompaxDetectorClient client(s, &manager_);
  ASSERT_TRUE(client.initialized());
  PixArrayPtr pixa(pixaCreate(3));
  for (int i = 0; i < 3; ++i) {
    Pix* pix = pixCreate(256, 256, 8);
    // At 8 bits per pixel this sets each sample to 255, white; pixClearInRect then sets the bar to
    // 0, black.
    pixSetAll(pix);
    if (i != 1) {
      BoxPtr bar(boxCreate(32, 48, 64, 16));
      pixClearInRect(pix, bar.get());
    }
    // L_INSERT hands the image over to the array, which frees it, so it is not destroyed here.
    pixaAddPix(pixa.get(), pix, L_INSERT);
  }
  TileList tiles = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
  std::vector<int32_t> t1, t2;
  std::vector<bool> r1, r2;
  std::vector<float> s1, s2;
  std::vector<BoundingBox> b1, b2;
  util::Status status = client.RunModel(pixa.get(), &t1, &r1, &s1, &b1, &t2, &r2, &s2, &b2, &tiles);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_FALSE(t1.empty());
  bool seen[3] = {false, false, false};
  for (size_t i = 0; i < t1.size(); ++i) {
    seen[t1[i]] = true;
    // The bar has its top at 48 on both inked tiles, so the same bound holds whichever tile the
    // box came from.
    EXPECT_NEAR(b1[i].top(), 48, 3);
  }
  EXPECT_TRUE(seen[0]);
  // Tile 1 was left blank; a box here would mean that results were credited to the wrong tile.
  EXPECT_FALSE(seen[1]);
  EXPECT_TRUE(seen[2]);
}

TEST_F(MobileClientTest, ConfigurationDeaths) {
  TensorflowTextDetectorClientSettings s = TestSettings();
  s.clear_heatmap_input_scales();
  // Two scales against the seven biases left in place: two is neither one nor seven, so the first
  // length check stops the process.
  s.add_heatmap_input_scales(1);
  s.add_heatmap_input_scales(1);
  EXPECT_DEATH(CompaxDetectorClient(s, &manager_), "heatmap_input_scales_size\\(\\) == 1");
  CompaxDetectorClient client(TestSettings(), &manager_);
  // The shape fits the model, so the call passes the size test and reaches the check on the sample
  // type.
  tf::Tensor floats(tf::DT_FLOAT, {1, 256, 256, 1});
  NamedTensors inputs = {{"Image", floats}};
  std::vector<tf::Tensor> out;
  util::Status status;
  EXPECT_DEATH(client.RunInference(inputs, {"heatmap"}, &out, &status),
               "Quantized model supports uint8 input only");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
