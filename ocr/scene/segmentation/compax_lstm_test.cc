// The recurrent compiled models (line-recogniser LSTMs and the script model)
// against their naive references, their state handling, and the softmax and
// activation kernels they use.
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Eigen/Core"
#include "gemmlowp/public/gemmlowp.h"
#include "gtest/gtest.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/kernels/activations.h"
#include "ocr/scene/segmentation/kernels/lstm_kernels.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/compax_reference.h"
#include "ocr/scene/segmentation/testing/compax_test_models.h"

namespace ocr {
namespace scene {
namespace {

using testing::CompaxBlob;
using testing::TestLstmModel;

const char* const kEightBitClasses[] = {
    "CompaxCyrillicLstm",   "CompaxJaLstm",     "CompaxKoLstm",
    "CompaxLatinLstmQuant", "CompaxScriptLstm", "CompaxZhLstm",
};
const char* const kFloatClass = "CompaxLatinLstm";
// Five steps are enough to show the state being carried, while the larger models stay quick to
// check against the naive reference.
constexpr int kSteps = 5;
// Values one item feeds in per step; every recurrent model tested here takes the same number, so
// it is also the stride between items in the inputs.
constexpr int kInput = 384;

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr would
// use delete on it.
struct AlignedFree {
  void operator()(void* p) const { free(p); }
};
using ScratchPtr = std::unique_ptr<uint8_t, AlignedFree>;

// Gives scratch aligned to 64 bytes, which the models check on entry. aligned_alloc wants a size
// that is a multiple of the alignment, so 100 bytes become 164 / 64 x 64 + 64 = 192. The first
// `bytes` bytes are filled with noise from the seed, so a model that reads something it has not
// set gives results that change with the seed.
ScratchPtr NewScratch(size_t bytes, uint32_t fill_seed) {
  ScratchPtr p(static_cast<uint8_t*>(aligned_alloc(64, (bytes + 64) / 64 * 64 + 64)));
  std::mt19937 rng(fill_seed);
  for (size_t i = 0; i < bytes; ++i) p.get()[i] = static_cast<uint8_t>(rng());
  return p;
}

// Pairs a model with the description and the weights its reference needs, so that both compute
// from the same bytes. One fixture can run many sequences, as each Run has its own scratch and
// starts from a reset state.
struct Fixture {
  explicit Fixture(const std::string& name, uint32_t seed = 1)
      : test_model(*testing::FindTestLstmModel(name)),
        model(CompaxModelRegistry::FindOrDie(name).factory->Run()) {
    CompaxBlob blob = testing::MakeCompaxBlob(name, seed);
    // The reference takes the weights without the first 64 bytes of the blob. They are copied
    // before the blob goes to the model, so data stays valid whatever becomes of the blob.
    data.assign(blob.data() + 64, blob.data() + blob.length);
    EXPECT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
    blob.release();
  }
  // Runs `steps` steps from a reset state in a scratch first filled from
  // `fill_seed`; inputs step-major as the reference takes them.
  template <typename T>
  std::vector<T> Run(const std::vector<T>& inputs, int steps, int batch, uint32_t fill_seed = 1) {
    const size_t scratch_bytes = model->ScratchSizePerBatchItem() * static_cast<size_t>(batch);
    ScratchPtr scratch = NewScratch(scratch_bytes, fill_seed);
    const int outputs = test_model.outputs;
    std::vector<T> out(static_cast<size_t>(steps) * batch * outputs);
    // Must come after the noise and before the first step: the recurrent state lives in the
    // scratch, and from here on it is carried from step to step by passing the same scratch again.
    model->ResetState(scratch.get(), batch);
    for (int t = 0; t < steps; ++t) {
      const T* in = inputs.data() + static_cast<size_t>(t) * batch * kInput;
      T* o = out.data() + static_cast<size_t>(t) * batch * outputs;
      bool ok;
      // The element type picks the entry point, bytes the quantized one and floats the other. The
      // choice is made at compile time, as each entry takes pointers of its own type and the wrong
      // branch would not compile.
      if constexpr (sizeof(T) == 1) {
        ok = model->InvokeQuantizedSingle(in, o, scratch.get(), &gemm, batch);
      } else {
        ok = model->InvokeFloatSingle(in, o, scratch.get(), batch);
      }
      EXPECT_TRUE(ok);
    }
    return out;
  }
  const TestLstmModel& test_model;
  std::unique_ptr<CompaxModelInterface> model;
  std::vector<uint8_t> data;
  gemmlowp::GemmContext gemm;
};

// The same seed gives the same bytes, so a failure can be repeated and a sequence can be run twice
// on equal inputs.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// One sequence's inputs out of a step-major batch.
template <typename T>
std::vector<T> Sequence(const std::vector<T>& batch_inputs, int batch, int item) {
  std::vector<T> one;
  for (int t = 0; t < kSteps; ++t) {
    // Step t of the item starts at (t x batch + item) x 384; for item 1 of a batch of 3 at step 2
    // that is 7 x 384 = 2688. Joined together, the pieces form a valid input for a batch of 1.
    const T* in = batch_inputs.data() + (static_cast<size_t>(t) * batch + item) * kInput;
    one.insert(one.end(), in, in + kInput);
  }
  return one;
}

// Compares the bytes exactly with the reference, then runs each item alone and expects the same
// bytes as in the batch. The second part shows that items do not leak into each other's state or
// output.
TEST(CompaxLstmTest, EightBitModelsEqualTheReferenceOverFiveSteps) {
  constexpr int kBatch = 3;
  for (const char* name : kEightBitClasses) {
    SCOPED_TRACE(name);
    Fixture f(name, 21);
    const std::vector<uint8_t> inputs = RandomBytes(kSteps * kBatch * kInput, 4);
    const std::vector<uint8_t> out = f.Run(inputs, kSteps, kBatch);
    const std::vector<uint8_t> ref =
        testing::ReferenceLstm(f.test_model, f.data.data(), inputs.data(), kSteps, kBatch);
    ASSERT_EQ(out, ref);
    // The outputs move from step to step (the state is carried).
    const size_t per_step = static_cast<size_t>(kBatch) * f.test_model.outputs;
    EXPECT_FALSE(std::equal(out.begin(), out.begin() + per_step, out.begin() + per_step));
    const int outputs = f.test_model.outputs;
    for (int b = 0; b < kBatch; ++b) {
      const std::vector<uint8_t> single = f.Run(Sequence(inputs, kBatch, b), kSteps, 1);
      for (int t = 0; t < kSteps; ++t) {
        ASSERT_TRUE(std::equal(single.begin() + t * outputs, single.begin() + (t + 1) * outputs,
                               out.begin() + (static_cast<size_t>(t) * kBatch + b) * outputs))
            << "item " << b << " step " << t;
      }
    }
  }
}

// The float counterpart of the test above. Results may differ from the reference in the last
// digits, because sums taken in another order round differently, so the comparisons use a
// tolerance that grows with the value.
TEST(CompaxLstmTest, FloatModelAgreesWithTheReferenceAndSumsToOne) {
  constexpr int kBatch = 3;
  Fixture f(kFloatClass, 22);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> feature(0.0f, 6.0f);
  std::vector<float> inputs(kSteps * kBatch * kInput);
  for (float& v : inputs) v = feature(rng);
  const std::vector<float> out = f.Run(inputs, kSteps, kBatch);
  const std::vector<float> ref =
      testing::ReferenceLstmFloat(f.test_model, f.data.data(), inputs.data(), kSteps, kBatch);
  ASSERT_EQ(out.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_NEAR(out[i], ref[i], 1e-5 * (1 + std::fabs(ref[i]))) << "at " << i;
  }
  for (size_t row = 0; row < out.size() / 304; ++row) {
    // The starting value 0.0 is a double and sets the type of the sum, so adding 304 floats brings
    // in hardly any rounding error of its own.
    const double sum = std::accumulate(out.begin() + row * 304, out.begin() + (row + 1) * 304, 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  for (int b = 0; b < kBatch; ++b) {
    const std::vector<float> single = f.Run(Sequence(inputs, kBatch, b), kSteps, 1);
    for (int t = 0; t < kSteps; ++t) {
      for (int c = 0; c < 304; ++c) {
        // Eigen sums a single column in another order than a batch.
        const float batched = out[(static_cast<size_t>(t) * kBatch + b) * 304 + c];
        ASSERT_NEAR(single[t * 304 + c], batched, 1e-6 * (1 + std::fabs(batched)));
      }
    }
  }
}

// ResetState fixes everything a step reads: whatever the scratch held, and
// however often a sequence is rerun, the outputs are the same.
TEST(CompaxLstmTest, ResetStateMakesRunsRepeatable) {
  for (const char* name : {"CompaxLatinLstmQuant", "CompaxZhLstm", kFloatClass}) {
    SCOPED_TRACE(name);
    Fixture f(name, 3);
    if (f.model->IsQuantized()) {
      const std::vector<uint8_t> inputs = RandomBytes(kSteps * 2 * kInput, 9);
      // Fill seed 1 here and 2 below give different noise in the scratch. Equal outputs mean that
      // no step reads a byte that neither ResetState nor the step itself has written.
      const std::vector<uint8_t> first = f.Run(inputs, kSteps, 2, 1);
      EXPECT_EQ(f.Run(inputs, kSteps, 2, 2), first);
      EXPECT_EQ(f.Run(inputs, kSteps, 2, 2), first);
    } else {
      std::vector<float> inputs(kSteps * 2 * kInput, 0.25f);
      // One value, in item 0 of the first step, stands out, so that the inputs are not all the
      // same.
      inputs[7] = 3.0f;
      const std::vector<float> first = f.Run(inputs, kSteps, 2, 1);
      EXPECT_EQ(f.Run(inputs, kSteps, 2, 2), first);
    }
  }
}

// The state regions after ResetState: 0 in the cell states, 128 in the
// eight-bit activations, over the rounded regions of every item.
TEST(CompaxLstmTest, ResetStateWritesTheStateRegionsOnly) {
  std::unique_ptr<CompaxModelInterface> model(
      CompaxModelRegistry::FindOrDie("CompaxCyrillicLstm").factory->Run());
  constexpr int kBatch = 2;
  ScratchPtr scratch = NewScratch(2560 * kBatch, 3);
  // 0x5C is neither 0 nor 128, so a byte that ResetState should fill but misses shows up, as does
  // a byte it writes outside its regions.
  memset(scratch.get(), 0x5C, 2560 * kBatch);
  model->ResetState(scratch.get(), kBatch);
  const struct {
    size_t from, to;
    int value;
  } regions[] = {{0, 192, 0},   {192, 320, 128}, {320, 512, 0},    {512, 640, 128},
                 {640, 832, 0}, {832, 960, 128}, {960, 2560, 0x5C}};
  for (const auto& r : regions) {
    // The limits are per item and scale with the batch: the region 192 to 320 covers bytes 384 to
    // 639 for 2 items. Each region thus holds all items side by side before the next region
    // begins.
    for (size_t i = r.from * kBatch; i < r.to * kBatch; ++i) {
      ASSERT_EQ(scratch.get()[i], r.value) << "byte " << i;
    }
  }
}

TEST(CompaxLstmTest, ProbabilitiesSumToAbout256) {
  Fixture f("CompaxScriptLstm", 8);
  const std::vector<uint8_t> out = f.Run(RandomBytes(kSteps * 4 * kInput, 2), kSteps, 4);
  for (size_t row = 0; row < out.size() / 16; ++row) {
    const uint8_t* p = out.data() + row * 16;
    EXPECT_NEAR(std::accumulate(p, p + 12, 0), 256, 6) << "row " << row;
    EXPECT_NEAR(std::accumulate(p + 12, p + 16, 0), 256, 2) << "row " << row;
  }
}

// Tries three calls that have to be refused with false: a model without weights, a scratch that is
// not aligned to 64 bytes, and a negative batch size. A refusal must come before anything is
// written, or a caller could not go on from the state it had.
TEST(CompaxLstmTest, EntryChecksLeaveStateAndOutputAlone) {
  Fixture f("CompaxKoLstm", 1);
  std::unique_ptr<CompaxModelInterface> bare(
      CompaxModelRegistry::FindOrDie("CompaxKoLstm").factory->Run());
  ScratchPtr scratch = NewScratch(4032 + 32, 1);
  const std::vector<uint8_t> input = RandomBytes(kInput, 1);
  std::vector<uint8_t> out(2979, 0xA5);
  EXPECT_FALSE(bare->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &f.gemm, 1));
  // The state is set up at the shifted address, so the call below is refused for the alignment and
  // not for want of a reset.
  f.model->ResetState(scratch.get() + 32, 1);
  // Taken after the reset, so it holds the state that the two refused calls below have to leave as
  // it is, including the 32 bytes in front.
  const std::vector<uint8_t> before(scratch.get(), scratch.get() + 4032 + 32);
  EXPECT_FALSE(
      f.model->InvokeQuantizedSingle(input.data(), out.data(), scratch.get() + 32, &f.gemm, 1));
  EXPECT_FALSE(
      f.model->InvokeQuantizedSingle(input.data(), out.data(), scratch.get(), &f.gemm, -1));
  EXPECT_EQ(std::vector<uint8_t>(scratch.get(), scratch.get() + 4032 + 32), before);
  // The output was filled with 0xA5 before the first call, so this one check covers all three
  // refusals.
  EXPECT_EQ(out, std::vector<uint8_t>(2979, 0xA5));
}

TEST(CompaxLstmTest, FatalAnswersOfTheWrongKind) {
  // In this style the child process starts the test binary anew instead of going on from a fork,
  // which is the dependable way when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<CompaxModelInterface> eight_bit(
      CompaxModelRegistry::FindOrDie("CompaxJaLstm").factory->Run());
  std::unique_ptr<CompaxModelInterface> float_model(
      CompaxModelRegistry::FindOrDie(kFloatClass).factory->Run());
  Dims<4> dims;
  int32_t zero_point;
  float scale;
  float f = 0;
  uint8_t b = 0;
  // The models have no weights here and get null scratch pointers, so each call has to stop at the
  // check of its kind before it touches either. The texts are matched against the message as
  // printed, so the two have to change together.
  EXPECT_DEATH(eight_bit->OutputDimsAt(1, &dims), "Out-of-bounds index");
  EXPECT_DEATH(eight_bit->InvokeFloatSingle(&f, &f, nullptr, 1), "Not supported");
  EXPECT_DEATH(eight_bit->FloatQuantization(&zero_point, &scale), "Not suppoted");
  EXPECT_DEATH(float_model->InvokeQuantizedSingle(&b, &b, nullptr, nullptr, 1), "Not supported");
  EXPECT_DEATH(float_model->OutputQuantization(&zero_point, &scale), "Not supported");
  EXPECT_TRUE(eight_bit->IsRecurrent());
  EXPECT_TRUE(float_model->IsRecurrent());
}

// Softmax rows: equal logits share 256; a logit 255 above the rest takes
// everything (differences below -248 give 0).
TEST(CompaxLstmTest, SoftmaxTable) {
  // Four equal logits get a quarter each, 256 / 4 = 64. A single class would get all 256, which
  // does not fit a byte and is held at 255. In the rows with a 255 the others differ by -255,
  // below the limit of -248, and so give 0.
  const struct {
    std::vector<uint8_t> logits;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{40, 40, 40, 40}, {64, 64, 64, 64}},
      {{255, 0, 0, 0, 0}, {255, 0, 0, 0, 0}},
      {{0, 255, 0}, {0, 255, 0}},
      {{7}, {255}},
  };
  kernels::SoftmaxParams params;
  params.beta_multiplier = 1751672936;
  params.beta_left_shift = 23;
  params.diff_min = -248;
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.logits.size());
    kernels::Softmax(c.logits.data(), static_cast<int>(c.logits.size()), 1, params, out.data());
    EXPECT_EQ(out, c.expected);
    // The reference has to meet the same table, as the tests below use it as their only measure.
    EXPECT_EQ(testing::ReferenceSoftmax(c.logits, params.beta_multiplier, params.beta_left_shift,
                                        params.diff_min),
              c.expected);
  }
}

