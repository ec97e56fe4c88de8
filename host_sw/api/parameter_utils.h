// Translations between the host API's view of data (element types, shapes,
// parameter settings, data blobs) and the hardware layer's buffer
// descriptions, and the writers that lay vector-memory blobs into an STP's
// VRAM image. Every violated precondition is a fatal check; only
// ShapeFitsDmaLimits reports a failure (false, with an ERROR line).
#ifndef HOST_SW_API_PARAMETER_UTILS_H_
#define HOST_SW_API_PARAMETER_UTILS_H_

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "compiler/common/ipu_memory_location.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/data_blob.h"
#include "hardware/interfaces/buffer_description.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/job_transfer.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/ram_image_buffer.h"

// The types below this one are the processor types; UINT10 and UINT12 are
// storage types only.
constexpr int32_t OSK_kMaxProcessorNumericType = 8;

// One transfer node as the image dimension updater sees it.
struct TransferNodeParameter {
  std::string name;  // MakeInternalNodeName of the parameter name.
  bool is_input = false;
  base::ImageRegion region;
  int32_t stripe_width = 0;
};

namespace ParameterUtils {

// A linear description of `shape` (1 to 4 dimensions of ACTUAL_SIZE, each
// extent at most 2^31 - 1): width, height, planes and components per plane
// from dimensions 0 to 3. Memory space NONE, not shared. Fatal otherwise.
hardware::BufferDescription ShapeToBufferDescription(const OskShape& shape,
                                                     int32_t bits_per_component);

// Whether the planes (dimension 2) and components per plane (dimension 3) of
// `shape` stay within the DMA limits of `ipu`; false with an ERROR line.
bool ShapeFitsDmaLimits(const OskShape& shape, const hardware::IpuDescription& ipu);

// The buffer numeric type and component bits of `type`. Unless
// `allow_storage_types`, only the processor types 0-7 are accepted; types
// above UINT12 are fatal either way.
hardware::BufferNumericType ToBufferNumericType(OskNumericType type, bool allow_storage_types);
int32_t BitsPerComponent(OskNumericType type, bool allow_storage_types);

// The description of a setting's value in host memory (nothing copied; the
// description points at `setting.value`). Every dimension must start at 0.
hardware::BufferDescription ParameterValueDescription(const OskParameterSetting& setting);

// The description of `blob` (types 1-8, 1 to 3 dimensions, at least one
// location) with components of the larger of its element and its memory's
// entry size. With `emulate_32bit_entries`, 32-bit entries are described as
// pairs of 16-bit ones. With `allocate_host_memory` the description owns
// fresh zeroed host memory (the caller frees it, or hands it to the blob);
// otherwise it points at the blob's own host memory.
hardware::BufferDescription DataBlobDescription(const mapping::DataBlob& blob,
                                                bool allocate_host_memory,
                                                bool emulate_32bit_entries);

// The description of the buffer bound to `transfer`: its storage type,
// layout and byte strides, at the bound device buffer's mapped address plus
// the bound offset (memory space NONE for a MIPI transfer).
hardware::BufferDescription TransferNodeDescription(const JobTransfer& transfer);

// The bytes that `transfer`'s description spans from the bound offset,
// computed without a device buffer: what the DMA may read or write.
int64_t TransferNodeSpanBytes(const JobTransfer& transfer);

// Gives every data blob of `application` without host memory a zeroed array
// of its size. Blobs that have memory keep it. Returns OSK_SUCCESS.
OskError AllocateDataBlobHostMemory(mapping::CompiledApplication* application);

// The data blob of STP `stp_id` that holds `parameter_name`; null when none
// does.
mapping::DataBlob* FindStpDataBlob(const mapping::CompiledApplication& application, int32_t stp_id,
                                   const std::string& parameter_name);

// The records of the transfer nodes among `nodes`, in order; internal nodes
// are skipped. `names` gives the parameter name of each node.
std::list<TransferNodeParameter> ResolveTransferNodeParameter(
    const std::vector<OskNodeHandle>& nodes, const std::vector<std::string>& names);

// Writes `blob` (W x H x planes 16-bit values) into `vram_image` at
// `location`'s byte offset in the 4x4-tiled lane order. The image must be
// initialised and locked (fatal otherwise). False, with an ERROR line and
// the image unchanged, when the blob is not W x H (x planes) of the lane
// array or its planes do not lie within the image.
bool WriteBlobToVramImage(const hardware::StpDescription& stp_desc, VectorRamImage* vram_image,
                          const mapping::DataBlob& blob,
                          const mapping::IpuMemoryLocation& location);

// Spreads the blob's values over lane groups, 2^partition_bits partitions,
// one entry plane per lane-groups-worth of values; repeating rows are
// written once and copied. Same preconditions as WriteBlobToVramImage, and
// lane groups of power-of-two sides (fatal otherwise). False, with an ERROR
// line and the image unchanged, when the partitions do not tile the lane
// array or the planes do not lie within the image.
bool WritePartitionedBlobToVramImage(const hardware::StpDescription& stp_desc,
                                     VectorRamImage* vram_image, const mapping::DataBlob& blob,
                                     const mapping::IpuMemoryLocation& location);

// Writes 2 x `lane_group_columns` lane groups of `lanes_per_group` 16-bit
// lanes (rows `lane_group_row` and the next one) from the first
// `length_in_bytes` bytes of `source`; unfilled lanes are 0. Returns the
// position after the last group.
uint8_t* FillLaneGroupRows(uint8_t* destination, const uint8_t* source, int64_t length_in_bytes,
                           int32_t lanes_per_group, int32_t lane_group_row,
                           int32_t lane_group_columns, int32_t partitions);

}  // namespace ParameterUtils

namespace common {
namespace software {
// "int8" ... "float32"; nothing for values outside 0-8. Found by argument
// lookup, so log lines print the name rather than the number.
std::ostream& operator<<(std::ostream& os, DataType type);
}  // namespace software
}  // namespace common

#endif  // HOST_SW_API_PARAMETER_UTILS_H_
