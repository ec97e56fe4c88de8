/*
 * Creates, maps, shares, copies and deletes the host-visible buffers whose words move to and from
 * the IPU. A handle comes out of Create with its memory already allocated, either from malloc or
 * from a memory allocator, and that memory object does the real mapping and copying. Around it,
 * each buffer keeps its mapped address, share descriptor, copy state and location flags, guarded
 * by its own mutex. A split host-to-device copy runs from idle through an optional deferred step
 * to active, and a successful wait brings it back to idle. The session tracks live buffers, and a
 * process-wide registry keeps two of them from claiming one mapped address.
 */
#include "host_sw/api/device_buffer.h"

#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string_view>

#include "base/commandlineflags.h"
#include "base/logging.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/device.h"
#include "host_sw/api/job_queue.h"
#include "host_sw/api/memory_allocator.h"
#include "host_sw/api/scoped_timer.h"
#include "host_sw/api/session.h"

// Matters only for simple buffers larger than kMaxMallocDeviceBufferBytes; a simple buffer of
// exactly that size still comes from malloc.
DEFINE_bool(ion_device_buffer_hack, true,
            "Hack to create ION buffers (for supported platforms) in "
            "OskQuarnCreateDeviceBufferSimple");
// Acts on managed creation only: Create then takes malloc memory and ignores the caller's
// allocator, alignment, heap type and flags.
DECLARE_bool(osk_force_malloc);

namespace {

// Mapped host addresses: an address is used by one buffer at a time. Made on
// first use and never freed, so that buffers freed at exit still find it.
std::mutex& RegistryMutex() {
  // Initialisation of a function-local static is thread-safe, so two threads making their first
  // mapping at once still get the same mutex.
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}
// Guarded by RegistryMutex(), as is its creation. The buffers in it are not owned.
std::map<void*, OskDeviceBuffer*>* mmapped_buffers = nullptr;

// Map calls this with the buffer's mutex_ held, so the lock order is buffer mutex first, registry
// mutex second. Code under the registry mutex must therefore not take a buffer's mutex, or two
// threads could deadlock.
void RegisterMappedBuffer(void* vaddr, OskDeviceBuffer* buffer) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (mmapped_buffers == nullptr) mmapped_buffers = new std::map<void*, OskDeviceBuffer*>();
  // May be end(). It is dereferenced only in the failure text below, which CHECK evaluates only
  // when the address was found.
  auto it = mmapped_buffers->find(vaddr);
  CHECK(mmapped_buffers->find(vaddr) == mmapped_buffers->end())
      << "Buffer already exists for vaddr: " << vaddr
      << " Existing buffer handle: " << static_cast<const void*>(it->second)
      << ", new buffer handle: " << static_cast<const void*>(buffer);
  mmapped_buffers->emplace(vaddr, buffer);
}

void UnregisterMappedBuffer(void* vaddr) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Making the map here as well lets an address that was never registered end in the CHECK text
  // below instead of a null dereference.
  if (mmapped_buffers == nullptr) mmapped_buffers = new std::map<void*, OskDeviceBuffer*>();
  CHECK(mmapped_buffers->find(vaddr) != mmapped_buffers->end())
      << "Could not find buffer for vaddr: " << vaddr;
  mmapped_buffers->erase(vaddr);
}

// Running numbers for the VLOG(2) lines, counted over all buffers. They are atomic because a copy
// holds only its own buffer's mutex, so copies of two buffers can count at the same time.
std::atomic<int32_t> g_copies_device_to_host{0};
std::atomic<int32_t> g_copies_host_to_device{0};

}  // namespace

OskDeviceBuffer::OskDeviceBuffer() = default;
OskDeviceBuffer::~OskDeviceBuffer() = default;

