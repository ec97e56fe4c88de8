// The STP debug print over the fake IPU driver: literals, scalar and sheet
// operands, 32-bit pairs, and the operand refusals.
#include "host_sw/api/debug.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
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
