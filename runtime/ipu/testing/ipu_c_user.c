/* A C caller of the runtime: the public header must compile as C, and its
 * entries must link from C. */
#include "runtime/ipu/ipu.h"

int IpuCUserSettings(void) {
  halide_ipu_set_default_timeout_ms(3000);
  if (halide_ipu_set_async_execution(0) != 0) return -1;
  return halide_ipu_wait_for_job_queue_empty(0);
}
