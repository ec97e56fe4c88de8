/* The Halide device interface of the IPU: a Halide buffer's device side is an
 * IPU device buffer (OskDeviceBuffer), whose memory the process can map. A
 * buffer whose host pointer is that mapping is zero copy: nothing is copied
 * between host and device. The finish service hands DMA buffers to the
 * pipelines by wrapping them; buffers the pipelines allocate on the device
 * get the mapping as host memory when they have none. Failures of internal
 * invariants end the process (runtime/ipu/ipu_utils.h). */
#ifndef RUNTIME_IPU_IPU_DEVICE_H_
#define RUNTIME_IPU_IPU_DEVICE_H_

#include <stdbool.h>
#include <stdint.h>

#include "HalideRuntime.h"
#include "host_sw/api/osk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface to hand to Halide's device calls (halide_copy_to_device,
 * halide_device_malloc, Buffer<>::copy_to_device, ...). Lives for the
 * process. */
const struct halide_device_interface_t* halide_ipu_device_interface(void);

/* Makes `handle` the device side of `buf`, its data `offset` bytes into the
 * device buffer. The buffer must have no device side and no negative
 * stride. When `buf->host` is null it becomes the mapped address plus
 * `offset`, so the buffer is zero copy. The device buffer stays its
 * creator's unless the buffer is later freed through halide_device_free,
 * which deletes it; detach instead (halide_device_detach_native).
 * Returns 0; -1 after an error report, with `buf` unchanged, when the
 * offset is negative or not below the device buffer's size, when the
 * buffer's span (its bytes from the first to the last element) does not fit
 * from the offset, or when the record cannot be allocated. */
int halide_ipu_wrap_device_handle(void* user_context, struct halide_buffer_t* buf,
                                  OskDeviceBufferHandle handle, int offset);

/* The device buffer behind `buf`, null when it has no device side. */
OskDeviceBufferHandle halide_ipu_get_device_handle(void* user_context, struct halide_buffer_t* buf);

/* Whether `buf` has a device side and its host pointer is the mapping. */
bool halide_ipu_is_zero_copy(void* user_context, struct halide_buffer_t* buf);

/* Marks the device memory of `buf` (which must have a device side) as
 * packed: 1 10-bit, 2 12-bit, 3 14-bit, 4 10-bit raw rows, 5 10-bit with a
 * second plane, 0 not packed. Returns 0. */
int halide_ipu_set_packed_type(void* user_context, struct halide_buffer_t* buf, int packed_type);

/* The implementation operations behind the interface; Halide's generic
 * device entries call them. Each returns 0 or a negative Halide error code;
 * halide_ipu_device_release reports that it is not implemented and gives
 * 1. */
int halide_ipu_device_malloc(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_device_free(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_device_sync(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_device_release(void* user_context);
int halide_ipu_copy_to_host(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_copy_to_device(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_device_and_host_malloc(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_device_and_host_free(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_device_crop(void* user_context, const struct halide_buffer_t* src,
                           struct halide_buffer_t* dst);
int halide_ipu_device_slice(void* user_context, const struct halide_buffer_t* src, int slice_dim,
                            int slice_pos, struct halide_buffer_t* dst);
int halide_ipu_device_release_crop(void* user_context, struct halide_buffer_t* buf);
int halide_ipu_wrap_native(void* user_context, struct halide_buffer_t* buf, uint64_t handle);
int halide_ipu_detach_native(void* user_context, struct halide_buffer_t* buf);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RUNTIME_IPU_IPU_DEVICE_H_ */
