// Jobs on the device over the fake IPU driver: creation from a compiled
// graph, late buffers (with the internal gather buffer the job owns), late
// scalars and late vectors.
#include "host_sw/api/job.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/data_blob.h"
#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/session.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/recording_ion.h"
#include "host_sw/api/testing/stp_data_blob.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

using common::software::DATA_TYPE_INT16;
using common::software::DATA_TYPE_INT8;
using hardware::testing::Logged;

// A parse failure is reported with the fixture's name, but the test goes on with whatever was
// parsed.
pipeline_ir::PipelineIr LoadJobFixture(const std::string& name) {
  std::ifstream in(std::string(JOB_FIXTURE_DIR) + "/" + name + ".pb", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  pipeline_ir::PipelineIr ir;
  EXPECT_TRUE(ir.ParseFromString(bytes.str())) << name;
  return ir;
}

using osk_testing::Shape;

// A blob named after its one parameter, without host memory.
std::unique_ptr<mapping::DataBlob> NamedBlob(const std::string& parameter, int32_t data_type,
                                             std::vector<int32_t> extents, int32_t memory_type) {
  return osk_testing::StpDataBlob(parameter + ".data", parameter, data_type, extents, memory_type,
                                  {parameter});
}

// Gives each test an acquired device and an empty graph to fill before CreateJob. Nodes, buffers
// and the job made through the helpers are recorded here and released by TearDown, so tests need
// not free them.
class JobTest : public osk_testing::AcquiredDeviceTest {
 protected:
  void SetUp() override {
    AcquiredDeviceTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this test the
    // code below would go on with a device that may not be there.
    if (HasFatalFailure()) return;
    graph_ = std::make_unique<OskCompiledGraph>("job_graph");
    graph_->device = device_;
  }
  void TearDown() override {
    // Users go before what they use: the job, the buffers bound to it, the graph whose transfers
    // are keyed by node, then the nodes, and the device last. A test that deletes its job itself
    // must set job_ to null, or it is deleted twice here.
    if (job_ != nullptr) OskDeleteJob(job_);
    for (OskDeviceBufferHandle buffer : buffers_) OskDeleteDeviceBuffer(buffer);
    graph_.reset();
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
    AcquiredDeviceTest::TearDown();
  }

  // Starts from the default node info and replaces just the use and the shape, so the element type
  // stays the default one.
  OskNodeHandle Node(std::vector<uint64_t> extents, OskParameterUse use = OSK_MEMORY_READ) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = Shape(extents);
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    return node;
  }

  // An input transfer (DRAM to line buffer) of a UINT16 node on channel `channel`.
  GraphTransferNode& AddInput(OskNodeHandle node, const std::string& name, int32_t channel) {
    GraphTransferNode& entry = graph_->transfer_nodes[node];
    // The two names differ so that messages can be told apart: an error prints them as "in(__in)".
    entry.pipeline_node_name = "__" + name;
    entry.parameter_name = name;
    entry.parameter_type = node->parameter_type();
    entry.storage = node->storage();
    // A test may overwrite a terminal through the returned entry before it creates the job, as the
    // MIPI test does.
    entry.source_terminal = DMA_CHANNEL_TERMINAL_DRAM;
    entry.destination_terminal = DMA_CHANNEL_TERMINAL_LBP;
    DmaChannelInfo info;
    info.channel_id = channel;
    entry.AddInputChannel(info);
    return entry;
  }

  // Call it after the graph is complete and once per test: job_ holds a single handle, and a
  // second job would replace the first without deleting it.
  OskJobHandle CreateJob() {
    EXPECT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
    return job_;
  }

  // Made on first use, so a graph whose test never asks for it has no application, and its job
  // starts with array_parameters_loaded true.
  mapping::CompiledApplication* Application() {
    if (!graph_->compiled_application) {
      graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(1);
    }
    return graph_->compiled_application.get();
  }

  // `size` is in bytes: a 64 by 16 node of 16-bit elements needs 64 * 16 * 2 = 2048.
  OskDeviceBufferHandle Buffer(uint64_t size) {
    OskDeviceBufferHandle buffer = nullptr;
    EXPECT_EQ(OskCreateDeviceBufferSimple(size, 0, &buffer), OSK_SUCCESS);
    buffers_.push_back(buffer);
    return buffer;
  }

  // Describes a setting found by name, with no node. Just the pointers are stored, so `name` and
  // `values` must live until the setting has been used. Empty extents describe a scalar.
  static OskParameterSetting Vector(const char* name, OskNumericType type,
                                    std::vector<uint64_t> extents, const void* values) {
    OskParameterSetting setting{};
    setting.parameter_name = name;
    setting.type.shape = Shape(extents);
    setting.type.element_type = type;
    setting.value = values;
    return setting;
  }

  std::unique_ptr<OskCompiledGraph> graph_;
  OskJobHandle job_ = nullptr;
  std::vector<OskNodeHandle> nodes_;
  std::vector<OskDeviceBufferHandle> buffers_;
};

