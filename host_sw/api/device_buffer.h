// Device buffers of the IPU host API: memory that the IPU reads or writes and
// that the co-processor's cores map, lock, copy into and out of. An
// OskDeviceBuffer owns one implementation (osk_internal::DeviceBuffer, which
// decides where the memory lives) and adds what every buffer needs: the host
// mapping, the lock flag, the shared descriptor, the host-to-device copy
// state of jobs, the location flags, profiling of copies, and deletion, at
// once or queued behind the jobs of a device.
#ifndef HOST_SW_API_DEVICE_BUFFER_H_
#define HOST_SW_API_DEVICE_BUFFER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "absl/time/time.h"
#include "base/time_helpers.h"
#include "host_sw/api/osk_api.h"

class OskAbstractDevice;
class OskMemoryAllocator;

namespace osk_internal {
class DeviceBuffer;
}  // namespace osk_internal

// Threshold of OskQuarnCreateDeviceBufferSimple: larger buffers are ION
// buffers while the flag ion_device_buffer_hack is on.
inline constexpr uint64_t kMaxMallocDeviceBufferBytes = 1024;

// Makes a device buffer of `size_bytes`. Up to 1024 bytes (or with the flag
// ion_device_buffer_hack off) the memory is malloc'd and `flags` must be 0
// (else 2); larger buffers are ION buffers of the session's allocator and
// `flags` is not looked at. Returns 0 with `*buffer` set, or 4 when the
// object or its memory cannot be allocated; on failure `*buffer` is untouched
// and nothing is kept.
OskError OskQuarnCreateDeviceBufferSimple(uint64_t size_bytes, int32_t flags,
                                          OskDeviceBufferHandle* buffer);
// Makes a device buffer with `allocator` (not null) and the given alignment,
// ION heap-type mask and flags; with the flag osk_force_malloc, a malloc'd
// buffer whatever is asked. Results as above.
OskError OskQuarnCreateDeviceBufferManaged(OskMemoryAllocator* allocator, uint64_t size_bytes,
                                           uint32_t alignment, int32_t heap_type, int32_t flags,
                                           OskDeviceBufferHandle* buffer);
// Releases and frees the buffer: 0, or 1 when closing its shared descriptor
// failed (the buffer is freed all the same). A null buffer, or one deleted
// asynchronously before, is fatal.
OskError OskQuarnDeleteDeviceBuffer(OskDeviceBufferHandle buffer);
// Takes the buffer out of the registry and the session now, and frees it on
// `device`'s job queue after the items queued before it. A second
// asynchronous deletion is fatal. Returns the enqueue result.
OskError OskQuarnDeleteDeviceBufferAsync(OskDeviceBufferHandle buffer, OskDeviceHandle device);
// 0 with the buffer's host address, null when it was never mapped or locked;
// takes no lock and maps nothing.
OskError OskQuarnGetDeviceBufferHostAddress(OskDeviceBufferHandle buffer, void** host_address);
// Maps the buffer (once; the address stays for its life) and marks it
// locked: 0 with the host address, 1 on failure. Locks do not nest.
OskError OskQuarnLockDeviceBuffer(OskDeviceBufferHandle buffer, void** host_address);
// Clears the locked mark (cleaning the cache where the memory asks for it):
// 0, or 1 on failure.
OskError OskQuarnUnlockDeviceBuffer(OskDeviceBufferHandle buffer);
OskError OskQuarnDefaultCopyDeviceBufferInfo(OskCopyDeviceBufferInfo* copy_info);
// Copies the whole buffer from `device` into `host_address` (null: the
// buffer's own memory): 0, or 1 when the implementation fails.
OskError OskQuarnCopyDeviceBufferToHostVaddr(OskDeviceHandle device,
                                             const OskCopyDeviceBufferInfo* copy_info,
                                             OskDeviceBufferHandle buffer, void* host_address);
// Records a copy of the whole buffer from `host_address` to `device`, started
// when a job's buffers are finalised: 0, or 1 when the implementation fails.
OskError OskQuarnCopyDeviceBufferFromHostVaddrDeferred(OskDeviceHandle device,
                                                       const OskCopyDeviceBufferInfo* copy_info,
                                                       void* host_address,
                                                       OskDeviceBufferHandle buffer);

class OskDeviceBuffer {
 public:
  enum class CopyState : int32_t { kIdle = 0, kDeferred = 1, kActive = 2 };

  OskDeviceBuffer(const OskDeviceBuffer&) = delete;
  OskDeviceBuffer& operator=(const OskDeviceBuffer&) = delete;

