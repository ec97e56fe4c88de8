/*
 * Moves parameter blobs and STP programs into the IPU. The DMA route for parameters gathers vector
 * blobs into one image per STP, attaches one upload per image to a single channel, writes the
 * scalar blobs through the HAL, and only then waits for the uploads and resets the processors.
 * Programs sent by DMA use the same attach and wait steps. The register routes hand each blob
 * location or program straight to the HAL. A reported failure stops the work at that point, so
 * earlier writes stay in the device.
 */
#include "host_sw/api/parameter_upload.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "compiler/common/interrupt_config.h"
#include "compiler/mapping/dma_node.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/ipu_config_debug_utils.h"
#include "host_sw/api/parameter_utils.h"

DEFINE_bool(debug_dump_stp_config, false,
            "Dump debug info (such as Dma upload channel CSRs) during STP configuration");

namespace ParameterUtils {
namespace {

constexpr int32_t kDmaId = 0;
// This result of WaitForInterrupts goes to the device's fatal error callback instead of failing a
// CHECK.
constexpr int kFatalDeviceError = -131;

// The node and memory types are cast by value, so the compiler's and the HAL's enums must keep the
// same numbering.
MemoryIdentifier ToMemoryIdentifier(const mapping::IpuMemoryLocation& location) {
  MemoryIdentifier id;
  id.node.type = static_cast<IpuNodeType>(location.memory_identifier.node.node_type);
  id.node.id = location.memory_identifier.node.id;
  id.memory.type = static_cast<IpuMemoryType>(location.memory_identifier.type);
  id.memory.offset = location.offset;
  return id;
}

// Returns after an image was acquired go through here, since an image not given back would be
// missing from later transfers. The map is emptied too, so no released pointer stays in it.
void ReleaseImages(OskAbstractDevice* device, std::map<int32_t, VectorRamImage*>* images) {
  for (auto& entry : *images) device->ReleaseVramImage(entry.second);
  images->clear();
}

// Whether a scalar blob of `data_type` can share one 16-bit-entry write with
// its neighbours.
bool JoinsScalarRun(int32_t data_type, bool emulate_32bit_io) {
  switch (data_type) {
    case common::software::DATA_TYPE_INT16:
    case common::software::DATA_TYPE_UINT16:
    case common::software::DATA_TYPE_FLOAT16:
      return true;
    case common::software::DATA_TYPE_INT32:
    case common::software::DATA_TYPE_UINT32:
    case common::software::DATA_TYPE_FLOAT32:
      // Under emulation a 32-bit value travels as 16-bit entries and can share a run; otherwise it
      // needs a write with its own description.
      return emulate_32bit_io;
    case common::software::DATA_TYPE_INT8:
    case common::software::DATA_TYPE_UINT8:
      return false;
    default:
      // Fatal, so a new data type has to be put in one of the groups above before it can be
      // uploaded.
      LOG_UNREACHABLE() << "data type " << data_type;
  }
  return false;
}

// Writes the whole blob at each of its locations. A failure leaves the earlier locations written,
// and a blob without locations succeeds without being checked.
bool TransferBlobViaCsr(HalInterface* hal, const mapping::DataBlob& blob, bool emulate) {
  VLOG(3) << "Transferring blob to IPU memory: " << blob.name();
  for (const mapping::IpuMemoryLocation& location : blob.ipu_locations()) {
    CHECK(blob.dimensions() == 1 || blob.dimensions() == 3);
    // Register writes place entries in order; a stored blob of partitions
    // cannot go this way.
    if (blob.partition_parameters().partition_bits_ != 0) {
      LOG(ERROR) << "blob.partition_parameters().partition_bits_ == 0 "
                    "TODO implement transfer via CSR for partitioned blobs: blob "
                 << blob.name();
      return false;
    }
    hardware::BufferDescription desc = DataBlobDescription(blob, false, emulate);
    if (hal->WriteBlobToMemory(desc, ToMemoryIdentifier(location)) != 0) return false;
    VLOG(3) << "  Transferred to IPU location: " << location;
  }
  return true;
}

}  // namespace

int32_t FirstGeneralDmaChannel(const mapping::IpuTarget* target) {
  CHECK(!target->dma_nodes().empty());
  // Only the first DMA node is looked at, whatever channels other nodes hold.
  const std::vector<int32_t>& general_dma_channels =
      target->dma_nodes()[0]->allocated_general_channels();
  CHECK(general_dma_channels.size() > 0)
      << "No general dma channels were "
      << "allocated to device; cannot perform STP Upload via DMA";
  return general_dma_channels[0];
}

OskError ConfigureStpUploadDma(OskAbstractDevice* device, int32_t dma_channel,
                               OskDeviceBuffer* buffer,
                               const hardware::BufferDescription& description,
                               const mapping::IpuMemoryLocation& location,
                               bool notify_on_completion) {
  device->CheckInitialized();
  // The host contents are copied before the channel is attached, so the transfer does not start
  // from old data. A failed copy returns with the channel untouched.
  if (buffer->CopyHostToDevice(nullptr, device) < 0) return 1;
  const mapping::IpuMemoryIdentifier& mem_id = location.memory_identifier;
  // CHECK_AS prints the given text in place of the condition, and the tests match that text.
  CHECK_AS(mem_id.node.node_type == mapping::STP_NODE,
           "mem_id.node.type == common::hardware::STP_NODE");
  // The offset is divided by 8 below: 16 becomes 2, while 12 would lose its remainder and is
  // refused.
  CHECK_AS(0 == location.offset % 8, "0 == a % b");
  if (mem_id.type < 0 || mem_id.type > 3) {
    LOG_UNREACHABLE() << "Unsupported target " << mem_id.type;
  }
  DmaChannelConfig channel_config;
  channel_config.source_terminal = DMA_CHANNEL_TERMINAL_DRAM;
  channel_config.destination_terminal = DMA_CHANNEL_TERMINAL_STP;
  channel_config.linebuffer_address.pool_id = mem_id.node.id;
  channel_config.linebuffer_address.padding.padding_region =
      base::ImageRegion(INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX);
  channel_config.buffer_description = description;
  // The memory type selects a band of four rows, as high as the sheet: type 0 starts at row 0 and
  // type 3 at row 12.
  channel_config.linebuffer_offset = {location.offset / 8, mem_id.type * 4};
  channel_config.image_offset = {0, 0};
  channel_config.sheet_size = {64, 4};
  channel_config.stripe_height = 4;
  channel_config.gather_mode = false;
  channel_config.length_in_bytes = 0;
  const hardware::DmaDescription& dma_desc = device->ipu_desc().dma_desc;
  channel_config.noc_outstanding = dma_desc.max_noc_outstanding;
  // Zero means no override, so the flag cannot ask for an interval of zero.
  channel_config.retry_interval = FLAGS_dma_retry_interval_override != 0
                                      ? FLAGS_dma_retry_interval_override
                                      : dma_desc.default_retry_interval;
  channel_config.noc_terminal_index = 0;
  HalInterface* hal = device->hal();
  // Unlike a failed copy, a refused attachment ends the process.
  CHECK(!hal->AttachDmaBuffer(kDmaId, dma_channel, channel_config, true, notify_on_completion));
  if (FLAGS_debug_dump_stp_config) {
    LOG(INFO) << "Configuring STP at location " << location << " via dma upload\n";
    LOG(INFO) << "DmaChannel " << dma_channel << " information after dma "
              << "configuration, before upload:\n";
    LogDmaChannelDebugInfo(dma_channel);
  }
  return 0;
}

// Expects one notification on the channel, so the caller must have attached the last upload of its
// batch with notify_on_completion set.
void WaitForUploadDma(OskAbstractDevice* device, HalInterface* hal, int32_t dma_channel) {
  osk_hal::WaitInterrupts wait_interrupts;
  wait_interrupts.set_timeout(ExecutionPlatformJobTimeout());
  wait_interrupts.AddWaitInterrupt(dma_channel, 1, false);
  wait_interrupts.set_initialized();
  osk_hal::TriggeredInterrupts triggered;
  triggered.set_remaining_time(ExecutionPlatformJobTimeout());
  const int ret = hal->WaitForInterrupts(wait_interrupts, &triggered);
  if (ret == kFatalDeviceError) {
    // If the callback returns, control goes on to the acknowledgement below; any other nonzero
    // result is fatal.
    device->CallFatalErrorCallback();
  } else {
    CHECK(ret == 0);
  }
  // Uses the same mask as the wait, so the interrupt is not left pending for the next wait on this
  // channel.
  CHECK(!hal->AcknowledgeInterrupts(wait_interrupts.interrupts_mask()));
}

OskError TransferArrayParametersViaDma(OskJob* job, OskAbstractDevice* device,
                                       const mapping::IpuTarget* target, HalInterface* hal,
                                       mapping::CompiledApplication* application,
                                       DeviceConfigurationTimers* timers) {
  const int32_t channel = FirstGeneralDmaChannel(target);
  if (!application->indexed()) application->IndexBlobsByLocation();
  const hardware::StpDescription& stp_desc = target->ipu_desc().stp_desc;

  // Keyed by STP id. The upload loop below walks the same order, and its last entry carries the
  // notification. If the job's images are current the map stays empty, and no upload, wait or
  // reset follows.
  std::map<int32_t, VectorRamImage*> images;
  if (!job->vector_images_current) {
    for (const mapping::DataBlob* blob : application->vector_blobs()) {
      for (const mapping::IpuMemoryLocation& location : blob->ipu_locations()) {
        const int32_t s = location.memory_identifier.node.id;
        auto it = images.find(s);
        // The first location on an STP acquires its image and later ones write into it. Two blobs
        // on STP 1 and one on STP 2 thus need two images and two uploads.
        if (it == images.end()) {
          VectorRamImage* image = device->AcquireVramImage(ExecutionPlatformJobTimeout());
          if (image == nullptr) {
            ReleaseImages(device, &images);
            return 1;
          }
          // Held while blobs are written into the image, and given up in the upload loop just
          // before the buffer is copied to the device.
          image->Lock();
          it = images.emplace(s, image).first;
        }
        // Broadcast blobs need the partitioned layout but land in the same image as the plain
        // ones, so they travel in the same upload.
        const bool written =
            location.memory_identifier.type == mapping::STP_VECTOR_BROADCAST_MEMORY
                ? WritePartitionedBlobToVramImage(stp_desc, it->second, *blob, location)
                : WriteBlobToVramImage(stp_desc, it->second, *blob, location);
        if (!written) {
          ReleaseImages(device, &images);
          return 1;
        }
      }
    }
    job->vector_images_current = true;
  }

  VLOG(2) << "DMA channel for STP parameters: " << channel;
  size_t i = 0;
  for (auto& entry : images) {
    // Counts up so that only the last upload asks for an interrupt: with three images the flag is
    // false, false, true.
    ++i;
    timers->StartParameterTransfer(entry.first);
    VectorRamImage* vram_image = entry.second;
    CHECK(vram_image->locked());
    vram_image->Unlock();
    mapping::IpuMemoryLocation location;
    location.memory_identifier.node.node_type = mapping::STP_NODE;
    location.memory_identifier.node.id = entry.first;
    location.memory_identifier.type = mapping::STP_VECTOR_MEMORY;
    if (ConfigureStpUploadDma(device, channel, vram_image->buffer(), vram_image->description(),
                              location, i == images.size()) != 0) {
      ReleaseImages(device, &images);
      return 1;
    }
  }

  // Scalar runs are staged as 16-bit entries; the area holds one STP's
  // constant memory and a run that would pass it is refused.
  const int64_t staging_bytes = 2 * static_cast<int64_t>(stp_desc.const_memory_entries_);
  std::vector<uint8_t> staging(static_cast<size_t>(staging_bytes), 0);
  const bool emulate = application->emulate_32bit_io();
  for (int32_t stp : device->resource_allocator()->GetStpIds()) {
    if (!application->HasStpScalarConstants(stp)) continue;
    // Bytes staged for the open run. Zero means no run is open, and run_start has a meaning only
    // above zero.
    int64_t sum = 0;
    mapping::IpuMemoryLocation run_start;
    // Describes the staged bytes as 16-bit entries, so 6 bytes become 3 entries. It leaves sum
    // alone; a caller that goes on must set it to 0.
    auto flush = [&]() {
      hardware::BufferDescription desc = hardware::MakeBufferDescription(sum / 2, 16);
      desc.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
      desc.base_address_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(staging.data()));
      return hal->WriteBlobToMemory(desc, ToMemoryIdentifier(run_start)) == 0;
    };
    for (const mapping::CompiledApplication::BlobLocation& pair :
         application->GetStpScalarConstants(stp)) {
      mapping::DataBlob* data_blob = pair.first;
      const mapping::IpuMemoryLocation& location = pair.second;
      const bool joins = JoinsScalarRun(data_blob->data_type(), emulate);
      // A run ends at a gap or at a blob that must be written alone. Blobs of 4 and 2 bytes at
      // offsets 0 and 4 join; a blob at 8 does not, because 0 + 6 is not 8, so 6 bytes are written
      // at 0 and a new run starts at 8. Blobs out of offset order only cost more writes.
      if (sum > 0 && (location.offset != run_start.offset + sum || !joins)) {
        if (!flush()) {
          ReleaseImages(device, &images);
          return 1;
        }
        sum = 0;
      }
      if (joins) {
        // An empty blob leaves sum at 0, so the next joining blob sets the start again.
        if (sum == 0) run_start = location;
        const int64_t host_size = data_blob->host_size_in_bytes();
        // Checked before the copy, so the staging area is never overrun. A run that fills it
        // exactly is accepted.
        if (host_size < 0 || sum + host_size > staging_bytes) {
          LOG(ERROR) << "Scalar parameters of STP " << stp << " do not fit the staging area of "
                     << staging_bytes << " bytes at blob " << data_blob->name();
          ReleaseImages(device, &images);
          return 1;
        }
        // memcpy must not get a null pointer even for zero bytes, and an empty blob may have no
        // host memory.
        if (host_size > 0) memcpy(staging.data() + sum, data_blob->host_address(), host_size);
        sum += host_size;
      } else {
        // A stored blob of this type is written alone, as one row.
        if (data_blob->dimensions() != 1) {
          LOG(ERROR) << "data_blob->dimensions() == 1: blob " << data_blob->name();
          ReleaseImages(device, &images);
          return 1;
        }
        // Any open run was flushed above, so writes keep the order of the blobs. This one reads
        // the blob's own memory and bypasses staging.
        if (hal->WriteBlobToMemory(DataBlobDescription(*data_blob, false, emulate),
                                   ToMemoryIdentifier(location)) != 0) {
          ReleaseImages(device, &images);
          return 1;
        }
      }
    }
    // The loop flushes only when a following blob breaks the run, so the last run is still open
    // here.
    if (sum > 0) {
      if (!flush()) {
        ReleaseImages(device, &images);
        return 1;
      }
      VLOG(3) << "  Transferred to IPU location: " << run_start;
    }
  }

