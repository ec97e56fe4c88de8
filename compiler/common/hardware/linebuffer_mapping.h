// The line-buffer mapping a pipeline buffer prefers: where its line buffer
// lives once allocated, how its x coordinates select slices, and its size.
#ifndef COMPILER_COMMON_HARDWARE_LINEBUFFER_MAPPING_H_
#define COMPILER_COMMON_HARDWARE_LINEBUFFER_MAPPING_H_

#include <cstdint>
#include <limits>

#include "compiler/common/hardware/linebuffer_size.h"
#include "hardware/interfaces/linebuffer_address.h"

namespace common {
namespace hardware {

inline ::hardware::LinebufferAddress UnallocatedLinebufferAddress() {
  ::hardware::LinebufferAddress address;
  address.pool_id = -1;
  address.lb_id = -1;
  // No padding over the whole coordinate space: clamping a region to this
  // address only fits it to its slice.
  address.padding.padding_region =
      base::ImageRegion(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return address;
}

struct LinebufferMapping {
  // Pool and line-buffer id -1 until the buffer is allocated; the slice-id
  // width and lsb are set from the stored graph.
  ::hardware::LinebufferAddress address = UnallocatedLinebufferAddress();
  LinebufferSize size;
  // -1: not given.
  int32_t base_address = -1;
};

}  // namespace hardware
}  // namespace common

#endif  // COMPILER_COMMON_HARDWARE_LINEBUFFER_MAPPING_H_
