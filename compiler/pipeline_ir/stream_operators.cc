/*
 * Writes pipeline IR messages as readable text, from a whole PipelineIr down to a single range or
 * memory location. The top operator prints the sections that are present; section operators walk
 * their maps in key order and pass the entries to the operators of the nested types, so a change
 * to a small operator shows up in each dump that contains it. Many operators check that fields are
 * set before printing them, so dumping an incomplete message can end the process. Text written
 * before such a failure has already gone to the stream.
 */
#include "compiler/pipeline_ir/stream_operators.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace pipeline_ir {
namespace {

// Protobuf maps iterate in no defined order; logs must not depend on it.
template <typename Map>
std::vector<const typename Map::value_type*> SortedEntries(const Map& map) {
  // Holds pointers into the map instead of copying messages, so the result must not outlive the
  // map or a change to it. Map keys are unique, so sorting by key alone gives one fixed order.
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// Ranges 0:639 and 0:479 print as "0:639/0:479"; a shape without dimensions prints nothing. The
// Range operator makes a dimension with a missing start or end fatal.
void WriteDimensions(std::ostream& os, const ImageShape& shape) {
  for (int i = 0; i < shape.dimension_size(); ++i) {
    if (i > 0) os << "/";
    os << shape.dimension(i);
  }
}

// The space goes before each id, so callers end their label without one: "reader:" followed by 9,
// 4, 7 gives "reader: 9 4 7". Ids keep their stored order, since that order is part of the
// message.
void WriteIds(std::ostream& os, const google::protobuf::RepeatedField<int32_t>& ids) {
  for (int32_t id : ids) os << " " << id;
}

}  // namespace

// Without this overload the enum would convert to an integer and print as a number. A new
// NumericType needs a case here, or printing it is fatal.
std::ostream& operator<<(std::ostream& os, NumericType type) {
  switch (type) {
    case INT8:
      return os << "int8";
    case UINT8:
      return os << "uint8";
    case INT10:
      return os << "int10";
    case UINT10:
      return os << "uint10";
    case INT12:
      return os << "int12";
    case UINT12:
      return os << "uint12";
    case INT16:
      return os << "int16";
    case UINT16:
      return os << "uint16";
    case INT32:
      return os << "int32";
    case UINT32:
      return os << "uint32";
    case FLOAT16:
      return os << "float16";
    default:
      // The cast matters: streaming the type itself would call this operator again, without end.
      LOG(FATAL) << "Unknown numeric type: " << static_cast<int>(type);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const ArrayLayout& layout) {
  // An unset element type would otherwise print as the enum's default, as if it had been chosen.
  // That also covers a stored number outside NumericType, which parsing keeps as an unknown field
  // and leaves unset.
  CHECK(layout.has_element_type());
  return os << layout.element_type() << ", dim: " << layout.num_dimensions();
}

std::ostream& operator<<(std::ostream& os, const Range& range) {
  // An unset bound would read as its default and look like a real one, so both must be present. A
  // start of -2 and an end of 639 print as "-2:639".
  CHECK(range.has_start());
  CHECK(range.has_end());
  return os << range.start() << ":" << range.end();
}

std::ostream& operator<<(std::ostream& os, const CoordinatePair& pair) {
  // Both coordinates must be set explicitly, zero included; x 2 and y 1 print as "2:1".
  CHECK(pair.has_x());
  CHECK(pair.has_y());
  return os << pair.x() << ":" << pair.y();
}

std::ostream& operator<<(std::ostream& os, const Rectangle& rectangle) {
  // Width comes first and the separator is a slash, unlike the colon of the pair above: width 64
  // and height 32 print as "64/32".
  CHECK(rectangle.has_width());
  CHECK(rectangle.has_height());
  return os << rectangle.width() << "/" << rectangle.height();
}

std::ostream& operator<<(std::ostream& os,
                         const StreamingCoordinateTransformParameters& coordinate) {
  for (int i = 0; i < coordinate.dimension_size(); ++i) {
    // Each dimension needs its three numbers set, even an offset of 0. Scale 2, divisor 1, offset
    // 0 print as "s=2,d=1,o=0", and further dimensions follow after a slash.
    CHECK(coordinate.dimension(i).has_scale());
    CHECK(coordinate.dimension(i).has_divisor());
    CHECK(coordinate.dimension(i).has_offset());
    if (i > 0) os << "/";
    const auto& dimension = coordinate.dimension(i);
    os << "s=" << dimension.scale() << ",d=" << dimension.divisor() << ",o=" << dimension.offset();
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Alignment& alignment) {
  // Stride comes before offset, so stride 16 with offset 0 prints as "16:0".
  CHECK(alignment.has_stride());
  CHECK(alignment.has_offset());
  return os << alignment.stride() << ":" << alignment.offset();
}

std::ostream& operator<<(std::ostream& os, const NodeAlignment& alignment) {
  // Two dimensions print as, for example, "16:0/4:0"; an alignment without dimensions prints
  // nothing.
  for (int i = 0; i < alignment.dimension_size(); ++i) {
    if (i > 0) os << "/";
    os << alignment.dimension(i);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const PipelineReshapeInfo::DataEdge& edge) {
  // A transform of scale 2, divisor 1, offset 0 from node 20 to node 11 prints as "node 20 -> node
  // 11 (in): s=2,d=1,o=0" for an input edge. Any other kind is labelled "(out)".
  os << "node " << edge.source_id() << " -> node " << edge.dest_id();
  os << (edge.kind() == PipelineReshapeInfo::DataEdge::INPUT_EDGE ? " (in): " : " (out): ");
  return os << edge.coordinate_parameters();
}

std::ostream& operator<<(std::ostream& os, const Stage& stage) {
  // The member that is set decides the form of the line, and a stage with neither is fatal. A
  // compute stage whose binary was dropped by ClearPisaBinaries still has its program message and
  // name, so it still prints.
  if (stage.has_transfer()) {
    const TransferDescription& transfer = stage.transfer();
    CHECK(stage.transfer().has_name());
    os << "transfer, " << transfer.name() << ", " << transfer.layout();
    switch (transfer.direction()) {
      case TransferDescription::HOST_TO_IPU:
        os << ", in";
        break;
      case TransferDescription::IPU_TO_HOST:
        os << ", out";
        break;
      default:
        LOG_UNREACHABLE();
    }
    // Both outcomes print a word, so an unset flag would pass for a real choice.
    CHECK(stage.transfer().has_is_streaming());
    os << (transfer.is_streaming() ? ", streaming" : ", preload");
    // Gather is mentioned only when it is on; its absence from the text means false or unset.
    if (transfer.is_gather()) os << ", gather";
  } else if (stage.has_program()) {
    CHECK(stage.program().has_name());
    os << "compute,  " << stage.program().name();
  } else {
    LOG(FATAL) << "Invalid stage content";
  }
  // Both stage forms share this tail. Inputs 1 and 300 with output 2 give ", (input: 1 300 output:
  // 2)"; without any ids the labels remain.
  os << ", (input:";
  WriteIds(os, stage.input_buffer_id());
  os << " output:";
  WriteIds(os, stage.output_buffer_id());
  return os << ")";
}

// These short words appear in the buffer lines of a graph dump. As with NumericType, an unlisted
// kind is fatal and is logged as a number so that this operator does not call itself.
std::ostream& operator<<(std::ostream& os, Buffer::Kind kind) {
  switch (kind) {
    case Buffer::INPUT_OUTPUT:
      return os << "inout";
    case Buffer::ACCUMULATOR:
      return os << "acc";
    case Buffer::LUT:
      return os << "lut";
    case Buffer::CONSTANTS:
      return os << "const";
    case Buffer::BLOCK_CONSTANTS:
      return os << "block_const";
    default:
      LOG(FATAL) << "Unknown buffer kind: " << static_cast<int>(kind);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const PaddingParameter& padding) {
  // The method decides which argument is legal, so it must be set explicitly before the switch.
  CHECK(padding.has_method());
  switch (padding.method()) {
    case PaddingParameter::CONSTANT:
      // value and period belong to one oneof, so requiring the value here also rules out a period.
      CHECK(padding.has_value());
      return os << "const(" << padding.value() << ")";
    case PaddingParameter::PERIODIC:
      CHECK(padding.has_period());
      return os << "period(" << padding.period() << ")";
    case PaddingParameter::MIRROR_IMAGE:
      // Mirroring takes no argument. One that is set would silently vanish from the text, so it is
      // treated as fatal.
      CHECK(!padding.has_value());
      CHECK(!padding.has_period());
      return os << "mirror_image";
    case PaddingParameter::MIRROR_INTERIOR:
      CHECK(!padding.has_value());
      CHECK(!padding.has_period());
      return os << "mirror_interior";
    default:
      LOG(FATAL) << "Unknown padding method: " << static_cast<int>(padding.method());
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Buffer& buffer) {
  // Name and kind are required, but a missing writer is not fatal here: the graph operator streams
  // the buffer into its own failure message for that case, so this operator has to cope with it.
  CHECK(buffer.has_name());
  CHECK(buffer.has_kind());
  os << buffer.name() << ", " << buffer.kind();
  // Padding is optional and adds a part only when present. Without it a buffer reads like "__in.1,
  // inout, (writer: 3 reader: 9 4 7)".
  if (buffer.has_padding_parameter()) os << ", " << buffer.padding_parameter();
  os << ", (writer: " << buffer.writer_stage_id() << " reader:";
  WriteIds(os, buffer.reader_stage_id());
  return os << ")";
}

// Stages come first, then buffers, each by ascending id: stages stored as 9, 3, 5 print as 3, 5,
// 9. The final line break leaves a blank line before the next section.
std::ostream& operator<<(std::ostream& os, const PipelineGraph& graph) {
  os << "Pipeline graph: " << std::endl;
  for (const auto* entry : SortedEntries(graph.stage_map())) {
    os << "  stage " << entry->first << ": " << entry->second << std::endl;
  }
  for (const auto* entry : SortedEntries(graph.buffer_map())) {
    const Buffer& buffer = entry->second;
    // Checked before the line is written; the message includes the buffer, so its name shows which
    // one lacks a writer.
    CHECK(buffer.has_writer_stage_id()) << buffer;
    os << "  buffer " << entry->first << ": " << buffer << std::endl;
  }
  return os << std::endl;
}

std::ostream& operator<<(std::ostream& os, const PipelineReshapeInfo::ParameterPatchInfo& info) {
  // Only scale-factor patches have a text form, so another kind ends the process before anything
  // of the entry is written.
  if (info.kind() != PipelineReshapeInfo::ParameterPatchInfo::PATCH_SCALE_FACTOR) {
    LOG(FATAL) << "Unknown patch info kind: " << static_cast<int>(info.kind());
    return os;
  }
  os << "scale: "
     << " stage " << info.stage_id() << ", dimension " << info.dimension() << ", parameter "
     << info.parameter_name() << ", edges ";
  // WriteIds adds its own leading space after the one in the label, so edges 2 and 4 print with
  // two spaces after "edges".
  WriteIds(os, info.edge_index());
  return os;
}

// Section titles are printed even when the section is empty, which keeps the layout the same for
// any reshape info. Maps are sorted by key, while repeated fields keep their stored order.
std::ostream& operator<<(std::ostream& os, const PipelineReshapeInfo& reshape_info) {
  os << "Pipeline Reshape Info: " << std::endl;
  os << "  Stage-node map:" << std::endl;
  for (const auto* entry : SortedEntries(reshape_info.stage_node_map())) {
    os << "    stage " << entry->first << ": "
       << "[";
    const IntegerList& nodes = entry->second;
    // The separator goes between entries, not before each one as in WriteIds, so nodes 10 and 11
    // print as "[10 11]" and an empty list as "[]".
    for (int i = 0; i < nodes.entry_size(); ++i) {
      if (i > 0) os << " ";
      os << nodes.entry(i);
    }
    os << "]" << std::endl;
  }
  os << "  Buffer-node map:" << std::endl;
  for (const auto* entry : SortedEntries(reshape_info.buffer_node_map())) {
    os << "    buffer " << entry->first << ": " << entry->second << std::endl;
  }
  os << "  Seed stages:" << std::endl;
  for (const auto& seed : reshape_info.seed_stage()) {
    // Checked so that a seed without a stage is not shown under a default id.
    CHECK(seed.has_stage_id());
    os << "    seed: stage " << seed.stage_id() << ": split alignment " << seed.split_alignment()
       << std::endl;
  }
  os << "  Pre-alignment:" << std::endl;
  // Alignments are labelled by node, not by stage: GetStagePostAlignment, for one, looks them up
  // with the stage's first node id. The stage-node map printed above links the two.
  for (const auto* entry : SortedEntries(reshape_info.stage_pre_alignments())) {
    os << "    node " << entry->first << ": " << entry->second << std::endl;
  }
  os << "  Post-alignment:" << std::endl;
  for (const auto* entry : SortedEntries(reshape_info.stage_post_alignments())) {
    os << "    node " << entry->first << ": " << entry->second << std::endl;
  }
  os << "  Parameter patch info:" << std::endl;
  for (const auto& info : reshape_info.parameter_patch_info()) {
    os << "    " << info << std::endl;
  }
  os << "  Global reduction stages:" << std::endl;
  for (int32_t id : reshape_info.global_reduction_stage_id()) {
    os << "    stage " << id << std::endl;
  }
  os << "  Repeat image buffers: :" << std::endl;
  for (int32_t id : reshape_info.repeat_image_buffer_id()) {
    os << "    buffer " << id << std::endl;
  }
  os << "  Data edges:" << std::endl;
  // The position in the list is the edge's identity: the incoming and outgoing index maps refer to
  // edges by it, so edges must be printed in stored order with their index.
  for (int i = 0; i < reshape_info.edge_size(); ++i) {
    os << "    edge " << i << ": " << reshape_info.edge(i) << std::endl;
  }
  return os << std::endl;
}

// A blank line separates stage shapes from buffer shapes. Both use the "start:end" form joined by
// slashes, so a stage with two dimensions reads like "stage 3: 0:639/0:479".
std::ostream& operator<<(std::ostream& os, const PipelineShape& shape) {
  os << "Pipeline Shape: " << std::endl;
  for (const auto* entry : SortedEntries(shape.stage_shapes())) {
    os << "  stage " << entry->first << ": ";
    WriteDimensions(os, entry->second);
    os << std::endl;
  }
  os << std::endl;
  for (const auto* entry : SortedEntries(shape.buffer_shapes())) {
    os << "  buffer " << entry->first << ": ";
    WriteDimensions(os, entry->second);
    os << std::endl;
  }
  return os << std::endl;
}

std::ostream& operator<<(std::ostream& os, const IpuNodeIdentifier& ipu_node) {
  // Kind and id are joined without a space, so an STP node with id 3 prints as "STP3". Both must
  // be set, since a default id would name a node that was not chosen.
  CHECK(ipu_node.has_kind());
  CHECK(ipu_node.has_id());
  switch (ipu_node.kind()) {
    case IpuNodeIdentifier::DMA_NODE:
      os << "DMA";
      break;
    case IpuNodeIdentifier::STP_NODE:
      os << "STP";
      break;
    case IpuNodeIdentifier::LBP_NODE:
      os << "LBP";
      break;
    case IpuNodeIdentifier::MIPI_NODE:
      os << "MIPI";
      break;
    default:
      LOG(FATAL) << "Unknown ipu node kind: " << static_cast<int>(ipu_node.kind());
      return os;
  }
  return os << ipu_node.id();
}

std::ostream& operator<<(std::ostream& os, const LineBufferLocation& location) {
  // An address of 0 is legitimate output, so presence is checked instead of the value. The checks
  // come before the first write, so a failure here leaves no half-printed location.
  CHECK(location.has_line_buffer_id());
  CHECK(location.has_fb_base_address());
  CHECK(location.has_sb_base_address());
  CHECK(location.has_allocation_size());
  return os << "lb_id:" << location.line_buffer_id() << ",fb:" << location.fb_base_address()
            << ",sb:" << location.sb_base_address() << ",size:" << location.allocation_size();
}

std::ostream& operator<<(std::ostream& os, const ProcessorMemoryLocation& location) {
  // The three fields are required whatever the memory kind. Vector memory at offset 0 with size 64
  // prints as "vector,offset:0,size:64".
  CHECK(location.has_kind());
  CHECK(location.has_offset_in_bytes());
  CHECK(location.has_allocation_size());
  switch (location.kind()) {
    case ProcessorMemoryLocation::INSTRUCTION_MEMORY:
      os << "inst";
      break;
    case ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY:
      os << "scalar_const";
      break;
    case ProcessorMemoryLocation::SCALAR_DATA_MEMORY:
      os << "scalar_data";
      break;
    case ProcessorMemoryLocation::VECTOR_MEMORY:
      os << "vector";
      break;
    case ProcessorMemoryLocation::VECTOR_BROADCAST_MEMORY:
      os << "vector_broadcast";
      break;
    default:
      LOG(FATAL) << "Unknown processor memory kind: " << static_cast<int>(location.kind());
      return os;
  }
  return os << ",offset:" << location.offset_in_bytes() << ",size:" << location.allocation_size();
}

std::ostream& operator<<(std::ostream& os, const IpuMemoryLocation& location) {
  CHECK(location.has_node_id());
  // The node is written before the location is examined, so a message without either location
  // member dies with the node already in the stream. A full line reads like "STP3:
  // vector,offset:0,size:64".
  os << location.node_id() << ": ";
  if (location.has_processor_memory_location()) return os << location.processor_memory_location();
  if (location.has_line_buffer_location()) return os << location.line_buffer_location();
  LOG(FATAL) << "Unknown location type";
  return os;
}

std::ostream& operator<<(std::ostream& os, const StageMapping& stage_mapping) {
  CHECK(stage_mapping.has_node_id());
  os << stage_mapping.node_id() << ": ";
  // Each channel entry ends in a comma and a space, the last one included: buffer 8 on channel 1
  // of node DMA0 gives "DMA0: buffer 8 -> ch 1, ". A stage without channels prints just its node.
  for (const auto* entry : SortedEntries(stage_mapping.dma_channel_id_map())) {
    os << "buffer " << entry->first << " -> ch " << entry->second << ", ";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const PipelineMapping& mapping) {
  os << "Pipeline Mapping: " << std::endl;
  for (const auto* entry : SortedEntries(mapping.stage_mappings())) {
    os << "  stage " << entry->first << ": " << entry->second << std::endl;
  }
  for (const auto* entry : SortedEntries(mapping.buffer_mappings())) {
    os << "  buffer " << entry->first << ": ";
    // One buffer may have several locations. They keep their stored order and each is followed by
    // a comma and a space; without locations the line ends after the colon.
    for (const auto& location : entry->second.location()) os << location << ", ";
    os << std::endl;
  }
  return os << std::endl;
}

std::ostream& operator<<(std::ostream& os, const BufferLocation& location) {
  // Buffer and index must be set explicitly; an unset index would otherwise look like a real entry
  // of the buffer.
  CHECK(location.has_buffer_id());
  CHECK(location.has_index());
  return os << "buffer " << location.buffer_id() << ",index " << location.index();
}

// Symbols are sorted by key and indented by four spaces, so they nest under the stage line that
// the operator for PipelineSymbolTables writes.
std::ostream& operator<<(std::ostream& os, const SymbolTable& table) {
  for (const auto* entry : SortedEntries(table.symbol_map())) {
    os << "    " << entry->first << ": " << entry->second << std::endl;
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const PipelineSymbolTables& tables) {
  os << "Pipeline Symbol Tables: " << std::endl;
  for (const auto* entry : SortedEntries(tables.stage_symbol_tables())) {
    // No line break follows the table because each symbol line ends itself; an empty table leaves
    // only the stage heading.
    os << "  stage " << entry->first << ":" << std::endl << entry->second;
  }
  return os << std::endl;
}

// The oneof case selects the form, and a message with no size chosen is fatal. A full-width size
// of 8 rows reusing 2 prints as "fb_size[fb_rows 8,reuse_rows 2]".
std::ostream& operator<<(std::ostream& os, const LineBufferSizeParameter& size_parameter) {
  switch (size_parameter.size_case()) {
    case LineBufferSizeParameter::kSbSize: {
      const auto& sb = size_parameter.sb_size();
      return os << "sb_size[fb_rows " << sb.fb_rows() << ",sb_rows " << sb.sb_rows() << ",sb_cols "
                << sb.sb_cols() << ",fb_offset " << sb.fb_offset() << ",reuse_rows "
                << sb.reuse_rows() << "]";
    }
    case LineBufferSizeParameter::kFbSize: {
      const auto& fb = size_parameter.fb_size();
      return os << "fb_size[fb_rows " << fb.fb_rows() << ",reuse_rows " << fb.reuse_rows() << "]";
    }
    case LineBufferSizeParameter::kCbSize:
      // The entry count is the whole content of this form, so it must be set; the two forms above
      // print unset numbers as their defaults.
      CHECK(size_parameter.cb_size().has_num_entries());
      return os << "cb_size[entries " << size_parameter.cb_size().num_entries() << "]";
    default:
      LOG(FATAL) << "Invalid size parameter type";
  }
  return os;
}

// Sizes are keyed by buffer id, transfer parameters and strides by stage id. A stage with both
// appears on two lines, because each map is walked to its end before the next one starts.
std::ostream& operator<<(std::ostream& os, const PipelineConfigurations& configurations) {
  os << "Pipeline Configurations: " << std::endl;
  for (const auto* entry : SortedEntries(configurations.line_buffer_size_parameters())) {
    os << "  buffer " << entry->first << ": " << entry->second << std::endl;
  }
  for (const auto* entry : SortedEntries(configurations.dma_transfer_parameters())) {
    os << "  stage " << entry->first << ": dma transfer "
       << "sheet_size " << entry->second.sheet_size() << ", stripe_height "
       << entry->second.stripe_height() << std::endl;
  }
  for (const auto* entry : SortedEntries(configurations.stage_traversal_strides())) {
    os << "  stage " << entry->first << ": stride " << entry->second << std::endl;
  }
  return os << std::endl;
}

// Each part is printed only if it is present, so a partly built IR can be dumped. Presence is
// tested, not content: a hash explicitly set to 0 is shown, and an empty graph, such as
// ClearPisaBinaries creates, still prints its title.
std::ostream& operator<<(std::ostream& os, const PipelineIr& pipeline_ir) {
  os << "### Pipeline IR: " << std::endl;
  if (pipeline_ir.has_pipeline_name()) os << "Name: " << pipeline_ir.pipeline_name() << std::endl;
  if (pipeline_ir.has_target_device_hash()) {
    os << "Target device hash: " << pipeline_ir.target_device_hash() << std::endl;
  }
  if (pipeline_ir.has_pipeline_graph()) os << pipeline_ir.pipeline_graph();
  if (pipeline_ir.has_pipeline_shape()) os << pipeline_ir.pipeline_shape();
  if (pipeline_ir.has_reshape_info()) os << pipeline_ir.reshape_info();
  if (pipeline_ir.has_pipeline_configurations()) os << pipeline_ir.pipeline_configurations();
  if (pipeline_ir.has_pipeline_mapping()) os << pipeline_ir.pipeline_mapping();
  if (pipeline_ir.has_pipeline_symbol_tables()) os << pipeline_ir.pipeline_symbol_tables();
  return os << std::endl;
}

}  // namespace pipeline_ir
