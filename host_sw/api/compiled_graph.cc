/*
 * Records a compiled graph's transfers and STP programs, finds them again, and releases the graph.
 * Channels are stored on a transfer node after a check that its terminals fit, and FindDmaChannel
 * later searches them by line-buffer address. AddStpProgram files a program and its instruction
 * RAM image under the same id. Deletion frees a graph or, when it is cached, resets part of its
 * state for another user.
 */
#include "host_sw/api/compiled_graph.h"

#include <sstream>

#include "base/logging.h"
#include "host_sw/api/osk_shape.h"

// The default 0 lies outside the valid range, which keeps it distinct from a real override.
DEFINE_int32(dma_retry_interval_override, 0,
             "Override the default value for dma retry interval; valid values are [1 .. 1023]");

void GraphTransferNode::AddInputChannel(const DmaChannelInfo& channel) {
  CHECK(DMA_DIRECTION_TO_IPU == direction());
  dma_channel.push_back(channel);
}

void GraphTransferNode::AddOutputChannel(const DmaChannelInfo& channel) {
  CHECK(DMA_DIRECTION_FROM_IPU == direction());
  dma_channel.push_back(channel);
}

void GraphTransferNode::SetMipiStreamInfo(const MipiStreamInfo& stream_info) {
  // external_terminal() is the source for an input node and the destination for an output node, so
  // the terminals must be set before the stream.
  CHECK(DMA_CHANNEL_TERMINAL_MIPI == external_terminal());
  CHECK(stream_info.stream_id != MipiStreamInfo::INVALID_STREAM_ID);
  mipi_stream = stream_info;
}

int32_t GraphTransferNode::FindDmaChannel(const hardware::LinebufferAddress& address) const {
  for (const DmaChannelInfo& channel : dma_channel) {
    const hardware::LinebufferAddress& a = channel.linebuffer_address;
    if (a.pool_id == address.pool_id && a.lb_id == address.lb_id && a.ptr_id == address.ptr_id &&
        a.slice_id_width == address.slice_id_width && a.slice_id_lsb == address.slice_id_lsb) {
      return channel.channel_id;
    }
  }
  LOG_UNREACHABLE() << "Cannot find DMA channel for lb address: " << address;
  return -1;
}

OskCompiledGraph::OskCompiledGraph(std::string graph_name)
    : GraphPrograms{std::move(graph_name), {}} {}

OskCompiledGraph::~OskCompiledGraph() = default;

GraphTransferNode* OskCompiledGraph::FindTransferNode(const std::string& node_name) {
  for (auto& entry : transfer_nodes) {
    // The pointer leads into the map and dies with its entry, for instance when a cached graph is
    // released.
    if (entry.second.pipeline_node_name == node_name) return &entry.second;
  }
  return nullptr;
}

GraphTransferNode* OskCompiledGraph::FindTransferNodeByParameterName(
    const std::string& parameter_name) {
  for (auto& entry : transfer_nodes) {
    if (entry.second.parameter_name == parameter_name) return &entry.second;
  }
  return nullptr;
}

void OskCompiledGraph::AddStpProgram(int32_t stp_id, const StpProgram& program) {
  stp_programs.emplace(stp_id, program);
  // Returning here avoids uploading an image that emplace would then discard.
  if (stp_ram_images.count(stp_id) != 0) return;
  InstructionRamImage image;
  image.Upload(program.bytes);
  stp_ram_images.emplace(stp_id, std::make_pair(program.name, image));
}

void OskCompiledGraph::CopyStpPrograms(const OskCompiledGraph& other) {
  if (&other == this) return;
  // Assignment replaces the whole table, so ids that this graph alone held disappear.
  stp_programs = other.stp_programs;
  stp_ram_images = other.stp_ram_images;
}

void OskCompiledGraph::StartHook() {
  if (hook != nullptr) hook->OnStart();
}

void OskCompiledGraph::CompleteHook() {
  if (hook == nullptr) return;
  hook->OnComplete();
  hook->OnCompleteAfter();
}

std::string OskCompiledGraph::DumpTransferNodes() const {
  std::ostringstream os;
  // The map is ordered by node handle, a pointer, so the order of the lines can differ between
  // runs.
  for (const auto& entry : transfer_nodes) {
    const GraphTransferNode& node = entry.second;
    os << "  Node: " << node.parameter_name << "(" << node.pipeline_node_name << ") "
       << node.parameter_type << "\n";
  }
  return os.str();
}

OskError OskQuarnDeleteCompiledGraph(OskCompiledGraphHandle compiled_graph) {
  if (compiled_graph == nullptr) return OSK_SUCCESS;
  if (!compiled_graph->is_cached) {
    delete compiled_graph;
    return OSK_SUCCESS;
  }
  // A cached graph goes back to its handle, ready for the next user.
  compiled_graph->device = nullptr;
  compiled_graph->transfer_nodes.clear();
  compiled_graph->internal_nodes.clear();
  compiled_graph->pcg_extent_comparison = OSK_PCG_UNKNOWN_DIMENSIONS;
  compiled_graph->pcg_min_comparison = OSK_PCG_UNKNOWN_DIMENSIONS;
  return OSK_SUCCESS;
}

OskError OskDeleteCompiledGraph(OskCompiledGraphHandle compiled_graph) {
  return OskQuarnDeleteCompiledGraph(compiled_graph);
}
