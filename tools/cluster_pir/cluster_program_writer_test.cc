/*
 * Each test loads a text-format cluster table, runs the writer on it as it stands or after an
 * edit, and inspects the derived program, the refusal message or the generated C++ source. Tables
 * that must be accepted go through Write, while refusals call WriteClusterProgram directly to look
 * at the error. The expected values come partly from literals and partly from the compiler's own
 * helpers, such as the line-buffer size computation and the pipeline shape splitter, so writer and
 * compiler are held to the same arithmetic. The tests share no mutable state, but they need the
 * test data, the blobs the build wrote, the source tree and a protoc binary at the paths given by
 * the CALYRA_ and CLUSTER_PIR_ macros.
 */
#include "tools/cluster_pir/cluster_program_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "compiler/pipeline_ir/message_converter.h"
#include "compiler/pipeline_ir/pipeline_graph_util.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace cluster_pir {
namespace {

// Reads in binary mode because the result is compared byte for byte with serialised programs. A
// file that cannot be opened gives an empty string and no error, so the failure shows up in the
// caller's own check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Uses EXPECT because ASSERT needs a function that returns void. After a parse failure the test
// therefore carries on with whatever was parsed, and the first failure reported, the one with the
// table's name, is the one to read.
ClusterTable LoadTable(const std::string& name) {
  ClusterTable table;
  const std::string text = ReadFile(std::string(CLUSTER_PIR_TESTDATA) + "/" + name);
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &table)) << name;
  return table;
}

// For tables that must be accepted. A refusal fails the test with the writer's message but does
// not stop it, and the program returned is then unspecified, so later failures in the same test
// may just be consequences.
pipeline_ir::PipelineIr Write(const ClusterTable& table) {
  pipeline_ir::PipelineIr program;
  std::string error;
  EXPECT_TRUE(WriteClusterProgram(table, &program, &error)) << error;
  return program;
}

// Standard output of `command`.
std::string RunCommand(const std::string& command) {
  // Captures standard output alone; a caller that wants the error text too has to put 2>&1 in the
  // command. If the pipe cannot be opened the result is empty, and the exit status is dropped, so
  // callers judge success by searching the text.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  // Reached once fread returns 0, that is at end of output; pclose then waits for the command to
  // finish.
  pclose(pipe);
  return out;
}

// One table that must be accepted, with what its program has to look like.
struct Example {
  const char* table;
  const char* blob;  // As calyra_add_cluster_program wrote it at build time.
  // The expected pipeline name, which is also the name in the second line of every kernel's
  // cluster tag.
  const char* name;
  // Counts program stages, not kernel entries of the table: two kernels with two instances each
  // give 4.
  int kernels;
};

// A new row needs both the text table and a blob that the build writes from the same table, since
// the test compares the two byte for byte.
const Example kExamples[] = {
    {"copy_cluster.textproto", "cluster_program_test_copy.pb", "IpuTestCopyHalide_cluster0", 1},
    {"two_kernel_cluster.textproto", "cluster_program_test_two_kernel.pb",
     "IpuTestSharpenHalide_cluster1", 2},
    {"two_instance_cluster.textproto", "cluster_program_test_two_instance.pb",
     "IpuTestHalvesHalide_cluster0", 4},
    {"repeat_image_cluster.textproto", "cluster_program_test_repeat_image.pb",
     "IpuTestNoiseHalide_cluster0", 1},
};

// Checks the layout of a kernel binary: the tag from its head line to "end\n", then the kernel's
// name and nothing else. It also ties the in-process result to the blob that the build wrote.
TEST(ClusterProgramWriterTest, ExamplesAreNamedTaggedAndReproducible) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.table);
    const pipeline_ir::PipelineIr program = Write(LoadTable(example.table));
    EXPECT_EQ(program.pipeline_name(), example.name);
    EXPECT_EQ(program.target_device_hash(), 6);

    const std::string tag_head = std::string("CALYRA-CLUSTER 1\ncluster ") + example.name + "\n";
    int kernels = 0;
    for (const auto& [id, stage] : program.pipeline_graph().stage_map()) {
      if (!stage.has_program()) continue;
      ++kernels;
      // An ordinary std::string used as a byte buffer, so the searches below work on lengths and
      // do not stop at a zero byte.
      const std::string& binary = stage.program().pisa_binary();
      EXPECT_EQ(binary.compare(0, tag_head.size(), tag_head), 0) << "stage " << id;
      // The tag closes with the line "end". The search result is asserted before use because npos
      // + 4 would wrap round to a small number and let the size check pass.
      const size_t end = binary.find("end\n");
      ASSERT_NE(end, std::string::npos);
      // The 4 is the length of "end\n", so the closing line counts towards the 4096 bytes.
      EXPECT_LE(end + 4, static_cast<size_t>(kMaxClusterTagBytes));
      EXPECT_EQ(binary.substr(end + 4), stage.program().name());
    }
    // Guards the loop above against passing because no stage has a program.
    EXPECT_EQ(kernels, example.kernels);

    // Byte-identical over runs, and equal to what the build wrote.
    const std::string bytes = SerializeDeterministically(program);
    // The table is parsed and written a second time instead of serialising the same object twice,
    // so an order that depends on one map object's layout would show as a difference.
    EXPECT_EQ(bytes, SerializeDeterministically(Write(LoadTable(example.table))));
    const std::string blob_path = std::string(CLUSTER_PIR_BLOB_DIR) + "/" + example.blob;
    EXPECT_EQ(bytes, ReadFile(blob_path));

    // An outside reader of the schema decodes the build's blob.
    const std::string decoded = RunCommand(
        std::string(CALYRA_PROTOC) + " -I" + CALYRA_SOURCE_DIR +
        " --decode=pipeline_ir.PipelineIr compiler/pipeline_ir/proto/pipeline_ir.proto < " +
        blob_path + " 2>&1");
    // The command sends protoc's error text into the same string, so if decoding fails the first
    // 400 characters printed here tell why.
    EXPECT_NE(decoded.find(std::string("pipeline_name: \"") + example.name + "\""),
              std::string::npos)
        << decoded.substr(0, 400);
    EXPECT_NE(decoded.find("target_device_hash: 6"), std::string::npos);
  }
}

