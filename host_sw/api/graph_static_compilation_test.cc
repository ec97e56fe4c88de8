// Static creation and compilation: the node tables, the unreadable blobs,
// the move of the IR and its binaries, and whole compilations of the landed
// fixtures and of the cluster programs that cluster_pir writes, run on the
// fake IPU driver of hardware id 6.
#include "host_sw/api/graph_static_compilation.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/data_blob.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "gtest/gtest.h"
#include "host_sw/api/device.h"
#include "host_sw/api/job.h"
#include "host_sw/api/job_execution.h"
#include "host_sw/api/node.h"
#include "host_sw/api/static_image_resizer.h"
#include "host_sw/api/testing/acquired_device_test.h"

namespace {

using pipeline_ir::PipelineIr;

// Opened in binary mode so that serialized bytes arrive unchanged. A file that can't be opened
// gives an empty string and no error here, so a wrong path shows up only in the checks of the test
// that uses the bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Landed fixtures by name, cluster_pir programs by their CMake target.
std::string Fixture(const std::string& name) {
  return ReadFile(std::string(FIXTURE_DIR) + "/" + name + ".pb");
}
std::string ClusterProgram(const std::string& target) {
  return ReadFile(std::string(CLUSTER_PROGRAM_DIR) + "/" + target + ".pb");
}

using osk_testing::Shape;

// Nodes and the names they are passed under; frees the nodes.
class Nodes {
 public:
  ~Nodes() {
    for (OskNodeHandle node : owned_) OskQuarnDeleteNode(node);
  }
  // Fills the info with the library's defaults first, so that the fields set below override them.
  // Stripe width 64 and DMA stripe height 8 are the values that LaterEntriesReplaceEarlierOnes
  // reads back from the graph's table; change them together.
  OskNodeHandle Transfer(const std::string& name, OskParameterUse use, const OskShape& shape,
                         OskNumericType type = OSK_UINT16) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = shape;
    // The parameter and its storage get the same element type.
    info.parameter_type.element_type = type;
    info.storage.element_type = type;
    info.stripe_width = 64;
    info.dma_stripe_height = 8;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    Add(node, name);
    return node;
  }
  // The padding node that the runtime makes for a clamped input, here over
  // the rectangle of `extents` from `mins`.
  OskNodeHandle Padding(const std::string& name, const OskShape& region) {
    // Value-initialised, because no default-filling call is made for padding nodes here: what
    // isn't set below is zero.
    OskCreatePaddingNodeInfo info{};
    info.padding_region = region;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateInternalNode(&info, &node), OSK_SUCCESS);
    Add(node, name);
    return node;
  }
  // Passes `node` once more under `name`; it is freed once.
  void Repeat(OskNodeHandle node, const std::string& name) {
    handles.push_back(node);
    names_.push_back(name);
  }
  void Add(OskNodeHandle node, const std::string& name) {
    owned_.push_back(node);
    handles.push_back(node);
    names_.push_back(name);
  }
  // Rebuilds the pointer array on each call from the strings in names_. The result holds until the
  // next call of names(), or until a node is added or repeated, since growing names_ can move the
  // strings.
  const char** names() {
    pointers_.clear();
    for (const std::string& n : names_) pointers_.push_back(n.c_str());
    return pointers_.data();
  }
  int32_t count() const { return static_cast<int32_t>(handles.size()); }

  // Runs parallel to names_: entry i of one belongs to entry i of the other, and both may hold one
  // node several times.
  std::vector<OskNodeHandle> handles;

 private:
  // Holds each created node once, whatever Repeat adds to the handles, so the destructor deletes
  // none twice.
  std::vector<OskNodeHandle> owned_;
  std::vector<std::string> names_;
  std::vector<const char*> pointers_;
};

// Passes the parallel node tables and hands the new graph to the caller, who deletes it. A failed
// creation is recorded by the expectation but doesn't stop the test, and then the result is null.
OskGraphHandle Create(const std::string& blob, Nodes* nodes, const char* name = "cluster") {
  OskGraphHandle graph = nullptr;
  EXPECT_EQ(OskQuarnStaticCreateGraphFromPipelineIr(
                name, blob.data(), static_cast<int32_t>(blob.size()), nodes->handles.data(),
                nodes->names(), nodes->count(), &graph),
            OSK_SUCCESS);
  return graph;
}

// Image nodes of the copy fixtures.
void CopyNodes(Nodes* nodes, uint64_t width, uint64_t height) {
  // The order matters to callers that index the handles: the input is at 0 and the output at 1.
  nodes->Transfer("__input", OSK_MEMORY_READ, Shape({width, height, 1}));
  nodes->Transfer("__output", OSK_MEMORY_WRITE, Shape({width, height, 1}));
}

