// The memory side of a statically compiled IPU graph: the data blobs that must
// be in stencil-processor memory before the graph runs.
#ifndef COMPILER_MAPPING_COMPILED_APPLICATION_H_
#define COMPILER_MAPPING_COMPILED_APPLICATION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "compiler/common/ipu_memory_location.h"
#include "compiler/mapping/data_blob.h"

namespace hardware {
struct IpuDescription;
}
namespace pipeline_ir {
class PipelineIr;
}

namespace mapping {

// Owns its blobs. Not copyable; used by one thread at a time.
class CompiledApplication {
 public:
  using BlobLocation = std::pair<DataBlob*, IpuMemoryLocation>;

  explicit CompiledApplication(int32_t program_type) : program_type_(program_type) {}
  CompiledApplication(const CompiledApplication&) = delete;
  CompiledApplication& operator=(const CompiledApplication&) = delete;
  ~CompiledApplication();

  // Builds the application of `pipeline_ir` for the device `ipu_desc`: one
  // data blob per buffer placed in processor memory, in ascending buffer id.
  // Both arguments are only read. Every inconsistency of the IR is fatal.
  // (Defined with the builder, library glazer_compiled_application_builder.)
  static std::unique_ptr<CompiledApplication> FromPipelineIr(
      const pipeline_ir::PipelineIr& pipeline_ir, const hardware::IpuDescription& ipu_desc);

  // Takes ownership, gives the blob the next id and clears the indexed flag.
  void AddDataBlob(std::unique_ptr<CompiledMemoryBlob> blob);

  const std::vector<std::unique_ptr<CompiledMemoryBlob>>& memory_blobs() const { return blobs_; }
  // Fatal for an unknown id.
  CompiledMemoryBlob* GetDataBlobById(int32_t blob_id) const;
  // The blobs, in order, that hold `parameter_name`.
  std::vector<CompiledMemoryBlob*> FindBlobsWithParameter(const std::string& parameter_name) const;
  // The first blob whose first location on `node` (type and id) exists and
  // which holds `parameter_name`; null when none.
  DataBlob* FindDataBlob(const IpuNodeIdentifier& node, const std::string& parameter_name) const;

  // Builds the per-STP scalar lists (sorted by offset) and the vector list.
  // Fatal for a scalar location whose STP id is below 1.
  void IndexBlobsByLocation();
  bool indexed() const { return indexed_; }

  // Need stp_id >= 1; Get also needs stp_id <= the number of lists.
  bool HasStpScalarConstants(int32_t stp_id) const;
  const std::vector<BlobLocation>& GetStpScalarConstants(int32_t stp_id) const;
  const std::vector<DataBlob*>& vector_blobs() const { return vector_blobs_; }

  int32_t program_type() const { return program_type_; }
  bool emulate_32bit_io() const { return emulate_32bit_io_; }
  void set_emulate_32bit_io(bool value) { emulate_32bit_io_ = value; }

 private:
  int32_t program_type_;
  int32_t next_blob_id_ = 0;
  std::vector<std::unique_ptr<CompiledMemoryBlob>> blobs_;
  std::map<int32_t, CompiledMemoryBlob*> data_blob_by_id_map_;
  std::vector<std::vector<BlobLocation>> stp_scalar_constants_;
  std::vector<DataBlob*> vector_blobs_;
  bool emulate_32bit_io_ = false;
  bool indexed_ = false;
};

// "Application: " NL, then two spaces, each blob's text and NL, then NL.
std::ostream& operator<<(std::ostream& os, const CompiledApplication& application);

}  // namespace mapping

#endif  // COMPILER_MAPPING_COMPILED_APPLICATION_H_
