/*
 * Checks the host API helpers for platform timeouts, validation, numeric types, shapes, buffer
 * names, node paddings and line-buffer chaining. Tables of cases drive many of the value checks,
 * and death tests match the text of the fatal message. MakeShape builds the shapes that the
 * validation, shape and padding tests share. The execution platform is state that lasts between
 * calls, so the tests that change it leave it at the device.
 */
#include <cstring>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "host_sw/api/buffer_name.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/hex_string.h"
#include "host_sw/api/linebuffer_chaining.h"
#include "host_sw/api/node.h"
#include "host_sw/api/numeric_type.h"
#include "host_sw/api/osk_shape.h"
#include "host_sw/api/page_size.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/validation.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

// Builds a shape whose dimensions share one kind and start at min 0. Extents past OSK_DIM_MAX are
// dropped from dim but still counted in dimensions, so keep the list within that limit.
OskShape MakeShape(std::initializer_list<uint64_t> extents, OskSizeKind kind = OSK_ACTUAL_SIZE) {
  OskShape shape{};
  shape.dimensions = static_cast<uint32_t>(extents.size());
  uint32_t i = 0;
  for (uint64_t e : extents) {
    if (i < OSK_DIM_MAX) shape.dim[i] = {kind, e, 0};
    ++i;
  }
  return shape;
}

// The order matters: the defaults must be read before the first ExecutionPlatformFromProto call,
// since that call changes what later timeout lookups return.
TEST(ExecutionPlatformTest, TimeoutTableAndUnknownPlatform) {
  // Before any device is initialised the platform is the device.
  EXPECT_EQ(CurrentExecutionPlatform(), kExecutionPlatformDevice);
  EXPECT_EQ(ExecutionPlatformJobTimeout(), absl::Seconds(1));
  EXPECT_EQ(ExecutionPlatformDeviceTimeout(), absl::Seconds(2));

  struct Case {
    int32_t platform;
    int64_t job_s, device_s;
  };
  const Case cases[] = {{1, 300, 300}, {2, 300, 300}, {3, 100, 100}, {4, 1, 2}};
  for (const Case& c : cases) {
    ExecutionPlatformFromProto(c.platform);
    EXPECT_EQ(ExecutionPlatformJobTimeout(), absl::Seconds(c.job_s)) << c.platform;
    EXPECT_EQ(ExecutionPlatformDeviceTimeout(), absl::Seconds(c.device_s)) << c.platform;
  }

  // Clearing the log makes the counts start at zero. They go 1, then 2, so the warning is logged
  // again for a repeated unknown value, not once per process.
  android_log::Clear();
  const std::string message =
      "Received UNKNOWN execution_platform! Will proceed assuming that platform is DEVICE.";
  ExecutionPlatformFromProto(0);
  EXPECT_EQ(CurrentExecutionPlatform(), kExecutionPlatformDevice);
  EXPECT_EQ(CountLogged(message), 1);
  ExecutionPlatformFromProto(0);
  EXPECT_EQ(CountLogged(message), 2);
}

TEST(ExecutionPlatformDeathTest, PlatformOutsideTableIsFatal) {
  ExecutionPlatformFromProto(7);
  EXPECT_DEATH(ExecutionPlatformJobTimeout(), "Invalid execution_platform specified");
  EXPECT_DEATH(ExecutionPlatformDeviceTimeout(), "Invalid execution_platform specified");
  // EXPECT_DEATH runs its statement in a child process, so this process still holds platform 7.
  // Restoring the device keeps that value from reaching tests that run later.
  ExecutionPlatformFromProto(kExecutionPlatformDevice);
}

