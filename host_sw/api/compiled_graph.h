// The compiled graph: what a job runs. It holds the graph's transfer nodes
// with their DMA channels, its STP programs and their instruction RAM images,
// its line-buffer and stripe configurations, and the pipeline it came from.
// Graph static compilation and the precompiled-graph loader fill it; this
// file gives its lookups, hooks and teardown. Used by one thread at a time.
#ifndef HOST_SW_API_COMPILED_GRAPH_H_
#define HOST_SW_API_COMPILED_GRAPH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/commandlineflags.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "host_sw/api/debug_description.h"
#include "host_sw/api/graph_programs.h"
#include "host_sw/api/job_transfer.h"
#include "host_sw/api/node.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/ram_image_buffer.h"
#include "host_sw/api/stripe_configuration.h"

DECLARE_int32(dma_retry_interval_override);

class OskAbstractDevice;
// The restored pipeline and its mapping come with the stored-pipeline
// restore; nothing here needs their definitions.
struct MappingInfo;
class Pipeline;
struct PipelineBundle;

// Deletes a forward-declared owned object; defined where the type is.
struct MappingInfoDeleter {
  void operator()(MappingInfo* info) const;
};
struct PipelineBundleDeleter {
  void operator()(PipelineBundle* bundle) const;
};

// The compiled graph's record of one transfer node.
struct GraphTransferNode {
  // DMA_DIRECTION_TO_IPU when the transfer reads DRAM or a MIPI stream.
  int32_t direction() const {
    return IsInputTerminal(source_terminal) ? DMA_DIRECTION_TO_IPU : DMA_DIRECTION_FROM_IPU;
  }
  int32_t external_terminal() const {
    return direction() == DMA_DIRECTION_TO_IPU ? source_terminal : destination_terminal;
  }
  // Append a copy of `channel`. The terminals must already say the direction:
  // fatal "DMA_DIRECTION_TO_IPU == direction()" (or FROM_IPU) otherwise.
  void AddInputChannel(const DmaChannelInfo& channel);
  void AddOutputChannel(const DmaChannelInfo& channel);
  // Replaces the MIPI stream; needs a MIPI external terminal and a valid id.
  void SetMipiStreamInfo(const MipiStreamInfo& stream_info);
  // The channel id of the first channel whose line-buffer address matches
  // `address` (pool, line buffer, pointer, slice width and lsb); fatal when
  // none does.
  int32_t FindDmaChannel(const hardware::LinebufferAddress& address) const;

  std::string pipeline_node_name;
  std::string parameter_name;
  OskParameterType parameter_type{};
  OskStorage storage{};
  OskConversion conversion = OSK_CONVERT_NONE;
  int32_t stripe_width = 0;
  int32_t dma_stripe_height = 0;
  int32_t dma_node_id = 0;
  std::vector<DmaChannelInfo> dma_channel;
  int32_t source_terminal = DMA_CHANNEL_TERMINAL_LBP;
  int32_t destination_terminal = DMA_CHANNEL_TERMINAL_DRAM;
  MipiStreamInfo mipi_stream;
  bool is_mipi_direct_to_dram_transfer = false;
};

// Notifications around a run; no part of the system attaches one.
class CompiledGraphHook {
 public:
  virtual ~CompiledGraphHook() = default;
  virtual void OnStart() = 0;
  virtual void OnComplete() = 0;
  virtual void OnCompleteAfter() = 0;
};

// The graph's name and STP programs are its GraphPrograms part.
struct OskCompiledGraph : GraphPrograms {
  // A graph in its initial state: not cached, unknown comparisons, no device,
  // DMA sizes -1, empty tables, no application and no pipeline IR.
  explicit OskCompiledGraph(std::string graph_name);
  OskCompiledGraph(const OskCompiledGraph&) = delete;
  OskCompiledGraph& operator=(const OskCompiledGraph&) = delete;
  ~OskCompiledGraph();

  // The first transfer node in node order with that pipeline node name (or
  // parameter name); null when none.
  GraphTransferNode* FindTransferNode(const std::string& name);
  GraphTransferNode* FindTransferNodeByParameterName(const std::string& name);

  // Records `program` and an instruction RAM image loaded with its bytes
  // under `stp_id`, unless the id already has them (the first one stays).
  void AddStpProgram(int32_t stp_id, const StpProgram& program);
  // This graph's programs and images become copies of `other`'s; a graph
  // copied onto itself is unchanged.
  void CopyStpPrograms(const OskCompiledGraph& other);

  void StartHook();
  void CompleteHook();

  // "  Node: <parameter>(<pipeline node>) <parameter type>\n" per node.
  std::string DumpTransferNodes() const;

  const std::vector<StripeConfiguration>& stripe_configurations() const {
    return stripe_configurations_;
  }
  bool has_pipeline_bundle() const { return pipeline_bundle_ != nullptr; }
  // The restored pipeline (defined with the restore, in pipeline_graph) and
  // its mapping information; null while there is none.
  Pipeline* pipeline() const;
  const MappingInfo* mapping_info() const { return mapping_info_.get(); }
  const pipeline_ir::PipelineIr* pipeline_ir() const { return pipeline_ir_.get(); }
  // Takes the pipeline (not owned) and copies the tables of `mapping_info`;
  // fatal when the graph already has a pipeline. Defined with the graph-file
  // reader.
  void SetMappingInfo(const MappingInfo& mapping_info);

  bool is_cached = false;
  OskFindPcgResult pcg_extent_comparison = OSK_PCG_UNKNOWN_DIMENSIONS;
  OskFindPcgResult pcg_min_comparison = OSK_PCG_UNKNOWN_DIMENSIONS;
  OskAbstractDevice* device = nullptr;  // Not owned; null while a cached graph is free.
  int32_t dma_region_width_words = -1;
  int32_t dma_sheet_height_rows = -1;
  int32_t dma_region_height_rows = -1;
  std::unique_ptr<mapping::CompiledApplication> compiled_application;
  CompiledGraphHook* hook = nullptr;  // Not owned.
  std::map<OskNodeHandle, GraphTransferNode> transfer_nodes;
  std::map<std::string, OskNodeHandle> internal_nodes;
  std::map<LinebufferIdentifier, LinebufferConfig> linebuffer_configurations;
  std::map<int32_t, std::pair<std::string, InstructionRamImage>> stp_ram_images;
  std::vector<StripeConfiguration> stripe_configurations_;
  bool stripe_configurations_regenerated = false;
  bool requires_dimension_update = false;
  std::unique_ptr<MappingInfo, MappingInfoDeleter> mapping_info_;
  std::unique_ptr<PipelineBundle, PipelineBundleDeleter> pipeline_bundle_;
  bool has_pipeline_ir = false;
  std::unique_ptr<pipeline_ir::PipelineIr> pipeline_ir_;
  pipeline_ir::PipelineShape target_shape;
  // STP id -> interrupt code -> description of the STP's debug interrupt.
  std::map<int32_t, std::map<int32_t, StpDebugDescription>> stp_debug_descriptions;
};

// Frees a graph handed to one caller; returns a cached graph to its
// precompiled-graphs handle (device, transfer and internal nodes cleared,
// comparisons unknown; programs, images, IR, stripes and application kept).
// Null is accepted. Returns OSK_SUCCESS.
OskError OskQuarnDeleteCompiledGraph(OskCompiledGraphHandle compiled_graph);

#endif  // HOST_SW_API_COMPILED_GRAPH_H_
