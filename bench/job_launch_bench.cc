// One launch of a job (line buffer, STP program by DMA, one input and one
// output transfer; unstriped, or in 1 or 3 stripes) on the fake IPU driver, against replaying
// the driver commands that launch issued, in order, straight to the fake.
// The difference is the host API's own work per launch: configuration
// steps, channel records, uploads, waits and bookkeeping. The same for one
// stripe's patch and load inside a striped launch.
// Run with 2>/dev/null: every launch writes INFO lines.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/job.h"
#include "host_sw/api/job_execution.h"
#include "host_sw/api/node.h"
#include "host_sw/api/striped_graph.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

constexpr char kPath[] = "/dev/mosaro_launch_bench";

// A hand-built graph with one program, an input and an output node, and a job whose buffers are
// finalized, ready to launch. Check ok before using the job. All instances use the same device
// path, and the destructor clears it, so keep only one alive at a time.
struct Launch {
  explicit Launch(int stripes = 0) : fake(platform::FakeMosaroOptionsForHardwareId(6)) {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    platform::RegisterFakeDevice(kPath, &fake);
    OskDeviceDescription d = {};
    d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
    d.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
    d.device_path = kPath;
    ok = OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, 2000000000, &device) == OSK_SUCCESS;
    // Returning here leaves job null and the vectors empty, which the destructor copes with.
    if (!ok) return;
    graph = std::make_unique<OskCompiledGraph>("bench_graph");
    graph->device = device;
    graph->compiled_application = std::make_unique<mapping::CompiledApplication>(1);
    graph->AddStpProgram(1, StpProgram{"prog", 1, std::string(64, '\x11')});
    graph->linebuffer_configurations[LinebufferIdentifier{0, 0}] = LinebufferConfig();
    for (int i = 0; i < 2; ++i) {
      OskCreateTransferNodeInfo info;
      OskQuarnDefaultCreateTransferNodeInfo(&info);
      info.use = i == 0 ? OSK_MEMORY_READ : OSK_MEMORY_WRITE;
      info.parameter_type.shape.dimensions = 4;
      // The sizes below must agree with these: the region 0 to 63 by 0 to 7 is 64 by 8 pixels, and
      // sheets of 64 by 4 cover it in two steps.
      const uint64_t extents[4] = {64, 8, 1, 1};
      for (int k = 0; k < 4; ++k) {
        info.parameter_type.shape.dim[k].kind = OSK_ACTUAL_SIZE;
        info.parameter_type.shape.dim[k].extent = extents[k];
      }
      OskNodeHandle node = nullptr;
      OskQuarnCreateTransferNode(&info, &node);
      nodes.push_back(node);
      GraphTransferNode& entry = graph->transfer_nodes[node];
      entry.pipeline_node_name = i == 0 ? "__in" : "__out";
      entry.parameter_name = i == 0 ? "in" : "out";
      entry.parameter_type = node->parameter_type();
      entry.storage = node->storage();
      // The input moves from DRAM to the line buffer and the output moves back, so the two
      // terminals swap.
      entry.source_terminal = i == 0 ? DMA_CHANNEL_TERMINAL_DRAM : DMA_CHANNEL_TERMINAL_LBP;
      entry.destination_terminal = i == 0 ? DMA_CHANNEL_TERMINAL_LBP : DMA_CHANNEL_TERMINAL_DRAM;
      DmaChannelInfo channel;
      channel.channel_id = i + 2;  // Channel 0 carries the program upload.
      channel.image_region = base::ImageRegion(0, 63, 0, 7);
      channel.sheet_size = {64, 4};
      channel.stripe_height = 4;
      channel.noc_outstanding = device->ipu_desc().dma_desc.max_noc_outstanding;
      channel.retry_interval = 1;
      if (i == 0) {
        entry.AddInputChannel(channel);
      } else {
        entry.AddOutputChannel(channel);
      }
    }
    // Each stripe gets a copy of the input channel in which only the line buffer offset differs:
    // for three stripes the offsets are 0, 64 and 128. The loop needs the finished transfer nodes,
    // and with stripes at 0 it adds nothing, which leaves the graph unstriped.
    for (int i = 0; i < stripes; ++i) {
      StripeConfiguration config;
      config.stripe_id = i;
      config.linebuffer_configurations[LinebufferIdentifier{0, 0}] = LinebufferConfig();
      DmaChannelInfo channel = graph->transfer_nodes[nodes[0]].dma_channel[0];
      channel.linebuffer_offset = {64 * i, 0};
      config.dma_channel_configurations[channel.channel_id] = channel;
      graph->stripe_configurations_.push_back(config);
    }
    ok = OskCreateJob(graph.get(), &job) == OSK_SUCCESS;
    OskFinalizeBufferInfo infos[2] = {};
    for (int i = 0; i < 2; ++i) {
      infos[i].node_handle = nodes[i];
      infos[i].config.buffer_type = OSK_DEVICE_BUFFER;
      OskDeviceBufferHandle buffer = nullptr;
      // 64 * 8 elements of 2 bytes take 1024 bytes. The strides below say the same: 2 bytes
      // between pixels and 64 * 2 = 128 between rows.
      OskCreateDeviceBufferSimple(64 * 8 * 2, 0, &buffer);
      buffers.push_back(buffer);
      infos[i].config.buffer_handle = buffer;
      const uint64_t strides[4] = {2, 128, 0, 2};
      memcpy(infos[i].config.strides, strides, sizeof(strides));
    }
    // If the job could not be created, the short circuit skips finalizing, while the buffers
    // already made are still released by the destructor.
    ok = ok && OskFinalizeBuffers(job, infos, 2) == OSK_SUCCESS;
  }
  // Things go in order of dependence: the job before its buffers and graph, the graph before the
  // nodes it uses as keys, and the device after them all. The fake is destroyed as a member after
  // this body, so it is still there when the device is deleted.
  ~Launch() {
    if (job != nullptr) OskDeleteJob(job);
    for (OskDeviceBufferHandle buffer : buffers) OskDeleteDeviceBuffer(buffer);
    graph.reset();
    for (OskNodeHandle node : nodes) OskQuarnDeleteNode(node);
    if (device != nullptr) OskDeleteDevice(device);
    platform::RegisterFakeDevice(kPath, nullptr);
  }

  platform::FakeMosaro fake;
  bool ok = false;
  OskDeviceHandle device = nullptr;
  std::unique_ptr<OskCompiledGraph> graph;
  OskJobHandle job = nullptr;
  std::vector<OskNodeHandle> nodes;
  std::vector<OskDeviceBufferHandle> buffers;
};

