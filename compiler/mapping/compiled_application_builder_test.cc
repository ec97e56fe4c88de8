/*
 * Checks CompiledApplication::FromPipelineIr from the outside: a small valid IR must turn into one
 * data blob, and variants that break a rule must end the process with a given message. Ir() parses
 * the shared base text and a case's extra text and merges the second into the first, while Desc()
 * supplies the hardware side. The valid case runs on the unchanged base, which shows that a
 * failure in the table of malformed cases stems from the merged text and not from the base.
 */
#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {
namespace {

using ::testing::HasSubstr;

// One constant buffer (id 1) written by preload stage 0 and read by stage 2;
// each case merges in text that breaks one rule (a map entry of the same key
// replaces the base's entry).
constexpr char kBase[] = R"pb(
  pipeline_graph {
    stage_map {
      key: 0
      value {
        transfer {
          name: "__p"
          direction: HOST_TO_IPU
          is_streaming: false
          layout { element_type: INT16 num_dimensions: 1 }
        }
        output_buffer_id: 1
      }
    }
    stage_map {
      key: 2
      value {
        program { name: "k" }
        input_buffer_id: 1
      }
    }
    buffer_map {
      key: 1
      value { name: "__p" kind: CONSTANTS writer_stage_id: 0 reader_stage_id: 2 }
    }
  }
  pipeline_shape {
    buffer_shapes {
      key: 1
      value { dimension { start: 0 end: 3 } }
    }
  }
  pipeline_mapping {
    buffer_mappings {
      key: 1
      value {
        location {
          node_id { kind: STP_NODE id: 1 }
          processor_memory_location { kind: SCALAR_CONSTANT_MEMORY offset_in_bytes: 0 }
        }
      }
    }
  }
  pipeline_symbol_tables {
    stage_symbol_tables {
      key: 2
      value {
        symbol_map {
          key: "k.start.0"
          value { buffer_id: 1 index: 3 }
        }
      }
    }
  }
)pb";

// Returns the base IR with `extra` merged over it. Singular messages merge recursively, so a case
// spells out only the path down to the map entry it changes. That entry is then taken whole: a
// case that replaces buffer 1 has to repeat its name and kind. An empty `extra` parses to an empty
// message and leaves the base as it is.
pipeline_ir::PipelineIr Ir(const std::string& extra) {
  pipeline_ir::PipelineIr ir;
  pipeline_ir::PipelineIr change;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(kBase, &ir));
  // EXPECT_TRUE does not leave the function, so a typo in a case is reported together with its
  // text and the merge still runs.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(extra, &change)) << extra;
  ir.MergeFrom(change);
  return ir;
}

// Sets only the SIMD width and height and leaves the other fields at their defaults. Both tests
// share it, so the outcomes differ through the IR alone.
hardware::IpuDescription Desc() {
  hardware::IpuDescription desc;
  desc.stp_desc.simd_width_ = 16;
  desc.stp_desc.simd_height_ = 16;
  return desc;
}