TEST_F(JobTest, CreationCopiesTheGraph) {
  AddInput(Node({64, 16}), "in", 3);
  LinebufferIdentifier lb;
  lb.lbp_id = 2;
  lb.lb_id = 1;
  graph_->linebuffer_configurations[lb] = LinebufferConfig{};
  OskJobHandle job = CreateJob();
  EXPECT_EQ(job->device, device_);
  EXPECT_EQ(job->queue_state, OskJob::NOT_LOADED);
  // The input has no buffer yet, and the line buffer configured above has not been loaded, so both
  // flags start false.
  EXPECT_FALSE(job->buffers_finalized);
  EXPECT_TRUE(job->array_parameters_loaded);  // No application, no arrays.
  EXPECT_FALSE(job->linebuffers_loaded);
  ASSERT_EQ(job->transfers.size(), 1u);
  const JobTransfer& transfer = job->transfers.begin()->second;
  EXPECT_EQ(transfer.parameter_name, "in");
  EXPECT_FALSE(transfer.bound);
  // The single input transfer yields a single interrupt, numbered like its DMA channel, 3.
  ASSERT_EQ(job->wait_config.wait_interrupts().size(), 1u);
  EXPECT_EQ(job->wait_config.wait_interrupts()[0].interrupt_id, 3);
  EXPECT_TRUE(job->wait_config.initialized());
  // The LBP block lists pool 2; the STP block lists no STP; others use core 0.
  EXPECT_TRUE(job->UsesResource(3, 2));
  EXPECT_FALSE(job->UsesResource(3, 0));
  EXPECT_FALSE(job->UsesResource(4, 1));
  EXPECT_TRUE(job->UsesResource(2, 0));
  EXPECT_FALSE(job->UsesResource(2, 1));
}

TEST_F(JobTest, MipiInputWaitsForItsStream) {
  GraphTransferNode& entry = AddInput(Node({64, 16}), "raw", 3);
  // Replaces the DRAM source set by AddInput but keeps channel 3, so the test can tell the
  // stream's interrupt from the channel's.
  entry.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
  MipiStreamInfo stream;
  stream.stream_id = 1;
  stream.image_width = 64;
  entry.SetMipiStreamInfo(stream);
  OskJobHandle job = CreateJob();
  EXPECT_TRUE(job->has_mipi_input);
  EXPECT_FALSE(job->has_mipi_output);
  EXPECT_EQ(job->transfers.begin()->second.mipi_stream.image_width, 64);
  // The stream's interrupt, not the DMA channel's.
  ASSERT_EQ(job->wait_config.wait_interrupts().size(), 1u);
  EXPECT_NE(job->wait_config.wait_interrupts()[0].interrupt_id, 3);
  EXPECT_GT(job->wait_config.wait_interrupts()[0].required, 0);
}

