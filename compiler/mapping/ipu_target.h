// The mapping model of one acquired IPU: a node for every stencil processor
// (compute node) and line-buffer pool (storage node) the device was granted,
// one DMA node, and the network-on-chip connections between them. A mapper
// places pipeline stages on compute and DMA nodes and buffer slices on
// storage nodes; each node kind then allocates its own resources (line
// buffers in storage_node.h, DMA channels in dma_node.h) and validates them.
// The device builds a target each time it allocates resources and owns it.
// Every misuse is a fatal check; nothing returns an error.
#ifndef COMPILER_MAPPING_IPU_TARGET_H_
#define COMPILER_MAPPING_IPU_TARGET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/common/ipu_memory_type.h"
#include "compiler/mapping/ipu_node.h"
#include "compiler/representation/pipeline.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {

class IpuTarget {
 public:
  // A target for the granted resources: a compute node per STP id, a
  // storage node per LBP id (in list order), and one DMA node (id 0) that
  // gets `dma_desc`, the MIPI description of `ipu_desc` and the three
  // channel lists (general DMA channels, MIPI DMA channels, MIPI interrupt
  // ids; the last is kept but not used for the assignment). Every storage
  // node is connected both ways to every compute node, then to the DMA
  // node. `ipu_desc` is copied, with its NoC description; the STP ids must
  // be nodes of that NoC (fatal otherwise).
  static std::unique_ptr<IpuTarget> Create(const hardware::IpuDescription& ipu_desc,
                                           const hardware::DmaDescription& dma_desc,
                                           const std::vector<int32_t>& stp_ids,
                                           const std::vector<int32_t>& lbp_ids,
                                           const std::vector<int32_t>& general_dma_channels,
                                           const std::vector<int32_t>& mipi_dma_channels,
                                           const std::vector<int32_t>& mipi_interrupts);

  virtual ~IpuTarget();
  IpuTarget(const IpuTarget&) = delete;
  IpuTarget& operator=(const IpuTarget&) = delete;

  virtual int32_t GetNumComputeNodes() const;
  virtual int32_t GetNumStorageNodes() const;
  // The general channels left with the DMA node of that id; the target has
  // only node 0, any other id is fatal.
  virtual int32_t GetNumGeneralDmaChannels(int32_t dma_node_id) const;

  // Connects a compute or DMA node with a storage node (either way); any
  // other pair is fatal. The target owns the connection.
  IpuConnection* Connect(IpuNode* producer, IpuNode* consumer, int32_t weight);

  // The DebugString of every node, in node order.
  std::string DebugString() const;

  const hardware::IpuDescription& ipu_desc() const { return ipu_desc_; }
  // Not owned: the nodes belong to nodes().
  const std::vector<ComputeNode*>& compute_nodes() const { return compute_nodes_; }
  const std::vector<StorageNode*>& storage_nodes() const { return storage_nodes_; }
  const std::vector<DmaNode*>& dma_nodes() const { return dma_nodes_; }
  // Compute nodes, then storage nodes, then the DMA node.
  const std::vector<std::unique_ptr<IpuNode>>& nodes() const { return nodes_; }
  const std::vector<std::unique_ptr<IpuConnection>>& connections() const { return connections_; }
  bool supports_multiple_linebuffers() const { return supports_multiple_linebuffers_; }

 private:
  explicit IpuTarget(const hardware::IpuDescription& ipu_desc);

  hardware::IpuDescription ipu_desc_;
  std::vector<ComputeNode*> compute_nodes_;
  std::vector<StorageNode*> storage_nodes_;
  std::vector<DmaNode*> dma_nodes_;
  std::vector<std::unique_ptr<IpuNode>> nodes_;
  std::vector<std::unique_ptr<IpuConnection>> connections_;
  bool supports_multiple_linebuffers_ = false;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_IPU_TARGET_H_