// Follows one program through its graph, shapes, mapping and symbol tables, which refer to one
// another by stage and buffer id. Most lookups use at(), so a missing entry ends the test program
// instead of failing one check.
TEST(ClusterProgramWriterTest, TwoKernelProgramCarriesItsDerivedParts) {
  const pipeline_ir::PipelineIr program = Write(LoadTable("two_kernel_cluster.textproto"));
  const auto& graph = program.pipeline_graph();
  const auto& shapes = program.pipeline_shape();
  const auto& mapping = program.pipeline_mapping();

  // Every stage and buffer has a shape; processor-memory buffers are 1-D
  // from 0, line buffers hold what their region needs in their pool.
  for (const auto& [id, stage] : graph.stage_map()) {
    // An assertion, because the shape is fetched with at() just below.
    ASSERT_EQ(shapes.stage_shapes().count(id), 1u) << "stage " << id;
    // A transfer that does not stream fills processor memory, so its shape is a plain run of
    // entries instead of columns, rows and planes.
    if (stage.has_transfer() && !stage.transfer().is_streaming()) {
      const pipeline_ir::ImageShape& shape = shapes.stage_shapes().at(id);
      ASSERT_EQ(shape.dimension_size(), 1) << "stage " << id;
      EXPECT_EQ(shape.dimension(0).start(), 0);
    }
  }
  // First byte after the last line buffer seen in each pool. The index operator creates a missing
  // pool with 0, so the first buffer of a pool may start at 0.
  std::map<int32_t, int64_t> pool_end;
  // In buffer id order, the order in which the writer packs the pools.
  for (const int32_t id : pipeline_ir::GetSortedKeys(graph.buffer_map())) {
    const pipeline_ir::Buffer& buffer = graph.buffer_map().at(id);
    SCOPED_TRACE(buffer.name());
    ASSERT_EQ(shapes.buffer_shapes().count(id), 1u);
    const pipeline_ir::ImageShape& shape = shapes.buffer_shapes().at(id);
    const pipeline_ir::IpuMemoryLocation& location = mapping.buffer_mappings().at(id).location(0);
    if (location.has_processor_memory_location()) {
      ASSERT_EQ(shape.dimension_size(), 1);
      EXPECT_EQ(shape.dimension(0).start(), 0);
      // A buffer in processor memory is written by a transfer stage of the same name. That stage
      // has no stage mapping, unlike the streamed transfers, whose mapping holds their DMA
      // channels.
      const auto& writer = graph.stage_map().at(buffer.writer_stage_id());
      ASSERT_TRUE(writer.has_transfer());
      EXPECT_EQ(writer.transfer().name(), buffer.name());
      EXPECT_EQ(mapping.stage_mappings().count(buffer.writer_stage_id()), 0u);
      continue;
    }
    ASSERT_EQ(shape.dimension_size(), 3);
    const auto& lb = location.line_buffer_location();
    // The size type is taken from the program's own configuration and the region from its shape.
    // The expected allocation is thus recomputed from what the program carries, and a change in
    // either without the other fails here.
    const LinebufferSize size = pipeline_ir::LineBufferSizeTypeFromProto(
        program.pipeline_configurations().line_buffer_size_parameters().at(id));
    EXPECT_EQ(lb.allocation_size(),
              ComputeLinebufferSize(size, pipeline_ir::GetImageRegion(shape),
                                    pipeline_ir::GetDimensionRange(shape, 2)));
    // Line-buffer bases lie on 32-byte boundaries, so a pool can have small gaps between buffers.
    // That is why the next check asks for a base at or after the previous end and not exactly at
    // it.
    EXPECT_EQ(lb.fb_base_address() % 32, 0);
    // This finds overlaps only because the loop runs in id order: in plain map order a buffer
    // packed early could be visited late and be reported wrongly.
    EXPECT_GE(lb.fb_base_address(), pool_end[location.node_id().id()]) << "overlaps";
    pool_end[location.node_id().id()] = lb.fb_base_address() + lb.allocation_size();
  }
  // No pool may be filled beyond 128 KiB, which is 131072 bytes.
  for (const auto& [pool, end] : pool_end) EXPECT_LE(end, 128 * 1024) << "pool " << pool;

  // The late scalar's symbol sits in the parameter block of its kernel's STP.
  int32_t sharpen = -1;
  // Stage ids are not fixed by the test, so the kernel is found by name; -1 stays if it is missing
  // and the assertion after the loop stops the test.
  for (const auto& [id, stage] : graph.stage_map()) {
    if (stage.has_program() && stage.program().name() == "sharpen") sharpen = id;
  }
  ASSERT_GE(sharpen, 0);
  EXPECT_EQ(mapping.stage_mappings().at(sharpen).node_id().id(), 2);
  const auto& symbols = program.pipeline_symbol_tables().stage_symbol_tables().at(sharpen);
  ASSERT_EQ(symbols.symbol_map().count("__gain"), 1u);
  // A symbol is a buffer id with an entry index. The id leads to the parameter block, and the
  // index is turned into a byte offset further down.
  const int32_t params = symbols.symbol_map().at("__gain").buffer_id();
  EXPECT_EQ(graph.buffer_map().at(params).kind(), pipeline_ir::Buffer::CONSTANTS);
  const auto& params_location = mapping.buffer_mappings().at(params).location(0);
  EXPECT_EQ(params_location.node_id().id(), 2);
  EXPECT_EQ(symbols.symbol_map().count("__sharpen.start.0"), 1u);
  EXPECT_EQ(symbols.symbol_map().count("__sharpen.__blur.update_bound.top"), 1u);

  // The lookup table: a non-streaming transfer of its own into STP 2's
  // broadcast memory; the clamped input: periodic padding of period 1.
  const auto tone = pipeline_ir::FindTransferStage("__tone", graph);
  // FindTransferStage gives the stage id and a pointer to the stage; the table's buffer is that
  // stage's first output.
  const int32_t tone_buffer = tone.second->output_buffer_id(0);
  EXPECT_EQ(graph.buffer_map().at(tone_buffer).kind(), pipeline_ir::Buffer::LUT);
  EXPECT_EQ(
      mapping.buffer_mappings().at(tone_buffer).location(0).processor_memory_location().kind(),
      pipeline_ir::ProcessorMemoryLocation::VECTOR_BROADCAST_MEMORY);
  const auto input = pipeline_ir::FindTransferStage("__input", graph);
  const auto& input_buffer = graph.buffer_map().at(input.second->output_buffer_id(0));
  EXPECT_EQ(input_buffer.padding_parameter().method(), pipeline_ir::PaddingParameter::PERIODIC);
  EXPECT_EQ(input_buffer.padding_parameter().period(), 1);

  // The tag lists each DMA channel and each late value where it lives.
  const std::string& binary = graph.stage_map().at(sharpen).program().pisa_binary();
  // Searching for both lines as one string also pins their order and that nothing stands between
  // them.
  EXPECT_NE(binary.find("channel 0 in __input\nchannel 2 out __output\n"), std::string::npos);
  // Entries are 2 bytes wide, so the byte offset is the block's offset plus twice the index: index
  // 5 in a block at 0 would give 10. The tag states this final byte offset, not the index.
  const int32_t gain_offset = params_location.processor_memory_location().offset_in_bytes() +
                              2 * symbols.symbol_map().at("__gain").index();
  EXPECT_NE(binary.find("value __gain 2 const " + std::to_string(gain_offset) + " 1 16\n"),
            std::string::npos)
      << binary;
  // The offset is left open here; TablesInVectorMemoryDoNotOverlap checks the exact placements.
  EXPECT_NE(binary.find("value __tone 2 broadcast "), std::string::npos);
}

