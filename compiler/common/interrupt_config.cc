/*
 * Keeps the list of interrupts a job waits for and the record of those that arrived, each paired
 * with bit masks so that membership tests need no search. The wait list is filled first and then
 * frozen, after which its identity can be read. Arrivals are appended to a full list, a current
 * list and, when STPs are configured, an STP list that carries the STP id.
 */
#include "compiler/common/interrupt_config.h"

#include <algorithm>
#include <atomic>

#include "base/logging.h"

namespace osk_hal {
namespace {
// Atomic so that objects constructed on different threads draw different ids. A copied
// WaitInterrupts keeps the id of its source, since only the default constructor draws one.
std::atomic<uint64_t> next_wait_id{1};
}  // namespace

WaitInterrupts::WaitInterrupts() : id_(next_wait_id.fetch_add(1)) {}

void WaitInterrupts::AddWaitInterrupt(int32_t interrupt_id, int32_t required, bool priority) {
  CHECK(!initialized_);
  // The mask doubles as the duplicate test, so it must be read before the new bit is set below.
  CHECK_EQ(0, interrupts_mask_ & InterruptIdToMask(interrupt_id))
      << "AddWaitInterrupt called for already added interrupt id: " << interrupt_id;
  wait_list_.push_back({interrupt_id, required, priority});
  interrupts_mask_ |= InterruptIdToMask(interrupt_id);
  // An entry with required 0 is still listed and in the full mask, but a wait on the required mask
  // does not depend on it.
  if (required > 0) required_interrupts_mask_ |= InterruptIdToMask(interrupt_id);
}

void WaitInterrupts::AddWaitStpInterrupt(int32_t stp_id, int32_t required) {
  AddWaitInterrupt(CHECK_NOTNULL(interrupt_desc_)->GetStpInterruptId(stp_id), required, true);
}

void WaitInterrupts::AddWaitMipiInputInterrupt(int32_t mipi_index) {
  // MIPI waits are entered as required; input has priority set and output does not.
  AddWaitInterrupt(CHECK_NOTNULL(interrupt_desc_)->GetMipiInputInterruptId(mipi_index), 1, true);
}

void WaitInterrupts::AddWaitMipiOutputInterrupt(int32_t mipi_index) {
  AddWaitInterrupt(CHECK_NOTNULL(interrupt_desc_)->GetMipiOutputInterruptId(mipi_index), 1, false);
}

uint64_t WaitInterrupts::id() const {
  CHECK(initialized_);
  return id_;
}

bool TriggeredInterrupts::IsStpInterrupt(int32_t interrupt_id) const {
  // Without a description no interrupt counts as STP, so the null test must come first.
  return interrupt_desc_ != nullptr && interrupt_desc_->get_interrupt_type(interrupt_id) ==
                                           common::hardware::IpuInterruptType::STP_INTERRUPT;
}

void TriggeredInterrupts::AddInterrupt(int32_t interrupt_id, uint64_t timestamp, int32_t error,
                                       uint16_t payload) {
  const Interrupt record{interrupt_id, timestamp, error, payload};
  interrupts_.push_back(record);
  current_interrupts_.push_back(record);
  // IsStpInterrupt has already ruled out a null description when the id is converted below.
  if (num_stps_ != 0 && IsStpInterrupt(interrupt_id)) {
    stp_interrupts_.push_back({interrupt_desc_->StpIdFromInterruptId(interrupt_id), record});
  }
  current_interrupts_mask_ |= InterruptIdToMask(interrupt_id);
  interrupts_mask_ |= InterruptIdToMask(interrupt_id);
}

void TriggeredInterrupts::RemoveInterrupt(int32_t interrupt_id) {
  // The mask decides whether the id has arrived; the list searches below tolerate finding no
  // record.
  CHECK_NE(0, interrupts_mask_ & InterruptIdToMask(interrupt_id));
  auto same_id = [interrupt_id](const Interrupt& i) { return i.interrupt_id == interrupt_id; };
  auto it = std::find_if(interrupts_.begin(), interrupts_.end(), same_id);
  if (it != interrupts_.end()) interrupts_.erase(it);
  current_interrupts_mask_ &= ~InterruptIdToMask(interrupt_id);
  interrupts_mask_ &= ~InterruptIdToMask(interrupt_id);
  if (IsStpInterrupt(interrupt_id)) {
    auto st = std::find_if(stp_interrupts_.begin(), stp_interrupts_.end(),
                           [&](const StpInterrupt& s) { return same_id(s.interrupt); });
    if (st != stp_interrupts_.end()) stp_interrupts_.erase(st);
  }
}

void TriggeredInterrupts::Reset() {
  remaining_time_ = absl::ZeroDuration();
  interrupts_.clear();
  stp_interrupts_.clear();
  current_interrupts_.clear();
  // The masks must be cleared with the lists, or HasInterrupt and ContainsAll would still report
  // earlier arrivals.
  current_interrupts_mask_ = 0;
  interrupts_mask_ = 0;
}

void TriggeredInterrupts::LogInterruptTimestamps() const {
  for (const Interrupt& i : interrupts_) {
    // STP records are left to the second loop, which adds the STP id; otherwise they would be
    // logged twice. With an STP count of 0 that list stays empty, so they are logged here.
    if (num_stps_ != 0 && IsStpInterrupt(i.interrupt_id)) continue;
    LOG(INFO) << "Interrupt Id: " << i.interrupt_id << " Timestamp (ns): " << i.timestamp
              << " Error: " << i.error << " Payload: " << i.payload;
  }
  for (const StpInterrupt& s : stp_interrupts_) {
    LOG(INFO) << "STP Id: " << s.stp_id << " (Interrupt Id: " << s.interrupt.interrupt_id << ")"
              << " Timestamp (ns): " << s.interrupt.timestamp << " Error: " << s.interrupt.error
              << " Payload: " << s.interrupt.payload;
  }
}

const std::vector<TriggeredInterrupts::StpInterrupt>& TriggeredInterrupts::stp_interrupts() const {
  // With a count of 0 AddInterrupt files nothing in this list, so an empty result would not mean
  // that no STP interrupt arrived.
  CHECK_GT(num_stps_, 0);
  return stp_interrupts_;
}

}  // namespace osk_hal
