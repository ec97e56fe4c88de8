// A fake ION allocator for "/dev/ion": the import and map requests that the
// firmware loader makes, over real descriptors. An imported buffer keeps a
// duplicate of the shared descriptor; mapping it hands out another duplicate,
// which the caller owns and can mmap. Handles belong to the client descriptor
// that imported them and go away when it is closed, as ION's do.
//
// Whole-process runs load this library through the preload shim, which calls
// CalyraRegisterFakeDriver() to route "/dev/ion" to Instance().
#ifndef PLATFORM_FAKE_ION_FAKE_ION_H_
#define PLATFORM_FAKE_ION_FAKE_ION_H_

#include <stdint.h>

#include <map>
#include <mutex>

#include "platform/device/device.h"

namespace fake_ion {

inline constexpr const char* kPath = "/dev/ion";
inline constexpr unsigned long kIocImport = 0xc0084905;
inline constexpr unsigned long kIocMap = 0xc0084902;

// The kernel's ion_fd_data.
struct IonFdData {
  int32_t handle;
  int32_t fd;
};
static_assert(sizeof(IonFdData) == 8, "ion_fd_data is two 32-bit words");

class CALYRA_PLATFORM_EXPORT FakeIon : public platform::FakeDevice {
 public:
  FakeIon() = default;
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

 private:
  struct Client {
    int32_t next_handle = 1;
    std::map<int32_t, int> buffers;  // handle -> our duplicate of the buffer
  };

  std::mutex mu_;
  std::map<int, Client> clients_;  // by client descriptor
  std::map<unsigned long, int> failures_;
  bool invalid_map_fd_ = false;
  bool unmappable_map_fd_ = false;
};

// The process-wide instance that CalyraRegisterFakeDriver() registers.
CALYRA_PLATFORM_EXPORT FakeIon& Instance();

}  // namespace fake_ion

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver();

#endif  // PLATFORM_FAKE_ION_FAKE_ION_H_
