/*
 * Checks the detector client from the pixel writers up to full runs, without a real network. Small
 * grey tiles with a marker pixel go through the batch builders, and the marker lets a test read
 * back from a batch which tile a slot holds and whether it was turned. For full runs a fake client
 * replaces RunInference with a scriptable model and records the shapes, names and threads it sees,
 * and the tests compare the collected boxes, statuses and log lines. Log records and trace
 * settings are shared by the whole process, so tests clear the log before counting and the trace
 * fixture restores its state.
 */
#include "ocr/scene/detection/tensorflow/tensor_detector_client.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "platform/android/log.h"
#include "thread/live_thread.h"
#include "util/files/file.h"
#include "util/tracing/tracewell.h"
#include "util/tracing/tracewell.pb.h"

namespace ocr {
namespace scene {
namespace {

using detector_internal::CreateBatchTensors;
using detector_internal::CreateScaleBatchTensors;
using detector_internal::PlanBatches;
using detector_internal::SpaceToDepth;
using detector_internal::WritePixToTensor;
using detector_internal::WriteRotatedPixToTensor;

// Counts the records of exactly this priority that contain `needle`. Records pile up across calls
// and tests, so a test that expects an exact number calls android_log::Clear() first.
int CountLogs(int priority, const std::string& needle) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

// Tile i: grey 10 * (i + 1), with a 255 marker at its top-right pixel, which
// a counter-clockwise turn moves to the top-left; `widths` override sizes.
PixArrayPtr Tiles(int count, int size = 8, std::vector<int> widths = {}) {
  // Grey values must differ from the 255 marker and fit in 8 bits, so up to 25 tiles work (the
  // last one is 250). A width override leaves the height at `size`, which is how the tests get a
  // tile that does not match its neighbours.
  Pixa* pixa = pixaCreate(count);
  for (int i = 0; i < count; ++i) {
    const int w = i < static_cast<int>(widths.size()) ? widths[i] : size;
    Pix* pix = pixCreate(w, size, 8);
    pixSetAllArbitrary(pix, 10 * (i + 1));
    pixSetPixel(pix, w - 1, 0, 255);
    // L_INSERT hands the image to the array without a copy, so it must not be destroyed here; the
    // returned pointer frees the array together with its images.
    pixaAddPix(pixa, pix, L_INSERT);
  }
  return PixArrayPtr(pixa);
}

// Entry i is the scale of tile i: Scales({2, 5, 2}) puts tiles 0 and 2 in scale 2 and tile 1 in
// scale 5.
TileList Scales(const std::vector<int>& scales) {
  TileList tiles;
  for (int s : scales) tiles.emplace_back(s, 0, 0);
  return tiles;
}

// --- Writers and SpaceToDepth -------------------------------------------

TEST(WritePixTest, NormalisedGreySamples) {
  PixPtr pix(pixCreate(3, 1, 8));
  pixSetPixel(pix.get(), 0, 0, 0);
  pixSetPixel(pix.get(), 1, 0, 255);
  pixSetPixel(pix.get(), 2, 0, 128);
  float out[3];
  WritePixToTensor<float>(pix.get(), 3, /*normalize=*/true, /*grayscale=*/true, out);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  // 128 * 2 / 255 - 1 is about 0.0039, so mid grey does not land exactly on zero.
  EXPECT_NEAR(out[2], 0.0039f, 1e-4);
  uint8_t raw[3];
  WritePixToTensor<uint8_t>(pix.get(), 3, false, true, raw);
  EXPECT_EQ(raw[2], 128);
}

TEST(WritePixTest, GreyRowsWordsAndTail) {
  // Six pixels: one whole word and a tail of two; rows land row_stride apart.
  PixPtr pix(pixCreate(6, 2, 8));
  // Leptonica packs four 8-bit pixels into a 32-bit word with the first pixel in the highest byte,
  // so a plain byte copy on a little-endian machine would reverse each group of four. Distinct
  // values in every pixel expose a wrong order in the whole word as well as in the tail.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) pixSetPixel(pix.get(), x, y, 1 + x + 10 * y);
  // The filler 99 shows that the two elements between the end of a row and the next row stay
  // untouched.
  std::vector<uint8_t> bytes(16, 99);
  WritePixToTensor<uint8_t>(pix.get(), 8, false, true, bytes.data());
  EXPECT_EQ(bytes,
            std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 99, 99, 11, 12, 13, 14, 15, 16, 99, 99}));
  std::vector<float> floats(16, -5);
  WritePixToTensor<float>(pix.get(), 8, false, true, floats.data());
  EXPECT_EQ(floats[5], 6);
  EXPECT_EQ(floats[6], -5);
  // Row 1 starts at element 8, so element 13 is its column 5: 1 + 5 + 10 = 16.
  EXPECT_EQ(floats[13], 16);
}

TEST(WritePixTest, ColourAndGreyFromThirtyTwoBits) {
  PixPtr pix(pixCreate(2, 1, 32));
  // Leptonica keeps red in the highest byte of the word, then green and blue; the lowest byte is
  // not part of the colour and must not show up in the output.
  pixSetPixel(pix.get(), 0, 0, 0xC8643200u);  // (200, 100, 50)
  pixSetPixel(pix.get(), 1, 0, 0x0A141E00u);  // (10, 20, 30)
  uint8_t rgb[6];
  WritePixToTensor<uint8_t>(pix.get(), 2, false, false, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), std::vector<uint8_t>({200, 100, 50, 10, 20, 30}));
  // The grey form reads a colour tile through the grey rule, not its bytes.
  uint8_t grey[2];
  WritePixToTensor<uint8_t>(pix.get(), 2, false, true, grey);
  // (15400 + 15000 + 1450 + 128) >> 8 = 31978 >> 8 = 124. The added 128 rounds the sum to nearest
  // instead of down. The second pixel gives 4768 >> 8 = 18.
  EXPECT_EQ(grey[0], (77 * 200 + 150 * 100 + 29 * 50 + 128) >> 8);
  EXPECT_EQ(grey[1], (77 * 10 + 150 * 20 + 29 * 30 + 128) >> 8);
}