  // False with the buffer's shareable descriptor in `*fd` (owned by the
  // buffer, asked for once and kept until the buffer is released; callers
  // duplicate it); true when the buffer cannot be shared.
  static bool TryGetShareFd(OskDeviceBufferHandle handle, int* fd);
  bool TryGetShareFd(int* fd);
  // 0 with the descriptor in `*fd`, or the implementation's negative result.
  int GetShareFd(int* fd);

  // Maps the whole buffer once: 0 (or the implementation's non-negative
  // result) with the address, which stays until the buffer is freed; a
  // negative result leaves the buffer unmapped.
  int Map(void** host_address);

  // Whole-buffer copies between host memory and `device` (not null); the
  // host memory must hold the buffer's size. Results are the
  // implementation's: 0, or negative on failure.
  int CopyDeviceToHost(OskAbstractDevice* device, void* host_address);
  int CopyHostToDevice(void* host_address, OskAbstractDevice* device);
  int CopyHostToDeviceDeferred(void* host_address, OskAbstractDevice* device);
  // Starts the recorded copy (host_address null) or a new one.
  int CopyHostToDeviceAsync(void* host_address, OskAbstractDevice* device);
  int CopyHostToDeviceWait(OskAbstractDevice* device, absl::Duration timeout);
  bool HasDeferredCopyHostToDevice(OskAbstractDevice* device);

  void SetOnDevice();
  void ClearLocation();
  bool IsOnDevice(bool exclusive);
  bool IsLocked() const { return locked_.load(); }
  uint64_t GetSizeBytes() const;
  // The implementation's kind: "malloc", "ion" or "remote".
  std::string TypeName() const;

  // One line of the buffer's state, with its bytes when `dump_contents`.
  std::string DebugString(bool dump_contents);
  // Hash of the buffer's bytes; fatal unless it is mapped.
  uint64_t ContentHash();

  // Test access.
  int share_fd_for_testing() const { return share_fd_; }
  CopyState host_to_device_copy_state_for_testing() const { return host_to_device_copy_state_; }

 private:
  friend OskError OskQuarnCreateDeviceBufferSimple(uint64_t size_bytes, int32_t flags,
                                                   OskDeviceBufferHandle* buffer);
  friend OskError OskQuarnCreateDeviceBufferManaged(OskMemoryAllocator* allocator,
                                                    uint64_t size_bytes, uint32_t alignment,
                                                    int32_t heap_type, int32_t flags,
                                                    OskDeviceBufferHandle* buffer);
  friend OskError OskQuarnDeleteDeviceBuffer(OskDeviceBufferHandle buffer);
  friend OskError OskQuarnDeleteDeviceBufferAsync(OskDeviceBufferHandle buffer,
                                                  OskDeviceHandle device);
  friend OskError OskQuarnGetDeviceBufferHostAddress(OskDeviceBufferHandle buffer,
                                                     void** host_address);
  friend OskError OskQuarnLockDeviceBuffer(OskDeviceBufferHandle buffer, void** host_address);
  friend OskError OskQuarnUnlockDeviceBuffer(OskDeviceBufferHandle buffer);

  OskDeviceBuffer();
  ~OskDeviceBuffer();

  // Allocates the object and its memory (malloc when `simple`, else from
  // `allocator`) and tracks it; the results of OskQuarnCreateDeviceBuffer*.
  static OskError Create(bool simple, OskMemoryAllocator* allocator, uint64_t size_bytes,
                         uint32_t alignment, int32_t heap_type, int32_t flags,
                         OskDeviceBufferHandle* buffer);

  int AllocateSimple(uint64_t size_bytes, int32_t flags);
  int AllocateManaged(OskMemoryAllocator* allocator, uint64_t size_bytes, uint32_t alignment,
                      int32_t heap_type, int32_t flags);
  // Unmaps and closes the shared descriptor: 0, or 1 when closing failed.
  int Release();
  void CheckNotActive(const char* operation);
  // Records the synchronous copy just timed by copy_timer_, when profiling;
  // `text` is followed by the size.
  void StopCopyTimer(int32_t event_type, const char* text);

  bool async_deleted_ = false;
  std::atomic<bool> locked_{false};
  void* vaddr_ = nullptr;
  int32_t share_fd_ = -1;
  CopyState host_to_device_copy_state_ = CopyState::kIdle;
  OskAbstractDevice* pending_device_ = nullptr;
  void* deferred_host_vaddr_ = nullptr;
  bool on_host_ = true;
  bool on_device_ = false;
  Timer copy_timer_;
  std::unique_ptr<osk_internal::DeviceBuffer> buffer_impl_;
  std::mutex mutex_;
};

namespace osk_internal {
// Device buffers made and not yet deleted, as the session tracks them.
size_t LiveDeviceBufferCount();
}  // namespace osk_internal

#endif  // HOST_SW_API_DEVICE_BUFFER_H_
