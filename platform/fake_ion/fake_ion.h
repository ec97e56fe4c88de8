// A fake ION allocator for "/dev/ion" over real descriptors (memfd buffers).
// It speaks either interface generation: the legacy one with handles
// (allocate, free, share, import, map, custom commands) or the modern one
// that hands out descriptors directly (allocate, heap query); a request of
// the other generation fails with ENOTTY, as on the kernel. An imported buffer keeps a
// duplicate of the shared descriptor; mapping it hands out another duplicate,
// which the caller owns and can mmap. Handles belong to the client descriptor
// that imported them and go away when it is closed, as ION's do.
//
// Whole-process runs load this library through the preload shim, which calls
// CalyraRegisterFakeDriver() to route "/dev/ion" to Instance().
#ifndef PLATFORM_FAKE_ION_FAKE_ION_H_
#define PLATFORM_FAKE_ION_FAKE_ION_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/device/device.h"

namespace fake_ion {

inline constexpr const char* kPath = "/dev/ion";
inline constexpr unsigned long kIocImport = 0xc0084905;
inline constexpr unsigned long kIocMap = 0xc0084902;
inline constexpr unsigned long kIocAllocLegacy = 0xc0204900;
inline constexpr unsigned long kIocAllocModern = 0xc0184900;
inline constexpr unsigned long kIocFree = 0xc0044901;
inline constexpr unsigned long kIocShare = 0xc0084904;
inline constexpr unsigned long kIocCustom = 0xc0104906;
inline constexpr unsigned long kIocHeapQuery = 0xc0184908;
// The one custom command the fake knows: cache synchronisation of a handle.
inline constexpr uint32_t kCustomCacheSync = 0x40084505;

// The kernel's ion_fd_data.
struct IonFdData {
  int32_t handle;
  int32_t fd;
};
static_assert(sizeof(IonFdData) == 8, "ion_fd_data is two 32-bit words");

class CALYRA_PLATFORM_EXPORT FakeIon : public platform::FakeDevice {
 public:
  FakeIon();
  FakeIon(const FakeIon&) = delete;
  FakeIon& operator=(const FakeIon&) = delete;

  int Open(int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Close(int fd) override;

  // Makes every later `request` fail with errno `error` (0 clears it).
  void SetFailure(unsigned long request, int error);
  // Makes the map request answer success with descriptor -1.
  void SetMapReturnsInvalidFd(bool on);
  // Makes the map request hand out a descriptor that cannot be mapped.
  void SetMapReturnsUnmappableFd(bool on);
  // Clears all injected errors.
  void ResetFailures();

  // Handles alive over all clients.
  int live_handles();

  // Switches between the legacy (default) and the modern interface.
  void SetModern(bool modern);
  // The records below keep the newest kMaxRecords values each. They are kept
  // when the fake is made while ANDROID_LOG_CAPTURE is "1" (as for every
  // registered test), or from the first ClearRecords on; otherwise nothing
  // is kept, so a long-running process stays in constant memory.
  static constexpr size_t kMaxRecords = 1 << 16;
  // Every request received, in order (also the failed ones).
  std::vector<unsigned long> requests();
  // The 64-bit words that custom cache commands pointed at, in order.
  std::vector<uint64_t> custom_words();
  // Empties both records and keeps them from now on.
  void ClearRecords();

  // The heaps the heap query reports: names "system" (type 0, id 25) and
  // "carveout" (type 2, id 8).
  static constexpr int kNumHeaps = 2;

 private:
  struct Client {
    int32_t next_handle = 1;
    std::map<int32_t, int> buffers;  // handle -> our duplicate of the buffer
  };
  int LegacyIoctl(Client* client, unsigned long request, void* arg);
  int ModernIoctl(unsigned long request, void* arg);

  std::mutex mu_;
  std::map<int, Client> clients_;  // by client descriptor
  std::map<unsigned long, int> failures_;
  bool invalid_map_fd_ = false;
  bool unmappable_map_fd_ = false;
  bool modern_ = false;
  bool recording_;
  std::deque<unsigned long> requests_;
  std::deque<uint64_t> custom_words_;
};

// The process-wide instance that CalyraRegisterFakeDriver() registers.
CALYRA_PLATFORM_EXPORT FakeIon& Instance();

}  // namespace fake_ion

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver();

#endif  // PLATFORM_FAKE_ION_FAKE_ION_H_
