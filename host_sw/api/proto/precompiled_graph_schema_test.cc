// The precompiled-graph schemas as the descriptor pool holds them, against
// the file format: field numbers, labels, types, defaults and declaration
// order of every message, and every enumeration's values.
#include <map>
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The trailing dot belongs to the prefix: it keeps a package whose name merely starts with the
// same letters from matching, and it is removed together with the package name.
constexpr char kPackage[] = "precompiled_graph_proto.";

// Searching backwards from position 0 can match at the very start alone, so this is a prefix test.
// "precompiled_graph_proto.PipelineStage.BufferDependency" becomes
// "PipelineStage.BufferDependency", with the outer message kept. A name from another package comes
// back whole, which is why the last field of PrecompiledGraph is expected as
// "pipeline_ir.PipelineIr".
std::string ShortName(const std::string& full_name) {
  return full_name.rfind(kPackage, 0) == 0 ? full_name.substr(sizeof(kPackage) - 1) : full_name;
}

const char* LabelName(const FieldDescriptor& f) {
  switch (f.label()) {
    case FieldDescriptor::LABEL_OPTIONAL:
      return "optional";
    case FieldDescriptor::LABEL_REQUIRED:
      return "required";
    // Proto2 has three labels, so what remains here is LABEL_REPEATED.
    default:
      return "repeated";
  }
}

// The switch is needed because a descriptor's default accessors are typed: asking for a default of
// another C++ type than the field's is a fatal error in protobuf. An enumeration's default is
// given as the bare value name, for example "CONSTANT", without its type.
std::string DefaultText(const FieldDescriptor& f) {
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(f.default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(f.default_value_int64());
    case FieldDescriptor::CPPTYPE_BOOL:
      return f.default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_ENUM:
      return f.default_value_enum()->name();
    default:
      // A default of another type, such as a string or a float, shows up as "=?". No expected text
      // contains that, so adding such a default to a schema makes the comparison fail until this
      // function learns the type.
      return "?";
  }
}

// "1 name optional string; 2 kind optional Kind=CONSTANT; ..." in declaration order.
std::string FieldsText(const Descriptor& d) {
  std::string text;
  // The index is the position in the .proto file and not the field number. PipelineStage shows the
  // difference: its field 14 stands between 7 and 8, and 15 between 8 and 9. Moving a declaration
  // therefore fails the test even though the wire format stays the same.
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& f = *d.field(i);
    if (!text.empty()) text += "; ";
    text += std::to_string(f.number()) + " " + f.name() + " " + LabelName(f) + " ";
    // A descriptor has a message type or an enumeration type at most, and both are null for a
    // scalar. The scalar branch then takes the declared type, so int32 and sint32, which share a
    // C++ type but differ on the wire, give different texts.
    if (f.message_type() != nullptr) {
      text += ShortName(f.message_type()->full_name());
    } else if (f.enum_type() != nullptr) {
      text += ShortName(f.enum_type()->full_name());
    } else {
      text += f.type_name();
    }
    // True only for a default written in the schema. The generated getter returns 0 for an int32
    // field with or without "default = 0", so the descriptor is where the two differ: `offset` of
    // IpuMemoryLocation reads "int32=0", while `x` of CoordinatePair reads plain "int32".
    if (f.has_default_value()) text += "=" + DefaultText(f);
    // Membership in a oneof goes last, after a possible default. In LineBufferSize, `sb_size`,
    // `fb_size` and `cb_size` end in " in size", so taking one of them out of the oneof changes
    // its text.
    if (f.containing_oneof() != nullptr) text += " in " + f.containing_oneof()->name();
  }
  return text;
}

// Lists the values in declaration order, separated by single spaces, for example "ACTUAL_SIZE=0
// MAX_SIZE=1 UNKNOWN_SIZE=2". Renaming, renumbering or reordering a value changes the text.
std::string EnumText(const EnumDescriptor& e) {
  std::string text;
  for (int i = 0; i < e.value_count(); ++i) {
    if (!text.empty()) text += " ";
    text += e.value(i)->name() + "=" + std::to_string(e.value(i)->number());
  }
  return text;
}

