// The convolutional compiled models (line-recogniser front ends and
// region-proposal detectors) against the naive references, and the entry
// checks and fatal answers they share.
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gemmlowp/public/gemmlowp.h"
#include "gtest/gtest.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/kernels/conv_kernels.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/compax_reference.h"
#include "ocr/scene/segmentation/testing/compax_test_models.h"

namespace ocr {
namespace scene {
namespace {

using testing::CompaxBlob;
using testing::Family;
using testing::TestModel;

// Checks the convolutional models by running them on seeded weight blobs and comparing their
// outputs with plain reference code. Fixture loads a blob into a model and keeps a copy of the
// blob's data region, so that the reference computes from the same weights. Scratch supplies the
// working memory, with options to misalign it or to place a guard behind it that shows stray
// writes. Other tests cover refused calls, shape records, calls of the wrong kind that must end
// the process, and the row form of requantisation against its one-value form.
const char* const kEightBitClasses[] = {
    "CompaxCyrillicConv",
    "CompaxJaConv",
    "CompaxKoConv",
    "CompaxLatinConvQuant",
    "CompaxZhConv",
    "CompaxRpnDetectorGraySpaceToDepthQuantized",
    "CompaxRpnDetectorGraySpaceToDepthQuantizedV2",
    "CompaxRpnDetectorGraySpaceToDepthMiniQuantized",
};
// Kept out of the list above because this model takes and gives floats: the eight-bit entry points
// end the process on it, so the tests handle it separately.
const char* const kFloatClass = "CompaxLatinConv";

// Memory from aligned_alloc must go back through free, not delete, so the unique_ptr in Scratch
// needs this deleter.
struct AlignedFree {
  void operator()(void* p) const { free(p); }
};

// A scratch of `bytes` plus `guard` bytes at `misalign` past a 64-byte boundary.
class Scratch {
 public:
  // The size is rounded to a multiple of 64, as aligned_alloc expects, and always exceeds the sum
  // of the parts. With 100 bytes and a guard of 64, (164 + 64) / 64 * 64 gives 192; with nothing
  // asked for it still gives 64. `at_` is computed from `block_`, so `block_` must stay declared
  // before it.
  Scratch(size_t bytes, size_t misalign = 0, size_t guard = 0)
      : size_(bytes),
        guard_(guard),
        block_(static_cast<uint8_t*>(aligned_alloc(64, (bytes + guard + misalign + 64) / 64 * 64))),
        at_(block_.get() + misalign) {
    Fill(0xA5);
  }
  void* get() const { return at_; }
  // Covers the guard as well as the usable bytes, so a value other than 0xA5 would make
  // GuardIntact() report damage.
  void Fill(uint8_t v) { memset(at_, v, size_ + guard_); }
  // Leaves the guard alone, so GuardIntact() still means something after the scratch has been
  // refilled.
  void FillRandom(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size_; ++i) at_[i] = static_cast<uint8_t>(rng());
  }
  // Looks just at the bytes behind the announced size. Without a guard the loop has nothing to
  // check and the answer is true. A stray write of 0xA5 itself would go unnoticed.
  bool GuardIntact() const {
    for (size_t i = size_; i < size_ + guard_; ++i) {
      if (at_[i] != 0xA5) return false;
    }
    return true;
  }
  const uint8_t* bytes() const { return at_; }