TEST(GraphStaticCreationTest, NodeCountsBelowOneGiveEmptyTables) {
  const std::string blob = Fixture("copy_cluster");
  Nodes nodes;
  CopyNodes(&nodes, 640, 480);
  // The tables passed along do hold two nodes, so an empty result proves that the count decides. A
  // count of -3 must not be turned into a large unsigned number, which would read far past both
  // tables.
  for (int32_t count : {0, -3}) {
    SCOPED_TRACE(count);
    OskGraphHandle graph = nullptr;
    ASSERT_EQ(OskQuarnStaticCreateGraphFromPipelineIr(
                  nullptr, blob.data(), static_cast<int32_t>(blob.size()), nodes.handles.data(),
                  nodes.names(), count, &graph),
              OSK_SUCCESS);
    EXPECT_TRUE(graph->transfer_nodes.empty());
    EXPECT_TRUE(graph->internal_nodes.empty());
    ASSERT_NE(graph->pipeline_ir, nullptr);
    // The graph was given no name, so this one can only come from the parsed IR.
    EXPECT_EQ(graph->pipeline_ir->pipeline_name(), "IpuCopyHalide_cluster0");
    OskDeleteGraph(graph);
  }
}

TEST(GraphStaticCreationTest, LaterEntriesReplaceEarlierOnes) {
  Nodes nodes;
  OskNodeHandle transfer = nodes.Transfer("__input", OSK_MEMORY_READ, Shape({640, 480, 1}));
  nodes.Repeat(transfer, "__output");  // The same handle again, under another stage.
  // Internal nodes are keyed by the name they are passed under, transfer nodes by their handle.
  // Two different handles under "__input" therefore compete for one entry, as the single transfer
  // handle does under its two names.
  nodes.Padding("__input", Shape({648, 480}, {-4, 0}, OSK_MAX_SIZE));
  OskNodeHandle later = nodes.Padding("__input", Shape({656, 480}, {-8, 0}, OSK_MAX_SIZE));
  OskGraphHandle graph = Create(Fixture("copy_cluster"), &nodes);
  // Four entries went in: two with the same transfer handle and two with the same internal name.
  // Each table is left with one, the later of its pair.
  ASSERT_EQ(graph->transfer_nodes.size(), 1u);
  const GraphTransferNodeEntry& entry = graph->transfer_nodes.at(transfer);
  EXPECT_EQ(entry.pipeline_node_name, "__output");
  EXPECT_EQ(entry.parameter_name, "__output");
  EXPECT_EQ(entry.parameter_type.shape.dim[0].extent, 640u);
  EXPECT_EQ(entry.stripe_width, 64);
  EXPECT_EQ(entry.dma_stripe_height, 8);
  ASSERT_EQ(graph->internal_nodes.size(), 1u);
  EXPECT_EQ(graph->internal_nodes.at("__input"), later);
  OskDeleteGraph(graph);
}

TEST(GraphStaticCreationTest, UnreadableBlobsFailAndStoreNothing) {
  const std::string blob = Fixture("copy_cluster");
  struct Case {
    const char* name;
    const char* data;
    int32_t size;
  };
  // Each case breaks one thing only: the null pointer comes with a real size, and the negative
  // size with real data.
  const Case kCases[] = {
      {"truncated", blob.data(), static_cast<int32_t>(blob.size() / 2)},
      {"null pointer", nullptr, static_cast<int32_t>(blob.size())},
      {"negative size", blob.data(), -1},
  };
  Nodes nodes;
  CopyNodes(&nodes, 640, 480);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A made-up non-null value, never dereferenced. It shows that a failed call leaves the output
    // alone, where a null start value could not be told from a null written by the call.
    OskGraphHandle sentinel = reinterpret_cast<OskGraphHandle>(0x1234);
    OskGraphHandle graph = sentinel;
    EXPECT_EQ(OskStaticCreateGraphFromPipelineIr("cluster", c.data, c.size, nodes.handles.data(),
                                                 nodes.names(), nodes.count(), &graph),
              OSK_FAILURE);
    EXPECT_EQ(graph, sentinel);
  }
}

TEST(GraphStaticCreationDeathTest, TransferNodeOfNoTransferStage) {
  Nodes nodes;
  nodes.Transfer("__nothing", OSK_MEMORY_READ, Shape({640, 480, 1}));
  const std::string blob = Fixture("copy_cluster");
  // The statement runs in a child process, so the parent holds no graph to delete. The blob itself
  // is good; the name that matches no stage is the one fault.
  EXPECT_DEATH(Create(blob, &nodes), "Cannot find transfer stage with name: __nothing");
}

