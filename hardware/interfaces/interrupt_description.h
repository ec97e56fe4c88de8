// Where the interrupt ids of each kind begin, and conversions between an
// interrupt id and the (kind, index) it stands for. The ids are laid out
// without gaps: DMA channels from 0, stencil processors (numbered from 1),
// BIF, MMU, MIPI input streams, MIPI output streams.
#ifndef HARDWARE_INTERFACES_INTERRUPT_DESCRIPTION_H_
#define HARDWARE_INTERFACES_INTERRUPT_DESCRIPTION_H_

#include <cstdint>
#include <ostream>

namespace common {
namespace hardware {

enum class IpuInterruptType : int32_t {
  UNKNOWN_INTERRUPT = 0,
  DMA_CHANNEL_INTERRUPT = 1,
  STP_INTERRUPT = 2,
  BIF_INTERRUPT = 3,
  MMU_INTERRUPT = 4,
  MIPI_INPUT_INTERRUPT = 5,
  MIPI_OUTPUT_INTERRUPT = 6,
};

// "dma_channel_interrupt", "stp_interrupt", ...; "Unknown interrupt" for
// UNKNOWN_INTERRUPT and for any value outside the enumeration.
const char* IpuInterruptTypeName(IpuInterruptType type);
std::ostream& operator<<(std::ostream& os, IpuInterruptType type);

struct InterruptDescription {
  // The kind of `interrupt_id`; needs 0 <= interrupt_id < num_interrupt_ids.
  IpuInterruptType get_interrupt_type(int32_t interrupt_id) const;
  // The name job execution and the wait code use for the same classification.
  IpuInterruptType GetInterruptType(int32_t interrupt_id) const {
    return get_interrupt_type(interrupt_id);
  }

  // Id-to-index conversions; each needs an id of its own kind (fatal check
  // that prints both kinds by name otherwise).
  int32_t StpIdFromInterruptId(int32_t interrupt_id) const;
  int32_t MipiInputFromInterruptId(int32_t interrupt_id) const;
  int32_t MipiOutputFromInterruptId(int32_t interrupt_id) const;

  // Index-to-id conversions check nothing: an index past its kind's range
  // gives an id of another kind.
  int32_t GetStpInterruptId(int32_t stp_id) const { return stp_id + stp_interrupt_base - 1; }
  int32_t GetDmaChannelInterruptId(int32_t channel) const {
    return channel + dma_channel_interrupt_base;
  }
  int32_t GetMipiInputInterruptId(int32_t stream) const {
    return stream + mipi_input_interrupt_base;
  }
  int32_t GetMipiOutputInterruptId(int32_t stream) const {
    return stream + mipi_output_interrupt_base;
  }

  int32_t num_interrupt_ids = 0;
  int32_t dma_channel_interrupt_base = 0;
  // Id of stencil processor 1.
  int32_t stp_interrupt_base = 0;
  int32_t bif_interrupt_base = 0;
  int32_t mmu_interrupt_base = 0;
  // 0 when the IPU has no MIPI input (output) stream.
  int32_t mipi_input_interrupt_base = 0;
  int32_t mipi_output_interrupt_base = 0;
};

}  // namespace hardware
}  // namespace common

#endif  // HARDWARE_INTERFACES_INTERRUPT_DESCRIPTION_H_