void BM_OskExecuteJob(benchmark::State& state) {
  Launch launch(static_cast<int>(state.range(0)));
  if (!launch.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (OskExecuteJob(launch.job) != OSK_SUCCESS) {
      // SkipWithError does not leave a range-based loop by itself, hence the break.
      state.SkipWithError("launch failed");
      break;
    }
    state.PauseTiming();
    // The fake journals the commands it receives, so the journal would grow with every launch.
    // Clearing it is kept out of the time.
    launch.fake.ClearJournal();
    state.ResumeTiming();
  }
}
// Argument: the number of stripes (0: unstriped).
BENCHMARK(BM_OskExecuteJob)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The commands one launch issued, replayed on the same descriptors.
void BM_ReplayLaunchCommands(benchmark::State& state) {
  Launch launch(static_cast<int>(state.range(0)));
  // This first launch is a warm-up whose journal is thrown away. The second launch supplies the
  // commands, so the replay matches the repeated launches that BM_OskExecuteJob times rather than
  // a first one.
  if (!launch.ok || OskExecuteJob(launch.job) != OSK_SUCCESS) {
    state.SkipWithError("set-up failed");
    return;
  }
  launch.fake.ClearJournal();
  OskExecuteJob(launch.job);
  // This is a copy, so clearing the fake's journal inside the loop does not disturb the commands
  // being replayed.
  const std::vector<platform::FakeMosaro::JournalEntry> journal = launch.fake.Journal();
  // These are writable buffers for the ioctls, which may write results into their argument. Each
  // is restored from the journal before it is sent, and since the sizes match, the assignment
  // needs no new allocation.
  std::vector<std::vector<uint8_t>> records;
  for (const auto& entry : journal) records.push_back(entry.record);
  for (auto _ : state) {
    for (size_t i = 0; i < journal.size(); ++i) {
      const auto& entry = journal[i];
      // An entry without a record took its argument by value, so the number itself is passed as
      // the pointer.
      if (entry.record.empty()) {
        platform::dev::Ioctl(entry.fd, entry.command,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(entry.value)));
      } else {
        records[i] = entry.record;
        platform::dev::Ioctl(entry.fd, entry.command, records[i].data());
      }
    }
    state.PauseTiming();
    launch.fake.ClearJournal();
    state.ResumeTiming();
  }
  state.counters["commands"] = static_cast<double>(journal.size());
}
// Keep these arguments equal to those of BM_OskExecuteJob, because the two are compared stripe
// count by stripe count.
BENCHMARK(BM_ReplayLaunchCommands)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// One stripe's host work inside a striped launch: patching the job for the
// stripe and loading what the stripe changes (line buffers, parameters,
// DMA channels, started at once). The wait for the stripe's transfers is
// not timed.
void BM_StripePatchAndLoad(benchmark::State& state) {
  Launch launch(3);
  job_execution::ConfigurationSteps steps;
  if (launch.ok) {
    steps = job_execution::ComputeConfigurationSteps(*launch.job);
    // The base load leaves out the DMA channels, since each stripe loads its own version of them
    // in the loop.
    steps.dma_channels = false;
  }
  // The checks run left to right, so a failed set-up never reaches LoadDeviceConfig with a job
  // that was not made.
  if (!launch.ok ||
      job_execution::LoadDeviceConfig(launch.job, steps, true, false) != OSK_SUCCESS) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<StripeConfiguration>& stripes = launch.graph->stripe_configurations();
  size_t i = 0;
  for (auto _ : state) {
    // The stripes are taken in turn: 0, 1, 2, then 0 again. Patching comes first because the
    // configuration steps are computed from the patched job.
    StripedGraph::PatchJobForStripe(stripes[i++ % stripes.size()], launch.job);
    if (job_execution::LoadDeviceConfig(launch.job,
                                        job_execution::ComputeConfigurationSteps(*launch.job),
                                        false, true) != OSK_SUCCESS) {
      state.SkipWithError("stripe load failed");
      break;
    }
    state.PauseTiming();
    // The loop bypasses OskExecuteJob, so it counts its own load as an enqueued job before waiting
    // for it.
    ++launch.job->enqueued_jobs_count_;
    const OskError waited = job_execution::WaitForInterrupts(launch.job, absl::Seconds(1));
    launch.fake.ClearJournal();
    state.ResumeTiming();
    // The result is checked only after the timer has resumed, so each pause keeps its matching
    // resume even when the wait fails.
    if (waited != OSK_SUCCESS) {
      state.SkipWithError("stripe wait failed");
      break;
    }
  }
}
BENCHMARK(BM_StripePatchAndLoad)->Unit(benchmark::kMicrosecond);