// A device of its own on the fake; pools large enough for the fake's
// whole-image line buffers.
class GraphStaticCompilationTest : public osk_testing::AcquiredDeviceTest {
 protected:
  // Static because the constructor calls it for the base class's argument, before any part of this
  // fixture exists.
  static platform::FakeMosaroOptions LargePools() {
    platform::FakeMosaroOptions options = platform::FakeMosaroOptionsForHardwareId(6);
    // 8 << 20 is 8388608 bytes.
    options.lbp_size_bytes = 8 << 20;
    return options;
  }
  GraphStaticCompilationTest() : AcquiredDeviceTest(LargePools()) {}

  // Deletes in order of use: the job refers to the compiled graph and its buffers, so it goes
  // first, and the device that all of them depend on is left to the base class. A test that
  // deletes one of these itself must set the member to null, or empty the buffer list, to avoid a
  // second deletion.
  void TearDown() override {
    if (job_ != nullptr) OskDeleteJob(job_);
    for (OskDeviceBufferHandle buffer : buffers_) OskDeleteDeviceBuffer(buffer);
    if (compiled_ != nullptr) OskDeleteCompiledGraph(compiled_);
    AcquiredDeviceTest::TearDown();
  }

  // Returns the compiled graph without storing it. A test assigns it to compiled_ if TearDown is
  // to delete it and if FinalizedJob is to find it; otherwise the test deletes it. The source
  // graph stays with the caller in both cases.
  OskCompiledGraphHandle Compile(OskGraphHandle graph) {
    OskCompileGraphInfo info{};
    info.device = device_;
    OskCompiledGraphHandle compiled = nullptr;
    EXPECT_EQ(OskStaticCompileGraph(graph, &info, &compiled), OSK_SUCCESS);
    return compiled;
  }

  // A job of `compiled_` with a device buffer of `bytes_per_pixel` bound to
  // each transfer node.
  OskJobHandle FinalizedJob(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    // Needs compiled_ to be set already. The job is kept in job_, so a test that makes a second
    // one must first delete the old job and clear the member.
    EXPECT_EQ(OskCreateJob(compiled_, &job_), OSK_SUCCESS);
    std::vector<OskFinalizeBufferInfo> infos;
    // Walking the compiled graph's own table binds every transfer node without knowing the names.
    // All buffers get the same size, for example 640 * 480 * 2 = 614400 bytes.
    for (const auto& [node, transfer] : compiled_->transfer_nodes) {
      OskFinalizeBufferInfo info{};
      info.node_handle = node;
      info.config.buffer_type = OSK_DEVICE_BUFFER;
      OskDeviceBufferHandle buffer = nullptr;
      EXPECT_EQ(OskCreateDeviceBufferSimple(width * height * bytes_per_pixel, 0, &buffer),
                OSK_SUCCESS);
      buffers_.push_back(buffer);
      info.config.buffer_handle = buffer;
      // For 640 columns of 2 bytes this is {2, 1280, 0, 2}: the step to the next pixel is 2 bytes
      // and to the next row 1280.
      const uint64_t strides[4] = {bytes_per_pixel, width * bytes_per_pixel, 0, bytes_per_pixel};
      memcpy(info.config.strides, strides, sizeof(strides));
      infos.push_back(info);
    }
    EXPECT_EQ(OskFinalizeBuffers(job_, infos.data(), static_cast<int32_t>(infos.size())),
              OSK_SUCCESS);
    return job_;
  }

  OskCompiledGraphHandle compiled_ = nullptr;
  OskJobHandle job_ = nullptr;
  std::vector<OskDeviceBufferHandle> buffers_;
};