// Batches of long rows (a large model's classes) give the reference's row
// by row: logits spread over all bytes or bunched near the top, with a
// difference limit that cuts some of them off or none, and betas for which
// from 8 to all 256 differences from the maximum give more than 0.
TEST(CompaxLstmTest, SoftmaxRowsEqualTheReference) {
  // A diff_min of -30 with a spread of 256 cuts off many classes, while -400 cuts none, as two
  // bytes differ by at most 255. None of the class counts is a multiple of 16, so every row leaves
  // a remainder after whole groups of sixteen.
  const struct {
    int classes;
    int spread;
    int32_t diff_min;
    int32_t beta_left_shift;
  } cases[] = {{7083, 256, -248, 23}, {7083, 40, -248, 23}, {301, 256, -30, 23},
               {301, 9, -400, 23},    {2, 256, -1, 23},     {7083, 256, -248, 20},
               {1000, 256, -255, 26}, {333, 200, -255, 22}, {65, 256, -255, 21},
               {40, 64, -255, 23},    {50, 80, -255, 22},   {37, 256, -255, 22},
               {70, 256, -255, 21}};
  std::mt19937 rng(5);
  kernels::SoftmaxParams params;
  params.beta_multiplier = 1751672936;
  constexpr int kRows = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.classes << " classes, beta shift " << c.beta_left_shift);
    params.diff_min = c.diff_min;
    params.beta_left_shift = c.beta_left_shift;
    std::vector<uint8_t> logits(static_cast<size_t>(kRows) * c.classes);
    // Logits lie between 256 - spread and 255, so a spread of 40 gives 216 to 255. Small spreads
    // keep many classes close to the maximum, where they all add to the sum.
    for (uint8_t& v : logits) v = static_cast<uint8_t>(255 - rng() % c.spread);
    std::vector<uint8_t> out(logits.size());
    kernels::Softmax(logits.data(), c.classes, kRows, params, out.data());
    // The reference takes one row at a time, so a kernel that carried a maximum or a sum from one
    // row into the next would fail here.
    for (int r = 0; r < kRows; ++r) {
      const std::vector<uint8_t> row(logits.begin() + r * c.classes,
                                     logits.begin() + (r + 1) * c.classes);
      EXPECT_EQ(
          std::vector<uint8_t>(out.begin() + r * c.classes, out.begin() + (r + 1) * c.classes),
          testing::ReferenceSoftmax(row, params.beta_multiplier, params.beta_left_shift,
                                    params.diff_min))
          << "row " << r;
    }
  }
}

