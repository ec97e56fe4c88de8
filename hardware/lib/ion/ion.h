// Free functions over the ION allocator's node "/dev/ion" that hide its two
// interface generations: the legacy one (buffer handles) and the modern one
// (descriptors handed out directly). Results are 0 (or an ioctl's
// non-negative result) or a negative errno value; nothing aborts. The caller
// owns every descriptor and handle. Callable from any thread.
#ifndef HARDWARE_LIB_ION_ION_H_
#define HARDWARE_LIB_ION_ION_H_

#include <stddef.h>
#include <stdint.h>

typedef int ion_user_handle_t;

// One element of the heap query's array (52 bytes).
struct ion_heap_data {
  char name[32];
  uint32_t type;
  uint32_t heap_id;
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t reserved2;
};
static_assert(sizeof(ion_heap_data) == 52, "heap description");

// The ioctl's result, or -errno when it fails.
int ion_ioctl(int fd, unsigned long request, void* arg);
// Whether the legacy interface is in use. The first call probes `fd` (the
// free command for handle 0: ENOTTY means modern); the answer is kept for the
// process.
bool ion_is_legacy(int fd);
// A read-only, close-on-exec descriptor of "/dev/ion", or the negative result.
int ion_open();
int ion_close(int fd);
// Legacy only (-22 otherwise, or for a null out pointer): a buffer handle.
int ion_alloc(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
              ion_user_handle_t* handle);
int ion_free(int fd, ion_user_handle_t handle);
// Legacy only: a shareable descriptor of the handle's buffer.
int ion_share(int fd, ion_user_handle_t handle, int* share_fd);
// Either generation: a new buffer's shareable descriptor.
int ion_alloc_fd(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
                 int* handle_fd);
// Legacy only: the handle of a shared buffer.
int ion_import(int fd, int share_fd, ion_user_handle_t* handle);
int ion_query_heap_cnt(int fd, int* cnt);
// Fills up to `cnt` descriptions into `buffers`.
int ion_query_get_heaps(int fd, int cnt, void* buffers);
// Legacy only: a driver-specific command with the address of its argument.
int ion_custom(int fd, unsigned int cmd, unsigned long arg);
// The cache-synchronisation command for `handle`.
int ion_custom_fd_command(int fd, ion_user_handle_t handle);

namespace ion_internal {
// Forgets the detected generation (tests switch the fake between them).
void ResetInterfaceGeneration();
}  // namespace ion_internal

#endif  // HARDWARE_LIB_ION_ION_H_
