// DMA transfers of the hardware access layer: the two generations of the
// driver's transfer record, interrupt bindings and the read-back of transfers
// into plain host memory.
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "hardware/hal/ioctl_result.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/hal/ipu_hardware_hal.h"

namespace hardware {

using namespace mosaro_driver;  // NOLINT: the driver's command names.
using internal::IoctlResult;

namespace {

// Turns one DmaChannelConfig into the driver's transfer record and later fetches the data of
// transfers that end in plain host memory. AttachDmaBuffer picks the record type from the hardware
// version, FillTransfer fills the endpoints that the source and destination pair calls for, and
// FillImage and FillControl add the parts common to all pairs. Non-shareable DRAM destinations are
// entered in dma_channels_, which ReadBackDmaChannels empties once the driver has handed over the
// bytes. Until then, or until a reset, the channel refuses another such destination with a fatal
// check. Malformed configurations are fatal as well, while driver failures come back as negative
// errno values.
bool IsUserMemory(const BufferDescription& desc) {
  return desc.memory_space_ == BUFFER_MEMORY_SPACE_IPU ||
         desc.memory_space_ == BUFFER_MEMORY_SPACE_HOST;
}

// The bytes a DRAM endpoint moves. For memory that the driver reaches by its
// address this is bounded by the buffer itself, and the read-back registers
// the same length, so neither the transfer nor the copy can run past it.
uint64_t DramTransferLength(const DmaChannelConfig& config) {
  const BufferDescription& desc = config.buffer_description;
  const int64_t size = desc.ComputeSize();
  // A length of 0 stands for the whole buffer.
  const int64_t wanted = config.length_in_bytes == 0 ? size : config.length_in_bytes;
  // A shareable buffer is named by descriptor and offset and is never read back, so the requested
  // length is passed on as it is.
  if (desc.shareable) return static_cast<uint64_t>(wanted);
  // For a 64-byte image, a request for 80 gives 64 and one for 32 stays 32. The lower bound of 0
  // keeps a negative length from turning into a huge unsigned one.
  return static_cast<uint64_t>(std::max<int64_t>(0, std::min(wanted, size)));
}

// `kind` tells which member of the union `u` is filled, so the two must be set together.
void FillDramEndpoint(const DmaChannelConfig& config, DramEndpoint* endpoint) {
  const BufferDescription& desc = config.buffer_description;
  if (desc.shareable) {
    endpoint->kind = DRAM_SHARED_FD;
    endpoint->u.shared.share_fd = desc.share_fd;
    endpoint->u.shared.share_offset_bytes = desc.share_offset;
  } else {
    // Only these two memory spaces are accepted with a plain address; any other would send a
    // meaningless base_address_ to the driver.
    CHECK(IsUserMemory(desc)) << "Invalid memory space";
    endpoint->kind = DRAM_USER_ADDRESS;
    endpoint->u.host_address = desc.base_address_;
  }
  endpoint->length = DramTransferLength(config);
}

// A template because the endpoint structs of the two generations are separate types that share
// these field names.
template <typename LbpEndpoint>
void FillLbpCommon(const DmaChannelConfig& config, LbpEndpoint* endpoint) {
  const LinebufferAddress& a = config.linebuffer_address;
  endpoint->pool_id = a.pool_id;
  endpoint->lb_id = a.lb_id;
  endpoint->ptr_id = a.ptr_id;
  endpoint->offset_x = config.linebuffer_offset.x;
  endpoint->offset_y = config.linebuffer_offset.y;
  endpoint->gather_mode = config.gather_mode ? 1 : 0;
}

void FillLbpEndpoint(const DmaChannelConfig& config, LbpEndpointV1* endpoint) {
  const LinebufferAddress& linebuffer_address = config.linebuffer_address;
  // The first-generation endpoint gets no slice fields, so a span could not be passed on. Aborting
  // is better than quietly addressing a single slice.
  CHECK_EQ(linebuffer_address.slice_id_width, 0) << "LBP spanning not supported for DMA";
  FillLbpCommon(config, endpoint);
}

// Chosen over the V1 overload by the type of the record's endpoint, so FillTransfer can call one
// name for both generations.
void FillLbpEndpoint(const DmaChannelConfig& config, LbpEndpointV2* endpoint) {
  FillLbpCommon(config, endpoint);
  endpoint->noc_terminal_index = config.noc_terminal_index;
  endpoint->slice_id_lsb = config.linebuffer_address.slice_id_lsb;
  endpoint->slice_id_width = config.linebuffer_address.slice_id_width;
}

// Borrows the line-buffer fields of the configuration: pool_id holds the processor id, offset x
// the address and offset y a memory selector. With pool 1 and offset {64, 8} the endpoint gets
// processor 1, address 64 and memory type 3.
void FillStpEndpoint(const DmaChannelConfig& config, bool second_generation,
                     StpEndpoint* endpoint) {
  switch (config.linebuffer_offset.y) {
    case 0:
      endpoint->memory_type = 1;
      break;
    case 4:
      endpoint->memory_type = 2;
      break;
    case 8:
      endpoint->memory_type = 3;
      break;
    case 12:
      endpoint->memory_type = 4;
      break;
    // Shares memory type 4 with selector 12 and differs only in `variant`. The other cases leave
    // `variant` alone and rely on the record having been zeroed.
    case 16:
      endpoint->memory_type = 4;
      endpoint->variant = 1;
      break;
    default:
      LOG(FATAL) << "Invalid STP SRAM type";
  }
  endpoint->stp_id = config.linebuffer_address.pool_id;
  endpoint->address = config.linebuffer_offset.x;
  // Both generations use the same struct here; on the first the index stays 0.
  if (second_generation) endpoint->noc_terminal_index = config.noc_terminal_index;
}

void FillImage(const DmaChannelConfig& config, const DmaDescription& dma_desc, DmaImage* image) {
  CheckAlignment(config, dma_desc);
  const BufferDescription& d = config.buffer_description;
  image->plane_stride = static_cast<uint32_t>(d.plane_stride_in_bytes_);
  image->width = static_cast<int32_t>(d.width_);
  image->height = static_cast<int32_t>(d.height_);
  image->image_offset_x = config.image_offset.x;
  image->image_offset_y = config.image_offset.y;
  image->row_stride = static_cast<int32_t>(d.row_stride_in_bytes_);
  // Valid packings are 0, 1 and 2. The check comes before the value is stored, so the driver never
  // sees another one.
  CHECK(d.rgba_packing_ >= 0 && d.rgba_packing_ < 3) << "Invalid packing format";
  image->rgba_packing = d.rgba_packing_;
  image->bits_per_component = static_cast<uint8_t>(d.bits_per_component_);
  image->planes = static_cast<uint8_t>(d.planes_);
  if (d.layout_ == BUFFER_LAYOUT_LINEAR) {
    image->components_per_plane = static_cast<uint8_t>(d.components_per_plane_);
    image->tiled = 0;
  } else if (d.layout_ == BUFFER_LAYOUT_TILED) {
    // Tiled images are always sent with one component per plane, whatever components_per_plane_
    // says.
    image->components_per_plane = 1;
    image->tiled = 1;
  } else {
    LOG(FATAL) << "Invalid layout";
  }
  image->raw_packing = d.is_raw_packing_ ? 1 : 0;
}

// Every value must be positive, and noc_outstanding may reach but not pass the hardware's limit.
// The parameter names appear in the text of a failed check, and a death test matches that text, so
// renaming `ipu_desc_` breaks the test.
void FillControl(const DmaChannelConfig& dma_channel_config, const IpuDescription* ipu_desc_,
                 DmaControl* control) {
  CHECK_GT(dma_channel_config.sheet_size.x, 0);
  CHECK_GT(dma_channel_config.sheet_size.y, 0);
  CHECK_GT(dma_channel_config.stripe_height, 0);
  CHECK_GT(dma_channel_config.noc_outstanding, 0);
  CHECK_LE(dma_channel_config.noc_outstanding, ipu_desc_->dma_desc.max_noc_outstanding);
  CHECK_GT(dma_channel_config.retry_interval, 0);
  control->sheet_x = dma_channel_config.sheet_size.x;
  control->sheet_y = dma_channel_config.sheet_size.y;
  control->stripe_height = dma_channel_config.stripe_height;
  control->noc_outstanding = dma_channel_config.noc_outstanding;
  control->retry_interval = dma_channel_config.retry_interval;
}

// Fills one generation's record; returns whether the transfer writes into
// non-shareable DRAM (and so needs a read-back).
template <typename Record>
bool FillTransfer(const DmaChannelConfig& config, const IpuDescription* ipu_desc,
                  bool second_generation, Record* record) {
  // Six pairs are supported. Anything else, such as DRAM to DRAM or a processor as the source, is
  // fatal.
  const int32_t src = config.source_terminal;
  const int32_t dst = config.destination_terminal;
  bool read_back = false;
  if (src == DMA_CHANNEL_TERMINAL_LBP && dst == DMA_CHANNEL_TERMINAL_MIPI) {
    // A MIPI side has no endpoint data to fill: the transfer type alone names it, and its part of
    // the record stays zero.
    record->transfer_type = DMA_LBP_TO_MIPI;
    FillLbpEndpoint(config, &record->source.lbp);
  } else if (src == DMA_CHANNEL_TERMINAL_LBP && dst == DMA_CHANNEL_TERMINAL_DRAM) {
    record->transfer_type = DMA_LBP_TO_DRAM;
    FillLbpEndpoint(config, &record->source.lbp);
    FillDramEndpoint(config, &record->destination.dram);
    read_back = !config.buffer_description.shareable;
  } else if (src == DMA_CHANNEL_TERMINAL_MIPI && dst == DMA_CHANNEL_TERMINAL_DRAM) {
    record->transfer_type = DMA_MIPI_TO_DRAM;
    FillDramEndpoint(config, &record->destination.dram);
    read_back = !config.buffer_description.shareable;
  } else if (src == DMA_CHANNEL_TERMINAL_MIPI && dst == DMA_CHANNEL_TERMINAL_LBP) {
    record->transfer_type = DMA_MIPI_TO_LBP;
    FillLbpEndpoint(config, &record->destination.lbp);
  } else if (src == DMA_CHANNEL_TERMINAL_DRAM && dst == DMA_CHANNEL_TERMINAL_STP) {
    record->transfer_type = DMA_DRAM_TO_STP;
    FillDramEndpoint(config, &record->source.dram);
    FillStpEndpoint(config, second_generation, &record->destination.stp);
  } else if (src == DMA_CHANNEL_TERMINAL_DRAM && dst == DMA_CHANNEL_TERMINAL_LBP) {
    record->transfer_type = DMA_DRAM_TO_LBP;
    FillDramEndpoint(config, &record->source.dram);
    FillLbpEndpoint(config, &record->destination.lbp);
  } else {
    LOG(FATAL) << "Unsupported DMA configuration";
  }
  // Runs for every pair, even MIPI to line buffer, so buffer_description needs a valid layout and
  // packing also when no DRAM is involved.
  FillImage(config, ipu_desc->dma_desc, &record->image);
  FillControl(config, ipu_desc, &record->control);
  return read_back;
}

}  // namespace

int IpuHardwareHal::AttachDmaBuffer(int32_t dma_id, int32_t channel_id,
                                    const DmaChannelConfig& config, bool auto_start, bool notify) {
  CHECK_EQ(dma_id, 0);
  const bool second_generation = ipu_desc_->hardware_version_major >= 2;
  // Tiled output needs both hardware version 2 and ISA 2; reading tiled DRAM is not restricted
  // here. The test comes before the record is built, so a refusal leaves no ioctl and no
  // registered channel behind.
  if (config.destination_terminal == DMA_CHANNEL_TERMINAL_DRAM &&
      config.buffer_description.layout_ == BUFFER_LAYOUT_TILED &&
      (!second_generation || ipu_desc_->isa_version < 2)) {
    LOG(ERROR) << "TILED_4x4 layout is not supported for DRAM writes"
               << "\n";
    return -EINVAL;
  }

  // Zeroing matters because the fill functions skip fields that do not apply. Both records exist,
  // but only the one for this generation is filled and sent.
  DmaTransferV1 v1 = {};
  DmaTransferV2 v2 = {};
  // A generic lambda, compiled once for each record type, so both records must keep these three
  // field names.
  auto fill = [&](auto* record) {
    record->channel_id = channel_id;
    record->notify = notify ? 1 : 0;
    record->auto_start = auto_start ? 1 : 0;
    return FillTransfer(config, ipu_desc_, second_generation, record);
  };
  const bool read_back = second_generation ? fill(&v2) : fill(&v1);

  // Registered before the ioctl, so that a bad or busy channel aborts before the driver has been
  // given the transfer.
  if (read_back) {
    CHECK_GE(channel_id, 0);
    CHECK_LT(static_cast<size_t>(channel_id), dma_channels_.size());
    // An entry still in use means that an earlier destination has not received its data;
    // overwriting it would lose that copy.
    CHECK(dma_channels_[channel_id].buf == nullptr);
    CHECK(dma_channels_[channel_id].len_bytes == 0);
    dma_channels_[channel_id].buf = config.buffer_description.GetBaseAddressAsPointer();
    // The length the transfer record carries, so the copy stays inside the buffer.
    dma_channels_[channel_id].len_bytes = static_cast<int64_t>(DramTransferLength(config));
  }

  const int ret =
      second_generation ? Ioctl(MO_SETUP_DMA_TRANSFER_V2, &v2) : Ioctl(MO_SETUP_DMA_TRANSFER, &v1);
  if (ret < 0) {
    LOG(ERROR) << "setup dma channel" << channel_id << " failed, error = " << ret;
    // Nothing will be transferred, so nothing is left to read back.
    if (read_back) dma_channels_[channel_id] = DmaReadBack();
    return ret;
  }
  return 0;
}

int IpuHardwareHal::StartDmaTransfer(int32_t dma_id, int32_t channel_id) {
  CHECK_EQ(dma_id, 0);
  // The cast to 32 bits stops sign extension: -1 is sent as 0xFFFFFFFF, not as 64 set bits.
  return IoctlResult(IoctlByValue(MO_START_DMA_TRANSFER, static_cast<uint32_t>(channel_id)),
                     "start dma transfer");
}

int IpuHardwareHal::BindDmaChannelInterrupt(int32_t dma_id, int32_t channel_id,
                                            int32_t interrupt_id) {
  CHECK_EQ(dma_id, 0);
  if (interrupt_id == -1) {
    const int ret = IoctlByValue(MO_UNBIND_DMA_INTERRUPT, static_cast<uint32_t>(channel_id));
    // The wanted state already holds, so this counts as success and only leaves a warning.
    if (ret == -ENOENT) {
      LOG(WARNING) << "dma" << channel_id << ": no interrupt to unbind";
      return 0;
    }
    if (ret < 0) {
      LOG(ERROR) << "dma" << channel_id << ": unbind failed, error = " << ret;
      return ret;
    }
    return 0;
  }
  IdBinding record = {static_cast<uint32_t>(channel_id), interrupt_id};
  const int ret = Ioctl(MO_BIND_DMA_INTERRUPT, &record);
  if (ret < 0) {
    LOG(ERROR) << "dma" << channel_id << ": bind to int" << interrupt_id
               << " failed, error = " << ret;
    return ret;
  }
  return 0;
}

// Visits channels in rising order. The first error ends the pass: that channel keeps its entry,
// and the channels after it wait for the next call.
int IpuHardwareHal::ReadBackDmaChannels() {
  for (uint32_t channel_id = 0; channel_id < num_dma_channels_ && channel_id < dma_channels_.size();
       ++channel_id) {
    DmaReadBack& entry = dma_channels_[channel_id];
    if (entry.buf == nullptr) continue;
    const int status = IoctlByValue(MO_GET_DMA_TRANSFER_STATUS, channel_id);
    if (status < 0) {
      LOG(ERROR) << "error getting status for dma channel_id " << channel_id << " err = " << status;
      return status;
    }
    // Not ready yet. The entry stays for a later pass, and a pass that leaves such channels behind
    // still returns 0.
    if (status == 0) continue;
    DmaReadTransfer record = {};
    record.channel_id = static_cast<int32_t>(channel_id);
    record.buffer_address = reinterpret_cast<uintptr_t>(entry.buf);
    record.length = static_cast<uint64_t>(entry.len_bytes);
    const int ret = Ioctl(MO_READ_DMA_TRANSFER, &record);
    if (ret < 0) {
      LOG(ERROR) << "error reading data for dma channel_id " << channel_id << " err = " << ret;
      return ret;
    }
    // Cleared only after the bytes have arrived, which makes the channel free for the next
    // transfer into host memory.
    entry = DmaReadBack();
  }
  return 0;
}

}  // namespace hardware
