// DMA transfer records of both generations, the read-back, and real bytes
// moved DRAM -> line buffer -> DRAM through the fake.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <numeric>

#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"

namespace hardware {
namespace {

using namespace mosaro_driver;  // NOLINT
using testing::At;
using testing::FakeIpu;
using testing::Logged;

// A 16 x 4 image of 8-bit components in host memory.
struct HostImage {
  // Fills all 80 bytes with 0xEE while `desc` covers the first 64, so a write past the image shows
  // up as a changed guard byte. `desc` holds the address of this object's own bytes; a copied
  // HostImage would still point at the original's.
  HostImage() : bytes(16 * 4 + 16, 0xEE) {
    desc = MakeBufferDescription(16, 4, 1, 8);
    desc.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
    desc.base_address_ = reinterpret_cast<uintptr_t>(bytes.data());
  }
  std::vector<uint8_t> bytes;  // 64 bytes of image and 16 guard bytes.
  BufferDescription desc;
};

// A valid starting point that the tests then bend. Most neighbouring fields differ, for instance
// pool 1, line buffer 2 and pointer 3, so that swapped fields are noticed. length_in_bytes is left
// at its default, which the tests expect to mean the whole 64-byte image.
DmaChannelConfig Config(int32_t src, int32_t dst, const BufferDescription& desc) {
  DmaChannelConfig c;
  c.source_terminal = src;
  c.destination_terminal = dst;
  c.buffer_description = desc;
  c.linebuffer_address.pool_id = 1;
  c.linebuffer_address.lb_id = 2;
  c.linebuffer_address.ptr_id = 3;
  c.linebuffer_offset = {4, 8};
  c.image_offset = {8, 4};
  c.sheet_size = {16, 4};
  c.stripe_height = 4;
  c.noc_outstanding = 2;
  c.retry_interval = 100;
  c.noc_terminal_index = 9;
  return c;
}

// Matches HostImage: 16 x 4 pixels of one component, 64 bytes starting at `base` within the pool.
LinebufferConfig LineBufferAt(int32_t base) {
  LinebufferConfig lb;
  lb.image_width = 16;
  lb.image_height = 4;
  lb.num_components = 1;
  lb.fb_rows = 4;
  lb.fb_base_addr = base;
  return lb;
}

// Checks the raw bytes at fixed offsets instead of reading through the struct, so a change in the
// layout sent to the driver fails here even if the code still compiles.
TEST(HalDma, FirstGenerationDramToLineBufferRecord) {
  FakeIpu ipu(6);
  HostImage image;
  ASSERT_EQ(ipu.hal->AttachDmaBuffer(
                0, 5, Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_LBP, image.desc),
                false, true),
            0);
  auto r = ipu.Record(MO_SETUP_DMA_TRANSFER);
  ASSERT_EQ(r.size(), 136u);
  EXPECT_EQ(At<int32_t>(r, 0), 5);
  EXPECT_EQ(At<int32_t>(r, 4), DMA_DRAM_TO_LBP);
  // Width and height, the image offset {8, 4} and the row stride follow each other in four-byte
  // steps up to offset 32.
  EXPECT_EQ(At<int32_t>(r, 16), 16);
  EXPECT_EQ(At<int32_t>(r, 20), 4);
  EXPECT_EQ(At<int32_t>(r, 24), 8);
  EXPECT_EQ(At<int32_t>(r, 28), 4);
  EXPECT_EQ(At<int32_t>(r, 32), 16);
  EXPECT_EQ(At<uint8_t>(r, 40), 8);
  EXPECT_EQ(At<uint8_t>(r, 41), 1);
  EXPECT_EQ(At<uint8_t>(r, 42), 1);
  // The tiled flag; the tiled test expects 1 at the same offset.
  EXPECT_EQ(At<uint8_t>(r, 43), 0);
  // DRAM source at 48.
  EXPECT_EQ(At<int32_t>(r, 48), DRAM_USER_ADDRESS);
  EXPECT_EQ(At<uint64_t>(r, 56), image.desc.base_address_);
  // No length was given, so the full 16 * 4 = 64 bytes are sent.
  EXPECT_EQ(At<uint64_t>(r, 72), 64u);
  // Line-buffer destination at 80.
  const int32_t lbp[] = {1, 2, 3, 4, 8};
  // Pool, line buffer, pointer, then the offset: x = 4 lands at 92 and y = 8 at 96.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At<int32_t>(r, 80 + 4 * i), lbp[i]);
  const int32_t control[] = {16, 4, 4, 2, 100};
  // Sheet size, stripe height, outstanding requests and retry interval, with the interval of 100
  // at offset 128.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At<int32_t>(r, 112 + 4 * i), control[i]);
  EXPECT_EQ(At<uint8_t>(r, 132), 1);  // Notify.
  EXPECT_EQ(At<uint8_t>(r, 133), 0);  // Auto-start.
}

// Each endpoint takes 40 bytes in this record against 32 in the first generation. The destination
// therefore moves from 80 to 88, the control block from 112 to 128 and the two flags from 132 to
// 148.
TEST(HalDma, SecondGenerationCarriesSliceFieldsAndTerminal) {
  FakeIpu ipu(12);
  ASSERT_GE(ipu.setup->GetIpuDescription()->hardware_version_major, 2);
  HostImage image;
  DmaChannelConfig c = Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, image.desc);
  c.linebuffer_address.slice_id_width = 2;
  c.linebuffer_address.slice_id_lsb = 5;
  c.gather_mode = true;
  c.length_in_bytes = 32;
  // The transfer below starts on attach and reads from this line buffer, so it is set up first.
  ASSERT_EQ(ipu.hal->SetupLineBuffer(1, 2, LineBufferAt(0)), 0);
  ASSERT_EQ(ipu.hal->AttachDmaBuffer(0, 3, c, true, false), 0);
  auto r = ipu.Record(MO_SETUP_DMA_TRANSFER_V2);
  ASSERT_EQ(r.size(), 152u);
  EXPECT_EQ(At<int32_t>(r, 4), DMA_LBP_TO_DRAM);
  EXPECT_EQ(At<int32_t>(r, 48), 1);  // Line-buffer source.
  EXPECT_EQ(At<uint8_t>(r, 68), 1);  // Gather mode.
  // The terminal index 9, then the slice's low bit 5 and width 2: the fields that the
  // first-generation endpoint does not get.
  EXPECT_EQ(At<int32_t>(r, 72), 9);
  EXPECT_EQ(At<int32_t>(r, 76), 5);
  EXPECT_EQ(At<int32_t>(r, 80), 2);
  EXPECT_EQ(At<int32_t>(r, 88), DRAM_USER_ADDRESS);  // DRAM destination.
  EXPECT_EQ(At<uint64_t>(r, 112), 32u);              // The given length.
  EXPECT_EQ(At<int32_t>(r, 128), 16);
  // The flags are the reverse of the first-generation test, notify off and auto-start on, so a
  // swap of the two would be seen.
  EXPECT_EQ(At<uint8_t>(r, 148), 0);
  EXPECT_EQ(At<uint8_t>(r, 149), 1);
}

