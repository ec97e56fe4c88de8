// Precompiled graph files read from trees that each test makes under a
// temporary directory: text graphs encoded by protoc, program files beside
// them, matched against requests on a device of the fake IPU driver.
#include "host_sw/api/precompiled_graph_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device.h"
#include "host_sw/api/image_dimension_updater.h"
#include "host_sw/api/job.h"
#include "host_sw/api/node.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/copy_job_buffers.h"
#include "host_sw/api/testing/encode_graph.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/restored_graph.h"
#include "host_sw/api/testing/stored_transfer_nodes.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace {

using osk_testing::Logged;
using osk_testing::Replace;

namespace fs = std::filesystem;

// A copy graph stored for a 64 x 32 input (channel 0) and output (channel
// 1): three data blobs whose stored ids say 7, 3 and 9, one STP program of
// 32 bytes, two stripes whose late-bound symbol sits in blob number 2, and
// the external symbol gain = 3.
const std::string kGraph = std::string(R"pb(
  name: "copy_graph"
  application {
    data_blob { name: "consts" buffer_name: "c" dimensions: 1 extent_0: 4 data_type: DATA_TYPE_INT16
                id: 7 parameter_name: "offset" parameter_location: 0
                ipu_location { memory_identifier { node { type: STP_NODE id: 1 }
                               type: STP_SCALAR_CONSTANT_MEMORY } offset: 0 } }
    data_blob { name: "table" buffer_name: "t" dimensions: 3 extent_0: 16 extent_1: 16 extent_2: 2
                data_type: DATA_TYPE_INT16 id: 3 partitions: 2 vector_width: 4
                ipu_location { memory_identifier { node { type: STP_NODE id: 1 }
                               type: STP_VECTOR_MEMORY } offset: 0 } }
    data_blob { name: "width_blob" buffer_name: "w" dimensions: 1 extent_0: 2
                data_type: DATA_TYPE_INT16 id: 9 parameter_name: "width" parameter_location: 1
                ipu_location { memory_identifier { node { type: STP_NODE id: 1 }
                               type: STP_SCALAR_CONSTANT_MEMORY } offset: 8 } }
  }
  program_blobs { blob { name: "copy_stp1" type: BINARY_TYPE_BLOB stp_id: 1
                         filename: "copy_stp1.bin" size_bytes: 32 } }
  linebuffer_configurations { linebuffer_configuration {
    linebuffer_identifier { lbp_id: 0 lb_id: 1 }
    linebuffer_config { w: 64 h: 8 z: 1 consumers: 1 fb_rows: 8 } } }
)pb") + osk_testing::kStoredTransferNodes + R"pb(
  stripe_configuration {
    stripe_id: 0
    stp_configuration { stp_id: 1 late_bound_symbol { symbol { value: 32 } data_blob_id: 2
                                                      parameter_location: 1 } }
    linebuffer_configuration { linebuffer_identifier { lbp_id: 0 lb_id: 1 }
                               linebuffer_config { w: 32 h: 8 z: 1 } }
    dma_channel_configuration { channel_id: 0 retry_interval: 3 sheet_size { x: 32 y: 4 } }
  }
  stripe_configuration {
    stripe_id: 1
    stp_configuration { stp_id: 1 late_bound_symbol { symbol { value: 32 } data_blob_id: 2
                                                      parameter_location: 1 } }
    dma_channel_configuration { channel_id: 0 retry_interval: 3 image_offset { x: 32 y: 0 } }
  }
  pipeline_ir { pipeline_name: "copy_graph" target_device_hash: 6 }
)pb";

// in (DMA) -> input -> copy -> output -> out (DMA), as a stored pipeline.
constexpr char kPipelineGraph[] = R"pb(
  pipeline_graph {
    stage { name: "in" stage_id: 0 program_or_dma_name: "__input" dma_buffer_name: "input_image"
            dma_num_dimensions: 2 output_buffer_id: 0 }
    stage { name: "copy" stage_id: 1 program_or_dma_name: "copy_program"
            input_buffer_id: 0 output_buffer_id: 1 }
    stage { name: "out" stage_id: 2 program_or_dma_name: "__output"
            dma_buffer_name: "output_image" input_buffer_id: 1 }
    buffer { name: "input" buffer_id: 0 program_buffer_name: "input" writer_stage_id: 0
             reader_stage_id: 1 }
    buffer { name: "output" buffer_id: 1 program_buffer_name: "output" writer_stage_id: 1
             reader_stage_id: 2 }
    edge { source: "in" dest: "input" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {}
           offset_y {} offset_z {} }
    edge { source: "input" dest: "copy" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {}
           offset_y {} offset_z {} access_region { left: 0 right: 63 top: 0 bottom: 31 }
           min_iteration: 0 }
    edge { source: "copy" dest: "output" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {}
           offset_y {} offset_z {} }
    edge { source: "output" dest: "out" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {}
           offset_y {} offset_z {} access_region {} min_iteration: 0 }
  }
  pipeline_mapping { compute_stage_mapping { stage_id: 1 stp_id: 1 }
                     dma_stage_mapping { stage_id: 0 channel_id: 0 }
                     dma_stage_mapping { stage_id: 2 channel_id: 1 } }
  pipeline_shape { stage_shape { stage_id: 1 image_region { left: 0 right: 63 top: 0 bottom: 31 } } }
  translator_options { option_name: "dma_transfer_region_width_words" option_value: "48" }
)pb";

// The graph with its pipeline IR replaced by the stored pipeline.
std::string GraphWithPipeline() {
  // The search text must match the pipeline_ir line of kGraph character for character, spaces
  // included. GraphsWhosePipelineRecordsAreNotWholeAreLeftOut cuts the same line out by the same
  // text, so a change to that line in kGraph has to be made in both places.
  return Replace(kGraph, R"(pipeline_ir { pipeline_name: "copy_graph" target_device_hash: 6 })",
                 kPipelineGraph);
}

