// What a job on the IPU waits for (WaitInterrupts) and what has arrived
// (TriggeredInterrupts). Neither locks: both belong to one job at a time.
#ifndef COMPILER_COMMON_INTERRUPT_CONFIG_H_
#define COMPILER_COMMON_INTERRUPT_CONFIG_H_

#include <cstdint>
#include <vector>

#include "absl/time/time.h"
#include "hardware/interfaces/interrupt_description.h"

namespace osk_hal {

// The mask bit of an interrupt id; needs 0 <= id < 64.
uint64_t InterruptIdToMask(int32_t interrupt_id);

class WaitInterrupts {
 public:
  struct Entry {
    int32_t interrupt_id;
    int32_t required;  // above 0: the wait is complete only once it arrived
    bool priority;
  };

  // Takes the next id of a process-wide counter (first 1).
  WaitInterrupts();

  // Adds one interrupt; fatal once initialized and for an id added before.
  void AddWaitInterrupt(int32_t interrupt_id, int32_t required, bool priority);
  // The id conversions need a description (not owned, set by the owner).
  void AddWaitStpInterrupt(int32_t stp_id, int32_t required);
  void AddWaitMipiInputInterrupt(int32_t mipi_input);
  void AddWaitMipiOutputInterrupt(int32_t mipi_output);

  // Freezes the list; the hardware layer may read it from then on.
  void set_initialized() { initialized_ = true; }
  bool initialized() const { return initialized_; }
  // Fatal while not initialized.
  uint64_t id() const;

  uint64_t interrupts_mask() const { return interrupts_mask_; }
  uint64_t required_interrupts_mask() const { return required_interrupts_mask_; }
  const std::vector<Entry>& wait_list() const { return wait_list_; }

  absl::Duration timeout = absl::ZeroDuration();
  const common::hardware::InterruptDescription* interrupt_description = nullptr;

 private:
  std::vector<Entry> wait_list_;
  uint64_t id_;
  bool initialized_ = false;
  uint64_t interrupts_mask_ = 0;
  uint64_t required_interrupts_mask_ = 0;
};

class TriggeredInterrupts {
 public:
  struct Interrupt {
    int32_t interrupt_id;
    uint64_t timestamp;  // nanoseconds
    int32_t error;
    uint16_t payload;
  };
  struct StpInterrupt {
    int32_t stp_id;
    Interrupt interrupt;
  };

  // Records one arrived interrupt; STP interrupts are also listed apart when
  // num_stps is not 0 (which needs the description).
  void AddInterrupt(int32_t interrupt_id, uint64_t timestamp, int32_t error, uint16_t payload);
  bool HasInterrupt(int32_t interrupt_id) const;
  // Every bit of `mask` has arrived; true for an empty mask.
  bool ContainsAll(uint64_t mask) const { return (interrupts_mask_ & mask) == mask; }
  // Forgets the first record of a served interrupt; fatal when it has not arrived.
  void RemoveInterrupt(int32_t interrupt_id);
  // Forgets everything but num_stps and the description.
  void Reset();
  // One INFO line per record.
  void LogInterruptTimestamps() const;

  // Fatal "num_stps_ > 0" without STPs.
  const std::vector<StpInterrupt>& stp_interrupts() const;
  const std::vector<Interrupt>& interrupts() const { return interrupts_; }
  std::vector<Interrupt>& current_interrupts() { return current_interrupts_; }
  uint64_t& current_interrupts_mask() { return current_interrupts_mask_; }
  uint64_t interrupts_mask() const { return interrupts_mask_; }

  void set_num_stps(int32_t num_stps) { num_stps_ = num_stps; }
  int32_t num_stps() const { return num_stps_; }

  absl::Duration remaining_time = absl::ZeroDuration();
  const common::hardware::InterruptDescription* interrupt_description = nullptr;

 private:
  bool IsStpInterrupt(int32_t interrupt_id) const;

  std::vector<Interrupt> interrupts_;
  int32_t num_stps_ = 0;
  std::vector<StpInterrupt> stp_interrupts_;
  std::vector<Interrupt> current_interrupts_;
  uint64_t current_interrupts_mask_ = 0;
  uint64_t interrupts_mask_ = 0;
};

}  // namespace osk_hal

#endif  // COMPILER_COMMON_INTERRUPT_CONFIG_H_
