// Data blobs of STP 1 for tests, as a compiled application places them.
#ifndef HOST_SW_API_TESTING_STP_DATA_BLOB_H_
#define HOST_SW_API_TESTING_STP_DATA_BLOB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/common/ipu_memory_location.h"
#include "compiler/mapping/data_blob.h"

namespace osk_testing {

// A blob of STP 1 at offset 0 of memory `memory_type`, with `extents` (one
// per dimension) and `parameters` at entries 0, 1, ...; without host memory.
inline std::unique_ptr<mapping::DataBlob> StpDataBlob(const std::string& name,
                                                      const std::string& buffer_name,
                                                      int32_t data_type,
                                                      const std::vector<int32_t>& extents,
                                                      int32_t memory_type,
                                                      const std::vector<std::string>& parameters) {
  auto blob = std::make_unique<mapping::DataBlob>(name, buffer_name);
  blob->set_data_type(data_type);
  blob->set_dimensions(static_cast<int32_t>(extents.size()));
  for (size_t i = 0; i < extents.size(); ++i) blob->set_extent(static_cast<int32_t>(i), extents[i]);
  mapping::IpuMemoryLocation location;
  location.memory_identifier.node.node_type = mapping::STP_NODE;
  location.memory_identifier.node.id = 1;
  location.memory_identifier.type = memory_type;
  blob->AddLocation(location);
  int32_t index = 0;
  for (const std::string& parameter : parameters) blob->SetParameterEntry(parameter, index++);
  return blob;
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_STP_DATA_BLOB_H_