// Byte i is i * 7 + 1 cut to eight bits: 1, 8, 15, 22 and so on. As 7 is odd, no value comes twice
// within 256 bytes, so shifted or misplaced content compares unequal. A longer program begins with
// the bytes of a shorter one: Program(40) starts with Program(32).
std::string Program(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

// Gives each test its own directory for graph trees, on top of the acquired device of the base
// class. A test deletes the compiled graphs, jobs and buffers it gets; TearDown takes care only of
// the transfer nodes in nodes_, of handle_ and of the directory. Call Request before Create or
// LoadMatching, which send the request that it stores in the members.
class GraphTreeTest : public osk_testing::AcquiredDeviceTest {
 protected:
  void SetUp() override {
    AcquiredDeviceTest::SetUp();
    // mkdtemp writes the name it chose over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/pcg_tree_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  // Undoes the test in reverse order: nodes and preloaded graphs go while the base class still has
  // its device, and the base is torn down last. The handle is still null here in tests that never
  // preload.
  void TearDown() override {
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
    OskQuarnDeletePrecompiledGraphs(handle_);
    fs::remove_all(root_);
    AcquiredDeviceTest::TearDown();
  }

  // Makes the parent directories first, so that a test can name a path in a tree that does not
  // exist yet. A file already there is replaced whole, which is how tests put another program in
  // the place of the one that WriteGraph stored. The stream is a temporary and closes at the end
  // of its statement, so the bytes can be read as soon as this returns.
  static void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // `text` encoded by protoc as `dir`/halide_program.pcg, with a program
  // file of 32 bytes in `dir` unless `program_dir` names another place.
  void WriteGraph(const std::string& dir, const std::string& text,
                  const std::string& program_dir = "") {
    // The directory must exist before the encoder runs, because its output goes there and the
    // program file, whose writing would also make a directory, comes later and may go elsewhere.
    // The text itself goes to one path in root_ that every call overwrites; a preload of root_
    // meets it as a plain file and passes over it.
    fs::create_directories(dir);
    const std::string text_path = root_ + "/graph.textproto";
    WriteFile(text_path, text);
    const std::string command =
        osk_testing::EncodeGraphCommand(text_path, dir + "/" + OSK_kPcgFileName);
    // On failure this returns from WriteGraph only: the test goes on, without the program file
    // that the next line writes.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The program is written as copy_stp1.bin whatever file name the text holds, so a case that
    // renames the file in the text has a graph whose program is missing.
    WriteFile((program_dir.empty() ? dir : program_dir) + "/copy_stp1.bin", Program(32));
  }

  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is noted and
  // both pointers come back null. Callers go straight on to follow them, so this is for files that
  // are expected to load.
  LoadedPrecompiledGraph Load(const std::string& dir) {
    LoadedPrecompiledGraph loaded;
    EXPECT_TRUE(LoadPrecompiledGraph(dir, OSK_kPcgFileName, "", &loaded)) << dir;
    return loaded;
  }

  // Whether the graph file of `dir` is refused, keeping nothing, with ERROR
  // lines that hold `logged` and name the file.
  ::testing::AssertionResult Refused(const std::string& dir, const std::string& logged) {
    // Drops the lines of earlier loads first; otherwise a case could pass on the message of the
    // one before it. The lines of this load stay in the log afterwards, so a caller can go on to
    // look for more of them with Logged.
    android_log::Clear();
    LoadedPrecompiledGraph loaded;
    if (LoadPrecompiledGraph(dir, OSK_kPcgFileName, "", &loaded)) {
      return ::testing::AssertionFailure() << dir << " loaded";
    }
    if (loaded.compiled_graph != nullptr || loaded.precompiled_graph != nullptr) {
      return ::testing::AssertionFailure() << dir << " kept a part";
    }
    if (!Logged(logged)) return ::testing::AssertionFailure() << "no ERROR line with: " << logged;
    return ::testing::AssertionSuccess();
  }

  // Sets only the use and a two-dimensional shape, width first, over the default node description.
  // The node is also put into nodes_, so it lives until TearDown however many later requests
  // replace it in request_nodes_.
  OskNodeHandle Transfer(OskParameterUse use, uint64_t width, uint64_t height) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = osk_testing::Shape({width, height});
    OskNodeHandle node = nullptr;
    OskQuarnCreateTransferNode(&info, &node);
    nodes_.push_back(node);
    return node;
  }

  // A request for an input of `in_w` x 32 and an output of 64 x `out_h`
  // with gain = 3.
  void Request(uint64_t in_w = 64, uint64_t out_h = 32) {
    // The input comes first and the output second, in the order of names_. The nodes of an earlier
    // request drop out of this list but stay alive in nodes_.
    request_nodes_ = {Transfer(OSK_MEMORY_READ, in_w, 32), Transfer(OSK_MEMORY_WRITE, 64, out_h)};
    gain_ = 3;
    setting_ = OskParameterSetting{};
    setting_.parameter_name = "gain";
    setting_.type.element_type = OSK_INT16;
    // info_ points at setting_, which points at gain_. All three are members because Create and
    // LoadMatching pass info_ on after this method has returned; locals would leave them with
    // dangling pointers.
    setting_.value = &gain_;
    info_ = OskCompileGraphInfo{};
    info_.device = device_;
    info_.params = &setting_;
    info_.params_count = 1;
  }

  // `key` is the name of the directory right under the preloaded root, not the name stored in the
  // graph: a graph in root_/copy is asked for as "copy" although its file calls it copy_graph.
  OskError Create(const char* key, OskCompiledGraphHandle* graph) {
    return OskCreateCompiledGraph(handle_, key, request_nodes_.data(), names_, 2, &info_, graph);
  }
  // Needs no handle: it searches `base` on disk at each call. The graph it gives out is not cached
  // and is the caller's to delete.
  OskError LoadMatching(const std::string& base, OskCompiledGraphHandle* graph) {
    return OskLoadMatchingPrecompiledGraph(base.c_str(), OSK_kPcgFileName, nullptr,
                                           request_nodes_.data(), names_, 2, &info_, graph);
  }

  std::string root_;
  // Filled by the first preload and added to by later ones. A test that deletes the handle itself
  // must set this back to null, since TearDown deletes whatever is still here.
  OskPrecompiledGraphsHandle handle_ = nullptr;
  // Every node made through Transfer or added by a test itself, kept for deletion in TearDown.
  // Nodes of superseded requests are here too.
  std::vector<OskNodeHandle> nodes_;
  std::vector<OskNodeHandle> request_nodes_;
  // Goes with request_nodes_ by index, so the two must keep the same order: input at 0, output at
  // 1. These are the parameter names of the stored transfer nodes of kGraph.
  const char* names_[2] = {"input", "output"};
  int16_t gain_ = 0;
  OskParameterSetting setting_{};
  OskCompileGraphInfo info_{};
};

using GraphTreeDeathTest = GraphTreeTest;

TEST_F(GraphTreeTest, ContentsOfAGraphFile) {
  WriteGraph(root_ + "/g", kGraph);
  LoadedPrecompiledGraph loaded = Load(root_ + "/g");
  const OskCompiledGraph& graph = *loaded.compiled_graph;
  EXPECT_EQ(graph.name, "copy_graph");
  EXPECT_FALSE(graph.is_cached);
  EXPECT_TRUE(graph.has_pipeline_ir);
  EXPECT_EQ(graph.pipeline_ir()->pipeline_name(), "copy_graph");

  // Blobs are numbered in message order, whatever their stored ids say.
  const mapping::CompiledApplication& application = *graph.compiled_application;
  // Of the type whose blobs a job moves to the device, not by the
  // simulator's named buffers.
  EXPECT_EQ(application.program_type(), 1);
  const char* const names[] = {"consts", "table", "width_blob"};
  for (int32_t id = 0; id < 3; ++id) {
    EXPECT_EQ(application.GetDataBlobById(id)->name(), names[id]) << id;
    // Each blob has host memory already after loading, before any job or request has touched the
    // graph.
    EXPECT_TRUE(application.GetDataBlobById(id)->has_host_memory()) << id;
  }
  const mapping::DataBlob& table = *application.GetDataBlobById(1)->ToDataBlob();
  EXPECT_EQ(table.num_entries(), 16 * 16 * 2);
  // Both parameters are kept as exponents of two: the stored partitions: 2 is 2^1 and gives 1, and
  // vector_width: 4 is 2^2 and gives 2. This is why the conversion takes only powers of two.
  EXPECT_EQ(table.partition_parameters().partition_bits_, 1);
  EXPECT_EQ(table.partition_parameters().vector_bits, 2);

  // The late-bound symbol points at blob number 2 and takes its name there.
  ASSERT_EQ(graph.stripe_configurations().size(), 2u);
  const StripeConfiguration& stripe = graph.stripe_configurations()[0];
  ASSERT_EQ(stripe.late_bound_symbols.at(1).size(), 1u);
  EXPECT_EQ(stripe.late_bound_symbols.at(1)[0].blob, application.GetDataBlobById(2));
  // The stored symbol holds just the value 32, a blob number and an entry. The name "width" comes
  // from width_blob, whose parameter list has it at location 1, so blobs have to be loaded before
  // stripes.
  EXPECT_EQ(stripe.stp_symbols.at(1).at("width"), 32);
  EXPECT_EQ(stripe.dma_channel_configurations.at(0).retry_interval, 3);
  EXPECT_EQ(stripe.dma_channel_configurations.at(0).sheet_size, (CoordinatePair{32, 4}));
  // The stripe and the graph each hold a line buffer under the key {0, 1}, in separate maps: 32
  // columns for the stripe, 64 for the whole image. Loading the stripe must not overwrite the
  // entry of the graph.
  EXPECT_EQ(stripe.linebuffer_configurations.at({0, 1}).image_width, 32);
  EXPECT_EQ(graph.linebuffer_configurations.at({0, 1}).image_width, 64);
  EXPECT_EQ(graph.linebuffer_configurations.at({0, 1}).fb_rows, 8);

  // The program, as bytes and as the STP's instruction RAM image.
  EXPECT_EQ(graph.stp_programs.at(1).name, "copy_stp1");
  EXPECT_EQ(graph.stp_programs.at(1).bytes, Program(32));
  EXPECT_EQ(graph.stp_ram_images.at(1).first, "copy_stp1");
  EXPECT_TRUE(graph.stp_ram_images.at(1).second.loaded());

  // A file that is not there is no damaged file: the load gives false and leaves the result empty.
  LoadedPrecompiledGraph none;
  EXPECT_FALSE(LoadPrecompiledGraph(root_ + "/nowhere", OSK_kPcgFileName, "", &none));
  EXPECT_EQ(none.compiled_graph, nullptr);
}

TEST_F(GraphTreeTest, ProgramsComeFromTheProgramDirectoryWhenOneIsGiven) {
  // The program file goes only to osk_bpisa_dir, so there is none beside the graph file. A reader
  // that ignored the given directory would find nothing to read and refuse the graph.
  WriteGraph(root_ + "/g", kGraph, root_ + "/osk_bpisa_dir");
  LoadedPrecompiledGraph loaded;
  ASSERT_TRUE(LoadPrecompiledGraph(root_ + "/g", OSK_kPcgFileName, root_ + "/osk_bpisa_dir",
                                   &loaded));
  EXPECT_EQ(loaded.compiled_graph->stp_programs.at(1).bytes, Program(32));
}

// Run in a process with MOSARO_USE_CSR_FOR_UPLOAD=1 (read once per process).
TEST_F(GraphTreeDeathTest, RegisterUploadReadsInstructionRamImages) {
  // The same switch decides which binary type the reader takes: BINARY_TYPE_IRAM_IMAGE when it is
  // on, BINARY_TYPE_BLOB when it is off. Tests that load kGraph unchanged therefore need a process
  // without the variable, and this one a process with it.
  if (!UseCsrForUpload()) GTEST_SKIP() << "needs MOSARO_USE_CSR_FOR_UPLOAD=1";
  const std::string iram = Replace(kGraph, "BINARY_TYPE_BLOB", "BINARY_TYPE_IRAM_IMAGE");
  WriteGraph(root_ + "/iram", iram);
  // The image takes the stored size from a longer file.
  WriteFile(root_ + "/iram/copy_stp1.bin", Program(40));
  LoadedPrecompiledGraph loaded = Load(root_ + "/iram");
  const OskCompiledGraph& graph = *loaded.compiled_graph;
  ASSERT_EQ(graph.stp_ram_images.count(1), 1u);
  EXPECT_EQ(graph.stp_ram_images.at(1).first, "copy_stp1");
  EXPECT_NE(graph.stp_ram_images.at(1).second.buffer(), nullptr);
  EXPECT_EQ(graph.stp_ram_images.at(1).second.description().ComputeSize(), 32);
  // With register upload, only the image is kept and no plain bytes, which is the state that
  // RegisterUploadRefusesAJobWithoutProgramBytes starts from.
  EXPECT_TRUE(graph.stp_programs.empty());

  // 48 bytes stored against 40 in the file. An image may be taken from a longer file, as with 32
  // of 40 above, but never from a shorter one; a plain blob needs the two sizes to be equal.
  WriteGraph(root_ + "/short", Replace(iram, "size_bytes: 32", "size_bytes: 48"));
  WriteFile(root_ + "/short/copy_stp1.bin", Program(40));
  EXPECT_TRUE(Refused(root_ + "/short", "Stored program file is shorter than its size_bytes: " +
                                            root_ + "/short/copy_stp1.bin"));
  WriteGraph(root_ + "/blob", kGraph);
  EXPECT_TRUE(Refused(root_ + "/blob", "BINARY_TYPE_IRAM_IMAGE == proto_blob.type()"));
  WriteGraph(root_ + "/outside", Replace(iram, "\"copy_stp1.bin\"", "\"/etc/hostname\""));
  EXPECT_TRUE(Refused(root_ + "/outside", "must be relative without '..': '/etc/hostname'"));
}

// Run in a process with MOSARO_USE_CSR_FOR_UPLOAD=1 too. Register writes
// load programs from their bytes, which a graph file read for them does not
// hold: a job of it is refused instead of running without its program.
TEST_F(GraphTreeTest, RegisterUploadRefusesAJobWithoutProgramBytes) {
  if (!UseCsrForUpload()) GTEST_SKIP() << "needs MOSARO_USE_CSR_FOR_UPLOAD=1";
  WriteGraph(root_ + "/iram", Replace(kGraph, "BINARY_TYPE_BLOB", "BINARY_TYPE_IRAM_IMAGE"));
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  Request();
  OskCompiledGraphHandle graph = nullptr;
  ASSERT_EQ(Create("iram", &graph), OSK_SUCCESS);
  // The handle starts as some non-null value that is never followed, so that the null check below
  // shows that OskCreateJob itself cleared it when it refused the job.
  OskJobHandle job = reinterpret_cast<OskJobHandle>(&graph);  // Overwritten.
  EXPECT_EQ(OskCreateJob(graph, &job), OSK_FAILURE);
  EXPECT_EQ(job, nullptr);
  EXPECT_TRUE(Logged("Compiled graph copy_graph: the program of STP 1 (copy_stp1) is held only "
                     "as an instruction RAM image, which upload by register writes cannot load"));
  // With the program's bytes beside its image, the job is made.
  graph->stp_programs[1] = StpProgram{"copy_stp1", 0, Program(32)};
  // The same graph is used again after the refusal, so this also shows that a refused job leaves
  // its graph fit for another try.
  ASSERT_EQ(OskCreateJob(graph, &job), OSK_SUCCESS);
  EXPECT_EQ(job->stp_ids, (std::vector<int32_t>{1}));
  OskDeleteJob(job);
  OskDeleteCompiledGraph(graph);
}

TEST(ProgramFileNameTest, OnlyNamesUnderTheProgramDirectory) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"copy_stp1.bin", true}, {"sub/copy.bin", true},   {"..copy", true},
      {"a..b/c", true},        {"", false},              {"/etc/passwd", false},
      {"..", false},           {"../copy.bin", false},   {"sub/../../copy.bin", false},
      {"sub/..", false},       {"sub//../x", false},
  };
  // Only a whole ".." component is refused, so "..copy" and "a..b/c" pass. The rule looks at the
  // text and does not resolve the path: "sub/.." is refused although it never climbs above the
  // program directory. The doubled slash in "sub//../x" checks that an empty component does not
  // hide the one after it.
  for (const auto& c : cases) EXPECT_EQ(IsSafeProgramFileName(c.name), c.safe) << c.name;
}

