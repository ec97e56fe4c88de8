/*
 * Turns a pipeline IR into a CompiledApplication in two passes. The first visits the buffers and
 * makes a data blob, with its type, extents and locations, for each one placed in processor
 * memory, noting it in a map from buffer id to blob. The second walks the symbol tables of the
 * stages and uses that map to enter each symbol in the blob of its buffer, so it can only run once
 * all buffers were visited. Inconsistent input ends in a failed check.
 */
#include "compiler/mapping/compiled_application_builder.h"

#include <map>
#include <string>

#include "base/logging.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/message_converter.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/stream_operators.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {
namespace {

// Reads the IR only; lives for one FromPipelineIr call.
class BuilderForPipelineIr : public CompiledApplicationBuilder {
 public:
  // Both descriptions are kept by reference and must outlive the builder.
  BuilderForPipelineIr(int32_t program_type, const pipeline_ir::PipelineIr& pipeline_ir,
                       const hardware::IpuDescription& ipu_desc)
      : program_type_(program_type), pipeline_ir_(pipeline_ir), ipu_desc_(ipu_desc) {}

  std::unique_ptr<CompiledApplication> Build() override;

 private:
  void AddBufferBlob(int32_t buffer_id);
  void AddSymbols();
  void AddDataBlob(std::unique_ptr<DataBlob> blob);

