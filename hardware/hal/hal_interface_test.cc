/*
 * Pins down when the DMA offset check aborts and when it lets a transfer through. A helper builds
 * a DRAM to line buffer transfer, and each case then changes the one property under test. Passing
 * cases are bare calls, since a failed check would end the test process.
 */
#include "hardware/hal/hal_interface.h"

#include "gtest/gtest.h"

namespace {

DmaChannelConfig Config(int32_t x, int32_t y, int64_t bits) {
  DmaChannelConfig c;
  c.source_terminal = DMA_CHANNEL_TERMINAL_DRAM;
  c.destination_terminal = DMA_CHANNEL_TERMINAL_LBP;
  c.buffer_description.bits_per_component_ = bits;
  c.image_offset = {x, y};
  return c;
}

TEST(CheckAlignment, ByteBoundaryAlways) {
  hardware::DmaDescription loose;
  loose.aligned_offsets = false;
  CheckAlignment(Config(6, 0, 8), loose);
  CheckAlignment(Config(2, 3, 8), loose);  // No NoC alignment asked for.
  EXPECT_DEATH(CheckAlignment(Config(3, 0, 12), loose),
               "\\(image_offset.x \\* buffer_description.bits_per_component_\\) % 8 == 0.*Image "
               "offset must align to byte boundary");
}

TEST(CheckAlignment, NocBlocksWhenAnyRuleAsksForThem) {
  hardware::DmaDescription aligned;
  hardware::DmaDescription loose;
  loose.aligned_offsets = false;
  // Relies on aligned_offsets being true by default: the same offset passes above once it is
  // false.
  EXPECT_DEATH(CheckAlignment(Config(2, 3, 8), aligned), "IsAlignedToNocWidth\\(image_offset.x\\)");
  CheckAlignment(Config(-4, 8, 8), aligned);
  DmaChannelConfig gather = Config(0, 2, 8);
  gather.gather_mode = true;
  EXPECT_DEATH(CheckAlignment(gather, loose), "IsAlignedToNocHeight\\(image_offset.y\\)");
  // The image offset is aligned here, so only the line buffer offset can cause the abort.
  DmaChannelConfig mipi = Config(0, 0, 8);
  mipi.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
  mipi.linebuffer_offset = {2, 0};
  EXPECT_DEATH(CheckAlignment(mipi, loose), "IsAlignedToNocWidth\\(linebuffer_offset.x\\)");
}

}  // namespace
