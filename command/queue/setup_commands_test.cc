/*
 * Checks what the setup conversion puts on the wire. Fully filled DMA and line-buffer records go
 * through a command queue to a fake issuer, and the message captured there is serialised, decoded
 * to text and compared whole, so a dropped or an extra field shows up. Direct calls to the fill
 * functions cover the low end of the enumeration mappings. Death tests then spoil one field at a
 * time, to show that a bad record ends the process while the command is still being created.
 */
#include "command/queue/setup_commands.h"

#include "command/queue/command_queue_impl.h"
#include "command/testing/fake_issuer.h"
#include "common/end_point/testing/protoc_decode.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using BufferDesc = CommandMessage::DmaSetup::BufferDesc;

// Every field read by the conversion, each with its own value.
DmaChannelConfig FullDmaConfig() {
  DmaChannelConfig c;
  c.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
  c.destination_terminal = DMA_CHANNEL_TERMINAL_STP;
  c.linebuffer_address.pool_id = 1;
  c.linebuffer_address.lb_id = 2;
  c.linebuffer_address.ptr_id = 3;
  c.linebuffer_address.slice_id_width = 4;
  c.linebuffer_address.slice_id_lsb = 5;
  c.linebuffer_address.padding.method = hardware::PERIODIC;  // not sent
  c.linebuffer_address.padding.value_or_period = 77;         // not sent
  // Only the first two numbers travel: left becomes x_abstract_min and right becomes
  // x_abstract_max. Top 88 and bottom 99 must not appear in the decoded text.
  c.linebuffer_address.padding.padding_region = base::ImageRegion(-6, 7, 88, 99);
  hardware::BufferDescription& d = c.buffer_description;
  d.width_ = 10;
  d.height_ = 11;
  d.planes_ = 12;
  d.components_per_plane_ = 13;
  d.layout_ = hardware::BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED;
  d.is_raw_packing_ = true;
  // Sent as value + 1, so 2 goes out as 3, which the decoded text names RGBA_PACKING_ARGB.
  d.rgba_packing_ = 2;
  d.encoding_ = hardware::BUFFER_ENCODING_ARGB2101010;
  // Needs more than 32 bits: 0x123456789 is 4886718345, so a conversion that narrowed the address
  // would change the expected text.
  d.base_address_ = 0x123456789;
  d.bits_per_component_ = 14;
  d.numeric_type_ = hardware::BUFFER_NUMERIC_TYPE_FLOAT;  // not sent
  d.pixelgroup_size_in_pixels_ = 15;
  d.pixelgroup_stride_in_bits_ = 16;
  d.row_stride_in_bytes_ = 17;
  d.plane_stride_in_bytes_ = 18;
  d.swizzle_ = 1;
  d.manually_configured = true;
  // This choice does not reach the message: it is checked, then sent as MEMORY_SPACE_NONE, and the
  // expected text has no memory_space line.
  d.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
  d.shareable = true;
  d.share_fd = 19;
  d.share_offset = 20;
  c.linebuffer_offset = {21, 22};
  c.image_offset = {23, 24};
  c.sheet_size = {25, 26};
  c.stripe_height = 27;
  c.gather_mode = true;
  // 2^40, printed as 1099511627776, which a 32-bit length could not hold.
  c.length_in_bytes = 1ll << 40;
  c.noc_outstanding = 28;
  c.retry_interval = 29;
  c.noc_terminal_index = 30;
  return c;
}

// The same idea for the line-buffer record: numbers run upward in field order, so two exchanged
// fields would change the decoded text.
LinebufferConfig FullLbConfig() {
  LinebufferConfig c;
  c.image_width = 1;
  c.image_height = 2;
  c.num_components = 3;
  c.image_offset = {4, 5, 6};
  c.num_consumers = 7;
  c.fb_rows = 8;
  c.num_reuse_rows = 9;
  c.fb_base_addr = 10;
  c.sb_enable = true;
  c.sb_rows = 11;
  c.sb_cols = 12;
  c.fb_offset = 13;
  c.sb_base_addr = 14;
  c.padding.method = hardware::MIRROR_IMAGE;
  c.padding.value_or_period = 15;
  // The line-buffer message carries all four bounds at full width. Right is 2^33 and must come out
  // as 8589934592, where the DMA conversion would keep only its low 32 bits.
  c.padding.padding_region = base::ImageRegion(-16, 1ll << 33, 18, 19);
  c.enable_chaining = true;
  c.addr_mode = 1;
  return c;
}

