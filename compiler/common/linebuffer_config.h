// The configuration of one line buffer, as the job hands it to the hardware
// access layer. A fresh record is all zero with an empty padding region.
#ifndef COMPILER_COMMON_LINEBUFFER_CONFIG_H_
#define COMPILER_COMMON_LINEBUFFER_CONFIG_H_

#include <cstdint>

#include "hardware/interfaces/linebuffer_address.h"

struct LinebufferConfig {
  struct Offset {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
  };

  int32_t image_width = 0;
  int32_t image_height = 0;
  int32_t num_components = 0;
  Offset image_offset;
  int32_t num_consumers = 0;
  int32_t fb_rows = 0;
  int32_t num_reuse_rows = 0;
  int32_t fb_base_addr = 0;
  bool sb_enable = false;
  int32_t sb_rows = 0;
  int32_t sb_cols = 0;
  int32_t fb_offset = 0;
  int32_t sb_base_addr = 0;
  hardware::PaddingParameter padding;
  bool enable_chaining = false;
  // 0 abstract addressing, 1 physical addressing.
  int32_t addr_mode = 0;
};

#endif  // COMPILER_COMMON_LINEBUFFER_CONFIG_H_