 private:
  size_t size_, guard_;
  std::unique_ptr<uint8_t, AlignedFree> block_;
  uint8_t* at_;
};

// The factory returns a raw pointer that the caller owns, and the unique_ptr takes it over. The
// new model has no weights yet, so it refuses to run until SetExternalWeights() has accepted a
// blob.
std::unique_ptr<CompaxModelInterface> Create(const std::string& class_name) {
  return std::unique_ptr<CompaxModelInterface>(
      CompaxModelRegistry::FindOrDie(class_name).factory->Run());
}

// The strides are dense, so the stride of the batch dimension is the element count of one item:
// sizes {1, 24, 112, 1} give 1 * 24 * 112 = 2688. It counts elements, not bytes, which matters for
// the float model.
size_t InputSize(const CompaxModelInterface& model) {
  Dims<4> d;
  model.InputDims(&d);
  return static_cast<size_t>(d.strides[3]);
}
size_t OutputSize(const CompaxModelInterface& model) {
  Dims<4> d;
  model.OutputDims(&d);
  return static_cast<size_t>(d.strides[3]);
}

// A model holding a seeded blob, with a copy of the blob's data region for
// the references.
struct Fixture {
  // With `probe` set, `seed` is ignored.
  explicit Fixture(const std::string& name, uint32_t seed = 1, bool probe = false)
      : test_model(testing::FindTestModel(name)), model(Create(name)) {
    CompaxBlob blob =
        probe ? testing::MakeCompaxProbeBlob(name) : testing::MakeCompaxBlob(name, seed);
    // Skips the 64-byte header, so layer offsets such as `bias_offset` index straight into `data`.
    // The copy is taken while the test still owns the blob.
    data.assign(blob.data() + 64, blob.data() + blob.length);
    // A constructor cannot use ASSERT_TRUE, which returns from the enclosing function on failure,
    // hence EXPECT_TRUE.
    EXPECT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
    // The model owns a blob it has accepted. Without this call the blob would be freed a second
    // time.
    blob.release();
  }
  // Each call gets a fresh scratch filled with 0xA5, so no state passes between runs through it.
  // `input` must hold `batch` whole items, because its length is not checked here.
  std::vector<uint8_t> Run(const std::vector<uint8_t>& input, int batch) {
    std::vector<uint8_t> out(OutputSize(*model) * batch);
    Scratch scratch(model->ScratchSizePerBatchItem() * static_cast<size_t>(batch));
    EXPECT_TRUE(
        model->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &gemm, batch));
    return out;
  }
  const TestModel& test_model;
  std::unique_ptr<CompaxModelInterface> model;
  std::vector<uint8_t> data;
  gemmlowp::GemmContext gemm;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(CompaxConvRpnTest, EightBitModelsEqualTheReferenceAndBatchEqualsSingles) {
  constexpr int kBatch = 3;
  for (const char* name : kEightBitClasses) {
    SCOPED_TRACE(name);
    Fixture f(name, 11);
    const size_t in_size = InputSize(*f.model);
    const size_t out_size = OutputSize(*f.model);
    const std::vector<uint8_t> input = RandomBytes(in_size * kBatch, 3);
    const std::vector<uint8_t> batch = f.Run(input, kBatch);
    EXPECT_EQ(batch, testing::ReferenceRun(f.test_model, f.data.data(), input.data(), kBatch));
    // Runs each item alone and compares it with its slice of the batch output, which starts at b *
    // out_size. This catches results that depend on an item's neighbours or its place in the
    // batch.
    for (int b = 0; b < kBatch; ++b) {
      const std::vector<uint8_t> one(input.begin() + b * in_size,
                                     input.begin() + (b + 1) * in_size);
      const std::vector<uint8_t> single = f.Run(one, 1);
      EXPECT_TRUE(std::equal(single.begin(), single.end(), batch.begin() + b * out_size))
          << "item " << b;
    }
  }
}

TEST(CompaxConvRpnTest, FloatModelAgreesWithTheReference) {
  constexpr int kBatch = 3;
  std::unique_ptr<CompaxModelInterface> model = Create(kFloatClass);
  CompaxBlob blob = testing::MakeCompaxBlob(kFloatClass, 4);
  const std::vector<uint8_t> data(blob.data() + 64, blob.data() + blob.length);
  ASSERT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
  blob.release();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pixel(0.0f, 1.0f);
  std::vector<float> input(InputSize(*model) * kBatch);
  for (float& v : input) v = pixel(rng);
  std::vector<float> out(OutputSize(*model) * kBatch);
  Scratch scratch(model->ScratchSizePerBatchItem() * kBatch);
  ASSERT_TRUE(model->InvokeFloatSingle(input.data(), out.data(), scratch.get(), kBatch));
  const std::vector<float> ref = testing::ReferenceRunFloat(testing::FindTestModel(kFloatClass),
                                                            data.data(), input.data(), kBatch);
  ASSERT_EQ(out.size(), ref.size());
  // Counts reference values strictly between 0 and 6. At the clamp, wrong sums could still agree
  // with the reference, so more than half of the values must lie inside for the comparison to mean
  // much.
  size_t inside = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    // The tolerance is absolute near zero and grows with the value: 1e-5 at 0 and 7e-5 at 6.
    ASSERT_NEAR(out[i], ref[i], 1e-5 * (1 + std::fabs(ref[i]))) << "at " << i;
    inside += ref[i] > 0 && ref[i] < 6;
  }
  EXPECT_GT(2 * inside, ref.size());  // most outputs clear of the clamp
  // The array form is the same run.
  std::vector<float> again(out.size());
  float* outputs[] = {again.data()};
  ASSERT_TRUE(model->InvokeFloat(input.data(), outputs, scratch.get(), kBatch));
  EXPECT_EQ(again, out);
}

// With every filter at its zero point, each layer outputs its requantised
// bias, and the model output is the last layer's at every position.
TEST(CompaxConvRpnTest, ProbeBlobGivesTheLastRequantisedBiasEverywhere) {
  for (const char* name : kEightBitClasses) {
    SCOPED_TRACE(name);
    Fixture f(name, 0, /*probe=*/true);
    const testing::TestLayer& last = f.test_model.layers.back();
    const std::vector<uint8_t> out = f.Run(RandomBytes(InputSize(*f.model) * 2, 8), 2);
    for (size_t i = 0; i < out.size(); ++i) {
      // Depth is the innermost dimension, so the channel is the index modulo the depth: with 64
      // channels, element 130 belongs to channel 2.
      const int c = static_cast<int>(i % last.out_depth);
      int32_t bias;
      // The data region is a byte vector, so the int32 is copied out instead of being read through
      // a cast pointer.
      memcpy(&bias, f.data.data() + last.bias_offset + 4 * c, 4);
      ASSERT_EQ(out[i], testing::ReferenceRequantize(bias, last)) << "at " << i;
    }
  }
  std::unique_ptr<CompaxModelInterface> model = Create(kFloatClass);
  CompaxBlob blob = testing::MakeCompaxProbeBlob(kFloatClass);
  const float* bias = reinterpret_cast<const float*>(
      blob.data() + 64 + testing::FindTestModel(kFloatClass).layers.back().bias_offset);
  // The biases are copied before the blob is handed over, so the later comparison does not rely on
  // memory the model owns.
  const std::vector<float> last_bias(bias, bias + 64);
  ASSERT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
  blob.release();
  std::vector<float> input(InputSize(*model), 0.5f), out(OutputSize(*model));
  Scratch scratch(model->ScratchSizePerBatchItem());
  ASSERT_TRUE(model->InvokeFloatSingle(input.data(), out.data(), scratch.get(), 1));
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], last_bias[i % 64]) << "at " << i;
}