// A lookup table in broadcast memory takes whole planes of the lane array
// (512 bytes on this device), one lane group of 8 entries per plane and
// partition, as the upload lays it out: the next table starts after them.
TEST(ClusterProgramWriterTest, LookupTablesReserveWholeBroadcastPlanes) {
  // Bytes are 512 times the planes, and a plane holds 8 entries for each partition, rounded up. 9
  // entries need 2 planes, 1024 bytes; 257 need 33. One partition bit makes two partitions, so 16
  // entries share a plane and 256 entries need 16 planes.
  const struct {
    int entries;
    int partition_bits;
    int32_t bytes;
  } cases[] = {{1, 0, 512}, {8, 0, 512}, {9, 0, 1024}, {257, 0, 33 * 512}, {256, 1, 16 * 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.partition_bits) +
                 " partition bits");
    ClusterTable table = LoadTable("two_kernel_cluster.textproto");
    // Entry 0 is the table "tone". The pointer stays valid across add_late_table below, as
    // protobuf keeps the elements of a repeated message field in place when it grows.
    LateTable* tone = table.mutable_late_table(0);
    tone->set_entries(c.entries);
    if (c.partition_bits > 0) {
      tone->set_partition_bits(c.partition_bits);
      tone->set_vector_bits(16);
    }
    // A second small table on the same STP makes the reservation visible: if the first table
    // reserved too little, this one would start inside it. Its 4 entries still take a whole plane,
    // 512 bytes.
    LateTable* next = table.add_late_table();
    next->set_name("next");
    next->set_kind(LateTable::LUT);
    next->set_element_type(pipeline_ir::UINT16);
    next->set_entries(4);
    // Adds the new table to whichever kernels read "tone", so that both tables land in the vector
    // memory of the same STP.
    for (Kernel& k : *table.mutable_kernel()) {
      if (std::find(k.late_table().begin(), k.late_table().end(), "tone") != k.late_table().end()) {
        k.add_late_table("next");
      }
    }
    const pipeline_ir::PipelineIr program = Write(table);
    const auto& graph = program.pipeline_graph();
    const auto& mapping = program.pipeline_mapping();
    // Returns the location by value, so the results do not depend on references into the program.
    auto location = [&](const char* name) {
      const auto stage = pipeline_ir::FindTransferStage(name, graph);
      return mapping.buffer_mappings()
          .at(stage.second->output_buffer_id(0))
          .location(0)
          .processor_memory_location();
    };
    const auto first = location("__tone"), second = location("__next");
    EXPECT_EQ(first.allocation_size(), c.bytes);
    EXPECT_EQ(second.allocation_size(), 512);
    // Allows a gap between the tables; only an overlap fails.
    EXPECT_GE(second.offset_in_bytes(), first.offset_in_bytes() + c.bytes);
  }
}

// An output of the next pyramid level is cut into stripes where the
// full-size outputs are: its seed's alignment is the table's divided by its
// column divisor.
TEST(ClusterProgramWriterTest, LowerLevelOutputsAreCutWhereFullSizeOnesAre) {
  ClusterTable table = LoadTable("two_kernel_cluster.textproto");
  Transfer* half = table.add_transfer();
  *half = table.transfer(1);
  // Everything not set below is copied from the full-size output. Name and channel have to change
  // because a name used twice and a channel used twice are both refused.
  half->set_name("half");
  half->set_channel(0, 3);
  half->set_column_divisor(2);
  // The width must be the compile width divided by the column divisor, here 512 / 2 = 256; any
  // other width would be refused.
  half->mutable_size()->set_width(table.compile_size().width() / 2);
  half->mutable_size()->set_height(table.compile_size().height());
  const pipeline_ir::PipelineIr program = Write(table);
  // Keyed by transfer name because seeds refer to stages by id, which the test does not know
  // beforehand.
  std::map<std::string, int32_t> alignments;
  for (const auto& seed : program.reshape_info().seed_stage()) {
    const auto& stage = program.pipeline_graph().stage_map().at(seed.stage_id());
    alignments[stage.transfer().name()] = seed.split_alignment();
  }
  // Comparing the whole map also shows that these two outputs are the only seeds. The table's
  // alignment is 16, so the half-width output gets 16 / 2 = 8.
  EXPECT_EQ(alignments, (std::map<std::string, int32_t>{{"__output", 16}, {"__half", 8}}));
}

// The job binds each late scalar as one signed 16-bit entry: scalars of 8,
// 16 and 32 bits take one entry each, one after another in the parameter
// block, and the tag reads a 32-bit one as the 16-bit entry it is.
TEST(ClusterProgramWriterTest, LateScalarsTakeOneEntryWhateverTheirWidth) {
  ClusterTable table = LoadTable("two_kernel_cluster.textproto");
  // The order matters: the indices expected below follow the order in which the scalars are added
  // here. The first element names std::pair so that the type of the list can be deduced.
  for (const auto& [name, bits] : {std::pair{"wide", 32}, {"flag", 8}, {"last", 16}}) {
    LateScalar* s = table.add_late_scalar();
    s->set_name(name);
    s->set_bits(bits);
    // Declaring a scalar is not enough: one that no kernel reads is refused, and so is a kernel
    // that reads an undeclared one. Entry 1 is the kernel "sharpen".
    table.mutable_kernel(1)->add_late_scalar(name);
  }
  const pipeline_ir::PipelineIr program = Write(table);
  const auto& graph = program.pipeline_graph();
  int32_t sharpen = -1;
  for (const auto& [id, stage] : graph.stage_map()) {
    if (stage.has_program() && stage.program().name() == "sharpen") sharpen = id;
  }
  ASSERT_GE(sharpen, 0);
  const auto& symbols =
      program.pipeline_symbol_tables().stage_symbol_tables().at(sharpen).symbol_map();
  // Other parameters may come before the scalars in the block, so the indices are checked relative
  // to the first scalar and not as absolute numbers.
  const int32_t gain = symbols.at("__gain").index();
  EXPECT_EQ(symbols.at("__wide").index(), gain + 1);
  EXPECT_EQ(symbols.at("__flag").index(), gain + 2);
  EXPECT_EQ(symbols.at("__last").index(), gain + 3);
  const int32_t params = symbols.at("__gain").buffer_id();
  // A dimension's end is inclusive, so this says that the last scalar is the last entry of the
  // block. Had the 32-bit scalar taken two entries, the end would be gain + 4.
  EXPECT_EQ(program.pipeline_shape().buffer_shapes().at(params).dimension(0).end(), gain + 3);
  const int32_t block = program.pipeline_mapping()
                            .buffer_mappings()
                            .at(params)
                            .location(0)
                            .processor_memory_location()
                            .offset_in_bytes();
  const std::string& binary = graph.stage_map().at(sharpen).program().pisa_binary();
  // The scalar declared with 32 bits appears in the tag with 16, the width of the entry that holds
  // it.
  EXPECT_NE(
      binary.find("value __wide 2 const " + std::to_string(block + 2 * (gain + 1)) + " 1 16\n"),
      std::string::npos)
      << binary;
  // The 8-bit scalar keeps its width of 8 in the tag but still occupies a full 2-byte entry, as
  // the index of "last" after it shows.
  EXPECT_NE(
      binary.find("value __flag 2 const " + std::to_string(block + 2 * (gain + 2)) + " 1 8\n"),
      std::string::npos);
}

// One way to spoil an accepted table. The edit is applied to a fresh copy of the base table, so
// the rows do not influence one another and can stand in any order.
struct Refusal {
  const char* name;
  std::function<void(ClusterTable*)> edit;
  // Looked up as a substring, so a row may leave out the program name in front or stop before a
  // number it does not want to pin.
  const char* message;
};