  // Waiting after the scalar writes lets them overlap with the uploads. Without images nothing
  // asked for an interrupt, so there is no wait.
  if (!images.empty()) WaitForUploadDma(device, hal, channel);
  for (auto& entry : images) {
    // Only processors that received a vector image are reset. Their timers stop here, so the
    // measured time includes the scalar writes and the wait.
    hal->ResetProcessor(entry.first);
    timers->StopParameterTransfer(entry.first);
  }
  // The uploads read from the images' buffers, so these go back only after the wait.
  ReleaseImages(device, &images);
  return 0;
}

OskError TransferArrayParametersViaCsr(HalInterface* hal,
                                       const mapping::CompiledApplication* application) {
  // Vector and scalar blobs are treated alike and nothing is coalesced: two adjoining int16 blobs
  // make two writes.
  for (const auto& blob : application->memory_blobs()) {
    if (!TransferBlobViaCsr(hal, *blob->ToDataBlob(), application->emulate_32bit_io())) return 1;
  }
  return 0;
}

OskError TransferArrayParametersForVisa(HalInterface* hal,
                                        const mapping::CompiledApplication* application) {
  for (const auto& memory_blob : application->memory_blobs()) {
    const mapping::DataBlob* blob = memory_blob->ToDataBlob();
    VLOG(1) << "Transfer blob for vISA program: " << blob->name();
    VLOG(2) << "Transferring blob to IPU memory in vISA sim: " << blob->name();
    for (const mapping::IpuMemoryLocation& location : blob->ipu_locations()) {
      CHECK_AS(location.memory_identifier.node.node_type == mapping::STP_NODE,
               "STP_NODE == memory_identifier.node.type");
      if (blob->dimensions() != 1 && blob->dimensions() != 3) {
        LOG_UNIMPLEMENTED() << "named buffer of " << blob->dimensions() << " dimensions";
      }
      // Named buffers exist only on simulator HALs; the hardware HAL stops here.
      hal->NamedBuffer();
      VLOG(2) << "  Transferred to IPU location: " << location;
    }
  }
  return 0;
}

