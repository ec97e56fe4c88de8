/*
 * Gives a Halide buffer an IPU device side: its `device` field points to a small record naming a
 * device buffer, a byte offset and a packed type. Halide's generic calls reach the functions here
 * through the two tables, which create or wrap a device buffer, manage the record and move bytes
 * through the mapping. A crop or slice has its own record on the source's device buffer, so
 * freeing a record and deleting a device buffer are separate steps. Reading results on the host
 * first drains the job queue. Zero copy buffers skip the memcpy but still issue the transfer call.
 */
#include "runtime/ipu/ipu_device.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_sw/api/device_buffer.h"
#include "runtime/ipu/ipu_device_internal.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_utils.h"

#define IPU_SOURCE_PATH "runtime/ipu/ipu_device"

namespace IPU {
namespace {

// Counts copy operations, not bytes or rows: a strided copy of many rows adds one. It is atomic so
// that concurrent copies lose no count.
std::atomic<uint64_t> g_host_copies{0};

// Fills the use_module and release_module slots, which wrap_native and detach_native call without
// a null check.
void no_op() {}

int compute_capability(void* /*user_context*/, int* major, int* minor) {
  *major = 0;
  *minor = 0;
  return 0;
}

}  // namespace
}  // namespace IPU

extern "C" {

// The initializers are positional and must follow the struct's order. Neighbours such as
// device_malloc and device_free have the same signature, so swapping them would still compile.
static const halide_device_interface_impl_t ipu_device_interface_impl = {
    IPU::no_op,
    IPU::no_op,
    halide_ipu_device_malloc,
    halide_ipu_device_free,
    halide_ipu_device_sync,
    halide_ipu_device_release,
    halide_ipu_copy_to_host,
    halide_ipu_copy_to_device,
    halide_ipu_device_and_host_malloc,
    halide_ipu_device_and_host_free,
    halide_default_buffer_copy,
    halide_ipu_device_crop,
    halide_ipu_device_slice,
    halide_ipu_device_release_crop,
    halide_ipu_wrap_native,
    halide_ipu_detach_native,
};

// The table callers see: its slots are Halide's generic entries, which reach the functions here
// through the last field. Its address also marks ownership, since a buffer counts as this device's
// only when its device_interface equals it.
static const halide_device_interface_t ipu_device_interface = {
    halide_device_malloc,
    halide_device_free,
    halide_device_sync,
    halide_device_release,
    halide_copy_to_host,
    halide_copy_to_device,
    halide_device_and_host_malloc,
    halide_device_and_host_free,
    halide_buffer_copy,
    halide_device_crop,
    halide_device_slice,
    halide_device_release_crop,
    halide_device_wrap_native,
    halide_device_detach_native,
    IPU::compute_capability,
    &ipu_device_interface_impl,
};

}  // extern "C"

