// Unstriped launches on the fake IPU driver: the order of the driver
// commands, the wait budget, the loop-count flag, wait failures and the
// launch after them, and the asynchronous entry.
#include "host_sw/api/job_execution.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "compiler/mapping/data_blob.h"
#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/lib/ion/ion.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/debug.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/striped_graph.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/profile_reader.h"
#include "host_sw/api/testing/recording_ion.h"
#include "host_sw/api/testing/stp_data_blob.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "util/testing/scratch_dir.h"

DECLARE_string(performance_monitor_config);

namespace {

using namespace mosaro_driver;  // NOLINT: the driver commands under test.
using hardware::testing::Logged;
using osk_testing::CountLogged;

using osk_testing::Shape;

// The launch events (kinds 2 to 5 and 30) written to the profile while
// `run` ran, as "kind label description".
template <typename Run>
std::vector<std::string> LaunchEvents(Run run) {
  std::vector<std::string> events;
  for (const osk_testing::ProfileEvent& e : osk_testing::ProfileEventsWhile(run)) {
    const int kind = e.mosaro.type();
    if ((kind >= 2 && kind <= 5) || kind == 30) {
      events.push_back(std::to_string(kind) + " " + e.mosaro.log_info() + " " + e.description);
    }
  }
  return events;
}

class JobExecutionTest : public osk_testing::AcquiredDeviceTest {
 protected:
  void SetUp() override {
    AcquiredDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    graph_ = std::make_unique<OskCompiledGraph>("exec_graph");
    graph_->device = device_;
    graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(1);
    std::string program(32, '\0');
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i);
    graph_->AddStpProgram(1, StpProgram{"prog", 1, program});
    LinebufferConfig lb;
    graph_->linebuffer_configurations[LinebufferIdentifier{0, 0}] = lb;
    AddTransfer(in_ = Node(OSK_MEMORY_READ), "in", 0, true);
    AddTransfer(out_ = Node(OSK_MEMORY_WRITE), "out", 1, false);
  }
  void TearDown() override {
    if (job_ != nullptr) OskDeleteJob(job_);
    for (OskDeviceBufferHandle buffer : buffers_) OskDeleteDeviceBuffer(buffer);
    graph_.reset();
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
    FLAGS_job_execute_loop_count = 1;
    AcquiredDeviceTest::TearDown();
  }

  OskNodeHandle Node(OskParameterUse use) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = Shape({64, 8, 1, 1});
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    return node;
  }

  void AddTransfer(OskNodeHandle node, const std::string& name, int32_t channel, bool input) {
    GraphTransferNode& entry = graph_->transfer_nodes[node];
    entry.pipeline_node_name = "__" + name;
    entry.parameter_name = name;
    entry.parameter_type = node->parameter_type();
    entry.storage = node->storage();
    entry.source_terminal = input ? DMA_CHANNEL_TERMINAL_DRAM : DMA_CHANNEL_TERMINAL_LBP;
    entry.destination_terminal = input ? DMA_CHANNEL_TERMINAL_LBP : DMA_CHANNEL_TERMINAL_DRAM;
    DmaChannelInfo info;
    info.channel_id = channel;
    info.image_region = base::ImageRegion(0, 63, 0, 7);
    info.sheet_size = {64, 4};
    info.stripe_height = 4;
    info.noc_outstanding = device_->ipu_desc().dma_desc.max_noc_outstanding;
    info.retry_interval = 1;
    if (input) {
      entry.AddInputChannel(info);
    } else {
      entry.AddOutputChannel(info);
    }
  }

  OskJobHandle FinalizedJob() {
    EXPECT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
    OskFinalizeBufferInfo infos[2] = {};
    std::vector<OskNodeHandle> nodes;
    for (const auto& entry : graph_->transfer_nodes) nodes.push_back(entry.first);
    const int count = static_cast<int>(nodes.size());
    for (int i = 0; i < count; ++i) {
      infos[i].node_handle = nodes[i];
      infos[i].config.buffer_type = OSK_DEVICE_BUFFER;
      OskDeviceBufferHandle buffer = nullptr;
      EXPECT_EQ(OskCreateDeviceBufferSimple(64 * 8 * 2, 0, &buffer), OSK_SUCCESS);
      buffers_.push_back(buffer);
      infos[i].config.buffer_handle = buffer;
      const uint64_t strides[4] = {2, 128, 0, 2};
      memcpy(infos[i].config.strides, strides, sizeof(strides));
    }
    EXPECT_EQ(OskFinalizeBuffers(job_, infos, count), OSK_SUCCESS);
    return job_;
  }

  // The position of the first journal entry of `command` at or after `from`.
  size_t Find(const std::vector<platform::FakeMosaro::JournalEntry>& journal, unsigned long command,
              size_t from = 0) {
    for (size_t i = from; i < journal.size(); ++i) {
      if (journal[i].command == command) return i;
    }
    return journal.size();
  }

  int64_t WaitBudget(const platform::FakeMosaro::JournalEntry& entry) {
    int64_t budget = 0;
    EXPECT_GE(entry.record.size(), 16u);
    memcpy(&budget, entry.record.data() + 8, sizeof(budget));
    return budget;
  }

  std::unique_ptr<OskCompiledGraph> graph_;
  OskJobHandle job_ = nullptr;
  OskNodeHandle in_ = nullptr;
  OskNodeHandle out_ = nullptr;
  std::vector<OskNodeHandle> nodes_;
  std::vector<OskDeviceBufferHandle> buffers_;
};