  const int32_t program_type_;
  CompiledApplication* application_ = nullptr;  // Not owned; set during Build.
  const pipeline_ir::PipelineIr& pipeline_ir_;
  const hardware::IpuDescription& ipu_desc_;
  std::map<int32_t, DataBlob*> buffer_to_blob_map_;  // Blobs owned by application_.
};

// The local unique_ptr owns the result throughout; application_ merely lets the helpers reach it
// and is reset before ownership passes to the caller.
std::unique_ptr<CompiledApplication> BuilderForPipelineIr::Build() {
  auto application = std::make_unique<CompiledApplication>(program_type_);
  application_ = application.get();
  // Blob ids are given out in the order of addition, so sorted keys make them independent of the
  // map's own iteration order.
  for (int32_t buffer_id : pipeline_ir::GetSortedKeys(pipeline_ir_.pipeline_graph().buffer_map())) {
    AddBufferBlob(buffer_id);
  }
  AddSymbols();
  application->set_emulate_32bit_io(true);
  application_ = nullptr;
  return application;
}

void BuilderForPipelineIr::AddBufferBlob(int32_t buffer_id) {
  const auto& graph = pipeline_ir_.pipeline_graph();
  const pipeline_ir::BufferMapping& buffer_mapping =
      pipeline_ir::FindOrDie(pipeline_ir_.pipeline_mapping().buffer_mappings(), buffer_id);
  CHECK_GT(buffer_mapping.location_size(), 0);
  // A line buffer lives in a line-buffer pool, not in processor memory.
  if (!buffer_mapping.location(0).has_processor_memory_location()) return;

  const pipeline_ir::Buffer& buffer = pipeline_ir::FindOrDie(graph.buffer_map(), buffer_id);
  const pipeline_ir::Stage& writer =
      pipeline_ir::FindOrDie(graph.stage_map(), buffer.writer_stage_id());
  // The element type comes from the writer's transfer layout, so a buffer written by another kind
  // of stage cannot be handled here.
  CHECK(writer.has_transfer());
  const pipeline_ir::TransferDescription& transfer = writer.transfer();
  const int32_t data_type = pipeline_ir::ConvertNumericType(transfer.layout().element_type());
  CHECK_EQ(transfer.layout().num_dimensions(), 1);

  const pipeline_ir::ImageShape& buffer_shape =
      pipeline_ir::FindOrDie(pipeline_ir_.pipeline_shape().buffer_shapes(), buffer_id);
  CHECK_EQ(buffer_shape.dimension_size(), 1);
  const pipeline_ir::Range& component_range = buffer_shape.dimension(0);
  CHECK_EQ(component_range.start(), 0);
  // In 64 bits: an end of INT32_MAX must be refused, not wrapped.
  const int64_t num_components = int64_t{component_range.end()} - component_range.start() + 1;
  // A range of 0 to 255 gives 256 components. An end of INT32_MAX gives 2147483648, one more than
  // an int32_t extent can hold.
  CHECK_LE(num_components, INT32_MAX) << "Component range too large: buffer " << buffer_id;

  auto blob = std::make_unique<DataBlob>(buffer.name() + ".data", buffer.name());
  blob->set_data_type(data_type);
  switch (buffer.kind()) {
    case pipeline_ir::Buffer::LUT:
    case pipeline_ir::Buffer::CONSTANTS:
      blob->set_dimensions(1);
      blob->set_extent(0, static_cast<int32_t>(num_components));
      break;
    case pipeline_ir::Buffer::BLOCK_CONSTANTS:
      // One value per SIMD lane and component: a 16 x 16 array with 3 components gets extents 16,
      // 16 and 3, or 768 elements.
      blob->set_dimensions(3);
      blob->set_extent(0, ipu_desc_.stp_desc.simd_width_);
      blob->set_extent(1, ipu_desc_.stp_desc.simd_height_);
      blob->set_extent(2, static_cast<int32_t>(num_components));
      break;
    default:
      LOG(FATAL) << "Invalid buffer type for data blob";
  }
  // The buffer's own name is entered at index 0, so the blob can be found by it even when no
  // symbol refers to the buffer.
  blob->SetParameterEntry(buffer.name(), 0);

  if (buffer.has_partition_parameter()) {
    CHECK(buffer.kind() == pipeline_ir::Buffer::LUT)
        << "(" << buffer.kind() << " vs. " << pipeline_ir::Buffer::LUT << ")";
    blob->partition_parameters().partition_bits_ = buffer.partition_parameter().partition_bits();
    blob->partition_parameters().vector_bits = buffer.partition_parameter().vector_bits();
  }

  // The first location decided that this buffer becomes a blob; the rest must be in processor
  // memory too, so a mixed mapping is fatal.
  for (int i = 0; i < buffer_mapping.location_size(); ++i) {
    CHECK(buffer_mapping.location(i).has_processor_memory_location());
    IpuMemoryLocation location;
    location.memory_identifier = pipeline_ir::ConvertIpuMemoryLocation(buffer_mapping.location(i));
    location.offset = buffer_mapping.location(i).processor_memory_location().offset_in_bytes();
    blob->AddLocation(location);
  }

  // Recorded before the move gives the blob away. Buffers that returned early are absent from the
  // map, which is how AddSymbols notices a symbol placed in one of them.
  buffer_to_blob_map_.emplace(buffer_id, blob.get());
  AddDataBlob(std::move(blob));
}

void BuilderForPipelineIr::AddSymbols() {
  const auto& tables = pipeline_ir_.pipeline_symbol_tables().stage_symbol_tables();
  // Sorting stages and names fixes the order in which entries are set, and also which bad symbol
  // is reported first.
  for (int32_t stage_id : pipeline_ir::GetSortedKeys(tables)) {
    const pipeline_ir::SymbolTable& table = tables.at(stage_id);
    for (const std::string& name : pipeline_ir::GetSortedKeys(table.symbol_map())) {
      const pipeline_ir::BufferLocation& location =
          pipeline_ir::FindOrDie(table.symbol_map(), name);
      auto it = buffer_to_blob_map_.find(location.buffer_id());
      // A symbol must live in a buffer that became a data blob.
      CHECK(it != buffer_to_blob_map_.end())
          << "Symbol " << name << " of stage " << stage_id << " names buffer "
          << location.buffer_id() << ", which is no data blob";
      // Symbols of different stages may share a buffer and then land in the same blob, each with
      // its own index within it.
      it->second->SetParameterEntry(name, location.index());
    }
  }
}

void BuilderForPipelineIr::AddDataBlob(std::unique_ptr<DataBlob> blob) {
  // Logged first, because blob is null after the move.
  VLOG(2) << "Adding data blob: " << *blob;
  application_->AddDataBlob(std::move(blob));
}

}  // namespace

std::unique_ptr<CompiledApplication> CompiledApplication::FromPipelineIr(
    const pipeline_ir::PipelineIr& pipeline_ir, const hardware::IpuDescription& ipu_desc) {
  BuilderForPipelineIr builder(/*program_type=*/1, pipeline_ir, ipu_desc);
  return builder.Build();
}

}  // namespace mapping