// The expected text of each message, keyed by the name ShortName gives; a nested message has its
// outer message in the key. The texts must match FieldsText character for character. Long ones are
// split into adjacent literals, which the compiler joins without adding anything, so the space at
// a split has to be inside one of the two pieces.
const std::map<std::string, std::string>& ExpectedMessages() {
  // Built on the first call and not deleted, so the returned reference stays valid until the
  // process ends and no destructor runs at exit. A key entered twice would leave one entry in the
  // map.
  static const auto* const kMessages = new std::map<std::string, std::string>{
      // common
      {"CoordinatePair", "1 x optional int32; 2 y optional int32"},
      {"CoordinateTriple", "1 x optional int32; 2 y optional int32; 3 z optional int32"},
      {"ImageRegion",
       "1 left optional int32; 2 right optional int32; 3 top optional int32; 4 bottom optional "
       "int32"},
      {"Range", "1 start optional int32; 2 end optional int32"},
      {"LinebufferIdentifier", "1 lbp_id optional int32; 2 lb_id optional int32"},
      {"PaddingParameter",
       "1 method optional PaddingParameter.PaddingMethod=CONSTANT; 2 value_or_period optional "
       "int32=0; 3 padding_region optional ImageRegion"},
      // pipeline graph
      {"PipelineStage",
       "1 name optional string; 2 stage_id optional int32; 3 is_cloned optional bool; "
       "4 program_or_dma_name optional string; 5 dma_buffer_name optional string; "
       "6 dma_split_width optional int32; 7 dma_split_boundary optional int32; "
       "14 dma_num_dimensions optional int32; 8 alignment_base optional CoordinatePair; "
       "15 alignment_offset optional CoordinatePair; 9 stride optional CoordinatePair; "
       "10 buffer_dependency repeated PipelineStage.BufferDependency; "
       "11 input_buffer_id repeated int32; 12 output_buffer_id repeated int32; "
       "13 node_id optional int32"},
      {"PipelineStage.BufferDependency", "1 input optional string; 2 output optional string"},
      {"PipelineBuffer",
       "1 name optional string; 2 buffer_id optional int32; 3 kind optional PipelineBuffer.Kind; "
       "4 is_cloned optional bool; 5 program_buffer_name optional string; 6 padding optional "
       "PaddingParameter; 7 writer_stage_id repeated int32; 8 reader_stage_id repeated int32; "
       "9 slice_id_lsb optional int32; 10 slice_id_width optional int32; 11 node_id optional "
       "int32"},
      {"PipelineEdge",
       "1 source optional string; 2 dest optional string; 3 scale optional CoordinatePair; "
       "4 divisor optional CoordinatePair; 5 offset_x optional Range; 6 offset_y optional Range; "
       "7 offset_z optional Range; 8 access_region optional ImageRegion; 9 min_iteration "
       "optional int32; 10 scale_buffer_name_x optional string; 11 scale_buffer_name_y optional "
       "string"},
      {"PipelineGraph",
       "1 stage repeated PipelineStage; 2 buffer repeated PipelineBuffer; 3 edge repeated "
       "PipelineEdge"},
      {"ComputeStageMapping", "1 stage_id optional int32; 2 stp_id optional int32"},
      {"DmaStageMapping", "1 stage_id optional int32; 2 channel_id repeated int32"},
      {"BufferMapping",
       "1 buffer_id optional int32; 2 lbp_id optional int32; 3 lb_id optional int32; "
       "4 fb_base_address optional int32; 5 sb_base_address optional int32; 6 allocated_size "
       "optional int32; 7 slice_id optional int32"},
      {"PipelineMapping",
       "1 compute_stage_mapping repeated ComputeStageMapping; 2 dma_stage_mapping repeated "
       "DmaStageMapping; 3 buffer_mapping repeated BufferMapping"},
      {"TranslatorOptions", "1 option_name repeated string; 2 option_value repeated string"},
      {"LineBufferSize",
       "1 type optional LineBufferSize.Type; 2 sb_size optional LineBufferSize.SlidingSize in "
       "size; 3 fb_size optional LineBufferSize.FullwidthSize in size; 4 cb_size optional "
       "LineBufferSize.ConstantSize in size"},
      {"LineBufferSize.SlidingSize",
       "1 fb_rows optional int32; 2 sb_rows optional int32; 3 sb_cols optional int32; "
       "4 fb_offset optional int32; 5 reuse_rows optional int32"},
      {"LineBufferSize.FullwidthSize", "1 fb_rows optional int32; 2 reuse_rows optional int32"},
      {"LineBufferSize.ConstantSize", "1 num_entries optional int32"},
      {"StageShape", "1 stage_id optional int32; 2 image_region optional ImageRegion"},
      {"BufferShape",
       "1 buffer_id optional int32; 2 image_region optional ImageRegion; 3 components optional "
       "Range; 4 line_buffer_size optional LineBufferSize"},
      {"PipelineShape", "1 stage_shape repeated StageShape; 2 buffer_shape repeated BufferShape"},
      // precompiled graph
      {"IpuNodeIdentifier", "1 type optional IpuNodeIdentifier.IpuNodeType; 2 id optional int32"},
      {"IpuMemoryIdentifier",
       "1 node optional IpuNodeIdentifier; 2 type optional IpuMemoryIdentifier.IpuMemoryType"},
      {"IpuMemoryLocation",
       "1 memory_identifier optional IpuMemoryIdentifier; 2 offset optional int32=0"},
      {"DataBlob",
       "1 name optional string; 2 buffer_name optional string; 3 parameter_name repeated "
       "string; 4 parameter_location repeated int32; 5 dimensions optional int32; 6 extent_0 "
       "optional int32; 7 extent_1 optional int32=0; 8 extent_2 optional int32=0; 9 extent_3 "
       "optional int32=0; 10 data_type optional DataBlob.DataType; 11 ipu_location repeated "
       "IpuMemoryLocation; 12 id optional int32; 13 partitions optional int32=1; 14 "
       "vector_width optional int32=1"},
      {"CompiledApplication",
       "1 program_type optional int32; 2 emulate_32bit_io optional bool=false; 3 data_blob "
       "repeated DataBlob"},
      {"ProgramBinary",
       "1 name optional string; 2 type optional ProgramBinary.BinaryType; 3 stp_id optional "
       "int32; 4 filename optional string; 5 size_bytes optional int32"},
      {"ProgramBlobs", "1 blob repeated ProgramBinary"},
      {"LinebufferConfig",
       "1 w optional int32; 2 h optional int32; 3 z optional int32; 4 offset optional "
       "CoordinateTriple; 5 consumers optional int32; 6 fb_rows optional int32; 7 reuse_rows "
       "optional int32; 8 fb_base optional int32; 9 sb_enable optional bool=false; 10 sb_rows "
       "optional int32; 11 sb_cols optional int32; 12 fb_offset optional int32; 13 sb_base "
       "optional int32; 14 padding optional PaddingParameter"},
      {"LinebufferConfiguration",
       "1 linebuffer_identifier optional LinebufferIdentifier; 2 linebuffer_config optional "
       "LinebufferConfig"},
      {"LinebufferConfigurations", "1 linebuffer_configuration repeated LinebufferConfiguration"},
      {"LinebufferAddress",
       "1 pool_id optional int32; 2 lb_id optional int32; 3 ptr_id optional int32"},
      {"DmaChannelInfo",
       "1 channel_id optional int32; 2 linebuffer_address optional LinebufferAddress; 3 "
       "linebuffer_offset optional CoordinatePair; 4 image_offset optional CoordinatePair; 5 "
       "image_region optional ImageRegion; 10 component_range optional Range; 6 sheet_size "
       "optional CoordinatePair; 7 stripe_height optional int32; 8 noc_outstanding optional "
       "int32; 9 retry_interval optional int32"},
      {"MipiStreamInfo",
       "1 image_width optional int64; 2 image_height optional int64; 3 stream_id optional "
       "int32; 4 processor_data_type optional int32; 5 stripe_height optional int32; 6 "
       "segment_start optional int32; 7 segment_end optional int32; 8 segment_words_per_row "
       "optional int32; 9 segments_per_row optional int32"},
      {"ParameterDimension",
       "1 index optional int32; 2 kind optional ParameterDimension.SizeKind; 3 extent optional "
       "int32; 4 min optional int32"},
      {"ParameterShape",
       "1 num_dimensions optional int32; 2 dimension repeated ParameterDimension"},
      {"ParameterType",
       "1 element_type optional ParameterType.NumericType; 2 shape optional ParameterShape"},
      {"GraphTransferNode",
       "1 pipeline_node_name optional string; 2 parameter_name optional string; 3 "
       "parameter_type optional ParameterType; 4 source_terminal optional int32; 5 "
       "destination_terminal optional int32; 6 dma_channel repeated DmaChannelInfo; 7 "
       "mipi_stream optional MipiStreamInfo; 8 is_mipi_direct_to_dram_transfer optional "
       "bool=false"},
      {"GraphTransferNodes", "1 transfer_node repeated GraphTransferNode"},
      {"ExternalSymbol", "1 name optional string; 2 value optional int64"},
      {"ExternalSymbols", "1 symbol repeated ExternalSymbol"},
      {"LateBoundExternalSymbol",
       "1 symbol optional ExternalSymbol; 2 data_blob_id optional int32; 3 parameter_location "
       "optional int32"},
      {"StpStripeConfiguration",
       "1 stp_id optional int32; 2 late_bound_symbol repeated LateBoundExternalSymbol"},
      {"StripeConfiguration",
       "1 stripe_id optional int32; 2 stp_configuration repeated StpStripeConfiguration; 3 "
       "linebuffer_configuration repeated LinebufferConfiguration; 4 dma_channel_configuration "
       "repeated DmaChannelInfo"},
      {"PrecompiledGraph",
       "1 name optional string; 2 unique_id optional string; 3 application optional "
       "CompiledApplication; 4 program_blobs optional ProgramBlobs; 5 linebuffer_configurations "
       "optional LinebufferConfigurations; 6 transfer_nodes optional GraphTransferNodes; 7 "
       "external_symbols optional ExternalSymbols; 8 stripe_configuration repeated "
       "StripeConfiguration; 9 pipeline_graph optional PipelineGraph; 10 pipeline_mapping "
       "optional PipelineMapping; 11 pipeline_shape optional PipelineShape; 12 "
       "translator_options optional TranslatorOptions; 13 pipeline_ir optional "
       "pipeline_ir.PipelineIr"},
  };
  return *kMessages;
}

