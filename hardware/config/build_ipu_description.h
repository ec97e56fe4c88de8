// Derives the IPU description from a hardware configuration record.
#ifndef HARDWARE_CONFIG_BUILD_IPU_DESCRIPTION_H_
#define HARDWARE_CONFIG_BUILD_IPU_DESCRIPTION_H_

#include "hardware/config/runtime_hardware_config.h"
#include "hardware/interfaces/ipu_description.h"

namespace hardware {

// Fills `description`, which must be freshly constructed (the MIPI lists are
// appended to), from `config`, and copies config.compiler_config to
// `compiler_settings`. Failures are fatal checks: too few DMA channels for the
// MIPI streams ("hw_cfg.dma_config.num_channels > std::max(...)") and a NoC
// node count below 1. No other value is checked.
void BuildIpuDescription(const RuntimeHardwareConfig& config,
                         RuntimeCompilerConfig* compiler_settings, IpuDescription* description);

// The MIPI step of the build: copies the MIPI limits, lays out the interfaces
// with their stream and DMA channel numbers, and checks that the DMA engine
// has a channel for every stream.
void BuildMipiDescription(const RuntimeHardwareConfig& config, MipiDescription* mipi_desc);

// The interrupt step of the build: DMA channels from 0, then the stencil
// processors, BIF, MMU, and the MIPI input and output streams. Reads the DMA
// channel count, the STP count and the MIPI interface lists.
void AssignInterruptRanges(IpuDescription* description);

}  // namespace hardware

#endif  // HARDWARE_CONFIG_BUILD_IPU_DESCRIPTION_H_