// Rows holding every difference from the maximum up to a spread, over a
// sweep of betas: the last difference that gives more than 0 falls on every
// place of a run of sixteen, its first among them.
TEST(CompaxLstmTest, SoftmaxOfEveryDifferenceEqualsTheReference) {
  kernels::SoftmaxParams params;
  params.diff_min = -255;
  for (const int spread : {40, 256}) {
    // For a spread of 40 this makes 125 logits: the differences 0 to 39 three times over, then 0
    // to 4 once more, so the row does not end on a full round.
    std::vector<uint8_t> logits(3 * spread + 5);
    for (size_t c = 0; c < logits.size(); ++c) logits[c] = static_cast<uint8_t>(255 - c % spread);
    for (int shift = 20; shift <= 24; ++shift) {
      for (int step = 0; step < 32; ++step) {
        // The largest step, 31, gives 2113929216, which still fits an int32_t; a step of 32 would
        // reach 2^31 and overflow.
        const int32_t multiplier = (1 << 30) + step * (1 << 25);  // 0.5 up to 0.98
        SCOPED_TRACE(::testing::Message()
                     << "spread " << spread << " beta " << multiplier << " << " << shift);
        params.beta_multiplier = multiplier;
        params.beta_left_shift = shift;
        std::vector<uint8_t> out(logits.size());
        kernels::Softmax(logits.data(), static_cast<int>(logits.size()), 1, params, out.data());
        ASSERT_EQ(out, testing::ReferenceSoftmax(logits, multiplier, shift, params.diff_min));
      }
    }
  }
}