// Mid-grey pixels are the detectors' zero: layer 1 sees only its biases. Its
// output stays in the scratch behind the first 65536 n bytes.
TEST(CompaxConvRpnTest, MidGreyTileGivesTheFirstLayersRequantisedBias) {
  constexpr int kBatch = 2;
  for (const char* name : {"CompaxRpnDetectorGraySpaceToDepthQuantized",
                           "CompaxRpnDetectorGraySpaceToDepthMiniQuantized"}) {
    SCOPED_TRACE(name);
    Fixture f(name, 2);
    const testing::TestLayer& first = f.test_model.layers[0];
    const std::vector<uint8_t> input(InputSize(*f.model) * kBatch, 128);
    std::vector<uint8_t> out(OutputSize(*f.model) * kBatch);
    Scratch scratch(f.model->ScratchSizePerBatchItem() * kBatch);
    ASSERT_TRUE(
        f.model->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &f.gemm, kBatch));
    const std::vector<std::vector<uint8_t>> ref = testing::ReferenceLayers(
        f.test_model, f.data.data(), input.data(), kBatch, /*allow_saturation=*/true);
    EXPECT_EQ(out, ref.back());
    // This depends on the model's scratch layout: for two items the first layer's output starts at
    // byte 131072. A layout change that moves or overwrites this region has to be matched here.
    const uint8_t* layer1 = scratch.bytes() + 65536 * kBatch;
    for (size_t i = 0; i < 65536 * kBatch; ++i) {
      // Layer 1 has 256 channels, so the 65536 bytes of an item are 256 positions: element 300 is
      // channel 44 of the second position.
      const int c = static_cast<int>(i % 256);
      int32_t bias;
      memcpy(&bias, f.data.data() + first.bias_offset + 4 * c, 4);
      ASSERT_EQ(layer1[i], testing::ReferenceRequantize(bias, first)) << "at " << i;
      ASSERT_EQ(ref[0][i], layer1[i]);
    }
  }
}