// Takes the memory from malloc. Any nonzero flag is refused before something is allocated, and a
// failed allocation comes back as OSK_OUT_OF_MEMORY, which the caller may retry.
int OskDeviceBuffer::AllocateSimple(uint64_t size_bytes, int32_t flags) {
  if (flags != 0) {
    LOG(ERROR) << "Invalid flag passed to OskQuarnCreateDeviceBufferSimple";
    return OSK_INVALID_ARGUMENT;
  }
  buffer_impl_.reset(new (std::nothrow) osk_internal::DeviceBufferMalloc());
  if (buffer_impl_ == nullptr || buffer_impl_->Allocate(size_bytes, 0) < 0) {
    LOG(WARNING) << "allocate DeviceBufferSimple failed; size: " << size_bytes
                 << " (Note: In async mode, retry allocation may succeed!)";
    return OSK_OUT_OF_MEMORY;
  }
  VLOG(1) << "Allocated device buffer: type " << buffer_impl_->TypeName() << ", handle "
          << static_cast<const void*>(this) << ", size " << size_bytes;
  return OSK_SUCCESS;
}

// Works in two steps: the allocator first makes an empty memory object of its own kind, which then
// allocates itself with the wanted alignment and heap. Failure of either step is reported as
// OSK_OUT_OF_MEMORY; a null allocator is fatal.
int OskDeviceBuffer::AllocateManaged(OskMemoryAllocator* memory_allocator, uint64_t size_bytes,
                                     uint32_t alignment, int32_t heap_type, int32_t flags) {
  CHECK(memory_allocator != nullptr);
  buffer_impl_ = memory_allocator->CreateUnallocatedDeviceBuffer();
  if (buffer_impl_ == nullptr) {
    LOG(ERROR) << "CreateUnallocatedDeviceBuffer failed";
    return OSK_OUT_OF_MEMORY;
  }
  if (buffer_impl_->AllocateAligned(size_bytes, alignment, heap_type, flags) < 0) {
    LOG(WARNING) << "allocate DeviceBufferManaged failed; size: " << size_bytes
                 << " (Note: In async mode, retry allocation may succeed!)";
    return OSK_OUT_OF_MEMORY;
  }
  VLOG(1) << "Allocated device buffer: type " << buffer_impl_->TypeName() << ", handle "
          << static_cast<const void*>(this) << ", size " << size_bytes;
  return OSK_SUCCESS;
}

// Common path of both creation entries; `simple` tells which one called. The new buffer belongs to
// the caller until one of the delete entries takes it. `*buffer` is written only on success, so
// after an error it still has its earlier value.
OskError OskDeviceBuffer::Create(bool simple, OskMemoryAllocator* allocator, uint64_t size_bytes,
                                 uint32_t alignment, int32_t heap_type, int32_t flags,
                                 OskDeviceBufferHandle* buffer) {
  OskDeviceBuffer* made = new (std::nothrow) OskDeviceBuffer();
  if (made == nullptr) {
    LOG(ERROR) << "new OskDeviceBuffer failed";
    return OSK_OUT_OF_MEMORY;
  }
  int err;
  if (simple) {
    // The caller's flags are not looked at on the ION path.
    err = size_bytes > kMaxMallocDeviceBufferBytes && FLAGS_ion_device_buffer_hack
              ? made->AllocateManaged(GetSessionMemoryAllocator(), size_bytes, 64, 0, 0)
              : made->AllocateSimple(size_bytes, flags);
  } else {
    // Passes 0 rather than the caller's flags, since AllocateSimple would refuse flags meant for a
    // managed heap.
    err = FLAGS_osk_force_malloc
              ? made->AllocateSimple(size_bytes, 0)
              : made->AllocateManaged(allocator, size_bytes, alignment, heap_type, flags);
  }
  // The buffer is not tracked by the session yet, so a plain delete is enough here.
  if (err != OSK_SUCCESS) {
    delete made;
    return err;
  }
  Session::Get().TrackBuffer(made);
  *buffer = made;
  return OSK_SUCCESS;
}

OskError OskQuarnCreateDeviceBufferSimple(uint64_t size_bytes, int32_t flags,
                                          OskDeviceBufferHandle* buffer) {
  return OskDeviceBuffer::Create(true, nullptr, size_bytes, 0, 0, flags, buffer);
}

