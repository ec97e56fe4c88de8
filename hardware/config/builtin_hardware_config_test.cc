/*
 * Checks the configuration returned for each supported id against a table kept in this test, so an
 * accidental edit to a variant row shows up as a difference. Values that follow a pattern across
 * ids are not in the table but worked out in the test from the id, NoC type or channel count.
 * Further checks cover values written alike for each id, a sample of untouched defaults, the MIPI
 * layouts and the fatal check for unknown ids. A new variant needs a row here and perhaps a change
 * to those patterns.
 */
#include "hardware/config/builtin_hardware_config.h"

#include <string>

#include "gtest/gtest.h"

namespace hardware {
namespace {

// Rows are filled by position, so the field order must match the columns below.
struct Expected {
  int32_t id;
  int32_t stps, lbps;
  const char* noc;
  int32_t dma_channels;
  int32_t clock;
  // The rows give these as plain numbers, not enum names, so renumbering an enum makes the test
  // fail. For id 3, `0, 1, 4, 6` reads as ISA 0, line buffer pool version 1, translator 4 and
  // latency 6.
  int32_t isa, lbp_version, translator, latency;
  int32_t major, minor, increment;
  bool mipi, jqs;
  int32_t lbp_kib, lb_channels, fb_rows, sheet_delay;
  bool sg_span, dma_span, aligned;
  int32_t interrupts;
  int32_t dram_burst, dram_latency, dram_requests;
  int64_t memory_base;
};

// clang-format off
const Expected kExpected[] = {
  {3,   2,  3, "ring",      2, 10000, 0, 1, 4,  6, 0, 0, 0, false, false, 128,   6,  255,  0, false, false, true,  48,   64, 128, 128, 0x20000000},
  {5,   2,  3, "ring",      2, 10000, 0, 1, 3,  6, 0, 0, 0, true,  false, 512,   6,  255,  0, false, false, true,  48,   64, 128, 128, 0x20000000},
  {6,   8,  9, "ring",     16,  2346, 0, 0, 4, 12, 0, 0, 0, true,  false, 128, 256, 4095, 29, false, false, true,  48,   64,  85,  20, 0x20000000},
  {7,   8,  9, "ring",      2, 10000, 0, 1, 4,  6, 0, 0, 0, false, false, 512,   6,  255,  0, false, false, true,  48,   64, 128, 128, 0x20000000},
  {8,   8,  9, "wide_mesh",16,  1666, 1, 0, 6, 12, 1, 0, 0, true,  false, 256, 256, 4095, 29, false, false, true,  48,   32,  88,  40, 0x20000000},
  {9,  12, 13, "wide_mesh",16,  1666, 1, 1, 4, 12, 1, 0, 0, true,  false, 128, 256, 4095,  5, false, false, true,  48,   64,  88,  20, 0x20000000},
  {10,  8,  9, "wide_mesh",16,  1666, 1, 1, 6, 12, 1, 0, 0, true,  false, 256, 256, 4095, 29, false, false, true,  48, 4096,  88,  40, 0x20000000},
  {11, 14, 16, "wide_mesh",32,  1388, 2, 1, 6, 12, 2, 1, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 119,  26, 0x20000000},
  {12, 14, 16, "wide_mesh",16,  1388, 2, 1, 6, 12, 2, 1, 0, true,  true,  256, 256, 4095, 29, false, false, false, 56,   64, 119,  26, 0x20000000},
  {13,  2,  3, "wide_mesh",32,  1388, 2, 1, 6, 12, 2, 1, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 119,  26, 0x20000000},
  {14,  8,  9, "wide_mesh",32,  1388, 2, 1, 6, 12, 2, 1, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 119,  26, 0x20000000},
  {15,  2,  3, "ring",     16,  2346, 0, 0, 4, 12, 0, 0, 0, true,  false, 128, 256, 4095, 29, false, false, true,  48,   64,  85,  20, 0x20000000},
  {16, 12, 14, "wide_mesh",32,  1250, 3, 1, 7, 12, 3, 0, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 273, 128, 0x80000000},
  {17, 12, 14, "wide_mesh",32,  1250, 3, 1, 7, 12, 3, 0, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 273, 128, 0x80000000},
  {18, 12, 14, "wide_mesh",32,  1250, 3, 1, 7, 12, 4, 0, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 273, 128, 0x80000000},
  {19, 12, 14, "wide_mesh",32,  1250, 3, 1, 7, 12, 5, 0, 0, false, true,  256, 256, 4095, 29, true,  true,  false, 60,   64, 273, 128, 0x80000000},
};
// clang-format on

TEST(BuiltinHardwareConfigTest, EveryIdMatchesItsVariant) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE("hardware id " + std::to_string(e.id));
    const RuntimeHardwareConfig c = BuiltinHardwareConfig(e.id);
    EXPECT_EQ(c.hardware_id, e.id);
    EXPECT_EQ(c.num_stencil_processors, e.stps);
    EXPECT_EQ(c.num_line_buffer_pools, e.lbps);
    EXPECT_EQ(c.noc_config.type, e.noc);
    EXPECT_EQ(c.dma_config.num_channels, e.dma_channels);
    // The DMA type goes with the channel count: variants with 2 channels use the simple adapter,
    // those with 16 or 32 the complex type.
    EXPECT_EQ(c.dma_config.type, e.dma_channels == 2 ? "simple_adapter" : "complex");
    EXPECT_EQ(c.clock_period_ps, e.clock);
    EXPECT_EQ(c.isa_version, e.isa);
    EXPECT_EQ(c.line_buffer_pool_config.lbp_version, e.lbp_version);
    EXPECT_EQ(c.compiler_config.osk_api_translator_config, e.translator);
    EXPECT_EQ(c.compiler_config.linebuffer_latency, e.latency);
    EXPECT_EQ(c.hardware_version_major, e.major);
    EXPECT_EQ(c.hardware_version_minor, e.minor);
    EXPECT_EQ(c.hardware_version_increment, e.increment);
    EXPECT_EQ(c.has_mipi, e.mipi);
    EXPECT_EQ(c.has_jqs, e.jqs);
    EXPECT_EQ(c.line_buffer_pool_config.size_kbytes, e.lbp_kib);
    EXPECT_EQ(c.line_buffer_pool_config.max_num_line_buffer_channels, e.lb_channels);
    EXPECT_EQ(c.line_buffer_pool_config.max_num_line_buffer_fb_rows, e.fb_rows);
    const RuntimeSheetGeneratorConfig& sg = c.stencil_processor_config.sheet_generator_config;
    EXPECT_EQ(sg.sheet_request_delay, e.sheet_delay);
    EXPECT_EQ(sg.lbp_spanning_supported, e.sg_span);
    // The threshold stands for ids 16 to 19; a new id above 19 would be expected to support both
    // features.
    EXPECT_EQ(sg.flip_scale_supported, e.id >= 16);
    EXPECT_EQ(sg.padding_supported, e.id >= 16);
    EXPECT_EQ(c.dma_config.lbp_spanning_supported, e.dma_span);
    EXPECT_EQ(c.dma_config.aligned_offsets, e.aligned);
    EXPECT_EQ(c.interrupt_controller_config.num_interrupts, e.interrupts);
    EXPECT_EQ(c.dram_config.burst_length_in_bytes, e.dram_burst);
    EXPECT_EQ(c.dram_config.latency_in_cycles, e.dram_latency);
    EXPECT_EQ(c.dram_config.requests_in_flight, e.dram_requests);
    EXPECT_EQ(c.memory_base_addr, e.memory_base);