TEST(ValidationTest, AcceptedShapesAndTypes) {
  EXPECT_TRUE(ValidateShape(MakeShape({64, 32, 1}), OSK_ACTUAL_SIZE));
  EXPECT_TRUE(ValidateShape(MakeShape({}), OSK_ACTUAL_SIZE));
  // UNKNOWN_SIZE needs no extent, when the caller allows that kind.
  EXPECT_TRUE(ValidateShape(MakeShape({0, 0}, OSK_UNKNOWN_SIZE), OSK_UNKNOWN_SIZE));
  EXPECT_TRUE(ValidatePaddingShape(MakeShape({10, 20}, OSK_MAX_SIZE)));
  EXPECT_TRUE(ValidateElementType(OSK_FLOAT32, false));
  EXPECT_TRUE(ValidateElementType(OSK_PACKED_UINT_10_10_10_2, true));
}

TEST(ValidationDeathTest, RefusedShapesAndTypes) {
  OskShape five = MakeShape({1, 1, 1, 1});
  five.dimensions = 5;
  EXPECT_DEATH(ValidateShape(five, OSK_UNKNOWN_SIZE),
               "Check failed: false shape_to_check.dimensions=5");
  EXPECT_DEATH(ValidateShape(MakeShape({8, 0}), OSK_ACTUAL_SIZE), "Check failed: false extent=0");
  EXPECT_DEATH(ValidateShape(MakeShape({8}, OSK_MAX_SIZE), OSK_ACTUAL_SIZE), "Check failed: false");
  // A padding shape of {10, 20} with OSK_MAX_SIZE passes; a third dimension is refused, and so, at
  // the right rank, is the default kind OSK_ACTUAL_SIZE.
  EXPECT_DEATH(ValidatePaddingShape(MakeShape({8, 8, 8}, OSK_MAX_SIZE)),
               "shape_to_check.dimensions=3");
  EXPECT_DEATH(ValidatePaddingShape(MakeShape({8, 8})), "Check failed: false");
  EXPECT_DEATH(ValidateElementType(OSK_UINT10, false), "Check failed: false");
  EXPECT_DEATH(ValidateElementType(static_cast<OskNumericType>(15), true), "Check failed: false");
}