// Stored forms that the conversions read stay fatal, naming what they break.
TEST_F(GraphTreeDeathTest, MalformedStoredFormsAreFatalNamingWhatTheyBreak) {
  // Each text changes one place in kGraph. Partitions are tried twice because the check has two
  // halves: 3 is below the limit but no power of two, while 16 is a power of two but above 8.
  // Taking out parameter_location: 0 leaves the blob consts with one parameter name and no
  // location, which breaks the rule of equal list lengths.
  const struct {
    const char* what;
    std::string text;
    // A regular expression that EXPECT_DEATH looks for in the error output of the process that
    // dies, hence the escaped brackets and bars. The line number in it is matched by a pattern, so
    // edits to the conversions do not break the test.
    const char* message;
  } cases[] = {
      {"two dimensions",
       Replace(kGraph, "dimensions: 3 extent_0: 16", "dimensions: 2 extent_0: 16"),
       "\\(num_dimensions == 1\\) \\|\\| \\(num_dimensions == 3\\)"},
      {"three partitions", Replace(kGraph, "partitions: 2", "partitions: 3"),
       "precompiled_graph_conversions\\.cc:[0-9]+ Check failed: "
       "base::is_power_of_two\\(partitions\\) && "
       "partitions <= 8 number of partitions must be 1, 2, 4, or 8\n"},
      {"sixteen partitions", Replace(kGraph, "partitions: 2", "partitions: 16"),
       "precompiled_graph_conversions\\.cc:[0-9]+ Check failed: "
       "base::is_power_of_two\\(partitions\\) && "
       "partitions <= 8 number of partitions must be 1, 2, 4, or 8\n"},
      {"no vector width", Replace(kGraph, "vector_width: 4", "vector_width: 0"),
       "precompiled_graph_conversions\\.cc:[0-9]+ Check failed: "
       "base::is_power_of_two\\(granularity\\) && "
       "granularity <= 8 granularity must be 1, 2, 4, or 8\n"},
      {"parameter lists", Replace(kGraph, "parameter_location: 0", ""),
       "parameter_name_size\\(\\) == proto_data_blob.parameter_location_size\\(\\)"},
      // Sizes from the file are held to the memories before they size anything.
      {"blob beyond its memory", Replace(kGraph, "extent_0: 4", "extent_0: 100000000"),
       "Stored data blob consts has more entries than its memory"},
      {"vector blob beyond its memory",
       Replace(kGraph, "extent_0: 16 extent_1: 16", "extent_0: 1000 extent_1: 1000"),
       "Stored data blob table has more entries than its memory"},
  };
  for (const auto& c : cases) {
    // The distance from the start of the array is the number of the case and names its directory:
    // "0", "1" and so on. `c` has to stay a reference for this, since the address of a copy would
    // lie outside the array.
    const std::string dir = root_ + "/" + std::to_string(&c - cases);
    WriteGraph(dir, c.text);
    // The statement runs in a child process, so its death leaves the fixture of this process as it
    // was. The graph is written before that, in this process, where a failure to encode it is
    // reported as such and not taken for the expected death.
    EXPECT_DEATH(Load(dir), c.message) << c.what;
  }
}