// Each instance is its own chain on its own STPs and line buffers; the
// transfers carry one buffer and one DMA channel per instance.
TEST(ClusterProgramWriterTest, InstancesSplitTheColumnsIntoChainsOfTheirOwn) {
  // The table has two instances. The STPs are written as literals in the expectations below, so
  // changing them in the table means changing them here as well.
  const pipeline_ir::PipelineIr program = Write(LoadTable("two_instance_cluster.textproto"));
  const auto& graph = program.pipeline_graph();
  const auto& mapping = program.pipeline_mapping();
  for (const char* name : {"__input", "__output"}) {
    SCOPED_TRACE(name);
    const auto transfer = pipeline_ir::FindTransferStage(name, graph);
    const auto& stage_mapping = mapping.stage_mappings().at(transfer.first);
    // The map goes from buffer id to DMA channel, with one buffer for each instance.
    EXPECT_EQ(stage_mapping.dma_channel_id_map_size(), 2);
    EXPECT_EQ(program.reshape_info().stage_node_map().at(transfer.first).entry_size(), 2);
    std::vector<int32_t> channels;
    // Protobuf maps have no fixed iteration order. Sorting by buffer id puts the channels in
    // instance order, which the comparison with {0, 1} and {4, 5} relies on.
    for (const int32_t buffer_id : pipeline_ir::GetSortedKeys(stage_mapping.dma_channel_id_map())) {
      channels.push_back(stage_mapping.dma_channel_id_map().at(buffer_id));
    }
    EXPECT_EQ(channels, std::string(name) == "__input" ? std::vector<int32_t>({0, 1})
                                                       : std::vector<int32_t>({4, 5}));
  }
  // The STP of every kernel instance, and the STP of the reader of each
  // instance's "__smooth": instance n's "combined" reads instance n's.
  std::map<int32_t, std::string> kernels;
  for (const auto& [id, stage] : graph.stage_map()) {
    if (stage.has_program()) {
      // Keyed by STP, so two kernels placed on one STP would overwrite each other and leave fewer
      // than the four entries expected.
      kernels[mapping.stage_mappings().at(id).node_id().id()] = stage.program().name();
    }
  }
  EXPECT_EQ(
      kernels,
      (std::map<int32_t, std::string>{
          {1, "repeat_edge.smooth"}, {2, "repeat_edge.smooth"}, {3, "combined"}, {4, "combined"}}));
  std::vector<std::pair<int32_t, int32_t>> smooth;  // Writer STP, reader STP.
  for (const int32_t id : pipeline_ir::GetSortedKeys(graph.buffer_map())) {
    const pipeline_ir::Buffer& buffer = graph.buffer_map().at(id);
    if (buffer.name() == "__repeat_edge") {
      EXPECT_FALSE(buffer.has_padding_parameter());
    }
    if (buffer.name() != "__smooth") continue;
    // The periodic padding sits on "__smooth", while "__repeat_edge" above must carry none.
    EXPECT_EQ(buffer.padding_parameter().method(), pipeline_ir::PaddingParameter::PERIODIC);
    // A single reader for each instance's buffer: if "combined" of one instance read the other's
    // data as well, there would be two.
    ASSERT_EQ(buffer.reader_stage_id_size(), 1);
    smooth.emplace_back(mapping.stage_mappings().at(buffer.writer_stage_id()).node_id().id(),
                        mapping.stage_mappings().at(buffer.reader_stage_id(0)).node_id().id());
  }
  // Pairs appear in buffer id order. Crossed instances would give {1, 4} and {2, 3}.
  EXPECT_EQ(smooth, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 4}}));
  // The late weight sits in both "combined" blocks, as the tag says.
  // Stage 1 is the first instance of the first kernel.
  const std::string& binary = graph.stage_map().at(1).program().pisa_binary();
  // Stage 1 does not run "combined", yet its tag lists the values of STPs 3 and 4: the tag
  // describes the whole cluster and not just the kernel that carries it.
  EXPECT_NE(binary.find("value __weight 3 const "), std::string::npos) << binary;
  EXPECT_NE(binary.find("value __weight 4 const "), std::string::npos) << binary;
  EXPECT_NE(binary.find("channel 1 in __input\n"), std::string::npos);
}

// A repeated image is read whole by every stripe: its buffer holds the
// whole image with the padding of its clamp, and it must be clamped.
TEST(ClusterProgramWriterTest, RepeatedImagesAreHeldWhole) {
  ClusterTable table = LoadTable("repeat_image_cluster.textproto");
  const pipeline_ir::PipelineIr program = Write(table);
  const auto& graph = program.pipeline_graph();
  const auto patch = pipeline_ir::FindTransferStage("__patch", graph);
  const int32_t buffer_id = patch.second->output_buffer_id(0);
  // An assertion, since element 0 is read on the next line.
  ASSERT_EQ(program.reshape_info().repeat_image_buffer_id_size(), 1);
  EXPECT_EQ(program.reshape_info().repeat_image_buffer_id(0), buffer_id);
  const pipeline_ir::Buffer& buffer = graph.buffer_map().at(buffer_id);
  EXPECT_EQ(buffer.padding_parameter().method(), pipeline_ir::PaddingParameter::PERIODIC);
  // A period of 0 must be set explicitly. Without the presence check an unset field would read as
  // 0 too and pass.
  EXPECT_TRUE(buffer.padding_parameter().has_period());
  EXPECT_EQ(buffer.padding_parameter().period(), 0);
  const pipeline_ir::ImageShape& shape = program.pipeline_shape().buffer_shapes().at(buffer_id);
  EXPECT_EQ(shape.dimension(0).start(), 0);
  // Ends are inclusive, so 0 to 63 is the full width of 64 columns.
  EXPECT_EQ(shape.dimension(0).end(), 63);

  // From here on the test covers the refusal. The same table without its clamps goes into a new
  // program object, because a refused call leaves its program unspecified.
  table.clear_clamped_input();
  pipeline_ir::PipelineIr refused;
  std::string error;
  EXPECT_FALSE(WriteClusterProgram(table, &refused, &error));
  EXPECT_NE(error.find("transfer patch: a repeated image must be clamped: its padding node gives "
                       "its size"),
            std::string::npos)
      << error;
}

