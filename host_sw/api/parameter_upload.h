// Placing a job's parameters and STP programs in the IPU: data blobs by DMA
// (vector memory through VRAM images, scalar blobs by coalesced register
// writes), by register writes only, or as named buffers of a virtual
// instruction set program; programs by register writes or instruction RAM
// images by DMA. Results are 0 on success, 1 on failure; violated
// preconditions are fatal.
#ifndef HOST_SW_API_PARAMETER_UPLOAD_H_
#define HOST_SW_API_PARAMETER_UPLOAD_H_

#include <cstdint>
#include <map>

#include "base/commandlineflags.h"
#include "compiler/common/ipu_memory_location.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/ipu_target.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/interfaces/buffer_description.h"
#include "host_sw/api/device.h"
#include "host_sw/api/device_configuration_timers.h"
#include "host_sw/api/job.h"

DECLARE_bool(debug_dump_stp_config);

namespace ParameterUtils {

// Vector blobs only while the job's images are not current (they are then
// rebuilt and moved with one DMA per STP); scalar blobs of each STP by one
// write per contiguous run of 16-bit entries. 1 when no VRAM image came
// within the platform's time-out, a write failed, or, with an ERROR line, a
// run does not fit the staging area, a vector blob does not fit the lane
// array or its image, or a scalar blob of eight or 32-bit entries that is
// written alone has more than one dimension.
OskError TransferArrayParametersViaDma(OskJob* job, OskAbstractDevice* device,
                                       const mapping::IpuTarget* target, HalInterface* hal,
                                       mapping::CompiledApplication* application,
                                       DeviceConfigurationTimers* timers);
// 1 when a write failed or, with an ERROR line, a blob has partitions.
OskError TransferArrayParametersViaCsr(HalInterface* hal,
                                       const mapping::CompiledApplication* application);
// Named simulator buffers; the hardware HAL refuses them (fatal).
OskError TransferArrayParametersForVisa(HalInterface* hal,
                                        const mapping::CompiledApplication* application);

OskError ConfigureStpsViaCsr(HalInterface* hal, const std::map<int32_t, StpProgram>& programs,
                             DeviceConfigurationTimers* timers);
OskError ConfigureStpsViaDma(OskAbstractDevice* device, const mapping::IpuTarget* target,
                             HalInterface* hal,
                             const std::map<int32_t, InstructionRamImage>& images,
                             DeviceConfigurationTimers* timers);

// Copies `buffer` to the device and attaches the DRAM-to-STP transfer of
// `description` to `location` on `dma_channel`. 1 when the copy failed.
OskError ConfigureStpUploadDma(OskAbstractDevice* device, int32_t dma_channel,
                               OskDeviceBuffer* buffer,
                               const hardware::BufferDescription& description,
                               const mapping::IpuMemoryLocation& location,
                               bool notify_on_completion);
// The target's first general DMA channel; fatal when it has none.
int32_t FirstGeneralDmaChannel(const mapping::IpuTarget* target);
// Waits for and acknowledges the completion interrupt of `dma_channel`.
void WaitForUploadDma(OskAbstractDevice* device, HalInterface* hal, int32_t dma_channel);

}  // namespace ParameterUtils

#endif  // HOST_SW_API_PARAMETER_UPLOAD_H_