// The expected text of each enumeration in the form EnumText produces. The keys have an outer
// message in front because the schemas declare their enumerations inside messages; the test checks
// separately that no file declares one at top level.
const std::map<std::string, std::string>& ExpectedEnums() {
  static const auto* const kEnums = new std::map<std::string, std::string>{
      {"PaddingParameter.PaddingMethod",
       "DO_NOT_PAD=0 CONSTANT=1 PERIODIC=2 SYMMETRIC=3 MIRROR_IMAGE=4 MIRROR_INTERIOR=5 "
       "REPEAT_IMAGE=6"},
      {"PipelineBuffer.Kind",
       "INPUT_OUTPUT=0 ACCUMULATOR=1 LUT=2 CONSTANTS=3 LOCAL=4 BLOCK_CONSTANTS=5 GROUP_LOCAL=6 "
       "INSTRUCTION=7"},
      {"LineBufferSize.Type", "TYPE_UNKNOWN=0 TYPE_FULLWIDTH=1 TYPE_SLIDING=2 TYPE_CONSTANT=3"},
      {"IpuNodeIdentifier.IpuNodeType", "DMA_NODE=0 STP_NODE=1 LBP_NODE=2"},
      {"IpuMemoryIdentifier.IpuMemoryType",
       "STP_INSTRUCTION_MEMORY=0 STP_SCALAR_CONSTANT_MEMORY=1 STP_SCALAR_DATA_MEMORY=2 "
       "STP_VECTOR_MEMORY=3 STP_SHEET_MEMORY=4 STP_SPILL_MEMORY=5 STP_VECTOR_REGISTER=6 "
       "STP_SHIFT_REGISTER=7 STP_TEMP_REGISTER=8 STP_VECTOR_BROADCAST_MEMORY=9 LBP_MEMORY=10"},
      {"DataBlob.DataType",
       "DATA_TYPE_UNKNOWN=0 DATA_TYPE_INT8=1 DATA_TYPE_INT16=2 DATA_TYPE_INT32=3 "
       "DATA_TYPE_UINT8=4 DATA_TYPE_UINT16=5 DATA_TYPE_UINT32=6 DATA_TYPE_FLOAT16=7 "
       "DATA_TYPE_FLOAT32=8"},
      {"ProgramBinary.BinaryType",
       "BINARY_TYPE_UNKNOWN=0 BINARY_TYPE_IRAM_IMAGE=1 BINARY_TYPE_BLOB=2"},
      {"ParameterDimension.SizeKind", "ACTUAL_SIZE=0 MAX_SIZE=1 UNKNOWN_SIZE=2"},
      {"ParameterType.NumericType",
       "INT8=0 UINT8=1 INT16=2 UINT16=3 INT32=4 UINT32=5 FLOAT16=6 FLOAT32=7"},
  };
  return *kEnums;
}