// Graphs, stripes and programs that break a rule of the reader: each file
// is refused with the check it breaks, and nothing of it is kept.
TEST_F(GraphTreeTest, MalformedGraphsAreRefusedNamingWhatTheyBreak) {
  const std::string program = "/copy_stp1.bin";
  // Several cases also fix the order of the checks. A size of 2000000000 would differ from the 32
  // bytes on disk too, yet the line must name the instruction memory, so the limit is checked
  // before the file's size. "../g/copy_stp1.bin" names a file that does not exist here, yet it is
  // refused for its name and not for failing to open. Entry 0 of width_blob has no parameter
  // because its only one is at location 1.
  const struct {
    const char* what;
    std::string text;
    std::string logged;  // after the directory for a leading '/'
  } cases[] = {
      {"unknown blob", Replace(kGraph, "data_blob_id: 2", "data_blob_id: 9"),
       "it != data_blob_by_id_map_.end()"},
      {"negative blob", Replace(kGraph, "data_blob_id: 2", "data_blob_id: -1"),
       "it != data_blob_by_id_map_.end()"},
      {"entry without a parameter",
       Replace(kGraph, "parameter_location: 1 } }", "parameter_location: 0 } }"),
       "Stored late-bound symbol of stripe 0 names entry 0 of data blob width_blob, which holds "
       "no parameter there"},
      {"STP 0", Replace(kGraph, "stp_configuration { stp_id: 1", "stp_configuration { stp_id: 0"),
       "stp_id > 0"},
      {"wrong binary type", Replace(kGraph, "BINARY_TYPE_BLOB", "BINARY_TYPE_IRAM_IMAGE"),
       "BINARY_TYPE_BLOB == proto_blob.type()"},
      {"empty program", Replace(kGraph, "size_bytes: 32", "size_bytes: 0"),
       "proto_blob.size_bytes() > 0"},
      {"program one byte short of its file", Replace(kGraph, "size_bytes: 32", "size_bytes: 31"),
       "size_bytes == rc /" + program + ": 32 bytes, stored 31"},
      {"missing program", Replace(kGraph, "copy_stp1.bin", "missing.bin"),
       "fd != -1 //missing.bin"},
      // Stored names may not leave the program directory.
      {"absolute program", Replace(kGraph, "\"copy_stp1.bin\"", "\"/etc/hostname\""),
       "Stored program file name must be relative without '..': '/etc/hostname' (program "
       "copy_stp1, STP 1)"},
      {"program above", Replace(kGraph, "\"copy_stp1.bin\"", "\"../g/copy_stp1.bin\""),
       "must be relative without '..': '../g/copy_stp1.bin'"},
      {"program beyond the instruction memory",
       Replace(kGraph, "size_bytes: 32", "size_bytes: 2000000000"),
       "Stored program copy_stp1 is larger than an instruction memory"},
      {"program for an STP no IPU has",
       Replace(kGraph, "BINARY_TYPE_BLOB stp_id: 1", "BINARY_TYPE_BLOB stp_id: 1000"),
       "Stored program copy_stp1 is for STP 1000, outside 1-"},
  };
  for (const auto& c : cases) {
    const std::string dir = root_ + "/" + std::to_string(&c - cases);
    WriteGraph(dir, c.text);
    // The directory is not known when the table is made, so " /" stands for it. In "size_bytes ==
    // rc //copy_stp1.bin" the space and first slash become a space and `dir`, and the second slash
    // joins the file name to it. Messages that quote '/etc/hostname' are left alone, as a quote
    // and not a space comes before that slash.
    const std::string logged =
        c.logged.find(" /") == std::string::npos ? c.logged : Replace(c.logged, " /", " " + dir);
    EXPECT_TRUE(Refused(dir, logged)) << c.what;
    // The load writes two lines: one with the check that failed and one with the graph file.
    // Refused looked for the first, and the log still holds the second.
    EXPECT_TRUE(Logged("Precompiled graph file not loaded: " + dir + "/" + OSK_kPcgFileName))
        << c.what;
  }
}

TEST_F(GraphTreeTest, BlobsThatEachFitButNotTogetherAreRefused) {
  // Blobs as large as a vector memory each, more of them than an IPU holds.
  const int64_t per_blob = MaxMemoryEntries(mapping::STP_VECTOR_MEMORY);
  // `count` such blobs on STP 1's vector memory, blob i at i * `spacing`.
  auto blobs = [&](int64_t count, int64_t spacing) {
    std::string text;
    for (int64_t i = 0; i < count; ++i) {
      text += "data_blob { name: \"v" + std::to_string(i) +
              "\" buffer_name: \"v\" dimensions: 1 extent_0: " + std::to_string(per_blob) +
              " data_type: DATA_TYPE_INT16 ipu_location { memory_identifier { node { type: "
              "STP_NODE id: 1 } type: STP_VECTOR_MEMORY } offset: " +
              std::to_string(i * spacing) + " } }\n";
    }
    return text;
  };
  // The division rounds down, so one blob more than the quotient already passes the total, and two
  // more do so with room to spare. Were the total 1000 and a blob 300, this would give 3 + 2 = 5
  // blobs with 1500 entries, while the 3 of `fitting` below hold 900.
  const int64_t count = MaxTotalMemoryEntries() / per_blob + 2;
  WriteGraph(root_ + "/many", "name: \"many\" application { " + blobs(count, 2 * per_blob) + " }");
  EXPECT_TRUE(
      Refused(root_ + "/many", "Stored data blobs hold more entries than the memories of an IPU"));
  // One fewer than the bound loads.
  const int64_t fitting = MaxTotalMemoryEntries() / per_blob;
  WriteGraph(root_ + "/some",
             "name: \"some\" application { " + blobs(std::min<int64_t>(fitting, 4), 0) + " }");
  // With a spacing of 0 all these blobs lie at offset 0 of the same memory, and each must still be
  // kept as a blob of its own. At most four are written, so the file stays small on variants with
  // large memories.
  EXPECT_EQ(Load(root_ + "/some").compiled_graph->compiled_application->memory_blobs().size(),
            static_cast<size_t>(std::min<int64_t>(fitting, 4)));
}

TEST_F(GraphTreeTest, FilesThatAreNotGraphsOrProgramsAreRefusedWithoutHanging) {
  // Bytes that do not parse, and a directory in the file's place.
  WriteFile(root_ + "/junk/" + OSK_kPcgFileName, std::string("\xff\xff\xff\xff garbage", 13));
  EXPECT_TRUE(
      Refused(root_ + "/junk", "precompiled_graph->ParseFromZeroCopyStream(&file_input_stream) " +
                                   root_ + "/junk/" + OSK_kPcgFileName));
  // A directory can be opened for reading, so a successful open does not prove that there is a
  // file; the reader has to look at the kind of file as well.
  fs::create_directories(root_ + "/dir/" + OSK_kPcgFileName);
  EXPECT_TRUE(Refused(root_ + "/dir", "Precompiled graph file is not a regular file: " + root_ +
                                          "/dir/" + OSK_kPcgFileName));
  // Nothing ever writes to this FIFO. A reader that opened it and waited for a writer would hang
  // the test instead of failing it.
  fs::create_directories(root_ + "/graph_fifo");
  ASSERT_EQ(mkfifo((root_ + "/graph_fifo/" + OSK_kPcgFileName).c_str(), 0600), 0);
  EXPECT_TRUE(Refused(root_ + "/graph_fifo", "Precompiled graph file is not a regular file"));
  // A FIFO as program file would block a plain open and read.
  WriteGraph(root_ + "/fifo", kGraph);
  // WriteGraph has put a regular file here, and mkfifo fails on a path that exists.
  fs::remove(root_ + "/fifo/copy_stp1.bin");
  ASSERT_EQ(mkfifo((root_ + "/fifo/copy_stp1.bin").c_str(), 0600), 0);
  EXPECT_TRUE(Refused(root_ + "/fifo", "Stored program file is not a regular file: " + root_ +
                                           "/fifo/copy_stp1.bin"));
  // A program file one byte longer than stored.
  WriteGraph(root_ + "/long", kGraph);
  WriteFile(root_ + "/long/copy_stp1.bin", Program(33));
  EXPECT_TRUE(Refused(root_ + "/long",
                      "size_bytes == rc " + root_ + "/long/copy_stp1.bin: 33 bytes, stored 32"));
}

