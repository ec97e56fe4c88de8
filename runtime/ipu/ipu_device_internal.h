// The IPU device interface's record and the operations that the cluster
// jobs use on it, and Halide 14's implementation table, which its runtime
// keeps internal (src/runtime/device_interface.h) and Debian does not
// install: the layout must stay exactly Halide 14's, slot for slot, since
// Halide's generic device entries call through it
// (ipu_device_test.cc drives every slot through them).
#ifndef RUNTIME_IPU_IPU_DEVICE_INTERNAL_H_
#define RUNTIME_IPU_IPU_DEVICE_INTERNAL_H_

#include <cstdint>
#include <string>

#include "HalideRuntime.h"
#include "host_sw/api/osk_api.h"

struct halide_device_interface_impl_t {
  void (*use_module)();
  void (*release_module)();
  int (*device_malloc)(void* user_context, struct halide_buffer_t* buf);
  int (*device_free)(void* user_context, struct halide_buffer_t* buf);
  int (*device_sync)(void* user_context, struct halide_buffer_t* buf);
  int (*device_release)(void* user_context);
  int (*copy_to_host)(void* user_context, struct halide_buffer_t* buf);
  int (*copy_to_device)(void* user_context, struct halide_buffer_t* buf);
  int (*device_and_host_malloc)(void* user_context, struct halide_buffer_t* buf);
  int (*device_and_host_free)(void* user_context, struct halide_buffer_t* buf);
  int (*buffer_copy)(void* user_context, struct halide_buffer_t* src,
                     const struct halide_device_interface_t* dst_device_interface,
                     struct halide_buffer_t* dst);
  int (*device_crop)(void* user_context, const struct halide_buffer_t* src,
                     struct halide_buffer_t* dst);
  int (*device_slice)(void* user_context, const struct halide_buffer_t* src, int slice_dim,
                      int slice_pos, struct halide_buffer_t* dst);
  int (*device_release_crop)(void* user_context, struct halide_buffer_t* buf);
  int (*wrap_native)(void* user_context, struct halide_buffer_t* buf, uint64_t handle);
  int (*detach_native)(void* user_context, struct halide_buffer_t* buf);
};

// Entries of every generated Halide runtime that its public header does not
// declare: the default buffer copy (the table's buffer_copy slot) and the
// generic device-and-host allocation.
extern "C" {
int halide_default_buffer_copy(void* user_context, struct halide_buffer_t* src,
                               const struct halide_device_interface_t* dst_interface,
                               struct halide_buffer_t* dst);
int halide_device_and_host_malloc(void* user_context, struct halide_buffer_t* buf,
                                  const struct halide_device_interface_t* device_interface);
int halide_device_and_host_free(void* user_context, struct halide_buffer_t* buf);
}

// What the `device` field of a buffer on the IPU interface points to:
// malloc'ed, freed with free().
struct IpuBufferHandle {
  OskDeviceBufferHandle osk_handle;
  int32_t offset;       // Bytes into the device buffer.
  int32_t packed_type;  // 0 when not packed.
};
static_assert(sizeof(IpuBufferHandle) == 16, "the record is two words");

namespace IPU {

// Bits of an element in packed memory: 10, 12, 14, 10, 10 for codes 1-5;
// any other code reports "get_bits_for_packed_type called for unknown
// type" and gives 0.
int get_bits_for_packed_type(void* user_context, int packed_type);

// The device buffer of `buf`, null without a record.
OskDeviceBufferHandle get_osk_buffer(void* user_context, const halide_buffer_t* buf);
// The record's byte offset (0 without a record).
int32_t get_device_offset(void* user_context, const halide_buffer_t* buf);
// The record's packed type; the record must exist.
int32_t get_packed_type(void* user_context, const halide_buffer_t* buf);
// The mapping of the device buffer plus the record's offset; null without
// a device side.
void* get_mapped_host_address(void* user_context, const halide_buffer_t* buf);
bool is_zero_copy_buffer(void* user_context, const halide_buffer_t* buf);

// Halide's span of `buf` in bytes: from its lowest to its highest element,
// ((bits + 7) / 8) bytes each. False when it does not fit 63 bits.
bool buffer_span_bytes(const halide_buffer_t& buf, uint64_t* bytes);

// "buffer(device, interface, host, flags, code, bits, lanes, {min, extent,
// stride}...)": a buffer as the runtime's error reports show it.
std::string buffer_text(const halide_buffer_t& buffer);

// Host-side copies made between a buffer's host memory and its mapping,
// for tests and benchmarks that check that zero copy copies nothing.
uint64_t host_copy_count();

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_DEVICE_INTERNAL_H_