TEST_F(JobTest, GatherNodeGetsAnInternalBufferThatTheJobFrees) {
  OskNodeHandle node = Node({64, 16}, OSK_MEMORY_WRITE);
  // Description 1 is the one the job's internal gather buffer is made from. 64 by 16 entries of 16
  // bits give rows of 128 bytes and 2048 bytes in all, the figures checked below.
  hardware::BufferDescription& internal = node->buffer_description(1);
  internal = hardware::MakeBufferDescription(64, 16, 1, 16);
  internal.ComputeLayout();
  GraphTransferNode& entry = graph_->transfer_nodes[node];
  entry.parameter_name = "gathered";
  entry.parameter_type = node->parameter_type();
  DmaChannelInfo channel;
  channel.gather_mode = true;
  entry.AddOutputChannel(channel);
  // Taken before the job exists, so the comparisons show one buffer more while it lives and none
  // left after its deletion.
  const size_t before = Session::Get().tracked_buffer_count();
  OskJobHandle job = CreateJob();
  // No buffer is passed in, yet finalizing succeeds, because the job supplies the gather node's
  // buffer itself.
  EXPECT_EQ(OskFinalizeBuffers(job, nullptr, 0), OSK_SUCCESS);
  EXPECT_TRUE(job->buffers_finalized);
  const JobTransfer& transfer = job->transfers.begin()->second;
  ASSERT_TRUE(transfer.bound);
  EXPECT_EQ(transfer.late_buffer.buffer_handle->GetSizeBytes(), 64u * 16 * 2);
  EXPECT_EQ(transfer.late_buffer.strides[1], 128u);
  EXPECT_EQ(Session::Get().tracked_buffer_count(), before + 1);
  EXPECT_EQ(OskDeleteJob(job), OSK_SUCCESS);
  // Keeps TearDown from deleting the job again.
  job_ = nullptr;
  EXPECT_EQ(Session::Get().tracked_buffer_count(), before);
}

TEST_F(JobTest, FinalizeNeedsEveryTransferBound) {
  OskNodeHandle in = Node({64, 16});
  AddInput(in, "in", 0);
  OskJobHandle job = CreateJob();
  // The missing binding is an ordinary error that leaves the job usable: the same job is finalized
  // below once its buffer is given.
  EXPECT_EQ(OskFinalizeBuffers(job, nullptr, 0), OSK_FAILURE);
  EXPECT_FALSE(job->buffers_finalized);
  OskFinalizeBufferInfo info{};
  info.node_handle = in;
  info.config.buffer_type = OSK_DEVICE_BUFFER;
  info.config.buffer_handle = Buffer(64 * 16 * 2);
  EXPECT_EQ(OskFinalizeBuffers(job, &info, 1), OSK_SUCCESS);
  EXPECT_TRUE(job->buffers_finalized);
  // The node of another graph is not the job's.
  OskFinalizeBufferInfo foreign = info;
  // Made after the job, so it is not among the job's transfers. Unlike an unbound transfer, an
  // unknown node is fatal.
  foreign.node_handle = Node({64, 16});
  EXPECT_DEATH(OskFinalizeBuffers(job, &foreign, 1), "Unable to find transfer node ");
  // A null array is accepted with a count of 0 but fatal with a count of 1.
  EXPECT_DEATH(OskFinalizeBuffers(job, nullptr, 1), "Check failed: f ");
}

