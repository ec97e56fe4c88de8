// The handwriting model against its float reference, its scratch discipline,
// and the pooling and strided kernels of its reduction.
#include <stdlib.h>
#include <string.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/kernels/float_kernels.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/compax_reference.h"
#include "ocr/scene/segmentation/testing/compax_test_models.h"

namespace ocr {
namespace scene {
namespace {

// Values per item, not bytes: 40 * 320 = 12800 pixels in and 456 * 80 = 36480 scores out, the
// products of the sizes EntryChecksAndFatalAnswers expects. kScratch is in bytes per item.
constexpr size_t kInput = 12800;
constexpr size_t kOutput = 36480;
constexpr size_t kScratch = 15667200;

struct AlignedFree {
  void operator()(void* p) const { free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

// Fills the scratch with seeded noise, so a model that counts on zeroed memory gives results that
// change with the seed. kScratch is 244800 * 64, so the size passed for whole items stays a
// multiple of the alignment.
Buffer NewScratch(size_t bytes, uint32_t fill_seed) {
  Buffer p(static_cast<uint8_t*>(aligned_alloc(64, bytes + 64)));
  std::mt19937 rng(fill_seed);
  uint32_t* words = reinterpret_cast<uint32_t*>(p.get());
  for (size_t i = 0; i < bytes / 4; ++i) words[i] = rng();
  return p;
}

// One model, one weight copy and one input serve the whole suite, so a test must leave model_ as
// it found it; a test that needs other weights, or none, builds its own instance.
class HwrFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = CompaxModelRegistry::FindOrDie("CompaxHwrConv").factory->Run();
    testing::CompaxBlob blob = testing::MakeCompaxBlob("CompaxHwrConv", 5);
    // Copied before the blob is released, and without its first 64 bytes: ReferenceHwr takes its
    // weights from this copy, while the model is given the whole blob.
    data_ = new std::vector<uint8_t>(blob.data() + 64, blob.data() + blob.length);
    ASSERT_TRUE(model_->SetExternalWeights(blob.data(), blob.length));
    blob.release();
    // Two items with different pixels, so the batch test can catch one item being read or written
    // in the other's place.
    input_ = new std::vector<float>(2 * kInput);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pixel(0.0f, 255.0f);
    for (float& v : *input_) v = pixel(rng);
  }
  static void TearDownTestSuite() {
    delete model_;
    delete data_;
    delete input_;
  }
  static std::vector<float> Run(CompaxModelInterface* model, const float* input, int batch,
                                uint32_t fill_seed = 1) {
    Buffer scratch = NewScratch(kScratch * batch, fill_seed);
    std::vector<float> out(kOutput * batch);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(model->InvokeFloatSingle(input, out.data(), scratch.get(), batch));
    return out;
  }
  static CompaxModelInterface* model_;
  static std::vector<uint8_t>* data_;
  static std::vector<float>* input_;
};
CompaxModelInterface* HwrFixture::model_ = nullptr;
std::vector<uint8_t>* HwrFixture::data_ = nullptr;
std::vector<float>* HwrFixture::input_ = nullptr;

TEST_F(HwrFixture, EndToEndAgreesWithTheReference) {
  const std::vector<float> out = Run(model_, input_->data(), 1);
  const std::vector<float> ref = testing::ReferenceHwr(data_->data(), input_->data());
  ASSERT_EQ(ref.size(), kOutput);
  double spread = 0;
  for (size_t i = 0; i < kOutput; ++i) {
    // The bound is absolute near zero and relative for large values: a reference of 9 allows a
    // difference of 1e-3.
    ASSERT_NEAR(out[i], ref[i], 1e-4 * (1 + std::fabs(ref[i]))) << "at " << i;
    // ref[i % 456] is the same class at step 0, so i = 457 is compared with ref[1]. A reference
    // that repeated one step 80 times would sum to zero here and could hide outputs stored under
    // the wrong step.
    spread += std::fabs(ref[i] - ref[i % 456]);
  }
  EXPECT_GT(spread / kOutput, 1e-3) << "the steps do not differ";
}

TEST_F(HwrFixture, BatchEqualsSingleRunsAndIgnoresScratchContents) {
  const std::vector<float> batch = Run(model_, input_->data(), 2, 1);
  for (int b = 0; b < 2; ++b) {
    // Seeds 7 and 8 here against 1 for the batch. The comparison is exact, so neither the
    // neighbouring item nor leftover scratch may change a single value.
    const std::vector<float> single = Run(model_, input_->data() + b * kInput, 1, 7 + b);
    for (size_t i = 0; i < kOutput; ++i) {
      const float v = batch[b * kOutput + i];
      ASSERT_EQ(single[i], v) << "item " << b << " at " << i;
    }
  }
  EXPECT_EQ(Run(model_, input_->data(), 2, 99), batch);
}

// Only the swap fits the shapes, so the stored permutation is never read.
TEST_F(HwrFixture, StoredPermutationIsNotTrusted) {
  std::unique_ptr<CompaxModelInterface> model(
      CompaxModelRegistry::FindOrDie("CompaxHwrConv").factory->Run());
  // Same model name and seed 5 as the suite's blob, so the overwritten permutation is the one
  // difference between the two models.
  testing::CompaxBlob blob = testing::MakeCompaxBlob("CompaxHwrConv", 5);
  const int32_t garbage[] = {-7, 1 << 30, 3, 99};
  memcpy(blob.data() + 64 + testing::kTestHwrPermutation, garbage, sizeof(garbage));
  ASSERT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
  blob.release();
  EXPECT_EQ(Run(model.get(), input_->data(), 1), Run(model_, input_->data(), 1));
}

TEST_F(HwrFixture, EntryChecksAndFatalAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The spare 64 bytes leave room for a full kScratch after the 32-byte shift, so misalignment is
  // the one thing wrong with the first call.
  Buffer scratch = NewScratch(kScratch + 64, 1);
  // The 1.5 fill exposes a write made by a refused call.
  std::vector<float> out(kOutput, 1.5f);
  EXPECT_FALSE(model_->InvokeFloatSingle(input_->data(), out.data(), scratch.get() + 32, 1));
  EXPECT_EQ(out, std::vector<float>(kOutput, 1.5f));
  std::unique_ptr<CompaxModelInterface> bare(
      CompaxModelRegistry::FindOrDie("CompaxHwrConv").factory->Run());
  EXPECT_FALSE(bare->InvokeFloatSingle(input_->data(), out.data(), scratch.get(), 1));
  // A batch whose spans cannot be addressed (15667200 bytes per item) is
  // refused before anything is touched.
  EXPECT_FALSE(model_->InvokeFloatSingle(input_->data(), out.data(), scratch.get(), 1 << 30));
  EXPECT_FALSE(model_->InvokeFloatSingle(input_->data(), out.data(), scratch.get(), -1));
  EXPECT_EQ(out, std::vector<float>(kOutput, 1.5f));

  // Starting values that differ from the expected ones, so the checks below prove that both were
  // written.
  int32_t zero_point = -1;
  float scale = 0;
  model_->FloatQuantization(&zero_point, &scale);
  EXPECT_EQ(zero_point, 0);
  EXPECT_EQ(scale, 1.0f);
  uint8_t b = 0;
  Dims<4> dims;
  EXPECT_DEATH(model_->InvokeQuantizedSingle(&b, &b, nullptr, nullptr, 1), "Not supported");
  EXPECT_DEATH(model_->OutputQuantization(&zero_point, &scale), "Not supported");
  EXPECT_DEATH(model_->OutputDimsAt(1, &dims), "Out-of-bounds index");
  model_->InputDims(&dims);
  EXPECT_EQ(std::vector<int>(dims.sizes, dims.sizes + 4), (std::vector<int>{1, 40, 320, 1}));
  EXPECT_EQ(std::vector<int>(dims.strides, dims.strides + 4), (std::vector<int>{1, 1, 40, 12800}));
  model_->OutputDims(&dims);
  EXPECT_EQ(std::vector<int>(dims.sizes, dims.sizes + 4), (std::vector<int>{456, 80, 1, 1}));
  EXPECT_EQ(std::vector<int>(dims.strides, dims.strides + 4),
            (std::vector<int>{1, 456, 36480, 36480}));
}

// The reduction's windows on a ramp (value = row * 1000 + column): the
// stride-2 convolution and max pool read rows 2r..2r+2 and columns
// 2c..2c+2, zeros (convolution) or nothing (pool) past the last row and
// column.
TEST(HwrKernelsTest, StrideTwoWindowsOnARamp) {
  const int rows = 20, cols = 160;
  std::vector<float> ramp(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) ramp[r * cols + c] = r * 1000.0f + c;
  const kernels::Shape shape{1, cols, rows, 1};
  // Each filter picks one tap, so output (r, c) of filter t is the value at
  // that tap of the window.
  std::vector<float> filter(9 * 9, 0.0f), bias(9, 0.0f);
  // Filter t has its single 1 at position t = 3 * ky + kx, the same channel index that tap()
  // computes.
  for (int t = 0; t < 9; ++t) filter[t * 9 + t] = 1.0f;
  std::vector<float> im2col(10 * 80 * 9), out(10 * 80 * 9);
  kernels::Conv(ramp.data(), shape, filter.data(), bias.data(), {3, 3, 2, 0, 0, 10, 80, 9},
                -FLT_MAX, FLT_MAX, im2col.data(), out.data());
  const auto tap = [&](int r, int c, int ky, int kx) {
    return out[(r * 80 + c) * 9 + ky * 3 + kx];
  };
  EXPECT_EQ(tap(0, 0, 0, 0), 0.0f);
  EXPECT_EQ(tap(0, 0, 2, 2), 2002.0f);
  // Output row 9, column 5 starts at input row 2 * 9 = 18 and column 2 * 5 = 10, hence 18010.
  EXPECT_EQ(tap(9, 5, 0, 0), 18010.0f);
  EXPECT_EQ(tap(9, 5, 1, 0), 19010.0f);
  EXPECT_EQ(tap(9, 5, 2, 0), 0.0f);  // the row below the grid
  EXPECT_EQ(tap(4, 79, 0, 0), 8158.0f);
  EXPECT_EQ(tap(4, 79, 0, 1), 8159.0f);
  EXPECT_EQ(tap(4, 79, 0, 2), 0.0f);  // the column right of the grid

  // With no value above zero, a padding zero would win the maximum and show; on the positive ramp
  // it would go unnoticed.
  std::vector<float> negative(ramp.size());
  for (size_t i = 0; i < ramp.size(); ++i) negative[i] = -ramp[i];
  std::vector<float> pooled(10 * 80);
  kernels::MaxPool3x3Stride2(negative.data(), shape, 10, 80, pooled.data());
  EXPECT_EQ(pooled[0], 0.0f);
  // Max of -value is the smallest value in the window: row 18 for the last
  // window row (it holds rows 18 and 19 only), so no zero row takes part.
  EXPECT_EQ(pooled[9 * 80 + 5], -18010.0f);
  kernels::MaxPool3x3Stride2(ramp.data(), shape, 10, 80, pooled.data());
  EXPECT_EQ(pooled[9 * 80 + 79], 19159.0f);
  EXPECT_EQ(pooled[0], 2002.0f);
}

// Pins the divisor to the number of positions inside the grid: the corner gives 10 / 4 = 2.5,
// where a fixed divisor of nine would give 1.11.
TEST(HwrKernelsTest, AveragePoolMeansOverThePositionsInside) {
  const int rows = 3, cols = 4;
  std::vector<float> in(rows * cols);
  for (int i = 0; i < rows * cols; ++i) in[i] = static_cast<float>(i);
  std::vector<float> out(in.size());
  kernels::AveragePool3x3(in.data(), {1, cols, rows, 1}, out.data());
  EXPECT_FLOAT_EQ(out[0], (0 + 1 + 4 + 5) / 4.0f);          // corner: 4 positions
  EXPECT_FLOAT_EQ(out[1], (0 + 1 + 2 + 4 + 5 + 6) / 6.0f);  // edge: 6 positions
  EXPECT_FLOAT_EQ(out[5], (0 + 1 + 2 + 4 + 5 + 6 + 8 + 9 + 10) / 9.0f);
  EXPECT_FLOAT_EQ(out[11], (6 + 7 + 10 + 11) / 4.0f);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
