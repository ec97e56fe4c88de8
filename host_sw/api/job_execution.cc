/*
 * Launches a job on the IPU and waits for it to finish. ExecuteJob takes a finalized job down one
 * of two paths: a plain graph is configured, started and waited for once, while a striped graph is
 * configured once and then patched, enqueued and waited for stripe by stripe. Both paths pick the
 * configuration steps, load them, start the hardware and then collect interrupts, in that order.
 * The job's queue state, its count of enqueued runs and the device's configured job tie these
 * pieces together. A failed launch clears that binding, so the next one configures in full.
 */
#include "host_sw/api/job_execution.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "base/time_helpers.h"
#include "hardware/profiler/profiler.h"
#include "hardware/profiler/profiler.pb.h"
#include "hardware/utils/tmp_image.h"
#include "host_sw/api/debug.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/parameter_upload.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/ram_image_buffer.h"
#include "host_sw/api/striped_graph.h"

DEFINE_bool(force_device_configure, false,
            "If true, force full reconfiguration of the IPU for each launch.");
DEFINE_int32(job_execute_loop_count, 1,
             "Number of times to execute the same job (with same device configuration). This is "
             "a development only flag, not to be used in actual production");
DEFINE_bool(execute_first_stripe_only, false,
            "Only execute the first stripe when runtime striping is enabled.");

