/*
 * Checks which data type each buffer encoding gives, the sheet widths that follow, and the fatal
 * messages for unsupported input. Each table row gets a fresh calculator, filled from a buffer
 * before a width is asked for. RAW14 is not reached through an encoding, so its code is set by
 * hand.
 */
#include "compiler/common/mipi_parameter_values_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using ::testing::HasSubstr;

hardware::BufferDescription Buffer(hardware::BufferEncoding encoding, int64_t planes,
                                   int64_t bits) {
  // The components per plane keep their default; the FLAT rows pass only if that is 1.
  hardware::BufferDescription buffer;
  buffer.width_ = 4000;
  buffer.height_ = 3000;
  buffer.planes_ = planes;
  buffer.encoding_ = encoding;
  buffer.bits_per_component_ = bits;
  return buffer;
}

TEST(MipiParameterValuesTest, DataTypesAndSheetWidths) {
  struct Case {
    hardware::BufferEncoding encoding;
    int64_t planes, bits;
    int32_t data_type, input_width;
  };
  const std::vector<Case> cases = {
      {hardware::BUFFER_ENCODING_FLAT, 1, 8, 0x2A, 256},
      {hardware::BUFFER_ENCODING_FLAT, 1, 16, 0x2E, 256},
      {hardware::BUFFER_ENCODING_RAW10, 4, 10, 0x2B, 192},  // planes do not matter
      {hardware::BUFFER_ENCODING_RAW12, 1, 12, 0x2C, 160},
  };
  for (const Case& c : cases) {
    MipiParameterValuesCalculator calculator;
    calculator.Calculate(Buffer(c.encoding, c.planes, c.bits));
    EXPECT_EQ(calculator.data_type, c.data_type);
    EXPECT_EQ(calculator.processor_data_type, c.data_type);
    EXPECT_EQ(calculator.image_width, 4000);
    // For RAW12, 128 / 12 = 10 pixels per word make 320 in 32 words, split into 2 sheets of 160.
    EXPECT_EQ(calculator.GetSheetWidth(true), c.input_width) << c.data_type;
    EXPECT_EQ(calculator.GetSheetWidth(false), 256) << c.data_type;
  }
  MipiParameterValuesCalculator raw14;
  raw14.data_type = 0x2D;
  EXPECT_EQ(raw14.GetSheetWidth(true), 256);
  EXPECT_EQ(MipiDataTypeBitsPerPixel(0x2D), 14);
}

TEST(MipiParameterValuesDeathTest, Unsupported) {
  MipiParameterValuesCalculator calculator;
  EXPECT_DEATH(calculator.Calculate(Buffer(hardware::BUFFER_ENCODING_FLAT, 1, 12)),
               HasSubstr("Unimplemented code Mipi: BUFFER_ENCODING_FLAT is only for RAW8/RAW16"));
  // The bit depth of 8 is supported, so the plane count alone stops this one.
  EXPECT_DEATH(calculator.Calculate(Buffer(hardware::BUFFER_ENCODING_FLAT, 2, 8)),
               HasSubstr("1 == buffer.planes_"));
  EXPECT_DEATH(calculator.Calculate(Buffer(hardware::BUFFER_ENCODING_RGBA1010102, 1, 10)),
               HasSubstr("Unsupported encoding: 3for Mipi Datatype"));
  // 0x2F is 47, one past the last raw code.
  EXPECT_DEATH(MipiDataTypeBitsPerPixel(0x2F), HasSubstr("Unsupported Mipi Datatype: 47"));
}

}  // namespace
