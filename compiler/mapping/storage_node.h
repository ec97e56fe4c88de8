// A line-buffer pool inside the IPU target. Buffer slices mapped onto it get
// a line-buffer id and a base address inside the pool, and the node checks
// the pool's limits: line buffers, readers per line buffer, rows per line
// buffer and bytes. A buffer either arrives with a manual mapping (it names
// the pool and maybe a line-buffer id and a base address) or is placed by
// affinity (nothing given); one node never mixes the two. Every violated
// limit is a fatal check.
#ifndef COMPILER_MAPPING_STORAGE_NODE_H_
#define COMPILER_MAPPING_STORAGE_NODE_H_

#include <cstdint>
#include <map>
#include <string>

#include "compiler/mapping/ipu_node.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {

class StorageNode : public IpuNode {
 public:
  struct Allocation {
    int32_t lb_id = -1;
    // Bytes from the start of the pool.
    int32_t base_address = 0;
  };
  using AllocationMap = std::map<MappedSlice, Allocation, MappedSliceLess>;

  // `lbp_desc` is copied; the node's NoC node is its LBP id.
  StorageNode(int32_t lbp_id, const hardware::LbpDescription& lbp_desc);

  StorageNode* AsStorageNode() override { return this; }
  // Fatal "Check failed: mapped_stages_.empty() ": a pool holds no stages.
  void AllocateStageResources() override;
  // Gives every mapped slice without a line-buffer id one (chained slices,
  // those with more readers than one line buffer serves, take an even-odd
  // pair of ids and go first), stores it in the buffer, sorts the mapped
  // slices by id and lays them out in the pool in that order. Preset ids
  // must be free; an id shortage, mixed manual and affinity mapping and
  // base addresses out of order are fatal.
  void AllocateBufferResources() override;
  // Rows of every image buffer's line buffer within the pool's limit, and
  // the bytes of all slices within the pool.
  void ValidateAllocation() const override;
  // One line per mapped slice and the totals.
  std::string AllocationReport() const override;
  // The base behaviour, then an empty allocation map and no bytes in use.
  // The line-buffer ids written into the buffers stay.
  void Reset() override;
  // The base behaviour, and the slice's bytes are counted as used.
  void MapSlice(PipelineBuffer* buffer, int32_t slice_id) override;
  bool CanMapSlice(const PipelineBuffer* buffer, int32_t slice_id) const override;
  // Whether a line buffer (a chained pair when the buffer has more readers
  // than one line buffer serves) is left. Fatal for more than twice the
  // readers a line buffer serves, and for a chained buffer on a pool that
  // cannot chain.
  bool HasFreeLineBuffer(const PipelineBuffer* buffer) const override;
  // Whether the slice fits into the bytes left in the pool.
  bool HasFreeSpace(const PipelineBuffer* buffer, int32_t slice_id) const override;
  // The base text, then the allocation map.
  std::string DebugString() const override;

  // The slice's line-buffer id; fatal when it has no allocation.
  int32_t GetLineBufferId(const MappedSlice& slice) const;

  const hardware::LbpDescription& lbp_desc() const { return lbp_desc_; }
  // Summed in 64 bits: slices of a pool of INT32_MAX bytes may not wrap.
  int64_t used_size() const { return used_size_; }
  int64_t pool_bytes() const { return int64_t{lbp_desc_.size_kbytes} * 1024; }
  const AllocationMap& allocation_map() const { return allocation_map_; }

 private:
  // Fatal unless the buffer has at most twice the readers a line buffer
  // serves; returns whether it needs a chained line buffer.
  bool NeedsChainedLineBuffer(const PipelineBuffer* buffer) const;

  hardware::LbpDescription lbp_desc_;
  int64_t used_size_ = 0;
  AllocationMap allocation_map_;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_STORAGE_NODE_H_
