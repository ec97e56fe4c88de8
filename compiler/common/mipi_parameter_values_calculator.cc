/*
 * Picks the raw data type for a buffer and derives the sheet width from its bits per pixel. An
 * input's width depends on the stored data type, so that has to be set first; an output's width
 * ignores it.
 */
#include "compiler/common/mipi_parameter_values_calculator.h"

#include "base/logging.h"

int32_t MipiDataTypeBitsPerPixel(int32_t data_type) {
  if (data_type < kMipiDataTypeRaw8 || data_type > kMipiDataTypeRaw16) {
    LOG_UNIMPLEMENTED() << "Unsupported Mipi Datatype: " << data_type;
    return 0;
  }
  // RAW8 is 42, giving 84 - 76 = 8; each further code adds 2 bits, up to 46 for 16.
  return 2 * data_type - 76;
}

void MipiParameterValuesCalculator::Calculate(const hardware::BufferDescription& buffer) {
  image_width = buffer.width_;
  image_height = buffer.height_;
  int32_t type = 0;
  switch (buffer.encoding_) {
    case hardware::BUFFER_ENCODING_RAW10:
      type = kMipiDataTypeRaw10;
      break;
    case hardware::BUFFER_ENCODING_RAW12:
      type = kMipiDataTypeRaw12;
      break;
    case hardware::BUFFER_ENCODING_FLAT:
      CHECK_EQ(1, buffer.planes_);
      CHECK_EQ(1, buffer.components_per_plane_);
      if (buffer.bits_per_component_ == 8) {
        type = kMipiDataTypeRaw8;
      } else if (buffer.bits_per_component_ == 16) {
        type = kMipiDataTypeRaw16;
      } else {
        LOG_UNIMPLEMENTED() << "Mipi: BUFFER_ENCODING_FLAT is only for RAW8/RAW16";
      }
      break;
    default:
      LOG_UNIMPLEMENTED() << "Unsupported encoding: " << static_cast<int>(buffer.encoding_)
                          << "for Mipi Datatype";
  }
  data_type = type;
  processor_data_type = type;
}

int32_t MipiParameterValuesCalculator::GetSheetWidth(bool is_input) const {
  int32_t pixels_per_word = 8;
  if (is_input) {
    const int32_t counted = data_type == kMipiDataTypeRaw14 ? kMipiDataTypeRaw16 : data_type;
    pixels_per_word = 128 / MipiDataTypeBitsPerPixel(counted);
  }
  // For RAW10 a word holds 128 / 10 = 12 pixels, so 32 words hold 384, which split into 2 sheets
  // of 192.
  const int32_t width = 32 * pixels_per_word;
  const int32_t sheets = (width + 255) / 256;
  return (width + sheets - 1) / sheets;
}
