/*
 * Pins down how a float tensor is resized, borrowed, cloned and moved to and from its proto, and
 * how GenericTensor creates, replaces and type-checks the tensor it holds. The cases fill a tensor
 * through data() or a TensorProto, then read back its shape, count, capacity and scale. Death
 * tests match the text of the failed condition, so renaming a variable inside such a check breaks
 * them.
 */
#include "nn/tensor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/proto/model.pb.h"
#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {
namespace {

// Copies count() elements, not capacity(), so values stored beyond the shape do not show up in
// comparisons made with it.
std::vector<float> Values(const Tensor<float>& t) {
  return std::vector<float>(t.data(), t.data() + t.count());
}

TEST(TensorTest, DefaultIsEmptyOwning) {
  Tensor<float> t;
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.capacity(), 0);
  EXPECT_EQ(t.scale(), 1.0f);
  EXPECT_TRUE(t.owns_data());
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_TRUE(t.IsOfType<float>());
}

TEST(TensorTest, GrowKeepsElementsAndZeroFillsTail) {
  Tensor<float> t;
  t.Resize(1, 1, 1, 3);
  for (int i = 0; i < 3; ++i) t.data()[i] = i + 1.0f;
  t.Resize(1, 1, 2, 3);
  EXPECT_EQ(Values(t), (std::vector<float>{1, 2, 3, 0, 0, 0}));
  // Capacity follows the count down as well as up: going from 6 elements to 2 leaves a capacity of
  // 2, not 6.
  t.Resize(1, 1, 1, 2);
  EXPECT_EQ(Values(t), (std::vector<float>{1, 2}));
  EXPECT_EQ(t.capacity(), 2);
}

TEST(TensorTest, SameCountKeepsDataAndBufferAlsoWhenBorrowed) {
  Tensor<float> t;
  t.Resize(1, 2, 3, 1);
  for (int i = 0; i < 6; ++i) t.data()[i] = static_cast<float>(i);
  const float* before = t.data();
  // Both shapes have 6 elements (1x2x3x1 and 3x1x1x2), so only the dimensions change and pointers
  // taken earlier stay valid.
  t.Resize(3, 1, 1, 2);
  EXPECT_EQ(t.data(), before);
  EXPECT_EQ(t.batch(), 3);
  EXPECT_EQ(Values(t), (std::vector<float>{0, 1, 2, 3, 4, 5}));

  float foreign[6] = {6, 5, 4, 3, 2, 1};
  auto borrowed = Tensor<float>::Borrow(1, 1, 2, 3, foreign);
  borrowed->Resize(2, 3, 1, 1);
  EXPECT_EQ(borrowed->data(), foreign);
  EXPECT_EQ(borrowed->height(), 3);
}

TEST(TensorDeathTest, BorrowedTensorCannotChangeCount) {
  float foreign[6] = {};
  auto borrowed = Tensor<float>::Borrow(1, 1, 2, 3, foreign);
  EXPECT_DEATH(borrowed->Resize(1, 1, 1, 7), "Non-owning Tensors can't be resized.");
}

TEST(TensorDeathTest, BadShapesAreFatal) {
  struct Case {
    int32_t b, h, w, d;
    const char* message;
  };
  // Each negative case has a single bad dimension, so the message shows which check fired. The
  // last two products are 2^32, which would wrap to 0 in 32 bits, and 2^31, one more than the
  // largest int32_t.
  const Case cases[] = {
      {-1, 1, 1, 1, "batch >= 0"},
      {1, -1, 1, 1, "height >= 0"},
      {1, 1, -1, 1, "width >= 0"},
      {1, 1, 1, -1, "depth >= 0"},
      // The 32-bit element count must not overflow.
      {65536, 65536, 1, 1, "fits in 32 bits"},
      {2, 1 << 30, 1, 1, "fits in 32 bits"},
  };
  for (const Case& c : cases) {
    Tensor<float> t;
    EXPECT_DEATH(t.Resize(c.b, c.h, c.w, c.d), c.message) << c.message;
  }
}

TEST(TensorTest, SkipCopyResizesWithoutZeroFill) {
  Tensor<float> t;
  t.Resize(1, 1, 1, 4, /*skip_copy=*/true);
  EXPECT_EQ(t.count(), 4);
  EXPECT_EQ(t.capacity(), 4);
  EXPECT_NE(t.data(), nullptr);
}

