/*
 * Rebuilds an in-memory pipeline from its stored proto form. BuildPipelineFromProto adds the
 * stages, then the buffers, links the two by stored id, and last walks the edges, which name their
 * ends by string and fill in the program buffers of compute stages. The bundle owns the programs,
 * transfer operations and buffer descriptions, and the pipeline is handed plain pointers to them,
 * so they must live as long as it does. Contradictions found on the way end in a failed CHECK, not
 * in an error return.
 */
#include "host_sw/api/pipeline_graph.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/logging.h"
#include "compiler/representation/program_properties.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/precompiled_graph_conversions.h"

namespace {

// A stored x-y pair under the field names the check texts give.
struct Pair32 {
  int32_t x, y;
};

}  // namespace

// A transfer neither resamples nor shifts in x and y, so anything but scale 1, divisor 1 and zero
// offsets is fatal. The z range is left out here: ApplyStoredEdges reads the component count of a
// writing transfer from it.
void CheckTransferEdgeIsIdentity(const precompiled_graph_proto::PipelineEdge& edge) {
  const Pair32 scale{edge.scale().x(), edge.scale().y()};
  const Pair32 divisor{edge.divisor().x(), edge.divisor().y()};
  const precompiled_graph_proto::Range& offset_x = edge.offset_x();
  const precompiled_graph_proto::Range& offset_y = edge.offset_y();
  CHECK_EQ(scale.x, 1);
  CHECK_EQ(scale.y, 1);
  CHECK_EQ(divisor.x, 1);
  CHECK_EQ(divisor.y, 1);
  CHECK_EQ(offset_x.start(), 0);
  CHECK_EQ(offset_x.end(), 0);
  CHECK_EQ(offset_y.start(), 0);
  CHECK_EQ(offset_y.end(), 0);
}

namespace {

// The edge's 32-bit values widened to 64 bits, so that a program-buffer
// value beyond 32 bits never compares equal to a truncated one.
struct WidenedPair {
  // In 32 bits a program-buffer scale of 4294967297 would wrap to 1 and pass against an edge scale
  // of 1; in 64 bits the two differ.
  int64_t x, y;
};
struct WidenedRange {
  int64_t first, last;
  int64_t start() const { return first; }
  int64_t end() const { return last; }
};

}  // namespace

// Used when a second edge reaches a program buffer that an earlier edge created: both must agree
// on scale, divisor and z range. The x and y offsets are not compared, because reads and writes
// keep separate ones, set by SetOffsets.
void CheckProgramBufferMatchesEdge(const precompiled_graph_proto::PipelineEdge& edge,
                                   const ProgramBuffer& buffer) {
  const WidenedPair scale{edge.scale().x(), edge.scale().y()};
  const WidenedPair divisor{edge.divisor().x(), edge.divisor().y()};
  const WidenedRange offset_z{edge.offset_z().start(), edge.offset_z().end()};
  // The fields under the names the check texts give; the z range is held
  // as the program buffer's z offsets.
  const struct {
    int64_t scale_x_, scale_y_, divisor_x_, divisor_y_, min_z_, max_z_;
  } program_buffer = {buffer.scale_x_,   buffer.scale_y_,      buffer.divisor_x_,
                      buffer.divisor_y_, buffer.min_offset_z_, buffer.max_offset_z_};
  CHECK_EQ(program_buffer.scale_x_, scale.x) << buffer.name_;
  CHECK_EQ(program_buffer.scale_y_, scale.y) << buffer.name_;
  CHECK_EQ(program_buffer.divisor_x_, divisor.x) << buffer.name_;
  CHECK_EQ(program_buffer.divisor_y_, divisor.y) << buffer.name_;
  CHECK_EQ(program_buffer.min_z_, offset_z.start()) << buffer.name_;
  CHECK_EQ(program_buffer.max_z_, offset_z.end()) << buffer.name_;
}

// Deleting needs the complete type, so these bodies stand where both types are known; a header
// with just forward declarations can still own such objects through a smart pointer.
void MappingInfoDeleter::operator()(MappingInfo* info) const { delete info; }
void PipelineBundleDeleter::operator()(PipelineBundle* bundle) const { delete bundle; }

Pipeline* OskCompiledGraph::pipeline() const {
  return mapping_info_ == nullptr ? nullptr : mapping_info_->pipeline;
}

