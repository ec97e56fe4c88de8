// The configuration of one line buffer, as the job hands it to the hardware
// access layer. A fresh record is all zero with an empty padding region.
#ifndef COMPILER_COMMON_LINEBUFFER_CONFIG_H_
#define COMPILER_COMMON_LINEBUFFER_CONFIG_H_

#include <cstdint>
#include <ostream>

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

// The log form: " w: 64 h: 16 z: 1 offset: 0:0:0 consumers: 1 ... chained: 0
// mode: abstract" (no mode text for a mode other than 0 and 1).
inline std::ostream& operator<<(std::ostream& os, const LinebufferConfig& c) {
  os << " w: " << c.image_width << " h: " << c.image_height << " z: " << c.num_components
     << " offset: " << c.image_offset.x << ":" << c.image_offset.y << ":" << c.image_offset.z
     << " consumers: " << c.num_consumers << " fb_rows: " << c.fb_rows
     << " reuse_rows: " << c.num_reuse_rows << " fb_base: " << c.fb_base_addr
     << " sb_enable: " << c.sb_enable << " sb_rows: " << c.sb_rows << " sb_cols: " << c.sb_cols
     << " fb_offset: " << c.fb_offset << " sb_base: " << c.sb_base_addr << " padding: " << c.padding
     << " chained: " << c.enable_chaining;
  if (c.addr_mode == 0) os << " mode: abstract";
  if (c.addr_mode == 1) os << " mode: physical";
  return os;
}

#endif  // COMPILER_COMMON_LINEBUFFER_CONFIG_H_
