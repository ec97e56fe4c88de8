/*
 * Tests the span arithmetic first and then the conversion that depends on it. Shapes are written
 * as tables and viewed as Halide buffers; spans are compared with values worked out by hand. A
 * good message makes the trip in both directions, with and without pixels, and copies of another
 * good message are spoiled in one respect each to show that they are refused with a reason.
 */
#include "common/end_point/dma_buffer_proto_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "common/end_point/dma_buffer.pb.h"

namespace mosaro {
namespace {

struct Shape {
  halide_type_t type;
  std::vector<halide_dimension_t> dims;
};

// The returned buffer borrows the shape's dims, so the shape must outlive it and its vector must
// not be resized. Nothing here may go to DeleteHalideBuffer.
halide_buffer_t View(Shape& shape, uint8_t* host = nullptr) {
  halide_buffer_t buffer{};
  buffer.type = shape.type;
  buffer.dimensions = static_cast<int32_t>(shape.dims.size());
  buffer.dim = shape.dims.data();
  buffer.host = host;
  return buffer;
}

TEST(DmaBufferSpanTest, SpanOfShapes) {
  // Worked example, 16-bit 4x3: 1 + 3 * 1 + 2 * 4 = 12 elements of 2 bytes, giving 24. A stride of
  // -640 counts as 640, and 1-bit elements take a whole byte each.
  struct Case {
    const char* name;
    Shape shape;
    uint64_t bytes;
  } cases[] = {
      {"8-bit 640x480", {{halide_type_uint, 8, 1}, {{0, 640, 1, 0}, {0, 480, 640, 0}}}, 307200},
      {"16-bit 4x3", {{halide_type_uint, 16, 1}, {{0, 4, 1, 0}, {0, 3, 4, 0}}}, 24},
      {"negative rows", {{halide_type_uint, 8, 1}, {{0, 640, 1, 0}, {0, 480, -640, 0}}}, 307200},
      {"zero-dimensional", {{halide_type_float, 32, 1}, {}}, 4},
      {"stride 0 adds nothing", {{halide_type_uint, 8, 1}, {{0, 9, 0, 0}, {0, 2, 1, 0}}}, 2},
      {"lanes not counted", {{halide_type_uint, 8, 4}, {{0, 3, 1, 0}}}, 3},
      {"1-bit rounds up", {{halide_type_uint, 1, 1}, {{0, 5, 1, 0}}}, 5},
  };
  for (Case& c : cases) {
    halide_buffer_t buffer = View(c.shape);
    uint64_t bytes = 0;
    ASSERT_TRUE(DmaBufferSpanBytes(buffer, &bytes)) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST(DmaBufferSpanTest, SpansThatDoNotFitAreRefused) {
  // Each dimension reaches just under 2^62 elements. Two of them still fit in 63 bits, and adding
  // the third overflows.
  Shape overflow{{halide_type_uint, 64, 1},
                 {{0, 0x7fffffff, 0x7fffffff, 0},
                  {0, 0x7fffffff, 0x7fffffff, 0},
                  {0, 0x7fffffff, 0x7fffffff, 0}}};
  Shape empty{{halide_type_uint, 8, 1}, {{0, 0, 1, 0}}};
  for (Shape* shape : {&overflow, &empty}) {
    halide_buffer_t buffer = View(*shape);
    // A marker value, to show that a refusal leaves the output untouched.
    uint64_t bytes = 77;
    EXPECT_FALSE(DmaBufferSpanBytes(buffer, &bytes));
    EXPECT_EQ(bytes, 77u);
  }
}

TEST(HalideBufferConversionTest, ShapeAndBytesRoundTrip) {
  Shape shape{{halide_type_uint, 8, 1}, {{0, 640, 1, 0}, {0, 480, 640, 0}}};
  halide_buffer_t buffer = View(shape);
  HalideBuffer proto;
  // Set before the conversion, which must leave the handle alone.
  proto.set_buffer_handle(99);
  HalideBufferToProto(buffer, &proto, /*skip_memory=*/true);
  EXPECT_FALSE(proto.has_memory());
  EXPECT_EQ(proto.dim().size(), 32u);
  EXPECT_EQ(proto.dimensions(), 2);
  // Code 1 for unsigned, 8 bits, then one lane as a 16-bit number with the low byte first.
  EXPECT_EQ(proto.type(), std::string("\x01\x08\x01\x00", 4));
  EXPECT_EQ(proto.buffer_handle(), 99);

  halide_buffer_t* shell = HalideBufferFromProto(proto, true, false);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->host, nullptr);
  EXPECT_EQ(shell->flags, 0u);
  ASSERT_EQ(shell->dimensions, 2);
  EXPECT_EQ(shell->dim[1].extent, 480);
  EXPECT_EQ(shell->dim[1].stride, 640);
  DeleteHalideBuffer(shell);

  std::vector<uint8_t> pixels(640 * 480);
  // The pattern wraps modulo 256 but differs between neighbours, so shifted bytes would not
  // compare equal.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  buffer.host = pixels.data();
  HalideBufferToProto(buffer, &proto, /*skip_memory=*/false);
  ASSERT_EQ(proto.memory().size(), pixels.size());
  halide_buffer_t* full = HalideBufferFromProto(proto, false, true);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(std::memcmp(full->host, pixels.data(), pixels.size()), 0);
  EXPECT_TRUE(full->flags & halide_buffer_flag_host_dirty);
  DeleteHalideBuffer(full);
}

TEST(HalideBufferConversionTest, MessagesThatDoNotFitAreRefused) {
  HalideBuffer good;
  Shape shape{{halide_type_int, 16, 1}, {{0, 4, 1, 0}, {0, 3, 4, 0}}};
  halide_buffer_t buffer = View(shape);
  HalideBufferToProto(buffer, &good, true);
  // Here the element count still fits in 63 bits; multiplying it by the 2 bytes of an int16 is
  // what overflows.
  halide_dimension_t huge[2] = {{0, 0x7fffffff, 0x7fffffff, 0}, {0, 0x7fffffff, 0x7fffffff, 0}};
  // 2 * 2^29 * 2 bytes: one byte beyond the largest span that is allocated.
  halide_dimension_t large[2] = {{0, 1 << 29, 1, 0}, {0, 2, 1 << 29, 0}};

  // The good shape spans 4 * 3 * 2 = 24 bytes. Memory of 25 bytes is therefore one too long, while
  // 24 bytes would fit and is refused only because no host array is requested. std::function is
  // needed since two of the lambdas capture the local dimension arrays.
  struct Case {
    const char* name;
    std::function<void(HalideBuffer*)> spoil;
    bool skip_memory;
    bool allocate;
  } cases[] = {
      {"dimensions above the bound", [](HalideBuffer* p) { p->set_dimensions(1 << 20); }, true,
       false},
      {"negative dimensions", [](HalideBuffer* p) { p->set_dimensions(-1); }, true, false},
      {"dim longer than dimensions", [](HalideBuffer* p) { p->mutable_dim()->append(16, 'x'); },
       true, false},
      {"dim shorter than dimensions", [](HalideBuffer* p) { p->mutable_dim()->resize(20); }, true,
       false},
      {"type of 3 bytes", [](HalideBuffer* p) { p->mutable_type()->resize(3); }, true, false},
      {"type of 5 bytes", [](HalideBuffer* p) { p->mutable_type()->append("x"); }, true, false},
      {"memory longer than the span", [](HalideBuffer* p) { p->set_memory(std::string(25, 'm')); },
       false, true},
      {"memory without a host array", [](HalideBuffer* p) { p->set_memory(std::string(24, 'm')); },
       false, false},
      {"span that overflows",
       [&](HalideBuffer* p) { p->set_dim(reinterpret_cast<const char*>(huge), sizeof(huge)); },
       true, true},
      {"span above the allocation bound",
       [&](HalideBuffer* p) { p->set_dim(reinterpret_cast<const char*>(large), sizeof(large)); },
       true, true},
  };
  for (Case& c : cases) {
    // A new copy for each case, so that one case's damage does not carry over into the next.
    HalideBuffer proto = good;
    c.spoil(&proto);
    std::string error;
    EXPECT_EQ(HalideBufferFromProto(proto, c.skip_memory, c.allocate, &error), nullptr) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }

  // A shorter memory fills the front of the span.
  HalideBuffer partial = good;
  partial.set_memory("ab");
  halide_buffer_t* made = HalideBufferFromProto(partial, false, true);
  ASSERT_NE(made, nullptr);
  // Only the two bytes supplied are compared, because the other 22 of the span are left
  // uninitialised.
  EXPECT_EQ(std::memcmp(made->host, "ab", 2), 0);
  DeleteHalideBuffer(made);
}

}  // namespace
}  // namespace mosaro