TEST(WritePixTest, OtherDepthsInColourFormAreConverted) {
  for (int depth : {24, 1}) {
    SCOPED_TRACE(depth);
    android_log::Clear();
    PixPtr pix(pixCreate(2, 2, depth));
    // In a 1-bit image a set bit is black and a clear bit is white, so after conversion pixel 0
    // reads 0 and pixel 1, which starts at element 3, reads 255.
    if (depth == 1) pixSetPixel(pix.get(), 0, 0, 1);  // black
    float out[12];
    WritePixToTensor<float>(pix.get(), 2, false, false, out);
    EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Unexpected pix depth " + std::to_string(depth)), 1);
    if (depth == 1) {
      EXPECT_EQ(out[0], 0.0f);
      EXPECT_EQ(out[3], 255.0f);
    }
  }
}

TEST(WritePixDeathTest, OtherDepthsInGreyFormAreFatal) {
  PixPtr pix(pixCreate(2, 2, 1));
  float out[4];
  // The pattern is a regular expression, so the bars of the logical or in the expected check text
  // are escaped.
  EXPECT_DEATH(WritePixToTensor<float>(pix.get(), 2, false, true, out),
               "pix->d == 8 \\|\\| pix->d == 32");
}

TEST(WritePixTest, TurnedImageStartsWithItsTopRightPixel) {
  PixPtr pix(pixCreate(3, 2, 8));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) pixSetPixel(pix.get(), x, y, 1 + x + 3 * y);
  uint8_t out[6];
  // The 3 x 2 image becomes 2 wide and 3 high, so the row stride is the source height, 2. The
  // source rows 1 2 3 and 4 5 6 come out as 3 6, 2 5 and 1 4: each output row is a source column,
  // the rightmost first.
  WriteRotatedPixToTensor<uint8_t>(pix.get(), 2, false, true, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>({3, 6, 2, 5, 1, 4}));
}

TEST(SpaceToDepthTest, BlocksMoveIntoDepth) {
  // Size 5 leaves a fifth row and column that fill no block of 2. They are dropped, so both sizes
  // give the same 2 x 2 output and only the input offsets in the expectations change.
  for (int size : {4, 5}) {
    tf::Tensor in(tf::DT_UINT8, {1, size, size, 1});
    for (int i = 0; i < in.NumElements(); ++i) in.data<uint8_t>()[i] = i;
    tf::Tensor out = SpaceToDepth(in, 2);
    EXPECT_EQ(out.shape(), std::vector<int32_t>({1, 2, 2, 4}));
    EXPECT_EQ(out.dtype(), tf::DT_UINT8);
    const uint8_t* o = out.data<uint8_t>();
    EXPECT_EQ(std::vector<int>(o, o + 4), std::vector<int>({0, 1, size, size + 1}));
    // Output pixel (1, 1) is input rows 2-3, columns 2-3.
    EXPECT_EQ(o[12], 2 * size + 2);
    EXPECT_EQ(o[15], 3 * size + 3);
  }
  // A float tensor keeps its type and moves whole elements.
  tf::Tensor f(tf::DT_FLOAT, {2, 2, 2, 1});
  for (int i = 0; i < 8; ++i) f.data<float>()[i] = 0.5f + i;
  // Each 2 x 2 image is one whole block, so the element order stays as it was. A mix-up between
  // the two images of the batch would show up here.
  tf::Tensor g = SpaceToDepth(f, 2);
  EXPECT_EQ(g.dtype(), tf::DT_FLOAT);
  EXPECT_EQ(g.shape(), std::vector<int32_t>({2, 1, 1, 4}));
  EXPECT_EQ(std::vector<float>(g.data<float>(), g.data<float>() + 8),
            std::vector<float>({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f}));
}

// --- Batch plans and builders --------------------------------------------