TEST(CompiledApplicationBuilderTest, BaseIrBuilds) {
  auto application = CompiledApplication::FromPipelineIr(Ir(""), Desc());
  // ASSERT ends the test on a wrong count, because the next line reads element 0.
  ASSERT_EQ(application->memory_blobs().size(), 1u);
  const DataBlob* blob = application->memory_blobs()[0]->ToDataBlob();
  // The base shape runs from 0 to 3 with both ends included, so the blob has 4 entries and 3 is
  // the last index a symbol may name.
  EXPECT_EQ(blob->GetDataParameterLocation("k.start.0"), 3);
  // The symbol table does not mention "__p"; the buffer's own name is registered as well, at index
  // 0.
  EXPECT_EQ(blob->GetDataParameterLocation("__p"), 0);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so keep the suffix.
TEST(CompiledApplicationBuilderDeathTest, MalformedIrs) {
  struct Case {
    const char* what;
    const char* extra;
    // Matched as a plain substring, so the parentheses and dots of a check's text need no
    // escaping.
    const char* message;
  };
  // Some numbers follow from the base. Symbol index 4 is the first one past the 4 entries of range
  // 0 to 3, hence "4 vs. 4". A symbol "__p" at index 2 clashes with the buffer name already
  // registered at 0.
  const std::vector<Case> cases = {
      {"buffer without mapping",
       "pipeline_graph { buffer_map { key: 5 value { name: \"x\" kind: INPUT_OUTPUT } } }",
       "Cannot find key: 5"},
      {"mapping without location", "pipeline_mapping { buffer_mappings { key: 1 value { } } }",
       "buffer_mapping.location_size() > 0"},
      {"writer that is no transfer",
       "pipeline_graph { buffer_map { key: 1 value { name: \"__p\" kind: CONSTANTS "
       "writer_stage_id: 2 } } }",
       "Check failed: writer.has_transfer() "},
      {"two-dimensional layout",
       "pipeline_graph { stage_map { key: 0 value { transfer { name: \"__p\" "
       "layout { element_type: INT16 num_dimensions: 2 } } } } }",
       "transfer.layout().num_dimensions() == 1"},
      {"12-bit elements",
       "pipeline_graph { stage_map { key: 0 value { transfer { name: \"__p\" "
       "layout { element_type: UINT12 num_dimensions: 1 } } } } }",
       "Unknown data type: uint12"},
      {"component range from 1",
       "pipeline_shape { buffer_shapes { key: 1 value { dimension { start: 1 end: 3 } } } }",
       "component_range.start() == 0"},
      {"two-dimensional shape",
       "pipeline_shape { buffer_shapes { key: 1 value { dimension { start: 0 end: 3 } "
       "dimension { start: 0 end: 3 } } } }",
       "buffer_shape.dimension_size() == 1"},
      {"absurd component range",
       "pipeline_shape { buffer_shapes { key: 1 value { dimension { start: 0 end: 2147483647 } } } "
       "}",
       "Component range too large"},
      {"line buffer in processor memory",
       "pipeline_graph { buffer_map { key: 1 value { name: \"__p\" kind: INPUT_OUTPUT "
       "writer_stage_id: 0 } } }",
       "Invalid buffer type for data blob"},
      {"partitioned constants",
       "pipeline_graph { buffer_map { key: 1 value { name: \"__p\" kind: CONSTANTS "
       "writer_stage_id: 0 "
       "partition_parameter { partition_bits: 1 } } } }",
       "buffer.kind() == pipeline_ir::Buffer::LUT (const vs. lut)"},
      {"later location in a line buffer",
       "pipeline_mapping { buffer_mappings { key: 1 value { location { node_id { kind: STP_NODE "
       "id: 1 } "
       "processor_memory_location { kind: SCALAR_CONSTANT_MEMORY } } "
       "location { node_id { kind: LBP_NODE id: 0 } line_buffer_location { } } } } }",
       "Check failed: buffer_mapping.location(i).has_processor_memory_location() "},
      {"symbol index past the blob",
       "pipeline_symbol_tables { stage_symbol_tables { key: 2 value { symbol_map { key: \"x\" "
       "value { buffer_id: 1 index: 4 } } } } }",
       "base_index < num_entries() (4 vs. 4) x"},
      {"negative symbol index",
       "pipeline_symbol_tables { stage_symbol_tables { key: 2 value { symbol_map { key: \"x\" "
       "value { buffer_id: 1 index: -1 } } } } }",
       "base_index >= 0"},
      {"buffer name at another index",
       "pipeline_symbol_tables { stage_symbol_tables { key: 2 value { symbol_map { key: \"__p\" "
       "value { buffer_id: 1 index: 2 } } } } }",
       "data_parameter_to_location_map_.at(parameter_name) == base_index"},
      {"symbol in a buffer that is no data blob",
       "pipeline_symbol_tables { stage_symbol_tables { key: 2 value { symbol_map { key: \"y\" "
       "value { buffer_id: 9 index: 0 } } } } }",
       "Symbol y of stage 2 names buffer 9, which is no data blob"},
  };
  for (const Case& c : cases) {
    // Built outside EXPECT_DEATH, so that text which does not parse shows up as an ordinary
    // failure and cannot pass for the expected death.
    const pipeline_ir::PipelineIr ir = Ir(c.extra);
    // The statement runs in a child process: a fatal check ends only that child, and the loop goes
    // on to the next case.
    EXPECT_DEATH(CompiledApplication::FromPipelineIr(ir, Desc()), HasSubstr(c.message)) << c.what;
  }
}

}  // namespace
}  // namespace mapping
