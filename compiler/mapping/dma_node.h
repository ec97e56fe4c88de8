// The DMA engine inside the IPU target. DMA stages mapped onto it get their
// channels from those the device granted: a MIPI stage a channel of its
// interface, the two stages of a gather FIFO an even-odd pair, every other
// stage the next general channels in ascending order, and an output stage
// that forwards a MIPI input directly the MIPI stage's channel. Every
// shortage and inconsistency is a fatal check.
#ifndef COMPILER_MAPPING_DMA_NODE_H_
#define COMPILER_MAPPING_DMA_NODE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/mapping/ipu_node.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {

class DmaNode : public IpuNode {
 public:
  using ChannelIdMap = std::map<const PipelineStage*, std::vector<int32_t>, StageIdLess>;

  // The descriptions are copied. `general_channels` must be ascending when
  // stages are allocated; `mipi_interrupts` is only kept.
  DmaNode(int32_t id, const hardware::DmaDescription& dma_desc,
          const hardware::MipiDescription& mipi_desc, std::vector<int32_t> general_channels,
          std::vector<int32_t> mipi_channels, std::vector<int32_t> mipi_interrupts);

  DmaNode* AsDmaNode() override { return this; }
  // Rebuilds the channel map: MIPI channels, then gather pairs (taken out of
  // the general channels for good), then general channels, each over the
  // mapped stages in mapping order.
  void AllocateStageResources() override;
  // Fatal "Check failed: mapped_slices_.empty() ": the engine holds no slices.
  void AllocateBufferResources() override;
  // Every stage's last channel is a channel of the engine.
  void ValidateAllocation() const override;
  // "Dma node <id>:" and two line ends.
  std::string AllocationReport() const override;
  // The base behaviour, then an empty channel map; the general channels
  // keep their current content.
  void Reset() override;
  bool SupportsLbpSpanning() const override { return dma_desc_.lbp_spanning_supported; }
  // The base text, then the channel map.
  std::string DebugString() const override;

  // 1 when one channel serves all buffers of a stage, else the larger of
  // its input and output buffer counts.
  int32_t NumberOfChannelsUsed(const PipelineStage* stage) const;
  // Outside gather mode any channel; a coordinate transfer needs an even
  // channel, a data transfer an odd one. `stage` must be a DMA stage.
  bool IsLegalChannelFor(const PipelineStage* stage, int32_t channel) const;

  const hardware::DmaDescription& dma_desc() const { return dma_desc_; }
  const hardware::MipiDescription& mipi_desc() const { return mipi_desc_; }
  const ChannelIdMap& channel_id_map() const { return channel_id_map_; }
  const std::vector<int32_t>& allocated_general_channels() const {
    return allocated_general_channels_;
  }
  const std::vector<int32_t>& allocated_mipi_channels() const { return allocated_mipi_channels_; }
  const std::vector<int32_t>& mipi_interrupts() const { return mipi_interrupts_; }

 private:
  void AssignMipiChannels();
  void AssignGatherChannels();
  void AssignGeneralChannels();
  // An output stage that forwards a MIPI input stage merged with it; fatal
  // "Check failed: stage->IsOutputDmaStage() " for another stage.
  bool IsDirectTransferOutputStage(const PipelineStage* stage) const;

  hardware::DmaDescription dma_desc_;
  hardware::MipiDescription mipi_desc_;
  ChannelIdMap channel_id_map_;
  std::vector<int32_t> allocated_general_channels_;
  std::vector<int32_t> allocated_mipi_channels_;
  std::vector<int32_t> mipi_interrupts_;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_DMA_NODE_H_