// The commands of one stripe's load, replayed; the wait is not timed here
// either.
void BM_ReplayStripeLoadCommands(benchmark::State& state) {
  Launch launch(3);
  job_execution::ConfigurationSteps steps;
  if (launch.ok) {
    steps = job_execution::ComputeConfigurationSteps(*launch.job);
    steps.dma_channels = false;
  }
  if (!launch.ok ||
      job_execution::LoadDeviceConfig(launch.job, steps, true, false) != OSK_SUCCESS) {
    state.SkipWithError("set-up failed");
    return;
  }
  // The stripe with index 1 is replayed throughout; its input channel has line buffer offset 64.
  // The journal is cleared after the patch, so it records only the load that follows.
  StripedGraph::PatchJobForStripe(launch.graph->stripe_configurations()[1], launch.job);
  launch.fake.ClearJournal();
  if (job_execution::LoadDeviceConfig(launch.job,
                                      job_execution::ComputeConfigurationSteps(*launch.job), false,
                                      true) != OSK_SUCCESS) {
    state.SkipWithError("stripe load failed");
    return;
  }
  // The journal is copied before the wait, which keeps any commands of the wait out of the replay.
  // The wait then takes this load's completions, so that the replay does not start with them
  // pending.
  const std::vector<platform::FakeMosaro::JournalEntry> journal = launch.fake.Journal();
  ++launch.job->enqueued_jobs_count_;
  job_execution::WaitForInterrupts(launch.job, absl::Seconds(1));
  std::vector<std::vector<uint8_t>> records;
  for (const auto& entry : journal) records.push_back(entry.record);
  for (auto _ : state) {
    for (size_t i = 0; i < journal.size(); ++i) {
      const auto& entry = journal[i];
      if (entry.record.empty()) {
        platform::dev::Ioctl(entry.fd, entry.command,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(entry.value)));
      } else {
        // As in the launch replay, the original bytes are put back before each call, because the
        // ioctl may have changed them last time.
        records[i] = entry.record;
        platform::dev::Ioctl(entry.fd, entry.command, records[i].data());
      }
    }
    state.PauseTiming();
    // The replayed channel starts leave completions behind: take them.
    ++launch.job->enqueued_jobs_count_;
    job_execution::WaitForInterrupts(launch.job, absl::Seconds(1));
    launch.fake.ClearJournal();
    state.ResumeTiming();
  }
  state.counters["commands"] = static_cast<double>(journal.size());
}
BENCHMARK(BM_ReplayStripeLoadCommands)->Unit(benchmark::kMicrosecond);

}  // namespace

// This defines main, so a program may contain it only once.
BENCHMARK_MAIN();
