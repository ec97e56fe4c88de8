// What a job waits for on the IPU (WaitInterrupts) and what has arrived
// (TriggeredInterrupts). Interrupt ids are below 64; an id stands for the mask
// bit 1 << (id % 64). Neither class locks: both belong to the job that uses
// them. Misuse is a fatal check.
#ifndef COMPILER_COMMON_INTERRUPT_CONFIG_H_
#define COMPILER_COMMON_INTERRUPT_CONFIG_H_

#include <cstdint>
#include <vector>

#include "absl/time/time.h"
#include "hardware/interfaces/interrupt_description.h"

namespace osk_hal {

inline uint64_t InterruptIdToMask(int32_t interrupt_id) {
  return uint64_t{1} << (static_cast<uint32_t>(interrupt_id) % 64);
}

class WaitInterrupts {
 public:
  struct WaitInterrupt {
    int32_t interrupt_id;
    int32_t required;  // Above 0: the wait completes only once it arrived.
    bool priority;
  };

  // Takes the next identity of the process-wide counter (first 1).
  WaitInterrupts();

  void set_timeout(absl::Duration timeout) { timeout_ = timeout; }
  absl::Duration timeout() const { return timeout_; }
  // Not owned; needed only by the AddWait*Interrupt conversions.
  void set_interrupt_description(const common::hardware::InterruptDescription* desc) {
    interrupt_desc_ = desc;
  }

  // Appends one entry. Fatal once initialised and for an id added before.
  void AddWaitInterrupt(int32_t interrupt_id, int32_t required, bool priority);
  // Conversions through the interrupt description (which must be set).
  void AddWaitStpInterrupt(int32_t stp_id, int32_t required);
  void AddWaitMipiInputInterrupt(int32_t mipi_index);
  void AddWaitMipiOutputInterrupt(int32_t mipi_index);

  // Freezes the list; from then on the identity may be read.
  void set_initialized() { initialized_ = true; }
  bool initialized() const { return initialized_; }

  const std::vector<WaitInterrupt>& wait_interrupts() const { return wait_list_; }
  // Fatal "initialized_" while the list is still being filled.
  uint64_t id() const;
  uint64_t interrupts_mask() const { return interrupts_mask_; }
  uint64_t required_interrupts_mask() const { return required_interrupts_mask_; }

 private:
  absl::Duration timeout_;
  const common::hardware::InterruptDescription* interrupt_desc_ = nullptr;
  std::vector<WaitInterrupt> wait_list_;
  uint64_t id_;
  bool initialized_ = false;
  uint64_t interrupts_mask_ = 0;
  uint64_t required_interrupts_mask_ = 0;
};

class TriggeredInterrupts {
 public:
  struct Interrupt {
    int32_t interrupt_id;
    uint64_t timestamp;  // Nanoseconds.
    int32_t error;
    uint16_t payload;
  };
  struct StpInterrupt {
    int32_t stp_id;
    Interrupt interrupt;
  };

  TriggeredInterrupts() = default;
  // `desc` is not owned; with num_stps > 0 it must be set, and STP
  // interrupts are also kept in their own list.
  TriggeredInterrupts(const common::hardware::InterruptDescription* desc, int32_t num_stps)
      : interrupt_desc_(desc), num_stps_(num_stps) {}

  void set_remaining_time(absl::Duration remaining) { remaining_time_ = remaining; }
  absl::Duration remaining_time() const { return remaining_time_; }

  void AddInterrupt(int32_t interrupt_id, uint64_t timestamp, int32_t error, uint16_t payload);
  bool HasInterrupt(int32_t interrupt_id) const {
    return (interrupts_mask_ & InterruptIdToMask(interrupt_id)) != 0;
  }
  // Every bit of `mask` has arrived; true for an empty mask.
  bool ContainsAll(uint64_t mask) const { return (interrupts_mask_ & mask) == mask; }
  // Forgets the first record of a served interrupt; fatal when it has not arrived.
  void RemoveInterrupt(int32_t interrupt_id);
  // Forgets everything except the description and the STP count.
  void Reset();
  void LogInterruptTimestamps() const;

  const std::vector<Interrupt>& interrupts() const { return interrupts_; }
  // Fatal "num_stps_ > 0" without STPs.
  const std::vector<StpInterrupt>& stp_interrupts() const;
  std::vector<Interrupt>& current_interrupts() { return current_interrupts_; }
  uint64_t& current_interrupts_mask() { return current_interrupts_mask_; }
  uint64_t interrupts_mask() const { return interrupts_mask_; }

 private:
  bool IsStpInterrupt(int32_t interrupt_id) const;

  absl::Duration remaining_time_;
  std::vector<Interrupt> interrupts_;
  const common::hardware::InterruptDescription* interrupt_desc_ = nullptr;
  int32_t num_stps_ = 0;
  std::vector<StpInterrupt> stp_interrupts_;
  std::vector<Interrupt> current_interrupts_;
  uint64_t current_interrupts_mask_ = 0;
  uint64_t interrupts_mask_ = 0;
};

}  // namespace osk_hal

#endif  // COMPILER_COMMON_INTERRUPT_CONFIG_H_