OskError OskQuarnCreateDeviceBufferManaged(OskMemoryAllocator* allocator, uint64_t size_bytes,
                                           uint32_t alignment, int32_t heap_type, int32_t flags,
                                           OskDeviceBufferHandle* buffer) {
  return OskDeviceBuffer::Create(false, allocator, size_bytes, alignment, heap_type, flags, buffer);
}

// Gives back the mapping and the share descriptor but leaves the object itself to the caller.
// Deleting it in here would destroy mutex_ while the guard still holds it.
int OskDeviceBuffer::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The length has to be the one Map passed, which is also the memory object's full size.
  if (vaddr_ != nullptr) buffer_impl_->Unmap(buffer_impl_->GetSizeBytes(), &vaddr_);
  if (share_fd_ >= 0) {
    const int fd = share_fd_;
    // Cleared before the close, so that a failed close leaves no stale descriptor to be handed out
    // or closed again.
    share_fd_ = -1;
    if (buffer_impl_->CloseShareFd(fd) != 0) {
      LOG(ERROR) << "Closing shared file-descriptor for DeviceBuffer failed; "
                 << "errno: " << -errno;
      return OSK_FAILURE;
    }
  }
  return OSK_SUCCESS;
}

// Deletes at once on the calling thread, so no queued job may still use the memory. The handle is
// gone whatever the result: OSK_FAILURE means only that the share descriptor did not close.
OskError OskQuarnDeleteDeviceBuffer(OskDeviceBufferHandle buffer_handle) {
  CHECK(buffer_handle != nullptr);
  VLOG(1) << "Deleting device buffer: type " << buffer_handle->TypeName() << ", handle "
          << static_cast<const void*>(buffer_handle) << ", size " << buffer_handle->GetSizeBytes();
  CHECK(!buffer_handle->async_deleted_)
      << "Double deletion (after an earlier async delete); buffer: "
      << static_cast<const void*>(buffer_handle);
  // Must come before Release. Once unmapped, the address can be given to another buffer, whose Map
  // would die in RegisterMappedBuffer if the old entry were still there.
  if (buffer_handle->vaddr_ != nullptr) UnregisterMappedBuffer(buffer_handle->vaddr_);
  const int r = buffer_handle->Release();
  Session::Get().UntrackBuffer(buffer_handle);
  delete buffer_handle;
  return r;
}

// The result is that of queueing the deletion. The outcome of the release itself goes to the queue
// item, later and on the worker. The caller must not use the handle after this call.
OskError OskQuarnDeleteDeviceBufferAsync(OskDeviceBufferHandle buffer_handle,
                                         OskDeviceHandle device) {
  CHECK(buffer_handle != nullptr);
  CHECK(device != nullptr);
  VLOG(1) << "Deleting device buffer (async): type " << buffer_handle->TypeName() << ", handle "
          << static_cast<const void*>(buffer_handle) << ", size " << buffer_handle->GetSizeBytes();
  CHECK(!buffer_handle->async_deleted_)
      << "Double Async deletion; buffer: " << static_cast<const void*>(buffer_handle);
  // Set at once, while the object lives on in the queue, so that a second delete of either kind
  // made before the worker gets there is caught by its CHECK.
  buffer_handle->async_deleted_ = true;
  // The registry entry goes now although the memory stays mapped until the worker runs; until then
  // the system cannot give the address to another mapping.
  if (buffer_handle->vaddr_ != nullptr) UnregisterMappedBuffer(buffer_handle->vaddr_);
  Session::Get().UntrackBuffer(buffer_handle);
  // Freed on the worker after the jobs queued before it, which may still
  // use the memory.
  JobQueueItem item([buffer_handle](JobQueueItem*) {
    const int r = buffer_handle->Release();
    delete buffer_handle;
    return r;
  });
  return device->job_queue()->Enqueue(item);
}

// Only reads the address and never maps: the result is null, still with OSK_SUCCESS, until a lock
// or a host-to-device copy has mapped the buffer.
OskError OskQuarnGetDeviceBufferHostAddress(OskDeviceBufferHandle buffer_handle, void** vaddr) {
  CHECK(buffer_handle != nullptr);
  CHECK(vaddr != nullptr);
  *vaddr = buffer_handle->vaddr_;
  return OSK_SUCCESS;
}