namespace IPU {
namespace {

// Rounds up to whole bytes, so a 10-bit element takes (10 + 7) / 8 = 2. Lanes are not counted.
int element_bytes(const halide_buffer_t* buf) { return (buf->type.bits + 7) / 8; }

// Null means no device side. The interface is checked before the cast, because `device` points to
// an IpuBufferHandle only under this interface; another device's buffer fails the assertion.
IpuBufferHandle* get_device_record(void* user_context, const halide_buffer_t* buf) {
  if (buf->device == 0) return nullptr;
  IPU_ASSERT(user_context, buf->device_interface == &ipu_device_interface);
  IpuBufferHandle* handle = reinterpret_cast<IpuBufferHandle*>(buf->device);
  IPU_ASSERT(user_context, handle != NULL);
  return handle;
}

// On failure the device buffer remains the caller's to dispose of. The record must come from
// malloc, since detach and release_crop hand it to free().
IpuBufferHandle* new_record(OskDeviceBufferHandle osk_handle, int32_t offset, int32_t packed) {
  IpuBufferHandle* record = static_cast<IpuBufferHandle*>(malloc(sizeof(IpuBufferHandle)));
  if (record == nullptr) return nullptr;
  record->osk_handle = osk_handle;
  record->offset = offset;
  record->packed_type = packed;
  return record;
}

// Only an out-of-memory result is retried, and only once, after the queue has drained; other
// errors are reported at once.
OskDeviceBufferHandle create_osk_buffer(void* user_context, uint64_t size) {
  OskDeviceBufferHandle handle = nullptr;
  OskError ret = OskCreateDeviceBufferSimple(size, 0, &handle);
  if (ret == OSK_OUT_OF_MEMORY) {
    // Deferred deletions free their memory once the queue has drained.
    wait_for_job_queue_empty(user_context);
    ret = OskCreateDeviceBufferSimple(size, 0, &handle);
  }
  // A null handle counts as failure even when the call reports success, so callers need to test
  // only for null.
  if (ret != OSK_SUCCESS || handle == nullptr) {
    char text[128];
    snprintf(text, sizeof(text), "Error: Could not create OskDeviceBuffer; error code= %d\n",
             static_cast<int>(ret));
    halide_error(user_context, text);
    return nullptr;
  }
  return handle;
}

// The device buffer is deleted immediately when async execution is off or no hardware handle is
// held, as there is then no device to pass to the deferred deletion.
void delete_osk_buffer(void* user_context, OskDeviceBufferHandle osk_handle) {
  OskDeviceHandle ipu_hardware_handle = get_ipu_hardware_handle();
  if (use_async_execution() && ipu_hardware_handle != nullptr) {
    // Queued jobs may still read it: the deletion waits for them.
    IPU_CHECK_CALL(user_context, "OskDeleteDeviceBufferAsync(osk_handle, ipu_hardware_handle)",
                   OskDeleteDeviceBufferAsync(osk_handle, ipu_hardware_handle));
  } else {
    IPU_CHECK_CALL(user_context, "OskDeleteDeviceBuffer(osk_handle)",
                   OskDeleteDeviceBuffer(osk_handle));
  }
}

// Uses the hardware handle already held and acquires one only when there is none.
OskDeviceHandle copy_device() {
  OskDeviceHandle device = get_ipu_hardware_handle();
  return device != nullptr ? device : get_or_acquire_ipu_hardware_handle();
}

// Copies the elements of `buf` between its host memory and `device` (the
// mapping at the buffer's offset), which share the buffer's strides: the
// dense innermost dimensions move as one memcpy, the rest element row by
// row. Bytes between the elements stay untouched on both sides, since a
// crop's neighbours may live there.
void copy_elements(const halide_buffer_t* buf, uint8_t* device, bool to_device) {
  const int64_t bytes = element_bytes(buf);
  int first_outer = 0;
  int64_t run = bytes;
  // An empty buffer has to leave here: the loop below copies a run before it tests any index, so
  // it would move bytes that do not belong to the buffer.
  for (int d = 0; d < buf->dimensions; ++d) {
    if (buf->dim[d].extent <= 0) return;
  }
  // Dense prefix: stride_0 = 1, stride_k = extent_(k-1) * stride_(k-1).
  int64_t expected_stride = 1;
  // Merges dense dimensions into one run. For 640x480 16-bit elements with strides 1 and 640, run
  // becomes 2 * 640 * 480 = 614400 bytes and a single memcpy does it all. With row stride 704 the
  // second dimension stops the loop, leaving runs of 1280 bytes, 480 of them, 1408 bytes apart.
  while (first_outer < buf->dimensions && buf->dim[first_outer].stride == expected_stride) {
    run *= buf->dim[first_outer].extent;
    expected_stride *= buf->dim[first_outer].extent;
    ++first_outer;
  }
  const int outer = buf->dimensions - first_outer;
  std::vector<int64_t> index(outer > 0 ? outer : 1, 0);
  uint8_t* host = buf->host;
  ++g_host_copies;
  // Copies before advancing, so a fully dense buffer, with outer == 0, gets its one memcpy and
  // then returns.
  while (true) {
    // The same offset serves both sides because they share strides. It is relative to the element
    // at the minimum coordinates, so a negative stride gives a negative offset.
    int64_t offset = 0;
    for (int k = 0; k < outer; ++k) {
      offset += index[k] * buf->dim[first_outer + k].stride * bytes;
    }
    if (to_device) {
      memcpy(device + offset, host + offset, run);
    } else {
      memcpy(host + offset, device + offset, run);
    }
    // Advances the indices like an odometer: one that reaches its extent returns to 0 and carries
    // into the next. Extents 2 and 3 give (0,0), (1,0), (0,1), (1,1), (0,2), (1,2); the next carry
    // takes k to 2, which ends the copy.
    int k = 0;
    while (k < outer && ++index[k] == buf->dim[first_outer + k].extent) index[k++] = 0;
    if (k == outer) return;
  }
}

// Runs the strided copy between lock and unlock of the device buffer.
void copy_through_mapping(void* user_context, const halide_buffer_t* buf, bool to_device) {
  // The record is used without a null test, so the buffer must have a device side; both copy
  // functions assert that before calling.
  IpuBufferHandle* record = get_device_record(user_context, buf);
  OskDeviceBufferHandle osk_handle = record->osk_handle;
  void* vaddr = nullptr;
  IPU_CHECK_CALL(user_context, "OskLockDeviceBuffer(osk_handle, &vaddr)",
                 OskLockDeviceBuffer(osk_handle, &vaddr));
  // Adding the record's offset makes a crop's copy start at the crop's own first element instead
  // of the start of the device buffer.
  copy_elements(buf, static_cast<uint8_t*>(vaddr) + record->offset, to_device);
  IPU_CHECK_CALL(user_context, "OskUnlockDeviceBuffer(osk_handle)",
                 OskUnlockDeviceBuffer(osk_handle));
}

// Shared by crop and slice: the destination's record at `byte_offset`
// further into the source's device buffer.
int make_sub_buffer(void* user_context, const halide_buffer_t* src, halide_buffer_t* dst,
                    int64_t byte_offset) {
  IpuBufferHandle* src_record = get_device_record(user_context, src);
  OskDeviceBufferHandle src_handle = src_record != nullptr ? src_record->osk_handle : nullptr;
  // A source without a device side has nothing to share, so it fails here before its record is
  // read.
  IPU_ASSERT(user_context, src_handle != NULL);
  if (src_record->packed_type != 0) {
    int32_t offset_x =
        static_cast<int32_t>((dst->dim[0].min - src->dim[0].min) * src->dim[0].stride);
    // A packed start must fall on a whole byte. Four 10-bit elements fill 5 bytes and four 14-bit
    // ones 7, hence multiples of 4; two 12-bit elements fill 3 bytes, hence multiples of 2.
    switch (src_record->packed_type) {
      case 1:
      case 3:
      case 4:
        IPU_ASSERT(user_context, offset_x % 4 == 0);
        break;
      case 2:
        IPU_ASSERT(user_context, offset_x % 2 == 0);
        break;
      default:
        halide_error(user_context, "Invalid packed type!\n");
        break;
    }
    int32_t bits = src->type.bits;
    int32_t packed_bits = get_bits_for_packed_type(user_context, src_record->packed_type);
    if (bits != 0) {
      byte_offset += static_cast<int32_t>(element_bytes(src) * (offset_x * packed_bits / bits));
    }
  }
  // Offsets add up, so a crop of a crop still counts from the start of the device buffer: 100
  // bytes into a source at offset 1000 is stored as 1100. The packed type is inherited.
  IpuBufferHandle* record = new_record(
      src_handle, static_cast<int32_t>(src_record->offset + byte_offset), src_record->packed_type);
  if (record == nullptr) return halide_error_code_out_of_memory;
  // The destination owns only its record. The device buffer stays with the source and must outlive
  // the crop, which is given up through halide_ipu_device_release_crop.
  dst->device = reinterpret_cast<uint64_t>(record);
  dst->device_interface = src->device_interface;
  return 0;
}

// Sums the reach of negative strides in low and of the others in high; the span is high - low + 1.
// Extents 4 and 3 with strides -1 and 10 give low = -3 and high = 20, so 24 elements. Extents must
// be positive, which buffer_span_bytes ensures, and `elements` is written only on success.
bool checked_span_elements(const halide_buffer_t& buf, int64_t* elements) {
  int64_t low = 0, high = 0;
  for (int i = 0; i < buf.dimensions; ++i) {
    int64_t term = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(buf.dim[i].extent) - 1,
                               static_cast<int64_t>(buf.dim[i].stride), &term)) {
      return false;
    }
    int64_t* side = buf.dim[i].stride < 0 ? &low : &high;
    if (__builtin_add_overflow(*side, term, side)) return false;
  }
  int64_t count = 0;
  if (__builtin_sub_overflow(high, low, &count) || __builtin_add_overflow(count, 1, &count)) {
    return false;
  }
  *elements = count;
  return true;
}

}  // namespace