TEST(PlanBatchesTest, Examples) {
  struct Case {
    int n;
    std::vector<int32_t> sizes;
    int parts, cap;
    bool even;
    std::vector<int32_t> plan;
  };
  // With no sizes, 10 slots in 4 parts give ceil(10 / 4) = 3 per batch and a last batch of 1, and
  // 2 slots in 3 parts give two batches, not three. With sizes 1, 2, 4, 8, a plan for 3 slots
  // takes one batch of 4 and leaves a slot over; 11 fits no size, so it takes ceil(11 / 8) = 2
  // batches of 8. A list that starts with 0 falls back to the even split, and a cap of 2 turns 5
  // slots into 2, 2, 1.
  const Case cases[] = {
      {10, {}, 4, 0, false, {3, 3, 3, 1}},
      {10, {}, 1, 4, false, {4, 4, 2}},
      {2, {}, 3, 0, false, {1, 1}},
      {3, {1, 2, 4, 8}, 1, 0, false, {4}},
      {8, {1, 2, 4, 8}, 1, 0, false, {8}},
      {11, {1, 2, 4, 8}, 1, 0, false, {8, 8}},
      {20, {1, 2, 4, 8}, 1, 0, false, {8, 8, 8}},
      {5, {0, 2, 4}, 2, 0, false, {3, 2}},
      {5, {1, 2, 4, 8}, 1, 2, true, {2, 2, 1}},
      {0, {1, 2}, 1, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(PlanBatches(c.n, c.sizes, c.parts, c.cap, c.even), c.plan);
  }
}

// TileRef declares no equality operator, so the references are turned into pairs that gtest can
// compare and print.
std::vector<std::pair<int, bool>> Refs(const std::vector<TileRef>& refs) {
  std::vector<std::pair<int, bool>> out;
  for (const TileRef& r : refs) out.emplace_back(r.tile_index, r.rotated);
  return out;
}

TEST(BatchBuilderTest, SlotSelection) {
  PixArrayPtr pixa = Tiles(3);
  std::vector<tf::Tensor> batches;
  std::vector<TileRef> refs;
  // Scale -1 matches no tile here, so nothing is skipped. Three tiles take the allowed size 4, yet
  // only the three filled slots get a reference.
  ASSERT_TRUE(CreateBatchTensors<uint8_t>(pixa.get(), {1, 2, 4, 8}, 1, 0, &batches, false, -1,
                                          Scales({0, 1, 2}), false, true, 0, false, &refs));
  EXPECT_EQ(Refs(refs), (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}}));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].shape(), std::vector<int32_t>({4, 8, 8, 1}));
  const uint8_t* d = batches[0].data<uint8_t>();
  // An 8 x 8 slot with one channel has 64 elements, so slot 2 starts at element 128 with the
  // top-left pixel of tile 2, grey 10 * 3.
  EXPECT_EQ(d[64 * 2], 30);     // slot 2 holds tile 2
  EXPECT_EQ(d[64 * 3 + 5], 0);  // the fourth slot is black

  struct Case {
    bool others;
    std::vector<std::pair<int, bool>> refs;
  };
  // Scale 2 covers tiles 0 and 2. Their upright and turned slots are neighbours, and a tile of
  // another scale takes its place in tile order instead of going to the end.
  const Case cases[] = {
      {false, {{0, false}, {0, true}, {2, false}, {2, true}}},
      {true, {{0, false}, {0, true}, {1, false}, {2, false}, {2, true}}},
  };
  for (const Case& c : cases) {
    batches.clear();
    refs.clear();
    ASSERT_TRUE(CreateScaleBatchTensors<float>(pixa.get(), {}, 1, 0, &batches, c.others, 2,
                                               Scales({2, 5, 2}), false, true, 0, false, &refs));
    EXPECT_EQ(Refs(refs), c.refs);
    ASSERT_EQ(batches.size(), 1u);
    const float* f = batches[0].data<float>();
    EXPECT_EQ(f[0], 10);    // upright: the tile's grey first
    EXPECT_EQ(f[64], 255);  // turned: the marker first
  }
  batches.clear();
  refs.clear();
  // No tile has scale 7. This builder reports an empty selection as a failure, while
  // CreateBatchTensors returns true for one.
  EXPECT_FALSE(CreateScaleBatchTensors<float>(pixa.get(), {}, 1, 0, &batches, false, 7,
                                              Scales({2, 5, 2}), false, true, 0, false, &refs));
  EXPECT_TRUE(batches.empty());
}

TEST(BatchBuilderTest, TileOfAnotherSizeFailsEveryBuild) {
  PixArrayPtr pixa = Tiles(2, 8, {8, 7});
  struct Case {
    bool scale_build;
    bool rotate;
  };
  // The first tile is square in all three cases, so the turned build gets past its own square
  // check and reaches the size comparison at the second tile.
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    android_log::Clear();
    std::vector<tf::Tensor> batches;
    std::vector<TileRef> refs;
    const bool ok =
        c.scale_build
            ? CreateScaleBatchTensors<uint8_t>(pixa.get(), {}, 1, 0, &batches, true, 0,
                                               Scales({0, 0}), false, true, 0, false, &refs)
            : CreateBatchTensors<uint8_t>(pixa.get(), {}, 1, 0, &batches, c.rotate, -1,
                                          Scales({0, 0}), false, true, 0, false, &refs);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "w: 7 nw: 8 h: 8 nh: 8"), 1);
  }
}

TEST(BatchBuilderTest, SpaceToDepthAndOversizedBatches) {
  PixArrayPtr pixa = Tiles(4, 320);
  std::vector<tf::Tensor> batches;
  std::vector<TileRef> refs;
  // A block size of 2 halves 320 to 160 on both sides and turns one channel into four; the builder
  // applies it to the finished batch.
  ASSERT_TRUE(CreateBatchTensors<float>(pixa.get(), {4}, 1, 0, &batches, false, -1,
                                        Scales({0, 0, 0, 0}), false, true, 2, false, &refs));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].shape(), std::vector<int32_t>({4, 160, 160, 4}));
  EXPECT_EQ(batches[0].dtype(), tf::DT_FLOAT);

  // A batch past the tensor's element range is refused before allocation.
  PixArrayPtr one = Tiles(1, 256);
  batches.clear();
  refs.clear();
  // One tile with the single allowed size 20000 asks for 20000 * 256 * 256 * 3 = 3932160000
  // elements, above the int32 limit of 2147483647. The colour form matters: with one channel the
  // count would still fit.
  EXPECT_FALSE(CreateBatchTensors<float>(one.get(), {20000}, 1, 0, &batches, false, -1, Scales({0}),
                                         false, false, 0, false, &refs));
  EXPECT_TRUE(batches.empty());
}

