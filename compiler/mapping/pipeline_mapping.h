// Where a compiled graph's stages and buffers were put on the IPU (the
// mapping-side record, filled from a stored graph).
#ifndef COMPILER_MAPPING_PIPELINE_MAPPING_H_
#define COMPILER_MAPPING_PIPELINE_MAPPING_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

namespace mapping {

struct BufferPlacement {
  int32_t lbp_id = -1;
  int32_t lb_id = -1;
  int32_t fb_base_address = 0;
  int32_t sb_base_address = 0;
  int32_t allocated_size = 0;
};

// Each insertion keeps the first entry of a key and drops later ones.
class PipelineMapping {
 public:
  void AddComputeStage(int32_t stage_id, int32_t stp_id) {
    compute_stages_.emplace(stage_id, stp_id);
  }
  void AddDmaStage(int32_t stage_id, std::vector<int32_t> channel_ids) {
    dma_stages_.emplace(stage_id, std::move(channel_ids));
  }
  void AddBuffer(int32_t buffer_id, int32_t slice_id, const BufferPlacement& placement) {
    buffers_.emplace(std::make_pair(buffer_id, slice_id), placement);
  }

  const std::map<int32_t, int32_t>& compute_stages() const { return compute_stages_; }
  const std::map<int32_t, std::vector<int32_t>>& dma_stages() const { return dma_stages_; }
  const std::map<std::pair<int32_t, int32_t>, BufferPlacement>& buffers() const { return buffers_; }

 private:
  std::map<int32_t, int32_t> compute_stages_;
  std::map<int32_t, std::vector<int32_t>> dma_stages_;
  std::map<std::pair<int32_t, int32_t>, BufferPlacement> buffers_;  // by (buffer, slice)
};

// "PipelineMapping: " and one line per entry, in key order.
std::ostream& operator<<(std::ostream& os, const PipelineMapping& mapping);

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_MAPPING_H_