// A file of the kernel's attribute tree says 4096 bytes and reads fewer:
// the read, not only the size, must give the stored program.
TEST_F(GraphTreeTest, AProgramFileThatReadsShortOfItsSizeIsRefused) {
  const char kAttribute[] = "/sys/devices/system/cpu/online";
  struct stat st;
  // The test rests on a kernel attribute whose reported size differs from what a read returns.
  // Where the file is missing or reports another size, there is nothing to try this on.
  if (stat(kAttribute, &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no " << kAttribute;
  // The stored size is set to the 4096 that the file reports, so the comparison of sizes passes
  // and only the count of bytes really read can refuse the program.
  WriteGraph(root_ + "/short_read", Replace(kGraph, "size_bytes: 32", "size_bytes: 4096"));
  fs::remove(root_ + "/short_read/copy_stp1.bin");
  // The link has the name that the graph stores, so the name check passes too, and opening it
  // leads on to the attribute.
  fs::create_symlink(kAttribute, root_ + "/short_read/copy_stp1.bin");
  EXPECT_TRUE(
      Refused(root_ + "/short_read", "rc == stat.st_size " + root_ + "/short_read/copy_stp1.bin"));
}

// Through the requests: a preload keeps the sound graphs of a tree with a
// damaged one and reports it; a matching load of the damaged one alone
// finds no match.
TEST_F(GraphTreeTest, ADamagedGraphFileIsReportedAndTheOthersStay) {
  WriteGraph(root_ + "/sound", kGraph);
  WriteFile(root_ + "/damaged/" + OSK_kPcgFileName, std::string("\xff\xff\xff\xff garbage", 13));
  android_log::Clear();
  // A damaged file costs only its own entry: the preload as a whole still succeeds, and the log is
  // the one place that tells of the loss.
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(handle_->graphs.size(), 1u);
  EXPECT_EQ(handle_->graphs.count("sound"), 1u);
  EXPECT_TRUE(Logged("precompiled_graph->ParseFromZeroCopyStream(&file_input_stream) " + root_ +
                     "/damaged/" + OSK_kPcgFileName));
  Request();
  OskCompiledGraphHandle graph = nullptr;
  // With no other candidate in the directory, the damaged file counts as no match and not as an
  // error of its own, and the caller's handle stays null.
  EXPECT_EQ(LoadMatching(root_ + "/damaged", &graph), OSK_FAILURE);
  EXPECT_EQ(graph, nullptr);
  EXPECT_TRUE(Logged("Load Matching PCG: could not find match!"));
}

TEST_F(GraphTreeTest, MissingRootCreatesNoHandle) {
  // handle_ starts as null, so finding it null afterwards shows that a failed preload does not
  // leave an empty handle behind.
  EXPECT_EQ(OskPreloadPrecompiledGraphs((root_ + "/none").c_str(), OSK_kPcgFileName, nullptr,
                                        &handle_),
            OSK_FAILURE);
  EXPECT_TRUE(Logged("Preload PCGs: error opening root directory"));
  EXPECT_EQ(handle_, nullptr);
}

TEST_F(GraphTreeTest, PreloadStoresEachKeyOnceFromItsDirectoryOrOneSubdirectory) {
  WriteGraph(root_ + "/direct", kGraph);
  // No file under "nested" itself, two subdirectories with one each.
  WriteGraph(root_ + "/nested/first", Replace(kGraph, "name: \"copy_graph\"", "name: \"one\""));
  WriteGraph(root_ + "/nested/second", Replace(kGraph, "name: \"copy_graph\"", "name: \"two\""));
  // Neither a plain file nor an empty directory is a graph.
  WriteFile(root_ + "/plain_file", "x");
  fs::create_directories(root_ + "/empty");
  // Keys are the directories right under the root. "direct" holds its file itself. "nested" does
  // not, so the preload looks one level down and takes a single file from there, still under the
  // key "nested". That makes two entries out of three graph files.
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(handle_->graphs.size(), 2u);
  EXPECT_TRUE(Logged("Preloaded 2 PCGs! Elapsed time(us): "));
  const OskCompiledGraph& nested = *handle_->graphs.at("nested").compiled_graph;
  // Either name is right, because the order in which a directory lists its subdirectories is not
  // fixed. The test must not come to depend on one of them.
  EXPECT_TRUE(nested.name == "one" || nested.name == "two") << nested.name;
  // Preloaded graphs are marked as cached, unlike those that LoadPrecompiledGraph returns. The
  // handle keeps them, and deleting one through the API only releases it for the next request.
  EXPECT_TRUE(nested.is_cached);
  EXPECT_TRUE(handle_->graphs.at("direct").compiled_graph->is_cached);
  // Graphs with a pipeline IR need no restored pipeline.
  EXPECT_TRUE(handle_->pipeline_mappings_.empty());
}

TEST_F(GraphTreeTest, PreloadIntoAHandleThatHoldsGraphsFillsItInPlace) {
  WriteGraph(root_ + "/one/first", Replace(kGraph, "name: \"copy_graph\"", "name: \"first\""));
  WriteGraph(root_ + "/two/first", Replace(kGraph, "name: \"copy_graph\"", "name: \"again\""));
  WriteGraph(root_ + "/two/second", Replace(kGraph, "name: \"copy_graph\"", "name: \"second\""));
  ASSERT_EQ(OskPreloadPrecompiledGraphs((root_ + "/one").c_str(), OSK_kPcgFileName, nullptr,
                                        &handle_),
            OSK_SUCCESS);
  OskPrecompiledGraphsHandle held = handle_;
  // Serves only for the comparison further down and must not be followed after the second preload,
  // which puts another graph in the place of this one.
  const OskCompiledGraph* first = handle_->graphs.at("first").compiled_graph.get();
  // A second tree adds to the same object; nothing it held is lost.
  ASSERT_EQ(OskPreloadPrecompiledGraphs((root_ + "/two").c_str(), OSK_kPcgFileName, nullptr,
                                        &handle_),
            OSK_SUCCESS);
  EXPECT_EQ(handle_, held);
  ASSERT_EQ(handle_->graphs.size(), 2u);
  EXPECT_EQ(handle_->graphs.at("second").compiled_graph->name, "second");
  // A key of both trees takes the later graph, as the built-in preload does.
  EXPECT_EQ(handle_->graphs.at("first").compiled_graph->name, "again");
  EXPECT_NE(handle_->graphs.at("first").compiled_graph.get(), first);
  EXPECT_TRUE(Logged("Preloaded 2 PCGs! Elapsed time(us): "));
  // A missing root leaves the handle as it was.
  EXPECT_EQ(OskPreloadPrecompiledGraphs((root_ + "/none").c_str(), OSK_kPcgFileName, nullptr,
                                        &handle_),
            OSK_FAILURE);
  EXPECT_EQ(handle_, held);
  EXPECT_EQ(handle_->graphs.size(), 2u);
}

TEST_F(GraphTreeTest, PreloadRestoresTheStoredPipelinesOfItsGraphs) {
  WriteGraph(root_ + "/with_pipeline", GraphWithPipeline());
  WriteGraph(root_ + "/with_ir", kGraph);
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  // Of the two graphs only the one with a stored pipeline graph gets a mapping and a bundle; the
  // one that comes with pipeline IR gets neither.
  ASSERT_EQ(handle_->pipeline_mappings_.size(), 1u);
  ASSERT_EQ(handle_->pipeline_bundles.size(), 1u);
  const MappingInfo& info = *handle_->pipeline_mappings_.at("with_pipeline");
  // The mapping only points at the pipeline, and the bundle in the same handle owns it. A bundle
  // therefore has to live as long as any mapping or graph that uses its pipeline.
  EXPECT_EQ(info.pipeline, handle_->pipeline_bundles[0]->pipeline.get());
  EXPECT_EQ(info.pipeline->stages().size(), 3u);
  EXPECT_EQ(info.translator_options.dma_transfer_region_width_words, 48);
  // A rebuild keeps the bundles it had and maps each name once.
  BuildPipelineMappings(handle_);
  EXPECT_EQ(handle_->pipeline_mappings_.size(), 1u);
  // The rebuild restores the pipeline into a second bundle and keeps the first, so graphs that
  // still point at the first pipeline are not left dangling. The number of bundles thus grows with
  // each rebuild while the number of mappings does not.
  EXPECT_EQ(handle_->pipeline_bundles.size(), 2u);
}

// Graphs whose pipeline records are not whole cannot be restored: a preload
// leaves them out, naming the record, and keeps the graph it held under
// their key.
// `text` without its first record that opens with `start` ("name {"),
// braces balanced.
std::string WithoutRecord(const std::string& text, const std::string& start) {
  const size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at == std::string::npos) return text;
  // `start` ends with the opening brace of the record, so the scan begins just behind it at depth
  // 1 and stops right after the brace that brings the depth back to 0. For "a { b {} } c" and "a
  // {" the depth goes 1, 2, 1, 0 and " c" is left. Braces inside quoted strings would be counted
  // as well; the graphs used here have none.
  size_t end = at + start.size();
  for (int depth = 1; depth > 0 && end < text.size(); ++end) {
    depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
  }
  return text.substr(0, at) + text.substr(end);
}

TEST_F(GraphTreeTest, GraphsWhosePipelineRecordsAreNotWholeAreLeftOut) {
  // Neither IR nor a stored pipeline is left, but the two stripes are still there. Such a graph
  // could never be fitted to another size, so the stripes are the record that the reader names.
  const std::string bare =
      Replace(kGraph, R"(pipeline_ir { pipeline_name: "copy_graph" target_device_hash: 6 })", "");
  const struct {
    const char* what;
    std::string text;
    const char* logged;
  } cases[] = {
      {"stripes without pipeline or IR", bare,
       "proto_pcg.stripe_configuration_size() == 0: precompiled graph copy_graph"},
      {"pipeline without mapping", WithoutRecord(GraphWithPipeline(), "pipeline_mapping {"),
       "proto_pcg.has_pipeline_mapping(): precompiled graph copy_graph"},
      {"pipeline without options", WithoutRecord(GraphWithPipeline(), "translator_options {"),
       "proto_pcg.has_translator_options(): precompiled graph copy_graph"},
  };
  for (const auto& c : cases) {
    const std::string tree = root_ + "/" + std::to_string(&c - cases);
    WriteGraph(tree + "/one/key", kGraph);
    // Puts a sound graph under the key "key" first, so that the second preload has something that
    // it could wrongly replace.
    ASSERT_EQ(
        OskPreloadPrecompiledGraphs((tree + "/one").c_str(), OSK_kPcgFileName, nullptr, &handle_),
        OSK_SUCCESS);
    const OskCompiledGraph* held = handle_->graphs.at("key").compiled_graph.get();
    WriteGraph(tree + "/two/key", c.text);
    android_log::Clear();
    // Leaving out a graph is no failure of the preload, so the result does not tell; the log line
    // and the unchanged entry do.
    EXPECT_EQ(
        OskPreloadPrecompiledGraphs((tree + "/two").c_str(), OSK_kPcgFileName, nullptr, &handle_),
        OSK_SUCCESS)
        << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what;
    ASSERT_EQ(handle_->graphs.count("key"), 1u) << c.what;
    // The same object as before, not merely an equal one: the entry was never touched, so a caller
    // who holds this graph keeps a valid pointer.
    EXPECT_EQ(handle_->graphs.at("key").compiled_graph.get(), held) << c.what;
    // Each case starts with a null handle and so makes a new one. Setting the member to null also
    // keeps TearDown from deleting the last handle a second time.
    OskQuarnDeletePrecompiledGraphs(handle_);
    handle_ = nullptr;
  }
}

TEST_F(GraphTreeTest, CreateHandsOutTheFreeEntryThenFreshCopies) {
  WriteGraph(root_ + "/copy", kGraph);
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  OskCompiledGraph* entry = handle_->graphs.at("copy").compiled_graph.get();
  Request();
  OskCompiledGraphHandle unknown = nullptr;
  EXPECT_EQ(Create("other", &unknown), OSK_NOT_FOUND);
  EXPECT_TRUE(Logged("Create compiled graph: no PCG matching base name: other"));

  OskCompiledGraphHandle first = nullptr;
  ASSERT_EQ(Create("copy", &first), OSK_SUCCESS);
  // The first request gets the preloaded object itself and no copy. The device of the entry tells
  // whether it is taken: creation sets it, and deleting the graph sets it back to null and keeps
  // the object in the handle.
  EXPECT_EQ(first, entry);
  EXPECT_EQ(first->device, device_);
  EXPECT_EQ(first->pcg_extent_comparison, OSK_PCG_HAS_SAME_DIMENSIONS);
  EXPECT_TRUE(Logged("Created Compiled Graph from PCG! Elapsed time(us): "));
  // A job of the graph uploads the stored program to its STP.
  OskJobHandle job = nullptr;
  ASSERT_EQ(OskCreateJob(first, &job), OSK_SUCCESS);
  EXPECT_EQ(job->stp_ids, (std::vector<int32_t>{1}));
  OskDeleteJob(job);

  // In use: a fresh graph, whose programs come from the entry even with
  // the files gone.
  fs::remove(root_ + "/copy/copy_stp1.bin");
  OskCompiledGraphHandle second = nullptr;
  ASSERT_EQ(Create("copy", &second), OSK_SUCCESS);
  EXPECT_NE(second, entry);
  // The extra graph is not cached, so it belongs to the caller alone and never becomes an entry of
  // the handle.
  EXPECT_FALSE(second->is_cached);
  EXPECT_EQ(second->name, "copy_graph");
  EXPECT_EQ(second->stp_programs.at(1).bytes, Program(32));
  EXPECT_EQ(second->stp_ram_images.count(1), 1u);
  EXPECT_EQ(second->stripe_configurations().size(), 2u);
  EXPECT_NE(second->compiled_application, nullptr);
  OskDeleteCompiledGraph(second);

  // Released, the entry is free for the next request.
  OskDeleteCompiledGraph(first);
  // `entry` can still be read after the deletion because the handle owns the cached graph.
  EXPECT_EQ(entry->device, nullptr);
  OskCompiledGraphHandle third = nullptr;
  ASSERT_EQ(Create("copy", &third), OSK_SUCCESS);
  EXPECT_EQ(third, entry);
  OskDeleteCompiledGraph(third);
}

TEST_F(GraphTreeTest, ARejectedRequestLeavesTheEntryFree) {
  WriteGraph(root_ + "/copy", kGraph);
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  OskCompiledGraph* entry = handle_->graphs.at("copy").compiled_graph.get();
  Request(128, 32);  // Larger than stored.
  OskCompiledGraphHandle graph = nullptr;
  EXPECT_EQ(Create("copy", &graph), OSK_FAILURE);
  EXPECT_EQ(graph, nullptr);
  // The request must not claim the entry before the match is accepted, or must give it back. With
  // the device still set, the next request for the stored sizes would be served by a copy and not
  // by the entry.
  EXPECT_EQ(entry->device, nullptr);
  Request();
  ASSERT_EQ(Create("copy", &graph), OSK_SUCCESS);
  EXPECT_EQ(graph, entry);
  OskDeleteCompiledGraph(graph);
}

TEST_F(GraphTreeTest, StoredSizesAfterARefitReloadTheFilesStripes) {
  WriteGraph(root_ + "/copy", kGraph);
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  OskCompiledGraph* entry = handle_->graphs.at("copy").compiled_graph.get();
  // Smaller: the graph is marked for a dimension update.
  Request(32, 32);
  OskCompiledGraphHandle graph = nullptr;
  ASSERT_EQ(Create("copy", &graph), OSK_SUCCESS);
  // The comparison is told from the side of the stored graph: it has 64 columns and the request
  // 32, so the graph has the larger dimensions. A request for 128 columns would be refused
  // instead, as in the test before.
  EXPECT_EQ(graph->pcg_extent_comparison, OSK_PCG_HAS_LARGER_DIMENSIONS);
  EXPECT_TRUE(graph->requires_dimension_update);
  // What the dimension updater leaves: other stripes, marked regenerated.
  graph->stripe_configurations_.resize(1);
  graph->stripe_configurations_regenerated = true;
  graph->requires_dimension_update = false;
  OskDeleteCompiledGraph(graph);

  Request();
  ASSERT_EQ(Create("copy", &graph), OSK_SUCCESS);
  EXPECT_EQ(graph, entry);
  // The mark for regenerated stripes is what brings the stored ones back: the file has two, and
  // the single one left above is gone.
  EXPECT_EQ(graph->stripe_configurations().size(), 2u);
  EXPECT_FALSE(graph->stripe_configurations_regenerated);
  EXPECT_FALSE(graph->requires_dimension_update);
  // Without a regeneration the stripes are left as they are.
  graph->stripe_configurations_.resize(1);
  OskDeleteCompiledGraph(graph);
  ASSERT_EQ(Create("copy", &graph), OSK_SUCCESS);
  EXPECT_EQ(graph->stripe_configurations().size(), 1u);
  OskDeleteCompiledGraph(graph);
}

TEST_F(GraphTreeTest, RefitOfAStoredPipelineTakesTheHandlesMapping) {
  WriteGraph(root_ + "/copy", GraphWithPipeline());
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  const MappingInfo& stored = *handle_->pipeline_mappings_.at("copy");
  Request(32, 32);
  // The second round gets the entry that the first one released, with the pipeline of the handle
  // already set. It must be given that same pipeline again, since a graph that holds a different
  // one than the mapping it is given is a fatal error.
  for (int round = 0; round < 2; ++round) {
    OskCompiledGraphHandle graph = nullptr;
    ASSERT_EQ(Create("copy", &graph), OSK_SUCCESS) << round;
    EXPECT_FALSE(graph->has_pipeline_ir);
    EXPECT_EQ(graph->pipeline(), stored.pipeline) << round;
    // Comes from the stored translator option dma_transfer_region_width_words, whose value is the
    // text "48".
    EXPECT_EQ(graph->dma_region_width_words, 48);
    EXPECT_TRUE(graph->requires_dimension_update);
    OskDeleteCompiledGraph(graph);
  }
}

// The restored-graph fixture's stored pipeline (100 x 8, k on STP 1) as a
// graph file: transfer nodes on channels 0 and 1, k's data blob, a program
// and one stored stripe.
std::string StoredPipelineGraph() {
  // The fields of two text messages may simply follow one another and are read as one message. The
  // first part brings the pipeline records and this one the rest; a field that is not repeated may
  // be set in only one of them, or the text does not parse.
  return std::string(osk_testing::kRestoredGraphText) + R"pb(
    name: "restored"
    application {
      data_blob { name: "k.params" buffer_name: "k_params" dimensions: 1 extent_0: 8
                  data_type: DATA_TYPE_INT16
                  parameter_name: "__k.start.0" parameter_location: 0
                  parameter_name: "__k.end.0" parameter_location: 1
                  parameter_name: "__k.start.1" parameter_location: 2
                  parameter_name: "scale" parameter_location: 3
                  ipu_location { memory_identifier { node { type: STP_NODE id: 1 }
                                 type: STP_SCALAR_CONSTANT_MEMORY } offset: 0 } }
    }
    program_blobs { blob { name: "copy_stp1" type: BINARY_TYPE_BLOB stp_id: 1
                           filename: "copy_stp1.bin" size_bytes: 32 } }
    transfer_nodes {
      transfer_node {
        pipeline_node_name: "__osk_internal_node_ininput" parameter_name: "input"
        source_terminal: 2 destination_terminal: 0
        dma_channel { channel_id: 0 linebuffer_address { lb_id: 0 } }
        parameter_type { element_type: UINT16 shape { num_dimensions: 3
          dimension { index: 0 kind: ACTUAL_SIZE extent: 100 }
          dimension { index: 1 kind: ACTUAL_SIZE extent: 8 }
          dimension { index: 2 kind: ACTUAL_SIZE extent: 1 } } }
      }
      transfer_node {
        pipeline_node_name: "__osk_internal_node_outoutput" parameter_name: "output"
        source_terminal: 0 destination_terminal: 2
        dma_channel { channel_id: 1 linebuffer_address { lb_id: 2 } }
        parameter_type { element_type: UINT16 shape { num_dimensions: 3
          dimension { index: 0 kind: ACTUAL_SIZE extent: 100 }
          dimension { index: 1 kind: ACTUAL_SIZE extent: 8 }
          dimension { index: 2 kind: ACTUAL_SIZE extent: 1 } } }
      }
    }
    stripe_configuration { stripe_id: 0 dma_channel_configuration { channel_id: 1 } }
  )pb";
}