TEST(BatchBuilderDeathTest, TurnedBuildNeedsSquareTiles) {
  const PixArrayPtr pixa(pixaCreate(1));
  // The tile is 8 wide and 4 high, so a turned copy would be 4 by 8 and would not match the shape
  // taken from the first image.
  pixaAddPix(pixa.get(), pixCreate(8, 4, 8), L_INSERT);
  std::vector<tf::Tensor> batches;
  std::vector<TileRef> refs;
  EXPECT_DEATH(CreateBatchTensors<uint8_t>(pixa.get(), {}, 1, 0, &batches, true, -1, Scales({0}),
                                           false, true, 0, false, &refs),
               "width == height");
}

// --- The trace -----------------------------------------------------------

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/detector_trace_XXXXXX";
    // mkstemp only serves to reserve a unique name, and it needs the writable array to fill in its
    // template. The file is then closed and removed, so the trace starts with nothing at this
    // path.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    unlink(path_.c_str());
    tracewell::SetTraceFilePathForTesting(path_);
    tracewell::SetTracingEnabled(true);
  }
  void TearDown() override {
    // Tracing is a process-wide switch, so it goes off before the file is removed and later tests
    // do not record into this path.
    tracewell::SetTracingEnabled(false);
    unlink(path_.c_str());
  }
  // The samples named `name` since the last call.
  std::vector<float> Samples(const std::string& name) {
    // Writes out the pending samples before the file is read. If the file cannot be read, the
    // result is empty and the caller's comparison fails.
    tracewell::WriteTrace();
    std::string bytes;
    std::vector<float> out;
    if (!file::GetContents(path_, &bytes, file::Defaults()).ok()) return out;
    tracewell::Samples s;
    EXPECT_TRUE(s.ParseFromString(bytes));
    for (const auto& sample : s.samples()) {
      if (sample.name() == name) out.push_back(sample.value());
    }
    return out;
  }
  std::string path_;
};

TEST_F(TraceTest, InferenceCountOncePerBuildAlsoWhenEmpty) {
  PixArrayPtr pixa = Tiles(3);
  std::vector<tf::Tensor> batches;
  std::vector<TileRef> refs;
  // Skipping scale 1 leaves tiles 0 and 2, so the first sample is 2. The second build skips all
  // three tiles, still succeeds and records 0. The containers are not cleared in between, so the
  // sample must count the slots of one build and not the length of `refs`.
  ASSERT_TRUE(CreateBatchTensors<uint8_t>(pixa.get(), {}, 1, 0, &batches, false, 1,
                                          Scales({0, 1, 0}), false, true, 0, false, &refs));
  ASSERT_TRUE(CreateBatchTensors<uint8_t>(pixa.get(), {}, 1, 0, &batches, false, 0,
                                          Scales({0, 0, 0}), false, true, 0, false, &refs));
  EXPECT_EQ(Samples("ocrDetectionCnnInferenceNumInferences"), std::vector<float>({2, 0}));
}

// --- The client and its runs ----------------------------------------------

// One box record of a scripted model output: slot index v (within the
// batch), score, and five box values.
struct OutBox {
  int32_t v;
  float score;
  // The client reads entry 0 as left, 1 as top, 2 as width and 4 as the angle.
  float box[5];
};

std::vector<tf::Tensor> Outputs(const std::vector<OutBox>& rows) {
  const int32_t k = static_cast<int32_t>(rows.size());
  // Shape {1, k} is a single row of k records. The client takes the tensors by position, so the
  // order index, score, box matters.
  tf::Tensor index(tf::DT_INT32, {1, k});
  tf::Tensor score(tf::DT_FLOAT, {1, k});
  tf::Tensor box(tf::DT_FLOAT, {1, k, 5});
  for (int i = 0; i < k; ++i) {
    index.data<int32_t>()[i] = rows[i].v;
    score.data<float>()[i] = rows[i].score;
    for (int j = 0; j < 5; ++j) box.data<float>()[5 * i + j] = rows[i].box[j];
  }
  return {index, score, box};
}

// What a slot of an 8 x 8 grey batch holds: the tile's grey and whether it
// is turned (0 for a black slot).
struct SlotInfo {
  int grey;
  bool turned;
};
SlotInfo Slot(const tf::Tensor& batch, int b) {
  // Leaves the channel count out, so the offsets hold only for one-channel batches without
  // SpaceToDepth.
  const size_t per = static_cast<size_t>(batch.dim_size(1)) * batch.dim_size(2);
  auto at = [&](size_t i) {
    return batch.dtype() == tf::DT_UINT8 ? batch.data<uint8_t>()[b * per + i]
                                         : static_cast<int>(batch.data<float>()[b * per + i]);
  };
  // A turned tile starts with the marker and has its grey next to it; an upright tile starts with
  // its grey. A black slot reads 0 and counts as upright.
  return at(0) == 255 ? SlotInfo{at(1), true} : SlotInfo{at(0), false};
}