TEST(HalDma, ShareableBufferIsSentByDescriptorWithoutReadBack) {
  FakeIpu ipu(6);
  HostImage image;
  // base_address_ stays set, which shows that the shareable flag alone decides how the buffer is
  // sent.
  image.desc.shareable = true;
  image.desc.share_fd = 42;
  image.desc.share_offset = 4096;
  ASSERT_EQ(ipu.hal->AttachDmaBuffer(
                0, 1, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, image.desc),
                false, false),
            0);
  auto r = ipu.Record(MO_SETUP_DMA_TRANSFER);
  // The destination starts at 80, with the descriptor at 88 and the byte offset at 96.
  EXPECT_EQ(At<int32_t>(r, 80), DRAM_SHARED_FD);
  EXPECT_EQ(At<int32_t>(r, 88), 42);
  EXPECT_EQ(At<int64_t>(r, 96), 4096);
  // A second DRAM-bound attach on the channel is fine: nothing was registered.
  EXPECT_EQ(ipu.hal->AttachDmaBuffer(
                0, 1, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, image.desc),
                false, false),
            0);
}

TEST(HalDma, StpEndpointMemorySelectors) {
  FakeIpu ipu(6);
  HostImage image;
  struct {
    int32_t selector, memory_type, variant;
  } cases[] = {{0, 1, 0}, {4, 2, 0}, {8, 3, 0}, {12, 4, 0}, {16, 4, 1}};
  for (const auto& c : cases) {
    // Drops the previous case's record, so the one examined below belongs to this selector.
    ipu.fake.ClearJournal();
    DmaChannelConfig config =
        Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_STP, image.desc);
    config.linebuffer_offset = {64, c.selector};
    // Channel 0 can be attached again in each round because DRAM is the source here and no
    // read-back is registered.
    ASSERT_EQ(ipu.hal->AttachDmaBuffer(0, 0, config, false, false), 0);
    auto r = ipu.Record(MO_SETUP_DMA_TRANSFER);
    EXPECT_EQ(At<int32_t>(r, 4), DMA_DRAM_TO_STP);
    EXPECT_EQ(At<int32_t>(r, 80), c.memory_type) << c.selector;
    // The pool id 1 from Config arrives as the processor id, and the x offset 64 as the address.
    EXPECT_EQ(At<int32_t>(r, 84), 1);
    EXPECT_EQ(At<int32_t>(r, 88), 64);
    EXPECT_EQ(At<uint8_t>(r, 92), c.variant) << c.selector;
  }
}