TEST_F(GraphTreeTest, AJobOfASmallerRequestRestripesTheStoredPipeline) {
  WriteGraph(root_ + "/restored", StoredPipelineGraph());
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  OskCompiledGraph* entry = handle_->graphs.at("restored").compiled_graph.get();
  ASSERT_EQ(entry->stripe_configurations().size(), 1u);
  // Here the request names the nodes by pipeline_node_name and not by parameter_name as names_
  // does. The strings must equal those in StoredPipelineGraph.
  const char* names[] = {"__osk_internal_node_ininput", "__osk_internal_node_outoutput"};
  // Transfer does not do here, because these nodes need 16-bit unsigned elements, a third
  // dimension of 1 and a stripe width of 32, as the stored nodes have three dimensions. The nodes
  // go into nodes_ as well, for TearDown to delete.
  auto request = [&](uint64_t width) {
    std::vector<OskNodeHandle> nodes;
    for (OskParameterUse use : {OSK_MEMORY_READ, OSK_MEMORY_WRITE}) {
      OskCreateTransferNodeInfo info;
      OskQuarnDefaultCreateTransferNodeInfo(&info);
      info.use = use;
      info.parameter_type.element_type = OSK_UINT16;
      info.parameter_type.shape = osk_testing::Shape({width, 8, 1});
      info.stripe_width = 32;
      OskNodeHandle node = nullptr;
      EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
      nodes_.push_back(node);
      nodes.push_back(node);
    }
    return nodes;
  };
  OskCompileGraphInfo info{};
  info.device = device_;

  std::vector<OskNodeHandle> smaller = request(64);
  OskCompiledGraphHandle graph = nullptr;
  ASSERT_EQ(OskCreateCompiledGraph(handle_, "restored", smaller.data(), names, 2, &info, &graph),
            OSK_SUCCESS);
  EXPECT_EQ(graph, entry);
  EXPECT_EQ(graph->pcg_extent_comparison, OSK_PCG_HAS_LARGER_DIMENSIONS);
  EXPECT_EQ(graph->pipeline(), handle_->pipeline_mappings_.at("restored")->pipeline);
  EXPECT_TRUE(graph->requires_dimension_update);
  OskJobHandle job = nullptr;
  ASSERT_EQ(OskCreateJob(graph, &job), OSK_SUCCESS);
  // Creating the graph only marks it for an update; the new stripes are made here, through a job,
  // which therefore has to exist first. Afterwards the two flags have changed places: no update is
  // due, and the stripes count as regenerated.
  ASSERT_EQ(OskQuarnUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);
  EXPECT_FALSE(graph->requires_dimension_update);
  EXPECT_TRUE(graph->stripe_configurations_regenerated);
  // 64 columns in stripes of 32.
  EXPECT_EQ(graph->stripe_configurations().size(), 2u);
  OskDeleteJob(job);
  OskDeleteCompiledGraph(graph);

  // The stored sizes again: the file's one stripe comes back.
  std::vector<OskNodeHandle> stored = request(100);
  ASSERT_EQ(OskCreateCompiledGraph(handle_, "restored", stored.data(), names, 2, &info, &graph),
            OSK_SUCCESS);
  EXPECT_EQ(graph->pcg_extent_comparison, OSK_PCG_HAS_SAME_DIMENSIONS);
  // The two stripes made for 64 columns would not fit 100 columns, so the regenerated mark must
  // lead back to the one stripe in the file.
  EXPECT_EQ(graph->stripe_configurations().size(), 1u);
  EXPECT_FALSE(graph->stripe_configurations_regenerated);
  OskDeleteCompiledGraph(graph);

  // And a re-fit once more, to 96 columns, from the handle's pipeline.
  std::vector<OskNodeHandle> again = request(96);
  ASSERT_EQ(OskCreateCompiledGraph(handle_, "restored", again.data(), names, 2, &info, &graph),
            OSK_SUCCESS);
  ASSERT_EQ(OskCreateJob(graph, &job), OSK_SUCCESS);
  ASSERT_EQ(OskQuarnUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);
  // 96 columns in stripes of 32 make 3. The entry had one stripe just before, so this number can
  // come only from a new fit, which shows that restoring the stored stripes did not lose the
  // pipeline.
  EXPECT_EQ(graph->stripe_configurations().size(), 3u);
  OskDeleteJob(job);
  OskDeleteCompiledGraph(graph);
}