// Every message and enumeration of `file`, nested ones included.
void Collect(const Descriptor& d, std::map<std::string, std::string>* messages,
             std::map<std::string, std::string>* enums) {
  (*messages)[ShortName(d.full_name())] = FieldsText(d);
  // Recursion reaches messages nested at any depth. The order of the visits does not matter, since
  // both results are maps keyed by name.
  for (int i = 0; i < d.nested_type_count(); ++i) Collect(*d.nested_type(i), messages, enums);
  for (int i = 0; i < d.enum_type_count(); ++i) {
    (*enums)[ShortName(d.enum_type(i)->full_name())] = EnumText(*d.enum_type(i));
  }
}

// Starts from the generated PrecompiledGraph class and reaches the other schema files through its
// file's imports. The files' own properties are checked first; then the messages and enumerations
// are collected as text and compared with the two tables in both directions, so a missing entry
// fails as well as an additional one.
TEST(PrecompiledGraphSchemaTest, FilesMatchTheFormat) {
  const FileDescriptor* file = precompiled_graph_proto::PrecompiledGraph::descriptor()->file();
  EXPECT_EQ(file->name(), "host_sw/api/proto/precompiled_graph.proto");
  EXPECT_EQ(file->package(), "precompiled_graph_proto");
  // The explicit defaults recorded in the tables can be declared in proto2 but not in proto3.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  // SPEED is also what protobuf reports when a file does not set the option, so this rejects a
  // different setting rather than a missing one.
  EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::SPEED);
  // Counts top-level messages alone. Nested ones are covered by the comparison with the tables.
  EXPECT_EQ(file->message_type_count(), 24);
  // An ASSERT, because the lines below index the imports and an index out of range is not allowed.
  // Imports are listed in the order of the import statements, so reordering them fails the name
  // checks.
  ASSERT_EQ(file->dependency_count(), 3);
  EXPECT_EQ(file->dependency(0)->name(), "compiler/pipeline_ir/proto/pipeline_ir.proto");
  EXPECT_EQ(file->dependency(1)->name(), "host_sw/api/proto/common.proto");
  EXPECT_EQ(file->dependency(2)->name(), "host_sw/api/proto/pipeline_graph.proto");
  EXPECT_EQ(file->dependency(2)->dependency(0)->name(), "host_sw/api/proto/common.proto");

  std::map<std::string, std::string> messages, enums;
  // The pipeline IR import is left out: it belongs to another package, and the tables hold no
  // entries for its messages. The remaining three files share one package, so their short names
  // can go into the same maps.
  for (const FileDescriptor* f : {file->dependency(1), file->dependency(2), file}) {
    EXPECT_EQ(f->package(), "precompiled_graph_proto");
    EXPECT_EQ(f->options().optimize_for(), google::protobuf::FileOptions::SPEED);
    for (int i = 0; i < f->message_type_count(); ++i)
      Collect(*f->message_type(i), &messages, &enums);
    // Collect starts from messages and would not see an enumeration declared at file level. This
    // check makes such a declaration fail instead of going unnoticed.
    EXPECT_EQ(f->enum_type_count(), 0) << f->name();
  }
  // Comparing entry by entry names the message that differs, where comparing the whole maps would
  // print both tables in full.
  for (const auto& [name, fields] : ExpectedMessages()) {
    // Stops the test when a message is missing, since `at` on the next line would throw.
    ASSERT_EQ(messages.count(name), 1u) << name;
    EXPECT_EQ(messages.at(name), fields) << name;
  }
  // The loop has shown that each expected message exists. Equal sizes then rule out a message in
  // the schemas that the table does not list.
  EXPECT_EQ(messages.size(), ExpectedMessages().size());
  EXPECT_EQ(enums, ExpectedEnums());
}

// Reads the defaults through the generated class instead of the descriptor. The CONSTANT result
// depends on the default written in the schema: without one, proto2 would return the first
// declared value, DO_NOT_PAD.
TEST(PrecompiledGraphSchemaTest, EmptyPaddingIsConstantZeroWithoutRegion) {
  const precompiled_graph_proto::PaddingParameter padding;
  EXPECT_EQ(padding.method(), precompiled_graph_proto::PaddingParameter::CONSTANT);
  EXPECT_EQ(padding.value_or_period(), 0);
  // Presence has to be asked for: the getter of an unset message field returns a default instance,
  // which looks like a region whose edges are 0.
  EXPECT_FALSE(padding.has_padding_region());
}

}  // namespace