// A storage and shape that do not fit together give false here, not a fatal error. For packed
// types the third extent matters: OSK_PACKED_UINT_6_5_6 takes 3 and refuses 4, while
// OSK_PACKED_UINT_5_5_5_1 takes 4 and refuses 3. Layout value 6 is also answered with false.
TEST(ValidationTest, StorageTable) {
  struct Case {
    OskNumericType type;
    OskLayout layout;
    OskShape shape;
    bool valid;
  };
  const Case cases[] = {
      {OSK_UINT16, OSK_LAYOUT_LINEAR, MakeShape({64, 32}), true},
      {OSK_PACKED_UINT_6_5_6, OSK_LAYOUT_PLANAR, MakeShape({64, 32, 3}), true},
      {OSK_PACKED_UINT_6_5_6, OSK_LAYOUT_LINEAR, MakeShape({64, 32, 4}), false},
      {OSK_PACKED_UINT_5_5_5_1, OSK_LAYOUT_LINEAR, MakeShape({64, 32, 4}), true},
      {OSK_PACKED_UINT_5_5_5_1, OSK_LAYOUT_LINEAR, MakeShape({64, 32, 3}), false},
      {OSK_PACKED_UINT_2_10_10_10, OSK_LAYOUT_PLANAR_TILED_4X4, MakeShape({}), false},
      {OSK_PACKED_UINT_5_5_5_1, OSK_LAYOUT_LINEAR, MakeShape({64, 4}, OSK_MAX_SIZE), false},
      {OSK_UINT10, OSK_LAYOUT_RASTER_RAW10, MakeShape({64, 32}), true},
      {OSK_UINT16, OSK_LAYOUT_LINEAR_TILED_4X4, MakeShape({64, 32}), false},
      {OSK_UINT16, static_cast<OskLayout>(6), MakeShape({64, 32}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateStorage({c.type, c.layout}, c.shape), c.valid)
        << c.type << " layout " << c.layout << " " << c.shape;
  }
}

// Unlike the false results in the table, these end the process: OSK_UINT12 in the RAW10 layout,
// and a type value of 15.
TEST(ValidationDeathTest, StorageFaults) {
  EXPECT_DEATH(ValidateStorage({OSK_UINT12, OSK_LAYOUT_RASTER_RAW10}, MakeShape({64, 32})),
               "Check failed: false ");
  EXPECT_DEATH(
      ValidateStorage({static_cast<OskNumericType>(15), OSK_LAYOUT_LINEAR}, MakeShape({64, 32})),
      "Check failed");
}

TEST(NumericTypeTest, TablesAndConversions) {
  struct Case {
    OskNumericType type;
    int32_t size, proto;
    const char* name;
  };
  const Case cases[] = {
      {OSK_INT8, 1, 1, "int8"},       {OSK_UINT8, 1, 4, "uint8"},     {OSK_INT16, 2, 2, "int16"},
      {OSK_UINT16, 2, 5, "uint16"},   {OSK_INT32, 4, 3, "int32"},     {OSK_UINT32, 4, 6, "uint32"},
      {OSK_FLOAT16, 2, 7, "float16"}, {OSK_FLOAT32, 4, 8, "float32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumericTypeSize(c.type), c.size) << c.name;
    EXPECT_EQ(NumericTypeToProto(c.type), c.proto) << c.name;
    EXPECT_STREQ(NumericTypeName(c.type), c.name);
  }
  EXPECT_STREQ(NumericTypeName(OSK_PACKED_UINT_2_10_10_10), "packed2101010");
  EXPECT_STREQ(NumericTypeName(OSK_PACKED_UINT_10_10_10_2), "packed1010102");

  // One word of set bits serves several types, since the type decides how many bytes are read and
  // whether the sign is extended: the byte 0xff gives -1 as int8 and 255 as uint8, while four
  // bytes as uint32 give 4294967295, not -1.
  const uint32_t all_ones = 0xffffffffu;
  int64_t out = 7;
  EXPECT_TRUE(NumericTypeToInteger(OSK_INT8, &all_ones, &out));
  EXPECT_EQ(out, -1);
  NumericTypeToInteger(OSK_UINT8, &all_ones, &out);
  EXPECT_EQ(out, 255);
  NumericTypeToInteger(OSK_INT16, &all_ones, &out);
  EXPECT_EQ(out, -1);
  NumericTypeToInteger(OSK_UINT32, &all_ones, &out);
  EXPECT_EQ(out, 4294967295);
  const float f = -1.5f;
  uint32_t bits;
  // A float converts to its bit pattern, not to a rounded number: -1.5f has the bits 0xbfc00000,
  // so out is 3217031168, positive because the 32 bits are widened as unsigned.
  std::memcpy(&bits, &f, sizeof(bits));
  NumericTypeToInteger(OSK_FLOAT32, &f, &out);
  EXPECT_EQ(out, static_cast<int64_t>(bits));

  EXPECT_EQ(ToHexString(0), "0");
  EXPECT_EQ(ToHexString(0xdeadbeefULL), "deadbeef");
  EXPECT_GT(GetPageSize(), 0);
}

TEST(NumericTypeDeathTest, Refusals) {
  const uint16_t half = 0x3c00;
  int64_t out;
  EXPECT_DEATH(NumericTypeToInteger(OSK_FLOAT16, &half, &out),
               "Check failed: false Don't know how to convert this type to integer:float16");
  EXPECT_DEATH(NumericTypeToInteger(OSK_UINT10, &half, &out), "integer:uint10");
  EXPECT_DEATH(NumericTypeSize(OSK_UINT10), "Check failed");
  EXPECT_DEATH(NumericTypeToProto(OSK_UINT12), "Unreachable code ");
  EXPECT_DEATH(NumericTypeName(static_cast<OskNumericType>(15)), "Unreachable code ");
}

TEST(ShapeTest, ElementCountOriginAndText) {
  EXPECT_EQ(ShapeElementCount(MakeShape({})), 1);
  EXPECT_EQ(ShapeElementCount(MakeShape({64, 32, 3})), 64 * 32 * 3);
  // Extents of 2^16 each: the product is formed in 64 bits and checked.
  EXPECT_DEATH(ShapeElementCount(MakeShape({65536, 65536})), "shape element count overflows");
  // One extent of 2^40 is refused as well, so the limit also holds for a single dimension, not
  // just for a product of several.
  EXPECT_DEATH(ShapeElementCount(MakeShape({1ULL << 40})), "shape element count overflows");

  OskShape shape = MakeShape({64, 32});
  shape.dim[0].min = 4;
  shape.dim[1].min = -2;
  // The size is what remains once the origin is taken off: width 100 - 4 = 96 and height 50 - (-2)
  // = 52, so a negative min enlarges it. The extents 64 and 32 do not show in the result.
  const ShapeOrigin o = ShapeOriginAndSize(100, 50, shape);
  EXPECT_EQ(o.x, 4);
  EXPECT_EQ(o.width, 96);
  EXPECT_EQ(o.y, -2);
  EXPECT_EQ(o.height, 52);
  const ShapeOrigin none = ShapeOriginAndSize(100, 50, MakeShape({}));
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.width, 100);

  std::ostringstream os;
  OskParameterType type{shape, OSK_UINT16};
  os << type;
  EXPECT_EQ(os.str(), "(2)[4:64][-2:32],uint16");
}

TEST(NameTest, StripSplitSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"input.splitted_one", "input"},
      {"input.splitted_two", "input"},
      {"input.splitted", "input.splitted"},
      {"input", "input"},
      {".splitted_two", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripSplitSuffix(in), out) << in;
  EXPECT_EQ(StripSuffix("abc.x", ".x"), "abc");
  EXPECT_DEATH(StripSuffix("abc", ".x"),
               "buffer_name\\.cc:[0-9]+ Check failed: ends_with\\(s, suffix\\) \n");
}