int get_bits_for_packed_type(void* user_context, int packed_type) {
  switch (packed_type) {
    case 1:
      return 10;
    case 2:
      return 12;
    case 3:
      return 14;
    case 4:
    case 5:
      return 10;
    default:
      halide_error(user_context, "get_bits_for_packed_type called for unknown type");
      return 0;
  }
}

OskDeviceBufferHandle get_osk_buffer(void* user_context, const halide_buffer_t* buf) {
  IpuBufferHandle* record = get_device_record(user_context, buf);
  return record != nullptr ? record->osk_handle : nullptr;
}

int32_t get_device_offset(void* user_context, const halide_buffer_t* buf) {
  IpuBufferHandle* record = get_device_record(user_context, buf);
  return record != nullptr ? record->offset : 0;
}

int32_t get_packed_type(void* user_context, const halide_buffer_t* buf) {
  IpuBufferHandle* handle = get_device_record(user_context, buf);
  IPU_ASSERT(user_context, handle != NULL);
  return handle->packed_type;
}

// Locks the device buffer just to learn its address, then unlocks it. The result already includes
// the record's offset, so callers must not add it again.
void* get_mapped_host_address(void* user_context, const halide_buffer_t* buf) {
  IpuBufferHandle* record = get_device_record(user_context, buf);
  if (record == nullptr) return nullptr;
  OskDeviceBufferHandle osk_handle = record->osk_handle;
  void* vaddr = nullptr;
  IPU_CHECK_CALL(user_context, "OskLockDeviceBuffer(osk_handle, &vaddr)",
                 OskLockDeviceBuffer(osk_handle, &vaddr));
  // The mapping outlives the lock.
  IPU_CHECK_CALL(user_context, "OskUnlockDeviceBuffer(osk_handle)",
                 OskUnlockDeviceBuffer(osk_handle));
  return static_cast<uint8_t*>(vaddr) + record->offset;
}

