// Restoring the compiler's pipeline from the pipeline graph a precompiled
// graph file stores, with its mapping onto IPU resources, its shape and the
// translator options, so that the graph can be re-fitted to new image sizes
// without its pipeline IR. A stored graph that breaks the rules here is not
// one this compiler wrote, so every failure is fatal.
#ifndef HOST_SW_API_PIPELINE_GRAPH_H_
#define HOST_SW_API_PIPELINE_GRAPH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/mapping/pipeline_mapping.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/dma_operation.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/buffer_description.h"
#include "host_sw/api/proto/pipeline_graph.pb.h"

// Stored graphs hold at most this many stages and this many buffers: the
// compiler's stage graph grows with stages times edges in time and stages
// squared in memory.
inline constexpr int32_t kMaxStoredPipelineStages = 4096;
inline constexpr int32_t kMaxStoredPipelineBuffers = 4096;

// The owner of a restored pipeline and of what its stages point to.
struct PipelineBundle {
  PipelineBundle() = default;
  PipelineBundle(const PipelineBundle&) = delete;
  PipelineBundle& operator=(const PipelineBundle&) = delete;
  // The pipeline goes first: its stages point into the rest.
  ~PipelineBundle() { pipeline.reset(); }

  std::unique_ptr<Pipeline> pipeline;
  std::vector<std::unique_ptr<Program>> programs;
  std::vector<std::unique_ptr<DmaOperation>> dma_operations;
  std::vector<std::unique_ptr<hardware::BufferDescription>> dma_buffer_descriptions;
};

// What a compiled graph knows of its restored pipeline. The pipeline is
// owned by a pipeline bundle elsewhere and must outlive this record.
struct MappingInfo {
  Pipeline* pipeline = nullptr;
  mapping::PipelineMapping pipeline_mapping;
  mapping::PipelineShape pipeline_shape;
  TranslatorOptions translator_options;
};

// Fills `bundle` with the pipeline of `graph`: stages, buffers, their links
// and the program buffers the edges describe, then the topological order.
// Anything the bundle held before is destroyed first.
void BuildPipelineFromProto(const precompiled_graph_proto::PipelineGraph& graph,
                            PipelineBundle* bundle);
// An edge that touches a DMA stage moves pixels one to one: scale and
// divisor 1, no x or y offsets. An absent sub-message reads as zeros and so
// fails the first check.
void CheckTransferEdgeIsIdentity(const precompiled_graph_proto::PipelineEdge& edge);

// The program buffer that an edge between a stage and a buffer describes
// already holds the edge's scale, divisor and z range; each failure names
// the program buffer.
void CheckProgramBufferMatchesEdge(const precompiled_graph_proto::PipelineEdge& edge,
                                   const ProgramBuffer& buffer);

#endif  // HOST_SW_API_PIPELINE_GRAPH_H_