namespace job_execution {
namespace {

constexpr int kFatalDeviceError = -131;

using profiler::MosaroTimeslice;

// The process-wide timers of launches; runs of a device do not overlap.
Timer& ExecuteJobTimer() {
  static Timer* timer = new Timer();
  return *timer;
}
Timer& IpuExecutionTimer() {
  static Timer* timer = new Timer();
  return *timer;
}
Timer& IpuConfigurationTimer() {
  static Timer* timer = new Timer();
  return *timer;
}
Timer& StripePatchTimer() {
  static Timer* timer = new Timer();
  return *timer;
}

// Guards the use of buffer handles during a launch. A transfer bound to a MIPI buffer, an unbound
// one and one with a null handle all give false, and the loops then pass over them.
bool BoundToDeviceBuffer(const JobTransfer& transfer) {
  return transfer.bound && transfer.late_buffer.buffer_type == OSK_DEVICE_BUFFER &&
         transfer.late_buffer.buffer_handle != nullptr;
}

// Runs once the outputs are written and reverses the ClearLocation of PrepareBuffersForExecution:
// the buffer's current contents are then on the device.
void MarkOutputsOnDevice(OskJob* job) {
  for (auto& entry : job->transfers) {
    JobTransfer& transfer = entry.second;
    if (!transfer.is_input() && BoundToDeviceBuffer(transfer)) {
      transfer.late_buffer.buffer_handle->SetOnDevice();
    }
  }
}

bool HasMipi(const OskJob& job) { return job.has_mipi_input || job.has_mipi_output; }

// The DMA channel record of one channel of `transfer`.
DmaChannelConfig ChannelConfig(const OskJob& job, const JobTransfer& transfer,
                               const DmaChannelInfo& channel_info,
                               const hardware::BufferDescription& buffer) {
  // The record is built in steps that depend on each other: clip the region, reshape the
  // description to what the channel moves, restore the image's strides, shift positive offsets
  // into the base address, then compute the length from the result.
  CHECK(channel_info.channel_id >= 0);
  CHECK(channel_info.image_region.IsValid());
  DmaChannelConfig config;
  config.source_terminal = transfer.source;
  config.destination_terminal = transfer.destination;
  if (transfer.is_mipi_direct_to_dram_transfer) {
    // The camera writes DRAM itself; the graph names the stream's side INTERNAL.
    CHECK_EQ(DMA_CHANNEL_TERMINAL_INTERNAL, transfer.source);
    CHECK_EQ(DMA_CHANNEL_TERMINAL_DRAM, transfer.destination);
    config.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
  }
  config.linebuffer_address = channel_info.linebuffer_address;
  config.linebuffer_offset = {channel_info.linebuffer_offset.x, channel_info.linebuffer_offset.y};
  config.image_offset = {channel_info.image_offset.x, channel_info.image_offset.y};
  config.sheet_size = {channel_info.sheet_size.x, channel_info.sheet_size.y};
  config.stripe_height = channel_info.stripe_height;
  config.noc_outstanding = channel_info.noc_outstanding;
  config.retry_interval = channel_info.retry_interval;
  config.gather_mode = channel_info.gather_mode;
  config.length_in_bytes = 0;
  config.noc_terminal_index = 0;

  hardware::BufferDescription desc = buffer;
  // Region bounds are inclusive, so left 0 and right 63 give a width of 64.
  const int64_t region_width = channel_info.image_region.right - channel_info.image_region.left + 1;
  const int64_t region_height =
      channel_info.image_region.bottom - channel_info.image_region.top + 1;
  // Clips the region at the image's edge. For an image 640 wide, an offset of 600 and a region of
  // 64, the width becomes 40. A negative offset widens the limit, as the region then includes
  // padding before the image.
  desc.width_ = std::min<int64_t>(region_width, desc.width_ - config.image_offset.x);
  desc.height_ = std::min<int64_t>(region_height, desc.height_ - config.image_offset.y);
  const mapping::CompiledApplication* application = job.compiled_graph->compiled_application.get();
  const bool is_mipi_dma = transfer.external_terminal() == DMA_CHANNEL_TERMINAL_MIPI ||
                           transfer.is_mipi_direct_to_dram_transfer;
  if (desc.encoding_ != hardware::BUFFER_ENCODING_FLAT && is_mipi_dma) {
    // The stream carries the packed pixels; the channel moves them unpacked.
    CHECK(desc.encoding_ == hardware::BUFFER_ENCODING_RAW10 ||
          desc.encoding_ == hardware::BUFFER_ENCODING_RAW12);
    desc.encoding_ = hardware::BUFFER_ENCODING_FLAT;
    desc.ComputeLayout();
  }
  const bool single_row = desc.height_ == 1 && transfer.is_input();
  if (single_row) {
    CHECK(!is_mipi_dma);
    // n counts the row in units of at most 16 bits: a 32-bit component counts twice, and widths
    // other than 8, 16 and 32 are fatal.
    int64_t n = 0;
    if (desc.bits_per_component_ == 8 || desc.bits_per_component_ == 16) {
      n = desc.width_;
    } else if (desc.bits_per_component_ == 32) {
      n = 2 * desc.width_;
    } else {
      CHECK(false);
    }
    // A single row travels as four rows.
    desc.width_ = ((n + 3) / 4 + 3) / 4 * 4;
    // Dividing n by four rows and rounding the width up to a multiple of four gives enough room.
    // For n = 100 a row needs 25 entries, the width becomes 28, and the four rows hold 112.
    desc.height_ = 4;
    desc.components_per_plane_ = 1;
    desc.bits_per_component_ = desc.bits_per_component_ == 8 ? 8 : 16;
    desc.ComputeLayout();
  } else if (application != nullptr && application->emulate_32bit_io() &&
             desc.bits_per_component_ == 32) {
    VLOG(3) << "Emulating 32bit I/O";
    // Each 32-bit component becomes two of 16 bits, so the bytes per pixel stay the same and the
    // stride comparison further down still matches: 32 x 1 equals 16 x 2.
    CHECK(desc.layout_ == hardware::BUFFER_LAYOUT_LINEAR) << desc;
    desc.components_per_plane_ *= 2;
    desc.bits_per_component_ = 16;
    desc.ComputeLayout();
  } else {
    // Width and height changed above, so sizes and strides have to follow. The new strides fit the
    // region, not the bound image, which is why they may be widened again below.
    desc.ComputeLayout();
  }
  // The component range is inclusive as well: start 0 and end 2 mean 3 components, which cut a
  // description of 4 planes to 3. An end one below the start gives 0 and changes nothing.
  const int64_t length = static_cast<int64_t>(channel_info.component_range.end) -
                         channel_info.component_range.start + 1;
  CHECK(length >= 0);
  if (length != 0 && length < desc.planes_ * desc.components_per_plane_) {
    CHECK_EQ(desc.components_per_plane_, 1);
    CHECK_EQ(channel_info.component_range.start, 0);
    VLOG(1) << "DMA channel component range mismatch: dma buffer range "
            << desc.planes_ * desc.components_per_plane_ << ", inferred range " << length
            << ", reducing buffer component range.";
    desc.planes_ = length;
    desc.ComputeLayout();
  }
  // A channel moves a region of the image, but its rows and planes lie in
  // DRAM as far apart as the bound image's: a row-padded image keeps its
  // strides, or the channel would read each row where the last one ends;
  // an image taller than the region keeps its plane stride, or the channel
  // would read every later plane from inside the one before.
  const bool strided =
      !single_row && desc.layout_ == hardware::BUFFER_LAYOUT_LINEAR &&
      buffer.layout_ == hardware::BUFFER_LAYOUT_LINEAR &&
      desc.encoding_ == hardware::BUFFER_ENCODING_FLAT &&
      desc.bits_per_component_ * desc.components_per_plane_ ==
          buffer.bits_per_component_ * buffer.components_per_plane_ &&
      (buffer.row_stride_in_bytes_ > desc.row_stride_in_bytes_ ||
       (desc.planes_ > 1 && buffer.plane_stride_in_bytes_ > desc.plane_stride_in_bytes_));
  if (strided) {
    // One stride may be larger while the other is not, so each takes the larger value. A region
    // 100 bytes wide in an image with rows 128 apart gets a row stride of 128.
    desc.row_stride_in_bytes_ = std::max(desc.row_stride_in_bytes_, buffer.row_stride_in_bytes_);
    desc.plane_stride_in_bytes_ =
        std::max(desc.plane_stride_in_bytes_, buffer.plane_stride_in_bytes_);
  } else if (single_row && desc.planes_ > 1 && buffer.planes_ > 1 &&
             buffer.layout_ == hardware::BUFFER_LAYOUT_LINEAR) {
    // The four rows of a plane start where the plane's row does.
    desc.plane_stride_in_bytes_ = buffer.plane_stride_in_bytes_;
  }
  // A positive offset moves out of image_offset into the base address and the line buffer offset;
  // a negative one stays, as it means padding. With x = 16 the line buffer offset grows by 16,
  // image_offset.x becomes 0 and the base moves by 16 pixels; with x = -8 nothing moves.
  const int32_t dx = std::max(config.image_offset.x, 0);
  const int32_t dy = std::max(config.image_offset.y, 0);
  config.linebuffer_offset.x += dx;
  config.linebuffer_offset.y += dy;
  config.image_offset.x -= dx;
  config.image_offset.y -= dy;
  // The offset is computed after the strides are settled, since dy rows are skipped at the stride
  // the image has in DRAM.
  const int64_t diff =
      static_cast<int64_t>(desc.ComputeOffset(dx, dy, 0) - desc.ComputeOffset(0, 0, 0));
  desc.base_address_ += static_cast<uint64_t>(diff);
  // A buffer shared by file descriptor is located by its offset, which has to move together with
  // the base address.
  if (desc.shareable) desc.share_offset += diff;
  config.buffer_description = desc;
  VLOG(1) << "Adjusting image offset by (" << dx << ", " << dy << "), "
          << ", base address diff " << diff << " for " << config;
  CHECK_EQ(config.length_in_bytes, 0);
  // A strided region reaches from its first byte to its last one, which the
  // bound image holds; padding before the image (negative offsets) is not
  // read.
  const int64_t width = desc.width_ + std::min(config.image_offset.x, 0);
  const int64_t height = desc.height_ + std::min(config.image_offset.y, 0);
  if (strided && width > 0 && height > 0) {
    // For one plane of 100 by 10 one-byte pixels with rows 128 apart, the length is 9 * 128 + 100
    // = 1252 bytes; counting 10 full strides would reach past the last pixel.
    const int64_t pixel_bytes = int64_t{desc.bits_per_component_} * desc.components_per_plane_ / 8;
    config.length_in_bytes = (desc.planes_ - 1) * desc.plane_stride_in_bytes_ +
                             (height - 1) * desc.row_stride_in_bytes_ + width * pixel_bytes;
  } else {
    config.length_in_bytes = diff + desc.ComputeSize();
  }
  return config;
}

bool IsMipiTransfer(const JobTransfer& transfer) {
  return transfer.external_terminal() == DMA_CHANNEL_TERMINAL_MIPI;
}

struct MipiDataTypesCsi2 {
  static constexpr int32_t kMaxDataTypeValue = 63;
};

// Data types of CSI-2 are six bits wide, hence 0 to 63; a value outside is fatal. The value is
// returned so that the check can wrap an assignment.
int32_t ValidateMipiDataType(int32_t data_type) {
  CHECK_GE(data_type, 0);
  CHECK_LE(data_type, MipiDataTypesCsi2::kMaxDataTypeValue);
  return data_type;
}

// The stream record as the HAL passes it to the driver, value by value:
// virtual channel, data type, image width and height, DMA channel, stripe
// height, segment start, segment end, segment words per row, segments per
// row. What a direction does not use stays -1.
osk_hal::MipiStreamConfig MakeMipiStreamConfig(const OskNode& node, const JobTransfer& transfer) {
  // The first DMA channel is read below without a test, so the transfer needs at least one;
  // ConfigureMipiStream requires exactly one before it calls this.
  const MipiStreamInfo& stream = transfer.mipi_stream;
  osk_hal::MipiStreamConfig config;
  config.value1 = node.mipi_stream_id().virtual_channel_id;
  // The node's data type is checked, then the processor's is the one sent.
  config.value2 = ValidateMipiDataType(node.mipi_stream_id().data_type);
  config.value2 = ValidateMipiDataType(stream.processor_data_type);
  config.value3 = stream.image_width;
  config.value4 = stream.image_height;
  config.value5 = transfer.dma_channels[0].channel_id;
  config.stripe_height_ = stream.stripe_height;
  config.value7 = -1;
  config.value8 = stream.segment_end;
  config.value9 = -1;
  config.value10 = stream.segments_per_row;
  if (transfer.is_input()) {
    config.value7 = stream.segment_start;
    config.value9 = stream.segment_words_per_row;
  }
  return config;
}

OskError ConfigureMipiStream(OskJob* job, const OskNode& node, const JobTransfer& transfer,
                             DeviceConfigurationTimers* timers) {
  CHECK_EQ(1u, transfer.dma_channels.size());
  CHECK_EQ(OskNode::kTransferMipi, node.kind());
  const int32_t channel = transfer.dma_channels[0].channel_id;
  timers->StartMipiStream(channel);
  const osk_hal::MipiStreamConfig config = MakeMipiStreamConfig(node, transfer);
  const int32_t stream_id = transfer.mipi_stream.stream_id;
  const int r = transfer.is_input() ? job->hal->SetupMipiInputStream(stream_id, config, false)
                                    : job->hal->SetupMipiOutputStream(stream_id, config, false);
  if (r != 0) return OSK_FAILURE;
  timers->StopMipiStream(channel);
  return OSK_SUCCESS;
}

OskError ConfigureMipiStreamsAndDmaChannels(OskJob* job, const ConfigurationSteps& steps,
                                            bool start_at_once, DeviceConfigurationTimers* timers) {
  // For each transfer the stream is set up before its DMA channel is attached. The first failure
  // ends the loop, and earlier transfers stay configured until ForgetFailedLaunch resets their
  // channels.
  for (auto& entry : job->transfers) {
    JobTransfer& transfer = entry.second;
    if (steps.mipi_streams && IsMipiTransfer(transfer) &&
        ConfigureMipiStream(job, *entry.first, transfer, timers) != OSK_SUCCESS) {
      return OSK_FAILURE;
    }
    if (!steps.dma_channels) continue;
    // A direct camera input has no channel to attach here, and StartJob leaves it out in the same
    // way; the two conditions have to stay equal, or a channel would be started that was never
    // attached.
    if (transfer.is_mipi_direct_to_dram_transfer && transfer.is_input()) {
      CHECK_EQ(DMA_CHANNEL_TERMINAL_MIPI, transfer.external_terminal());
      continue;
    }
    hardware::BufferDescription buffer = ParameterUtils::TransferNodeDescription(transfer);
    VLOG(1) << "API buffer " << buffer << "\n";
    if (BoundToDeviceBuffer(transfer)) {
      OskDeviceBuffer* device_buffer = transfer.late_buffer.buffer_handle;
      VLOG(3) << "Source buffer on host: " << device_buffer->DebugString(false);
      CHECK_EQ(buffer.memory_space_, hardware::BUFFER_MEMORY_SPACE_HOST);
      int share_fd = -1;
      // A result of zero means that the buffer has a descriptor. The channel record then carries
      // the descriptor and offset as well; buffers without one keep only their address.
      if (!device_buffer->TryGetShareFd(&share_fd)) {
        CHECK(share_fd >= 0);
        buffer.share_fd = share_fd;
        buffer.shareable = true;
        buffer.share_offset = static_cast<int64_t>(transfer.late_buffer.offset);
      }
      // The dump has to come before the memory space changes, while the description still refers
      // to host memory.
      if (!FLAGS_dump_path.empty() && !transfer.gather_mode &&
          transfer.destination == DMA_CHANNEL_TERMINAL_LBP) {
        hardware::WriteTmpImage(JoinPath(JoinPath(FLAGS_dump_path, job->compiled_graph->name),
                                         transfer.parameter_name + ".tmp"),
                                buffer);
      }
      buffer.memory_space_ = hardware::BUFFER_MEMORY_SPACE_IPU;
    }
    CHECK(transfer.dma_channels.size() == 1 || !transfer.is_mipi_direct_to_dram_transfer);
    for (const DmaChannelInfo& channel : transfer.dma_channels) {
      timers->StartDmaChannel(channel.channel_id);
      VLOG(3) << " DMA(pool: " << transfer.dma_pool_id << ", ch: " << channel;
      const DmaChannelConfig config = ChannelConfig(*job, transfer, channel, buffer);
      // With start_at_once the channel runs as soon as it is attached, which is how EnqueueJob
      // starts transfers; otherwise StartJob starts them.
      if (job->hal->AttachDmaBuffer(transfer.dma_pool_id, channel.channel_id, config, start_at_once,
                                    true) != 0) {
        return OSK_FAILURE;
      }
      timers->StopDmaChannel(channel.channel_id);
    }
  }
  return OSK_SUCCESS;
}

// Binding to -1 removes the binding. The count lets a caller undo a partly finished loop, and a
// count past the end is cut to the list's size.
void UnbindStpInterrupts(OskJob* job, size_t count) {
  for (size_t i = 0; i < count && i < job->stp_ids.size(); ++i) {
    job->hal->BindStpInterrupt(job->stp_ids[i], -1);
  }
}

// A failed launch must not leave the IPU bound to this job: the next launch
// of any job configures in full. Its channels are reset too: a transfer
// that never completed keeps its channel (and the HAL's read-back of a DRAM
// output) until then, and the next attach of that channel would meet it.
void ForgetFailedLaunch(OskJob* job) {
  // STP interrupts can be bound only in these two states: when binding fails, LoadDeviceConfig
  // takes back its own bindings and does not move the state on.
  if (job->queue_state == OskJob::LOADED_ON_HW || job->queue_state == OskJob::RUNNING) {
    UnbindStpInterrupts(job, job->stp_ids.size());
  }
  for (const auto& entry : job->transfers) {
    for (const DmaChannelInfo& channel : entry.second.dma_channels) {
      if (channel.channel_id >= 0 && job->hal->ResetDmaChannel(channel.channel_id) != 0) {
        LOG(ERROR) << "Failed to reset DMA channel " << channel.channel_id
                   << " after a failed launch";
      }
    }
  }
  job->queue_state = OskJob::NOT_LOADED;
  if (job->device->configured_job() == job) job->device->set_configured_job(nullptr);
}

}  // namespace

// Decides what the device still needs. If another job or none is configured, everything the job
// has is loaded; if this job is, only items whose loaded flag is false are repeated. DMA channels
// are attached in both cases. Since ExecuteJob clears the configured job after a launch, the
// second branch serves the enqueues that follow a configuration within one launch.
ConfigurationSteps ComputeConfigurationSteps(const OskJob& job) {
  ConfigurationSteps steps;
  const mapping::CompiledApplication* application = job.compiled_graph->compiled_application.get();
  const bool has_blobs = application != nullptr && !application->memory_blobs().empty();
  if (FLAGS_force_device_configure || job.device->configured_job() != &job) {
    steps.linebuffers = !job.linebuffer_configurations.empty();
    steps.dma_channels = !job.transfers.empty();
    steps.mipi_streams = HasMipi(job);
    steps.stp_programs = !job.stp_ids.empty();
    steps.array_parameters = has_blobs;
  } else {
    steps.linebuffers = !job.linebuffers_loaded;
    steps.dma_channels = !job.transfers.empty();
    steps.array_parameters = !job.array_parameters_loaded;
  }
  return steps;
}

// The two masks hold one bit per STP. With enabled 0110 and stalled 0010, STP 2 is still running
// and is stopped first, while STP 1 is stalled and left alone. The final reset covers all
// processors, not just the job's.
OskError ResetProcessors(OskJob* job) {
  uint64_t enabled = 0, stalled = 0;
  if (job->hal->GetAllProcessorStates(&enabled, &stalled) < 0) return OSK_FAILURE;
  for (int32_t stp : job->stp_ids) {
    const uint64_t bit = uint64_t{1} << stp;
    if ((enabled & bit) != 0 && (stalled & bit) == 0) {
      LOG(WARNING) << "ResetProcessors called when stp: " << stp << " is still active";
      if (job->hal->StopProcessor(stp) < 0) return OSK_FAILURE;
    }
  }
  return job->hal->ResetAllProcessors() < 0 ? OSK_FAILURE : OSK_SUCCESS;
}

// Loads the chosen steps in a fixed order: wait for idle, line buffers, programs, array
// parameters, then streams and channels. Skipped steps leave the device as it is. An error in one
// of the load steps returns at once, before the device is recorded as configured.
OskError ConfigureDevice(OskJob* job, const ConfigurationSteps& steps,
                         DeviceConfigurationTimers* timers, bool start_at_once) {
  HalInterface* hal = job->hal;
  IpuConfigurationTimer().Start();
  timers->StartOverall(DeviceConfigurationTimers::kWaitForIdle);
  // A configuration that changes only DMA channels must not wait, because EnqueueJob attaches
  // channels for a further run while one is still running.
  if (steps.linebuffers || steps.stp_programs || steps.array_parameters) {
    hal->WaitForAllProcessorsIdle();
  }
  timers->StopOverall(DeviceConfigurationTimers::kWaitForIdle);
  timers->StartOverall(DeviceConfigurationTimers::kLinebuffer);
  if (steps.linebuffers) {
    for (const auto& entry : job->linebuffer_configurations) {
      VLOG(3) << "  LB(" << entry.first.lbp_id << "," << entry.first.lb_id << ") : ";
      timers->StartLinebuffer(entry.first.lbp_id, entry.first.lb_id);
      if (hal->SetupLineBuffer(entry.first.lbp_id, entry.first.lb_id, entry.second) != 0) {
        return OSK_FAILURE;
      }
      timers->StopLinebuffer(entry.first.lbp_id, entry.first.lb_id);
    }
    job->linebuffers_loaded = true;
  } else {
    VLOG(3) << "  Skip configuration of line buffers";
  }
  timers->StopOverall(DeviceConfigurationTimers::kLinebuffer);
  timers->StartOverall(DeviceConfigurationTimers::kStp);
  mapping::CompiledApplication* application = job->compiled_graph->compiled_application.get();
  // Programs and array parameters both go into the STPs, so running ones are stopped and reset
  // before either is written.
  if (steps.stp_programs || steps.array_parameters) ResetProcessors(job);
  const bool dma_upload = !UseCsrForUpload();
  if (steps.stp_programs) {
    job->device->CheckInitialized();
    OskError r;
    // Images go by DMA only when the application has program type 1; a graph without an
    // application, or with another type, is loaded from csr_stp_programs even in DMA mode.
    if (dma_upload && application != nullptr && application->program_type() == 1) {
      r = ParameterUtils::ConfigureStpsViaDma(job->device, job->target, hal, job->dma_stp_images,
                                              timers);
    } else {
      r = ParameterUtils::ConfigureStpsViaCsr(hal, job->csr_stp_programs, timers);
    }
    if (r != 0) {
      LOG(ERROR) << "Failed to set up stencil processors " << r;
      return r;
    }
  } else {
    VLOG(3) << "  Skip set up of stencil processor programs";
  }
  if (steps.array_parameters) {
    OskError r;
    if (application->program_type() == 0) {
      r = ParameterUtils::TransferArrayParametersForVisa(hal, application);
    } else if (dma_upload) {
      r = ParameterUtils::TransferArrayParametersViaDma(job, job->device, job->target, hal,
                                                        application, timers);
    } else {
      VLOG(2) << "Transferring Array Parameters via CSR; detailed timing info "
              << "will not be available";
      r = ParameterUtils::TransferArrayParametersViaCsr(hal, application);
    }
    if (r != 0) {
      LOG(ERROR) << "Failed to transfer array parameters " << r;
      return r;
    }
    job->array_parameters_loaded = true;
  } else {
    VLOG(3) << "  Skip transfer of array parameters";
  }
  timers->StopOverall(DeviceConfigurationTimers::kStp);
  timers->StartOverall(DeviceConfigurationTimers::kDma);
  if ((steps.dma_channels || steps.mipi_streams) &&
      ConfigureMipiStreamsAndDmaChannels(job, steps, start_at_once, timers) != 0) {
    return OSK_FAILURE;
  }
  timers->StopOverall(DeviceConfigurationTimers::kDma);
  // From here on ComputeConfigurationSteps sees this job as loaded, so the pointer may be set only
  // after the steps above.
  job->device->set_configured_job(job);
  IpuConfigurationTimer().Stop(MosaroTimeslice::CONFIG_TASK, "IPU configuration", job->phase_name,
                               false);
  return OSK_SUCCESS;
}

// Configures the device and, on request, binds interrupts. RunJob and RunStripes bind them once
// per launch; EnqueueJob passes false, since the binding is still in place.
OskError LoadDeviceConfig(OskJob* job, const ConfigurationSteps& steps, bool bind_interrupts,
                          bool start_at_once) {
  CHECK_NE(OskJob::INVALID, job->queue_state) << "Queue State: " << job->queue_state;
  DeviceConfigurationTimers timers;
  const OskError r = ConfigureDevice(job, steps, &timers, start_at_once);
  if (r != 0) return r;
  if (bind_interrupts) {
    timers.StartOverall(DeviceConfigurationTimers::kInterrupt);
    job->device->CheckInitialized();
    for (const auto& entry : job->transfers) {
      const JobTransfer& transfer = entry.second;
      if (!IsMipiTransfer(transfer)) continue;
      const int32_t stream = transfer.mipi_stream.stream_id;
      const int r = transfer.is_input() ? (job->hal->PrepareMipiInputInterrupt(stream) != 0 ||
                                           job->hal->ArmMipiInputInterrupt(stream) != 0)
                                        : job->hal->PrepareMipiOutputInterrupt(stream) != 0;
      if (r != 0) return OSK_FAILURE;
    }
    const common::hardware::InterruptDescription& desc = job->device->ipu_desc().interrupt_desc;
    for (size_t i = 0; i < job->stp_ids.size(); ++i) {
      const int32_t stp = job->stp_ids[i];
      timers.StartStpInterrupt(stp);
      if (job->hal->BindStpInterrupt(stp, desc.GetStpInterruptId(stp)) != 0) {
        LOG(ERROR) << "Failed to bind the interrupt of STP " << stp;
        // Takes back the bindings made so far. If the third STP fails, i is 2 and the first two
        // are unbound.
        UnbindStpInterrupts(job, i);
        return OSK_FAILURE;
      }
      timers.StopStpInterrupt(stp);
    }
    timers.StopOverall(DeviceConfigurationTimers::kInterrupt);
  }
  // A job that is RUNNING keeps its state, which EnqueueJob reads right after this call to tell a
  // further run from a first one.
  if (job->queue_state == OskJob::NOT_LOADED) job->queue_state = OskJob::LOADED_ON_HW;
  timers.Print();
  return OSK_SUCCESS;
}

// The address from Map is not used; the call is made for its effect on the buffer. Outputs lose
// their recorded location until MarkOutputsOnDevice sets it after a successful wait.
void PrepareBuffersForExecution(OskJob* job) {
  for (auto& entry : job->transfers) {
    JobTransfer& transfer = entry.second;
    if (!BoundToDeviceBuffer(transfer)) continue;
    void* address = nullptr;
    transfer.late_buffer.buffer_handle->Map(&address);
    if (!transfer.is_input()) transfer.late_buffer.buffer_handle->ClearLocation();
  }
}

// Goes through all transfers instead of stopping at the first locked one, so each locked buffer is
// logged. Callers log a false result and go on with the launch.
bool CheckBuffersUnlocked(const OskJob& job) {
  bool unlocked = true;
  for (const auto& entry : job.transfers) {
    const JobTransfer& transfer = entry.second;
    if (!transfer.bound) continue;
    CHECK(transfer.late_buffer.buffer_type == OSK_DEVICE_BUFFER ||
          transfer.late_buffer.buffer_type == OSK_MIPI_BUFFER);
    if (BoundToDeviceBuffer(transfer) && transfer.late_buffer.buffer_handle->IsLocked()) {
      LOG(ERROR) << "Buffer still locked before StartJob, handle: "
                 << transfer.late_buffer.buffer_handle;
      unlocked = false;
    }
  }
  return unlocked;
}

OskError StartStpPrograms(OskJob* job) {
  for (int32_t stp : job->stp_ids) {
    ProcessorState state;
    if (job->hal->GetProcessorState(stp, &state) != 0) return OSK_FAILURE;
    int r = 0;
    if (!state.enabled) {
      r = job->hal->StartProcessor(stp);
    } else if (!state.stalled) {
      LOG(WARNING) << "StartStpPrograms called when stp: " << stp << " is already active";
      continue;
    } else {
      r = job->hal->ResumeProcessor(stp);
    }
    if (r != 0) return OSK_FAILURE;
  }
  return OSK_SUCCESS;
}

std::vector<int32_t> MipiStreamIds(const OskJob& job, bool input) {
  std::vector<int32_t> ids;
  for (const auto& entry : job.transfers) {
    const JobTransfer& transfer = entry.second;
    if (IsMipiTransfer(transfer) && transfer.is_input() == input) {
      ids.push_back(transfer.mipi_stream.stream_id);
    }
  }
  return ids;
}

// Direct streams and the others need a different last argument to the HAL, so they are enabled in
// two calls, and an empty group makes no call.
OskError StartMipiInputStreams(OskJob* job, int32_t frames) {
  std::vector<int32_t> direct, others;
  for (const auto& entry : job->transfers) {
    const JobTransfer& transfer = entry.second;
    if (!IsMipiTransfer(transfer) || !transfer.is_input()) continue;
    (transfer.is_mipi_direct_to_dram_transfer ? direct : others)
        .push_back(transfer.mipi_stream.stream_id);
  }
  if (!direct.empty() && job->hal->EnableMipiInputStreams(direct, frames, false) != 0) {
    return OSK_FAILURE;
  }
  if (!others.empty() && job->hal->EnableMipiInputStreams(others, frames, true) != 0) {
    return OSK_FAILURE;
  }
  return OSK_SUCCESS;
}

OskError EnableMipiOutputStreams(OskJob* job, int32_t frames) {
  const std::vector<int32_t> ids = MipiStreamIds(*job, false);
  if (!ids.empty() && job->hal->EnableMipiOutputStreams(ids, frames) != 0) {
    VLOG(1) << "Could not enable MIPI Output Streams";
    return OSK_FAILURE;
  }
  return OSK_SUCCESS;
}

OskError DisableMipiOutputStreams(OskJob* job) {
  const std::vector<int32_t> ids = MipiStreamIds(*job, false);
  if (!ids.empty() && job->hal->DisableMipiOutputStreams(ids) != 0) {
    VLOG(1) << "Could not disable MIPI Output Streams";
    return OSK_FAILURE;
  }
  return OSK_SUCCESS;
}

// The order follows the data: buffers first, then MIPI outputs and DMA channels, then the
// programs, and camera input last, so that frames arrive only when everything behind them has been
// started. CompleteHook in WaitForInterrupts is the counterpart of StartHook.
OskError StartJob(OskJob* job, bool start_dma, int32_t mipi_frames) {
  job->compiled_graph->StartHook();
  // Copies started by OskQuarnFinalizeBuffers have to finish before the programs read the data.
  for (auto& entry : job->transfers) {
    if (BoundToDeviceBuffer(entry.second)) {
      entry.second.late_buffer.buffer_handle->CopyHostToDeviceWait(job->device,
                                                                   ExecutionPlatformJobTimeout());
    }
  }
  PrepareBuffersForExecution(job);
  if (job->has_mipi_output) {
    const OskError r = EnableMipiOutputStreams(job, 1);
    if (r != OSK_SUCCESS) return r;
    LOG(INFO) << "Starting MIPI Output Streams";
  }
  if (start_dma) {
    for (const auto& entry : job->transfers) {
      const JobTransfer& transfer = entry.second;
      if (transfer.is_mipi_direct_to_dram_transfer && transfer.is_input()) continue;
      for (const DmaChannelInfo& channel : transfer.dma_channels) {
        if (job->hal->StartDmaTransfer(transfer.dma_pool_id, channel.channel_id) != 0) {
          return OSK_FAILURE;
        }
      }
    }
    LOG(INFO) << "Starting DMA Transfers";
  }
  OskError r = StartStpPrograms(job);
  if (r != OSK_SUCCESS) return r;
  if (job->has_mipi_input) {
    r = StartMipiInputStreams(job, mipi_frames);
    if (r != OSK_SUCCESS) return r;
    LOG(INFO) << "Starting MIPI Input Streams";
  }
  return OSK_SUCCESS;
}

// Waits for one run. Each pass asks the HAL for more interrupts, acknowledges them and serves
// stopped STPs, until all required ones have arrived or a status other than success ends the loop.
// The bookkeeping after the loop runs in both cases, so the run leaves the queue even when it
// failed.
OskError WaitForInterrupts(OskJob* job, absl::Duration timeout) {
  CHECK_GT(job->enqueued_jobs_count_, 0);
  job->device->CheckInitialized();
  HalInterface* hal = job->hal;
  const absl::Time deadline = absl::Now() + timeout;
  job->wait_config.set_timeout(timeout);
  const common::hardware::InterruptDescription& desc = job->device->ipu_desc().interrupt_desc;
  osk_hal::TriggeredInterrupts received(&desc, static_cast<int32_t>(job->stp_ids.size()));
  received.set_remaining_time(timeout);
  const uint64_t required = job->wait_config.required_interrupts_mask();
  OskError status = OSK_SUCCESS;
  while (!received.ContainsAll(required)) {
    VLOG(1) << "Waiting for completion interrupts; all interrupts: " << std::hex
            << job->wait_config.interrupts_mask() << " required "
            << "interrupts: " << required << std::dec;
    const int rc = hal->WaitForInterrupts(job->wait_config, &received);
    if (rc == kFatalDeviceError) {
      VLOG(1) << "Fatal error while waiting for interrupts";
      status = OSK_FAILURE;
    } else if (rc == -ECANCELED) {
      VLOG(1) << "CANCEL while waiting for interrupts";
      status = OSK_CANCELLED;
    } else if (rc == -ETIMEDOUT) {
      VLOG(1) << "TIMEOUT waiting for interrupts";
      status = OSK_TIMEOUT;
    } else if (rc < 0) {
      VLOG(1) << "ERROR " << rc;
      status = OSK_FAILURE;
    }
    // Received interrupts are acknowledged even after an error, and an acknowledge failure does
    // not replace the status already found.
    if (hal->AcknowledgeInterrupts(received.interrupts_mask()) != 0 && status == OSK_SUCCESS) {
      status = OSK_FAILURE;
    }
    if (job->has_mipi_input) {
      for (const auto& interrupt : received.interrupts()) {
        if (desc.GetInterruptType(interrupt.interrupt_id) ==
                common::hardware::IpuInterruptType::MIPI_INPUT_INTERRUPT &&
            interrupt.error == -5) {
          LOG(ERROR) << "Mipi Input Stream Overflow; interrupt id: " << interrupt.interrupt_id;
          if (status != OSK_CANCELLED) status = OSK_OVERFLOW;
        }
      }
    }
    if (status != OSK_SUCCESS) break;
    // STP interrupts: a program stopped at a debug point. Only the handled
    // interrupts are forgotten; completions that came with them stay.
    if (!job->stp_ids.empty()) {
      while (!received.stp_interrupts().empty()) {
        // Taken by value, as RemoveInterrupt takes the entry out of the list while its fields are
        // still needed.
        const osk_hal::TriggeredInterrupts::StpInterrupt stp_interrupt =
            received.stp_interrupts().front();
        const int32_t stp = stp_interrupt.stp_id;
        PrintStpDebugInfo(static_cast<uint32_t>(stp), stp_interrupt.interrupt.payload, job);
        VLOG(1) << "Handling STP irq: stp_id=" << stp
                << " irqid=" << stp_interrupt.interrupt.interrupt_id;
        received.RemoveInterrupt(stp_interrupt.interrupt.interrupt_id);
        ProcessorState state;
        // The interrupt can be seen before the STP reports that it has stalled, and only then is
        // it resumed. The loop polls without sleeping until it stalls, its state cannot be read or
        // the deadline passes.
        while (true) {
          if (hal->GetProcessorState(stp, &state) != 0) {
            status = OSK_FAILURE;
            break;
          }
          if (state.stalled) break;
          if (absl::Now() >= deadline) {
            status = OSK_TIMEOUT;
            break;
          }
        }
        if (status != OSK_SUCCESS) break;
        hal->ResumeProcessor(stp);
      }
      if (status != OSK_SUCCESS) break;
    }
  }
  if (FLAGS_runtime_timing_info_log_level >= 2) {
    LOG(INFO) << "WaitForInterrupts time: " << (timeout - received.remaining_time());
    received.LogInterruptTimestamps();
  }
  // Only the last run in the queue turns off the outputs and leaves RUNNING. With a count of 2
  // another run is still queued, so the state stays and the count drops to 1.
  if (job->enqueued_jobs_count_ == 1) {
    if (DisableMipiOutputStreams(job) != OSK_SUCCESS && status == OSK_SUCCESS) {
      status = OSK_FAILURE;
    }
    job->queue_state = OskJob::LOADED_ON_HW;
  }
  --job->enqueued_jobs_count_;
  VLOG(1) << "Wait-for-completion return status: " << status;
  if (status == OSK_SUCCESS) MarkOutputsOnDevice(job);
  job->compiled_graph->CompleteHook();
  return status;
}

// Takes back the STP bindings after a launch and sets NOT_LOADED, so that the next load moves the
// state on again. The device must still have this job configured, so ExecuteJob clears that
// pointer only afterwards.
OskError ClearInterrupts(OskJob* job) {
  CHECK_EQ(job, job->device->configured_job());
  CHECK_EQ(1u, job->target->dma_nodes().size());
  const common::hardware::InterruptDescription& desc = job->device->ipu_desc().interrupt_desc;
  for (const auto& wait : job->wait_config.wait_interrupts()) {
    const common::hardware::IpuInterruptType type = desc.GetInterruptType(wait.interrupt_id);
    if (type == common::hardware::IpuInterruptType::STP_INTERRUPT) {
      if (job->hal->BindStpInterrupt(desc.StpIdFromInterruptId(wait.interrupt_id), -1) != 0) break;
    } else if (type == common::hardware::IpuInterruptType::BIF_INTERRUPT ||
               type == common::hardware::IpuInterruptType::MMU_INTERRUPT) {
      LOG_UNIMPLEMENTED() << "Error: Trying to ClearInterrupt for interrupt id: "
                          << wait.interrupt_id;
    }
  }
  job->queue_state = OskJob::NOT_LOADED;
  return OSK_SUCCESS;
}

// Runs an unstriped job once, from configuration to reading the counters. A failed step returns at
// once with the device as it stands; ExecuteJob does the cleanup.
OskError RunJob(OskJob* job, absl::Duration timeout) {
  CHECK_EQ(job->enqueued_jobs_count_, 0);
  OskError r =
      job->device->StartPerformanceMonitors(&job->performance_monitor, job->compiled_graph);
  if (r != 0) return r;
  r = LoadDeviceConfig(job, ComputeConfigurationSteps(*job), true, false);
  if (r != 0) return r;
  if (!CheckBuffersUnlocked(*job)) {
    LOG(ERROR) << "Warning! Some transfer buffers were locked for CPU use; "
               << "proceeding with IPU transfers; please check results! ";
  }
  r = job->performance_monitor.ConfigureBlocks(31);
  if (r != 0) return r;
  IpuExecutionTimer().Start();
  r = StartJob(job, true, 1);
  if (r != 0) return r;
  // WaitForInterrupts requires a count above zero and takes it down again.
  ++job->enqueued_jobs_count_;
  r = WaitForInterrupts(job, timeout);
  if (r != 0) return r;
  IpuExecutionTimer().Stop(MosaroTimeslice::IPU_TASK, "IPU execution", job->phase_name, false);
  r = job->performance_monitor.ReadValues();
  if (r != 0) return r;
  ClearInterrupts(job);
  return job->device->ReadPerformanceMonitors(&job->performance_monitor, true);
}

// Locked buffers only produce log lines. Attaching DMA channels alone is accepted in any state,
// but a step that rewrites line buffers, streams, programs or parameters needs a device with no
// configured job, or with this one and no run in the queue.
bool CanEnqueue(const OskJob& job, const ConfigurationSteps& steps) {
  if (!CheckBuffersUnlocked(job)) {
    LOG(ERROR) << "Warning! Some transfer buffers were locked for CPU use; "
               << "proceeding with IPU transfers; please check results! ";
  }
  const bool beyond_dma =
      steps.linebuffers || steps.mipi_streams || steps.stp_programs || steps.array_parameters;
  const OskJob* configured = job.device->configured_job();
  if (beyond_dma && configured != nullptr) {
    return configured == &job && job.enqueued_jobs_count_ == 0;
  }
  return true;
}

// Queues one run without waiting for it. The first run also starts the processors and moves the
// job to RUNNING; a further one only attaches its channels, which start at once, and raises the
// count.
OskError EnqueueJob(OskJob* job) {
  const ConfigurationSteps steps = ComputeConfigurationSteps(*job);
  if (!CanEnqueue(*job, steps)) {
    LOG(ERROR) << "EnqueueJob: Failed to enqueue the job!";
    return OSK_FAILURE;
  }
  OskError r = LoadDeviceConfig(job, steps, false, true);
  if (r != 0) {
    LOG(ERROR) << "EnqueueJob: LoadDeviceConfig failed with error: " << r;
    return r;
  }
  if (job->queue_state == OskJob::RUNNING) {
    ++job->enqueued_jobs_count_;
    return OSK_SUCCESS;
  }
  CHECK_EQ(OskJob::LOADED_ON_HW, job->queue_state);
  r = job->performance_monitor.ConfigureBlocks(31);
  if (r != 0) return r;
  IpuExecutionTimer().Start();
  // The channels started when they were attached.
  r = StartJob(job, false, -1);
  if (r != 0) {
    LOG(ERROR) << "EnqueueJob: StartJob failed with error: " << r;
    return r;
  }
  job->queue_state = OskJob::RUNNING;
  ++job->enqueued_jobs_count_;
  return OSK_SUCCESS;
}

// Waits as many times as RunStripes enqueued, which uses the same flag. The label is chosen after
// the wait has lowered the count: with two runs the first is reported with one still queued, the
// second with none.
OskError WaitForEnqueuedJobs(OskJob* job, absl::Duration timeout) {
  for (int32_t i = 0; i < FLAGS_job_execute_loop_count; ++i) {
    const OskError r = WaitForInterrupts(job, timeout);
    if (r != 0) return r;
    IpuExecutionTimer().Stop(MosaroTimeslice::IPU_TASK,
                             job->enqueued_jobs_count_ > 0
                                 ? "Async IPU execution (timing info may not be reliable)"
                                 : "Async IPU execution (may be greater than actual execution)",
                             job->phase_name, false);
  }
  return OSK_SUCCESS;
}

// Runs a graph in stripes on one configuration. Line buffers, programs and interrupts are loaded
// once; then each stripe is patched into the job and enqueued, and the previous one is waited for
// before the next is enqueued. With 3 stripes there are waits at i = 1 and i = 2, and the wait
// after the loop collects the last.
OskError RunStripes(OskJob* job, absl::Duration timeout) {
  ConfigurationSteps steps = ComputeConfigurationSteps(*job);
  steps.dma_channels = false;  // Each stripe configures its own channels.
  CHECK(!job->device->configured_job());
  OskError r = LoadDeviceConfig(job, steps, true, false);
  if (r != 0) return r;
  const std::vector<StripeConfiguration>& stripes = job->compiled_graph->stripe_configurations();
  for (size_t i = 0; i < stripes.size(); ++i) {
    StripePatchTimer().Start();
    r = StripedGraph::PatchJobForStripe(stripes[i], job);
    StripePatchTimer().Stop(MosaroTimeslice::STRIPE_TASK,
                            "Patch Job for Stripe: " + std::to_string(i), job->phase_name, false);
    if (r != 0) return r;
    if (i >= 1) {
      r = WaitForEnqueuedJobs(job, timeout);
      if (r != 0) return r;
      r = job->performance_monitor.ReadValues();
      if (r != 0) return r;
      r = job->device->ReadPerformanceMonitors(&job->performance_monitor, false);
      if (r != 0) return r;
    }
    r = job->device->StartPerformanceMonitors(&job->performance_monitor, job->compiled_graph);
    if (r != 0) return r;
    for (int32_t k = 0; k < FLAGS_job_execute_loop_count; ++k) {
      r = EnqueueJob(job);
      if (r != 0) return r;
    }
    if (FLAGS_execute_first_stripe_only) {
      VLOG(0) << "Executed first stripe only due to user specified option.";
      break;
    }
  }
  r = WaitForEnqueuedJobs(job, timeout);
  if (r != 0) return r;
  r = job->performance_monitor.ReadValues();
  if (r != 0) return r;
  r = job->device->ReadPerformanceMonitors(&job->performance_monitor, true);
  if (r != 0) return r;
  ClearInterrupts(job);
  job->vector_images_current = false;
  return OSK_SUCCESS;
}

// Runs one launch. Once it has reached the device, the job is no longer recorded as configured
// afterwards, whether the launch succeeds or fails, so the next one configures in full. A job
// whose buffers are not finalized is refused before the device is touched.
OskError ExecuteJob(OskJob* job, absl::Duration timeout) {
  Timer launch_timer;
  launch_timer.Start();
  ExecuteJobTimer().Start();
  if (!job->buffers_finalized) return OSK_FAILURE;
  const OskError status = job->compiled_graph->stripe_configurations().empty()
                              ? RunJob(job, timeout)
                              : RunStripes(job, timeout);
  if (status != OSK_SUCCESS) {
    ForgetFailedLaunch(job);
    return status;
  }
  job->device->set_configured_job(nullptr);
  ExecuteJobTimer().Stop(MosaroTimeslice::RUNTIME_TASK, "Execute Job", job->phase_name, false);
  // This entry takes the phase name current at the end of the launch; the others use the one
  // stored when the job was created.
  launch_timer.Stop(MosaroTimeslice::AP_JOB_SETUP, "", hardware::GetProfilerLogInfo(), false);
  return OSK_SUCCESS;
}

// Stops at the first launch that fails. With a count of zero the outputs are still mapped and
// marked as on the device, though nothing has run.
OskError ExecuteJobWithTimeout(OskJob* job, absl::Duration timeout) {
  VLOG(1) << "Running with " << FLAGS_job_execute_loop_count << " launches of the same job";
  if (FLAGS_job_execute_loop_count == 0) {
    PrepareBuffersForExecution(job);
    MarkOutputsOnDevice(job);
    return OSK_SUCCESS;
  }
  for (int32_t i = 0; i < FLAGS_job_execute_loop_count; ++i) {
    const OskError status = ExecuteJob(job, timeout);
    if (status != OSK_SUCCESS) return status;
  }
  return OSK_SUCCESS;
}

// The closure holds the job pointer and the timeout by value; it does not own the job, which must
// therefore live until the queue has run the item.
OskError ExecuteJobAsyncWithTimeout(OskJob* job, absl::Duration timeout) {
  LOG(INFO) << "Executing Job with new async job queue";
  JobQueueItem item([job, timeout](JobQueueItem*) { return ExecuteJob(job, timeout); });
  return job->device->job_queue()->Enqueue(item);
}

}  // namespace job_execution