// Maps the whole buffer on the first call and returns the same address on later ones, so the
// registry sees each mapping once. On failure `*host_address` is left unwritten. Takes mutex_, so
// callers must not hold it.
int OskDeviceBuffer::Map(void** host_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  CHECK(buffer_impl_) << "Can only mmap an already allocated buffer";
  if (vaddr_ != nullptr) {
    *host_address = vaddr_;
    return 0;
  }
  const int r = buffer_impl_->Map(buffer_impl_->GetSizeBytes(), &vaddr_);
  if (r >= 0) {
    *host_address = vaddr_;
    RegisterMappedBuffer(vaddr_, this);
  }
  return r;
}

// Map takes and drops the buffer's mutex itself, which is why the mutex is taken only after it;
// std::mutex is not recursive.
OskError OskQuarnLockDeviceBuffer(OskDeviceBufferHandle buffer, void** host_address) {
  CHECK(buffer != nullptr);
  if (buffer->Map(host_address) < 0) return OSK_FAILURE;
  std::lock_guard<std::mutex> lock(buffer->mutex_);
  buffer->locked_.store(true);
  return buffer->buffer_impl_->Lock() < 0 ? OSK_FAILURE : OSK_SUCCESS;
}

// Does not unmap: the host address stays mapped and registered until the buffer is deleted.
OskError OskQuarnUnlockDeviceBuffer(OskDeviceBufferHandle buffer) {
  CHECK(buffer != nullptr);
  std::lock_guard<std::mutex> lock(buffer->mutex_);
  buffer->locked_.store(false);
  return buffer->buffer_impl_->Unlock() < 0 ? OSK_FAILURE : OSK_SUCCESS;
}

// Both copy entries that take this structure CHECK for the default pattern, so filling it here
// first keeps them from a fatal exit.
OskError OskQuarnDefaultCopyDeviceBufferInfo(OskCopyDeviceBufferInfo* copy_info) {
  CHECK(copy_info != nullptr);
  copy_info->access_pattern_type = OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT;
  return OSK_SUCCESS;
}

// Blocking copy into `host_vaddr`, with mutex_ held throughout, so other locked operations on this
// buffer wait for it. The buffer counts as being on the host only after a result of 0; on_device_
// is left as it was.
int OskDeviceBuffer::CopyDeviceToHost(OskAbstractDevice* device, void* host_vaddr) {
  CHECK(device != nullptr);
  int r;
  int32_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = ++g_copies_device_to_host;
    copy_timer_.Start();
    r = buffer_impl_->CopyToHost(device, host_vaddr);
    StopCopyTimer(profiler::MosaroTimeslice::OSK_BUFFER_COPY_DEVICE_TO_HOST,
                  "Osk Buffer Copy Device-to-Host; size: ");
    if (r == 0) on_host_ = true;
  }
  VLOG(2) << "OskDeviceBuffer::CopyDeviceToHost #" << count << "; host_vaddr: " << host_vaddr
          << " size: " << GetSizeBytes();
  return r;
}

// Called with mutex_ held, which keeps copy_timer_ to one copy at a time. Both callers stop the
// timer before looking at the result, so failed copies reach the profile too.
void OskDeviceBuffer::StopCopyTimer(int32_t event_type, const char* text) {
  // The texts are built only for the profiler.
  if (!hardware::IsProfilerEnabled()) return;
  copy_timer_.Stop(event_type, text + std::to_string(buffer_impl_->GetSizeBytes()),
                   hardware::GetProfilerLogInfo(), false);
}

// Needs mutex_ held by the caller. A deferred copy passes; only a started one that has not been
// waited for is fatal.
void OskDeviceBuffer::CheckNotActive(const char* operation) {
  CHECK_NE(CopyState::kActive, host_to_device_copy_state_)
      << operation << " Buffer copy (from host-to-device) already active";
}

