// The nodes of an IPU target and the connections between them: the node
// interface that a mapper places stages and buffer slices on, the compute
// node (a stencil processor), and the network-on-chip connection. Storage
// and DMA nodes live in storage_node.h and dma_node.h; the target that
// makes and owns all of them in ipu_target.h. Every misuse is a fatal
// check; nothing returns an error.
#ifndef COMPILER_MAPPING_IPU_NODE_H_
#define COMPILER_MAPPING_IPU_NODE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/common/ipu_memory_type.h"
#include "compiler/representation/pipeline.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {

class ComputeNode;
class DmaNode;
class IpuConnection;
class StorageNode;

// One slice of a buffer placed on a storage node. Neither field is owned.
struct MappedSlice {
  PipelineBuffer* buffer = nullptr;
  int32_t slice_id = 0;
};

// Orders slices by buffer id, then slice id, so that allocation maps print
// the same way on every run.
struct MappedSliceLess {
  bool operator()(const MappedSlice& a, const MappedSlice& b) const;
};

// A node of the target: a stencil processor, a line-buffer pool or the DMA
// engine, with the stages or slices mapped onto it.
class IpuNode {
 public:
  virtual ~IpuNode();
  IpuNode(const IpuNode&) = delete;
  IpuNode& operator=(const IpuNode&) = delete;

  // Down-casts; the wrong kind is fatal "Unreachable code ".
  virtual ComputeNode* AsComputeNode();
  virtual StorageNode* AsStorageNode();
  virtual DmaNode* AsDmaNode();

  // Gives the mapped stages (slices) their hardware resources; fatal when
  // the node kind holds no stages (slices) but some are mapped.
  virtual void AllocateStageResources() = 0;
  virtual void AllocateBufferResources() = 0;
  // Fatal when an allocation breaks a limit of the hardware.
  virtual void ValidateAllocation() const = 0;
  virtual std::string AllocationReport() const = 0;

  // Clears the node of every mapped stage (slice 0) and slice and empties
  // both lists.
  virtual void Reset();
  // Append to the mapped lists. Neither records the node in the stage or
  // buffer: the caller does that with SetIpuNode. MapSlice needs
  // 0 <= slice_id < num_slices() of the buffer.
  virtual void MapStage(PipelineStage* stage);
  virtual void MapSlice(PipelineBuffer* buffer, int32_t slice_id);
  virtual bool CanMapStage(const PipelineStage* stage) const;
  virtual bool CanMapSlice(const PipelineBuffer* buffer, int32_t slice_id) const;
  virtual bool HasFreeLineBuffer(const PipelineBuffer* buffer) const;
  virtual bool HasFreeSpace(const PipelineBuffer* buffer, int32_t slice_id) const;
  virtual bool SupportsLbpSpanning() const;
  // "stp1" (or "lbp", "dma") and the id, then the mapped stages (compute and
  // DMA nodes) or buffers (storage nodes), one per line, and an empty line.
  virtual std::string DebugString() const;

  // The numbering of IPU memory identifiers.
  IpuNodeType type() const { return type_; }
  bool IsComputeNode() const { return type_ == STP_NODE; }
  bool IsStorageNode() const { return type_ == LBP_NODE; }
  bool IsDmaNode() const { return type_ == DMA_NODE; }
  // The STP, LBP or DMA node id.
  int32_t id() const { return id_; }
  int32_t noc_id() const { return noc_id_; }
  // Not owned; in creation order.
  const std::vector<IpuConnection*>& input_connections() const { return input_connections_; }
  const std::vector<IpuConnection*>& output_connections() const { return output_connections_; }
  const std::vector<PipelineStage*>& mapped_stages() const { return mapped_stages_; }
  const std::vector<MappedSlice>& mapped_slices() const { return mapped_slices_; }

 protected:
  IpuNode(IpuNodeType type, int32_t id, int32_t noc_id);

  std::vector<PipelineStage*> mapped_stages_;
  std::vector<MappedSlice> mapped_slices_;

 private:
  friend class IpuConnection;

  IpuNodeType type_;
  int32_t id_;
  int32_t noc_id_;
  std::vector<IpuConnection*> input_connections_;
  std::vector<IpuConnection*> output_connections_;
};

// A stencil processor. Holds stages; its only resource is the processor.
class ComputeNode : public IpuNode {
 public:
  // `stp_desc` is copied.
  ComputeNode(int32_t stp_id, int32_t noc_id, const hardware::StpDescription& stp_desc);

  ComputeNode* AsComputeNode() override { return this; }
  void AllocateStageResources() override {}
  // Fatal "Unimplemented code ": buffers never live on a stencil processor.
  void AllocateBufferResources() override;
  void ValidateAllocation() const override {}
  // "Compute node <id>:" and a line end.
  std::string AllocationReport() const override;
  bool SupportsLbpSpanning() const override { return stp_desc_.lbp_spanning_supported_; }

  const hardware::StpDescription& stp_desc() const { return stp_desc_; }

 private:
  hardware::StpDescription stp_desc_;
};

// A directed network path from one node to another, weighted by the NoC
// description's cost for the pair.
class IpuConnection {
 public:
  // Makes the connection and appends it to the producer's output and the
  // consumer's input connections; both nodes must outlive it. The caller
  // owns the result.
  static std::unique_ptr<IpuConnection> Create(IpuNode* producer, IpuNode* consumer,
                                               int32_t weight);
  IpuConnection(const IpuConnection&) = delete;
  IpuConnection& operator=(const IpuConnection&) = delete;

  IpuNode* producer() const { return producer_; }
  IpuNode* consumer() const { return consumer_; }
  int32_t weight() const { return weight_; }

 private:
  IpuConnection(IpuNode* producer, IpuNode* consumer, int32_t weight)
      : producer_(producer), consumer_(consumer), weight_(weight) {}

  IpuNode* producer_;
  IpuNode* consumer_;
  int32_t weight_;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_IPU_NODE_H_