// The queue is given a raw pointer to the issuer. Members are destroyed in reverse order, so
// issuer_ must stay declared before queue_ to outlive it.
class SetupCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { queue_ = CreateCommandQueue(&issuer_); }

  // Issues the command and reads back the last message the issuer recorded. The expected text
  // therefore describes the serialised bytes, decoded against command.proto, rather than the
  // getters of a message in memory.
  std::string SentText(CommandQueueInterface::CommandPtr command) {
    command->Issue();
    // A copy, because the issuer's record is const. Its cmd_id is cleared since the issuer numbers
    // commands by itself, and the number is no part of the conversion.
    CommandMessage m = issuer_.enqueued().back();
    m.clear_cmd_id();
    return mosaro_testing::ProtocDecode("ipu.CommandMessage", m.SerializeAsString(),
                                        "command/proto/command.proto");
  }

  FakeIssuer issuer_;
  std::unique_ptr<CommandQueueInterface> queue_;
};

// The allocation lines, 8 and 4096, have no source in the record; they come from process settings.
// The padding method and its period 77 were filled in but are absent here, which shows that they
// are not sent.
TEST_F(SetupCommandsTest, DmaSetupFieldByField) {
  EXPECT_EQ(SentText(queue_->CreateDmaSetup(9, FullDmaConfig(), true, true)),
            R"(type: DMA_SETUP
dma_setup {
  chan_id: 9
  src_terminal: TERMINAL_MIPI
  dst_terminal: TERMINAL_STP
  lb_addr {
    base_pool: 1
    lb_id: 2
    ptr_id: 3
    slice_id_width: 4
    slice_id_lsb: 5
    x_abstract_min: -6
    x_abstract_max: 7
  }
  buf_desc {
    width: 10
    height: 11
    planes: 12
    components_per_plane: 13
    layout: LAYOUT_TILED_PLANE_INTERLEAVED
    is_raw_packing: true
    rgba_packing: RGBA_PACKING_ARGB
    encoding: ENCODING_ARGB2101010
    base_address: 4886718345
    bits_per_component: 14
    pixelgroup_size_in_pixels: 15
    pixelgroup_stride_in_bits: 16
    row_stride_in_bytes: 17
    plane_stride_in_bytes: 18
    swizzle: SWIZZLE_BIG_ENDIAN
    manually_configured: true
    shareable: true
    share_fd: 19
    share_offset_bytes: 20
    alloc_alignment: 8
    alloc_address_base: 4096
  }
  lb_offset {
    x: 21
    y: 22
  }
  image_offset {
    x: 23
    y: 24
  }
  sheet_size {
    x: 25
    y: 26
  }
  stripe_height: 27
  gather_mode: true
  length_in_bytes: 1099511627776
  noc_outstanding: 28
  retry_interval: 29
  noc_terminal_index: 30
  auto_start: true
  notify_on_done: true
}
)");
}

// The two leading arguments land in separate ids: pool 2 as lbp_id and line buffer 5 as lb_id.
TEST_F(SetupCommandsTest, LbSetupFieldByField) {
  EXPECT_EQ(SentText(queue_->CreateLbSetup(2, 5, FullLbConfig())), R"(type: LB_SETUP
lb_setup {
  lbp_id: 2
  lb_id: 5
  image_width: 1
  image_height: 2
  num_components: 3
  image_offset {
    x: 4
    y: 5
    z: 6
  }
  num_consumers: 7
  fb_rows: 8
  num_reuse_rows: 9
  fb_base_addr: 10
  sb_enable: true
  sb_rows: 11
  sb_cols: 12
  fb_offset: 13
  sb_base_addr: 14
  padding {
    method: METHOD_MIRROR
    value_or_period: 15
    region {
      left: -16
      right: 8589934592
      top: 18
      bottom: 19
    }
  }
  enable_chaining: true
  addr_mode: ADDRESS_MODE_PHYSICAL
}
)");
}

