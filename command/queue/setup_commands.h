// The bodies of the DMA and line-buffer setup commands, converted field by
// field from the host's configuration records. Enumerations are checked as
// the conversion reaches them, in record order: an out-of-range value is
// fatal, "Unreachable code " for the DMA record and "Unimplemented code " for
// the line-buffer record, so a bad record never yields a command.
#ifndef COMMAND_QUEUE_SETUP_COMMANDS_H_
#define COMMAND_QUEUE_SETUP_COMMANDS_H_

#include <stdint.h>

#include "command/proto/command.pb.h"
#include "compiler/common/linebuffer_config.h"
#include "hardware/hal/hal_interface.h"

namespace ipu {

// Fills `dma_setup` for channel `channel`. Terminals (0-3), layout (0-2),
// RGBA packing (0-2) and encoding (0-4) are sent as value + 1; swizzle 0 and 1
// as SWIZZLE_DISABLED and SWIZZLE_BIG_ENDIAN; the memory space (0-2) is
// checked and sent as MEMORY_SPACE_NONE; the abstract x bounds are the low 32
// bits of the padding region's left and right. The allocation fields come
// from process settings (false, 8, 4096), not from the record.
void FillDmaSetup(int32_t channel, const DmaChannelConfig& config, bool auto_start,
                  bool notify_on_done, CommandMessage::DmaSetup* dma_setup);

// Fills `lb_setup` for line buffer `line_buffer` of pool `pool`. Padding
// methods 0-4 are sent as value + 1; address modes 0 and 1 as
// ADDRESS_MODE_ABSTRACT and ADDRESS_MODE_PHYSICAL.
void FillLbSetup(int32_t pool, int32_t line_buffer, const LinebufferConfig& config,
                 CommandMessage::LbSetup* lb_setup);

}  // namespace ipu

#endif  // COMMAND_QUEUE_SETUP_COMMANDS_H_
