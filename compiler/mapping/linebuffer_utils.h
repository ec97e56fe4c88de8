// Line-buffer configurations: the hardware settings of the line buffer that
// holds one slice of a pipeline buffer, and the check (and, for chained
// pairs, the rewrite) of the address through which a DMA channel reads a
// line buffer. Every violated hardware limit is fatal, its message followed
// by the configuration's or the address's text form.
#ifndef COMPILER_MAPPING_LINEBUFFER_UTILS_H_
#define COMPILER_MAPPING_LINEBUFFER_UTILS_H_

#include <cstdint>

#include "compiler/common/linebuffer_config.h"
#include "hardware/interfaces/ipu_description.h"
#include "hardware/interfaces/linebuffer_address.h"

class PipelineBuffer;

class LinebufferUtils {
 public:
  // The configuration of slice `slice_id` of `buffer` with the two base
  // addresses the pool allocation gave it: the buffer's region fitted to the
  // slice, its components, readers, padding (methods a line buffer cannot
  // do become CONSTANT 0), addressing mode and line-buffer size. Fatal when
  // an address is not a multiple of 32, a row or column count or offset is
  // not a multiple of 4, or the line buffer exceeds 4095 rows, 32767 rows
  // with the image, or 32767 columns with the sliding columns.
  static LinebufferConfig ComputeLinebufferConfig(const PipelineBuffer& buffer, int32_t slice_id,
                                                  int32_t fb_base_address, int32_t sb_base_address);

  // Checks the read pointer of `address` against the pool's consumers per
  // line buffer (M). A pool that chains line buffers accepts pointers up to
  // 2M - 1 on an even line buffer and moves the upper half to its odd
  // partner (lb_id + 1, ptr_id - M). Fatal otherwise.
  static void CheckLinebufferAddress(const hardware::LbpDescription& lbp_desc,
                                     hardware::LinebufferAddress* address);
};

#endif  // COMPILER_MAPPING_LINEBUFFER_UTILS_H_