    const bool slow_stp = e.id == 6 || e.id == 15;
    EXPECT_EQ(c.stencil_processor_config.max_outstanding_reads, slow_stp ? 1 : 2);
    EXPECT_EQ(c.stencil_processor_config.max_outstanding_writes, slow_stp ? 1 : 2);
    // The std::string wrapper matters: comparing the pointer with a literal directly would compare
    // addresses, not characters.
    const bool wide = std::string(e.noc) == "wide_mesh";
    // The rate and window go with the NoC type: 0.5 and 2 for the mesh, 1 and 10 for the ring.
    EXPECT_FLOAT_EQ(c.stencil_processor_config.request_throttle_rate, wide ? 0.5f : 1.0f);
    EXPECT_FLOAT_EQ(c.stencil_processor_config.request_throttle_window, wide ? 2.0f : 10.0f);
    // This does not follow the NoC type: ids 9, 10 and 12 also have the mesh but keep 2.
    const bool busy_mipi_noc = e.id == 8 || e.id == 11 || e.id == 13 || e.id == 14 || e.id >= 16;
    EXPECT_EQ(c.dma_config.mipi_input_noc_outstanding, busy_mipi_noc ? 8 : 2);

    // Written for every id.
    EXPECT_EQ(c.stencil_processor_config.type, "managed_adapter");
    EXPECT_EQ(c.line_buffer_pool_config.type, "streaming_fullwidth_adapter");
    EXPECT_EQ(c.dram_config.type, "host");
    // Differs from the declared default of 15, so this fails if the value is no longer written.
    EXPECT_EQ(c.line_buffer_pool_config.max_num_line_buffers, 8);
    // Left at the declared defaults for every id.
    EXPECT_EQ(c.execution_platform, kPlatformUnknown);
    EXPECT_EQ(c.memory_space_size, 512);
    EXPECT_EQ(c.stencil_processor_config.alu_array_width, 16);
    EXPECT_EQ(c.stencil_processor_config.name, "STP");
    EXPECT_EQ(c.line_buffer_pool_config.max_num_line_buffer_consumers, 8);
    EXPECT_EQ(sg.transaction_register_base, 2048);
    EXPECT_EQ(c.noc_config.name, "NOC");
    EXPECT_EQ(c.mmu_config.type, "complex");
    EXPECT_EQ(c.cache_config.type, "bypass");
    EXPECT_EQ(c.dma_config.max_planes, 64);
  }
}