TEST(CompaxConvRpnTest, DetectorBatchOfZeroWritesNothing) {
  Fixture f("CompaxRpnDetectorGraySpaceToDepthQuantizedV2", 1);
  // No usable bytes and a 64-byte guard, so a write to any of the first 64 bytes shows up.
  Scratch scratch(0, 0, 64);
  uint8_t input = 0, output = 0x5C;
  EXPECT_TRUE(f.model->InvokeQuantizedSingle(&input, &output, scratch.get(), &f.gemm, 0));
  EXPECT_EQ(output, 0x5C);
  EXPECT_TRUE(scratch.GuardIntact());
}

// The entry checks and the scratch discipline, model by model.
TEST(CompaxConvRpnTest, EntryChecksAndScratchUse) {
  constexpr int kBatch = 2;
  for (const char* name : kEightBitClasses) {
    SCOPED_TRACE(name);
    std::unique_ptr<CompaxModelInterface> bare = Create(name);
    const size_t in_size = InputSize(*bare), out_size = OutputSize(*bare);
    const size_t scratch_size = bare->ScratchSizePerBatchItem() * static_cast<size_t>(kBatch);
    const std::vector<uint8_t> input = RandomBytes(in_size * kBatch, 6);
    // The 64 extra bytes act as a guard behind the output and are checked at the end of the loop.
    std::vector<uint8_t> out(out_size * kBatch + 64, 0xA5);
    gemmlowp::GemmContext gemm;
    Scratch scratch(scratch_size, 0, 64);
    EXPECT_FALSE(
        bare->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &gemm, kBatch))
        << "ran before weights";

    Fixture f(name, 7);
    // Big enough but only 32-byte aligned, so alignment is the one thing wrong with this call.
    Scratch misaligned(scratch_size, 32);
    EXPECT_FALSE(
        f.model->InvokeQuantizedSingle(input.data(), out.data(), misaligned.get(), &gemm, kBatch));
    EXPECT_FALSE(
        f.model->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &gemm, -1));
    // Has to come before the first accepted run, since it expects the whole buffer, tail included,
    // to hold its fill value.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xA5)) << "a refused run wrote output";

    // The two runs start from different random scratch contents, so a read of a byte not yet
    // written is likely to change the output. One run uses the array form and the other the single
    // form, so their agreement is checked too.
    scratch.FillRandom(1);
    uint8_t* outputs[] = {out.data()};
    ASSERT_TRUE(f.model->InvokeQuantized(input.data(), outputs, scratch.get(), &gemm, kBatch));
    const std::vector<uint8_t> first(out.begin(), out.begin() + out_size * kBatch);
    scratch.FillRandom(2);
    ASSERT_TRUE(
        f.model->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &gemm, kBatch));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin())) << "output depends on scratch";
    EXPECT_TRUE(scratch.GuardIntact()) << "wrote past the announced scratch";
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + out_size * kBatch, out.end()),
              std::vector<uint8_t>(64, 0xA5))
        << "wrote past the output";
  }
}