OskError OskQuarnExecuteJob(OskJobHandle job) {
  CHECK(job != nullptr);
  return job_execution::ExecuteJobWithTimeout(job, ExecutionPlatformJobTimeout());
}

OskError OskQuarnExecuteJobWithTimeout(OskJobHandle job, int64_t timeout_ns) {
  CHECK(job != nullptr);
  return job_execution::ExecuteJobWithTimeout(job, absl::Nanoseconds(timeout_ns));
}

OskError OskQuarnExecuteJobAsync(OskJobHandle job) {
  CHECK(job != nullptr);
  if (FLAGS_job_execute_loop_count == 0) return OSK_SUCCESS;
  // One queue item covers one launch, so larger loop counts are fatal here.
  CHECK_EQ(1, FLAGS_job_execute_loop_count);
  return job_execution::ExecuteJobAsyncWithTimeout(job, ExecutionPlatformJobTimeout());
}

OskError OskQuarnExecuteJobAsyncWithTimeout(OskJobHandle job, int64_t timeout_ns) {
  CHECK(job != nullptr);
  if (FLAGS_job_execute_loop_count == 0) {
    // Nothing runs; the outputs count as written, as for the synchronous entry.
    return job_execution::ExecuteJobWithTimeout(job, absl::Nanoseconds(timeout_ns));
  }
  CHECK_EQ(1, FLAGS_job_execute_loop_count);
  return job_execution::ExecuteJobAsyncWithTimeout(job, absl::Nanoseconds(timeout_ns));
}

OskError OskQuarnProfilerSetPhaseName(const char* phase_name) {
  // Null clears the name. Jobs copy it when they are created, so it has to be set before
  // OskQuarnCreateJob to show up in the timer entries that use the job's own name.
  hardware::SetProfilerLogInfo(phase_name != nullptr ? phase_name : "");
  return OSK_SUCCESS;
}

OskError OskExecuteJob(OskJobHandle job) { return OskQuarnExecuteJob(job); }
OskError OskExecuteJobWithTimeout(OskJobHandle job, int64_t timeout_ns) {
  return OskQuarnExecuteJobWithTimeout(job, timeout_ns);
}
OskError OskExecuteJobAsync(OskJobHandle job) { return OskQuarnExecuteJobAsync(job); }
OskError OskExecuteJobAsyncWithTimeout(OskJobHandle job, int64_t timeout_ns) {
  return OskQuarnExecuteJobAsyncWithTimeout(job, timeout_ns);
}
OskError OskProfilerSetPhaseName(const char* phase_name) {
  return OskQuarnProfilerSetPhaseName(phase_name);
}