TEST(ClusterProgramWriterTest, InstanceListsMustMatchTheInstanceCount) {
  const ClusterTable base = LoadTable("two_instance_cluster.textproto");
  // Each edit breaks one rule and leaves the others intact. In the last row the compile width 1040
  // is a multiple of 16, but each of the two instances gets 520 columns, which is 32.5 units of
  // 16.
  const Refusal kRefusals[] = {
      {"three instances", [](ClusterTable* t) { t->set_instances(3); },
       "instances: must be 1, 2, 4 or 8, not 3"},
      {"a kernel on one STP",
       [](ClusterTable* t) { t->mutable_kernel(1)->mutable_stp()->RemoveLast(); },
       "kernel combined: needs one STP per instance, 2"},
      {"a transfer on one channel",
       [](ClusterTable* t) { t->mutable_transfer(1)->mutable_channel()->RemoveLast(); },
       "transfer output: needs one DMA channel per instance, 2"},
      {"an output cut on 2 columns",
       [](ClusterTable* t) {
         // An output's share of the split alignment is 16 * 128 / 1024 = 2 columns, a whole number
         // but not a multiple of 4.
         t->mutable_transfer(1)->mutable_size()->set_width(128);
         t->mutable_transfer(1)->mutable_size()->set_height(64);
       },
       "transfer output: its width 128 cuts the split alignment 16 of the compile width 1024 "
       "into no whole multiple of 4 columns"},
      {"an output cut on a fraction of a column",
       [](ClusterTable* t) {
         // Here the share is 16 * 1000 / 1024 = 15.625 columns, so no whole column lies on the
         // cut.
         t->mutable_transfer(1)->mutable_size()->set_width(1000);
         t->mutable_transfer(1)->mutable_size()->set_height(64);
       },
       "transfer output: its width 1000 cuts the split alignment 16 of the compile width 1024 "
       "into no whole multiple of 4 columns"},
      {"tiles of a planar output",
       [](ClusterTable* t) { t->mutable_transfer(1)->mutable_tile()->set_width(8192); },
       "transfer output: only a histogram has tiles, of a positive size"},
      {"tiles of an input",
       [](ClusterTable* t) { t->mutable_transfer(0)->mutable_tile()->set_width(8192); },
       "transfer input: only a histogram has tiles, of a positive size"},
      {"halves off the split alignment",
       [](ClusterTable* t) { t->mutable_compile_size()->set_width(1040); },
       "split_alignment: must be a multiple of 16 that divides the compile width 1040 for every "
       "instance"},
  };
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    ClusterTable table = base;
    refusal.edit(&table);
    pipeline_ir::PipelineIr program;
    std::string error;
    EXPECT_FALSE(WriteClusterProgram(table, &program, &error));
    // The full error is printed on a mismatch, which shows whether another rule refused the table
    // first.
    EXPECT_NE(error.find(refusal.message), std::string::npos) << error;
  }
}

// Outputs of different widths are cut on the same units: the half-width
// output's seed is cut on half as many columns, so a frame of any size fits
// and every stripe's means cover exactly the halves of its full columns.
TEST(ClusterProgramWriterTest, OutputsOfDifferentWidthsAreCutOnTheSameUnits) {
  const pipeline_ir::PipelineIr program = Write(LoadTable("half_width_cluster.textproto"));
  const auto& graph = program.pipeline_graph();
  const int32_t input = pipeline_ir::FindTransferStage("__input", graph).first;
  const int32_t full = pipeline_ir::FindTransferStage("__full", graph).first;
  const int32_t means = pipeline_ir::FindTransferStage("__means", graph).first;
  std::map<int32_t, int32_t> alignment;
  for (const auto& seed : program.reshape_info().seed_stage()) {
    alignment[seed.stage_id()] = seed.split_alignment();
  }
  // The table's alignment of 32 full-resolution columns becomes 16 for the output of half the
  // width.
  EXPECT_EQ(alignment, (std::map<int32_t, int32_t>{{full, 32}, {means, 16}}));
  {
    // Cut on 16 full-resolution columns, the means are cut on 8.
    ClusterTable table = LoadTable("half_width_cluster.textproto");
    // Only the alignment changes, so the halving is shown to follow it and not to be a constant.
    table.set_split_alignment(16);
    const pipeline_ir::PipelineIr finer = Write(table);
    std::map<int32_t, int32_t> finer_alignment;
    for (const auto& seed : finer.reshape_info().seed_stage()) {
      finer_alignment[seed.stage_id()] = seed.split_alignment();
    }
    EXPECT_EQ(finer_alignment, (std::map<int32_t, int32_t>{{full, 16}, {means, 8}}));
  }
  // The compiled shape: each output at its own size.
  EXPECT_EQ(pipeline_ir::GetDimensionRange(program.pipeline_shape().stage_shapes().at(means), 0),
            base::Range(0, 511));

  // The stripe count is the width over 1024, rounded up: 4032 gives 4, and 2080 gives 3 because it
  // is 32 columns more than two full stripes. Height does not add stripes.
  const struct {
    int32_t width, height, stripes;
  } frames[] = {{1024, 768, 1}, {4032, 3024, 4}, {1000, 30, 1}, {2080, 64, 3}};
  for (const auto& f : frames) {
    SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height));
    // Holds just the three streamed transfers; the splitter works out the remaining stages and
    // buffers of each stripe from them.
    pipeline_ir::PipelineShape target;
    // Builds an inclusive range for columns and rows and a single plane, 0 to 0.
    auto shape = [](int32_t w, int32_t h) {
      pipeline_ir::ImageShape s;
      for (const auto& [start, end] : {std::pair{0, w - 1}, {0, h - 1}, {0, 0}}) {
        auto* d = s.add_dimension();
        d->set_start(start);
        d->set_end(end);
      }
      return s;
    };
    (*target.mutable_stage_shapes())[input] = shape(f.width, f.height);
    (*target.mutable_stage_shapes())[full] = shape(f.width, f.height);
    (*target.mutable_stage_shapes())[means] = shape((f.width + 1) / 2, (f.height + 1) / 2);
    const mapping::PipelineShapeSplitter splitter(program.reshape_info(), program.pipeline_shape());
    const std::vector<pipeline_ir::PipelineShape> stripes = splitter.Split(target);
    ASSERT_EQ(static_cast<int>(stripes.size()), f.stripes);
    // These ranges are the cuts themselves, whereas Split returns the stripes whose transfers may
    // start earlier than the cut. Both are needed to check the two apart.
    const std::vector<mapping::SeedRanges> seeds = splitter.ComputeSplitSeedRanges(target);
    ASSERT_EQ(seeds.size(), stripes.size());
    // The first full-width column that no earlier stripe has covered.
    int32_t next_full = 0;
    for (size_t i = 0; i < stripes.size(); ++i) {
      // The cuts: the same unit in both outputs.
      EXPECT_EQ(seeds[i].at(means).start, seeds[i].at(full).start / 2);
      EXPECT_EQ(seeds[i].at(means).end + 1, (seeds[i].at(full).end + 1) / 2);
      // The stripe: transfers start on a whole DMA sheet, so a stripe may
      // begin before its cut, but each output ends where its cut does.
      const pipeline_ir::PipelineShape& stripe = stripes[i];
      const base::Range x = pipeline_ir::GetDimensionRange(stripe.stage_shapes().at(full), 0);
      const base::Range half = pipeline_ir::GetDimensionRange(stripe.stage_shapes().at(means), 0);
      // At most and not equal, because a stripe may begin before its cut and repeat columns of the
      // stripe before it.
      EXPECT_LE(x.start, next_full) << "no column is left out";
      EXPECT_LE(half.start, x.start / 2);
      // The cap is the last column of the means, whose width is the frame's halved and rounded up.
      EXPECT_EQ(half.end, std::min(x.end / 2, (f.width + 1) / 2 - 1));
      EXPECT_EQ(pipeline_ir::GetDimensionRange(stripe.stage_shapes().at(means), 1),
                base::Range(0, (f.height + 1) / 2 - 1));
      next_full = x.end + 1;
    }
    // With the check that no stripe starts late, this proves that the stripes cover the frame to
    // its last column and not beyond.
    EXPECT_EQ(next_full, f.width);
  }
}

