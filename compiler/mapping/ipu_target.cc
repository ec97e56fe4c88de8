/*
 * Builds the graph of nodes and weighted connections for a set of granted hardware ids, and owns
 * all of it. Create copies the description, makes the compute, storage and DMA nodes in that
 * order, and then connects them, since a connection needs both of its ends to exist. The general
 * node list owns the nodes, while the typed lists hold bare pointers to the same objects for
 * direct access.
 */
#include "compiler/mapping/ipu_target.h"

#include <sstream>
#include <utility>

#include "base/logging.h"
#include "compiler/mapping/dma_node.h"
#include "compiler/mapping/storage_node.h"

namespace mapping {

// ----------------------------------------------------------- IpuTarget

IpuTarget::IpuTarget(const hardware::IpuDescription& ipu_desc) : ipu_desc_(ipu_desc) {}

// Connections go before the nodes they point to. The nodes' connection lists dangle for a moment,
// but the base destructor only clears them and never follows the pointers.
IpuTarget::~IpuTarget() {
  connections_.clear();
  nodes_.clear();
}

std::unique_ptr<IpuTarget> IpuTarget::Create(const hardware::IpuDescription& ipu_desc,
                                             const hardware::DmaDescription& dma_desc,
                                             const std::vector<int32_t>& stp_ids,
                                             const std::vector<int32_t>& lbp_ids,
                                             const std::vector<int32_t>& general_dma_channels,
                                             const std::vector<int32_t>& mipi_dma_channels,
                                             const std::vector<int32_t>& mipi_interrupts) {
  std::unique_ptr<IpuTarget> target(new IpuTarget(ipu_desc));
  // Refers to the target's own copy, so the caller's description may go away after this call. The
  // pointer is dereferenced here and must be set.
  const hardware::NocDescription& noc = *target->ipu_desc_.noc_desc;
  for (int32_t stp_id : stp_ids) {
    auto node = std::make_unique<ComputeNode>(stp_id, noc.GetComputeNodeId(stp_id),
                                              target->ipu_desc_.stp_desc);
    // The bare pointer has to be taken before the move, which leaves the local owner null.
    target->compute_nodes_.push_back(node.get());
    target->nodes_.push_back(std::move(node));
  }
  for (int32_t lbp_id : lbp_ids) {
    auto node = std::make_unique<StorageNode>(lbp_id, target->ipu_desc_.lbp_desc);
    target->storage_nodes_.push_back(node.get());
    target->nodes_.push_back(std::move(node));
  }
  auto dma = std::make_unique<DmaNode>(0, dma_desc, target->ipu_desc_.mipi_desc,
                                       general_dma_channels, mipi_dma_channels, mipi_interrupts);
  target->dma_nodes_.push_back(dma.get());
  target->nodes_.push_back(std::move(dma));
  // Read from the DMA description passed in, which may differ from the one inside the IPU
  // description.
  target->supports_multiple_linebuffers_ = dma_desc.supports_multiple_linebuffers;

  // The loop order fixes the connection indexes that the tests rely on. With 3 compute and 2
  // storage nodes it makes 2 * 2 * (3 + 1) = 16 connections, the first 8 of them for the first
  // storage node. Without storage nodes there are none.
  for (StorageNode* storage : target->storage_nodes_) {
    for (ComputeNode* compute : target->compute_nodes_) {
      target->Connect(compute, storage, noc.GetStpToLbpCost(compute->id(), storage->id()));
      target->Connect(storage, compute, noc.GetLbpToStpCost(storage->id(), compute->id()));
    }
    for (DmaNode* dma_node : target->dma_nodes_) {
      target->Connect(dma_node, storage, noc.GetDmaToLbpCost(dma_node->id(), storage->id()));
      target->Connect(storage, dma_node, noc.GetLbpToDmaCost(storage->id(), dma_node->id()));
    }
  }
  return target;
}

int32_t IpuTarget::GetNumComputeNodes() const {
  return static_cast<int32_t>(compute_nodes_.size());
}

int32_t IpuTarget::GetNumStorageNodes() const {
  return static_cast<int32_t>(storage_nodes_.size());
}

int32_t IpuTarget::GetNumGeneralDmaChannels(int32_t dma_node_id) const {
  CHECK_GE(dma_node_id, 0);
  // Only the DMA node with id 0 exists; its index is its id.
  CHECK_LT(dma_node_id, static_cast<int32_t>(dma_nodes_.size()));
  return static_cast<int32_t>(dma_nodes_[dma_node_id]->allocated_general_channels().size());
}

IpuConnection* IpuTarget::Connect(IpuNode* producer, IpuNode* consumer, int32_t weight) {
  // Every accepted pair has a storage node at exactly one end, so compute and DMA nodes are never
  // linked directly.
  CHECK((producer->IsComputeNode() && consumer->IsStorageNode()) ||
        (producer->IsStorageNode() && consumer->IsComputeNode()) ||
        (producer->IsDmaNode() && consumer->IsStorageNode()) ||
        (producer->IsStorageNode() && consumer->IsDmaNode()));
  // The vector owns connections through pointers, so their addresses stay valid for the nodes when
  // it grows.
  connections_.push_back(IpuConnection::Create(producer, consumer, weight));
  return connections_.back().get();
}

std::string IpuTarget::DebugString() const {
  std::string text;
  for (const std::unique_ptr<IpuNode>& node : nodes_) text += node->DebugString();
  return text;
}

}  // namespace mapping