TEST_F(GraphTreeTest, ASearchedGraphRestoresItsOwnPipelineForASmallerRequest) {
  // The graph lies one level below the searched directory, so it is found as a subdirectory of the
  // base.
  WriteGraph(root_ + "/base/restored", StoredPipelineGraph());
  std::vector<OskNodeHandle> nodes;
  for (OskParameterUse use : {OSK_MEMORY_READ, OSK_MEMORY_WRITE}) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.element_type = OSK_UINT16;
    info.parameter_type.shape = osk_testing::Shape({64, 8, 1});
    info.stripe_width = 32;
    OskNodeHandle node = nullptr;
    ASSERT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    nodes.push_back(node);
  }
  const char* names[] = {"__osk_internal_node_ininput", "__osk_internal_node_outoutput"};
  OskCompileGraphInfo info{};
  info.device = device_;
  OskCompiledGraphHandle graph = nullptr;
  ASSERT_EQ(OskLoadMatchingPrecompiledGraph((root_ + "/base").c_str(), OSK_kPcgFileName, nullptr,
                                            nodes.data(), names, 2, &info, &graph),
            OSK_SUCCESS);
  // There is no handle here whose bundles could own the pipeline, so the graph has restored one
  // from its own file and owns it.
  EXPECT_TRUE(graph->has_pipeline_bundle());
  ASSERT_NE(graph->pipeline(), nullptr);
  EXPECT_EQ(graph->pipeline()->stages().size(), 3u);
  EXPECT_TRUE(graph->requires_dimension_update);
  OskJobHandle job = nullptr;
  ASSERT_EQ(OskCreateJob(graph, &job), OSK_SUCCESS);
  ASSERT_EQ(OskQuarnUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);
  EXPECT_EQ(graph->stripe_configurations().size(), 2u);
  // The update drops the bundle once the stripes are made, so a pointer taken from
  // graph->pipeline() before the update must not be used after it.
  EXPECT_FALSE(graph->has_pipeline_bundle());
  OskDeleteJob(job);
  OskDeleteCompiledGraph(graph);
}

// The stored pipeline graph as a file whose program is tagged for the fake
// IPU driver's copy model (channel 0 in, channel 1 out), whose transfer
// nodes' channels have what a job's channels need and whose line buffers
// the stripes configure.
constexpr char kCopyCluster[] = "IpuTestCopyHalide_cluster0";
std::string CopyProgram() {
  // The cluster name in this text is the one under which the copying test registers its model, and
  // channels 0 and 1 are those of the stored transfer nodes. All three have to agree, or the job
  // would not reach the copy model.
  return std::string("CALYRA-CLUSTER 1\ncluster ") + kCopyCluster +
         "\nchannel 0 in __input\nchannel 1 out __output\nend\n" + std::string(16, '\x01');
}
std::string RunnableStoredPipelineGraph() {
  // A plain program must have exactly its stored size, so the size is worked out from the program
  // and not written as a number. WriteGraph still stores its own 32 bytes, so whoever uses this
  // text has to overwrite copy_stp1.bin with CopyProgram() before loading.
  std::string text = Replace(StoredPipelineGraph(), "size_bytes: 32",
                             "size_bytes: " + std::to_string(CopyProgram().size()));
  for (const char* lb : {"0", "2"}) {
    const std::string address = std::string("linebuffer_address { lb_id: ") + lb + " }";
    // The new settings are put right behind the address and so land inside the same dma_channel
    // record. Line buffer 0 belongs to the input channel and 2 to the output channel. The region
    // ends at 99 and 7, both included, which is the stored image of 100 x 8.
    text = Replace(text, address,
                   address + " stripe_height: 4 sheet_size { x: 64 y: 4 } noc_outstanding: 4 "
                             "retry_interval: 8 "
                             "image_region { right: 99 bottom: 7 } component_range {}");
  }
  return text + R"pb(
    linebuffer_configurations {
      linebuffer_configuration { linebuffer_identifier { lb_id: 0 }
                                 linebuffer_config { w: 100 h: 8 z: 1 consumers: 1 fb_rows: 4 } }
      linebuffer_configuration { linebuffer_identifier { lb_id: 2 }
                                 linebuffer_config { w: 100 h: 8 z: 1 consumers: 1 fb_rows: 4
                                                     fb_base: 4096 } }
    }
  )pb";
}