// Zero copy is not stored anywhere but found by comparing addresses, so replacing the host pointer
// changes the answer. Each call on a buffer with a device side locks and unlocks the device
// buffer.
bool is_zero_copy_buffer(void* user_context, const halide_buffer_t* buf) {
  // Without this test a buffer with neither host nor device side would compare null with null and
  // pass as zero copy.
  if (buf->device == 0) return false;
  return buf->host == get_mapped_host_address(user_context, buf);
}

bool buffer_span_bytes(const halide_buffer_t& buf, uint64_t* bytes) {
  // One empty dimension makes the whole buffer empty. This comes first because an extent of 0
  // would contribute a negative term to the span.
  for (int i = 0; i < buf.dimensions; ++i) {
    if (buf.dim[i].extent <= 0) {
      *bytes = 0;
      return true;
    }
  }
  int64_t elements = 0, total = 0;
  // Padding after the last row is not part of the span: 1920x1080 16-bit elements with row stride
  // 2048 give (1919 + 1079 * 2048 + 1) * 2 = 4423424 bytes.
  if (!checked_span_elements(buf, &elements) ||
      __builtin_mul_overflow(elements, static_cast<int64_t>(element_bytes(&buf)), &total)) {
    return false;
  }
  *bytes = static_cast<uint64_t>(total);
  return true;
}