// Channel use follows from these counts. For id 6, 3 inputs with 4 streams take channels 0 to 11,
// and 2 outputs with 1 stream each take 14 and 15.
struct MipiExpected {
  int32_t id;
  int32_t inputs, inputs_active, outputs, outputs_active, in_streams, out_streams;
  int32_t out_first_channel;
  bool shared;
};

TEST(BuiltinHardwareConfigTest, MipiLayouts) {
  // Ids 5, 8, 10 and 12 have their own layout; 6, 9 and 19 stand for those on the defaults. Id 19
  // has no MIPI, yet its record still carries the default layout.
  const MipiExpected cases[] = {
      {5, 1, 1, 1, 1, 1, 1, 1, false},   {8, 3, 2, 2, 2, 4, 4, 12, true},
      {10, 3, 2, 2, 2, 4, 4, 12, true},  {12, 3, 2, 2, 2, 4, 4, 12, true},
      {6, 3, 2, 2, 2, 4, 1, 14, false},  {9, 3, 2, 2, 2, 4, 1, 14, false},
      {19, 3, 2, 2, 2, 4, 1, 14, false},
  };
  for (const MipiExpected& e : cases) {
    SCOPED_TRACE("hardware id " + std::to_string(e.id));
    const RuntimeMipiConfig m = BuiltinHardwareConfig(e.id).mipi_config;
    EXPECT_EQ(m.num_mipi_input_interfaces, e.inputs);
    EXPECT_EQ(m.max_num_mipi_input_interfaces_active, e.inputs_active);
    EXPECT_EQ(m.num_mipi_output_interfaces, e.outputs);
    EXPECT_EQ(m.max_num_mipi_output_interfaces_active, e.outputs_active);
    EXPECT_EQ(m.num_streams_per_mipi_input_interface, e.in_streams);
    EXPECT_EQ(m.num_streams_per_mipi_output_interface, e.out_streams);
    EXPECT_EQ(m.mipi_input_first_dma_channel_id, 0);
    EXPECT_EQ(m.mipi_output_first_dma_channel_id, e.out_first_channel);
    EXPECT_EQ(m.mipi_output_interfaces_share_dma_channels, e.shared);
  }
}

TEST(BuiltinHardwareConfigDeathTest, InvalidIdsAreFatal) {
  // 4 is a gap between valid ids, 2 and 20 lie just outside them, and -1 arrives as 4294967295.
  for (uint32_t id : {0u, 1u, 2u, 4u, 20u, 1000u, static_cast<uint32_t>(-1)}) {
    // The call runs in a child process, so its abort ends that process and the loop goes on to the
    // next id.
    EXPECT_DEATH(BuiltinHardwareConfig(id), "Check failed: false invalid hardware id")
        << "id " << id;
  }
}

}  // namespace
}  // namespace hardware