TEST_F(JobTest, BoundSpanMustLieWithinTheDeviceBuffer) {
  OskNodeHandle in = Node({64, 16});
  AddInput(in, "in", 0);
  OskJobHandle job = CreateJob();
  // The node spans 16 rows of 128 bytes, 2048 in all, when the row stride is left at 0. Offset 2
  // would end at 2050 of 2048 bytes, while offset 1 in 2049 bytes just fits. A stride of 256
  // doubles the span to 4096. The last offset is 2^64 - 9: adding 2048 wraps round to 2039, which
  // a plain comparison of the sum with the size would let through.
  struct Case {
    uint64_t buffer_size;
    uint64_t offset;
    uint64_t row_stride;
    OskError expected;
  } cases[] = {
      {2048, 0, 0, OSK_SUCCESS},   {2048, 2, 0, OSK_INVALID_ARGUMENT},
      {2049, 1, 0, OSK_SUCCESS},   {2048, 0, 256, OSK_INVALID_ARGUMENT},
      {4096, 0, 256, OSK_SUCCESS}, {2048, ~0ull - 8, 0, OSK_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    // An earlier success leaves the transfer bound, which would hide that a refused buffer must
    // not bind it.
    job->transfers.begin()->second.bound = false;
    OskFinalizeBufferInfo info{};
    info.node_handle = in;
    info.config.buffer_type = OSK_DEVICE_BUFFER;
    info.config.buffer_handle = Buffer(c.buffer_size);
    info.config.offset = c.offset;
    info.config.strides[1] = c.row_stride;
    EXPECT_EQ(OskFinalizeBuffers(job, &info, 1), c.expected) << c.buffer_size << " " << c.offset;
    EXPECT_EQ(job->transfers.begin()->second.bound, c.expected == OSK_SUCCESS);
  }
  // Comes from the fourth case, 16 rows of 256 bytes in a buffer of 2048.
  EXPECT_TRUE(
      Logged("Transfer node in(__in) spans 4096 bytes from offset 0 of a device buffer "
             "of 2048 bytes",
             ANDROID_LOG_ERROR));
}

TEST_F(JobTest, TransferDescriptionPointsIntoTheBoundBuffer) {
  OskNodeHandle in = Node({640, 480, 1, 1});
  AddInput(in, "in", 0);
  OskJobHandle job = CreateJob();
  OskFinalizeBufferInfo info{};
  info.node_handle = in;
  info.config.buffer_type = OSK_DEVICE_BUFFER;
  // The extra 64 bytes make room for the offset, so the image ends exactly at the end of the
  // buffer.
  info.config.buffer_handle = Buffer(640 * 480 * 2 + 64);
  info.config.offset = 64;
  // The row stride is 640 * 2 = 1280. The plane stride is left at 0 and is worked out from the
  // rows: 1280 * 480 = 614400.
  const uint64_t strides[4] = {2, 1280, 0, 2};
  memcpy(info.config.strides, strides, sizeof(strides));
  ASSERT_EQ(OskFinalizeBuffers(job, &info, 1), OSK_SUCCESS);
  const hardware::BufferDescription desc =
      ParameterUtils::TransferNodeDescription(job->transfers.begin()->second);
  void* address = nullptr;
  // The description holds a host address, so the buffer is mapped here too; the comparison needs
  // both mappings to give the same address.
  ASSERT_GE(info.config.buffer_handle->Map(&address), 0);
  EXPECT_EQ(desc.memory_space_, hardware::BUFFER_MEMORY_SPACE_HOST);
  EXPECT_EQ(desc.base_address_, reinterpret_cast<uintptr_t>(address) + 64);
  EXPECT_EQ(desc.row_stride_in_bytes_, 1280);
  EXPECT_EQ(desc.plane_stride_in_bytes_, 614400);
  EXPECT_EQ(desc.numeric_type_, hardware::BUFFER_NUMERIC_TYPE_UINT);
}

// Adds a compiled application from a stored graph, whose first memory blob holds the scalar
// "__gain". The graph owns that blob, so params_ is valid until TearDown resets the graph.
class LateParameterTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    graph_->compiled_application = mapping::CompiledApplication::FromPipelineIr(
        LoadJobFixture("data_blob_cluster"), device_->ipu_desc());
    // Parameter values are written to and read from host memory, so it must exist before a test
    // sets any.
    ParameterUtils::AllocateDataBlobHostMemory(graph_->compiled_application.get());
    params_ = graph_->compiled_application->memory_blobs()[0]->ToDataBlob();
  }
  mapping::DataBlob* params_ = nullptr;
};

TEST_F(LateParameterTest, ScalarsSetEveryBlobAndClearTheLoadedFlag) {
  OskJobHandle job = CreateJob();
  EXPECT_FALSE(job->array_parameters_loaded);
  // Set by hand, since nothing is loaded here, to show which calls clear it: an empty list does
  // not, a changed scalar does.
  job->array_parameters_loaded = true;
  EXPECT_EQ(OskSetLateParameters(job, nullptr, 0), OSK_SUCCESS);
  EXPECT_TRUE(job->array_parameters_loaded);
  const int16_t gain = -12;
  OskParameterSetting setting = Vector("__gain", OSK_INT16, {}, &gain);
  EXPECT_EQ(OskSetLateParameters(job, &setting, 1), OSK_SUCCESS);
  EXPECT_FALSE(job->array_parameters_loaded);
  // Read through the graph's blob although it was set through the job: both work on the same
  // application.
  EXPECT_EQ(params_->GetParameter("__gain", 0), -12);
  // A name no blob holds changes nothing.
  setting.parameter_name = "__unknown";
  EXPECT_EQ(OskSetLateParameters(job, &setting, 1), OSK_SUCCESS);
}