TEST_F(JobExecutionTest, UnstripedLaunchRunsTheCommandsInOrder) {
  OskJobHandle job = FinalizedJob();
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  const auto journal = fake_.Journal();
  const size_t idle = Find(journal, MO_WAIT_FOR_ALL_PROCESSORS_IDLE);
  const size_t lb = Find(journal, MO_SETUP_LINE_BUFFER, idle);
  const size_t reset = Find(journal, MO_RESET_ALL_PROCESSORS, lb);
  const size_t upload = Find(journal, MO_SETUP_DMA_TRANSFER, reset);
  const size_t upload_wait = Find(journal, MO_WAIT_FOR_INTERRUPT, upload);
  const size_t channels = Find(journal, MO_SETUP_DMA_TRANSFER, upload_wait);
  const size_t bind = Find(journal, MO_BIND_STP_INTERRUPT, channels);
  const size_t start_dma = Find(journal, MO_START_DMA_TRANSFER, bind);
  const size_t start = Find(journal, MO_START_PROCESSOR, start_dma);
  const size_t wait = Find(journal, MO_WAIT_FOR_INTERRUPT, start);
  const size_t unbind = Find(journal, MO_UNBIND_STP_INTERRUPT, wait);
  ASSERT_LT(unbind, journal.size());
  EXPECT_EQ(WaitBudget(journal[wait]), 1000000000);
  // One completion wait: nothing waits again after the first.
  EXPECT_EQ(Find(journal, MO_WAIT_FOR_INTERRUPT, wait + 1), journal.size());
  EXPECT_EQ(device_->configured_job(), nullptr);
  EXPECT_EQ(job->queue_state, OskJob::NOT_LOADED);

  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJobWithTimeout(job, 2000000000), OSK_SUCCESS);
  const auto again = fake_.Journal();
  const size_t last_wait = Find(again, MO_WAIT_FOR_INTERRUPT, Find(again, MO_START_PROCESSOR));
  ASSERT_LT(last_wait, again.size());
  EXPECT_EQ(WaitBudget(again[last_wait]), 2000000000);
}

// The input channels' records for an image bound with `row_stride` bytes
// between rows, moved by one channel or by two (one per half of the width):
// rows as far apart as the image's, the right half from its first byte, and
// lengths from the first byte to the last one the channel reads.
TEST_F(JobExecutionTest, ChannelsKeepTheRowStrideOfTheBoundImage) {
  const struct {
    int64_t row_stride;
    bool halves;
    int64_t length;  // Of each input channel.
  } cases[] = {
      {128, false, 1024},
      {192, false, 7 * 192 + 128},
      {128, true, 7 * 128 + 64},
      {192, true, 7 * 192 + 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row_stride << (c.halves ? " halves" : " whole"));
    GraphTransferNode& in = graph_->transfer_nodes[in_];
    in = GraphTransferNode();
    AddTransfer(in_, "in", 0, true);
    if (c.halves) {
      in.dma_channel.clear();
      for (int half = 0; half < 2; ++half) {
        DmaChannelInfo info;
        info.channel_id = 2 * half;
        info.image_region = base::ImageRegion(32 * half, 32 * half + 31, 0, 7);
        info.image_offset = {32 * half, 0};
        info.sheet_size = {32, 4};
        info.stripe_height = 4;
        info.noc_outstanding = device_->ipu_desc().dma_desc.max_noc_outstanding;
        info.retry_interval = 1;
        in.AddInputChannel(info);
      }
    }
    ASSERT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
    OskFinalizeBufferInfo infos[2] = {};
    int i = 0;
    for (OskNodeHandle node : {in_, out_}) {
      const int64_t row = node == in_ ? c.row_stride : 128;
      OskDeviceBufferHandle buffer = nullptr;
      ASSERT_EQ(OskCreateDeviceBufferSimple(row * 8, 0, &buffer), OSK_SUCCESS);
      buffers_.push_back(buffer);
      infos[i].node_handle = node;
      infos[i].config.buffer_type = OSK_DEVICE_BUFFER;
      infos[i].config.buffer_handle = buffer;
      const uint64_t strides[4] = {2, static_cast<uint64_t>(row), 0, 2};
      memcpy(infos[i].config.strides, strides, sizeof(strides));
      ++i;
    }
    ASSERT_EQ(OskFinalizeBuffers(job_, infos, 2), OSK_SUCCESS);
    fake_.ClearJournal();
    ASSERT_EQ(OskExecuteJob(job_), OSK_SUCCESS);
    std::map<int32_t, DmaTransferV1> inputs;
    for (const auto& e : fake_.JournalOf(MO_SETUP_DMA_TRANSFER)) {
      DmaTransferV1 t;
      if (e.record.size() != sizeof(t)) continue;
      memcpy(&t, e.record.data(), sizeof(t));
      if (t.transfer_type == DMA_DRAM_TO_LBP) inputs[t.channel_id] = t;
    }
    ASSERT_EQ(inputs.size(), c.halves ? 2u : 1u);
    for (const auto& [channel, t] : inputs) {
      SCOPED_TRACE(channel);
      EXPECT_EQ(t.image.row_stride, c.row_stride);
      EXPECT_EQ(t.image.width, c.halves ? 32 : 64);
      EXPECT_EQ(t.source.dram.length, static_cast<uint64_t>(c.length));
    }
    if (c.halves) {
      const DramEndpoint& left = inputs.at(0).source.dram;
      const DramEndpoint& right = inputs.at(2).source.dram;
      ASSERT_EQ(left.kind, right.kind);
      const int64_t delta =
          left.kind == DRAM_SHARED_FD
              ? right.u.shared.share_offset_bytes - left.u.shared.share_offset_bytes
              : static_cast<int64_t>(right.u.host_address - left.u.host_address);
      EXPECT_EQ(delta, 64);
    }
    OskDeleteJob(job_);
    job_ = nullptr;
  }
}