class FakeClient : public TensorDetectorClient {
 public:
  // Default model: per non-black slot one box of score `score(grey, turned)`
  // and left = grey.
  using Model = std::function<void(const tf::Tensor&, std::vector<tf::Tensor>*, util::Status*)>;

  explicit FakeClient(const TensorflowTextDetectorClientSettings& s)
      : TensorDetectorClient(s, nullptr) {
    // The model reads `score` through `this` at call time, so a test can replace `score` alone and
    // keep the default model.
    model = [this](const tf::Tensor& batch, std::vector<tf::Tensor>* out, util::Status*) {
      std::vector<OutBox> rows;
      for (int b = 0; b < batch.dim_size(0); ++b) {
        SlotInfo info = Slot(batch, b);
        // A box on a black slot would be dropped by the client with an ERROR line, so the default
        // model stays silent there.
        if (info.grey == 0) continue;
        rows.push_back(
            {b, score(info.grey, info.turned), {static_cast<float>(info.grey), 0, 16, 4, 0}});
      }
      // Index -1 ends a row of records. It also keeps the tensors from having zero records when
      // every slot is black.
      rows.push_back({-1, 0, {0, 0, 0, 0, 0}});
      *out = Outputs(rows);
    };
  }

  void RunInference(const NamedTensors& inputs, const std::vector<std::string>& output_names,
                    std::vector<tf::Tensor>* outputs, util::Status* status) const override {
    const thread::internal::LiveThread* self = thread::internal::CurrentLiveThread();
    const std::string name = self != nullptr && self->name != nullptr ? self->name : "";
    {
      // The lock covers only the records, and the model runs outside it so that batches can
      // overlap. A scripted model that changes shared state must therefore guard it itself. With
      // parallel batches the order of the records is the order of arrival, not of the batches.
      std::lock_guard<std::mutex> lock(mu);
      thread_names.push_back(name);
      shapes.push_back(inputs[0].second.shape());
      // Overwritten by each call, so it holds the output names of the last one, while the other
      // records grow by one entry per call.
      names = output_names;
      input_names.push_back(inputs[0].first);
    }
    model(inputs[0].second, outputs, status);
  }
  bool SupportsParallelBatches() const override { return parallel; }

  bool parallel = true;
  Model model;
  std::function<float(int, bool)> score = [](int, bool) { return 0.5f; };
  mutable std::mutex mu;
  mutable std::vector<std::string> thread_names;
  mutable std::vector<std::vector<int32_t>> shapes;
  mutable std::vector<std::string> names;
  mutable std::vector<std::string> input_names;
};

// One channel of raw bytes is the form Slot() can read. The output name differs from "heatmap", so
// a run expects decoded boxes and not a heat map.
TensorflowTextDetectorClientSettings GreySettings() {
  TensorflowTextDetectorClientSettings s;
  s.set_grayscale_input(true);
  s.set_uint8_input(true);
  s.set_num_threads(1);
  s.set_output_name("out");
  return s;
}

struct Sets {
  std::vector<int32_t> t1, t2;
  std::vector<bool> r1, r2;
  std::vector<float> s1, s2;
  std::vector<BoundingBox> b1, b2;
  // (tile, rotated) per record of a set.
  std::vector<std::pair<int, bool>> First() const { return Pairs(t1, r1); }
  std::vector<std::pair<int, bool>> Second() const { return Pairs(t2, r2); }
  static std::vector<std::pair<int, bool>> Pairs(const std::vector<int32_t>& t,
                                                 const std::vector<bool>& r) {
    std::vector<std::pair<int, bool>> out;
    for (size_t i = 0; i < t.size(); ++i) out.emplace_back(t[i], r[i]);
    return out;
  }
};

util::Status RunAll(FakeClient& c, Pixa* pixa, const TileList& tiles, Sets* s) {
  return c.RunModel(pixa, &s->t1, &s->r1, &s->s1, &s->b1, &s->t2, &s->r2, &s->s2, &s->b2, &tiles);
}