// A batch whose positions no longer fit the products' int sizes is refused
// before anything is touched.
TEST(CompaxConvRpnTest, UnaddressableBatchIsRefused) {
  for (const char* name : {"CompaxZhConv", "CompaxRpnDetectorGraySpaceToDepthQuantized"}) {
    SCOPED_TRACE(name);
    Fixture f(name, 1);
    // The buffers are far too small for such a batch, so the refusal must come before any pixel is
    // read or written.
    Scratch scratch(64, 0, 64);
    uint8_t input = 0, output = 0x5C;
    EXPECT_FALSE(f.model->InvokeQuantizedSingle(&input, &output, scratch.get(), &f.gemm,
                                                std::numeric_limits<int>::max()));
    EXPECT_EQ(output, 0x5C);
    EXPECT_TRUE(scratch.GuardIntact());
  }
}

// Shapes as Dims<4> records: sizes (depth, width, height, batch) and dense
// strides.
// A row of sums requantises as each sum does alone, whatever form the
// processor runs: sums at both ends of int32 (the multiplier's own overflow
// case among them), every shift, rows whose length is not a multiple of the
// vector widths.
TEST(CompaxConvRpnTest, RequantizedRowsEqualTheOneSumForm) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The second row's multiplier meets the sum kMin below, which gives the kMin times kMin product.
  // The other rows vary the sign and size of the multiplier, the offset and the clamp range.
  const struct {
    int32_t multiplier, offset, act_min, act_max;
  } cases[] = {{1500000000, 0, 0, 255},  {kMin, 128, 0, 255},      {kMax, -20, 10, 200},
               {1, 255, 0, 255},         {-1234567890, 7, 0, 255}, {1073741824, 0, 0, 6},
               {2147483000, 128, 0, 255}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    for (int shift = 0; shift <= 31; ++shift) {
      kernels::QuantizedParams params;
      params.multiplier = c.multiplier;
      params.shift = shift;
      params.output_offset = c.offset;
      params.act_min = c.act_min;
      params.act_max = c.act_max;
      // Products one short of a rounding step, where a nudge off by one shows.
      std::vector<int32_t> sums = {kMin,
                                   kMax,
                                   0,
                                   -1,
                                   1,
                                   kMin + 1,
                                   kMax - 1,
                                   1 << 30,
                                   -(1 << 30),
                                   (1 << 30) - 1,
                                   -(1 << 30) - 1,
                                   3 << 28,
                                   -(3 << 28) - 1};
      // Fills the 13 fixed sums up to 61, a length that leaves a remainder for vectors of 4, 8 and
      // 16 values (1, 5 and 13).
      while (sums.size() < 61) {
        const int32_t v = static_cast<int32_t>(rng());
        // Even positions take a full-range value. Odd ones are shifted right by 0 to 30 bits, so
        // small sums, which full-range draws would rarely give, turn up as well.
        sums.push_back(sums.size() % 2 == 0 ? v : v >> (rng() % 31));
      }
      std::vector<uint8_t> row(sums.size());
      kernels::RequantizeRow(sums.data(), static_cast<int>(sums.size()), params, row.data());
      for (size_t i = 0; i < sums.size(); ++i) {
        ASSERT_EQ(row[i], kernels::Requantize(sums[i], params))
            << "sum " << sums[i] << " multiplier " << c.multiplier << " shift " << shift;
      }
    }
  }
}