TEST(HalDma, TiledDramWrites) {
  HostImage image;
  BufferDescription tiled = MakeBufferDescription(BUFFER_LAYOUT_TILED, 16, 4, 1, 8, 1);
  tiled.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  tiled.base_address_ = image.desc.base_address_;
  {
    FakeIpu ipu(6);
    EXPECT_EQ(
        ipu.hal->AttachDmaBuffer(
            0, 0, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, tiled), false, false),
        -EINVAL);
    EXPECT_TRUE(Logged("TILED_4x4 layout is not supported for DRAM writes\n", ANDROID_LOG_ERROR));
    // The refusal has to come before any ioctl, so the fake must have seen none.
    EXPECT_TRUE(ipu.fake.Journal().empty());
  }
  {
    FakeIpu ipu(12);  // Second generation, ISA 2.
    EXPECT_EQ(
        ipu.hal->AttachDmaBuffer(
            0, 0, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, tiled), false, false),
        0);
    // Offset 43 is the same in both generations because the image block lies before the endpoints.
    EXPECT_EQ(At<uint8_t>(ipu.Record(MO_SETUP_DMA_TRANSFER_V2), 43), 1);
  }
}

TEST(HalDma, BindAndUnbind) {
  FakeIpu ipu(6);
  ASSERT_EQ(ipu.hal->BindDmaChannelInterrupt(0, 4, 4), 0);
  auto r = ipu.Record(MO_BIND_DMA_INTERRUPT);
  EXPECT_EQ(At<uint32_t>(r, 0), 4u);
  EXPECT_EQ(At<int32_t>(r, 4), 4);
  EXPECT_EQ(ipu.hal->BindDmaChannelInterrupt(0, 4, -1), 0);
  // The second unbind finds nothing to remove and must still succeed, leaving only the warning.
  EXPECT_EQ(ipu.hal->BindDmaChannelInterrupt(0, 4, -1), 0);
  EXPECT_TRUE(Logged("dma4: no interrupt to unbind", ANDROID_LOG_WARN));
  // Here the driver does the refusing: its EINVAL, 22, comes back negated and appears in the log
  // as -22.
  EXPECT_EQ(ipu.hal->BindDmaChannelInterrupt(0, 4, 200), -EINVAL);
  EXPECT_TRUE(Logged("dma4: bind to int200 failed, error = -22", ANDROID_LOG_ERROR));
}