// The blend cluster's application: scalar constants, a partitioned table
// and a block of constants (an 8-bit table among them). Its parameters
// reach the STP after the program: the scalar run by a register write, the
// vector image by one DMA and its wait, all before the transfers' channels
// are set up.
TEST_F(JobExecutionTest, BlendGraphUploadsItsParametersBeforeTheChannels) {
  std::ifstream in(std::string(JOB_EXECUTION_FIXTURE_DIR) + "/data_blob_cluster.pb",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  pipeline_ir::PipelineIr ir;
  ASSERT_TRUE(ir.ParseFromString(bytes.str()));
  graph_->compiled_application =
      mapping::CompiledApplication::FromPipelineIr(ir, device_->ipu_desc());
  ParameterUtils::AllocateDataBlobHostMemory(graph_->compiled_application.get());
  OskJobHandle job = FinalizedJob();
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  const auto journal = fake_.Journal();
  const size_t lb = Find(journal, MO_SETUP_LINE_BUFFER);
  const size_t reset = Find(journal, MO_RESET_ALL_PROCESSORS, lb);
  const size_t program = Find(journal, MO_SETUP_DMA_TRANSFER, reset);
  const size_t program_wait = Find(journal, MO_WAIT_FOR_INTERRUPT, program);
  // The vector image's DMA starts first; the scalars are written while it
  // runs.
  const size_t vectors = Find(journal, MO_SETUP_DMA_TRANSFER, program_wait);
  const size_t scalars = Find(journal, MO_WRITE_STP_MEMORY, vectors);
  const size_t vector_wait = Find(journal, MO_WAIT_FOR_INTERRUPT, scalars);
  const size_t channels = Find(journal, MO_SETUP_DMA_TRANSFER, vector_wait);
  const size_t start = Find(journal, MO_START_PROCESSOR, channels);
  const size_t wait = Find(journal, MO_WAIT_FOR_INTERRUPT, start);
  ASSERT_LT(wait, journal.size());
  EXPECT_EQ(WaitBudget(journal[wait]), 1000000000);
  EXPECT_EQ(fake_.JournalOf(MO_WRITE_STP_MEMORY).size(), 1u);
  // Vector memory moves only once for the job; the next launch sends the
  // scalars again but no vector image.
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_EQ(fake_.JournalOf(MO_WRITE_STP_MEMORY).size(), 1u);
  size_t stp_dmas = 0;
  for (const auto& e : fake_.JournalOf(MO_SETUP_DMA_TRANSFER)) {
    DmaTransferV1 t;
    if (e.record.size() == sizeof(t)) {
      memcpy(&t, e.record.data(), sizeof(t));
      if (t.transfer_type == DMA_DRAM_TO_STP) ++stp_dmas;
    }
  }
  EXPECT_EQ(stp_dmas, 1u);  // The program only.
}

TEST_F(JobExecutionTest, UnfinalisedJobTouchesNothing) {
  ASSERT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
  fake_.ClearJournal();
  EXPECT_EQ(OskExecuteJob(job_), OSK_FAILURE);
  EXPECT_TRUE(fake_.Journal().empty());
}

TEST_F(JobExecutionTest, LoopCountZeroRunsNothing) {
  OskJobHandle job = FinalizedJob();
  FLAGS_job_execute_loop_count = 0;
  fake_.ClearJournal();
  EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_TRUE(fake_.JournalOf(MO_START_PROCESSOR).empty());
  // The output's buffer counts as written by the IPU.
  EXPECT_TRUE(job->transfers.at(out_).late_buffer.buffer_handle->IsOnDevice(false));
  EXPECT_EQ(OskExecuteJobAsync(job), OSK_SUCCESS);
  EXPECT_EQ(OskWaitForJobQueueEmpty(device_), OSK_SUCCESS);
  EXPECT_TRUE(fake_.JournalOf(MO_START_PROCESSOR).empty());
  FLAGS_job_execute_loop_count = 2;
  EXPECT_DEATH(OskExecuteJobAsync(job), "1 == FLAGS_job_execute_loop_count");
}

TEST_F(JobExecutionTest, WaitFailuresAndTheLaunchAfterThem) {
  struct Case {
    int err;
    OskError status;
  };
  const Case cases[] = {{ETIMEDOUT, OSK_TIMEOUT},
                        {ECANCELED, OSK_CANCELLED},
                        {ENOTRECOVERABLE, OSK_FAILURE},
                        {EIO, OSK_FAILURE}};
  // Programs by register writes: the completion wait is the launch's only one.
  graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
  OskJobHandle job = FinalizedJob();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    fake_.FailNext(MO_WAIT_FOR_INTERRUPT, c.err);
    fake_.ClearJournal();
    EXPECT_EQ(OskExecuteJob(job), c.status);
    // The failed launch left nothing bound and nothing configured; both
    // channels were reset, so the unfinished output's channel can be
    // attached again.
    EXPECT_EQ(fake_.JournalOf(MO_RESET_DMA_CHANNEL).size(), 2u);
    EXPECT_EQ(device_->configured_job(), nullptr);
    EXPECT_EQ(job->enqueued_jobs_count_, 0);
    EXPECT_EQ(job->queue_state, OskJob::NOT_LOADED);
    fake_.ClearJournal();
    EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
    EXPECT_EQ(fake_.JournalOf(MO_SETUP_PROCESSOR).size(), 1u);
  }
}

TEST_F(JobExecutionTest, AsynchronousLaunchReportsThroughTheQueue) {
  OskJobHandle job = FinalizedJob();
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJobAsync(job), OSK_SUCCESS);
  EXPECT_EQ(OskWaitForJobQueueEmpty(device_), OSK_SUCCESS);
  EXPECT_EQ(fake_.JournalOf(MO_START_PROCESSOR).size(), 1u);
}

// A queued launch that times out reports 5 through the queue, with the time-out
// it was given as the wait's budget.
TEST_F(JobExecutionTest, FailedAsynchronousLaunchReportsItsStatus) {
  graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
  OskJobHandle job = FinalizedJob();
  fake_.FailNext(MO_WAIT_FOR_INTERRUPT, ETIMEDOUT);
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJobAsyncWithTimeout(job, 300000000), OSK_SUCCESS);
  EXPECT_EQ(OskWaitForJobQueueEmpty(device_), OSK_TIMEOUT);
  const auto waits = fake_.JournalOf(MO_WAIT_FOR_INTERRUPT);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(WaitBudget(waits[0]), 300000000);
  EXPECT_EQ(device_->configured_job(), nullptr);
}

