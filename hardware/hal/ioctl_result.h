// The access layer's answer to a driver command: internal to hardware/hal.
#ifndef HARDWARE_HAL_IOCTL_RESULT_H_
#define HARDWARE_HAL_IOCTL_RESULT_H_

#include "base/logging.h"

namespace hardware {
namespace internal {

// 0 for a command result `ret` of 0 or more. A negative `ret` (a negated
// errno) is logged as `what` " failed, error = " ret and returned.
inline int IoctlResult(int ret, const char* what) {
  if (ret < 0) {
    LOG(ERROR) << what << " failed, error = " << ret;
    return ret;
  }
  return 0;
}

}  // namespace internal
}  // namespace hardware

#endif  // HARDWARE_HAL_IOCTL_RESULT_H_