// Runs DRAM -> line buffer -> DRAM on channels 0 and 1 and waits for both.
TEST(HalDma, BytesTravelThroughALineBufferAndBack) {
  // Runs once per generation, so both record types have to move the same bytes.
  for (uint32_t id : {6u, 12u}) {
    FakeIpu ipu(id);
    IpuHardwareHal& hal = *ipu.hal;
    HostImage in, out;
    // The image gets 1 to 64, all different from the 0xEE in its guard bytes.
    std::iota(in.bytes.begin(), in.bytes.begin() + 64, 1);
    ASSERT_EQ(hal.SetupLineBuffer(1, 2, LineBufferAt(256)), 0);
    ASSERT_EQ(hal.BindDmaChannelInterrupt(0, 0, 0), 0);
    ASSERT_EQ(hal.BindDmaChannelInterrupt(0, 1, 1), 0);
    ASSERT_EQ(
        hal.AttachDmaBuffer(
            0, 0, Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_LBP, in.desc), true, true),
        0);
    ASSERT_EQ(hal.AttachDmaBuffer(
                  0, 1, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, out.desc),
                  false, true),
              0);
    // Channel 1 was attached without auto-start and is started only now, after channel 0 has
    // filled the line buffer it reads from.
    ASSERT_EQ(hal.StartDmaTransfer(0, 1), 0);
    size_t pool_size = 0;
    const uint8_t* pool = ipu.fake.LbpMemory(1, &pool_size);
    // The line buffer begins at 256, so the 64 image bytes occupy 256 to 319 of pool 1.
    EXPECT_EQ(std::vector<uint8_t>(pool + 256, pool + 320),
              std::vector<uint8_t>(in.bytes.begin(), in.bytes.begin() + 64));

    osk_hal::WaitInterrupts wait;
    wait.set_timeout(absl::Seconds(1));
    wait.AddWaitInterrupt(0, 1, false);
    wait.AddWaitInterrupt(1, 1, false);
    wait.set_initialized();
    osk_hal::TriggeredInterrupts triggered;
    ASSERT_EQ(hal.WaitForInterrupts(wait, &triggered), 0);
    // Bits 0 and 1 are the interrupts bound to channels 0 and 1.
    EXPECT_TRUE(triggered.ContainsAll(0x3));
    EXPECT_EQ(out.bytes, in.bytes);  // Guard bytes untouched on both sides.
    auto reads = ipu.fake.JournalOf(MO_READ_DMA_TRANSFER);
    // Just one read-back: channel 0 ends in a line buffer and registers nothing, while channel 1
    // ends in host memory.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(At<int32_t>(reads[0].record, 0), 1);
    EXPECT_EQ(At<uint64_t>(reads[0].record, 8), out.desc.base_address_);
    EXPECT_EQ(At<uint64_t>(reads[0].record, 16), 64u);
    // The channel is free for the next DRAM-bound transfer.
    EXPECT_EQ(hal.AttachDmaBuffer(
                  0, 1, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, out.desc),
                  false, true),
              0);
  }
}

TEST(HalDma, ALengthBeyondTheHostBufferIsBoundedByIt) {
  FakeIpu ipu(6);
  HostImage in, out;
  // Numbers the guard bytes too, so a transfer of more than 64 bytes would carry 65 and up into
  // the output.
  std::iota(in.bytes.begin(), in.bytes.end(), 1);
  ASSERT_EQ(ipu.hal->SetupLineBuffer(0, 0, LineBufferAt(0)), 0);
  DmaChannelConfig to_lb = Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_LBP, in.desc);
  to_lb.linebuffer_address.pool_id = 0;
  to_lb.linebuffer_address.lb_id = 0;
  to_lb.length_in_bytes = 80;  // The description holds 64.
  ASSERT_EQ(ipu.hal->AttachDmaBuffer(0, 0, to_lb, true, false), 0);
  DmaChannelConfig back = Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, out.desc);
  back.linebuffer_address = to_lb.linebuffer_address;
  // Far beyond the 64 bytes described, this time on the destination side, where the bound also
  // limits the read-back.
  back.length_in_bytes = 4096;
  ASSERT_EQ(ipu.hal->AttachDmaBuffer(0, 1, back, true, false), 0);
  // The length sits 24 bytes into a DRAM endpoint: at 72 for the source at 48, and at 104 for the
  // destination at 80.
  EXPECT_EQ(At<uint64_t>(ipu.fake.JournalOf(MO_SETUP_DMA_TRANSFER)[0].record, 72), 64u);
  EXPECT_EQ(At<uint64_t>(ipu.fake.JournalOf(MO_SETUP_DMA_TRANSFER)[1].record, 104), 64u);

  // No interrupt is added; the wait is used only for the read-back that comes with it.
  osk_hal::WaitInterrupts wait;
  wait.set_initialized();
  osk_hal::TriggeredInterrupts triggered;
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 64),
            std::vector<uint8_t>(in.bytes.begin(), in.bytes.begin() + 64));
  // The output's guard bytes keep their 0xEE, so neither the transfer nor the copy went past the
  // image.
  EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 64, out.bytes.end()),
            std::vector<uint8_t>(16, 0xEE));
}

