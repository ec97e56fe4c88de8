// A DMA service with the finish service's input slot table: a buffer created
// with buffer_id_path [n] goes into slot n (0-4). Stands in for the finish
// service in tests of the DMA channels.
#ifndef COMMON_END_POINT_TESTING_SLOT_TABLE_SERVICE_H_
#define COMMON_END_POINT_TESTING_SLOT_TABLE_SERVICE_H_

#include <array>
#include <mutex>
#include <vector>

#include "common/end_point/dma_service.h"

namespace mosaro_testing {

class SlotTableService : public mosaro::DmaService {
 public:
  static constexpr int kMaxInputBuffers = 5;

  mosaro::Status CheckBufferIdPath(const std::vector<int32_t>& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path.empty() || path[0] < 0 || path[0] >= kMaxInputBuffers) {
      return mosaro::ErrorStatus("Quarn invalid buffer id path");
    }
    if (slots_[path[0]] != 0) return mosaro::ErrorStatus("Quarn buffer slot taken");
    return mosaro::OkStatus();
  }

  mosaro::Status DispatchBufferHandle(int64_t handle, const std::vector<int32_t>& path) override {
    mosaro::Status checked = CheckBufferIdPath(path);
    if (!checked.Ok()) return checked;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[path[0]] = handle;
    ++dispatches_;
    return mosaro::OkStatus();
  }

  void ForgetBufferHandle(int64_t handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : slots_) {
      if (slot == handle) slot = 0;
    }
  }

  // The wire handle in slot `index`, 0 when empty.
  int64_t Slot(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[index];
  }
  int Dispatches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dispatches_;
  }

 private:
  std::mutex mutex_;
  std::array<int64_t, kMaxInputBuffers> slots_{};
  int dispatches_ = 0;
};

}  // namespace mosaro_testing

#endif  // COMMON_END_POINT_TESTING_SLOT_TABLE_SERVICE_H_
