// A fake co-processor state manager for "/dev/kelm_sm": the four requests of
// the firmware loader over a 64 MiB update buffer backed by a memfd. Asking
// for the update buffer hands out a new duplicate of that memfd (the caller
// owns it; the fake ION allocator imports and maps it like an ION buffer).
// Posting records copies each image out of the buffer, so tests can read what
// the driver received.
//
// States (this fake's own choice): kStateIdle until a post succeeds, then
// kStateUpdated. Whole-process runs load this library through the preload
// shim, which calls CalyraRegisterFakeDriver() to route "/dev/kelm_sm" to
// Instance().
#ifndef PLATFORM_FAKE_KELM_FAKE_KELM_H_
#define PLATFORM_FAKE_KELM_FAKE_KELM_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device.h"

namespace fake_kelm {

inline constexpr const char* kPath = "/dev/kelm_sm";
inline constexpr unsigned long kIocGetState = 0x80085401;
inline constexpr unsigned long kIocGetUpdateBuf = 0x80085407;
inline constexpr unsigned long kIocPostUpdateBuf = 0x40085408;
inline constexpr unsigned long kIocGetFwVer = 0x80185409;
inline constexpr size_t kUpdateBufferSize = 0x4000000;
inline constexpr size_t kVersionBytes = 24;
inline constexpr int kSlots = 4;

inline constexpr int32_t kStateIdle = 1;
inline constexpr int32_t kStateUpdated = 2;

// One record of the posted table, as the driver reads it (64-bit layout).
struct UpdateRecord {
  uint32_t slot_type;
  uint32_t padding;
  uint64_t offset;
  uint64_t size;
};
static_assert(sizeof(UpdateRecord) == 24, "kelm_update_config is 24 bytes");

// What one successful post delivered: all four records as read, and the bytes
// of each record that has a non-zero size.
struct Post {
  UpdateRecord records[kSlots];
  std::vector<std::string> images;  // one per record with size > 0, in record order
};

class CALYRA_PLATFORM_EXPORT FakeKelm : public platform::FakeDevice {
 public:
  FakeKelm() = default;
  ~FakeKelm() override;
  FakeKelm(const FakeKelm&) = delete;
  FakeKelm& operator=(const FakeKelm&) = delete;

  int Open(int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Close(int fd) override;
  bool Present() override;

  // Makes every later `request` fail with errno `error` (0 clears it).
  void SetFailure(unsigned long request, int error);
  void set_present(bool present);
  void set_state(int32_t state);
  // Up to 24 bytes are reported; longer texts are cut.
  void set_firmware_version(const std::string& version);
  // Back to a new driver: idle, no posts, no failures, present.
  void Reset();

  std::vector<Post> posts();
  // Descriptors open on the node right now.
  int open_descriptors();

 private:
  int HandleLocked(unsigned long request, void* arg);
  int BufferLocked();  // the memfd, created on first use; -1 with errno on failure

  std::mutex mu_;
  std::map<unsigned long, int> failures_;
  bool present_ = true;
  int32_t state_ = kStateIdle;
  std::string version_ = "kelm-fake-1.0";
  int buffer_fd_ = -1;
  std::vector<Post> posts_;
  int opens_ = 0;
};

// The process-wide instance that CalyraRegisterFakeDriver() registers.
CALYRA_PLATFORM_EXPORT FakeKelm& Instance();

}  // namespace fake_kelm

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver();

#endif  // PLATFORM_FAKE_KELM_FAKE_KELM_H_
