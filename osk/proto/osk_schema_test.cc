/*
 * Checks the compiled-in osk schema against tables kept here, then checks the bytes its messages
 * produce. The schema tests reach the file descriptor through one message, flatten the file to a
 * list of messages and compare names, numbers, types, labels and enumeration values, so a change
 * to the schema must be made in the tables too. The wire tests fill messages with the generated
 * setters and compare sizes, tags or whole hex dumps, read hand-made or joined bytes back, and
 * hand one message to protoc. The tests share no mutable state and need no order among themselves.
 */
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "osk/proto/osk.pb.h"
#include "util/testing/scratch_dir.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Every field of the schema: message, number, name, wire type (a message or
// enumeration by its name in the package) and label ("optional",
// "repeated" or "oneof:<name>"). A message without fields is listed once
// with number 0.
struct FieldRow {
  // Name with its enclosing messages but without the package, for example "Shape.Dim". It is the
  // key under which the test groups the rows of a message.
  const char* message;
  // Zero is not a legal protobuf field number, so it can mark a message without fields and never
  // clash with a real row.
  int number;
  const char* name;
  // Compared as text with what TypeOf returns: types of this package stand bare, while a type from
  // elsewhere keeps its package, as in "mosaro.StatusProto".
  const char* type;
  // Compared as text with what LabelOf returns. That can also be "required", which no row uses, so
  // a required field in the schema fails the test.
  const char* label;
};
// Rows are looked up by message and number, so their order has no effect on the test:
// CreateTransferNodeInfo lists 9 before 8, and CreateGraphRequest 4 before 3. A new field needs a
// row here; a new message needs at least one row and new totals in the test that reads the table.
// If two rows give the same message and number, the later one replaces the earlier without notice.
const FieldRow kFields[] = {
    {"Shape", 1, "dimensions", "fixed32", "optional"},
    {"Shape", 2, "dim", "Shape.Dim", "repeated"},
    {"Shape.Dim", 1, "kind", "SizeKind", "optional"},
    {"Shape.Dim", 2, "extent", "fixed64", "optional"},
    {"Shape.Dim", 3, "min", "sfixed64", "optional"},
    {"ParameterType", 1, "shape", "Shape", "optional"},
    {"ParameterType", 2, "element_type", "NumericType", "optional"},
    {"Storage", 1, "element_type", "NumericType", "optional"},
    {"Storage", 2, "layout", "Layout", "optional"},
    {"Border", 1, "mode", "BorderMode", "optional"},
    {"Border", 2, "border_value", "sfixed32", "optional"},
    {"Border", 3, "edge_width", "sfixed32", "optional"},
    {"MipiStreamIdentifier", 1, "interface_id", "sfixed32", "optional"},
    {"MipiStreamIdentifier", 2, "virtual_channel_id", "sfixed32", "optional"},
    {"MipiStreamIdentifier", 3, "data_type", "sfixed32", "optional"},
    {"TransferNodeOverrides", 1, "skip_configure_linebuffer", "sfixed32", "optional"},
    {"TransferNodeOverrides", 2, "skip_configure_dma", "sfixed32", "optional"},
    {"TransferNodeOverrides", 3, "override_linebuffer_num_consumers", "sfixed32", "optional"},
    {"TransferNodeOverrides", 4, "linebuffer_num_consumers", "sfixed32", "optional"},
    {"CreateTransferNodeInfo", 1, "use", "ParameterUse", "optional"},
    {"CreateTransferNodeInfo", 2, "parameter_type", "ParameterType", "optional"},
    {"CreateTransferNodeInfo", 3, "storage", "Storage", "optional"},
    {"CreateTransferNodeInfo", 4, "conversion", "Conversion", "optional"},
    {"CreateTransferNodeInfo", 5, "border", "Border", "optional"},
    {"CreateTransferNodeInfo", 6, "mipi_stream_id", "MipiStreamIdentifier", "optional"},
    {"CreateTransferNodeInfo", 7, "stripe_width", "sfixed32", "optional"},
    {"CreateTransferNodeInfo", 9, "dma_stripe_height", "sfixed32", "optional"},
    {"CreateTransferNodeInfo", 8, "transfer_node_overrides", "TransferNodeOverrides", "optional"},
    {"ParameterSetting", 1, "node", "sfixed64", "optional"},
    {"ParameterSetting", 2, "parameter_name", "string", "optional"},
    {"ParameterSetting", 3, "type", "ParameterType", "optional"},
    {"ParameterSetting", 4, "vector", "bytes", "oneof:value"},
    {"ParameterSetting", 5, "scalar", "sfixed64", "oneof:value"},
    {"OptionValue", 1, "type", "OptionValueType", "optional"},
    {"OptionValue", 2, "value", "sfixed64", "optional"},
    {"CompileGraphOptionSetting", 1, "option", "CompileGraphOption", "optional"},
    {"CompileGraphOptionSetting", 2, "value", "OptionValue", "optional"},
    {"CompileGraphInfo", 1, "device", "sfixed64", "optional"},
    {"CompileGraphInfo", 2, "params", "ParameterSetting", "repeated"},
    {"CompileGraphInfo", 3, "options", "CompileGraphOptionSetting", "repeated"},
    {"LateBufferConfig", 1, "buffer_type", "BufferType", "optional"},
    {"LateBufferConfig", 2, "buffer_handle", "sfixed64", "optional"},
    {"LateBufferConfig", 3, "offset", "fixed64", "optional"},
    {"LateBufferConfig", 4, "strides", "fixed64", "repeated"},
    {"FinalizeBufferInfo", 1, "node_handle", "sfixed64", "optional"},
    {"FinalizeBufferInfo", 2, "config", "LateBufferConfig", "optional"},
    {"Node", 1, "handle", "sfixed64", "optional"},
    {"Node", 2, "name", "string", "optional"},
    {"NumberOfCoreResourcesDescription", 1, "num_stps", "sfixed32", "optional"},
    {"NumberOfCoreResourcesDescription", 2, "num_lbps", "sfixed32", "optional"},
    {"NumberOfCoreResourcesDescription", 3, "num_dma_channels", "sfixed32", "optional"},
    {"SpecificCoreResourcesDescription", 1, "specific_stps", "sfixed32", "repeated"},
    {"SpecificCoreResourcesDescription", 2, "specific_lbps", "sfixed32", "repeated"},
    {"SpecificCoreResourcesDescription", 3, "specific_dma_channels", "sfixed32", "repeated"},
    {"NumberOfMipiResourcesDescription", 1, "num_mipi_in_streams", "sfixed32", "repeated"},
    {"NumberOfMipiResourcesDescription", 2, "num_mipi_out_streams", "sfixed32", "repeated"},
    {"SpecificMipiResourcesDescription", 1, "specific_mipi_in_streams", "sfixed32", "repeated"},
    {"SpecificMipiResourcesDescription", 2, "specific_mipi_out_streams", "sfixed32", "repeated"},
    {"DeviceDescription", 1, "core_resource_description_mode", "ResourceDescriptionMode", "optional"},
    {"DeviceDescription", 2, "num_resources", "NumberOfCoreResourcesDescription", "oneof:core_resource_description"},
    {"DeviceDescription", 3, "specific_resources", "SpecificCoreResourcesDescription", "oneof:core_resource_description"},
    {"DeviceDescription", 4, "io_resource_description_mode", "ResourceDescriptionMode", "optional"},
    {"DeviceDescription", 5, "num_mipi_resources", "NumberOfMipiResourcesDescription", "oneof:io_resource_description"},
    {"DeviceDescription", 6, "specific_mipi_resources", "SpecificMipiResourcesDescription", "oneof:io_resource_description"},
    {"DeviceDescription", 7, "resource_usage_mode", "ResourceUsageMode", "optional"},
    {"DeviceDescription", 8, "device_path", "string", "optional"},
    {"DeviceDescription", 9, "simulator_options", "string", "repeated"},
    {"CreatePaddingNodeInfo", 1, "padding_region", "Shape", "optional"},
    {"CreatePaddingNodeInfo", 2, "border", "Border", "optional"},
    {"CopyDeviceBufferInfo", 1, "access_pattern_type", "DeviceBufferAccessPatternType", "optional"},
    {"DeviceIdentifier", 1, "device_hash", "int32", "optional"},
    {"GetDefaultDeviceRequest", 0, "", "", ""},
    {"GetDefaultDeviceResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetDefaultDeviceResponse", 2, "device_handle", "sfixed64", "optional"},
    {"GetDeviceRequest", 1, "device_description", "DeviceDescription", "optional"},
    {"GetDeviceResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetDeviceResponse", 2, "device_handle", "sfixed64", "optional"},
    {"GetDeviceWithOptionsRequest", 1, "device_description", "DeviceDescription", "optional"},
    {"GetDeviceWithOptionsRequest", 2, "simulator_options", "string", "repeated"},
    {"GetDeviceWithOptionsResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetDeviceWithOptionsResponse", 2, "device_handle", "sfixed64", "optional"},
    {"GetDeviceDescriptionRequest", 1, "device_handle", "sfixed64", "optional"},
    {"GetDeviceDescriptionRequest", 2, "device_description", "DeviceDescription", "optional"},
    {"GetDeviceDescriptionResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetDeviceDescriptionResponse", 2, "device_description", "DeviceDescription", "optional"},
    {"GetDeviceIdentifierRequest", 1, "device_handle", "sfixed64", "optional"},
    {"GetDeviceIdentifierResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetDeviceIdentifierResponse", 2, "device_identifier", "DeviceIdentifier", "optional"},
    {"ResetDeviceRequest", 1, "device_handle", "sfixed64", "optional"},
    {"ResetDeviceResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"WaitForJobQueueEmptyRequest", 1, "device_handle", "sfixed64", "optional"},
    {"WaitForJobQueueEmptyResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"DeleteDeviceRequest", 1, "device_handle", "sfixed64", "optional"},
    {"DeleteDeviceResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"DefaultCreateTransferNodeInfoRequest", 0, "", "", ""},
    {"DefaultCreateTransferNodeInfoResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"DefaultCreateTransferNodeInfoResponse", 2, "create_transfer_node_info", "CreateTransferNodeInfo", "optional"},
    {"CreateTransferNodeRequest", 1, "create_transfer_node_info", "CreateTransferNodeInfo", "optional"},
    {"CreateTransferNodeResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateTransferNodeResponse", 2, "node_handle", "sfixed64", "optional"},
    {"CreateInternalNodeRequest", 1, "create_padding_node_info", "CreatePaddingNodeInfo", "optional"},
    {"CreateInternalNodeResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateInternalNodeResponse", 2, "node_handle", "sfixed64", "optional"},
    {"DeleteNodeRequest", 1, "node_handle", "sfixed64", "optional"},
    {"DeleteNodeResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateGraphRequest", 1, "graph_name", "string", "optional"},
    {"CreateGraphRequest", 2, "visa_string", "string", "optional"},
    {"CreateGraphRequest", 4, "pipeline_ir_string", "string", "optional"},
    {"CreateGraphRequest", 3, "nodes", "Node", "repeated"},
    {"CreateGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateGraphResponse", 2, "graph_handle", "sfixed64", "optional"},
    {"CompileGraphRequest", 1, "graph", "sfixed64", "optional"},
    {"CompileGraphRequest", 2, "info", "CompileGraphInfo", "optional"},
    {"CompileGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CompileGraphResponse", 2, "compiled_handle", "sfixed64", "optional"},
    {"DeleteGraphRequest", 1, "graph_handle", "sfixed64", "optional"},
    {"DeleteGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"DeleteCompiledGraphRequest", 1, "compiled_graph_handle", "sfixed64", "optional"},
    {"DeleteCompiledGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CompareStripeConfigurationsRequest", 1, "first_compiled_graph_handle", "sfixed64", "optional"},
    {"CompareStripeConfigurationsRequest", 2, "second_compiled_graph_handle", "sfixed64", "optional"},
    {"CompareStripeConfigurationsResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"PreloadPrecompiledGraphsRequest", 1, "pcg_dir_root_path", "string", "optional"},
    {"PreloadPrecompiledGraphsRequest", 2, "file_name", "string", "optional"},
    {"PreloadPrecompiledGraphsRequest", 3, "bpisa_dir_path", "string", "optional"},
    {"PreloadPrecompiledGraphsResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"PreloadPrecompiledGraphsResponse", 2, "precompiled_graphs_handle", "sfixed64", "optional"},
    {"DeletePrecompiledGraphsRequest", 1, "precompiled_graphs_handle", "sfixed64", "optional"},
    {"DeletePrecompiledGraphsResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateCompiledGraphRequest", 1, "precompiled_graphs_handle", "sfixed64", "optional"},
    {"CreateCompiledGraphRequest", 2, "base_name", "string", "optional"},
    {"CreateCompiledGraphRequest", 3, "nodes", "Node", "repeated"},
    {"CreateCompiledGraphRequest", 4, "info", "CompileGraphInfo", "optional"},
    {"CreateCompiledGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateCompiledGraphResponse", 2, "compiled_graph_handle", "sfixed64", "optional"},
    {"SaveCompiledGraphRequest", 1, "pcg_dir_path", "string", "optional"},
    {"SaveCompiledGraphRequest", 2, "file_name", "string", "optional"},
    {"SaveCompiledGraphRequest", 3, "bpisa_dir_path", "string", "optional"},
    {"SaveCompiledGraphRequest", 4, "compiled_graph_handle", "sfixed64", "optional"},
    {"SaveCompiledGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"FindMatchingPrecompiledGraphRequest", 1, "pcg_dir_base_path", "string", "optional"},
    {"FindMatchingPrecompiledGraphRequest", 2, "file_name", "string", "optional"},
    {"FindMatchingPrecompiledGraphRequest", 3, "bpisa_dir_path", "string", "optional"},
    {"FindMatchingPrecompiledGraphRequest", 4, "nodes", "Node", "repeated"},
    {"FindMatchingPrecompiledGraphRequest", 5, "info", "CompileGraphInfo", "optional"},
    {"FindMatchingPrecompiledGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"FindMatchingPrecompiledGraphResponse", 2, "find_pcg_result", "FindPcgResult", "optional"},
    {"LoadMatchingPrecompiledGraphRequest", 1, "pcg_dir_base_path", "string", "optional"},
    {"LoadMatchingPrecompiledGraphRequest", 2, "file_name", "string", "optional"},
    {"LoadMatchingPrecompiledGraphRequest", 3, "bpisa_dir_path", "string", "optional"},
    {"LoadMatchingPrecompiledGraphRequest", 4, "nodes", "Node", "repeated"},
    {"LoadMatchingPrecompiledGraphRequest", 5, "info", "CompileGraphInfo", "optional"},
    {"LoadMatchingPrecompiledGraphResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"LoadMatchingPrecompiledGraphResponse", 2, "compiled_graph_handle", "sfixed64", "optional"},
    {"CreateJobRequest", 1, "compiled_graph_handle", "sfixed64", "optional"},
    {"CreateJobResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateJobResponse", 2, "job_handle", "sfixed64", "optional"},
    {"SetLateParametersRequest", 1, "job_handle", "sfixed64", "optional"},
    {"SetLateParametersRequest", 2, "params", "ParameterSetting", "repeated"},
    {"SetLateParametersResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"FinalizeBuffersRequest", 1, "job_handle", "sfixed64", "optional"},
    {"FinalizeBuffersRequest", 2, "infos", "FinalizeBufferInfo", "repeated"},
    {"FinalizeBuffersResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"UpdateImageDimensionsIfNecessaryRequest", 1, "job_handle", "sfixed64", "optional"},
    {"UpdateImageDimensionsIfNecessaryResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"ExecuteJobRequest", 1, "job_handle", "sfixed64", "optional"},
    {"ExecuteJobResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"DeleteJobRequest", 1, "job_handle", "sfixed64", "optional"},
    {"DeleteJobResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetMemoryAllocatorRequest", 1, "memory_allocator_type", "MemoryAllocatorType", "optional"},
    {"GetMemoryAllocatorResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"GetMemoryAllocatorResponse", 2, "memory_allocator_handle", "sfixed64", "optional"},
    {"CreateDeviceBufferSimpleRequest", 1, "size_bytes", "fixed64", "optional"},
    {"CreateDeviceBufferSimpleRequest", 2, "flags", "sfixed64", "optional"},
    {"CreateDeviceBufferSimpleResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateDeviceBufferSimpleResponse", 2, "buffer_handle", "sfixed64", "optional"},
    {"CreateDeviceBufferManagedRequest", 1, "memory_allocator_handle", "sfixed64", "optional"},
    {"CreateDeviceBufferManagedRequest", 2, "size_bytes", "fixed64", "optional"},
    {"CreateDeviceBufferManagedRequest", 3, "align_bytes", "fixed32", "optional"},
    {"CreateDeviceBufferManagedRequest", 4, "heap_type", "sfixed32", "optional"},
    {"CreateDeviceBufferManagedRequest", 5, "flags", "sfixed32", "optional"},
    {"CreateDeviceBufferManagedResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CreateDeviceBufferManagedResponse", 2, "device_buffer_handle", "sfixed64", "optional"},
    {"DeleteDeviceBufferRequest", 1, "device_buffer_handle", "sfixed64", "optional"},
    {"DeleteDeviceBufferResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"LockDeviceBufferRequest", 1, "buffer_handle", "sfixed64", "optional"},
    {"LockDeviceBufferResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"UnlockDeviceBufferRequest", 1, "buffer_handle", "sfixed64", "optional"},
    {"UnlockDeviceBufferResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CopyDeviceBufferToHostVaddrRequest", 1, "device_handle", "sfixed64", "optional"},
    {"CopyDeviceBufferToHostVaddrRequest", 2, "copy_info", "CopyDeviceBufferInfo", "optional"},
    {"CopyDeviceBufferToHostVaddrRequest", 3, "buffer_handle", "sfixed64", "optional"},
    {"CopyDeviceBufferToHostVaddrResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"CopyDeviceBufferFromHostVaddrRequest", 1, "device_handle", "sfixed64", "optional"},
    {"CopyDeviceBufferFromHostVaddrRequest", 2, "copy_info", "CopyDeviceBufferInfo", "optional"},
    {"CopyDeviceBufferFromHostVaddrRequest", 3, "buffer_handle", "sfixed64", "optional"},
    {"CopyDeviceBufferFromHostVaddrResponse", 1, "status", "mosaro.StatusProto", "optional"},
    {"FlushAndInvalidateDeviceBufferCacheEntriesRequest", 1, "buffer_handle", "sfixed64", "optional"},
    {"FlushAndInvalidateDeviceBufferCacheEntriesResponse", 1, "status", "mosaro.StatusProto", "optional"},
};

// Names the type of a field the way the table spells it. Messages and enumerations go by their
// full name with a leading "osk." cut off, so "osk.Shape.Dim" becomes "Shape.Dim"; scalar types go
// by their protobuf keyword, such as "sfixed32".
std::string TypeOf(const FieldDescriptor* field) {
  // The dot belongs to the prefix: without it, stripped names would start with a dot, and a
  // package whose name merely begins with the same letters would be cut as well.
  const std::string prefix = "osk.";
  std::string name;
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
    name = field->message_type()->full_name();
  } else if (field->type() == FieldDescriptor::TYPE_ENUM) {
    name = field->enum_type()->full_name();
  } else {
    return field->type_name();
  }
  // compare() looks at no more than the first four characters and copes with shorter names, so
  // substr() runs only when the whole prefix is there.
  return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

// Gives the label in the table's spelling, with membership of a oneof taking the place of the
// plain label.
std::string LabelOf(const FieldDescriptor* field) {
  // This must come first: a member of a oneof is neither required nor repeated, so the last line
  // would report it as "optional" and the grouping would go unchecked.
  if (field->containing_oneof() != nullptr) return "oneof:" + field->containing_oneof()->name();
  if (field->is_required()) return "required";
  return field->is_repeated() ? "repeated" : "optional";
}

// Appends the message and then everything nested in it, at any depth, so a parent stands before
// its children. The pointers belong to the descriptor pool; the list does not own them.
void CollectMessages(const Descriptor* message, std::vector<const Descriptor*>* all) {
  all->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectMessages(message->nested_type(i), all);
  }
}

// Any message of the file would serve as the way in, since each descriptor knows its file. The
// generated descriptors live as long as the program, so callers may keep the pointer.
const FileDescriptor* Schema() { return osk::Shape::descriptor()->file(); }

// Proves that table and schema match one to one. Equal counts alone would let a renamed item
// through, and lookups alone would let a surplus table row through, so both are checked, for the
// messages and for the fields of each message.
TEST(OskSchemaTest, MessagesAndFieldsAsTabled) {
  const FileDescriptor* file = Schema();
  EXPECT_EQ(file->name(), "osk/proto/osk.proto");
  EXPECT_EQ(file->package(), "osk");
  // The wire tests build on proto2 rules: fields set to zero are still written, repeated numbers
  // are unpacked by default, and enumerations are closed, so unlisted values do not land in the
  // field.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  // SPEED is also protobuf's default, so this holds whether the schema states the option or leaves
  // it out; it fails for CODE_SIZE and LITE_RUNTIME.
  EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::SPEED);
  // Fatal on a mismatch, because the next line reads dependency 0 and must not run when there is
  // none.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "common/end_point/status.proto");
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  // Counts top-level messages only; nested ones join in the walk below.
  EXPECT_EQ(file->message_type_count(), 98);

  std::vector<const Descriptor*> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    CollectMessages(file->message_type(i), &messages);
  }
  // The 98 top-level messages plus the nested Shape.Dim.
  EXPECT_EQ(messages.size(), 99u);

  // Message name to field number to row. The pointers aim into kFields, which has static storage,
  // so they stay valid throughout.
  std::map<std::string, std::map<int, const FieldRow*>> expected;
  for (const FieldRow& row : kFields) {
    // The lookup creates the entry even for a row numbered 0. That gives a message without fields
    // an empty map, which is then matched against a field count of 0; skipping such rows earlier
    // would make the message look untabled.
    std::map<int, const FieldRow*>& fields = expected[row.message];
    if (row.number != 0) fields[row.number] = &row;
  }
  EXPECT_EQ(expected.size(), 99u);
  for (const Descriptor* message : messages) {
    // Drops the four characters of "osk.", so "osk.Shape.Dim" is looked up as "Shape.Dim". This
    // relies on the package name checked above.
    const std::string name = message->full_name().substr(4);
    const auto it = expected.find(name);
    // Must stop the test on failure, since the iterator is dereferenced right after; the same goes
    // for the row lookup in the inner loop.
    ASSERT_NE(it, expected.end()) << name;
    // Field numbers are unique within a message, so with equal counts and each number found in the
    // table, no row can be left over.
    EXPECT_EQ(message->field_count(), static_cast<int>(it->second.size())) << name;
    for (int i = 0; i < message->field_count(); ++i) {
      const FieldDescriptor* field = message->field(i);
      const auto row = it->second.find(field->number());
      ASSERT_NE(row, it->second.end()) << name << " " << field->number();
      EXPECT_EQ(field->name(), row->second->name) << name << " " << field->number();
      EXPECT_EQ(TypeOf(field), row->second->type) << name << "." << field->name();
      EXPECT_EQ(LabelOf(field), row->second->label) << name << "." << field->name();
      EXPECT_FALSE(field->has_default_value()) << name << "." << field->name();
      // Packing would change the bytes of repeated numbers from one tag per element to one tag and
      // a length for the whole run; the strides dump in the wire test depends on the unpacked
      // form.
      EXPECT_FALSE(field->is_packed()) << name << "." << field->name();
    }
  }
  // DeviceIdentifier stands among the requests, after the description pair.
  EXPECT_EQ(file->FindMessageTypeByName("DeviceIdentifier")->index(),
            file->FindMessageTypeByName("GetDeviceDescriptionResponse")->index() + 1);
}

// Unlike the fields, enumerations are matched by position: row i must describe the i-th top-level
// enumeration in declaration order, so moving one in the schema means moving its row.
TEST(OskSchemaTest, EnumerationsAfterTheMessages) {
  const FileDescriptor* file = Schema();
  // One row fixes the size of an enumeration, its zero value and the number of one named value,
  // not the names of all its values. Where there is only one value, as in
  // DeviceBufferAccessPatternType, the probe repeats the first.
  struct EnumRow {
    const char* name;
    int value_count;
    const char* first;  // Numbered 0.
    const char* probe;
    int probe_number;
  };
  const EnumRow enums[] = {
      {"ParameterUse", 6, "PARAMETER_USE_UNSET", "MIPI_READ_MEMORY_WRITE", 5},
      {"NumericType", 16, "NUMERIC_TYPE_UNSET", "PACKED_UINT_10_10_10_2", 15},
      {"SizeKind", 4, "SIZE_KIND_UNSET", "ACTUAL_SIZE", 1},
      {"Layout", 7, "LAYOUT_UNSET", "PLANAR_TILED_4X4", 6},
      {"BorderMode", 5, "BORDER_MODE_UNSET", "REPEAT_WIDE_EDGE", 4},
      {"Conversion", 3, "CONVERSION_UNSET", "NONE", 1},
      {"CompileGraphOption", 8, "COMPILE_GRAPH_OPTION_UNSET", "OPTION_ENABLE_STRIPING", 7},
      {"OptionValueType", 4, "OPTION_VALUE_TYPE_UNSET", "OPTION_VALUE_TYPE_NONE", 3},
      {"BufferType", 3, "BUFFER_TYPE_UNSET", "MIPI_BUFFER", 2},
      {"MemoryAllocatorType", 5, "MEMORY_ALLOCATOR_NONE", "MEMORY_ALLOCATOR_REMOTE", 4},
      {"ResourceDescriptionMode", 6, "RESOURCE_DESCRIPTION_MODE_UNSET",
       "ALL_RESOURCES_DESCRIPTION", 2},
      {"ResourceUsageMode", 3, "RESOURCE_USAGE_MODE_UNSET", "RESOURCE_USAGE_EXCLUSIVE", 2},
      {"FindPcgResult", 9, "FIND_PCG_RESULT_UNSET", "PCG_HAS_LARGER_DIMENSIONS", 8},
      {"DeviceBufferAccessPatternType", 1, "DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT",
       "DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT", 0},
  };
  // Fatal, because the loop indexes both the schema and the table up to 14.
  ASSERT_EQ(file->enum_type_count(), 14);
  for (int i = 0; i < 14; ++i) {
    const EnumDescriptor* e = file->enum_type(i);
    EXPECT_EQ(e->name(), enums[i].name) << i;
    EXPECT_EQ(e->value_count(), enums[i].value_count) << e->name();
    // Requires the values to be numbered 0, 1, 2 and so on in declaration order, without gaps or
    // aliases. Together with the count this fixes the range: NumericType has 16 values, so its
    // numbers run from 0 to 15.
    for (int v = 0; v < e->value_count(); ++v) EXPECT_EQ(e->value(v)->number(), v) << e->name();
    EXPECT_EQ(e->value(0)->name(), enums[i].first) << e->name();
    // Guards the next line, which dereferences the result; a renamed value gives null here.
    ASSERT_NE(e->FindValueByName(enums[i].probe), nullptr) << e->name();
    EXPECT_EQ(e->FindValueByName(enums[i].probe)->number(), enums[i].probe_number);
  }
}

// Formats bytes as two-digit upper-case hex separated by single spaces, so the two bytes 0A and 04
// give "0A 04". Empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  std::string out;
  // Holds exactly two digits, the space and the terminating null.
  char b[4];
  // Must be unsigned: where plain char is signed, a byte such as FF would be widened to a negative
  // int and print as FFFFFFFF, which does not fit the buffer.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof(b), "%02X ", c);
    out += b;
  }
  // Removes the space after the last byte; pop_back() on an empty string is undefined, hence the
  // test.
  if (!out.empty()) out.pop_back();
  return out;
}

// A tag is the field number times 8 plus the wire type: 0 for varint, 1 for 64-bit, 2 for
// length-delimited, 5 for 32-bit. The expected bytes below follow from that and from the numbers
// in kFields.
TEST(OskWireTest, FixedWidthFieldsInNumberOrder) {
  EXPECT_EQ(osk::GetDefaultDeviceRequest().SerializeAsString().size(), 0u);
  EXPECT_EQ(osk::DefaultCreateTransferNodeInfoRequest().SerializeAsString().size(), 0u);
  // Shape does have fields, but an unset optional or an empty repeated field writes nothing.
  EXPECT_EQ(osk::Shape().SerializeAsString().size(), 0u);

  osk::CreateTransferNodeInfo info;
  // Field 9 is set before field 8 on purpose for the check below: the output must follow the
  // numbers, not the order of the calls.
  info.set_dma_stripe_height(4);
  info.mutable_transfer_node_overrides()->set_skip_configure_dma(1);
  const std::string bytes = info.SerializeAsString();
  // 42 is the tag of field 8 (8 * 8 + 2) and 4D that of field 9 (9 * 8 + 5). The whole message is
  // 42 05 15 01 00 00 00 4D 04 00 00 00, where neither byte occurs twice, so a plain search finds
  // the tags. Other values in the message could break that.
  const size_t overrides = bytes.find('\x42');
  const size_t height = bytes.find('\x4D');
  ASSERT_NE(overrides, std::string::npos);
  ASSERT_NE(height, std::string::npos);
  EXPECT_LT(overrides, height);

  osk::DeviceIdentifier identifier;
  identifier.set_device_hash(-1);
  // An int32 is a varint, and a negative one is sign-extended to 64 bits, taking 10 bytes after
  // the 1-byte tag. An sfixed32 would give 5 bytes in all, so this size tells the two types apart.
  EXPECT_EQ(identifier.SerializeAsString().size(), 11u);

  osk::LateBufferConfig config;
  for (uint64_t stride : {1, 2, 3}) config.add_strides(stride);
  // Each stride carries its own tag 21 (4 * 8 + 1) and eight bytes with the lowest first, 9 bytes
  // per element and 27 in all.
  EXPECT_EQ(Hex(config.SerializeAsString()),
            "21 01 00 00 00 00 00 00 00 21 02 00 00 00 00 00 00 00 21 03 00 00 00 00 00 00 00");

  osk::GetDeviceWithOptionsResponse response;
  response.mutable_status()->set_code(0);
  response.mutable_status()->set_message("");
  // 0A is field 1 as a nested message and 04 its length; inside, 08 00 is the code and 12 00 a
  // string of length zero. The code is written although it is 0, because proto2 records that it
  // was set.
  EXPECT_EQ(Hex(response.SerializeAsString()), "0A 04 08 00 12 00");
  response.set_device_handle(0x1122334455667788);
  const std::string with_handle = response.SerializeAsString();
  // The 6 bytes of the status, then a 1-byte tag and 8 bytes of value.
  EXPECT_EQ(with_handle.size(), 15u);
  // Byte 6 is the tag of field 2 (2 * 8 + 1 = 11 hex), not the top byte of the handle, which
  // happens to be 11 as well. The value is stored lowest byte first, so 88 follows the tag and its
  // own 11 comes last, at index 14.
  EXPECT_EQ(static_cast<unsigned char>(with_handle[6]), 0x11);

  osk::CreateGraphRequest graph;
  // Again the higher number is set first, so that call order and number order differ.
  graph.set_pipeline_ir_string("ir");
  graph.add_nodes()->set_name("n");
  const std::string graph_bytes = graph.SerializeAsString();
  EXPECT_EQ(static_cast<unsigned char>(graph_bytes[0]), 0x1A);  // nodes, field 3.
  EXPECT_NE(graph_bytes.find('\x22'), std::string::npos);      // pipeline_ir_string, field 4.
  // The message is 1A 03 12 01 6E 22 02 69 72: the node with its name, then the string "ir". The
  // names are short enough that 1A and 22 occur only as the two tags.
  EXPECT_LT(graph_bytes.find('\x1A'), graph_bytes.find('\x22'));
}

// Covers what a reader does with input that the generated setters would not produce: an
// enumeration number outside the schema, and two members of one oneof in the same message.
TEST(OskWireTest, UnknownEnumValuesAndOneofsOnReading) {
  // kind 7 is no SizeKind: kept as an unknown field and written back.
  const std::string dim_bytes("\x08\x07", 2);
  // The two bytes are the tag of field 1 as a varint and the value 7, while SizeKind ends at 3.
  // Parsing still succeeds, so a caller has to ask has_kind() to notice that the value was not
  // taken.
  osk::Shape::Dim dim;
  ASSERT_TRUE(dim.ParseFromString(dim_bytes));
  EXPECT_FALSE(dim.has_kind());
  EXPECT_EQ(dim.SerializeAsString(), dim_bytes);

  // num_resources, then specific_resources: the second replaces the first.
  osk::DeviceDescription first, second;
  first.mutable_num_resources()->set_num_stps(2);
  second.mutable_specific_resources()->add_specific_stps(5);
  osk::DeviceDescription both;
  // Joining two serialised messages gives valid input that reads as the second merged into the
  // first. Here it is 12 05 0D 02 00 00 00 followed by 1A 05 0D 05 00 00 00, two different members
  // of one oneof. Had both parts set the same member, its contents would have been merged instead
  // of replaced.
  ASSERT_TRUE(both.ParseFromString(first.SerializeAsString() + second.SerializeAsString()));
  EXPECT_EQ(both.core_resource_description_case(), osk::DeviceDescription::kSpecificResources);
  EXPECT_FALSE(both.has_num_resources());
  EXPECT_EQ(both.specific_resources().specific_stps(0), 5);
}

// Cross-checks the generated code against an independent reading: protoc parses the .proto source
// itself and must turn the bytes back into the values set here. A schema source that had drifted
// from the compiled one would show up as missing or renamed fields in the text.
TEST(OskWireTest, ProtocDecodesOurBytes) {
  osk::GetDeviceWithOptionsResponse response;
  response.mutable_status()->set_code(0);
  response.mutable_status()->set_message("");
  response.set_device_handle(42);
  const util::ScratchDir scratch("osk_schema_test_");
  const std::string path = scratch.File("osk_response.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string bytes = response.SerializeAsString();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing flushes the buffered bytes; the command started below reads the file by its path and
  // could otherwise find it empty.
  std::fclose(f);
  // protoc --decode takes the binary message on standard input and prints it as text. The include
  // directory is the source root, so that both osk.proto and the status.proto it imports are found
  // under the paths their import lines use.
  const std::string command = std::string(CALYRA_PROTOC) + " -I" + CALYRA_SOURCE_DIR +
                              " --decode=osk.GetDeviceWithOptionsResponse " + CALYRA_SOURCE_DIR +
                              "/osk/proto/osk.proto < " + path;
  // The pipe carries standard output only; what protoc writes to standard error does not reach
  // `text`.
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), p) != nullptr) text += buffer;
  // The output has been read to its end by now, so the child is not left blocked on a full pipe.
  // Zero means the shell and protoc ended normally; a missing protoc or a failed decode gives
  // another status.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(text.find("status {"), std::string::npos) << text;
  // Present in the text only because the code was set explicitly; an unset field would print
  // nothing, even though it reads as 0.
  EXPECT_NE(text.find("code: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("device_handle: 42"), std::string::npos) << text;
}

}  // namespace