// A program stopped at a debug point: the graph's description for the
// interrupt's code is printed, the launch resumes the program once and still
// completes, keeping the DMA completions that came in the same wait. A code
// without a description prints nothing.
TEST_F(JobExecutionTest, ScriptedStpStopIsPrintedResumedAndTheLaunchCompletes) {
  graph_->stp_debug_descriptions[1][7] = StpDebugDescription{16, {"\"v=\"", "sconst4"}};
  OskJobHandle job = FinalizedJob();
  const struct {
    uint16_t code;
    const char* printed;
  } cases[] = {{7, "v=beef\n"}, {9, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    size_t size = 0;
    uint8_t* scalar_constants = fake_.StpMemory(1, 2, &size);
    ASSERT_GE(size, 10u);
    const uint16_t value = 0xbeef;
    memcpy(scalar_constants + 8, &value, sizeof(value));
    fake_.ScriptStpInterrupt(1, c.code);
    fake_.ClearJournal();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(OskExecuteJobWithTimeout(job, 2000000000), OSK_SUCCESS);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(fake_.JournalOf(MO_RESUME_PROCESSOR).size(), 1u);
    EXPECT_EQ(fake_.JournalOf(MO_START_PROCESSOR).size(), 1u);
  }
  EXPECT_TRUE(graph_->stp_debug_descriptions[1].count(9));
}

TEST_F(JobExecutionTest, FailedInterruptBindingFailsTheLaunch) {
  graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
  OskJobHandle job = FinalizedJob();
  fake_.FailNext(MO_BIND_STP_INTERRUPT, EIO);
  fake_.ClearJournal();
  EXPECT_EQ(OskExecuteJob(job), OSK_FAILURE);
  EXPECT_TRUE(fake_.JournalOf(MO_START_PROCESSOR).empty());
  EXPECT_EQ(device_->configured_job(), nullptr);
  EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
}

TEST_F(JobExecutionTest, TimingLinesByLevel) {
  OskJobHandle job = FinalizedJob();
  FLAGS_runtime_timing_info_log_level = 1;
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_TRUE(Logged("Overall Linebuffer Configuration time (us): "));
  EXPECT_TRUE(Logged("Overall Dma Configuration time (us): "));
  EXPECT_TRUE(Logged("Overall Stp Configuration time (us): "));
  EXPECT_TRUE(Logged("Overall Interrupt Configuration time (us): "));
  EXPECT_FALSE(Logged("Wait for idle time (us): "));
  android_log::Clear();
  FLAGS_runtime_timing_info_log_level = 2;
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_TRUE(Logged("Lbp Id: 0 Lb Id: 0 Configuration time (us): "));
  EXPECT_TRUE(Logged("Stp Id: 1 Program Configuration time (us): "));
  EXPECT_TRUE(Logged("No STP parameters uploaded!"));
  EXPECT_TRUE(Logged("WaitForInterrupts time: "));
  FLAGS_runtime_timing_info_log_level = 0;
}

// What the configuration logs at each verbosity: the programs at the job's
// first stripe (2), the host buffer and each channel (3), and the image
// offset a channel's start moves by (1). The input's right half starts 32
// elements of 2 bytes into the bound image.
TEST_F(JobExecutionTest, ConfigurationLinesByVerbosity) {
  GraphTransferNode& in = graph_->transfer_nodes[in_];
  in.dma_channel.clear();
  for (int half = 0; half < 2; ++half) {
    DmaChannelInfo info;
    info.channel_id = 2 * half;
    info.image_region = base::ImageRegion(32 * half, 32 * half + 31, 0, 7);
    info.image_offset = {32 * half, 0};
    info.sheet_size = {32, 4};
    info.stripe_height = 4;
    info.noc_outstanding = device_->ipu_desc().dma_desc.max_noc_outstanding;
    info.retry_interval = 1;
    in.AddInputChannel(info);
  }
  OskJobHandle job = FinalizedJob();
  const int32_t previous = base_logging::VerboseLevel();
  const std::string program = "For Job ID: ";
  const std::string host = "Source buffer on host: ";
  const std::string channel = " DMA(pool: 0, ch: ";
  const std::string adjust =
      "Adjusting image offset by (32, 0), , base address diff 64 for  src: DRAM dst: LBP";
  const struct {
    int32_t verbosity;
    int programs, hosts, channels, adjusts;
  } cases[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {2, 1, 0, 0, 1}, {3, 1, 2, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    base_logging::SetVerboseLevel(c.verbosity);
    android_log::Clear();
    ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
    EXPECT_EQ(CountLogged(program), c.programs);
    EXPECT_EQ(CountLogged(host), c.hosts);
    EXPECT_EQ(CountLogged(channel), c.channels);
    EXPECT_EQ(CountLogged(adjust), c.adjusts);
  }
  base_logging::SetVerboseLevel(previous);
  EXPECT_TRUE(Logged("Program Name: progand Graph name: exec_graph"));
  EXPECT_TRUE(Logged(" image offset: 0:0 "));
}

TEST_F(JobExecutionTest, JobWithoutLineBuffersSaysSo) {
  // Transfers into line buffers need them; this job has neither.
  graph_->linebuffer_configurations.clear();
  graph_->transfer_nodes.clear();
  OskJobHandle job = FinalizedJob();
  FLAGS_runtime_timing_info_log_level = 2;
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_TRUE(Logged("No linebuffers were configured!"));
  FLAGS_runtime_timing_info_log_level = 0;
}

// A processor state that cannot be read fails the launch rather than
// deciding on an unfilled state.
TEST_F(JobExecutionTest, UnreadableProcessorStateFailsTheLaunch) {
  graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
  OskJobHandle job = FinalizedJob();
  fake_.FailNext(MO_GET_PROGRAM_STATE, EIO);
  EXPECT_EQ(OskExecuteJob(job), OSK_FAILURE);
  EXPECT_TRUE(fake_.JournalOf(MO_START_PROCESSOR).empty());
  // Nothing was left configured: the next launch succeeds.
  EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
}

// An STP interrupt whose processor never reports itself stalled: the poll
// gives up with the wait's time-out (5); a state read that fails gives 1.
TEST_F(JobExecutionTest, StpInterruptPollIsBoundedAndChecked) {
  OskJobHandle job = FinalizedJob();
  const common::hardware::InterruptDescription& desc = device_->ipu_desc().interrupt_desc;
  const struct {
    bool fail_read;
    OskError status;
  } cases[] = {{false, OSK_TIMEOUT}, {true, OSK_FAILURE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_read);
    // The processor was never started: enabled nor stalled.
    job->enqueued_jobs_count_ = 1;
    fake_.RaiseInterrupt(static_cast<uint32_t>(desc.GetStpInterruptId(1)));
    if (c.fail_read) fake_.FailNext(MO_GET_PROGRAM_STATE, EIO);
    fake_.ClearJournal();
    EXPECT_EQ(job_execution::WaitForInterrupts(job, absl::Milliseconds(50)), c.status);
    EXPECT_TRUE(fake_.JournalOf(MO_RESUME_PROCESSOR).empty());
    EXPECT_EQ(job->enqueued_jobs_count_, 0);
  }
}

// A MIPI input stream that reports an overflow ends the wait with 8.
TEST_F(JobExecutionTest, MipiInputOverflowEndsTheWait) {
  graph_->transfer_nodes.clear();
  OskJobHandle job = FinalizedJob();
  const common::hardware::InterruptDescription& desc = device_->ipu_desc().interrupt_desc;
  ASSERT_NE(desc.mipi_input_interrupt_base, 0);
  job->has_mipi_input = true;
  job->wait_config = osk_hal::WaitInterrupts();
  job->wait_config.set_interrupt_description(&desc);
  job->wait_config.AddWaitMipiInputInterrupt(0);
  job->wait_config.set_initialized();
  job->enqueued_jobs_count_ = 1;
  fake_.RaiseInterrupt(static_cast<uint32_t>(desc.GetMipiInputInterruptId(0)), -5);
  EXPECT_EQ(job_execution::WaitForInterrupts(job, absl::Seconds(1)), OSK_OVERFLOW);
  EXPECT_TRUE(Logged("Mipi Input Stream Overflow; interrupt id: " +
                         std::to_string(desc.GetMipiInputInterruptId(0)),
                     ANDROID_LOG_ERROR));
  EXPECT_EQ(job->enqueued_jobs_count_, 0);
}

// A launch's configuration, execution and whole-launch events carry the
// job's phase name; the launch event carries the phase current at its end.
// A failed launch records no whole-launch event.
TEST_F(JobExecutionTest, ProfilerEventsOfALaunch) {
  // Programs by register writes: the completion wait is the launch's only one.
  graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
  OskProfilerSetPhaseName("preview");
  OskJobHandle job = FinalizedJob();
  OskProfilerSetPhaseName("later");
  EXPECT_EQ(LaunchEvents([&] { ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS); }),
            (std::vector<std::string>{"3 IPU configuration preview", "4 IPU execution preview",
                                      "2 Execute Job preview", "30  later"}));
  fake_.FailNext(MO_WAIT_FOR_INTERRUPT, ETIMEDOUT);
  EXPECT_EQ(LaunchEvents([&] { ASSERT_EQ(OskExecuteJob(job), OSK_TIMEOUT); }),
            (std::vector<std::string>{"3 IPU configuration preview"}));
  OskProfilerSetPhaseName("");
}

// With a dump path, a launch writes each input's source image (header:
// width, height, frames, channels, type 4 for 16 bits unsigned); outputs are
// not written.
TEST_F(JobExecutionTest, DumpPathReceivesTheInputImages) {
  const util::ScratchDir scratch("job_execution_dump");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  OskJobHandle job = FinalizedJob();
  FLAGS_dump_path = dir;
  EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  FLAGS_dump_path = "";
  const std::string graph_dir = dir + "/exec_graph";
  std::ifstream in(graph_dir + "/in.tmp", std::ios::binary);
  int32_t header[5] = {};
  in.read(reinterpret_cast<char*>(header), sizeof(header));
  ASSERT_TRUE(in.good());
  EXPECT_EQ(std::vector<int32_t>(header, header + 5), (std::vector<int32_t>{64, 8, 1, 1, 4}));
  in.seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<int64_t>(in.tellg()), 20 + 64 * 8 * 2);
  EXPECT_FALSE(std::ifstream(graph_dir + "/out.tmp").good());
}

