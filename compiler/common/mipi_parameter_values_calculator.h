// MIPI CSI-2 data type of a transferred buffer and the DMA sheet width it implies.
#ifndef COMPILER_COMMON_MIPI_PARAMETER_VALUES_CALCULATOR_H_
#define COMPILER_COMMON_MIPI_PARAMETER_VALUES_CALCULATOR_H_

#include <cstdint>

#include "hardware/interfaces/buffer_description.h"

// Codes of the MIPI CSI-2 raw data types.
constexpr int32_t kMipiDataTypeRaw8 = 0x2A;
constexpr int32_t kMipiDataTypeRaw10 = 0x2B;
constexpr int32_t kMipiDataTypeRaw12 = 0x2C;
constexpr int32_t kMipiDataTypeRaw14 = 0x2D;
constexpr int32_t kMipiDataTypeRaw16 = 0x2E;

// Bits per pixel of a raw code (2 x code - 76); other codes are fatal.
int32_t MipiDataTypeBitsPerPixel(int32_t data_type);

struct MipiParameterValuesCalculator {
  // Fills the record from the buffer: RAW10 and RAW12 encodings by their
  // encoding; a FLAT buffer must have one plane and one component of 8 or 16
  // bits. Anything else is fatal.
  void Calculate(const hardware::BufferDescription& buffer);

  // Sheet width in pixels: at most 256, the pixels of 32 128-bit words split
  // evenly. Outputs count 16 bits per pixel; RAW14 inputs count as RAW16.
  int32_t GetSheetWidth(bool is_input) const;

  int64_t image_width = 0;
  int64_t image_height = 0;
  int32_t data_type = 0;
  int32_t processor_data_type = 0;
};

#endif  // COMPILER_COMMON_MIPI_PARAMETER_VALUES_CALCULATOR_H_