TEST_F(LateParameterTest, ScalarRefusals) {
  OskJobHandle job = CreateJob();
  // The value would fit 16 bits; it is the 32-bit element type that is refused.
  const int32_t wide = 5;
  OskParameterSetting setting = Vector("__gain", OSK_INT32, {}, &wide);
  EXPECT_DEATH(OskSetLateParameters(job, &setting, 1), "type.element_type == OSK_INT16");
  // The largest int16_t value is accepted and one more is fatal, as is one less than the smallest,
  // -32768. With -1 as the STP the value reaches the blob without an STP being picked.
  ParameterUtils::SetScalarParameter(job, -1, "__gain", 32767);
  EXPECT_EQ(params_->GetParameter("__gain", 0), 32767);
  EXPECT_DEATH(ParameterUtils::SetScalarParameter(job, -1, "__gain", 32768),
               "value <= std::numeric_limits<int16_t>::max\\(\\).*Param: __gain, value: 32768");
  EXPECT_DEATH(ParameterUtils::SetScalarParameter(job, -1, "__gain", -32769), "value >= ");
  // The blob belongs to STP 1, so this call changes it, while the same call for STP 2 finds no
  // blob and leaves the 7 in place.
  ParameterUtils::SetScalarParameter(job, 1, "__gain", 7);
  EXPECT_EQ(params_->GetParameter("__gain", 0), 7);
  ParameterUtils::SetScalarParameter(job, 2, "__gain", 9);  // No blob on STP 2.
  EXPECT_EQ(params_->GetParameter("__gain", 0), 7);
  OskParameterSetting with_node = setting;
  // The setting still has the refused 32-bit type, yet the expected message names the node, so the
  // node must be tested before the type.
  with_node.node = nodes_.empty() ? Node({4, 4}) : nodes_[0];
  EXPECT_DEATH(OskSetLateParameters(job, &with_node, 1), "!param.node");
}

// Builds blobs by hand instead of loading a graph, so a test can choose element type, extents and
// kind of memory. Blobs must be added before CreateJob.
class LateVectorTest : public JobTest {
 protected:
  mapping::DataBlob* AddBlob(const std::string& name, int32_t type, std::vector<int32_t> extents,
                             int32_t memory_type = mapping::STP_SCALAR_CONSTANT_MEMORY) {
    Application()->AddDataBlob(NamedBlob(name, type, extents, memory_type));
    // The new blob is the last in the list; its address is kept so that tests can look at the
    // contents after an upload.
    mapping::DataBlob* blob = Application()->memory_blobs().back()->ToDataBlob();
    ParameterUtils::AllocateDataBlobHostMemory(Application());
    return blob;
  }
  static std::vector<uint16_t> Entries(const mapping::DataBlob* blob) {
    // Entries are 16 bits wide whatever the parameter's type, so the byte count is halved.
    // Negative values appear in two's complement: -1 reads as 0xffff.
    std::vector<uint16_t> values(blob->host_size_in_bytes() / 2);
    memcpy(values.data(), blob->host_address(), values.size() * 2);
    return values;
  }
};

TEST_F(LateVectorTest, TypeMismatchIsReported) {
  AddBlob("lut", DATA_TYPE_INT8, {10});
  OskJobHandle job = CreateJob();
  const int16_t values[10] = {};
  // A wrong element type in a vector is returned as an error, whereas a scalar of the wrong type
  // is fatal.
  EXPECT_EQ(ParameterUtils::UploadVectorParameter(job, Vector("lut", OSK_INT16, {10}, values)),
            OSK_PARAMETER_MISMATCH);
  EXPECT_TRUE(
      Logged("Late bound parameter type doesn't match program type: lut, program type "
             "int8, parameter type int16",
             ANDROID_LOG_ERROR));
}