// A camera stream in and a stream out: both streams are configured with the
// channel that carries them, the output stream is enabled before the
// transfers start and disabled after the wait, the input stream for one
// frame after the programs start.
class MipiLaunchTest : public JobExecutionTest {
 protected:
  void SetUp() override {
    JobExecutionTest::SetUp();
    if (HasFatalFailure()) return;
    graph_->transfer_nodes.clear();
    graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
    camera_ = MipiNode(OSK_MIPI_READ, 43);
    AddTransfer(camera_, "camera", 4, true);
    GraphTransferNode& in = graph_->transfer_nodes.at(camera_);
    in.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
    in.SetMipiStreamInfo(Stream(2, 44));
    display_ = MipiNode(OSK_MIPI_WRITE, 30);
    AddTransfer(display_, "display", 5, false);
    GraphTransferNode& out = graph_->transfer_nodes.at(display_);
    out.destination_terminal = DMA_CHANNEL_TERMINAL_MIPI;
    out.SetMipiStreamInfo(Stream(1, 30));
  }

  OskNodeHandle MipiNode(OskParameterUse use, int32_t data_type, bool raw10 = false) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    if (raw10) {
      info.storage.element_type = OSK_UINT10;
      info.storage.layout = OSK_LAYOUT_RASTER_RAW10;
      info.conversion = OSK_CONVERT_LOWBITS;
    }
    info.parameter_type.shape = Shape({64, 8, 1, 1});
    info.mipi_stream_id.virtual_channel_id = 3;
    info.mipi_stream_id.data_type = data_type;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    return node;
  }

  static MipiStreamInfo Stream(int32_t id, int32_t processor_data_type) {
    MipiStreamInfo stream;
    stream.stream_id = id;
    stream.image_width = 64;
    stream.image_height = 8;
    stream.processor_data_type = processor_data_type;
    stream.stripe_height = 4;
    stream.segment_start = 11;
    stream.segment_end = 12;
    stream.segment_words_per_row = 13;
    stream.segments_per_row = 14;
    return stream;
  }

  OskJobHandle StreamingJob() {
    EXPECT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
    OskFinalizeBufferInfo infos[2] = {};
    infos[0].node_handle = camera_;
    infos[1].node_handle = display_;
    for (OskFinalizeBufferInfo& info : infos) info.config.buffer_type = OSK_MIPI_BUFFER;
    EXPECT_EQ(OskFinalizeBuffers(job_, infos, 2), OSK_SUCCESS);
    return job_;
  }

  static std::vector<int32_t> Words(const platform::FakeMosaro::JournalEntry& entry, size_t n) {
    std::vector<int32_t> words(n);
    EXPECT_GE(entry.record.size(), n * 4);
    memcpy(words.data(), entry.record.data(), n * 4);
    return words;
  }

  OskNodeHandle camera_ = nullptr;
  OskNodeHandle display_ = nullptr;
};