// The rational forms, computed here in double from their coefficients.
double RationalLogistic(double x) {
  // Inputs beyond 18 either way count as 18, so 20 gives the same result as 18. p has odd powers
  // only and q even ones, which makes p / q change sign with x, and 0.5 moves its centre. For x =
  // 1, p is about 0.25686 and q about 1.11168, so the result is about 0.73106.
  x = std::min(std::max(x, -18.0), 18.0);
  const double x2 = x * x;
  const double p = x * (2.48287947061529e-01 +
                        x2 * (8.51377133304701e-03 +
                              x2 * (6.08574864600143e-05 +
                                    x2 * (1.15627324459942e-07 + x2 * 4.37031012579801e-11))));
  const double q = 9.93151921023180e-01 +
                   x2 * (1.16817656904453e-01 +
                         x2 * (1.70198817374094e-03 +
                               x2 * (6.29106785017040e-06 +
                                     x2 * (5.76102136993427e-09 + x2 * 6.10247389755681e-13))));
  return std::min(std::max(p / q + 0.5, 0.0), 1.0);
}
double RationalTanh(double x) {
  // Built like the logistic form but limited at 9 and without the shift by 0.5, so 0 gives exactly
  // 0. For x = 1 it is about 0.0055457 / 0.0072817 = 0.7616.
  x = std::min(std::max(x, -9.0), 9.0);
  const double x2 = x * x;
  const double p =
      x * (4.89352455891786e-03 +
           x2 * (6.37261928875436e-04 +
                 x2 * (1.48572235717979e-05 +
                       x2 * (5.12229709037114e-08 +
                             x2 * (-8.60467152213735e-11 +
                                   x2 * (2.00018790482477e-13 + x2 * -2.76076847742355e-16))))));
  const double q =
      4.89352518554385e-03 +
      x2 * (2.26843463243900e-03 + x2 * (1.18534705686654e-04 + x2 * 1.19825839466702e-06));
  return p / q;
}