namespace {

using precompiled_graph_proto::PipelineEdge;

PipelineStage* FindLinkedStage(const std::map<int32_t, PipelineStage*>& stages, int32_t id) {
  const auto it = stages.find(id);
  CHECK(it != stages.end()) << "Stored pipeline graph links to unknown stage id " << id;
  return it->second;
}

PipelineBuffer* FindLinkedBuffer(const std::map<int32_t, PipelineBuffer*>& buffers, int32_t id) {
  const auto it = buffers.find(id);
  CHECK(it != buffers.end()) << "Stored pipeline graph links to unknown buffer id " << id;
  return it->second;
}

// The edge's x and y offset ranges into a program buffer's read (or write)
// offsets.
void SetOffsets(const PipelineEdge& edge, bool is_write, ProgramBuffer* program_buffer) {
  // An accumulating buffer can be read and written with different x and y ranges, so each
  // direction has its own fields and leaves the other's alone.
  if (is_write) {
    program_buffer->write_min_x_ = edge.offset_x().start();
    program_buffer->write_max_x_ = edge.offset_x().end();
    program_buffer->write_min_y_ = edge.offset_y().start();
    program_buffer->write_max_y_ = edge.offset_y().end();
  } else {
    program_buffer->min_offset_x_ = edge.offset_x().start();
    program_buffer->max_offset_x_ = edge.offset_x().end();
    program_buffer->min_offset_y_ = edge.offset_y().start();
    program_buffer->max_offset_y_ = edge.offset_y().end();
  }
}

// What an edge says of the program buffer of a compute stage.
void ApplyComputeEdge(const PipelineEdge& edge, bool is_write, PipelineStage* stage,
                      const PipelineBuffer* buffer) {
  // The first edge to name a program buffer creates it as input or output. A second edge in the
  // other direction turns it into an accumulator: a read creates IO_INPUT, then a write finds
  // IO_INPUT and sets IO_ACCUM. Two reads, two writes or a third edge on the same program buffer
  // fail the type check.
  Program* program = stage->program();
  ProgramBuffer* program_buffer = program->FindBuffer(buffer->program_buffer_name());
  if (program_buffer == nullptr) {
    ProgramBufferDescription description;
    description.name = buffer->program_buffer_name();
    description.type = is_write ? ProgramBuffer::IO_OUTPUT : ProgramBuffer::IO_INPUT;
    description.scale[0] = edge.scale().x();
    description.scale[1] = edge.scale().y();
    description.divisor[0] = edge.divisor().x();
    description.divisor[1] = edge.divisor().y();
    // A write that comes first fills the read offsets as well; a later read edge replaces them
    // through SetOffsets.
    description.offset_x[0] = edge.offset_x().start();
    description.offset_x[1] = edge.offset_x().end();
    description.offset_y[0] = edge.offset_y().start();
    description.offset_y[1] = edge.offset_y().end();
    description.offset_z[0] = edge.offset_z().start();
    description.offset_z[1] = edge.offset_z().end();
    if (is_write) {
      description.write_offsets[0] = edge.offset_x().start();
      description.write_offsets[1] = edge.offset_x().end();
      description.write_offsets[2] = edge.offset_y().start();
      description.write_offsets[3] = edge.offset_y().end();
    }
    program_buffer = program->AddBuffer(ProgramBuffer(description));
  } else {
    if (is_write) {
      CHECK(program_buffer->type_ == ProgramBuffer::IO_INPUT);
    } else {
      CHECK(program_buffer->type_ == ProgramBuffer::IO_OUTPUT);
    }
    program_buffer->type_ = ProgramBuffer::IO_ACCUM;
    CheckProgramBufferMatchesEdge(edge, *program_buffer);
    SetOffsets(edge, is_write, program_buffer);
  }
  const base::ImageRegion access_region(edge.access_region().left(), edge.access_region().right(),
                                        edge.access_region().top(), edge.access_region().bottom());
  if (is_write) {
    program_buffer->out_access_region_ = access_region;
    program_buffer->out_min_iteration_ = edge.min_iteration();
  } else {
    program_buffer->in_access_region_ = access_region;
    program_buffer->in_min_iteration_ = edge.min_iteration();
  }
  if (edge.has_scale_buffer_name_x())
    program_buffer->SetScaleBufferName(0, edge.scale_buffer_name_x());
  if (edge.has_scale_buffer_name_y())
    program_buffer->SetScaleBufferName(1, edge.scale_buffer_name_y());
}

// A stored transfer stage: its operation and the two buffer descriptions the
// transfer fills in, all kept in the bundle.
PipelineStage* AddStoredDmaStage(const precompiled_graph_proto::PipelineStage& stage,
                                 bool has_incoming, bool has_outgoing, PipelineBundle* bundle) {
  Pipeline* pipeline = bundle->pipeline.get();
  // A transfer has one pipeline side. An incoming edge means it reads a pipeline buffer, so the
  // stored buffer name becomes its input name; with an outgoing edge it becomes the output name.
  CHECK((has_incoming && !has_outgoing) || (!has_incoming && has_outgoing)) << stage.name();
  // Held through unique_ptr, so the address given to the pipeline stays valid when the vector
  // grows with later stages.
  bundle->dma_operations.push_back(std::make_unique<DmaOperation>());
  DmaOperation* dma = bundle->dma_operations.back().get();
  (has_incoming ? dma->input_name : dma->output_name) = stage.dma_buffer_name();
  dma->name = stage.program_or_dma_name();
  dma->split_width = stage.dma_split_width();
  dma->split_boundary = stage.dma_split_boundary();
  dma->num_dimensions = stage.dma_num_dimensions();
  // Both description pointers get an object of their own, owned by the bundle; ApplyStoredEdges
  // later writes through buffer_desc without a null test.
  for (hardware::BufferDescription** desc : {&dma->buffer_desc, &dma->second_buffer_desc}) {
    bundle->dma_buffer_descriptions.push_back(std::make_unique<hardware::BufferDescription>());
    *desc = bundle->dma_buffer_descriptions.back().get();
  }
  pipeline->AddDmaStage(dma, stage.stage_id());
  // The new stage is read back from the end of the list; the id comparison confirms that it is the
  // one just added and that it kept its stored id.
  CHECK(pipeline->stages().back()->stage_id() == stage.stage_id());
  return pipeline->stages().back();
}

// A stored compute stage: its program, kept in the bundle, and the buffer
// dependencies between its inputs and outputs.
PipelineStage* AddStoredProgramStage(const precompiled_graph_proto::PipelineStage& stage,
                                     PipelineBundle* bundle) {
  bundle->programs.push_back(std::make_unique<Program>(stage.program_or_dma_name()));
  PipelineStage* pipeline_stage =
      bundle->pipeline->AddProgramStage(bundle->programs.back().get(), stage.stage_id());
  CHECK(pipeline_stage->stage_id() == stage.stage_id());
  pipeline_stage->GetBufferDependencies()->Reset(pipeline_stage);
  for (const auto& dependency : stage.buffer_dependency()) {
    pipeline_stage->GetBufferDependencies()->AddDependency(dependency.input(), dependency.output());
  }
  return pipeline_stage;
}

// The stored start-address alignment, cloning and stride of a stage.
void ApplyStoredStageSettings(const precompiled_graph_proto::PipelineStage& stage,
                              PipelineStage* pipeline_stage) {
  // Alignment is optional, but a base must come with an offset, and the stage must be a compute
  // stage because the values are kept in its program's properties. Without a base the properties
  // are not touched.
  if (stage.has_alignment_base()) {
    CHECK(stage.has_alignment_offset());
    CHECK(pipeline_stage->IsComputeStage());
    ProgramProperties& properties = pipeline_stage->program()->properties();
    properties.SetIntegerProperty(representation::kStartAddressAlignmentX,
                                  stage.alignment_base().x());
    properties.SetIntegerProperty(representation::kStartAddressAlignmentY,
                                  stage.alignment_base().y());
    properties.SetIntegerProperty(representation::kStartAddressAlignmentXOffset,
                                  stage.alignment_offset().x());
    properties.SetIntegerProperty(representation::kStartAddressAlignmentYOffset,
                                  stage.alignment_offset().y());
  }
  pipeline_stage->set_is_cloned(stage.is_cloned());
  if (pipeline_stage->IsComputeStage()) {
    // The method is copied, changed and set back, so its other settings survive the new strides.
    TraversalMethod method = pipeline_stage->program()->traversal_method();
    method.stride_x = stage.stride().x();
    method.stride_y = stage.stride().y();
    pipeline_stage->program()->set_traversal_method(method);
  } else {
    pipeline_stage->dma_operation()->stride_x = stage.stride().x();
    pipeline_stage->dma_operation()->stride_y = stage.stride().y();
  }
}

// Every stored stage added to the bundle's pipeline, by stage id. A stage
// must be an end of some edge; a transfer stage of exactly one.
std::map<int32_t, PipelineStage*> AddStoredStages(
    const precompiled_graph_proto::PipelineGraph& graph, PipelineBundle* bundle) {
  // A stage name among the edge sources means that the stage writes, among the destinations that
  // it reads. The names are gathered first so that AddStoredDmaStage can choose between input and
  // output before the edges are applied.
  std::set<std::string> edge_sources, edge_dests;
  for (const PipelineEdge& edge : graph.edge()) {
    edge_sources.insert(edge.source());
    edge_dests.insert(edge.dest());
  }

  std::map<int32_t, PipelineStage*> stage_by_id;
  for (const precompiled_graph_proto::PipelineStage& stage : graph.stage()) {
    const bool has_incoming = edge_dests.count(stage.name()) > 0;
    const bool has_outgoing = edge_sources.count(stage.name()) > 0;
    CHECK(has_incoming || has_outgoing) << stage.name();
    // The presence of a stored DMA buffer name, not a separate type field, decides that a stage is
    // a transfer.
    PipelineStage* pipeline_stage =
        stage.has_dma_buffer_name() ? AddStoredDmaStage(stage, has_incoming, has_outgoing, bundle)
                                    : AddStoredProgramStage(stage, bundle);
    stage_by_id[stage.stage_id()] = pipeline_stage;
    ApplyStoredStageSettings(stage, pipeline_stage);
  }
  return stage_by_id;
}

// Every stored buffer added to the pipeline, by buffer id.
std::map<int32_t, PipelineBuffer*> AddStoredBuffers(
    const precompiled_graph_proto::PipelineGraph& graph, Pipeline* pipeline) {
  std::map<int32_t, PipelineBuffer*> buffer_by_id;
  for (const precompiled_graph_proto::PipelineBuffer& buffer : graph.buffer()) {
    PipelineBuffer* pipeline_buffer =
        pipeline->AddBuffer(buffer.program_buffer_name(),
                            static_cast<PipelineBuffer::Kind>(buffer.kind()), buffer.buffer_id());
    buffer_by_id[buffer.buffer_id()] = pipeline_buffer;
    CHECK(pipeline_buffer->buffer_id() == buffer.buffer_id());
    pipeline_buffer->set_is_cloned(buffer.is_cloned());
    pipeline_buffer->SetPadding(PaddingParameterFromProto(buffer.padding()));
    pipeline_buffer->SetSliceIds(buffer.slice_id_width(), buffer.slice_id_lsb());
    pipeline_buffer->ResizeIpuNodes();
  }
  return buffer_by_id;
}

// The stored links: each stage's input and output buffers, then each
// buffer's writers and readers.
void LinkStoredStagesAndBuffers(const precompiled_graph_proto::PipelineGraph& graph,
                                const std::map<int32_t, PipelineStage*>& stage_by_id,
                                const std::map<int32_t, PipelineBuffer*>& buffer_by_id) {
  // Needs the complete maps, since a stage or buffer may refer to one stored later in the list.
  // Both directions are added as stored; ApplyStoredEdges then checks for each edge that its stage
  // and buffer list one another.
  for (const precompiled_graph_proto::PipelineStage& stage : graph.stage()) {
    PipelineStage* pipeline_stage = stage_by_id.at(stage.stage_id());
    for (int32_t id : stage.input_buffer_id()) {
      pipeline_stage->AddInputBuffer(FindLinkedBuffer(buffer_by_id, id));
    }
    for (int32_t id : stage.output_buffer_id()) {
      pipeline_stage->AddOutputBuffer(FindLinkedBuffer(buffer_by_id, id));
    }
  }
  for (const precompiled_graph_proto::PipelineBuffer& buffer : graph.buffer()) {
    PipelineBuffer* pipeline_buffer = buffer_by_id.at(buffer.buffer_id());
    for (int32_t id : buffer.writer_stage_id()) {
      pipeline_buffer->AddWriter(FindLinkedStage(stage_by_id, id));
    }
    for (int32_t id : buffer.reader_stage_id()) {
      pipeline_buffer->AddReader(FindLinkedStage(stage_by_id, id));
    }
  }
}

// Each stored edge checked against the links it joins; a compute stage's
// edge sets its program buffer, a transfer stage's must be the identity
// (and a write sets the transfer's components per plane).
void ApplyStoredEdges(const precompiled_graph_proto::PipelineGraph& graph,
                      const std::map<int32_t, PipelineStage*>& stage_by_id,
                      const std::map<int32_t, PipelineBuffer*>& buffer_by_id) {
  std::map<std::string, PipelineStage*> stage_name_map;
  for (const precompiled_graph_proto::PipelineStage& stage : graph.stage()) {
    stage_name_map.emplace(stage.name(), stage_by_id.at(stage.stage_id()));
  }
  std::map<std::string, PipelineBuffer*> buffer_name_map;
  for (const precompiled_graph_proto::PipelineBuffer& buffer : graph.buffer()) {
    buffer_name_map.emplace(buffer.name(), buffer_by_id.at(buffer.buffer_id()));
  }

  for (const PipelineEdge& edge : graph.edge()) {
    // The direction comes from the source name: a stage there means a write, otherwise the source
    // must be a buffer and the destination a stage. An edge from stage "s" to buffer "b", for
    // instance, is a write of "b". Stage and buffer names therefore have to differ.
    const bool is_write = stage_name_map.count(edge.source()) > 0;
    PipelineStage* stage;
    PipelineBuffer* buffer;
    if (is_write) {
      CHECK(buffer_name_map.count(edge.dest()) > 0) << edge.dest();
      PipelineStage* writer = stage_name_map.at(edge.source());
      buffer = buffer_name_map.at(edge.dest());
      CHECK(writer->HasOutputBuffer(buffer));
      CHECK(buffer->HasWriter(writer));
      stage = writer;
      if (stage->IsDmaStage()) {
        CheckTransferEdgeIsIdentity(edge);
        const precompiled_graph_proto::Range& offset_z = edge.offset_z();
        CHECK(offset_z.start() == 0);
        // The inclusive z range gives the count: 0 to 2 is 3 components. Computing in 64 bits
        // keeps an end of 2147483647 from overflowing at the + 1. An end of -1 yields 0 and
        // passes, -2 yields -1 and fails.
        const int64_t components = int64_t{offset_z.end()} - offset_z.start() + 1;
        CHECK_GE(components, 0) << edge.source();
        stage->dma_operation()->buffer_desc->components_per_plane_ = components;
        continue;
      }
    } else {
      CHECK(buffer_name_map.count(edge.source()) > 0) << edge.source();
      CHECK(stage_name_map.count(edge.dest()) > 0) << edge.dest();
      buffer = buffer_name_map.at(edge.source());
      PipelineStage* reader = stage_name_map.at(edge.dest());
      CHECK(reader->HasInputBuffer(buffer));
      CHECK(buffer->HasReader(reader));
      stage = reader;
      if (stage->IsDmaStage()) {
        CheckTransferEdgeIsIdentity(edge);
        continue;
      }
      // Absent proto fields read as defaults without complaint, so a read must be shown to carry
      // both before ApplyComputeEdge uses them.
      CHECK(edge.has_access_region());
      CHECK(edge.has_min_iteration());
    }
    ApplyComputeEdge(edge, is_write, stage, buffer);
  }
}

}  // namespace