TEST_F(MipiLaunchTest, StreamsAreConfiguredStartedAndStopped) {
  OskJobHandle job = StreamingJob();
  ASSERT_TRUE(job->has_mipi_input);
  ASSERT_TRUE(job->has_mipi_output);
  const common::hardware::InterruptDescription& desc = device_->ipu_desc().interrupt_desc;
  // No camera behind the fake: the streams' completions are raised here.
  fake_.RaiseInterrupt(static_cast<uint32_t>(desc.GetMipiInputInterruptId(2)));
  fake_.RaiseInterrupt(static_cast<uint32_t>(desc.GetMipiOutputInterruptId(1)));
  fake_.ClearJournal();
  FLAGS_runtime_timing_info_log_level = 2;
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  FLAGS_runtime_timing_info_log_level = 0;
  const auto journal = fake_.Journal();
  // Each stream's configuration is timed under its channel.
  EXPECT_TRUE(Logged("Mipi Dma Channel Id: 4 Configuration time (us): "));
  EXPECT_TRUE(Logged("Mipi Dma Channel Id: 5 Configuration time (us): "));

  const size_t in_setup = Find(journal, MO_SETUP_MIPI_IN_STREAM);
  const size_t out_setup = Find(journal, MO_SETUP_MIPI_OUT_STREAM);
  ASSERT_LT(in_setup, journal.size());
  ASSERT_LT(out_setup, journal.size());
  // Stream, virtual channel, the processor's data type, channel, width,
  // height, segment end, segments per row, stripe height, then the input's
  // segment start and words per row.
  EXPECT_EQ(Words(journal[in_setup], 11),
            (std::vector<int32_t>{2, 3, 44, 4, 64, 8, 12, 14, 4, 11, 13}));
  EXPECT_EQ(Words(journal[out_setup], 9), (std::vector<int32_t>{1, 3, 30, 5, 64, 8, 12, 14, 4}));

  const size_t out_enable = Find(journal, MO_ENABLE_MIPI_OUT_STREAMS);
  const size_t start = Find(journal, MO_START_PROCESSOR);
  const size_t in_enable = Find(journal, MO_ENABLE_MIPI_IN_STREAMS);
  const size_t wait = Find(journal, MO_WAIT_FOR_INTERRUPT, in_enable);
  const size_t out_disable = Find(journal, MO_DISABLE_MIPI_OUT_STREAMS);
  EXPECT_LT(out_enable, start);
  EXPECT_LT(start, in_enable);
  EXPECT_LT(wait, out_disable);
  ASSERT_LT(out_disable, journal.size());
  // Input stream 2 for one frame, into the line buffers (flag set).
  EXPECT_EQ(Words(journal[in_enable], 2), (std::vector<int32_t>{1 << 2, 1}));
  EXPECT_EQ(journal[in_enable].record[10], 1);
  EXPECT_EQ(Words(journal[out_enable], 2), (std::vector<int32_t>{1 << 1, 1}));
}

// A camera sending packed 10-bit pixels: its channel's description is
// turned flat (the layout recomputed for 10-bit components) and the launch
// goes through.
TEST_F(MipiLaunchTest, PackedCameraLaunches) {
  graph_->transfer_nodes.erase(display_);
  OskNodeHandle raw = MipiNode(OSK_MIPI_READ, 43, true);
  graph_->transfer_nodes[raw] = graph_->transfer_nodes.at(camera_);
  graph_->transfer_nodes[raw].storage = raw->storage();
  graph_->transfer_nodes.erase(camera_);
  camera_ = raw;
  EXPECT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
  OskFinalizeBufferInfo info = {};
  info.node_handle = camera_;
  info.config.buffer_type = OSK_MIPI_BUFFER;
  ASSERT_EQ(OskFinalizeBuffers(job_, &info, 1), OSK_SUCCESS);
  const common::hardware::InterruptDescription& desc = device_->ipu_desc().interrupt_desc;
  fake_.RaiseInterrupt(static_cast<uint32_t>(desc.GetMipiInputInterruptId(2)));
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job_), OSK_SUCCESS);
  bool found = false;
  for (const auto& e : fake_.JournalOf(MO_SETUP_DMA_TRANSFER)) {
    DmaTransferV1 t;
    if (e.record.size() != sizeof(t)) continue;
    memcpy(&t, e.record.data(), sizeof(t));
    if (t.channel_id != 4) continue;
    found = true;
    EXPECT_EQ(t.transfer_type, DMA_MIPI_TO_LBP);
    EXPECT_EQ(t.image.width, 64);
    EXPECT_EQ(t.image.bits_per_component, 10);
  }
  EXPECT_TRUE(found);
}