// A frame wider than the compile size is cut into stripes: an inner one
// reads its halo on both sides and an uneven cut widens some. Every stripe
// of every width must fit each line buffer's allocation, which the runtime
// checks fatally when it fits the program to the frame.
TEST(ClusterProgramWriterTest, LineBuffersHoldEveryStripeOfWiderFrames) {
  // The tables of a real pipeline are checked along with the small test tables, so editing one of
  // them can fail this test.
  const std::string fusion = std::string(CALYRA_SOURCE_DIR) + "/pipelines/exposure_fusion/";
  const std::string tables[] = {
      std::string(CLUSTER_PIR_TESTDATA) + "/two_kernel_cluster.textproto",
      std::string(CLUSTER_PIR_TESTDATA) + "/two_instance_cluster.textproto",
      std::string(CLUSTER_PIR_TESTDATA) + "/half_width_cluster.textproto",
      fusion + "ipu_begin_exposure_fusion_cluster0.textproto",
      fusion + "ipu_continue_exposure_fusion_cluster0.textproto",
      fusion + "ipu_collapse_laplacian_pyramid_cluster0.textproto",
      fusion + "ipu_end_exposure_fusion_cluster0.textproto",
  };
  const int32_t widths[] = {300, 480, 482, 520, 1000, 2000, 4048};
  const int32_t heights[] = {1, 36, 256, 3036};
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    ClusterTable table;
    // Parses here instead of through LoadTable, which would put the test data directory in front
    // of the path, and stops at a table that does not parse.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(ReadFile(path), &table));
    const pipeline_ir::PipelineIr program = Write(table);
    const auto& graph = program.pipeline_graph();
    const auto& compiled = program.pipeline_shape();
    const int64_t compile_width = table.compile_size().width();
    const int64_t compile_height = table.compile_size().height();
    // The splitter depends on the program alone, so one serves all frame sizes.
    const mapping::PipelineShapeSplitter splitter(program.reshape_info(), compiled);
    for (const int32_t width : widths) {
      for (const int32_t height : heights) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // Each streamed transfer scaled from its compiled size, as the
        // runtime takes it from the parameters of such a frame.
        pipeline_ir::PipelineShape target;
        // Just the streamed transfers get a target. Tables and parameter blocks keep their size
        // whatever the frame, and the splitter derives the rest.
        for (const auto& [id, stage] : graph.stage_map()) {
          if (!stage.has_transfer() || !stage.transfer().is_streaming()) continue;
          pipeline_ir::ImageShape shape = compiled.stage_shapes().at(id);
          // Turns the inclusive range into a column count; the line below does the same for rows.
          const int64_t w = shape.dimension(0).end() + 1 - shape.dimension(0).start();
          const int64_t h = shape.dimension(1).end() + 1 - shape.dimension(1).start();
          shape.mutable_dimension(0)->set_start(0);
          // Scales in proportion to the compile size and rounds up, then subtracts 1 for the
          // inclusive end. An output 512 wide at compile width 1024 gets 500 columns in a frame of
          // width 1000, so its end is 499.
          shape.mutable_dimension(0)->set_end(
              static_cast<int32_t>((w * width + compile_width - 1) / compile_width - 1));
          shape.mutable_dimension(1)->set_start(0);
          // At least one row is kept, so that the range is not empty in the frames of height 1.
          shape.mutable_dimension(1)->set_end(static_cast<int32_t>(
              std::max<int64_t>(1, (h * height + compile_height - 1) / compile_height) - 1));
          (*target.mutable_stage_shapes())[id] = shape;
        }
        const std::vector<pipeline_ir::PipelineShape> stripes = splitter.Split(target);
        // Without a stripe the loop below would check nothing and pass.
        ASSERT_FALSE(stripes.empty());
        for (size_t i = 0; i < stripes.size(); ++i) {
          // The name mapping hides the namespace of the same name inside this loop, so the
          // splitter's types cannot be named here.
          for (const auto& [id, mapping] : program.pipeline_mapping().buffer_mappings()) {
            if (mapping.location_size() == 0 ||
                !mapping.location(0).has_line_buffer_location()) {
              continue;
            }
            const pipeline_ir::ImageShape& shape = stripes[i].buffer_shapes().at(id);
            const LinebufferSize size = pipeline_ir::LineBufferSizeTypeFromProto(
                program.pipeline_configurations().line_buffer_size_parameters().at(id));
            // A stripe may need less than was allocated, as narrow frames do, but not more. The
            // allocation was computed at the compile size and is not enlarged for a wider frame.
            EXPECT_LE(ComputeLinebufferSize(size, pipeline_ir::GetImageRegion(shape),
                                            pipeline_ir::GetDimensionRange(shape, 2)),
                      mapping.location(0).line_buffer_location().allocation_size())
                << "stripe " << i << " of " << stripes.size() << ", buffer "
                << graph.buffer_map().at(id).name();
          }
        }
      }
    }
  }
}

// A kernel that writes a tiled histogram reduces its whole input: it is a
// global reduction, fitted to its input, and each tile of bins needs the
// tile's columns and rows of it, so a frame is one stripe however few tiles
// it has.
TEST(ClusterProgramWriterTest, HistogramKernelsAreFittedToTheirWholeInput) {
  const pipeline_ir::PipelineIr program = Write(LoadTable("histogram_cluster.textproto"));
  const auto& graph = program.pipeline_graph();
  const auto& info = program.reshape_info();
  const int32_t input = pipeline_ir::FindTransferStage("__input", graph).first;
  const int32_t bins = pipeline_ir::FindTransferStage("__bins", graph).first;
  int32_t kernel = -1;
  for (const auto& [id, stage] : graph.stage_map()) {
    // The table is expected to have one kernel; with several, this would keep whichever the map
    // yields last.
    if (stage.has_program()) kernel = id;
  }
  ASSERT_EQ(info.global_reduction_stage_id_size(), 1);
  EXPECT_EQ(info.global_reduction_stage_id(0), kernel);
  // Edges of the reshape info refer to nodes and not to stages, so the stage id is translated
  // first. Entry 0 is the node of the first instance.
  const int32_t kernel_node = info.stage_node_map().at(kernel).entry(0);
  int tiled_edges = 0;
  for (const auto& edge : info.edge()) {
    // Looks for edges that leave the kernel's node towards an output; the rest of the graph is of
    // no interest here.
    if (edge.kind() != pipeline_ir::PipelineReshapeInfo::DataEdge::OUTPUT_EDGE ||
        edge.source_id() != kernel_node) {
      continue;
    }
    ++tiled_edges;
    // One step along the tiles covers 8192 columns of the input, and the same number of rows
    // below. A 4000 x 3000 frame therefore fits into a single tile.
    EXPECT_EQ(edge.coordinate_parameters().dimension(0).divisor(), 8192);
    EXPECT_EQ(edge.coordinate_parameters().dimension(1).divisor(), 8192);
  }
  // Proves that the loop met the edge; otherwise its checks could pass by never running.
  EXPECT_EQ(tiled_edges, 1);

  // A 4000 x 3000 frame, one tile, fitted as the runtime fits it: the
  // reducing kernel's target is its input's region.
  pipeline_ir::PipelineShape target;
  // Takes the number of planes as well, since the bins of a histogram lie along the third
  // dimension: one tile of 256 bins is 1 x 1 x 256.
  auto shape = [](int32_t w, int32_t h, int32_t planes) {
    pipeline_ir::ImageShape s;
    for (const auto& [start, end] : {std::pair{0, w - 1}, {0, h - 1}, {0, planes - 1}}) {
      auto* d = s.add_dimension();
      d->set_start(start);
      d->set_end(end);
    }
    return s;
  };
  (*target.mutable_stage_shapes())[input] = shape(4000, 3000, 1);
  (*target.mutable_stage_shapes())[bins] = shape(1, 1, 256);
  // The kernel's target covers the columns and rows of its input but has two dimensions, so the
  // plane dimension is removed.
  pipeline_ir::ImageShape reader = shape(4000, 3000, 1);
  reader.mutable_dimension()->RemoveLast();
  (*target.mutable_stage_shapes())[kernel] = reader;
  const mapping::PipelineShapeSplitter splitter(info, program.pipeline_shape());
  const std::vector<pipeline_ir::PipelineShape> stripes = splitter.Split(target);
  // Also guards the element access below.
  ASSERT_EQ(stripes.size(), 1u);
  // Both stages must keep the full frame. A stripe sized from the bins' single column would read
  // too little of the input.
  for (const int32_t stage : {input, kernel}) {
    EXPECT_EQ(pipeline_ir::GetDimensionRange(stripes[0].stage_shapes().at(stage), 0),
              base::Range(0, 3999));
    EXPECT_EQ(pipeline_ir::GetDimensionRange(stripes[0].stage_shapes().at(stage), 1),
              base::Range(0, 2999));
  }
}