// A graph file's stored pipeline (100 x 8), re-fitted by the dimension
// updater to narrower images in stripes, run as jobs over the copy model:
// each output must be its input, every byte of it.
TEST_F(GraphTreeTest, ARefittedStoredPipelineCopiesEveryByteOfItsJob) {
  WriteGraph(root_ + "/restored", RunnableStoredPipelineGraph());
  // Must come after WriteGraph, which writes its own program to this path, and before the preload,
  // which reads it into memory.
  WriteFile(root_ + "/restored/copy_stp1.bin", CopyProgram());
  ASSERT_EQ(OskPreloadPrecompiledGraphs(root_.c_str(), OSK_kPcgFileName, nullptr, &handle_),
            OSK_SUCCESS);
  const struct {
    uint64_t width, height;
    int32_t stripe_width;
    size_t stripes;
  } cases[] = {
      {64, 8, 24, 3},  // 0-23, 24-47, 48-63.
      {40, 8, 32, 2},  // 0-31, 32-39.
      {96, 6, 40, 3},  // 0-39, 40-79, then 80-95 widened to 64-95; fewer rows too.
      {52, 8, 0, 1},   // No stripe width: one stripe of the whole image.
  };
  platform::RegisterClusterModel(kCopyCluster, &platform::CopyClusterModel);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in stripes of " +
                 std::to_string(c.stripe_width));
    // Two bytes for each 16-bit element: 64 x 8 gives 1024 bytes.
    const uint64_t bytes = c.width * c.height * 2;
    std::vector<OskNodeHandle> nodes;
    for (OskParameterUse use : {OSK_MEMORY_READ, OSK_MEMORY_WRITE}) {
      OskCreateTransferNodeInfo info;
      OskQuarnDefaultCreateTransferNodeInfo(&info);
      info.use = use;
      info.parameter_type.element_type = OSK_UINT16;
      info.parameter_type.shape = osk_testing::Shape({c.width, c.height, 1});
      info.stripe_width = c.stripe_width;
      OskNodeHandle node = nullptr;
      ASSERT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
      nodes_.push_back(node);
      nodes.push_back(node);
    }
    const char* names[] = {"__osk_internal_node_ininput", "__osk_internal_node_outoutput"};
    OskCompileGraphInfo info{};
    info.device = device_;
    OskCompiledGraphHandle graph = nullptr;
    // Every round releases the graph at its end, so each new request gets the same preloaded
    // entry, still carrying the stripes of the round before. They must be replaced for the new
    // size.
    ASSERT_EQ(OskCreateCompiledGraph(handle_, "restored", nodes.data(), names, 2, &info, &graph),
              OSK_SUCCESS);
    ASSERT_EQ(graph->pcg_extent_comparison, OSK_PCG_HAS_LARGER_DIMENSIONS);
    OskJobHandle job = nullptr;
    ASSERT_EQ(OskCreateJob(graph, &job), OSK_SUCCESS);

    std::vector<OskDeviceBufferHandle> buffers;
    uint8_t* views[2] = {};
    // An ASSERT inside the helper returns only from the helper. This wrapper ends the test in that
    // case, before the views are read.
    ASSERT_NO_FATAL_FAILURE(
        osk_testing::BindCopyJobBuffers(job, nodes.data(), c.width, bytes, &buffers, views));
    // Copied before the job runs, so that the output is compared with what was put in and not with
    // whatever the input buffer holds afterwards.
    const std::vector<uint8_t> input(views[0], views[0] + bytes);

    ASSERT_EQ(OskUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS);
    const std::vector<StripeConfiguration>& stripes = graph->stripe_configurations();
    ASSERT_EQ(stripes.size(), c.stripes);
    // The first column that no stripe has covered yet. For 96 columns in stripes of 40 it goes 40,
    // 80, 96: the last stripe starts at 64, which is below 80 and so only overlaps. A stripe that
    // started beyond this column would leave a gap and fail the check.
    int64_t next_column = 0;
    for (const StripeConfiguration& stripe : stripes) {
      // Coverage is followed on channel 1, the output, because a column missing there is a column
      // that the job never writes.
      ASSERT_EQ(stripe.dma_channel_configurations.count(1), 1u);
      const DmaChannelInfo& out = stripe.dma_channel_configurations.at(1);
      // The stripes abut or overlap and reach the last column.
      EXPECT_LE(out.image_region.left, next_column) << stripe.stripe_id;
      next_column = out.image_region.right + 1;
      for (const auto& [id, channel] : stripe.dma_channel_configurations) {
        // The stored stages' channels take the graph's sheet height (4).
        EXPECT_EQ(channel.stripe_height, 4) << "stripe " << stripe.stripe_id << " channel " << id;
        EXPECT_EQ(channel.sheet_size.y, 4) << "stripe " << stripe.stripe_id << " channel " << id;
      }
    }
    EXPECT_EQ(next_column, static_cast<int64_t>(c.width));

    EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
    void* host = nullptr;
    ASSERT_EQ(OskLockDeviceBuffer(buffers[1], &host), OSK_SUCCESS);
    const uint8_t* output = static_cast<const uint8_t*>(host);
    EXPECT_EQ(std::vector<uint8_t>(output, output + bytes), input);
    ASSERT_EQ(OskUnlockDeviceBuffer(buffers[1]), OSK_SUCCESS);

    // The job goes first, then its graph, then the buffers that were bound to the job, so nothing
    // is deleted while something that uses it is still there.
    OskDeleteJob(job);
    OskDeleteCompiledGraph(graph);
    for (OskDeviceBufferHandle buffer : buffers) OskDeleteDeviceBuffer(buffer);
  }
  platform::RegisterClusterModel(kCopyCluster, nullptr);
}

TEST_F(GraphTreeTest, MatchingSearchTakesTheBaseFirstThenItsSubdirectories) {
  Request();
  OskCompiledGraphHandle graph = nullptr;
  // A match in the base itself is taken before any subdirectory.
  WriteGraph(root_ + "/base", Replace(kGraph, "name: \"copy_graph\"", "name: \"in_base\""));
  WriteGraph(root_ + "/base/sub", kGraph);
  ASSERT_EQ(LoadMatching(root_ + "/base", &graph), OSK_SUCCESS);
  EXPECT_EQ(graph->name, "in_base");
  EXPECT_FALSE(graph->is_cached);
  EXPECT_EQ(graph->device, device_);
  EXPECT_TRUE(Logged("Load Matching PCG succeeded! Elapsed time(us): "));
  OskDeleteCompiledGraph(graph);

  // A rejected candidate is passed over.
  WriteGraph(root_ + "/two/small", Replace(kGraph, "extent: 64", "extent: 16"));
  WriteGraph(root_ + "/two/small2", Replace(kGraph, "extent: 64", "extent: 16"));
  WriteGraph(root_ + "/two/fits", Replace(kGraph, "name: \"copy_graph\"", "name: \"fits\""));
  graph = nullptr;
  ASSERT_EQ(LoadMatching(root_ + "/two", &graph), OSK_SUCCESS);
  EXPECT_EQ(graph->name, "fits");
  OskDeleteCompiledGraph(graph);

  android_log::Clear();
  // The handle still holds the address of the deleted graph; set to null, it shows below that a
  // failed search hands nothing out.
  graph = nullptr;
  EXPECT_EQ(LoadMatching(root_ + "/missing", &graph), OSK_FAILURE);
  EXPECT_EQ(graph, nullptr);
  EXPECT_TRUE(Logged("Load Matching PCGs: error opening base directory '" + root_ + "/missing': "));
  EXPECT_TRUE(Logged("Load Matching PCG: could not find match! Elapsed time(us): "));
}

TEST_F(GraphTreeTest, MatchingSearchVisitsAtMostTenThousandSubdirectories) {
  Request();
  const struct {
    int directories;
    bool exceeded;
  } cases[] = {{9999, false}, {10000, true}, {10001, true}};
  // One folder grows from case to case: each search opens it afresh.
  const std::string base = root_ + "/many";
  fs::create_directories(base);
  int made = 0;
  for (const auto& c : cases) {
    // `made` carries over, so the first case makes directories 0 to 9998 and each later case adds
    // just one more. At exactly 10000 the message already appears.
    for (; made < c.directories; ++made) {
      ASSERT_EQ(mkdir((base + "/" + std::to_string(made)).c_str(), 0700), 0);
    }
    android_log::Clear();
    OskCompiledGraphHandle graph = nullptr;
    // The directories are empty, so the search fails in every case, whether or not it stops early;
    // only the log tells the two apart. Clearing the log for each case keeps an earlier message
    // from counting.
    EXPECT_EQ(LoadMatching(base, &graph), OSK_FAILURE) << c.directories;
    EXPECT_EQ(Logged("FindOrLoadMatchingPrecompiledGraph exceeded maximum number of directories to "
                     "visit."),
              c.exceeded)
        << c.directories;
    EXPECT_TRUE(Logged("Load Matching PCG: could not find match!")) << c.directories;
  }
}

}  // namespace
