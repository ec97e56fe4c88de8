/*
 * Rejects DMA offsets that the hardware cannot move, and supplies two small conversions for memory
 * transfers. The alignment check depends on both the transfer and the DMA description, and it
 * aborts instead of returning an error. The conversions only map values and keep no state.
 */
#include "hardware/hal/hal_interface.h"

#include "base/logging.h"

namespace {
// The network on chip moves blocks of 4 x 4 elements.
constexpr int32_t kNocBlockWidth = 4;
constexpr int32_t kNocBlockHeight = 4;
// Negative multiples pass too: -4 % 4 is 0, while -3 % 4 is -3 and fails.
bool IsAlignedToNocWidth(int32_t v) { return v % kNocBlockWidth == 0; }
bool IsAlignedToNocHeight(int32_t v) { return v % kNocBlockHeight == 0; }
}  // namespace

void CheckAlignment(const DmaChannelConfig& dma_channel_config,
                    const hardware::DmaDescription& dma_desc) {
  const DmaChannelConfig& c = dma_channel_config;
  // One matching condition is enough to require block alignment of both offsets, even when the
  // description does not ask for it.
  const bool strict = dma_desc.aligned_offsets ||
                      c.buffer_description.layout_ == hardware::BUFFER_LAYOUT_TILED ||
                      c.gather_mode || c.source_terminal == 3 || c.source_terminal == 4 ||
                      c.destination_terminal == 3 || c.destination_terminal == 4;
  const Int2& image_offset = c.image_offset;
  const Int2& linebuffer_offset = c.linebuffer_offset;
  if (strict) {
    CHECK(IsAlignedToNocWidth(image_offset.x));
    CHECK(IsAlignedToNocHeight(image_offset.y));
    CHECK(IsAlignedToNocWidth(linebuffer_offset.x));
    CHECK(IsAlignedToNocHeight(linebuffer_offset.y));
  }
  const hardware::BufferDescription& buffer_description = c.buffer_description;
  // Applies in loose mode too. With 12-bit components, x = 2 gives 24 bits and passes; x = 3 gives
  // 36, remainder 4, and aborts.
  CHECK_EQ((image_offset.x * buffer_description.bits_per_component_) % 8, 0)
      << "Image offset must align to byte boundary";
}

int32_t MemoryEntrySizeInBytes(IpuMemoryType type) {
  return type == STP_INSTRUCTION_MEMORY ? 1 : 2;
}

DramBuffer MakeDramBuffer(const hardware::BufferDescription& desc) {
  DramBuffer b;
  b.dram_type = desc.memory_space_ == hardware::BUFFER_MEMORY_SPACE_HOST ? HOST_DRAM : DEVICE_DRAM;
  b.address = desc.GetBaseAddressAsPointer();
  return b;
}