TEST(CompaxConvRpnTest, ShapeRecords) {
  struct Case {
    const char* name;
    Dims<4> input, output;
  } cases[] = {
      {"CompaxKoConv", {{1, 24, 112, 1}, {1, 1, 24, 2688}}, {{64, 6, 28, 1}, {1, 64, 384, 10752}}},
      {kFloatClass, {{1, 24, 112, 1}, {1, 1, 24, 2688}}, {{64, 6, 28, 1}, {1, 64, 384, 10752}}},
      {"CompaxRpnDetectorGraySpaceToDepthMiniQuantized",
       {{1, 256, 256, 1}, {1, 1, 256, 65536}},
       {{7, 16, 16, 1}, {1, 7, 112, 1792}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CompaxModelInterface> model = Create(c.name);
    Dims<4> in, out, out0;
    model->InputDims(&in);
    model->OutputDims(&out);
    // With a single output, index 0 must describe the same shape as OutputDims().
    model->OutputDimsAt(0, &out0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(in.sizes[i], c.input.sizes[i]);
      EXPECT_EQ(in.strides[i], c.input.strides[i]);
      EXPECT_EQ(out.sizes[i], c.output.sizes[i]);
      EXPECT_EQ(out.strides[i], c.output.strides[i]);
      EXPECT_EQ(out0.sizes[i], out.sizes[i]);
      EXPECT_EQ(out0.strides[i], out.strides[i]);
    }
    EXPECT_EQ(model->ScratchAlignment(), 64);
    EXPECT_EQ(model->NumOutputs(), 1);
    EXPECT_TRUE(model->UsesExternalWeights());
    EXPECT_FALSE(model->IsRecurrent());
  }
}

TEST(CompaxConvRpnTest, FatalAnswersOfTheWrongKind) {
  // The threadsafe style runs the test binary again for each death check instead of only forking,
  // which is more reliable when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : kEightBitClasses) {
    SCOPED_TRACE(name);
    std::unique_ptr<CompaxModelInterface> model = Create(name);
    Dims<4> dims;
    int32_t zero_point;
    float scale;
    float f = 0;
    float* fo[] = {&f};
    EXPECT_DEATH(model->OutputDimsAt(1, &dims), "Out-of-bounds index");
    EXPECT_DEATH(model->OutputQuantizationAt(1, &zero_point, &scale), "Out-of-bounds index");
    // One-element buffers and a null scratch are enough, because the call has to end the process
    // before using them.
    EXPECT_DEATH(model->InvokeFloat(&f, fo, nullptr, 1), "Not supported");
    EXPECT_DEATH(model->InvokeFloatSingle(&f, &f, nullptr, 1), "Not supported");
    // The pattern is matched against the text the process prints, so its spelling has to follow
    // the model's message letter for letter.
    EXPECT_DEATH(model->FloatQuantization(&zero_point, &scale), "Not suppoted");
  }
  std::unique_ptr<CompaxModelInterface> model = Create(kFloatClass);
  Dims<4> dims;
  int32_t zero_point;
  float scale;
  uint8_t b = 0;
  uint8_t* bo[] = {&b};
  EXPECT_DEATH(model->OutputDimsAt(1, &dims), "Out-of-bounds index");
  EXPECT_DEATH(model->InvokeQuantized(&b, bo, nullptr, nullptr, 1), "Not supported");
  EXPECT_DEATH(model->InvokeQuantizedSingle(&b, &b, nullptr, nullptr, 1), "Not supported");
  EXPECT_DEATH(model->OutputQuantization(&zero_point, &scale), "Not supported");
  // Index 0 is in range, so this call dies because of the model's kind and not because of the
  // index check.
  EXPECT_DEATH(model->OutputQuantizationAt(0, &zero_point, &scale), "Not supported");
  // The one quantisation query the float model answers: zero point 0 and scale 1 leave values
  // unchanged.
  model->FloatQuantization(&zero_point, &scale);
  EXPECT_EQ(zero_point, 0);
  EXPECT_EQ(scale, 1.0f);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