TEST_F(LateVectorTest, ValuesWidenToTheMemoryEntries) {
  mapping::DataBlob* blob = AddBlob("lut", DATA_TYPE_INT8, {10});
  OskJobHandle job = CreateJob();
  job->vector_images_current = true;
  const int8_t values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // holds throughout the call.
  EXPECT_EQ(
      OskSetLateParameters(
          job, std::vector<OskParameterSetting>{Vector("lut", OSK_INT8, {10}, values)}.data(), 1),
      OSK_SUCCESS);
  // Ten int8 values take two bytes each in the blob, 20 in all.
  ASSERT_EQ(blob->host_size_in_bytes(), 20);
  EXPECT_EQ(Entries(blob), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Twelve values fill the ten entries; scalar constant memory leaves the
  // vector images as they were.
  OskParameterSetting longer = Vector("lut", OSK_INT8, {12}, values + 2);
  EXPECT_EQ(ParameterUtils::UploadVectorParameter(job, longer), OSK_SUCCESS);
  EXPECT_EQ(Entries(blob), (std::vector<uint16_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(job->vector_images_current);
}

TEST_F(LateVectorTest, ShortVectorKeepsTheBlobAtFullSize) {
  mapping::DataBlob* blob = AddBlob("coeffs", DATA_TYPE_INT16, {8}, mapping::STP_VECTOR_MEMORY);
  OskJobHandle job = CreateJob();
  job->vector_images_current = true;
  const int16_t all[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  ASSERT_EQ(ParameterUtils::UploadVectorParameter(job, Vector("coeffs", OSK_INT16, {8}, all)),
            OSK_SUCCESS);
  // An upload to vector memory makes the vector images out of date, unlike one to scalar constant
  // memory.
  EXPECT_FALSE(job->vector_images_current);
  // Three values replace the first three entries; 13 to 17 remain from the first upload and the
  // blob keeps its 16 bytes.
  const int16_t head[3] = {-1, -2, -3};
  ASSERT_EQ(ParameterUtils::UploadVectorParameter(job, Vector("coeffs", OSK_INT16, {3}, head)),
            OSK_SUCCESS);
  ASSERT_EQ(blob->host_size_in_bytes(), 16);
  EXPECT_EQ(Entries(blob), (std::vector<uint16_t>{0xffff, 0xfffe, 0xfffd, 13, 14, 15, 16, 17}));
}

TEST_F(LateVectorTest, DimensionsMustMatchTheBlob) {
  // Trailing extents of 1 do not count, so {4, 4} matches {4, 4, 1}, but it does not match {4, 4,
  // 2}.
  AddBlob("flat", DATA_TYPE_INT16, {4, 4, 1});
  AddBlob("deep", DATA_TYPE_INT16, {4, 4, 2});
  OskJobHandle job = CreateJob();
  int16_t values[16];
  for (int i = 0; i < 16; ++i) values[i] = static_cast<int16_t>(i);
  EXPECT_EQ(ParameterUtils::UploadVectorParameter(job, Vector("flat", OSK_INT16, {4, 4}, values)),
            OSK_SUCCESS);
  EXPECT_DEATH(
      ParameterUtils::UploadVectorParameter(job, Vector("deep", OSK_INT16, {4, 4}, values)),
      "parameter_dimensions == blob_dimensions.* for deep");
  // An unknown name is fatal for a vector, while OskSetLateParameters accepts one for a scalar and
  // changes nothing.
  EXPECT_DEATH(
      ParameterUtils::UploadVectorParameter(job, Vector("nowhere", OSK_INT16, {4}, values)),
      "Parameter not found in application blobs: nowhere");
}

TEST_F(LateVectorTest, VectorOverTheDmaLimitsIsRefused) {
  // The blob has the same 65 planes as the setting, so the dimensions agree and the DMA limit is
  // what refuses it.
  AddBlob("planes", DATA_TYPE_INT16, {1, 1, 65});
  OskJobHandle job = CreateJob();
  job->array_parameters_loaded = true;
  std::vector<int16_t> values(65);
  // The test rests on this limit: 65 planes is one too many. With a higher limit the vector would
  // no longer be over it.
  ASSERT_EQ(device_->ipu_desc().dma_desc.max_planes, 64);
  OskParameterSetting setting = Vector("planes", OSK_INT16, {1, 1, 65}, values.data());
  EXPECT_EQ(OskSetLateParameters(job, &setting, 1), OSK_PARAMETER_MISMATCH);
  EXPECT_TRUE(Logged("Osk Parameter Setting: planes does not satisfy dma hardware restrictions.",
                     ANDROID_LOG_ERROR));
  // A refused setting leaves the flag set.
  EXPECT_TRUE(job->array_parameters_loaded);
}

}  // namespace