TEST_F(GraphStaticCompilationTest, CompilationTakesTheIrAndDropsItsBinaries) {
  Nodes nodes;
  CopyNodes(&nodes, 640, 480);
  nodes.Padding("__input", Shape({648, 480}, {-4, 0}, OSK_MAX_SIZE));
  OskGraphHandle graph = Create(Fixture("copy_cluster"), &nodes, "IpuCopyHalide_cluster0");
  compiled_ = Compile(graph);
  ASSERT_NE(compiled_, nullptr);

  // The IR was moved and not copied, so the source graph is left without one. The death check at
  // the end of this test rests on that.
  EXPECT_EQ(graph->pipeline_ir, nullptr);
  EXPECT_EQ(compiled_->name, graph->name);
  EXPECT_EQ(compiled_->device, device_);
  EXPECT_TRUE(compiled_->has_pipeline_ir);
  ASSERT_NE(compiled_->pipeline_ir(), nullptr);
  // The binaries now live in stp_programs, so the stages that keep a program in the moved IR must
  // have lost theirs.
  for (const auto& [id, stage] : compiled_->pipeline_ir()->pipeline_graph().stage_map()) {
    if (stage.has_program()) {
      EXPECT_FALSE(stage.program().has_pisa_binary()) << "stage " << id;
    }
  }
  // Asserted first because at(1) on a missing key would throw.
  ASSERT_EQ(compiled_->stp_programs.count(1), 1u);
  EXPECT_EQ(compiled_->stp_programs.at(1).name, "copy");
  EXPECT_EQ(compiled_->stp_programs.at(1).bytes, std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(compiled_->stp_ram_images.count(1), 1u);
  EXPECT_EQ(compiled_->internal_nodes.size(), 1u);
  // The terminals and channels come from the first stripe.
  ASSERT_EQ(compiled_->stripe_configurations().size(), 1u);
  // Index 0 is the input and index 1 the output, as CopyNodes added them.
  const GraphTransferNode& input = compiled_->transfer_nodes.at(nodes.handles[0]);
  EXPECT_EQ(input.pipeline_node_name, "__input");
  EXPECT_EQ(input.source_terminal, DMA_CHANNEL_TERMINAL_DRAM);
  ASSERT_EQ(input.dma_channel.size(), 1u);
  EXPECT_EQ(input.dma_channel[0].channel_id, 0);
  const GraphTransferNode& output = compiled_->transfer_nodes.at(nodes.handles[1]);
  EXPECT_EQ(output.destination_terminal, DMA_CHANNEL_TERMINAL_DRAM);
  ASSERT_EQ(output.dma_channel.size(), 1u);
  EXPECT_EQ(output.dma_channel[0].channel_id, 3);

  // Its IR is gone: compiling the graph again is a fault of the caller.
  OskCompileGraphInfo info{};
  info.device = device_;
  OskCompiledGraphHandle again = nullptr;
  // The number is matched by a pattern because it counts the graphs created earlier in the
  // process, which depends on the tests that ran before.
  EXPECT_DEATH(OskQuarnStaticCompileGraph(graph, &info, &again),
               "graph[0-9]+_IpuCopyHalide_cluster0 holds no pipeline IR");
  OskDeleteGraph(graph);
}

TEST_F(GraphStaticCompilationTest, CompilationFaultsAreFatal) {
  Nodes nodes;
  CopyNodes(&nodes, 640, 480);
  OskNodeHandle padding = nodes.Padding("__input", Shape({648, 480}, {-4, 0}, OSK_MAX_SIZE));
  OskGraphHandle graph = Create(Fixture("copy_cluster"), &nodes);
  OskCompiledGraphHandle compiled = nullptr;
  // Value-initialised, so its device is null.
  OskCompileGraphInfo no_device{};
  // Each of these deaths happens in a child process. The parent's graph keeps its IR, so the same
  // graph can serve all three faults in turn.
  EXPECT_DEATH(OskQuarnStaticCompileGraph(graph, &no_device, &compiled),
               "Check failed: device != nullptr ");
  // Default-constructed and never initialised: it passes the null check and must be stopped by the
  // next one.
  OskDevice uninitialised;
  OskCompileGraphInfo info{};
  info.device = &uninitialised;
  EXPECT_DEATH(OskQuarnStaticCompileGraph(graph, &info, &compiled), "Check failed: initialized_ ");
  // An internal node that found its way into the transfer table.
  graph->transfer_nodes[padding] = graph->transfer_nodes.begin()->second;
  // With the acquired device in place, the misplaced padding node is the only fault left.
  info.device = device_;
  // The optional line break in the pattern lets the failed condition and its explanation stand on
  // separate lines of the output.
  EXPECT_DEATH(OskQuarnStaticCompileGraph(graph, &info, &compiled),
               "kind_ != kInternal.*\n?.*OskNode::transfer_node_overrides\\(\\) is invalid data "
               "for InternalNodes");
  OskDeleteGraph(graph);
}

// An IR with two program stages of ids 5 and 2 mapped to one STP: the STP
// keeps the first program added, which must be that of the lower id.
TEST_F(GraphStaticCompilationTest, PopulatingAddsProgramsInAscendingStageIdAndChecksThem) {
  PipelineIr ir;
  ASSERT_TRUE(ir.ParseFromString(Fixture("copy_cluster")));
  // Without reshape info there are no stripes to generate for the new stage.
  ir.clear_reshape_info();
  auto& stages = *ir.mutable_pipeline_graph()->mutable_stage_map();
  // The added stage has id 5 and the fixture's own has id 1. Stage 5 takes a copy of stage 1's
  // mapping below, so both claim the same STP.
  stages[5].mutable_program()->set_name("late");
  stages[5].mutable_program()->set_pisa_binary("5");
  // Only the name changes; the stage keeps the binary it came with, which the population requires.
  stages[1].mutable_program()->set_name("early");
  (*ir.mutable_pipeline_mapping()->mutable_stage_mappings())[5] =
      ir.pipeline_mapping().stage_mappings().at(1);
  // The IR's own shape is used as the target, so nothing is resized.
  const pipeline_ir::PipelineShape target = ir.pipeline_shape();

  OskCompiledGraph graph("ordered");
  // Takes a copy, so that the two broken variants below can start from the same good IR.
  graph.pipeline_ir_ = std::make_unique<PipelineIr>(ir);
  graph.has_pipeline_ir = true;
  PopulateCompiledGraph(target, device_->ipu_desc(), &graph);
  // Both programs went to STP 1. The first to arrive stays, so finding "early" proves that stage 1
  // was visited before stage 5.
  ASSERT_EQ(graph.stp_programs.size(), 1u);
  EXPECT_EQ(graph.stp_programs.at(1).name, "early");

  PipelineIr unmapped = ir;
  // Stage 5 still has its program, but no mapping says which STP should get it.
  unmapped.mutable_pipeline_mapping()->mutable_stage_mappings()->erase(5);
  OskCompiledGraph no_mapping("no_mapping");
  no_mapping.pipeline_ir_ = std::make_unique<PipelineIr>(unmapped);
  EXPECT_DEATH(PopulateCompiledGraph(target, device_->ipu_desc(), &no_mapping),
               "Cannot find key: 5");

  // Here stage 5 stays mapped, so that the lookup succeeds and the check for a binary is the one
  // that fails.
  PipelineIr no_binary = ir;
  (*no_binary.mutable_pipeline_graph()->mutable_stage_map())[5].mutable_program()->clear_program();
  OskCompiledGraph without("no_binary");
  without.pipeline_ir_ = std::make_unique<PipelineIr>(no_binary);
  EXPECT_DEATH(PopulateCompiledGraph(target, device_->ipu_desc(), &without),
               "Check failed: pir_program.has_pisa_binary\\(\\) ");
}

// Fixtures without reshape info (so no stripes) fill programs and blobs the
// way the start-up preload does.
TEST_F(GraphStaticCompilationTest, PreloadPopulationOfTheLandedFixtures) {
  struct Case {
    const char* fixture;
    // Expected STPs in the order the compiled graph lists them, which must be ascending.
    std::vector<int32_t> stps;
    size_t blobs;
  };
  const Case kCases[] = {
      {"data_blob_cluster", {1}, 3},
      {"two_stage_cluster", {1, 2}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    OskCompiledGraph graph(c.fixture);
    graph.pipeline_ir_ = std::make_unique<PipelineIr>();
    ASSERT_TRUE(graph.pipeline_ir_->ParseFromString(Fixture(c.fixture)));
    // The data-blob fixture places its blobs on STP 1 but maps no stage.
    auto& mappings = *graph.pipeline_ir_->mutable_pipeline_mapping()->mutable_stage_mappings();
    // Adds the mapping only where stage 1 has none, so a fixture that maps its stage keeps its
    // own.
    if (mappings.count(1) == 0) {
      mappings[1].mutable_node_id()->set_kind(pipeline_ir::IpuNodeIdentifier::STP_NODE);
      mappings[1].mutable_node_id()->set_id(1);
    }
    graph.has_pipeline_ir = true;
    // Copied out before the call, which changes the graph that holds the IR.
    const pipeline_ir::PipelineShape target = graph.pipeline_ir_->pipeline_shape();
    PopulateCompiledGraph(target, device_->ipu_desc(), &graph);
    std::vector<int32_t> stps;
    for (const auto& [stp, program] : graph.stp_programs) stps.push_back(stp);
    EXPECT_EQ(stps, c.stps);
    // The loop below goes through this pointer, so a null must end the test here.
    ASSERT_NE(graph.compiled_application, nullptr);
    EXPECT_EQ(graph.compiled_application->memory_blobs().size(), c.blobs);
    for (const auto& blob : graph.compiled_application->memory_blobs()) {
      EXPECT_TRUE(blob->has_host_memory());
      EXPECT_NE(blob->host_address(), nullptr);
    }
    EXPECT_TRUE(graph.stripe_configurations().empty());
  }
}

struct WholeCompilation {
  const char* program;  // A landed fixture or a cluster_pir target.
  // Chooses the directory: true reads a program written by cluster_pir, false a landed fixture.
  bool written;
  // Clears the repeat-image buffer id before serializing, which lets the wide copy cases be split.
  bool drop_repeat_image;
  // The runtime's padding node of a clamped function: none, "__input" over
  // the image with 4 columns each side or over the image itself, or the
  // kernel result "__smooth" over the image.
  enum Padding { kNone, kHalo, kImage, kSmooth } padding;
  uint64_t width;
  uint64_t height;
  size_t stripes;  // What the splitter gives for the width.
};

TEST_F(GraphStaticCompilationTest, ProgramsCompileStaticallyAtEveryWidth) {
  // The landed copy and the written one give the same stripe counts at the same widths: 1 at 640,
  // 3 at 1920 and 7 at 4032. The image sizes come from the transfer nodes and not from the IR, so
  // one program serves several widths.
  const WholeCompilation kCases[] = {
      {"copy_cluster", false, false, WholeCompilation::kHalo, 640, 480, 1},
      // A repeat-image input needs the whole image in every stripe: wider
      // images go without it.
      {"copy_cluster", false, true, WholeCompilation::kHalo, 1920, 480, 3},
      {"copy_cluster", false, true, WholeCompilation::kHalo, 4032, 480, 7},
      {"cluster_program_test_copy", true, false, WholeCompilation::kNone, 640, 480, 1},
      {"cluster_program_test_copy", true, false, WholeCompilation::kNone, 1920, 480, 3},
      {"cluster_program_test_copy", true, false, WholeCompilation::kNone, 4032, 480, 7},
      {"cluster_program_test_two_kernel", true, false, WholeCompilation::kImage, 640, 480, 2},
      {"cluster_program_test_two_kernel", true, false, WholeCompilation::kImage, 1920, 480, 4},
      {"cluster_program_test_two_kernel", true, false, WholeCompilation::kImage, 4032, 3024, 8},
      {"cluster_program_test_two_instance", true, false, WholeCompilation::kSmooth, 1024, 64, 1},
      {"cluster_program_test_two_instance", true, false, WholeCompilation::kSmooth, 4032, 3024,
       4},
  };
  for (const WholeCompilation& c : kCases) {
    SCOPED_TRACE(std::string(c.program) + " at " + std::to_string(c.width));
    // This parsed IR stays with the test as the reference. The graph gets its own from the
    // serialized blob, and that one is moved and stripped of its binaries during compilation, so
    // it can't serve for the comparisons below.
    PipelineIr ir;
    ASSERT_TRUE(ir.ParseFromString(c.written ? ClusterProgram(c.program) : Fixture(c.program)));
    if (c.drop_repeat_image) ir.mutable_reshape_info()->clear_repeat_image_buffer_id();
    // Serialized after the optional edit, so that the blob and the reference agree.
    const std::string blob = ir.SerializeAsString();
    Nodes nodes;
    CopyNodes(&nodes, c.width, c.height);
    if (c.padding == WholeCompilation::kHalo) {
      // For a width of 640 this is 648 columns starting at -4, so the last is column 643: 4 beyond
      // the image on each side.
      nodes.Padding("__input", Shape({c.width + 8, c.height}, {-4, 0}, OSK_MAX_SIZE));
    } else if (c.padding == WholeCompilation::kImage) {
      nodes.Padding("__input", Shape({c.width, c.height}, {0, 0}, OSK_MAX_SIZE));
    } else if (c.padding == WholeCompilation::kSmooth) {
      nodes.Padding("__smooth", Shape({c.width, c.height}, {0, 0}, OSK_MAX_SIZE));
    }
    OskGraphHandle graph = Create(blob, &nodes);
    OskCompiledGraphHandle compiled = Compile(graph);
    ASSERT_NE(compiled, nullptr);

    // Built from the reference IR, independently of the compiled graph. The first count below
    // checks the splitter, the second that a configuration was made for each stripe; a failure of
    // one alone tells where to look.
    const mapping::PipelineShapeSplitter splitter(ir.reshape_info(), ir.pipeline_shape());
    EXPECT_EQ(splitter.Split(ComputeTargetPipelineShape(*compiled)).size(), c.stripes);
    EXPECT_EQ(compiled->stripe_configurations().size(), c.stripes);
    EXPECT_TRUE(mapping::PipelineShapesEqual(compiled->target_shape,
                                             ComputeTargetPipelineShape(*compiled)));
    // Follows each program stage through its mapping to an STP and compares the bytes found there.
    // This works because no two program stages of these cases share an STP; with a shared one only
    // the first program would be kept.
    for (const auto& [id, stage] : ir.pipeline_graph().stage_map()) {
      if (!stage.has_program()) continue;
      const int32_t stp = ir.pipeline_mapping().stage_mappings().at(id).node_id().id();
      ASSERT_EQ(compiled->stp_programs.count(stp), 1u) << "STP " << stp;
      EXPECT_EQ(compiled->stp_programs.at(stp).bytes, stage.program().pisa_binary());
    }
    for (const auto& blob_entry : compiled->compiled_application->memory_blobs()) {
      EXPECT_TRUE(blob_entry->has_host_memory());
    }
    // A channel per DMA-mapped buffer: one per transfer, or one per instance.
    size_t channels = 0;
    // Keyed by the transfer's name in the IR, which is what the compiled nodes carry as their
    // parameter name.
    std::map<std::string, size_t> node_channels;
    for (const auto& [id, mapping] : ir.pipeline_mapping().stage_mappings()) {
      if (mapping.node_id().kind() != pipeline_ir::IpuNodeIdentifier::DMA_NODE) continue;
      channels += mapping.dma_channel_id_map_size();
      node_channels[ir.pipeline_graph().stage_map().at(id).transfer().name()] =
          mapping.dma_channel_id_map_size();
    }
    for (const StripeConfiguration& stripe : compiled->stripe_configurations()) {
      // Every stripe must configure the channels of all transfers, so the count is the sum and not
      // that of one node.
      EXPECT_EQ(stripe.dma_channel_configurations.size(), channels);
      for (const auto& [channel, info] : stripe.dma_channel_configurations) {
        EXPECT_GT(info.noc_outstanding, 0) << "channel " << channel;
        EXPECT_GT(info.retry_interval, 0) << "channel " << channel;
      }
    }
    for (const auto& [node, transfer] : compiled->transfer_nodes) {
      // A transfer node gets only its own channels. A parameter name that matches no DMA stage
      // makes at() throw, which also fails the test.
      EXPECT_EQ(transfer.dma_channel.size(), node_channels.at(transfer.parameter_name))
          << transfer.parameter_name;
      for (const DmaChannelInfo& channel : transfer.dma_channel) {
        EXPECT_GT(channel.noc_outstanding, 0);
        EXPECT_GT(channel.retry_interval, 0);
      }
    }
    // Deleted here because this compiled graph is a local of the loop, which TearDown doesn't know
    // of.
    OskDeleteCompiledGraph(compiled);
    OskDeleteGraph(graph);
  }
}

struct JobRun {
  const char* program;
  bool written;
  OskNumericType type;
  // Must agree with the type above: 1 for OSK_UINT8 and 2 for the 16-bit types. It sizes the
  // buffers and their strides.
  uint64_t bytes_per_pixel;
  uint64_t width;
  uint64_t height;
  bool halo_padding;  // The landed copy pads its input by 4 columns each side.
  // The STPs expected to start, in ascending order. For written programs the length also selects
  // the padding node: two STPs pad "__input", four pad "__smooth". A new program with either count
  // would get that padding too.
  std::vector<int32_t> stps;
};

TEST_F(GraphStaticCompilationTest, JobsOfCompiledGraphsRunOnTheFake) {
  const JobRun kRuns[] = {
      {"copy_cluster", false, OSK_UINT16, 2, 640, 480, true, {1}},
      {"cluster_program_test_copy", true, OSK_UINT16, 2, 640, 480, false, {1}},
      {"cluster_program_test_two_kernel", true, OSK_UINT8, 1, 1024, 64, false, {1, 2}},
      {"cluster_program_test_two_instance", true, OSK_INT16, 2, 1024, 64, false, {1, 2, 3, 4}},
  };
  for (const JobRun& run : kRuns) {
    SCOPED_TRACE(run.program);
    Nodes nodes;
    // CopyNodes isn't used here, as it fixes the element type to OSK_UINT16.
    nodes.Transfer("__input", OSK_MEMORY_READ, Shape({run.width, run.height, 1}), run.type);
    nodes.Transfer("__output", OSK_MEMORY_WRITE, Shape({run.width, run.height, 1}), run.type);
    if (run.halo_padding) {
      nodes.Padding("__input", Shape({run.width + 8, run.height}, {-4, 0}, OSK_MAX_SIZE));
    } else if (run.written && run.stps.size() == 2) {
      nodes.Padding("__input", Shape({run.width, run.height}, {0, 0}, OSK_MAX_SIZE));
    } else if (run.written && run.stps.size() == 4) {
      nodes.Padding("__smooth", Shape({run.width, run.height}, {0, 0}, OSK_MAX_SIZE));
    }
    OskGraphHandle graph =
        Create(run.written ? ClusterProgram(run.program) : Fixture(run.program), &nodes);
    // Kept in the member, so that TearDown still frees it when an assertion leaves the loop early.
    compiled_ = Compile(graph);
    ASSERT_NE(compiled_, nullptr);
    OskJobHandle job = FinalizedJob(run.width, run.height, run.bytes_per_pixel);
    // A statically compiled graph carries no restored pipeline to update.
    EXPECT_EQ(OskUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);
    EXPECT_EQ(OskStaticUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);

    // The fake sees each STP start. Programs uploaded by register writes
    // reach it as bytes: a written program opens with the cluster tag, which
    // the fake's models read (the CSR run of this test).
    std::vector<int32_t> started;
    std::vector<std::string> programs;
    // The hook holds references to the two vectors of this pass. It has to be removed before they
    // go out of scope, which is why it is cleared right after the job.
    fake_.SetProgramStartHook([&](const platform::FakeMosaro::ProgramStart& start) {
      started.push_back(start.stp_id);
      programs.emplace_back(start.program.begin(), start.program.end());
    });
    EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
    fake_.SetProgramStartHook(nullptr);
    // An STP starts once per stripe, and the order among STPs isn't part of the check. Sorting and
    // dropping repeats leaves the set of STPs to compare.
    std::sort(started.begin(), started.end());
    started.erase(std::unique(started.begin(), started.end()), started.end());
    EXPECT_EQ(started, run.stps);
    if (run.written && UseCsrForUpload()) {
      // By now started holds distinct STPs only, while programs still has an entry for each start,
      // so it can't be the shorter one.
      ASSERT_GE(programs.size(), started.size());  // A start per stripe.
      for (const std::string& program : programs) {
        // The tag with its line break is 17 characters long. A shorter program compares unequal
        // and fails without an error from compare, and the message shows at most 40 characters.
        EXPECT_EQ(program.compare(0, 17, "CALYRA-CLUSTER 1\n"), 0) << program.substr(0, 40);
      }
    }
    // The same order as in TearDown. Clearing each member keeps TearDown from deleting it again,
    // and the next pass starts with no old buffers in the list.
    OskDeleteJob(job);
    job_ = nullptr;
    for (OskDeviceBufferHandle buffer : buffers_) OskDeleteDeviceBuffer(buffer);
    buffers_.clear();
    OskDeleteCompiledGraph(compiled_);
    compiled_ = nullptr;
    OskDeleteGraph(graph);
  }
}

// First takes the normal path, where the update returns at once, then breaks the graph in two
// ways. Both breaks are made inside death statements, in child processes, so the second starts
// from an unharmed graph and TearDown deletes a whole one.
TEST_F(GraphStaticCompilationTest, DimensionUpdateOfAGraphThatAsksForNone) {
  Nodes nodes;
  CopyNodes(&nodes, 640, 480);
  OskGraphHandle graph = Create(ClusterProgram("cluster_program_test_copy"), &nodes);
  compiled_ = Compile(graph);
  OskJobHandle job = FinalizedJob(640, 480, 2);
  // With requires_dimension_update false and no bundle, the call succeeds without touching the
  // stripes, so the job can run on those made at compilation.
  EXPECT_EQ(OskUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);
  EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);

  // A bundle left behind while no update is asked for is a broken graph.
  EXPECT_DEATH(
      {
        static char storage[16];
        compiled_->pipeline_bundle_.reset(reinterpret_cast<PipelineBundle*>(storage));
        OskUpdateImageDimensionsIfNecessary(job);
      },
      "Check failed: !compiled_graph->has_pipeline_bundle\\(\\) ");
  // Graphs loaded from precompiled-graph files ask for it, and re-fit their
  // restored pipeline: a statically compiled graph has none.
  EXPECT_DEATH(
      {
        compiled_->requires_dimension_update = true;
        OskUpdateImageDimensionsIfNecessary(job);
      },
      "Check failed: compiled_graph->pipeline\\(\\) != nullptr ");
  // The source graph is the only object left to this test; the job, its buffers and the compiled
  // graph are in members that TearDown frees.
  OskDeleteGraph(graph);
}

}  // namespace