class NodePaddingTest : public ::testing::Test {
 protected:
  // The node's kind follows `use`, so OSK_MEMORY_WRITE gives a write node despite the name.
  // Defaults are filled in first because the later lines set just some fields. The caller must
  // pass the node to OskQuarnDeleteNode.
  OskNodeHandle MakeReadNode(OskBorderMode mode, OskParameterUse use = OSK_MEMORY_READ) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = MakeShape({64, 32});
    info.parameter_type.shape.dim[0].min = -4;
    info.parameter_type.shape.dim[1].min = 2;
    info.border = {mode, 9, 3};
    OskNodeHandle node = nullptr;
    OskQuarnCreateTransferNode(&info, &node);
    return node;
  }
};

TEST_F(NodePaddingTest, BorderModesBecomePaddings) {
  struct Case {
    OskBorderMode mode;
    hardware::PaddingMethod method;
    int32_t value;
  };
  // The nodes carry the border values 9 and 3 in all three modes. Zero mode ignores the 9,
  // constant mode returns it, and repeat edge gives a period of 1.
  const Case cases[] = {
      {OSK_BORDER_ZERO, hardware::CONSTANT, 0},
      {OSK_BORDER_CONSTANT, hardware::CONSTANT, 9},
      {OSK_BORDER_REPEAT_EDGE, hardware::PERIODIC, 1},
  };
  for (const Case& c : cases) {
    OskNodeHandle node = MakeReadNode(c.mode);
    EXPECT_TRUE(IsTransferNode(*node));
    const hardware::PaddingParameter p = PaddingFromNode(*node);
    EXPECT_EQ(p.method, c.method) << c.mode;
    EXPECT_EQ(p.value_or_period, c.value) << c.mode;
    // Region bounds are inclusive: min -4 with extent 64 ends at -4 + 64 - 1 = 59, and min 2 with
    // extent 32 ends at 33.
    EXPECT_EQ(p.padding_region, base::ImageRegion(-4, 59, 2, 33));
    OskQuarnDeleteNode(node);
  }

  // An internal node may carry the wide edge, which reads its edge width.
  OskCreatePaddingNodeInfo info{};
  info.padding_region = MakeShape({10, 20}, OSK_MAX_SIZE);
  info.border = {OSK_BORDER_REPEAT_EDGE, 0, 5};
  OskNodeHandle internal = nullptr;
  OskQuarnCreateInternalNode(&info, &internal);
  EXPECT_FALSE(IsTransferNode(*internal));
  const hardware::PaddingParameter p = PaddingFromNode(*internal);
  EXPECT_EQ(p.method, hardware::PERIODIC);
  EXPECT_EQ(p.padding_region, base::ImageRegion(0, 9, 0, 19));
  OskQuarnDeleteNode(internal);
}