void BuildPipelineFromProto(const precompiled_graph_proto::PipelineGraph& graph,
                            PipelineBundle* bundle) {
  // Sizes are bounded before anything is built, so an oversized graph fails before its stages are
  // allocated.
  CHECK_LE(graph.stage_size(), kMaxStoredPipelineStages) << "Too many stages in stored pipeline";
  CHECK_LE(graph.buffer_size(), kMaxStoredPipelineBuffers) << "Too many buffers in stored pipeline";
  // Replacing the pipeline first destroys the old one while the programs and operations it was
  // given still exist; the clears then free those. This lets a bundle be filled again.
  bundle->pipeline = std::make_unique<Pipeline>();
  bundle->programs.clear();
  bundle->dma_operations.clear();
  bundle->dma_buffer_descriptions.clear();
  Pipeline* pipeline = bundle->pipeline.get();

  // The order matters: linking needs both maps, the edge checks need the links, and the
  // topological order is computed once the connections are in place.
  const std::map<int32_t, PipelineStage*> stage_by_id = AddStoredStages(graph, bundle);
  const std::map<int32_t, PipelineBuffer*> buffer_by_id = AddStoredBuffers(graph, pipeline);
  LinkStoredStagesAndBuffers(graph, stage_by_id, buffer_by_id);
  ApplyStoredEdges(graph, stage_by_id, buffer_by_id);
  pipeline->ComputeTopologicalOrder();
}