// The upload spreads a lookup table over whole vector-memory planes, one
// lane group's worth of entries per partition each, and a vector table
// shares that memory: each placement starts past the planes of the one
// before it, and the tag reads each where it was placed.
TEST(ClusterProgramWriterTest, TablesInVectorMemoryDoNotOverlap) {
  // Three tables of different kinds share the vector memory of one STP, so each expected offset
  // depends on the sizes of those before it.
  ClusterTable table = LoadTable("two_kernel_cluster.textproto");
  table.mutable_late_table(0)->set_entries(100);  // 13 planes of 8 entries.
  LateTable* second = table.add_late_table();
  second->set_name("shade");
  second->set_kind(LateTable::LUT);
  second->set_element_type(pipeline_ir::INT16);
  second->set_entries(20);
  second->set_partition_bits(1);  // 2 planes of 16 entries.
  LateTable* block = table.add_late_table();
  // Two entries are expected to take two planes: this kind uses a whole plane for an entry,
  // whereas a lookup table packs 8 of them for each partition.
  block->set_name("block");
  block->set_kind(LateTable::BLOCK_CONSTANTS);
  block->set_element_type(pipeline_ir::INT16);
  block->set_entries(2);
  // Both tables go to "sharpen", the kernel that also reads "tone"; on another STP they would not
  // compete for the same memory.
  table.mutable_kernel(1)->add_late_table("shade");
  table.mutable_kernel(1)->add_late_table("block");
  const pipeline_ir::PipelineIr program = Write(table);
  const auto& graph = program.pipeline_graph();
  const auto& mapping = program.pipeline_mapping();
  // 2 * 16 * 16 = 512 bytes, the plane size that the lookup table test uses as well.
  constexpr int32_t kPlane = 2 * 16 * 16;
  // Packed in the order in which the table lists them and without gaps: 13 planes put the second
  // table at 6656, and 2 more put the third at 7680.
  const struct {
    const char* name;
    int32_t offset, size;
  } placements[] = {{"__tone", 0, 13 * kPlane},
                    {"__shade", 13 * kPlane, 2 * kPlane},
                    {"__block", 15 * kPlane, 2 * kPlane}};
  std::string binary;
  for (const auto& [id, stage] : graph.stage_map()) {
    if (stage.has_program() && stage.program().name() == "sharpen") {
      binary = stage.program().pisa_binary();
    }
  }
  ASSERT_FALSE(binary.empty());
  for (const auto& p : placements) {
    SCOPED_TRACE(p.name);
    const auto stage = pipeline_ir::FindTransferStage(p.name, graph);
    // The pointer is null when no transfer has that name, so the test stops before following it.
    ASSERT_NE(stage.second, nullptr);
    const auto& location =
        mapping.buffer_mappings().at(stage.second->output_buffer_id(0)).location(0);
    EXPECT_EQ(location.processor_memory_location().offset_in_bytes(), p.offset);
    EXPECT_EQ(location.processor_memory_location().allocation_size(), p.size);
    // The blank after the offset makes the match exact: without it, 6656 would also match a longer
    // number that begins with the same digits.
    EXPECT_NE(binary.find(std::string("value ") + p.name + " 2 " +
                          (std::string(p.name) == "__block" ? "vector " : "broadcast ") +
                          std::to_string(p.offset) + " "),
              std::string::npos);
  }
}

