/*
 * Holds the behaviour that the node kinds share, together with the compute node and the factory
 * for connections. A node keeps raw pointers to the stages and slices mapped on it, and mapping
 * only appends to those lists. Reset follows the same pointers to remove the node from its stages
 * and buffers, so these must still be alive when it runs. Connections register themselves with
 * both of their end nodes on creation.
 */
#include "compiler/mapping/ipu_node.h"

#include <sstream>
#include <utility>

#include "base/logging.h"

namespace mapping {

// Compares ids and not pointers, so the order doesn't depend on heap addresses. Both buffers are
// dereferenced and must not be null.
bool MappedSliceLess::operator()(const MappedSlice& a, const MappedSlice& b) const {
  if (a.buffer->buffer_id() != b.buffer->buffer_id()) {
    return a.buffer->buffer_id() < b.buffer->buffer_id();
  }
  return a.slice_id < b.slice_id;
}

// ------------------------------------------------------------- IpuNode

IpuNode::IpuNode(IpuNodeType type, int32_t id, int32_t noc_id)
    : type_(type), id_(id), noc_id_(noc_id) {}

// Only drops the lists. Unlike Reset, it doesn't touch the stages and buffers, so it is fine for
// them to be gone already.
IpuNode::~IpuNode() {
  input_connections_.clear();
  output_connections_.clear();
  mapped_stages_.clear();
  mapped_slices_.clear();
}

// The matching subclass overrides this; the return is there only to give the function a value
// after the fatal log.
ComputeNode* IpuNode::AsComputeNode() {
  LOG_UNREACHABLE();
  return nullptr;
}

StorageNode* IpuNode::AsStorageNode() {
  LOG_UNREACHABLE();
  return nullptr;
}

DmaNode* IpuNode::AsDmaNode() {
  LOG_UNREACHABLE();
  return nullptr;
}

void IpuNode::Reset() {
  // The back-references go first, since the lists being cleared below are what tells this node
  // whom to notify.
  for (PipelineStage* stage : mapped_stages_) stage->ClearIpuNode(0);
  for (const MappedSlice& slice : mapped_slices_) slice.buffer->ClearIpuNode(slice.slice_id);
  mapped_stages_.clear();
  mapped_slices_.clear();
}

void IpuNode::MapStage(PipelineStage* stage) { mapped_stages_.push_back(stage); }

void IpuNode::MapSlice(PipelineBuffer* buffer, int32_t slice_id) {
  // The lambda's name makes the failed check read "slice_id < num_slices()", which is the text the
  // tests match.
  const auto num_slices = [buffer] { return buffer->num_slices(); };
  CHECK_GE(slice_id, 0);
  CHECK_LT(slice_id, num_slices());
  mapped_slices_.push_back(MappedSlice{buffer, slice_id});
}

// The base node accepts everything; a node kind with real limits has to override these queries.
bool IpuNode::CanMapStage(const PipelineStage* /*stage*/) const { return true; }

bool IpuNode::CanMapSlice(const PipelineBuffer* /*buffer*/, int32_t /*slice_id*/) const {
  return true;
}

bool IpuNode::HasFreeLineBuffer(const PipelineBuffer* /*buffer*/) const { return true; }

bool IpuNode::HasFreeSpace(const PipelineBuffer* /*buffer*/, int32_t /*slice_id*/) const {
  return true;
}

bool IpuNode::SupportsLbpSpanning() const { return false; }

std::string IpuNode::DebugString() const {
  std::ostringstream os;
  switch (type_) {
    case STP_NODE:
    case DMA_NODE:
      os << (type_ == STP_NODE ? "stp" : "dma") << id_ << "\n";
      os << "  Mapped Stages: ( " << mapped_stages_.size() << " entries)\n";
      for (const PipelineStage* stage : mapped_stages_)
        os << "    " << stage->DebugString() << "\n";
      break;
    case LBP_NODE:
      os << "lbp" << id_ << "\n";
      os << "  Mapped Buffers: ( " << mapped_slices_.size() << " entries)\n";
      for (const MappedSlice& slice : mapped_slices_) {
        os << "    " << slice.buffer->DebugString() << "[" << slice.slice_id << "]\n";
      }
      break;
    default:
      CHECK(false) << "unsupported IpuNode";
  }
  os << "\n";
  return os.str();
}

// --------------------------------------------------------- ComputeNode

ComputeNode::ComputeNode(int32_t stp_id, int32_t noc_id, const hardware::StpDescription& stp_desc)
    : IpuNode(STP_NODE, stp_id, noc_id), stp_desc_(stp_desc) {}

void ComputeNode::AllocateBufferResources() { LOG_UNIMPLEMENTED(); }

std::string ComputeNode::AllocationReport() const {
  std::ostringstream os;
  os << "Compute node " << id() << ":\n";
  return os.str();
}

// ------------------------------------------------------- IpuConnection

std::unique_ptr<IpuConnection> IpuConnection::Create(IpuNode* producer, IpuNode* consumer,
                                                     int32_t weight) {
  // The constructor is private, so std::make_unique can't call it and a plain new is needed.
  std::unique_ptr<IpuConnection> connection(new IpuConnection(producer, consumer, weight));
  // Both nodes keep a bare pointer, so the returned owner must be kept for as long as their
  // connection lists are used.
  producer->output_connections_.push_back(connection.get());
  consumer->input_connections_.push_back(connection.get());
  return connection;
}

}  // namespace mapping