TEST(TensorTest, CloneOwnsACopyAndResetsScale) {
  Tensor<float> t;
  t.Resize(1, 1, 1, 2);
  t.data()[0] = 3;
  t.data()[1] = 4;
  t.set_scale(2.0f);
  // Clone() returns a raw pointer that the caller must delete, hence the unique_ptr.
  std::unique_ptr<Tensor<float>> c(t.Clone());
  EXPECT_EQ(c->scale(), 1.0f);
  EXPECT_EQ(Values(*c), Values(t));
  EXPECT_NE(c->data(), t.data());

  float foreign[2] = {7, 8};
  auto borrowed = Tensor<float>::Borrow(1, 1, 1, 2, foreign);
  std::unique_ptr<Tensor<float>> owned(borrowed->Clone());
  EXPECT_TRUE(owned->owns_data());
  EXPECT_NE(owned->data(), foreign);
  EXPECT_EQ(Values(*owned), (std::vector<float>{7, 8}));
}

TEST(TensorTest, LoadsEightBitValuesWithTheProtoScale) {
  TensorProto p;
  p.set_batch(1);
  p.set_height(1);
  p.set_width(1);
  p.set_depth(3);
  p.set_compress_mode(TensorProto::INT8);
  p.set_scale(0.5f);
  // The explicit length keeps the final zero byte, which would otherwise end the string. As signed
  // bytes the values are -128, 127 and 0, each multiplied by the proto's 0.5. The tensor's own
  // scale of 3 is neither applied nor overwritten.
  p.set_compressed_data(std::string("\x80\x7f\x00", 3));
  Tensor<float> t;
  t.set_scale(3.0f);
  t.LoadFromProto(p);
  EXPECT_EQ(Values(t), (std::vector<float>{-64.0f, 63.5f, 0.0f}));
  EXPECT_EQ(t.scale(), 3.0f);
}

TEST(TensorTest, HalfFloatsConvertExactly) {
  struct Case {
    uint16_t half;
    float value;
  };
  // The cases sit where the conversion changes branch. Subnormals are the mantissa times 2^-24, so
  // 0x03FF gives 1023 * 2^-24 and the next value, 0x0400, gives 1024 * 2^-24, which is 2^-14.
  const Case cases[] = {
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
      {0x0001, std::ldexp(1.0f, -24)},     // smallest subnormal
      {0x03FF, std::ldexp(1023.0f, -24)},  // largest subnormal
      {0x0400, std::ldexp(1.0f, -14)},     // smallest normal
      {0x7BFF, 65504.0f},
      {0x8000, -0.0f},
      {0x3555, 0.333251953125f},
  };
  for (const Case& c : cases) {
    const float f = HalfToFloat(c.half);
    EXPECT_EQ(f, c.value) << std::hex << c.half;
    // -0.0f compares equal to 0.0f, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(f), std::signbit(c.value)) << std::hex << c.half;
  }
  // A NaN keeps its payload in the high mantissa bits.
  const float nan = HalfToFloat(0x7E01);
  // A NaN is unequal even to itself, so the bits are compared. The half's mantissa 0x201 moves up
  // 13 bits to 0x402000, and with the exponent bits 0x7F800000 that makes 0x7FC02000.
  uint32_t bits;
  memcpy(&bits, &nan, sizeof(bits));
  EXPECT_EQ(bits, 0x7FC02000u);
}

TEST(TensorTest, HalfLoadingTakesEveryValueGiven) {
  TensorProto p;
  p.set_batch(1);
  p.set_height(1);
  p.set_width(1);
  p.set_depth(2);
  p.set_compress_mode(TensorProto::FLOAT16);
  // Six bytes hold three little-endian halves, 0x3C00, 0xC000 and 0x7C00, while the shape asks for
  // two. The surplus is accepted and raises the capacity to 3 but not the count, so data()[2] is
  // past the shape yet inside the buffer.
  p.set_compressed_data(std::string("\x00\x3c\x00\xc0\x00\x7c", 6));
  Tensor<float> t;
  t.LoadFromProto(p);
  EXPECT_EQ(t.count(), 2);
  EXPECT_EQ(t.capacity(), 3);
  EXPECT_EQ(t.data()[0], 1.0f);
  EXPECT_EQ(t.data()[1], -2.0f);
  EXPECT_TRUE(std::isinf(t.data()[2]));
}