TEST(ClusterProgramWriterTest, TablesThatBreakARuleAreRefusedWithTheirEntry) {
  const ClusterTable base = LoadTable("two_kernel_cluster.textproto");
  // Each edit breaks one rule of an otherwise accepted table. For the two divisor rows of the
  // output: 8 leaves 16 / 8 = 2 columns, not a multiple of 4, while 2 leaves a valid 8 but asks
  // for a width of 256 where the table says 512.
  const Refusal kRefusals[] = {
      {"line buffer too small for its region",
       [](ClusterTable* t) { t->mutable_line_buffer(0)->mutable_full_width()->set_rows(4); },
       "IpuTestSharpenHalide_cluster1: line buffer input: 4 rows are too few for its region: "
       "kernel blur reads window rows -2..2 with stride 4 and needs 8"},
      {"two transfers on one channel",
       [](ClusterTable* t) { t->mutable_transfer(1)->set_channel(0, 0); },
       "IpuTestSharpenHalide_cluster1: transfer output: channel 0 is already taken by transfer "
       "input"},
      {"late scalar without its symbol",
       [](ClusterTable* t) { t->mutable_kernel(1)->clear_late_scalar(); },
       "IpuTestSharpenHalide_cluster1: late scalar gain: no kernel reads it, so it has no symbol "
       "__gain"},
      {"late scalar read but not declared", [](ClusterTable* t) { t->clear_late_scalar(); },
       "kernel sharpen: reads late scalar \"gain\", which the table does not declare"},
      {"pool overflow", [](ClusterTable* t) { t->mutable_compile_size()->set_width(8192); },
       "line buffer input: needs "},
      {"another device", [](ClusterTable* t) { t->set_device_hash(7); },
       "device_hash: 7: the runtime runs programs for device 6 only"},
      {"STP out of range", [](ClusterTable* t) { t->mutable_kernel(0)->set_stp(0, 9); },
       "kernel blur: STP 9 is not a stencil processor 1-8"},
      {"two kernels on one STP", [](ClusterTable* t) { t->mutable_kernel(1)->set_stp(0, 1); },
       "kernel sharpen: STP 1 already runs another kernel"},
      {"channel beyond 15", [](ClusterTable* t) { t->mutable_transfer(0)->set_channel(0, 16); },
       "transfer input: channel 16 is not a DMA channel 0-15"},
      {"pool beyond 8", [](ClusterTable* t) { t->mutable_line_buffer(2)->set_pool(0, 9); },
       "line buffer sharpen: pool 9 is not a pool 0-8"},
      {"stripe height off the sheet",
       [](ClusterTable* t) { t->mutable_transfer(0)->set_stripe_height(6); },
       "transfer input: stripe height 6 must be a multiple of the sheet height 4"},
      {"name with a blank", [](ClusterTable* t) { t->mutable_kernel(0)->set_name("bl ur"); },
       "kernel \"bl ur\": a name must be non-empty, without blanks"},
      {"kernel reading a later kernel",
       [](ClusterTable* t) { t->mutable_kernel(0)->mutable_input(0)->set_from("sharpen"); },
       "kernel blur: reads \"sharpen\", which is no input transfer or earlier kernel"},
      {"buffer without line buffer",
       [](ClusterTable* t) { t->mutable_line_buffer()->RemoveLast(); },
       "kernel output sharpen: its data needs a line buffer"},
      {"sliding buffer with two readers",
       [](ClusterTable* t) {
         // A second reader of "blur" beside the kernel "sharpen". Channel 3 is free, so the
         // refusal is about the readers and not about the channel.
         auto* out = t->add_transfer();
         out->set_name("blurred");
         out->set_direction(Transfer::OUTPUT);
         out->set_element_type(pipeline_ir::UINT8);
         out->add_channel(3);
         out->set_source("blur");
       },
       "line buffer blur: a sliding line buffer has exactly one reader"},
      {"32-bit table in vector memory",
       [](ClusterTable* t) { t->mutable_late_table(0)->set_element_type(pipeline_ir::UINT32); },
       "late table tone: a table in vector memory has entries of at most 16 bits, not 32"},
      {"clamp of no buffer",
       [](ClusterTable* t) { t->mutable_clamped_input(0)->set_function("x"); },
       "clamped input x: no buffer's name begins with __x"},
      {"column divisor of an input",
       [](ClusterTable* t) { t->mutable_transfer(0)->set_column_divisor(2); },
       "transfer input: only an output has a column divisor"},
      {"column divisor off the 4-column blocks",
       [](ClusterTable* t) { t->mutable_transfer(1)->set_column_divisor(8); },
       "transfer output: column divisor 8 must leave the split alignment 16 a whole multiple of "
       "4 columns"},
      {"column divisor that its width does not give",
       [](ClusterTable* t) { t->mutable_transfer(1)->set_column_divisor(2); },
       "transfer output: its width 512 is not the compile width 512 over its column divisor 2"},
      {"negative partition bits",
       [](ClusterTable* t) { t->mutable_late_table(0)->set_partition_bits(-1); },
       "late table tone: needs 0 to 15 partition bits, not -1"},
      {"lookup tables beyond the vector memory",
       [](ClusterTable* t) { t->mutable_late_table(0)->set_entries(2000); },
       "late table tone: does not fit the vector memory of STP 2"},
  };
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    // A fresh copy for each row, so an edit does not carry over into the next.
    ClusterTable table = base;
    refusal.edit(&table);
    pipeline_ir::PipelineIr program;
    std::string error;
    EXPECT_FALSE(WriteClusterProgram(table, &program, &error));
    EXPECT_NE(error.find(refusal.message), std::string::npos) << error;
    // The 31 characters are the program name with its colon and blank. Checked for each row,
    // because many messages above leave the prefix out.
    EXPECT_EQ(error.compare(0, 31, "IpuTestSharpenHalide_cluster1: "), 0) << error;
  }
}

// An output transfer may carry the name of the function it writes out: the
// transfer stage and the kernel's buffer are both "__copy", the tag names
// the channel by the transfer. Any other shared name is still refused.
TEST(ClusterProgramWriterTest, OutputTransferMayShareItsSourcesName) {
  ClusterTable table = LoadTable("copy_cluster.textproto");
  // Entry 1 is the output transfer; it takes the name of the kernel whose result it writes.
  table.mutable_transfer(1)->set_name("copy");
  const pipeline_ir::PipelineIr program = Write(table);
  // Counted separately because the transfer stage and the buffer are different objects that may
  // share a name. Two of either would mean that the shared name had produced a duplicate.
  int transfers = 0, buffers = 0;
  for (const auto& [id, stage] : program.pipeline_graph().stage_map()) {
    if (stage.has_transfer() && stage.transfer().name() == "__copy") ++transfers;
  }
  for (const auto& [id, buffer] : program.pipeline_graph().buffer_map()) {
    if (buffer.name() == "__copy") ++buffers;
  }
  EXPECT_EQ(transfers, 1);
  EXPECT_EQ(buffers, 1);

  ClusterTable clash = LoadTable("copy_cluster.textproto");
  // The kernel now has the name of the input transfer, which is not the transfer that writes the
  // kernel out, so the exception does not apply.
  clash.mutable_kernel(0)->set_name("input");
  pipeline_ir::PipelineIr refused;
  std::string error;
  EXPECT_FALSE(WriteClusterProgram(clash, &refused, &error));
  EXPECT_NE(error.find("kernel input: the name is used twice"), std::string::npos) << error;
}

TEST(ClusterProgramWriterTest, ATagBeyondFourKibibytesIsRefused) {
  ClusterTable table = LoadTable("two_kernel_cluster.textproto");
  // The fixed part of each name is 30 characters long, so the 200 names alone come to more than
  // 6000 bytes, well over the limit of 4096.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "table_with_a_rather_long_name_" + std::to_string(i);
    LateTable* late = table.add_late_table();
    late->set_name(name);
    late->set_kind(LateTable::CONSTANTS);
    late->set_element_type(pipeline_ir::INT16);
    // One 16-bit entry each keeps the data at 400 bytes in total, so the length of the tag is what
    // breaks and not the memory.
    late->set_entries(1);
    table.mutable_kernel(1)->add_late_table(name);
  }
  pipeline_ir::PipelineIr program;
  std::string error;
  EXPECT_FALSE(WriteClusterProgram(table, &program, &error));
  EXPECT_NE(error.find("cluster tag: "), std::string::npos) << error;
  EXPECT_NE(error.find("more than 4096"), std::string::npos) << error;
}

TEST(ClusterProgramWriterTest, EmbeddedSourceHoldsTheBytesAndOnlyRegisters) {
  // The length is passed explicitly, as the bytes are binary data and not text that ends at a
  // zero.
  const std::string source = EmbeddedProgramSource("cluster_program_x", std::string("\x01\xff", 2));
  EXPECT_NE(source.find("const unsigned char cluster_program_x[] = {\n    0x01, 0xff,\n};"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("const int32_t cluster_program_x_size = 2;"), std::string::npos);
  // The comma expression calls the registration and then yields true, so the initialiser has a
  // value that does not depend on what the call returns.
  EXPECT_NE(source.find("(OskRegisterPipelineIrBlob(cluster_program_x, cluster_program_x_size), "
                        "true)"),
            std::string::npos);
  // The '-' becomes '_' and the underscore already in the name stays. Names that differ in such
  // characters alone therefore give the same symbol.
  EXPECT_EQ(EmbeddedProgramSymbol("IpuA-B_cluster0"), "cluster_program_IpuA_B_cluster0");
}

}  // namespace
}  // namespace cluster_pir