TEST(CompaxLstmTest, LogisticAndTanhAreTheRationalForms) {
  // The points lie on both sides of the limits: 20 is beyond both, 9.5 is beyond that of Tanh but
  // within that of Logistic, and 1 and 0 are inside.
  const float xs[] = {-20.0f, -9.5f, -1.0f, 0.0f, 1.0f, 9.5f, 20.0f};
  int differs_from_eigen = 0;
  for (float x : xs) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(kernels::Logistic(x), RationalLogistic(x), 2e-7);
    EXPECT_NEAR(kernels::Tanh(x), RationalTanh(x), 2e-7);
    Eigen::ArrayXf a(1);
    a(0) = x;
    const float eigen_logistic = a.logistic()(0);
    const float eigen_tanh = a.tanh()(0);
    // Counts the points where Eigen's own functions give another float. At least one has to differ
    // in the end, which shows that the kernels' results are not simply those of the Eigen in use.
    differs_from_eigen += eigen_logistic != kernels::Logistic(x);
    differs_from_eigen += eigen_tanh != kernels::Tanh(x);
  }
  // Exact equality holds at 0, since the numerator is x times a polynomial and vanishes there,
  // leaving 0.5 for Logistic and 0 for Tanh.
  EXPECT_EQ(kernels::Logistic(0.0f), 0.5f);
  EXPECT_EQ(kernels::Tanh(0.0f), 0.0f);
  EXPECT_GT(differs_from_eigen, 0);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