TEST_F(NodePaddingTest, WriteNodeHasNoPadding) {
  OskNodeHandle node = MakeReadNode(OSK_BORDER_ZERO, OSK_MEMORY_WRITE);
  EXPECT_DEATH(PaddingFromNode(*node),
               "Check failed: kTransferRead == transfer_type_ \\(0 vs. 1\\)");
  // The death happened in a child process, so the node still exists here and has to be deleted.
  OskQuarnDeleteNode(node);
}

class ChainLineBuffersTest : public ::testing::Test {
 protected:
  ChainLineBuffersTest() { lbp_.max_num_line_buffer_fb_rows = 8; }
  LinebufferConfig Config(int32_t fb_rows) {
    LinebufferConfig config;
    config.fb_rows = fb_rows;
    config.image_width = 64;
    return config;
  }
  hardware::LbpDescription lbp_;
};

// A buffer over the limit of 8 rows keeps 8 and passes the rest to lb_id + 1: 10 rows at {0, 4}
// become 8 there and 2 at {0, 5}. Both halves are marked as chained, and the new one copies the
// image width.
TEST_F(ChainLineBuffersTest, OverTallBufferSpillsIntoNextId) {
  std::map<LinebufferIdentifier, LinebufferConfig> map;
  map[{0, 4}] = Config(10);
  map[{0, 0}] = Config(8);   // At the limit: untouched.
  map[{1, 2}] = Config(20);  // The remainder 12 stays over the limit.
  ChainLineBuffers(lbp_, &map);
  // Three entries plus two spilled halves make 5. This comes before the lookups because operator[]
  // inserts a missing key, and ASSERT stops the test on a mismatch.
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 0})].fb_rows, 8);
  EXPECT_FALSE(map[(LinebufferIdentifier{0, 0})].enable_chaining);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 4})].fb_rows, 8);
  EXPECT_TRUE(map[(LinebufferIdentifier{0, 4})].enable_chaining);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 5})].fb_rows, 2);
  EXPECT_TRUE(map[(LinebufferIdentifier{0, 5})].enable_chaining);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 5})].image_width, 64);
  EXPECT_EQ(map[(LinebufferIdentifier{1, 3})].fb_rows, 12);
}

TEST_F(ChainLineBuffersTest, Refusals) {
  // A buffer that spills must have an even id; its odd neighbour takes the remainder.
  std::map<LinebufferIdentifier, LinebufferConfig> odd{{{0, 3}, Config(10)}};
  EXPECT_DEATH(ChainLineBuffers(lbp_, &odd), "lb_id % 2 == 0");
  std::map<LinebufferIdentifier, LinebufferConfig> last{{{0, 8}, Config(10)}};
  // Id 8 is even, but its neighbour 9 is not below the limit of 9 set here.
  lbp_.max_num_line_buffers = 9;
  EXPECT_DEATH(ChainLineBuffers(lbp_, &last), "chained_lb_id < lbp_desc.max_num_line_buffers");
  std::map<LinebufferIdentifier, LinebufferConfig> chained{{{0, 2}, Config(10)}};
  chained.begin()->second.enable_chaining = true;
  EXPECT_DEATH(ChainLineBuffers(lbp_, &chained), "Check failed: !config.enable_chaining");
  // The spill from id 2 would land on id 3, which already has a configuration.
  std::map<LinebufferIdentifier, LinebufferConfig> taken{{{0, 2}, Config(10)}, {{0, 3}, Config(2)}};
  EXPECT_DEATH(ChainLineBuffers(lbp_, &taken), "linebuffer_config_map->count\\(pair.first\\) == 0");
}

}  // namespace