// Blocking copy that starts and waits in one call, so the asynchronous copy state is not moved. A
// null `host_vaddr` sends the buffer's own mapped memory.
int OskDeviceBuffer::CopyHostToDevice(void* host_vaddr, OskAbstractDevice* device) {
  CHECK(device != nullptr);
  void* own = nullptr;
  // Done before mutex_ is taken below, because Map locks it as well. The mapping is made even when
  // the caller gives another source address, and failing to map is fatal.
  const int err = Map(&own);
  CHECK_EQ(0, err);
  int r;
  int32_t count;
  void* src;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckNotActive("CopyHostToDevice");
    count = ++g_copies_host_to_device;
    copy_timer_.Start();
    src = host_vaddr != nullptr ? host_vaddr : own;
    r = buffer_impl_->StartCopyFromHost(src, device);
    // The wait is bounded at 1000 seconds, a little under 17 minutes, and is skipped when the
    // start failed.
    if (r == 0) r = buffer_impl_->WaitCopyFromHost(device, absl::Seconds(1000));
    StopCopyTimer(profiler::MosaroTimeslice::OSK_BUFFER_COPY_HOST_TO_DEVICE,
                  "Osk Buffer Copy Host-to-Device; size: ");
    if (r == 0) on_device_ = true;
  }
  VLOG(2) << "OskDeviceBuffer::CopyHostToDevice #" << count << "; host_vaddr: " << src
          << " size: " << GetSizeBytes();
  return r;
}

