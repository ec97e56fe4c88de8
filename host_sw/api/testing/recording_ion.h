// The fake ION allocator with a record of the heap-id masks and flags of its
// allocation requests, for tests of the host API's ION buffers.
#ifndef HOST_SW_API_TESTING_RECORDING_ION_H_
#define HOST_SW_API_TESTING_RECORDING_ION_H_

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fake_ion/fake_ion.h"

namespace osk_testing {

class RecordingIon : public fake_ion::FakeIon {
 public:
  struct Allocation {
    uint32_t heap_id_mask;
    uint32_t flags;
  };

  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (arg != nullptr &&
        (request == fake_ion::kIocAllocLegacy || request == fake_ion::kIocAllocModern)) {
      // Legacy: length, alignment, mask, flags; modern: length, mask, flags.
      const uint8_t* r = static_cast<const uint8_t*>(arg);
      const size_t at = request == fake_ion::kIocAllocLegacy ? 16 : 8;
      Allocation a;
      memcpy(&a.heap_id_mask, r + at, 4);
      memcpy(&a.flags, r + at + 4, 4);
      std::lock_guard<std::mutex> lock(mu_);
      allocations_.push_back(a);
    }
    const int r = FakeIon::Ioctl(fd, request, arg);
    if (r == 0 && request == fake_ion::kIocHeapQuery && first_heap_id_ >= 0) {
      // The query: count, reserved, address of the 52-byte heap records.
      uint64_t address;
      memcpy(&address, static_cast<uint8_t*>(arg) + 8, 8);
      if (address != 0) {
        const uint32_t id = static_cast<uint32_t>(first_heap_id_);
        memcpy(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)) + 36, &id, 4);
      }
    }
    return r;
  }

  // Makes the heap query report `id` for the first heap ("system", type 0).
  void SetFirstHeapId(int id) { first_heap_id_ = id; }

  std::vector<Allocation> allocations() {
    std::lock_guard<std::mutex> lock(mu_);
    return allocations_;
  }

 private:
  std::mutex mu_;
  std::vector<Allocation> allocations_;
  int first_heap_id_ = -1;
};

// The process-wide recording fake, routed from "/dev/ion" on first use (the
// session keeps its descriptor for the process's life). `modern` picks the
// interface generation; it must not change once the session has opened the
// device.
inline RecordingIon& InstallRecordingIon(bool modern) {
  static RecordingIon* const ion = new RecordingIon();
  ion->SetModern(modern);
  platform::RegisterFakeDevice(fake_ion::kPath, ion);
  return *ion;
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_RECORDING_ION_H_