TEST_F(MipiLaunchTest, DataTypeBeyondTheCsiRangeIsRefused) {
  graph_->transfer_nodes.erase(display_);
  OskNodeHandle bad = MipiNode(OSK_MIPI_READ, 64);
  graph_->transfer_nodes[bad] = graph_->transfer_nodes.at(camera_);
  graph_->transfer_nodes.erase(camera_);
  camera_ = bad;
  EXPECT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
  OskFinalizeBufferInfo info = {};
  info.node_handle = camera_;
  info.config.buffer_type = OSK_MIPI_BUFFER;
  ASSERT_EQ(OskFinalizeBuffers(job_, &info, 1), OSK_SUCCESS);
  EXPECT_DEATH(OskExecuteJob(job_), "data_type <= MipiDataTypesCsi2::kMaxDataTypeValue");
}

TEST_F(JobExecutionTest, PhaseNameReachesLaterJobs) {
  EXPECT_EQ(OskProfilerSetPhaseName("preview"), OSK_SUCCESS);
  ASSERT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
  EXPECT_EQ(job_->phase_name, "preview");
  OskProfilerSetPhaseName("");
}

class StripedLaunchTest : public JobExecutionTest {
 protected:
  void SetUp() override {
    JobExecutionTest::SetUp();
    // Channels 2 and 3: channel 0 carries the program upload.
    graph_->transfer_nodes.clear();
    AddTransfer(in_, "in", 2, true);
    AddTransfer(out_, "out", 3, false);
    std::unique_ptr<mapping::DataBlob> blob =
        osk_testing::StpDataBlob("sym.data", "sym", common::software::DATA_TYPE_INT16, {1},
                                 mapping::STP_SCALAR_CONSTANT_MEMORY, {"sym"});
    symbol_blob_ = blob.get();
    graph_->compiled_application->AddDataBlob(std::move(blob));
    ParameterUtils::AllocateDataBlobHostMemory(graph_->compiled_application.get());
    for (int32_t i = 0; i < 3; ++i) {
      StripeConfiguration config;
      config.stripe_id = i;
      config.stp_symbols[1]["sym"] = 70000 + i;
      config.stp_symbols[1]["unheld"] = 5;
      config.linebuffer_configurations[LinebufferIdentifier{0, 0}] = LinebufferConfig();
      DmaChannelInfo channel = graph_->transfer_nodes[in_].dma_channel[0];
      channel.linebuffer_offset = {64 * i, 0};
      config.dma_channel_configurations[2] = channel;
      StripedGraph::ResolveLateBoundSymbols(*graph_->compiled_application, &config);
      graph_->stripe_configurations_.push_back(config);
    }
  }
  void TearDown() override {
    FLAGS_execute_first_stripe_only = false;
    JobExecutionTest::TearDown();
  }

  // The line-buffer x offsets of the transfers set up on `channel`, in order.
  std::vector<int32_t> LbOffsets(int32_t channel, bool input) {
    std::vector<int32_t> offsets;
    for (const auto& e : fake_.JournalOf(MO_SETUP_DMA_TRANSFER)) {
      DmaTransferV1 t;
      if (e.record.size() != sizeof(t)) continue;
      memcpy(&t, e.record.data(), sizeof(t));
      if (t.channel_id != channel) continue;
      offsets.push_back(input ? t.destination.lbp.offset_x : t.source.lbp.offset_x);
    }
    return offsets;
  }

  mapping::DataBlob* symbol_blob_ = nullptr;
};

TEST_F(StripedLaunchTest, EachStripeReachesTheDriver) {
  ASSERT_EQ(graph_->stripe_configurations_[0].late_bound_symbols[1].size(), 1u);
  OskJobHandle job = FinalizedJob();
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_EQ(LbOffsets(2, true), (std::vector<int32_t>{0, 64, 128}));
  // The stripes list no entry for the output channel: it keeps its values.
  EXPECT_EQ(LbOffsets(3, false), (std::vector<int32_t>{0, 0, 0}));
  // 70002 keeps its low 16 bits.
  EXPECT_EQ(symbol_blob_->GetParameter("sym", 0), static_cast<int16_t>(70002 & 0xFFFF));
  EXPECT_EQ(fake_.JournalOf(MO_START_PROCESSOR).size(), 3u);
  EXPECT_EQ(device_->configured_job(), nullptr);
  EXPECT_FALSE(job->vector_images_current);
}

TEST_F(StripedLaunchTest, LateBoundValueLandsInItsBlob) {
  StripedGraph::PatchJobForStripe(graph_->stripe_configurations_[0], &*FinalizedJob());
  EXPECT_EQ(symbol_blob_->GetParameter("sym", 0), 4464);
  EXPECT_FALSE(job_->array_parameters_loaded);
  EXPECT_FALSE(job_->linebuffers_loaded);
}

// A stored stripe may name a line buffer the job does not configure: the
// launch is refused before the stripe patches anything or a processor
// starts.
TEST_F(StripedLaunchTest, AStripesUnknownLineBufferIsRefused) {
  graph_->stripe_configurations_[0].linebuffer_configurations[LinebufferIdentifier{0, 5}] =
      LinebufferConfig();
  OskJobHandle job = FinalizedJob();
  const int16_t symbol = symbol_blob_->GetParameter("sym", 0);
  fake_.ClearJournal();
  EXPECT_EQ(OskExecuteJob(job), OSK_FAILURE);
  EXPECT_TRUE(Logged("job->linebuffer_configs().count(lb_id) > 0: stripe 0 names line buffer "));
  EXPECT_EQ(job->linebuffer_configurations.count(LinebufferIdentifier{0, 5}), 0u);
  EXPECT_EQ(symbol_blob_->GetParameter("sym", 0), symbol);
  EXPECT_TRUE(fake_.JournalOf(MO_START_PROCESSOR).empty());
  EXPECT_EQ(device_->configured_job(), nullptr);
}