// Prepares the copy and remembers its source without starting it; CopyHostToDeviceAsync starts it
// later. A second deferral before that replaces the remembered address and device. The source
// memory must stay valid until the copy has been waited for.
int OskDeviceBuffer::CopyHostToDeviceDeferred(void* host_vaddr, OskAbstractDevice* device) {
  CHECK(device != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  CheckNotActive("CopyHostToDeviceDeferred");
  VLOG(2) << "CopyHostToDeviceDeferred"
          << "; host_vaddr: " << host_vaddr << " size: " << buffer_impl_->GetSizeBytes();
  const int r = buffer_impl_->PrepareCopyFromHost(host_vaddr, device);
  if (r == 0) {
    host_to_device_copy_state_ = CopyState::kDeferred;
    pending_device_ = device;
    deferred_host_vaddr_ = host_vaddr;
  }
  return r;
}

// Starts a copy, deferred earlier or new, and returns without waiting. After a deferral that
// stored an address, pass null here: giving an address in both calls is fatal. If the start fails,
// the state is unchanged, so a deferred copy stays deferred and can be started again.
int OskDeviceBuffer::CopyHostToDeviceAsync(void* host_vaddr, OskAbstractDevice* device) {
  CHECK(device != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  CheckNotActive("CopyHostToDeviceAsync");
  VLOG(2) << "CopyHostToDeviceAsync"
          << "; host_vaddr: " << host_vaddr << " size: " << buffer_impl_->GetSizeBytes();
  CHECK(deferred_host_vaddr_ == nullptr || host_vaddr == nullptr) << "Undefined behavior.";
  const int r = buffer_impl_->StartCopyFromHost(
      deferred_host_vaddr_ != nullptr ? deferred_host_vaddr_ : host_vaddr, device);
  if (r == 0) {
    host_to_device_copy_state_ = CopyState::kActive;
    pending_device_ = device;
  }
  return r;
}

// With no copy pending, returns 0 at once without looking at `device`. Otherwise the device must
// be the one the copy was deferred or started on. On a time-out or error nothing is cleared, so
// the wait can be repeated; until one succeeds, an active copy makes another host-to-device copy
// fatal.
int OskDeviceBuffer::CopyHostToDeviceWait(OskAbstractDevice* device, absl::Duration timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (host_to_device_copy_state_ == CopyState::kIdle) return 0;
  CHECK_EQ(pending_device_, device) << "CopyHostToDeviceWait"
                                    << " CopyHostToDevice; defer/enqueue and wait are on different "
                                       "devices";
  const int r = buffer_impl_->WaitCopyFromHost(device, timeout);
  if (r == 0) {
    host_to_device_copy_state_ = CopyState::kIdle;
    pending_device_ = nullptr;
    // Must be reset, or the next CopyHostToDeviceAsync would take this old address for its source,
    // or die if it was given a new one.
    deferred_host_vaddr_ = nullptr;
    on_device_ = true;
  }
  return r;
}

// False once the copy has been started, as the state is then active. Asking with another device
// while a copy is pending is fatal.
bool OskDeviceBuffer::HasDeferredCopyHostToDevice(OskAbstractDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  CHECK(!pending_device_ || (pending_device_ == device))
      << "HasDeferredCopyHostToDevice"
      << ": pending_device is different from input device";
  return host_to_device_copy_state_ == CopyState::kDeferred;
}

OskError OskQuarnCopyDeviceBufferToHostVaddr(OskDeviceHandle device,
                                             const OskCopyDeviceBufferInfo* copy_info,
                                             OskDeviceBufferHandle buffer, void* host_address) {
  ScopedTimer timer(profiler::MosaroTimeslice::AP_READ);
  CHECK_EQ(OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT, copy_info->access_pattern_type);
  return buffer->CopyDeviceToHost(device, host_address) < 0 ? OSK_FAILURE : OSK_SUCCESS;
}

// Only the preparation happens here; no data is sent until the copy is started.
OskError OskQuarnCopyDeviceBufferFromHostVaddrDeferred(OskDeviceHandle device,
                                                       const OskCopyDeviceBufferInfo* copy_info,
                                                       void* host_address,
                                                       OskDeviceBufferHandle buffer) {
  CHECK_EQ(OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT, copy_info->access_pattern_type);
  return buffer->CopyHostToDeviceDeferred(host_address, device) < 0 ? OSK_FAILURE : OSK_SUCCESS;
}

// Marks the device as the sole holder of the current contents. IsOnDevice(true) then holds until a
// successful CopyDeviceToHost sets on_host_; after that IsOnDevice(false) is still true but
// IsOnDevice(true) is not.
void OskDeviceBuffer::SetOnDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  on_host_ = false;
  on_device_ = true;
}

void OskDeviceBuffer::ClearLocation() {
  std::lock_guard<std::mutex> lock(mutex_);
  on_host_ = false;
  on_device_ = false;
}

bool OskDeviceBuffer::IsOnDevice(bool exclusive) {
  std::lock_guard<std::mutex> lock(mutex_);
  return exclusive ? on_device_ && !on_host_ : on_device_;
}

// Takes no lock, so it can be called with or without mutex_ held. It needs the memory object,
// which every buffer handed out by Create has.
uint64_t OskDeviceBuffer::GetSizeBytes() const { return buffer_impl_->GetSizeBytes(); }

std::string OskDeviceBuffer::TypeName() const { return buffer_impl_->TypeName(); }

// The descriptor is made on the first call and cached, so later calls give the same number. It
// stays the buffer's and is closed by Release, so callers must not close it. 0 is a valid
// descriptor; a negative share_fd_ means none yet.
int OskDeviceBuffer::GetShareFd(int* fd) {
  CHECK(buffer_impl_) << "Can only share an already allocated buffer";
  std::lock_guard<std::mutex> lock(mutex_);
  if (share_fd_ >= 0) {
    *fd = share_fd_;
    return 0;
  }
  const int r = buffer_impl_->GetShareFd(&share_fd_);
  if (r >= 0) *fd = share_fd_;
  return r;
}

bool OskDeviceBuffer::TryGetShareFd(int* fd) { return GetShareFd(fd) < 0; }

bool OskDeviceBuffer::TryGetShareFd(OskDeviceBufferHandle handle, int* fd) {
  CHECK(handle != nullptr);
  return handle->TryGetShareFd(fd);
}

// Hashes every byte through the host mapping, so the cost grows with the size, and an unmapped
// buffer is fatal. std::hash promises equal values only within one run of a program, so do not
// store the result.
uint64_t OskDeviceBuffer::ContentHash() {
  std::lock_guard<std::mutex> lock(mutex_);
  CHECK(buffer_impl_) << "Can only hash an already allocated buffer";
  CHECK(vaddr_) << "OskDeviceBuffer: " << static_cast<const void*>(this)
                << "was not mmap'd;  cannot create a hash value of its contents";
  return std::hash<std::string_view>{}(
      std::string_view(static_cast<const char*>(vaddr_), buffer_impl_->GetSizeBytes()));
}

// Must not be called with mutex_ held, since ContentHash takes it.
std::string OskDeviceBuffer::DebugString(bool dump_contents) {
  std::ostringstream os;
  const uint64_t size = GetSizeBytes();
  os << "Buffer Handle=" << static_cast<const void*>(this) << " size_bytes=" << size
     << " host_vaddress=" << vaddr_ << " locked=" << IsLocked() << " on_device=" << on_device_
     << " on_host=" << on_host_;
  // An unmapped buffer has nothing to hash; the field is left out.
  if (vaddr_ != nullptr) os << " hash=" << ContentHash();
  if (dump_contents) {
    if (vaddr_ != nullptr) {
      os << " Hex contents:";
      const uint8_t* bytes = static_cast<const uint8_t*>(vaddr_);
      char text[8];
      for (uint64_t i = 0; i < size; ++i) {
        // Starts a new row every 24 bytes: a buffer of 50 bytes prints rows of 24, 24 and 2.
        if (i % 24 == 0) os << "\n  ";
        // Each byte takes three characters, padded with a space and not a zero: 5 prints as " 5 "
        // and 255 as "ff ".
        snprintf(text, sizeof(text), "%2x ", bytes[i]);
        os << text;
      }
    } else {
      os << " Cannot dump contents of unallocated/un-mapped buffer";
    }
  }
  return os.str();
}

namespace osk_internal {
// Counts buffers created and not yet deleted. One given to the asynchronous delete drops out at
// that call, even while its memory waits in the job queue.
size_t LiveDeviceBufferCount() { return Session::Get().tracked_buffer_count(); }
}  // namespace osk_internal

// The public entries of osk_api.h that forward to the functions above.

OskError OskCreateDeviceBufferSimple(uint64_t size_bytes, int32_t flags,
                                     OskDeviceBufferHandle* buffer) {
  return OskQuarnCreateDeviceBufferSimple(size_bytes, flags, buffer);
}

OskError OskDeleteDeviceBuffer(OskDeviceBufferHandle buffer) {
  return OskQuarnDeleteDeviceBuffer(buffer);
}

OskError OskGetDeviceBufferHostAddress(OskDeviceBufferHandle buffer, void** host_address) {
  return OskQuarnGetDeviceBufferHostAddress(buffer, host_address);
}

OskError OskLockDeviceBuffer(OskDeviceBufferHandle buffer, void** host_address) {
  return OskQuarnLockDeviceBuffer(buffer, host_address);
}

OskError OskUnlockDeviceBuffer(OskDeviceBufferHandle buffer) {
  return OskQuarnUnlockDeviceBuffer(buffer);
}

OskError OskDefaultCopyDeviceBufferInfo(OskCopyDeviceBufferInfo* copy_info) {
  return OskQuarnDefaultCopyDeviceBufferInfo(copy_info);
}

OskError OskDeleteDeviceBufferAsync(OskDeviceBufferHandle buffer, OskDeviceHandle device) {
  return OskQuarnDeleteDeviceBufferAsync(buffer, device);
}

OskError OskCopyDeviceBufferToHostVaddr(OskDeviceHandle device,
                                        const OskCopyDeviceBufferInfo* copy_info,
                                        OskDeviceBufferHandle buffer, void* host_address) {
  return OskQuarnCopyDeviceBufferToHostVaddr(device, copy_info, buffer, host_address);
}

OskError OskCopyDeviceBufferFromHostVaddrDeferred(OskDeviceHandle device,
                                                  const OskCopyDeviceBufferInfo* copy_info,
                                                  void* host_address,
                                                  OskDeviceBufferHandle buffer) {
  return OskQuarnCopyDeviceBufferFromHostVaddrDeferred(device, copy_info, host_address, buffer);
}
