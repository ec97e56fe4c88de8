/*
 * Checks how BuildIpuDescription turns a configuration record into an IPU description: interrupt
 * bases, NoC kind and size, stencil processor limits, MIPI layout and the fatal checks. Tests
 * start from a built-in variant or from a default record with a few fields changed, pass it
 * through the Build helper and compare the result with literal numbers. Those numbers depend on
 * the defaults and variant rows, so a change there can fail tests here. The last test covers
 * copying a finished description.
 */
#include "hardware/config/build_ipu_description.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hardware/config/builtin_hardware_config.h"

namespace hardware {
namespace {

// Each call uses a new description because the builder appends to the MIPI lists. A null
// `settings` is replaced by a local record, so the builder gets a valid pointer even when the test
// ignores the compiler settings.
IpuDescription Build(const RuntimeHardwareConfig& config,
                     RuntimeCompilerConfig* settings = nullptr) {
  RuntimeCompilerConfig ignored;
  IpuDescription d;
  BuildIpuDescription(config, settings ? settings : &ignored, &d);
  return d;
}

// The bases follow from adding up unit counts. For id 6, 16 DMA channels put the stencil
// processors at 16; 8 of those put BIF at 24 and MMU at 25; the MIPI inputs start at 26, their 3 x
// 4 streams put the outputs at 38, and 2 output streams end the range at 40.
struct InterruptLayout {
  int32_t id;
  // Both MIPI bases are 0, not the next free number, for a variant without MIPI.
  int32_t num_ids, stp_base, bif_base, mmu_base, mipi_in_base, mipi_out_base;
  // Equals the larger of the stencil processor count plus one and the line buffer pool count: id 9
  // has 12 and 13, giving 13, and id 16 has 12 and 14, giving 14.
  int32_t noc_nodes;
  bool mesh;
};

// Interrupt bases and NoC size of every built-in id, before the driver's
// counts are written over the configuration.
TEST(BuildIpuDescriptionTest, BuiltinIdsTable) {
  const InterruptLayout cases[] = {
      {3, 6, 2, 4, 5, 0, 0, 3, false},
      // 2 DMA channels, 2 STPs, one input stream, one output stream.
      {5, 8, 2, 4, 5, 6, 7, 3, false},
      // The worked example: 16 channels, 8 STPs, default MIPI lists.
      {6, 40, 16, 24, 25, 26, 38, 9, false},
      {7, 12, 2, 10, 11, 0, 0, 9, false},
      {8, 46, 16, 24, 25, 26, 38, 9, true},
      {9, 44, 16, 28, 29, 30, 42, 13, true},
      {11, 48, 32, 46, 47, 0, 0, 16, true},
      {12, 52, 16, 30, 31, 32, 44, 16, true},
      {13, 36, 32, 34, 35, 0, 0, 3, true},
      {15, 34, 16, 18, 19, 20, 32, 3, false},
      {16, 46, 32, 44, 45, 0, 0, 14, true},
  };
  for (const InterruptLayout& e : cases) {
    SCOPED_TRACE("hardware id " + std::to_string(e.id));
    const IpuDescription d = Build(BuiltinHardwareConfig(e.id));
    const common::hardware::InterruptDescription& irq = d.interrupt_desc;
    EXPECT_EQ(irq.num_interrupt_ids, e.num_ids);
    EXPECT_EQ(irq.dma_channel_interrupt_base, 0);
    EXPECT_EQ(irq.stp_interrupt_base, e.stp_base);
    EXPECT_EQ(irq.bif_interrupt_base, e.bif_base);
    EXPECT_EQ(irq.mmu_interrupt_base, e.mmu_base);
    EXPECT_EQ(irq.mipi_input_interrupt_base, e.mipi_in_base);
    EXPECT_EQ(irq.mipi_output_interrupt_base, e.mipi_out_base);
    EXPECT_EQ(d.noc_desc->num_noc_nodes_, e.noc_nodes);
    EXPECT_EQ(dynamic_cast<const WideMeshNocDescription*>(d.noc_desc.get()) != nullptr, e.mesh);
    EXPECT_EQ(d.noc_desc->clockwise_ids().size(), 2u * e.noc_nodes + 1);
  }
}

TEST(BuildIpuDescriptionTest, CopiesUnitLimits) {
  RuntimeCompilerConfig settings;
  const IpuDescription d = Build(BuiltinHardwareConfig(16), &settings);
  EXPECT_EQ(settings.linebuffer_latency, 12);
  EXPECT_EQ(settings.osk_api_translator_config, kTranslatorQuillbank);
  EXPECT_EQ(d.hardware_id, 16);
  EXPECT_EQ(d.isa_version, kIsaQuillbank);
  EXPECT_EQ(d.stp_desc.isa_version_, kIsaQuillbank);
  EXPECT_EQ(d.hardware_version_major, 3);
  EXPECT_EQ(d.num_stencil_processors, 12);
  EXPECT_EQ(d.num_line_buffer_pools, 14);
  EXPECT_EQ(d.clock_period_ps, 1250);
  EXPECT_EQ(d.num_interrupts, 60);
  EXPECT_TRUE(d.has_jqs);
  EXPECT_EQ(d.stp_desc.linebuffer_latency_, 12);
  EXPECT_EQ(d.stp_desc.simd_width_, 16);
  EXPECT_EQ(d.stp_desc.lanes_per_group_, 8);
  EXPECT_EQ(d.stp_desc.GetSheetWidth(true), 20);
  EXPECT_EQ(d.stp_desc.GetSheetHeight(false), 16);
  EXPECT_EQ(d.stp_desc.request_throttle_window_, 2);
  EXPECT_FLOAT_EQ(d.stp_desc.request_throttle_rate_, 0.5f);
  EXPECT_EQ(d.stp_desc.sheet_request_delay_, 29);
  EXPECT_TRUE(d.stp_desc.flip_scale_supported_);
  EXPECT_EQ(d.stp_desc.vote_delay_cycles_, 6);
  EXPECT_EQ(d.stp_desc.reserved_, 5);
  const std::vector<int64_t> storage(d.stp_desc.storage_class_sizes_.begin(),
                                     d.stp_desc.storage_class_sizes_.end());
  EXPECT_EQ(storage,
            (std::vector<int64_t>{0, 6, 4, 10, 14, 14, 0, 0, 0, 8, 64, 1024, 0, 64, 8, 0, 0}));
  EXPECT_EQ(d.lbp_desc.max_num_line_buffers, 8);
  EXPECT_EQ(d.lbp_desc.max_num_line_buffer_channels, 256);
  EXPECT_EQ(d.lbp_desc.size_kbytes, 256);
  EXPECT_EQ(d.dma_desc.num_channels, 32);
  EXPECT_EQ(d.dma_desc.reserved, 64);
  EXPECT_EQ(d.dma_desc.max_noc_outstanding, 8);
  EXPECT_EQ(d.dma_desc.mipi_input_noc_outstanding, 8);
  EXPECT_EQ(d.dma_desc.default_retry_interval, 100);
  EXPECT_TRUE(d.dma_desc.lbp_spanning_supported);
  EXPECT_FALSE(d.dma_desc.aligned_offsets);
  // No MIPI: the description keeps its empty lists.
  EXPECT_TRUE(d.mipi_desc.input_interfaces.empty());
  // The record still holds 16384 here, but without has_mipi the MIPI limits are not copied.
  EXPECT_EQ(d.mipi_desc.max_row_length_pixels, 0);
}

TEST(BuildIpuDescriptionTest, NocKindAndNodeCount) {
  struct Case {
    std::string type;
    int32_t stps, lbps;
    bool mesh;
    int32_t nodes;
  };
  // Only the exact string "wide_mesh" selects the mesh; a trailing space or a capital letter gives
  // the other kind without an error. For the node count, 3 processors and 1 pool give 4, while 3
  // and 9 give 9.
  const Case cases[] = {
      {"wide_mesh", 8, 9, true, 9}, {"ring", 2, 2, false, 3},       {"simple", 14, 16, false, 16},
      {"", 1, 1, false, 2},         {"wide_mesh ", 3, 1, false, 4}, {"Wide_mesh", 3, 9, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type '" + c.type + "'");
    RuntimeHardwareConfig config;
    config.noc_config.type = c.type;
    config.num_stencil_processors = c.stps;
    config.num_line_buffer_pools = c.lbps;
    const IpuDescription d = Build(config);
    EXPECT_EQ(dynamic_cast<const WideMeshNocDescription*>(d.noc_desc.get()) != nullptr, c.mesh);
    EXPECT_EQ(d.noc_desc->num_noc_nodes_, c.nodes);
  }
}

TEST(BuildIpuDescriptionTest, StpDerivedValues) {
  struct Case {
    float window;
    int32_t window_int;
    int32_t private_entries, halo_entries;
    int64_t non_halo;
  };
  // 2.5 and -0.5 show truncation towards zero, where rounding down would turn the second into -1.
  // Index 10 is total minus halo entries and may be negative, as in 32 - 64 = -32. In the last row
  // INT32_MIN - 1 wraps in 32 bits to INT32_MAX, although the expected field is 64 bits wide.
  const Case cases[] = {
      {2.5f, 2, 128, 64, 64},
      {-0.5f, 0, 32, 64, -32},
      {10.0f, 10, 0, 0, 0},
      // Values no int32 holds saturate instead of being undefined.
      {1e20f, INT32_MAX, INT32_MIN, 1, INT32_MAX},
  };
  for (const Case& c : cases) {
    RuntimeHardwareConfig config;
    config.stencil_processor_config.request_throttle_window = c.window;
    config.stencil_processor_config.private_memory_entries = c.private_entries;
    config.stencil_processor_config.private_memory_halo_entries = c.halo_entries;
    const IpuDescription d = Build(config);
    EXPECT_EQ(d.stp_desc.request_throttle_window_, c.window_int) << c.window;
    EXPECT_EQ(d.stp_desc.storage_class_sizes_[10], c.non_halo);
    EXPECT_EQ(d.stp_desc.storage_class_sizes_[13], c.halo_entries);
  }
}

TEST(BuildIpuDescriptionTest, MipiLayoutFromDefaults) {
  RuntimeHardwareConfig config;
  config.has_mipi = true;
  const IpuDescription d = Build(config);
  using M = MipiInterfaceDescription;
  // Each entry reads interface number, stream count, first stream and first DMA channel. Input 2
  // starts at stream 8 because inputs 0 and 1 take 4 each.
  EXPECT_EQ(d.mipi_desc.input_interfaces,
            (std::vector<M>{{0, 4, 0, 0}, {1, 4, 4, 4}, {2, 4, 8, 8}}));
  EXPECT_EQ(d.mipi_desc.output_interfaces, (std::vector<M>{{0, 1, 0, 14}, {1, 1, 1, 15}}));
  EXPECT_EQ(d.mipi_desc.max_row_length_pixels, 16384);
  EXPECT_EQ(d.mipi_desc.max_num_mipi_input_interfaces_active, 2);

  const IpuDescription shared = Build(BuiltinHardwareConfig(8));
  // With shared channels both outputs start at channel 12, while the stream numbers still run on
  // from 0 to 4.
  EXPECT_EQ(shared.mipi_desc.output_interfaces, (std::vector<M>{{0, 4, 0, 12}, {1, 4, 4, 12}}));
  EXPECT_TRUE(shared.mipi_desc.mipi_output_interfaces_share_dma_channels);

  const IpuDescription small = Build(BuiltinHardwareConfig(5));
  EXPECT_EQ(small.mipi_desc.input_interfaces, (std::vector<M>{{0, 1, 0, 0}}));
  EXPECT_EQ(small.mipi_desc.output_interfaces, (std::vector<M>{{0, 1, 0, 1}}));
}

TEST(BuildIpuDescriptionDeathTest, TooFewDmaChannelsForMipi) {
  // The driver reports fewer channels than the MIPI layout of id 5 needs.
  RuntimeHardwareConfig config = BuiltinHardwareConfig(5);
  // The single output stream uses channel 1 and so needs two channels; with one, the check
  // compares 1 > 1 and fails.
  config.dma_config.num_channels = 1;
  EXPECT_DEATH(
      Build(config),
      "Check failed: hw_cfg.dma_config.num_channels > std::max\\(max_input_dma_channel_id, "
      "max_output_dma_channel_id\\) \\(1 vs. 1\\)");
  // Shared outputs from channel 12 with 4 streams reach channel 15.
  config = BuiltinHardwareConfig(8);
  config.dma_config.num_channels = 15;
  EXPECT_DEATH(Build(config), "\\(15 vs. 15\\)");
  // Without MIPI the check is not made.
  config.has_mipi = false;
  EXPECT_EQ(Build(config).interrupt_desc.mipi_input_interrupt_base, 0);
}

TEST(BuildIpuDescriptionDeathTest, NegativeUnitCountsLeaveNoNocNode) {
  RuntimeHardwareConfig config;
  config.num_stencil_processors = -3;
  config.num_line_buffer_pools = -1;
  // The node count is the larger of -3 + 1 = -2 and -1, so -1 reaches the check.
  EXPECT_DEATH(Build(config), "Check failed: num_noc_nodes_ > 0 \\(-1 vs. 0\\)");
}

TEST(BuildIpuDescriptionTest, CopyClonesTheNoc) {
  const IpuDescription d = Build(BuiltinHardwareConfig(6));
  IpuDescription copy = d;
  // Stops the test if both descriptions hold the same NoC object, since the write below would then
  // alter the original too.
  ASSERT_NE(copy.noc_desc.get(), d.noc_desc.get());
  EXPECT_EQ(copy.noc_desc->num_noc_nodes_, 9);
  EXPECT_EQ(copy.noc_desc->GetNocPath(1, 2), d.noc_desc->GetNocPath(1, 2));
  copy.noc_desc->num_noc_nodes_ = 2;
  EXPECT_EQ(d.noc_desc->num_noc_nodes_, 9);
}

}  // namespace
}  // namespace hardware