TEST(TensorDetectorClientTest, BatchSizesAndAnchors) {
  struct Case {
    std::vector<int32_t> allowed;
    bool derive;
    std::vector<int32_t> want;
  };
  // Derived sizes run in steps of 2 strictly below the largest entry: 8 gives 0, 2, 4, 6 and 9
  // gives 0 to 8. An empty list falls back to the batch size of 5, and duplicates stay.
  const Case cases[] = {
      {{8, 3}, false, {3, 8}}, {{8, 3}, true, {0, 2, 4, 6}},  {{9}, true, {0, 2, 4, 6, 8}},
      {{}, false, {5}},        {{2, 2, 1}, false, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    TensorflowTextDetectorClientSettings s;
    s.set_batch_size(5);
    for (int32_t v : c.allowed) s.add_batch_sizes(v);
    s.set_derive_batch_sizes(c.derive);
    FakeClient client(s);
    EXPECT_EQ(client.batch_sizes(), c.want);
    EXPECT_FALSE(client.initialized());
  }
  TensorflowTextDetectorClientSettings s;
  s.add_anchor_widths(30);
  s.add_anchor_widths(10);
  s.add_anchor_heights(5);
  s.add_anchor_heights(20);
  FakeClient client(s);
  // Widths and heights are sorted separately. The settings list 30 with 5 and 10 with 20, but the
  // resulting anchors are 10 x 5 and 30 x 20.
  EXPECT_EQ(client.anchor_widths(), std::vector<float>({10, 30}));
  EXPECT_EQ(client.anchor_heights(), std::vector<float>({5, 20}));
}

TEST(TensorDetectorClientDeathTest, ConfigurationErrors) {
  TensorflowTextDetectorClientSettings s;
  s.add_batch_sizes(1);
  s.set_derive_batch_sizes(true);
  // The braces are needed: FakeClient(s); would be parsed as the declaration of a new variable s.
  EXPECT_DEATH(FakeClient{s}, "max_batch_size > 1");
  TensorflowTextDetectorClientSettings a;
  a.add_anchor_widths(1);
  EXPECT_DEATH(FakeClient{a}, "anchor_heights_.size\\(\\) == anchor_widths_.size\\(\\)");
}

TEST(RunModelOnPixaTest, ParallelBatchOfFourDropsTheBlackSlot) {
  TensorflowTextDetectorClientSettings s = GreySettings();
  for (int v : {1, 2, 4, 8}) s.add_batch_sizes(v);
  s.set_num_threads(2);
  FakeClient c(s);
  c.model = [](const tf::Tensor& batch, std::vector<tf::Tensor>* out, util::Status*) {
    std::vector<OutBox> rows;
    // Reports a box for all four slots although three tiles were given. Slot 3 has no tile behind
    // it, so its box must be dropped with one ERROR line.
    for (int b = 0; b < 4; ++b) rows.push_back({b, 0.5f, {12.9f, -0.7f, 16, 4, 2.25f}});
    *out = Outputs(rows);
  };
  PixArrayPtr pixa = Tiles(3);
  Sets sets;
  sets.t1 = {99};  // emptied by RunModel
  sets.t2 = {98};  // left alone
  android_log::Clear();
  ASSERT_TRUE(RunAll(c, pixa.get(), Scales({0, 0, 0}), &sets).ok());
  ASSERT_EQ(c.shapes.size(), 1u);
  EXPECT_EQ(c.shapes[0], std::vector<int32_t>({4, 8, 8, 1}));
  EXPECT_EQ(c.names, std::vector<std::string>({"out"}));
  EXPECT_EQ(c.input_names, std::vector<std::string>({"Image"}));
  EXPECT_EQ(c.thread_names[0].rfind("ocr_det_2", 0), 0u) << c.thread_names[0];
  EXPECT_EQ(sets.First(), (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}}));
  EXPECT_EQ(sets.t2, std::vector<int32_t>({98}));
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Text detector output on invalid (black) input."), 1);
  const BoundingBox& b = sets.b1[0];
  // 12.9 becomes 12 and -0.7 becomes 0, because values are cut toward zero; rounding down would
  // give -1 for the top.
  EXPECT_EQ(b.left(), 12);
  EXPECT_EQ(b.top(), 0);
  EXPECT_EQ(b.width(), 16);
  EXPECT_FLOAT_EQ(b.angle(), 2.25f);
}

TEST(RunModelOnPixaTest, SlotIndicesOutsideTheBatch) {
  TensorflowTextDetectorClientSettings s = GreySettings();
  s.add_batch_sizes(2);
  FakeClient c(s);
  const float huge = 1e20f;
  c.model = [&](const tf::Tensor&, std::vector<tf::Tensor>* out, util::Status*) {
    // Two rows: the first ends at once (its later valid entry is not read);
    // in the second, -2 and 2 name no slot of this batch; a saturated box.
    tf::Tensor index(tf::DT_INT32, {2, 4});
    tf::Tensor score(tf::DT_FLOAT, {2, 4});
    // Six values per box instead of five: the client has to step by the tensor's last dimension.
    tf::Tensor box(tf::DT_FLOAT, {2, 4, 6});
    const int32_t v[8] = {-1, 0, 0, 0, 1, -2, 2, 0};
    for (int i = 0; i < 8; ++i) {
      index.data<int32_t>()[i] = v[i];
      score.data<float>()[i] = 0.1f * i;
      for (int j = 0; j < 6; ++j) box.data<float>()[6 * i + j] = j == 0 ? -huge : 1.0f * i;
    }
    *out = {index, score, box};
  };
  PixArrayPtr pixa = Tiles(4);
  Sets sets;
  android_log::Clear();
  ASSERT_TRUE(RunAll(c, pixa.get(), Scales({0, 0, 0, 0}), &sets).ok());
  // Batches of 2: per batch the slots 1 and 0 of the second row.
  EXPECT_EQ(sets.t1, std::vector<int32_t>({1, 0, 3, 2}));
  // Indices -2 and 2 are each reported once per batch, and there are two batches. The -1 in the
  // first row ends that row without a line.
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Text detector output on invalid (black) input."), 4);
  EXPECT_EQ(sets.b1[0].left(), INT32_MIN);
  // The first kept record is number 4 of the flat list, so its top is 4. With a fixed step of 5
  // values the read would hit record 3 and give 3.
  EXPECT_EQ(sets.b1[0].top(), 4);
}