OskError ConfigureStpsViaCsr(HalInterface* hal, const std::map<int32_t, StpProgram>& programs,
                             DeviceConfigurationTimers* timers) {
  // Goes in ascending STP order; a failure leaves the processors before it set up.
  for (const auto& entry : programs) {
    VLOG(3) << "VIA CSR: Configure processor " << entry.first << " with program "
            << entry.second.name << "\n";
    timers->StartStpSetup(entry.first);
    if (hal->SetupStencilProcessor(entry.first, entry.second.bytes) != 0) return 1;
    timers->StopStpSetup(entry.first);
  }
  return 0;
}

OskError ConfigureStpsViaDma(OskAbstractDevice* device, const mapping::IpuTarget* target,
                             HalInterface* hal,
                             const std::map<int32_t, InstructionRamImage>& images,
                             DeviceConfigurationTimers* timers) {
  const int32_t channel = FirstGeneralDmaChannel(target);
  size_t i = 0;
  for (const auto& entry : images) {
    ++i;
    VLOG(3) << "VIA DMA: Configure processor " << entry.first << " with program "
            << "instruction image\n";
    timers->StartStpSetup(entry.first);
    mapping::IpuMemoryLocation location;
    location.memory_identifier.node.node_type = mapping::STP_NODE;
    location.memory_identifier.node.id = entry.first;
    location.memory_identifier.type = mapping::STP_INSTRUCTION_MEMORY;
    // The buffers belong to the caller's images, which must stay alive until the wait below has
    // returned.
    if (ConfigureStpUploadDma(device, channel, entry.second.buffer(), entry.second.description(),
                              location, i == images.size()) != 0) {
      return 1;
    }
    // Stops before the wait, so this time covers the copy and the attachment but not the transfer
    // itself.
    timers->StopStpSetup(entry.first);
  }
  if (!images.empty()) WaitForUploadDma(device, hal, channel);
  return 0;
}

}  // namespace ParameterUtils