// One attached transfer serves all three waits. Each failed pass must leave channel 2 registered,
// or the next wait would find nothing to do and the second injected error would never surface.
TEST(HalDma, ReadBackErrorsEndThePass) {
  FakeIpu ipu(6);
  HostImage out;
  ASSERT_EQ(ipu.hal->SetupLineBuffer(1, 2, LineBufferAt(0)), 0);
  ASSERT_EQ(
      ipu.hal->AttachDmaBuffer(
          0, 2, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, out.desc), true, false),
      0);
  osk_hal::WaitInterrupts wait;
  wait.set_initialized();
  osk_hal::TriggeredInterrupts triggered;
  ipu.fake.FailNext(MO_GET_DMA_TRANSFER_STATUS, EIO);
  EXPECT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), -EIO);
  EXPECT_TRUE(Logged("error getting status for dma channel_id 2 err = -5"));
  // The status query now works, so this pass gets as far as the read and fails there with EFAULT,
  // 14.
  ipu.fake.FailNext(MO_READ_DMA_TRANSFER, EFAULT);
  EXPECT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), -EFAULT);
  EXPECT_TRUE(Logged("error reading data for dma channel_id 2 err = -14"));
  // With no failure injected the same transfer is finally read back, without a new attach.
  EXPECT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
}

TEST(HalDmaDeathTest, ProgrammingErrors) {
  FakeIpu ipu(6);
  HostImage image;
  // Drops the result, since these calls are expected to die and not to return. EXPECT_DEATH runs
  // each one in a child process, so the HAL in this process is unchanged.
  auto attach = [&](DmaChannelConfig c) { ipu.hal->AttachDmaBuffer(0, 0, c, false, false); };
  EXPECT_DEATH(attach(Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_DRAM, image.desc)),
               "Unsupported DMA configuration");
  EXPECT_DEATH(attach(Config(DMA_CHANNEL_TERMINAL_STP, DMA_CHANNEL_TERMINAL_DRAM, image.desc)),
               "Unsupported DMA configuration");
  DmaChannelConfig c = Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_LBP, image.desc);
  c.linebuffer_address.slice_id_width = 1;
  EXPECT_DEATH(attach(c), "LBP spanning not supported for DMA");
  c = Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_STP, image.desc);
  // 2 is not among the accepted selectors 0, 4, 8, 12 and 16.
  c.linebuffer_offset.y = 2;
  EXPECT_DEATH(attach(c), "Invalid STP SRAM type");
  c = Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_LBP, image.desc);
  c.noc_outstanding = 100;
  EXPECT_DEATH(attach(c), "noc_outstanding <= ipu_desc_->dma_desc.max_noc_outstanding");
  c = Config(DMA_CHANNEL_TERMINAL_DRAM, DMA_CHANNEL_TERMINAL_LBP, image.desc);
  c.buffer_description.memory_space_ = BUFFER_MEMORY_SPACE_NONE;
  EXPECT_DEATH(attach(c), "Invalid memory space");
  EXPECT_DEATH(ipu.hal->StartDmaTransfer(1, 0), "dma_id == 0");
  // A DRAM-bound channel is registered until its data has been read back.
  ASSERT_EQ(ipu.hal->AttachDmaBuffer(
                0, 3, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, image.desc),
                false, false),
            0);
  EXPECT_DEATH(ipu.hal->AttachDmaBuffer(
                   0, 3, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, image.desc),
                   false, false),
               "dma_channels_\\[channel_id\\].buf == nullptr");
  // A channel reset abandons the transfer, and the channel can be attached
  // again; so after a DMA or IPU reset.
  for (int reset = 0; reset < 3; ++reset) {
    SCOPED_TRACE(reset);
    // Each round resets in a different way and then attaches again, so the next reset once more
    // finds a registered channel to abandon.
    ASSERT_EQ(reset == 0   ? ipu.hal->ResetDmaChannel(3)
              : reset == 1 ? ipu.hal->ResetDma()
                           : ipu.hal->ResetIpu(),
              0);
    EXPECT_EQ(ipu.hal->AttachDmaBuffer(
                  0, 3, Config(DMA_CHANNEL_TERMINAL_LBP, DMA_CHANNEL_TERMINAL_DRAM, image.desc),
                  false, false),
              0);
  }
}

}  // namespace
}  // namespace hardware