std::string buffer_text(const halide_buffer_t& buffer) {
  char text[128];
  snprintf(text, sizeof(text), "buffer(%" PRIu64 ", %p, %p, %d, %d, %d, %d", buffer.device,
           static_cast<const void*>(buffer.device_interface), static_cast<void*>(buffer.host),
           static_cast<int>(buffer.flags), buffer.type.code, buffer.type.bits, buffer.type.lanes);
  std::string out = text;
  // Each dimension is formatted on its own and appended, so the 128-byte array limits one piece
  // and not the whole text.
  for (int i = 0; i < buffer.dimensions; ++i) {
    snprintf(text, sizeof(text), ", {%d, %d, %d}", buffer.dim[i].min, buffer.dim[i].extent,
             buffer.dim[i].stride);
    out += text;
  }
  return out + ")";
}

uint64_t host_copy_count() { return g_host_copies.load(); }

}  // namespace IPU

extern "C" {

const halide_device_interface_t* halide_ipu_device_interface(void) { return &ipu_device_interface; }

int halide_ipu_device_malloc(void* user_context, halide_buffer_t* buf) {
  // A buffer that already has a device side is left as it is, which makes repeated calls harmless.
  if (buf->device != 0) return 0;
  // The new record has offset 0, so the first element sits at the start of the device buffer and a
  // negative stride would reach in front of it.
  for (int i = 0; i < buf->dimensions; ++i) IPU_ASSERT(user_context, buf->dim[i].stride >= 0);
  // Extents and strides come from requests: a sum that does not fit is
  // refused rather than allocated wrapped.
  int64_t sum = 0;
  bool overflow = false;
  for (int i = 0; i < buf->dimensions && !overflow; ++i) {
    // A stride of 0 puts all elements of that dimension in one place, so it needs no extra room.
    if (buf->dim[i].stride <= 0) continue;
    int64_t term = 0;
    overflow = __builtin_mul_overflow(static_cast<int64_t>(buf->dim[i].extent) - 1,
                                      static_cast<int64_t>(buf->dim[i].stride), &term) ||
               __builtin_add_overflow(sum, term, &sum);
  }
  int64_t size = 0;
  // The added 1 is the element at the minimum coordinates; a buffer with no dimensions therefore
  // gets room for one element.
  overflow = overflow || __builtin_add_overflow(sum, 1, &sum) ||
             __builtin_mul_overflow(static_cast<int64_t>((buf->type.bits + 7) / 8), sum, &size);
  if (overflow) {
    halide_error(user_context, "halide_ipu_device_malloc: the buffer's size overflows 64 bits\n");
    return -1;
  }
  // An empty one-dimensional buffer with stride 1 is stopped here: its sum is -1 + 1 = 0, hence
  // size 0.
  IPU_ASSERT(user_context, size > 0);
  OskDeviceBufferHandle osk_handle = IPU::create_osk_buffer(user_context, size);
  if (osk_handle == nullptr) return -1;
  IPU_ASSERT(user_context, buf->device == 0);
  IpuBufferHandle* record = IPU::new_record(osk_handle, 0, 0);
  if (record == nullptr) {
    // No record refers to the new device buffer yet, so it would leak if it were not deleted here.
    IPU::delete_osk_buffer(user_context, osk_handle);
    return -1;
  }
  buf->device = reinterpret_cast<uint64_t>(record);
  buf->device_interface = &ipu_device_interface;
  // Must follow the two assignments above, since the address is looked up through them. A buffer
  // with host memory of its own keeps it and is then copied through the mapping.
  if (buf->host == nullptr) {
    buf->host = static_cast<uint8_t*>(IPU::get_mapped_host_address(user_context, buf));
  }
  return 0;
}

int halide_ipu_device_free(void* user_context, halide_buffer_t* buf) {
  IPU_ASSERT(user_context, buf->device_interface == &ipu_device_interface);
  // Fetched now because detaching frees the record that holds it.
  OskDeviceBufferHandle osk_handle = IPU::get_osk_buffer(user_context, buf);
  IPU_ASSERT(user_context, osk_handle != NULL);
  // The mapping goes away with the device buffer, so a host pointer into it is cleared. The test
  // needs the record and so has to come before the detach; separate host memory is left alone.
  if (IPU::is_zero_copy_buffer(user_context, buf)) buf->host = nullptr;
  int result = halide_ipu_detach_native(user_context, buf);
  if (result == 0) IPU::delete_osk_buffer(user_context, osk_handle);
  return result;
}

// Waits for the whole job queue, not just for jobs that use this buffer.
int halide_ipu_device_sync(void* user_context, halide_buffer_t* /*buf*/) {
  IPU::wait_for_job_queue_empty(user_context);
  return 0;
}

int halide_ipu_device_release(void* user_context) {
  halide_error(user_context, "halide_ipu_device_release not implemented!\n");
  return 1;
}

int halide_ipu_copy_to_device(void* user_context, halide_buffer_t* buf) {
  // Allocating on demand also supplies the mapping as host memory when there is none, which is how
  // the assertion below can hold for a buffer that came in with neither.
  if (buf->device == 0) {
    int result = halide_ipu_device_malloc(user_context, buf);
    if (result != 0) return result;
  }
  IPU_ASSERT(user_context, buf->host && buf->device);
  if (!IPU::is_zero_copy_buffer(user_context, buf)) {
    int32_t packed_type = IPU::get_packed_type(user_context, buf);
    if (packed_type == 0) {
      IPU::copy_through_mapping(user_context, buf, true);
    } else if (packed_type == 4) {
      // The raw copy is one flat memcpy, which is right only for two dimensions with adjacent
      // elements in each row.
      IPU_ASSERT(user_context, buf->dimensions == 2);
      IPU_ASSERT(user_context, buf->dim[0].stride == 1);
      // Raw rows: the host already holds the packed bytes, row stride apart.
      // Whole rows include the last row's padding, which lies past the
      // buffer's span: the copy stops at the end of the device buffer.
      uint8_t* mapped = static_cast<uint8_t*>(IPU::get_mapped_host_address(user_context, buf));
      uint64_t bytes = static_cast<uint64_t>(buf->dim[1].extent) * buf->dim[1].stride *
                       ((buf->type.bits + 7) / 8);
      IpuBufferHandle* record = IPU::get_device_record(user_context, buf);
      // For 480 rows of 16-bit elements, 640 wide with stride 704, whole rows come to 675840
      // bytes, while halide_ipu_device_malloc allocates 675712, without the last 128 bytes of
      // padding. Subtracting the record's offset keeps the limit right for a buffer that starts
      // further in.
      const uint64_t room = record->osk_handle->GetSizeBytes() - record->offset;
      if (bytes > room) bytes = room;
      ++IPU::g_host_copies;
      memcpy(mapped, buf->host, bytes);
    } else {
      halide_error(user_context, "Copying to device a packed type buffer is not implemented.\n");
    }
  }
  // Reached by zero copy buffers too. It has to stay after the memcpy, as the transfer relies on
  // the bytes being in device memory.
  OskCopyDeviceBufferInfo device_copy_info;
  IPU_CHECK_CALL(user_context, "OskDefaultCopyDeviceBufferInfo(&device_copy_info)",
                 OskDefaultCopyDeviceBufferInfo(&device_copy_info));
  // The bytes are already in the device memory: the deferred transfer
  // names no host address.
  void* host_vaddr_to_transfer = nullptr;
  OskDeviceBufferHandle osk_buffer = IPU::get_osk_buffer(user_context, buf);
  IPU_CHECK_CALL(user_context,
                 "OskCopyDeviceBufferFromHostVaddrDeferred( get_or_acquire_ipu_hardware_handle(), "
                 "&device_copy_info, host_vaddr_to_transfer, osk_buffer)",
                 OskCopyDeviceBufferFromHostVaddrDeferred(IPU::copy_device(), &device_copy_info,
                                                          host_vaddr_to_transfer, osk_buffer));
  return 0;
}

int halide_ipu_copy_to_host(void* user_context, halide_buffer_t* buf) {
  IPU_ASSERT(user_context, buf->host && buf->device);
  // Queued jobs may still write to this buffer, so they must finish before the transfer and the
  // copy below read it.
  IPU::wait_for_job_queue_empty(user_context);
  OskCopyDeviceBufferInfo device_copy_info;
  IPU_CHECK_CALL(user_context, "OskDefaultCopyDeviceBufferInfo(&device_copy_info)",
                 OskDefaultCopyDeviceBufferInfo(&device_copy_info));
  void* host_vaddr_to_transfer = nullptr;
  OskDeviceBufferHandle osk_buffer = IPU::get_osk_buffer(user_context, buf);
  IPU_CHECK_CALL(user_context,
                 "OskCopyDeviceBufferToHostVaddr( get_or_acquire_ipu_hardware_handle(), "
                 "&device_copy_info, osk_buffer, host_vaddr_to_transfer)",
                 OskCopyDeviceBufferToHostVaddr(IPU::copy_device(), &device_copy_info, osk_buffer,
                                                host_vaddr_to_transfer));
  // Comes after the transfer call, so that the mapping is read only once that call has succeeded.
  // Zero copy buffers are finished at this point, as their host pointer is the mapping.
  if (!IPU::is_zero_copy_buffer(user_context, buf)) {
    if (IPU::get_packed_type(user_context, buf) != 0) {
      halide_error(user_context, "Copying to host a packed type buffer is not implemented.\n");
    } else {
      IPU::copy_through_mapping(user_context, buf, false);
    }
  }
  return 0;
}

int halide_ipu_device_and_host_malloc(void* user_context, halide_buffer_t* buf) {
  // The host pointer must be null on entry, because halide_ipu_device_malloc installs the mapping
  // only then.
  IPU_ASSERT(user_context, buf->host == NULL);
  int result = halide_ipu_device_malloc(user_context, buf);
  if (result != 0) return result;
  IPU_ASSERT(user_context, IPU::is_zero_copy_buffer(user_context, buf));
  return 0;
}

int halide_ipu_device_and_host_free(void* user_context, halide_buffer_t* buf) {
  IPU_ASSERT(user_context, buf->device_interface == &ipu_device_interface);
  // Host memory that is not the mapping was not provided by the device side, and
  // halide_ipu_device_free would leave it in place.
  IPU_ASSERT(user_context, IPU::is_zero_copy_buffer(user_context, buf));
  halide_ipu_device_free(user_context, buf);
  IPU_ASSERT(user_context, buf->host == NULL);
  return 0;
}

int halide_ipu_device_crop(void* user_context, const halide_buffer_t* src, halide_buffer_t* dst) {
  int64_t offset = 0;
  for (int i = 0; i < src->dimensions; ++i) {
    // Sums in elements and converts to bytes at the end. With strides 1 and 704, a crop starting
    // 16 columns and 8 rows in gives 16 + 8 * 704 = 5648 elements, or 11296 bytes at 16 bits. The
    // destination needs its final minimums already set.
    offset += static_cast<int64_t>(dst->dim[i].min - src->dim[i].min) * src->dim[i].stride;
  }
  return IPU::make_sub_buffer(user_context, src, dst, offset * ((src->type.bits + 7) / 8));
}

int halide_ipu_device_slice(void* user_context, const halide_buffer_t* src, int slice_dim,
                            int slice_pos, halide_buffer_t* dst) {
  // Only the sliced dimension moves the start; the others are taken to begin where the source's
  // do.
  int64_t offset =
      static_cast<int64_t>(slice_pos - src->dim[slice_dim].min) * src->dim[slice_dim].stride;
  return IPU::make_sub_buffer(user_context, src, dst, offset * ((src->type.bits + 7) / 8));
}

// Frees the crop's record alone, since the device buffer belongs to the source. Clearing the
// `device` field is left to the caller.
int halide_ipu_device_release_crop(void* /*user_context*/, halide_buffer_t* buf) {
  free(reinterpret_cast<IpuBufferHandle*>(buf->device));
  return 0;
}

// Takes the device buffer's handle as an integer. Unlike halide_ipu_wrap_device_handle it does not
// compare sizes and leaves the host pointer unset.
int halide_ipu_wrap_native(void* user_context, halide_buffer_t* buf, uint64_t handle) {
  ipu_device_interface.impl->use_module();
  IPU_ASSERT(user_context, buf->device == 0);
  IpuBufferHandle* record = IPU::new_record(reinterpret_cast<OskDeviceBufferHandle>(handle), 0, 0);
  if (record == nullptr) return -1;
  buf->device = reinterpret_cast<uint64_t>(record);
  buf->device_interface = &ipu_device_interface;
  return 0;
}

// Undoes either kind of wrap: the record is freed, while the device buffer and the host pointer
// are left alone. A host pointer into the mapping is therefore usable only as long as the device
// buffer exists. Detaching a buffer without a device side succeeds and does nothing.
int halide_ipu_detach_native(void* user_context, halide_buffer_t* buf) {
  if (buf->device == 0) return 0;
  IPU_ASSERT(user_context, buf->device_interface == &ipu_device_interface);
  free(reinterpret_cast<IpuBufferHandle*>(buf->device));
  buf->device = 0;
  ipu_device_interface.impl->release_module();
  buf->device_interface = nullptr;
  return 0;
}

int halide_ipu_wrap_device_handle(void* user_context, halide_buffer_t* buf,
                                  OskDeviceBufferHandle handle, int offset) {
  IPU_ASSERT(user_context, !buf->device);
  // The size check below measures the span forward from the offset, so strides that reach
  // backwards have to be excluded first.
  for (int i = 0; i < buf->dimensions; ++i) IPU_ASSERT(user_context, buf->dim[i].stride >= 0);
  IPU_ASSERT(user_context, buf->device == 0);
  // The finish service wraps buffers whose sizes the phone chose: the
  // buffer's elements must lie inside the device buffer.
  const uint64_t size = handle != nullptr ? handle->GetSizeBytes() : 0;
  uint64_t span = 0;
  // A null handle has size 0, so every offset is refused here and the handle is not used further.
  // Passing this test also means that size - offset below cannot wrap.
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) {
    halide_error(user_context, "halide_ipu_wrap_device_handle: offset outside the device buffer\n");
    return -1;
  }
  // Subtracting from the size avoids the overflow that offset + span could have. With 4096 bytes
  // and offset 4000, a span of 96 fits and 97 is refused.
  if (!IPU::buffer_span_bytes(*buf, &span) || span > size - static_cast<uint64_t>(offset)) {
    halide_error(user_context,
                 "halide_ipu_wrap_device_handle: the buffer does not fit its device buffer\n");
    return -1;
  }
  IpuBufferHandle* record = IPU::new_record(handle, offset, 0);
  if (record == nullptr) return -1;
  buf->device = reinterpret_cast<uint64_t>(record);
  buf->device_interface = &ipu_device_interface;
  // Needs the record and interface set above, and its address includes the offset, so the buffer
  // is zero copy from the start.
  if (buf->host == nullptr) {
    buf->host = static_cast<uint8_t*>(IPU::get_mapped_host_address(user_context, buf));
  }
  return 0;
}

OskDeviceBufferHandle halide_ipu_get_device_handle(void* user_context, halide_buffer_t* buf) {
  return IPU::get_osk_buffer(user_context, buf);
}

bool halide_ipu_is_zero_copy(void* user_context, halide_buffer_t* buf) {
  return IPU::is_zero_copy_buffer(user_context, buf);
}

// Changes this buffer's record only: crops made earlier keep the type they copied, and later ones
// inherit the new value.
int halide_ipu_set_packed_type(void* user_context, halide_buffer_t* buf, int packed_type) {
  IpuBufferHandle* handle = IPU::get_device_record(user_context, buf);
  IPU_ASSERT(user_context, handle != NULL);
  handle->packed_type = packed_type;
  return 0;
}

}  // extern "C"

#undef IPU_SOURCE_PATH
