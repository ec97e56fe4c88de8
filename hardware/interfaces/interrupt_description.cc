/*
 * Sorts an interrupt id into its kind by comparing it with the base ids held in the description,
 * then turns it into an index within that kind. The three id-to-index conversions first classify
 * the id through get_interrupt_type and subtract a base only once the kind matches. The printed
 * names feed the stream operator, which those kind checks use for their failure text.
 */
#include "hardware/interfaces/interrupt_description.h"

#include "base/logging.h"

namespace common {
namespace hardware {

const char* IpuInterruptTypeName(IpuInterruptType type) {
  switch (type) {
    case IpuInterruptType::DMA_CHANNEL_INTERRUPT:
      return "dma_channel_interrupt";
    case IpuInterruptType::STP_INTERRUPT:
      return "stp_interrupt";
    case IpuInterruptType::BIF_INTERRUPT:
      return "bif_interrupt";
    case IpuInterruptType::MMU_INTERRUPT:
      return "mmu_interrupt";
    case IpuInterruptType::MIPI_INPUT_INTERRUPT:
      return "mipi_input_interrupt";
    case IpuInterruptType::MIPI_OUTPUT_INTERRUPT:
      return "mipi_output_interrupt";
    case IpuInterruptType::UNKNOWN_INTERRUPT:
      break;
  }
  // Values with no case fall out of the switch to here, so the result is never null.
  return "Unknown interrupt";
}

std::ostream& operator<<(std::ostream& os, IpuInterruptType type) {
  return os << IpuInterruptTypeName(type);
}

// Each range ends where the next kind's base begins, so the bases must ascend for the answer to be
// right.
IpuInterruptType InterruptDescription::get_interrupt_type(int32_t interrupt_id) const {
  const int32_t num_interrupts = num_interrupt_ids;
  CHECK_GE(interrupt_id, 0);
  CHECK_LT(interrupt_id, num_interrupts);
  const int32_t id = interrupt_id;
  if (id >= dma_channel_interrupt_base && id < stp_interrupt_base) {
    return IpuInterruptType::DMA_CHANNEL_INTERRUPT;
  }
  if (id >= stp_interrupt_base && id < bif_interrupt_base) return IpuInterruptType::STP_INTERRUPT;
  if (id == bif_interrupt_base) return IpuInterruptType::BIF_INTERRUPT;
  if (id == mmu_interrupt_base) return IpuInterruptType::MMU_INTERRUPT;
  // Base 0 marks an absent kind and would otherwise accept leftover ids. With no output streams,
  // the inputs run up to num_interrupt_ids.
  if (mipi_input_interrupt_base != 0 && id >= mipi_input_interrupt_base &&
      id < (mipi_output_interrupt_base != 0 ? mipi_output_interrupt_base : num_interrupt_ids)) {
    return IpuInterruptType::MIPI_INPUT_INTERRUPT;
  }
  // No upper bound is needed, as the check on entry already limits the id.
  if (mipi_output_interrupt_base != 0 && id >= mipi_output_interrupt_base) {
    return IpuInterruptType::MIPI_OUTPUT_INTERRUPT;
  }
  return IpuInterruptType::UNKNOWN_INTERRUPT;
}

// The kinds print by name, which the generic comparison check cannot do for an
// enumeration; this builds the same text.
#define CHECK_INTERRUPT_KIND(expected, id)                                 \
  do {                                                                     \
    const IpuInterruptType actual = get_interrupt_type(id);                \
    CHECK_AS(actual == IpuInterruptType::expected,                         \
             "common::hardware::IpuInterruptType::" #expected              \
             " == get_interrupt_type(interrupt_id)")                       \
        << "(" << IpuInterruptType::expected << " vs. " << actual << ") "; \
  } while (0)

// Processors count from 1: with base 16, id 23 gives 23 - 16 + 1 = 8.
int32_t InterruptDescription::StpIdFromInterruptId(int32_t interrupt_id) const {
  CHECK_INTERRUPT_KIND(STP_INTERRUPT, interrupt_id);
  return interrupt_id - stp_interrupt_base + 1;
}

int32_t InterruptDescription::MipiInputFromInterruptId(int32_t interrupt_id) const {
  CHECK_INTERRUPT_KIND(MIPI_INPUT_INTERRUPT, interrupt_id);
  return interrupt_id - mipi_input_interrupt_base;
}

// Streams count from 0: with base 38, id 39 gives 1.
int32_t InterruptDescription::MipiOutputFromInterruptId(int32_t interrupt_id) const {
  CHECK_INTERRUPT_KIND(MIPI_OUTPUT_INTERRUPT, interrupt_id);
  return interrupt_id - mipi_output_interrupt_base;
}

#undef CHECK_INTERRUPT_KIND

}  // namespace hardware
}  // namespace common