TEST(SetupConversionTest, LowestValuesOfEachMapping) {
  DmaChannelConfig config;  // a fresh record: DRAM to LBP, linear, flat
  config.source_terminal = DMA_CHANNEL_TERMINAL_LBP;
  // The low 32 bits of 2^32 + 5 are 5, so the expected x_abstract_min shows the upper half being
  // cut off.
  config.linebuffer_address.padding.padding_region.left = (1ll << 32) + 5;
  CommandMessage::DmaSetup dma;
  // Called without a queue, since nothing is issued and the filled message can be read directly.
  FillDmaSetup(0, config, false, false, &dma);
  EXPECT_EQ(dma.src_terminal(), CommandMessage::DmaSetup::TERMINAL_LBP);
  EXPECT_EQ(dma.dst_terminal(), CommandMessage::DmaSetup::TERMINAL_LBP);
  EXPECT_EQ(dma.lb_addr().x_abstract_min(), 5);
  EXPECT_EQ(dma.buf_desc().layout(), BufferDesc::LAYOUT_LINEAR);
  EXPECT_EQ(dma.buf_desc().rgba_packing(), BufferDesc::RGBA_PACKING_DISABLED);
  EXPECT_EQ(dma.buf_desc().encoding(), BufferDesc::ENCODING_FLAT);
  EXPECT_EQ(dma.buf_desc().swizzle(), BufferDesc::SWIZZLE_DISABLED);
  EXPECT_EQ(dma.buf_desc().memory_space(), BufferDesc::MEMORY_SPACE_NONE);
  EXPECT_FALSE(dma.buf_desc().alloc_host_dram());
  EXPECT_EQ(dma.buf_desc().alloc_alignment(), 8);
  EXPECT_EQ(dma.buf_desc().alloc_address_base(), 4096);

  LinebufferConfig lb;
  CommandMessage::LbSetup setup;
  FillLbSetup(0, 0, lb, &setup);
  EXPECT_EQ(setup.padding().method(), CommandMessage::LbSetup::Padding::METHOD_DONT);
  EXPECT_EQ(setup.addr_mode(), CommandMessage::LbSetup::ADDRESS_MODE_ABSTRACT);
  // A fresh padding region has -1 as its right bound, and the negative value must pass through
  // unchanged.
  EXPECT_EQ(setup.padding().region().right(), -1);
}

TEST(SetupConversionDeathTest, OutOfRangeValues) {
  FakeIssuer issuer;
  auto queue = CreateCommandQueue(&issuer);
  // A case changes one field of a fresh record, which ties the death to that field. The values lie
  // just outside the accepted ranges: terminals run from 0 to 3, so 4 and -1 miss at either end.
  // The lambdas capture nothing, which lets them convert to plain function pointers.
  const struct {
    const char* name;
    void (*spoil)(DmaChannelConfig*);
  } dma_cases[] = {
      {"destination terminal 4", [](DmaChannelConfig* c) { c->destination_terminal = 4; }},
      {"source terminal -1", [](DmaChannelConfig* c) { c->source_terminal = -1; }},
      {"layout 3",
       [](DmaChannelConfig* c) {
         c->buffer_description.layout_ = static_cast<hardware::BufferLayout>(3);
       }},
      {"rgba packing 3", [](DmaChannelConfig* c) { c->buffer_description.rgba_packing_ = 3; }},
      {"encoding 5",
       [](DmaChannelConfig* c) {
         c->buffer_description.encoding_ = static_cast<hardware::BufferEncoding>(5);
       }},
      {"swizzle 2", [](DmaChannelConfig* c) { c->buffer_description.swizzle_ = 2; }},
      {"memory space 3",
       [](DmaChannelConfig* c) {
         c->buffer_description.memory_space_ = static_cast<hardware::BufferMemorySpace>(3);
       }},
  };
  for (const auto& c : dma_cases) {
    DmaChannelConfig config;
    c.spoil(&config);
    // The command is never issued: the conversion has to stop during creation. The message is the
    // same for all the DMA cases, so the case name is what tells a failure apart.
    EXPECT_DEATH(queue->CreateDmaSetup(0, config, false, false), "Unreachable code ") << c.name;
  }
  // Address mode 2 is one past the last mapped value. The two padding methods are named
  // enumerators of the hardware layer, yet lie outside the 0-4 that the message can express.
  const struct {
    const char* name;
    void (*spoil)(LinebufferConfig*);
  } lb_cases[] = {
      {"address mode 2", [](LinebufferConfig* c) { c->addr_mode = 2; }},
      {"mirror interior",
       [](LinebufferConfig* c) { c->padding.method = hardware::MIRROR_INTERIOR; }},
      {"repeat image", [](LinebufferConfig* c) { c->padding.method = hardware::REPEAT_IMAGE; }},
  };
  for (const auto& c : lb_cases) {
    LinebufferConfig config;
    c.spoil(&config);
    EXPECT_DEATH(queue->CreateLbSetup(0, 0, config), "Unimplemented code ") << c.name;
  }
}

}  // namespace
}  // namespace ipu
