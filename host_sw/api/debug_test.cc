// The STP debug print over the fake IPU driver: literals, scalar and sheet
// operands, 32-bit pairs, and the operand refusals.
#include "host_sw/api/debug.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/interfaces/buffer_description.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

class StpDebugPrintTest : public osk_testing::AcquiredDeviceTest {
 protected:
  void SetScalar(int kind, int32_t byte_offset, uint16_t value) {
    size_t size = 0;
    uint8_t* memory = fake_.StpMemory(1, kind, &size);
    ASSERT_LE(static_cast<size_t>(byte_offset) + 2, size);
    memcpy(memory + byte_offset, &value, 2);
  }
};

TEST_F(StpDebugPrintTest, LiteralAndScalarConstantGoToStandardOutput) {
  SetScalar(2, 8, 0xbeef);
  ::testing::internal::CaptureStdout();
  PrintStpDebugInfo(device_, 1, StpDebugDescription{16, {"\"v=\"", "sconst4"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "v=beef\n");
}

TEST_F(StpDebugPrintTest, OperandsOfDifferentKindsDoNotPair) {
  SetScalar(2, 0, 0x0102);
  // sconst0 is scalar and t1 is not: two separate 16-bit results, the
  // second a whole sheet (leading line end, one line per row).
  const std::string text =
      FormatStpDebugText(device_, 1, StpDebugDescription{32, {"sconst0", "t1"}});
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.substr(0, 6), "0102\n\n");
  const int32_t rows = device_->ipu_desc().stp_desc.simd_height_;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + rows);
}

// sheet0 and sheet1 at width 32: one 32-bit value per lane, the high half
// from sheet 1, eight digits each, one row per line after a leading line end.
TEST_F(StpDebugPrintTest, SheetPairsPrintThirtyTwoBitValues) {
  const hardware::StpDescription& stp = device_->ipu_desc().stp_desc;
  const int64_t w = stp.GetSheetWidth(true);
  const int64_t h = stp.GetSheetHeight(true);
  auto value = [](int64_t sheet, int64_t x, int64_t y) {
    return static_cast<uint16_t>(sheet * 0x7000 + y * 0x100 + x);
  };
  for (int64_t sheet = 0; sheet < 2; ++sheet) {
    hardware::BufferDescription blob =
        hardware::MakeBufferDescription(hardware::BUFFER_LAYOUT_TILED, w, h, 1, 16, 1);
    blob.AllocateHostMemory();
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) blob.WriteComponent(x, y, 0, value(sheet, x, y));
    }
    MemoryIdentifier id;
    id.node.type = STP_NODE;
    id.node.id = 1;
    id.memory.type = STP_SHEET_MEMORY;
    id.memory.offset = static_cast<int32_t>(sheet * w * h * 2);
    ASSERT_EQ(device_->hal()->WriteBlobToMemory(blob, id), 0);
    blob.FreeHostMemory();
  }
  std::string expected = "\n";
  char digits[16];
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      snprintf(digits, sizeof(digits), "%s%04x%04x", x == 0 ? "" : " ", value(1, x, y),
               value(0, x, y));
      expected += digits;
    }
    expected += "\n";
  }
  EXPECT_EQ(FormatStpDebugText(device_, 1, StpDebugDescription{32, {"sheet0", "sheet1"}}),
            expected);
}

// A read that fails shows zeros, not what the host memory held, and says so.
TEST_F(StpDebugPrintTest, FailedReadShowsZeros) {
  SetScalar(2, 8, 0xbeef);
  fake_.FailNext(mosaro_driver::MO_READ_STP_MEMORY, EIO);
  EXPECT_EQ(FormatStpDebugText(device_, 1, StpDebugDescription{16, {"sconst4"}}), "0000\n");
  EXPECT_TRUE(hardware::testing::Logged("Reading STP 1 memory", ANDROID_LOG_ERROR));
}

TEST_F(StpDebugPrintTest, LiteralLineEnds) {
  EXPECT_EQ(FormatStpDebugText(device_, 1, StpDebugDescription{16, {"\"a\\nb\""}}), "a\nb");
  EXPECT_EQ(FormatStpDebugText(device_, 1, StpDebugDescription{16, {}}), "");
}

TEST(DebugOperandTest, ParseAndLookup) {
  EXPECT_EQ(ParseDebugOperand("sheet3"), std::make_pair(std::string("sheet"), 3));
  EXPECT_EQ(ParseDebugOperand("t"), std::make_pair(std::string("t"), 0));
  EXPECT_TRUE(LookupDebugOperand("sheet").halo);
  EXPECT_TRUE(LookupDebugOperand("sconst").scalar);
  EXPECT_DEATH(ParseDebugOperand("sheet_2"), "Only alphanum are legal: 'sheet_2'");
  EXPECT_DEATH(ParseDebugOperand("sheet2x"), "All characters must be consumed: 'sheet2x'");
  EXPECT_DEATH(LookupDebugOperand("vreg"), "map.end\\(\\) != itr");
}

}  // namespace