TEST(RunModelOnPixaTest, FailuresAndTheirStatuses) {
  PixArrayPtr pixa = Tiles(2);
  const TileList tiles = Scales({0, 0});
  {
    // Both batches fail: the first batch's status is returned.
    TensorflowTextDetectorClientSettings s = GreySettings();
    s.add_batch_sizes(1);
    s.set_num_threads(2);
    FakeClient c(s);
    // Each batch fails with its own grey in the message, 10 or 20, so the returned status shows
    // which batch it came from, whichever thread finishes first.
    c.model = [](const tf::Tensor& batch, std::vector<tf::Tensor>*, util::Status* st) {
      *st = util::Status(3, "batch " + std::to_string(Slot(batch, 0).grey));
    };
    Sets sets;
    android_log::Clear();
    util::Status st = RunAll(c, pixa.get(), tiles, &sets);
    EXPECT_EQ(st.code(), 3);
    EXPECT_EQ(st.message(), "batch 10");
    EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Error code for batch 0: "), 1);
    EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Error running tensorflow model: "), 1);
  }
  {
    TensorflowTextDetectorClientSettings s = GreySettings();
    FakeClient c(s);
    c.model = [](const tf::Tensor&, std::vector<tf::Tensor>* out, util::Status*) {
      *out = Outputs({{0, 1, {0, 0, 0, 0, 0}}});
      // Removes the box tensor but leaves the status OK: the client has to notice the short output
      // by itself.
      out->pop_back();
    };
    Sets sets;
    util::Status st = RunAll(c, pixa.get(), tiles, &sets);
    EXPECT_EQ(st.code(), 10);
    EXPECT_EQ(st.message(), "No output, abort run.");
  }
  {
    // A batch no tensor can address (a large page split evenly into one
    // batch) fails the build instead of the tensor's fatal check.
    TensorflowTextDetectorClientSettings s;
    s.add_batch_sizes(20000);
    FakeClient c(s);
    PixArrayPtr big = Tiles(2, 256);
    Sets sets;
    util::Status st = RunAll(c, big.get(), tiles, &sets);
    EXPECT_EQ(st.code(), 13);
    EXPECT_EQ(st.message(), "Error creating batch input tensor.");
    // No recorded shape means the run stopped at the build and never reached RunInference.
    EXPECT_TRUE(c.shapes.empty());
  }
  {
    PixArrayPtr uneven = Tiles(2, 8, {8, 7});
    FakeClient c(GreySettings());
    Sets sets;
    util::Status st = RunAll(c, uneven.get(), tiles, &sets);
    EXPECT_EQ(st.code(), 13);
    EXPECT_EQ(st.message(), "Error creating batch input tensor.");
  }
}

TEST_F(TraceTest, InferenceTimeRecordedPerRun) {
  FakeClient c(GreySettings());
  PixArrayPtr pixa = Tiles(2);
  Sets sets;
  ASSERT_TRUE(RunAll(c, pixa.get(), Scales({0, 0}), &sets).ok());
  EXPECT_EQ(Samples("ocrDetectionCnnInferenceElapsedTime").size(), 1u);
}

// Tiles 0 and 2 of scale 1 (the designated one), 1 and 3 of scale 0.
TensorflowTextDetectorClientSettings Rotate90Settings(bool single_call) {
  TensorflowTextDetectorClientSettings s = GreySettings();
  s.set_rotate90(true);
  s.set_single_call_rotation90(single_call);
  s.set_rotation_scale_index(1);
  // Only scores strictly above this value count in the orientation vote.
  s.set_orientation_score_threshold(0.3f);
  s.add_anchor_widths(16);
  s.add_anchor_heights(4);
  return s;
}

