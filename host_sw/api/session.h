// The process-wide session of the host API: the memory allocator handed to
// buffers that ask for the default one (made by GetSessionMemoryAllocator,
// memory_allocator.h, beside the other allocators), the command issuer that a remote
// allocator needs (nothing in the server installs one), and the set of live
// device buffers.
#ifndef HOST_SW_API_SESSION_H_
#define HOST_SW_API_SESSION_H_

#include <cstddef>
#include <mutex>
#include <unordered_set>

class OskDeviceBuffer;
class OskMemoryAllocator;

namespace ipu {
class CommandIssuerInterface;
}  // namespace ipu

class Session {
 public:
  // The one session, made on first use and never destroyed.
  static Session& Get();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command issuer; fatal ("Check failed: issuer_ ") when none is set.
  ipu::CommandIssuerInterface* issuer();
  // Installs the command issuer of remote allocators (not owned; null
  // removes it). Only tests install one.
  void set_issuer(ipu::CommandIssuerInterface* issuer) { issuer_ = issuer; }

  // A buffer enters the set when its creation succeeds and leaves it when it
  // is deleted; tracking a buffer twice, or untracking one that is not
  // there, is fatal.
  void TrackBuffer(OskDeviceBuffer* buffer);
  void UntrackBuffer(OskDeviceBuffer* buffer);
  size_t tracked_buffer_count();

 private:
  friend OskMemoryAllocator* GetSessionMemoryAllocator();

  Session() = default;

  // Created on first use by GetSessionMemoryAllocator (memory_allocator.h),
  // never freed.
  OskMemoryAllocator* mem_allocator_ = nullptr;
  ipu::CommandIssuerInterface* issuer_ = nullptr;
  std::unordered_set<OskDeviceBuffer*> osk_device_buffer_tracker_;
  std::mutex mutex_;
};

#endif  // HOST_SW_API_SESSION_H_