TEST(TensorDeathTest, PayloadsThatDoNotMatchTheShapeAreFatal) {
  TensorProto floats = MakeTensorProto("", {1, 1, 1, 3}, {1, 2});
  TensorProto bytes = MakeTensorProto("", {1, 1, 1, 3}, {});
  bytes.set_compress_mode(TensorProto::INT8);
  bytes.set_compressed_data("ab");
  TensorProto halves = MakeTensorProto("", {1, 1, 1, 3}, {});
  halves.set_compress_mode(TensorProto::FLOAT16);
  halves.set_compressed_data("abcde");
  // A huge shape with no payload is refused before anything is allocated.
  TensorProto huge = MakeTensorProto("", {1 << 15, 1 << 15, 1, 1}, {});
  // Every payload is too short for its shape: 2 floats, 2 bytes and 5 bytes (two whole halves) for
  // 3 elements. The huge shape has 2^30 elements, which still fits in 32 bits, so the payload
  // check has to refuse it.
  const std::pair<const TensorProto*, const char*> cases[] = {
      {&floats, "tensor_proto\\.data_size\\(\\) == count\\(\\)"},
      {&bytes, "compressed_data\\.size\\(\\) == count\\(\\)"},
      {&halves, "num_elements >= count\\(\\)"},
      {&huge, "tensor_proto\\.data_size\\(\\) == count\\(\\)"},
  };
  for (const auto& c : cases) {
    Tensor<float> t;
    // The whole line: "Check failed: " once, then the condition that failed.
    EXPECT_DEATH(t.LoadFromProto(*c.first),
                 std::string("tensor\\.cc:[0-9]+ Check failed: ") + c.second + "\n")
        << c.second;
  }
}

TEST(TensorTest, SaveAndLoadRoundTrip) {
  Tensor<float> t;
  t.Resize(2, 1, 2, 1);
  for (int i = 0; i < 4; ++i) t.data()[i] = i * 1.5f;
  t.set_scale(4.0f);
  TensorProto p;
  p.set_name("stale");
  // Saving clears what the proto held before, here the name, and leaves out the scale. The 4.0f is
  // therefore lost on the way and the loaded tensor keeps its default of 1.
  t.SaveToProto(&p);
  EXPECT_FALSE(p.has_name());
  EXPECT_FALSE(p.has_scale());
  EXPECT_EQ(p.compress_mode(), TensorProto::NONE);
  Tensor<float> back;
  back.LoadFromProto(p);
  EXPECT_EQ(back.batch(), 2);
  EXPECT_EQ(back.width(), 2);
  EXPECT_EQ(Values(back), Values(t));
  EXPECT_EQ(back.scale(), 1.0f);
}

// An element type of its own, to see the type checks of GenericTensor.
class OtherTensor : public TensorBase {
 public:
  // The destructor writes through `destroyed`, so the flag must outlive this tensor and any clone,
  // which shares the same pointer.
  explicit OtherTensor(bool* destroyed) : destroyed_(destroyed) {}
  ~OtherTensor() override { *destroyed_ = true; }
  TensorBase* Clone() const override { return new OtherTensor(destroyed_); }
  void LoadFromProto(const TensorProto&) override {}
  void SaveToProto(TensorProto*) const override {}
  // The token belongs to this class, so IsOfType<float>() is false and GenericTensor treats the
  // object as foreign.
  const void* TypeId() const override { return TypeToken<OtherTensor>(); }
  void ResizeFlat(int32_t, bool) override {}

 private:
  bool* destroyed_;
};

TEST(GenericTensorTest, GetMutableReplacesEmptyOrForeignTensors) {
  GenericTensor g;
  EXPECT_TRUE(g.empty());
  Tensor<float>* t = g.GetMutable<float>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(g.GetMutable<float>(), t);  // a float tensor is kept

  bool destroyed = false;
  g.Reset(new OtherTensor(&destroyed));
  // The held tensor has the wrong type, so it is deleted and a float tensor takes its place. The
  // flag is declared after `g` and goes out of scope first, so the OtherTensor has to be gone
  // before the test ends.
  EXPECT_NE(g.GetMutable<float>(), nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(g.tensor()->IsOfType<float>());
  g.Reset(nullptr);
  EXPECT_TRUE(g.empty());
}

TEST(GenericTensorDeathTest, GetChecksPresenceAndType) {
  // Unlike GetMutable(), Get() creates nothing: an empty holder is fatal.
  GenericTensor empty;
  EXPECT_DEATH(empty.Get<float>(), "Check failed: tensor_ != nullptr Tensor not initialized.");
  // Declared before `other` so that it still exists when the holder deletes its tensor at the end
  // of the test.
  bool destroyed = false;
  GenericTensor other(new OtherTensor(&destroyed));
  EXPECT_DEATH(other.Get<float>(),
               "Check failed: tensor_->IsOfType<T>\\(\\) Trying to access tensor with a wrong "
               "type.");
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