TEST_F(StripedLaunchTest, FirstStripeOnly) {
  OskJobHandle job = FinalizedJob();
  FLAGS_execute_first_stripe_only = true;
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  EXPECT_EQ(fake_.JournalOf(MO_START_PROCESSOR).size(), 1u);
  EXPECT_EQ(LbOffsets(2, true), (std::vector<int32_t>{0}));
  EXPECT_FALSE(fake_.JournalOf(MO_UNBIND_STP_INTERRUPT).empty());
  EXPECT_TRUE(Logged("Executed first stripe only due to user specified option."));
}

// A failed striped launch leaves nothing configured: the next striped
// launch, here of another job of the graph, configures afresh.
TEST_F(StripedLaunchTest, FailedStripedLaunchThenAnotherJob) {
  graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(2);
  for (StripeConfiguration& config : graph_->stripe_configurations_) {
    config.late_bound_symbols.clear();
  }
  OskJobHandle first = FinalizedJob();
  fake_.FailNext(MO_WAIT_FOR_INTERRUPT, ETIMEDOUT);
  EXPECT_EQ(OskExecuteJob(first), OSK_TIMEOUT);
  EXPECT_EQ(device_->configured_job(), nullptr);
  job_ = nullptr;
  OskJobHandle second = FinalizedJob();
  EXPECT_EQ(OskExecuteJob(second), OSK_SUCCESS);
  OskDeleteJob(first);
}

TEST_F(StripedLaunchTest, ProfilerEventsPerStripe) {
  OskJobHandle job = FinalizedJob();
  const std::string wait = "4 Async IPU execution (may be greater than actual execution) ";
  // The load for striping, then per stripe its patch and its load; each
  // stripe's wait comes after the next stripe's patch.
  EXPECT_EQ(LaunchEvents([&] { ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS); }),
            (std::vector<std::string>{"3 IPU configuration ", "5 Patch Job for Stripe: 0 ",
                                      "3 IPU configuration ", "5 Patch Job for Stripe: 1 ", wait,
                                      "3 IPU configuration ", "5 Patch Job for Stripe: 2 ", wait,
                                      "3 IPU configuration ", wait, "2 Execute Job ", "30  "}));
}

// Also run in a process with register-write upload (see CMakeLists.txt).
TEST_F(StripedLaunchTest, DetailedTimingOfTheFirstLoadAndTheStripes) {
  OskJobHandle job = FinalizedJob();
  FLAGS_runtime_timing_info_log_level = 2;
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  FLAGS_runtime_timing_info_log_level = 0;
  int programs = 0, no_programs = 0, no_parameters = 0, interrupt_lines = 0;
  for (const auto& r : android_log::Records()) {
    if (r.text.find("Stp Id: 1 Program Configuration time (us): ") != std::string::npos) {
      ++programs;
    }
    if (r.text.find("No STP programs uploaded!") != std::string::npos) ++no_programs;
    if (r.text.find("No STP parameters uploaded!") != std::string::npos) ++no_parameters;
    if (r.text.find("Overall Interrupt Configuration time (us): ") != std::string::npos) {
      ++interrupt_lines;
    }
  }
  // The first load: the program and the interrupt binding; each of the
  // three stripe loads: no programs, no bindings.
  EXPECT_EQ(programs, 1);
  EXPECT_EQ(no_programs, 3);
  EXPECT_GE(no_parameters, 1);
  EXPECT_EQ(interrupt_lines, 1);
  EXPECT_TRUE(Logged("WaitForInterrupts time: "));
}

// The device's counter configuration walked after each stripe.
class PerformanceMonitorLaunchTest : public StripedLaunchTest {
 protected:
  void SetUp() override {
    path_config_ = "/tmp/job_execution_pmon_" + std::to_string(getpid()) + ".textproto";
    std::ofstream(path_config_) << "performance_monitor_config {\n"
                                   "  block: PERFORMANCE_MONITOR_DMA\n"
                                   "  mode: PERFORMANCE_MONITOR_INCREMENT\n"
                                   "  inc { sel: 3 }\n"
                                   "}\n"
                                   "performance_monitor_config {\n"
                                   "  block: PERFORMANCE_MONITOR_STP\n"
                                   "  mode: PERFORMANCE_MONITOR_INCREMENT\n"
                                   "  inc { sel: 1 }\n"
                                   "}\n";
    FLAGS_performance_monitor_config = path_config_;
    StripedLaunchTest::SetUp();
  }
  void TearDown() override {
    StripedLaunchTest::TearDown();
    FLAGS_performance_monitor_config = "";
    unlink(path_config_.c_str());
  }
  std::string path_config_;
};

TEST_F(PerformanceMonitorLaunchTest, ValuesPerStripeAndJob) {
  // Two stripes.
  graph_->stripe_configurations_.pop_back();
  OskJobHandle job = FinalizedJob();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  const auto& configs = device_->performance_monitor_configs();
  ASSERT_EQ(configs.performance_monitor_config_size(), 2);
  const auto& dma = configs.performance_monitor_config(0);
  const auto& stp = configs.performance_monitor_config(1);
  // No DMA cores recorded: core 0 only.
  ASSERT_EQ(dma.value_size(), 2);
  for (const auto& value : dma.value()) EXPECT_EQ(value.core_id(), 0);
  ASSERT_EQ(stp.value_size(), 2);  // One used STP, two stripes.
  EXPECT_EQ(stp.value(0).core_id(), 1);
  EXPECT_EQ(stp.value(0).stripe_id(), 0);
  EXPECT_EQ(stp.value(1).stripe_id(), 1);
  EXPECT_EQ(stp.value(0).job_id(), stp.value(1).job_id());
  const int32_t first_job = stp.value(0).job_id();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  ASSERT_EQ(stp.value_size(), 4);
  EXPECT_EQ(stp.value(2).stripe_id(), 0);
  EXPECT_EQ(stp.value(2).job_id(), first_job + 1);
}

}  // namespace
