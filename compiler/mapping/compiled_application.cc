/*
 * Keeps the memory blobs of one compiled application and answers lookups by id, by parameter name
 * and by location. Adding a blob moves it into a list in insertion order, while the id map and the
 * location lists hold plain pointers to the same objects. IndexBlobsByLocation has to run after
 * the last addition, because an addition clears the flag but leaves the scalar and vector lists as
 * they were.
 */
#include "compiler/mapping/compiled_application.h"

#include <algorithm>

#include "base/logging.h"

namespace mapping {

CompiledApplication::~CompiledApplication() = default;

void CompiledApplication::AddDataBlob(std::unique_ptr<CompiledMemoryBlob> blob) {
  CHECK(blob);
  blob->set_id(next_blob_id_);
  // The pointer is taken before the move below empties blob. It stays valid when blobs_ grows,
  // since only the unique_ptrs are relocated.
  auto pair = data_blob_by_id_map_.emplace(next_blob_id_, blob.get());
  CHECK(pair.second);
  ++next_blob_id_;
  blobs_.push_back(std::move(blob));
  indexed_ = false;
}

CompiledMemoryBlob* CompiledApplication::GetDataBlobById(int32_t blob_id) const {
  auto it = data_blob_by_id_map_.find(blob_id);
  CHECK(it != data_blob_by_id_map_.end());
  return it->second;
}

std::vector<CompiledMemoryBlob*> CompiledApplication::FindBlobsWithParameter(
    const std::string& parameter_name) const {
  std::vector<CompiledMemoryBlob*> found;
  for (const auto& blob : blobs_) {
    if (blob->HasParameter(parameter_name)) found.push_back(blob.get());
  }
  return found;
}

DataBlob* CompiledApplication::FindDataBlob(const IpuNodeIdentifier& node,
                                            const std::string& parameter_name) const {
  for (const auto& blob : blobs_) {
    if (!blob->IsDataBlob()) continue;
    for (const IpuMemoryLocation& location : blob->ipu_locations()) {
      if (location.memory_identifier.node != node) continue;
      if (blob->HasParameter(parameter_name)) return blob->ToDataBlob();
      // HasParameter asks about the blob, not the location, so further locations on this node
      // could not change the answer.
      break;
    }
  }
  return nullptr;
}

void CompiledApplication::IndexBlobsByLocation() {
  // Starting from empty lists lets the index be rebuilt after more additions without entering a
  // blob twice.
  stp_scalar_constants_.clear();
  vector_blobs_.clear();
  for (const auto& blob : blobs_) {
    if (!blob->IsDataBlob()) continue;
    DataBlob* data_blob = blob->ToDataBlob();
    for (const IpuMemoryLocation& location : data_blob->ipu_locations()) {
      const int32_t type = location.memory_identifier.type;
      if (type == STP_VECTOR_MEMORY || type == STP_VECTOR_BROADCAST_MEMORY) {
        vector_blobs_.push_back(data_blob);
        // Stops here so that a blob with several vector locations is listed once.
        break;
      }
      if (type == STP_SCALAR_CONSTANT_MEMORY || type == STP_SCALAR_DATA_MEMORY) {
        const int32_t stp_id = location.memory_identifier.node.id;
        // STP ids are 1-based; list index stp_id - 1.
        CHECK_GE(stp_id, 1) << "in blob " << data_blob->name();
        // A blob on STP 3 alone makes three lists, the first two empty.
        if (stp_scalar_constants_.size() < static_cast<size_t>(stp_id)) {
          stp_scalar_constants_.resize(stp_id);
        }
        stp_scalar_constants_[stp_id - 1].emplace_back(data_blob, location);
      }
    }
  }
  for (auto& list : stp_scalar_constants_) {
    // Entries with equal offsets may end up in either order, as std::sort is not stable.
    std::sort(list.begin(), list.end(), [](const BlobLocation& a, const BlobLocation& b) {
      return a.second.offset < b.second.offset;
    });
  }
  indexed_ = true;
}

bool CompiledApplication::HasStpScalarConstants(int32_t stp_id) const {
  CHECK_GE(stp_id, 1);
  // An id beyond the last list had no scalar location when the index was built, so the answer is
  // false, where GetStpScalarConstants would fail its check.
  if (static_cast<size_t>(stp_id) > stp_scalar_constants_.size()) return false;
  return !stp_scalar_constants_[stp_id - 1].empty();
}

const std::vector<CompiledApplication::BlobLocation>& CompiledApplication::GetStpScalarConstants(
    int32_t stp_id) const {
  CHECK_GE(stp_id, 1);
  CHECK_LE(stp_id, stp_scalar_constants_.size());
  return stp_scalar_constants_[stp_id - 1];
}

std::ostream& operator<<(std::ostream& os, const CompiledApplication& application) {
  os << "Application: " << std::endl;
  for (const auto& blob : application.memory_blobs()) os << "  " << *blob << std::endl;
  return os << std::endl;
}

}  // namespace mapping
