/*
 * Checks the text of DescribeIpu against descriptions built from the built-in configurations.
 * Describe takes a hardware id through configuration, build and printing, so these tests fail on a
 * changed hardware number as well as on changed wording. The ring is compared as a whole, the
 * meshes by fragments.
 */
#include "tools/ipu_describe/describe.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"

namespace ipu_describe {
namespace {

// Builds everything afresh on each call, so the tests share no state. The settings are filled only
// because the build call takes them; they are not looked at.
std::string Describe(uint32_t id) {
  hardware::RuntimeCompilerConfig settings;
  hardware::IpuDescription d;
  hardware::BuildIpuDescription(hardware::BuiltinHardwareConfig(id), &settings, &d);
  std::ostringstream os;
  DescribeIpu(d, os);
  return os.str();
}

// 16 DMA channels, 8 stencil processors and the default MIPI lists: the
// interrupt bases 0, 16, 24, 25, 26, 38 and 40 ids.
TEST(DescribeIpuTest, RingWithMipi) {
  // The MIPI ranges follow from the lists: three inputs of 4 streams take 12 ids, 26 to 37, and
  // two outputs of 1 stream take 38 and 39.
  EXPECT_EQ(
      Describe(6),
      "hardware id 6, version 0.0.0, isa 0, clock 2346 ps\n"
      "units: 8 stencil processors, 9 line-buffer pools, 16 dma channels, 48 interrupt lines\n"
      "stencil processor: 16x16 lanes, halo 4x4, groups 4x2, line-buffer latency 12\n"
      "line-buffer pool: 128 KiB, 8 line buffers, 8 consumers, 256 channels, 4095 rows, "
      "version 0\n"
      "network: bidirectional ring, 9 nodes (node 0 the DMA engine, node k stencil "
      "processor k and line-buffer pool k)\n"
      "  clockwise: 0 1 3 5 7 8 6 4 2\n"
      "  dma to pool cost: 1 2 2 3 3 4 4 5 5\n"
      "mipi inputs: 0: 4 streams from 0, dma 0; 1: 4 streams from 4, dma 4; 2: 4 streams "
      "from 8, dma 8;\n"
      "mipi outputs: 0: 1 stream from 0, dma 14; 1: 1 stream from 1, dma 15;\n"
      "interrupt ids: 40 (bases: dma 0, stp 16, bif 24, mmu 25, mipi input 26, mipi output "
      "38)\n"
      "  0-15 dma_channel_interrupt\n"
      "  16-23 stp_interrupt\n"
      "  24 bif_interrupt\n"
      "  25 mmu_interrupt\n"
      "  26-37 mipi_input_interrupt\n"
      "  38-39 mipi_output_interrupt\n");
}

// Without MIPI both MIPI bases print as 0 although no id belongs to them, and the ids end at 32 +
// 2 + 1 + 1 = 36.
TEST(DescribeIpuTest, MeshWithoutMipi) {
  const std::string text = Describe(13);
  const char* const kLines[] = {
      "hardware id 13, version 2.1.0, isa 2, clock 1388 ps, jqs\n",
      "network: wide mesh, 3 nodes",
      "  row 0: 0\n  row 1: 1 2\n  dma to pool cost: 1 2 2\n",
      "mipi inputs: none\nmipi outputs: none\n",
      "interrupt ids: 36 (bases: dma 0, stp 32, bif 34, mmu 35, mipi input 0, mipi output 0)\n"
      "  0-31 dma_channel_interrupt\n  32-33 stp_interrupt\n  34 bif_interrupt\n"
      "  35 mmu_interrupt\n",
  };
  // Each fragment may match anywhere in the text, so their order is not checked.
  for (const char* line : kLines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // An odd node count leaves the last mesh row half full.
  EXPECT_NE(Describe(16).find("  row 7: 13\n"), std::string::npos);
}

}  // namespace
}  // namespace ipu_describe