TEST(Rotate90Test, OrientationVote) {
  const TileList tiles = Scales({1, 0, 1, 0});
  struct Case {
    const char* what;
    bool single_call;
    std::function<float(int, bool)> score;
    bool landscape;
    int passes;
  };
  // Two designated tiles vote, so "upright wins" compares 1.2 with 0.8. In the threshold case the
  // turned scores add up to 0.6 against 0.4, but none is above 0.3, so both sums are 0 and the tie
  // keeps upright. The single call already holds the other scales upright, so it needs a second
  // pass only when turned text wins.
  const Case cases[] = {
      {"upright wins", false, [](int, bool t) { return t ? 0.4f : 0.6f; }, false, 2},
      {"turned wins", false, [](int, bool t) { return t ? 0.6f : 0.4f; }, true, 2},
      {"equal sums keep upright", false, [](int, bool) { return 0.5f; }, false, 2},
      // Turned sums more in all, but its scores sit at the threshold, which
      // does not count.
      {"threshold not counted", false, [](int, bool t) { return t ? 0.3f : 0.2f; }, false, 2},
      {"single call upright", true, [](int, bool t) { return t ? 0.4f : 0.6f; }, false, 1},
      {"single call turned", true, [](int, bool t) { return t ? 0.6f : 0.4f; }, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClient client(Rotate90Settings(c.single_call));
    client.parallel = false;
    client.score = c.score;
    PixArrayPtr pixa = Tiles(4);
    Sets sets;
    ASSERT_TRUE(RunAll(client, pixa.get(), tiles, &sets).ok());
    // Each pass makes one model call here, so the number of recorded shapes is the number of
    // passes.
    EXPECT_EQ(static_cast<int>(client.shapes.size()), c.passes);
    using P = std::vector<std::pair<int, bool>>;
    if (c.landscape) {
      // The other scales turned, then the designated scale's turned boxes.
      EXPECT_EQ(sets.First(), (P{{1, true}, {3, true}, {0, true}, {2, true}}));
      EXPECT_EQ(sets.Second(), (P{{0, false}, {2, false}}));
    } else {
      // The other scales come first in the set even after a single call, where the batch itself
      // was filled in tile order.
      EXPECT_EQ(sets.First(), (P{{1, false}, {3, false}, {0, false}, {2, false}}));
      EXPECT_EQ(sets.Second(), (P{{0, true}, {2, true}}));
    }
    if (c.landscape) {
      // The second pass held only the other scales' tiles.
      EXPECT_EQ(client.shapes.back()[0], 2);
    }
  }
}

TEST(Rotate90Test, SingleCallWithoutDesignatedTilesReportsAllUpright) {
  FakeClient client(Rotate90Settings(true));
  PixArrayPtr pixa = Tiles(2);
  Sets sets;
  // No tile has scale 1, so no score is counted and the tie keeps upright. The build still
  // succeeds because the single call also takes the tiles of other scales.
  ASSERT_TRUE(RunAll(client, pixa.get(), Scales({0, 0}), &sets).ok());
  EXPECT_EQ(sets.First(), (std::vector<std::pair<int, bool>>{{0, false}, {1, false}}));
  EXPECT_TRUE(sets.t2.empty());
}

TEST(Rotate90Test, FailureCodesPerPass) {
  const TileList tiles = Scales({1, 0});
  struct Case {
    const char* what;
    bool single_call;
    int bad_call;  // the model call (0 or 1) whose output is unusable
    int code;
  };
  // The two runs use the codes the opposite way round: 13 then 10 for two passes, 10 then 13 for
  // the single call. The message is the same, so the code alone tells the passes apart.
  const Case cases[] = {
      {"two passes, first", false, 0, 13},
      {"two passes, second", false, 1, 10},
      {"single call, first", true, 0, 10},
      {"single call, second", true, 1, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClient client(Rotate90Settings(c.single_call));
    client.parallel = false;
    client.score = [](int, bool t) { return t ? 0.9f : 0.1f; };  // second pass always runs
    std::atomic<int> call{0};
    // Copied before the replacement, so the wrapper can still call the default model, which reads
    // the client's current `score`.
    FakeClient::Model good = client.model;
    client.model = [&](const tf::Tensor& b, std::vector<tf::Tensor>* out, util::Status* st) {
      good(b, out, st);
      // Cuts the output down to index and score for the chosen call only. The counter is atomic
      // because the model runs outside the client's lock.
      if (call++ == c.bad_call) out->erase(out->begin() + 2, out->end());
    };
    PixArrayPtr pixa = Tiles(2);
    Sets sets;
    util::Status st = RunAll(client, pixa.get(), tiles, &sets);
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(st.message(), "No output, abort run.");
  }
  // Batch building: no designated tile, and no tile left for the second pass.
  FakeClient client(Rotate90Settings(false));
  PixArrayPtr pixa = Tiles(2);
  Sets sets;
  util::Status st = RunAll(client, pixa.get(), Scales({0, 0}), &sets);
  EXPECT_EQ(st.code(), 13);
  EXPECT_EQ(st.message(), "Error creating batch of input tensor.");
  // With only designated tiles the first pass succeeds and the second finds nothing to build. The
  // default scores tie, so the two-pass run needs a tile of another scale even when upright wins.
  st = RunAll(client, pixa.get(), Scales({1, 1}), &sets);
  EXPECT_EQ(st.code(), 13);
  EXPECT_EQ(st.message(), "Error creating batch of the rest of input tensor.");
  // The single-call run: an empty tile list, and turned text with no tile
  // outside the designated scale.
  FakeClient single(Rotate90Settings(true));
  // Turned text must win here, because the single-call run builds a second batch only in that
  // case.
  single.score = [](int, bool t) { return t ? 0.9f : 0.1f; };
  st = RunAll(single, pixa.get(), TileList(), &sets);
  EXPECT_EQ(st.code(), 13);
  EXPECT_EQ(st.message(), "Error creating batch input tensor.");
  st = RunAll(single, pixa.get(), Scales({1, 1}), &sets);
  EXPECT_EQ(st.code(), 13);
  EXPECT_EQ(st.message(), "Error creating batch of the rest of input tensor.");
  // The pools of the two passes.
  TensorflowTextDetectorClientSettings s = Rotate90Settings(false);
  // The designated tile gives two slots, upright and turned; split over 3 threads that is ceil(2 /
  // 3) = 1 slot per batch.
  s.set_num_threads(3);
  FakeClient pooled(s);
  ASSERT_TRUE(RunAll(pooled, pixa.get(), Scales({1, 0}), &sets).ok());
  // Two batches of one in the first pass, one in the second.
  ASSERT_EQ(pooled.thread_names.size(), 3u);
  // The prefix carries the pass and the thread count. The second pass starts after the first has
  // voted, so the third record belongs to it, while the first two may arrive in either order and
  // share one prefix.
  EXPECT_EQ(pooled.thread_names[0].rfind("ocr_det1_3", 0), 0u) << pooled.thread_names[0];
  EXPECT_EQ(pooled.thread_names[1].rfind("ocr_det1_3", 0), 0u) << pooled.thread_names[1];
  EXPECT_EQ(pooled.thread_names[2].rfind("ocr_det2_3", 0), 0u) << pooled.thread_names[2];
}

}  // namespace
}  // namespace scene
}  // namespace ocr
