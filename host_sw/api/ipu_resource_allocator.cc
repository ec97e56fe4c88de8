/*
 * Claims processors, line buffer pools, DMA channels and MIPI streams, with their interrupts, from
 * the driver through the HAL and records the ids held. An allocation starts only in state
 * kAllocNotAlloc and ends in kAllocSuccess or kAllocFailure; a failed one holds nothing. Requests
 * by count or by id claim unit by unit into local lists, MIPI before core so that the core pass
 * knows which channels are taken, and move them to the members on success. Requests with a timeout
 * name all units in one driver call. Binding interrupts and reading ids need a successful
 * allocation.
 */
#include "host_sw/api/ipu_resource_allocator.h"

#include <algorithm>

#include "base/logging.h"

namespace {

// Processor ids start at 1, unlike those of pools and channels, which start at 0: 8 processors
// have the ids 1 to 8. Loops and range checks rely on this offset.
constexpr int32_t first_stp_id = 1;

// Selects the HAL call that frees an id and the wording of the log line if the driver refuses.
enum class Kind { kStp, kLbp, kDma, kInterrupt, kMipiIn, kMipiOut };

// Gives every id of `ids` back through the HAL and empties the list. The
// driver refusing a unit we hold means our bookkeeping is wrong: fatal.
void Release(HalInterface* hal, Kind kind, std::vector<int32_t>* ids) {
  for (int32_t id : *ids) {
    int r = 0;
    const char* name = "";
    const char* what = "";
    switch (kind) {
      case Kind::kStp:
        r = hal->FreeProcessor(id), name = "stp", what = ": unable to release processor";
        break;
      case Kind::kLbp:
        r = hal->FreeLineBufferPool(id), name = "lbp",
        what = ": unable to release line buffer pool";
        break;
      case Kind::kDma:
        r = hal->FreeDmaChannel(id), name = "dma_ch", what = ": unable to release dma channel";
        break;
      case Kind::kInterrupt:
        r = hal->FreeInterrupt(id), name = "int", what = ": unable to release interrupt";
        break;
      case Kind::kMipiIn:
        r = hal->FreeMipiInputStream(id), name = "mipi_in",
        what = ": unable to release mipi in stream";
        break;
      case Kind::kMipiOut:
        r = hal->FreeMipiOutputStream(id), name = "mipi_out",
        what = ": unable to release mipi out stream";
        break;
    }
    if (r != 0) {
      // Names the unit before the process dies, for example "stp3: unable to release processor".
      LOG(ERROR) << name << id << what;
      CHECK(false);
    }
  }
  // With the list emptied, giving the same list back again frees nothing twice.
  ids->clear();
}

bool Contains(const std::vector<int32_t>& ids, int32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Moves the ids and leaves the source empty, so that an id sits in one list at a time and is
// released once.
void Append(std::vector<int32_t>* to, std::vector<int32_t>* from) {
  to->insert(to->end(), from->begin(), from->end());
  from->clear();
}

// A unit is claimed together with its interrupt, unit first; the driver must
// answer both the same way.
int ClaimWithInterrupt(HalInterface* hal, int unit_err, int32_t interrupt_id) {
  // The interrupt is requested even if the unit was refused, because the two error codes are
  // compared for equality. On 0 the caller holds both and has to give both back; on another result
  // it holds neither.
  const int interrupt_err = hal->AllocateInterrupt(interrupt_id);
  CHECK_EQ(unit_err, interrupt_err);
  return unit_err;
}

}  // namespace

// The HAL call is an argument, so it has finished before ClaimWithInterrupt asks for the
// interrupt; this keeps the unit first. The interrupt id follows from the device description.
int SimpleIpuResourceAllocator::ClaimStp(int32_t stp_id) {
  return ClaimWithInterrupt(hal_, hal_->AllocateProcessor(stp_id),
                            ipu_desc_->interrupt_desc.GetStpInterruptId(stp_id));
}

int SimpleIpuResourceAllocator::ClaimDmaChannel(int32_t channel) {
  return ClaimWithInterrupt(hal_, hal_->AllocateDmaChannel(channel),
                            ipu_desc_->interrupt_desc.GetDmaChannelInterruptId(channel));
}

int SimpleIpuResourceAllocator::ClaimMipiInput(int32_t stream) {
  return ClaimWithInterrupt(hal_, hal_->AllocateMipiInputStream(stream),
                            ipu_desc_->interrupt_desc.GetMipiInputInterruptId(stream));
}

int SimpleIpuResourceAllocator::ClaimMipiOutput(int32_t stream) {
  return ClaimWithInterrupt(hal_, hal_->AllocateMipiOutputStream(stream),
                            ipu_desc_->interrupt_desc.GetMipiOutputInterruptId(stream));
}

// Takes the core units of the whole device or none of them, with a timeout of zero handed on to
// the driver.
OskError SimpleIpuResourceAllocator::AllocateAll() {
  return AllocateAllWithTimeout(absl::ZeroDuration());
}

OskError SimpleIpuResourceAllocator::AllocateAvailable() {
  return AllocateAvailableWithMipi(OskMipiStreamCounts());
}

// Partial success covers the core units only: if one of the streams asked for here is held
// elsewhere, the whole allocation fails.
OskError SimpleIpuResourceAllocator::AllocateAvailableWithAllMipiStreams() {
  const hardware::MipiDescription& m = ipu_desc_->mipi_desc;
  std::vector<int32_t> in, out;
  for (const auto& interface : m.input_interfaces) in.push_back(interface.num_streams);
  for (size_t i = 0; i < m.output_interfaces.size(); ++i) {
    // Each claimed stream needs a DMA channel of its own, so interfaces sharing channels cannot
    // all be served. Only the first is asked for then: two interfaces with 4 streams each give the
    // counts 4 and 0.
    const bool shared = m.mipi_output_interfaces_share_dma_channels && i > 0;
    out.push_back(shared ? 0 : m.output_interfaces[i].num_streams);
  }
  OskMipiStreamCounts counts;
  // The counts point into the local vectors, which outlive the call below.
  counts.in = in.data();
  counts.in_count = static_cast<int32_t>(in.size());
  counts.out = out.data();
  counts.out_count = static_cast<int32_t>(out.size());
  return AllocateAvailableWithMipi(counts);
}

OskError SimpleIpuResourceAllocator::AllocateAvailableWithMipi(const OskMipiStreamCounts& mipi) {
  OskCoreResourceCounts core;
  // Asking for the device's totals with partial results allowed takes whatever the driver still
  // grants, possibly nothing, and reports success.
  core.num_stps = ipu_desc_->num_stencil_processors;
  core.num_lbps = ipu_desc_->num_line_buffer_pools;
  core.num_dma_channels = ipu_desc_->dma_desc.num_channels;
  return AllocateByCount(core, mipi, /*allow_partial=*/true);
}

// Claims wanted[j] streams of interface j, whichever are free, each with the DMA channel at the
// same offset within the interface. A shortfall on one interface gives back everything in lists,
// inputs and outputs alike. A count of 0 claims nothing on that interface.
OskError SimpleIpuResourceAllocator::AllocateMipiStreamsByCount(const OskMipiStreamCounts& mipi,
                                                                MipiLists* lists) {
  const int32_t mipi_in_count = mipi.in_count;
  const int32_t mipi_out_count = mipi.out_count;
  // Naming more interfaces than the device has is a caller's error and fatal, whereas busy streams
  // are an ordinary failure.
  CHECK_GE(mipi_in_count, 0);
  CHECK_LE(mipi_in_count, ipu_desc_->mipi_desc.num_mipi_input_interfaces);
  CHECK_GE(mipi_out_count, 0);
  CHECK_LE(mipi_out_count, ipu_desc_->mipi_desc.num_mipi_output_interfaces);
  for (int output = 0; output < 2; ++output) {
    const int32_t count = output ? mipi_out_count : mipi_in_count;
    const int32_t* wanted = output ? mipi.out : mipi.in;
    const auto& interfaces =
        output ? ipu_desc_->mipi_desc.output_interfaces : ipu_desc_->mipi_desc.input_interfaces;
    for (int32_t j = 0; j < count; ++j) {
      // The list of interfaces is separate from the interface number checked above, so the index
      // is checked against it as well.
      CHECK_LT(static_cast<size_t>(j), interfaces.size());
      const hardware::MipiInterfaceDescription& interface = interfaces[j];
      const int32_t n = wanted[j];
      int32_t taken = 0;
      // With first stream 4, first channel 10 and n = 2, a refused stream 4 is passed over and
      // streams 5 and 6 are taken with channels 11 and 12.
      for (int32_t i = 0; i < interface.num_streams && taken < n; ++i) {
        const int32_t stream = interface.first_stream_index + i;
        const int32_t channel = interface.first_dma_channel_id + i;
        if ((output ? ClaimMipiOutput(stream) : ClaimMipiInput(stream)) != 0) continue;
        // A stream is of no use without its channel. It is not in lists yet, so the stream and its
        // interrupt are released right here before the next one is tried.
        if (ClaimDmaChannel(channel) != 0) {
          std::vector<int32_t> stream_list = {stream};
          Release(hal_, output ? Kind::kMipiOut : Kind::kMipiIn, &stream_list);
          std::vector<int32_t> interrupt_list = {
              output ? ipu_desc_->interrupt_desc.GetMipiOutputInterruptId(stream)
                     : ipu_desc_->interrupt_desc.GetMipiInputInterruptId(stream)};
          Release(hal_, Kind::kInterrupt, &interrupt_list);
          continue;
        }
        (output ? lists->out_streams : lists->in_streams).push_back(stream);
        (output ? lists->out_channels : lists->in_channels).push_back(channel);
        (output ? lists->out_interrupts : lists->in_interrupts)
            .push_back(ipu_desc_->interrupt_desc.GetDmaChannelInterruptId(channel));
        // Only a stream that got its channel counts. The interrupt recorded for it is the
        // channel's; the stream's own is derived again from the stream id on giving back.
        ++taken;
      }
      // Also reached when n exceeds the number of streams the interface has, after the loop has
      // claimed all it could.
      if (taken < n) {
        LOG(ERROR) << "mipi"
                   << ": unable to allocate " << n << " streams (dma channels & interrupts)"
                   << (output ? " for mipi output interface " : " for mipi input interface ") << j;
        GiveBack(lists);
        return OSK_RESOURCE_UNAVAILABLE;
      }
    }
  }
  return OSK_SUCCESS;
}

// Takes the lowest free ids of each kind until the counts are met. Without allow_partial, a
// shortfall in one kind gives back what this call has claimed of every kind; MIPI streams already
// held by the object are left to the caller.
OskError SimpleIpuResourceAllocator::AllocateCoreByCount(const OskCoreResourceCounts& core,
                                                         bool allow_partial, CoreLists* lists) {
  CHECK(ipu_desc_);
  CHECK(hal_);
  // Busy processors are passed over: for 2 processors with id 1 refused, ids 2 and 3 are taken. A
  // count of 0 or less ends the loop at once.
  for (int32_t s = first_stp_id; s < first_stp_id + ipu_desc_->num_stencil_processors &&
                                 static_cast<int32_t>(lists->stps.size()) < core.num_stps;
       ++s) {
    if (ClaimStp(s) != 0) continue;
    lists->stps.push_back(s);
    lists->interrupts.push_back(ipu_desc_->interrupt_desc.GetStpInterruptId(s));
  }
  if (static_cast<int32_t>(lists->stps.size()) < core.num_stps && !allow_partial) {
    LOG(ERROR) << "stp"
               << ": unable to allocate " << core.num_stps << " processors";
    GiveBack(lists);
    return OSK_RESOURCE_UNAVAILABLE;
  }
  for (int32_t l = 0; l < ipu_desc_->num_line_buffer_pools &&
                      static_cast<int32_t>(lists->lbps.size()) < core.num_lbps;
       ++l) {
    // Pools are claimed without an interrupt, so this goes straight to the HAL.
    if (hal_->AllocateLineBufferPool(l) == 0) lists->lbps.push_back(l);
  }
  if (static_cast<int32_t>(lists->lbps.size()) < core.num_lbps && !allow_partial) {
    LOG(ERROR) << "lbp"
               << ": unable to allocate " << core.num_lbps << " line buffer pools";
    GiveBack(lists);
    return OSK_RESOURCE_UNAVAILABLE;
  }
  for (int32_t c = 0; c < ipu_desc_->dma_desc.num_channels &&
                      static_cast<int32_t>(lists->channels.size()) < core.num_dma_channels;
       ++c) {
    // The MIPI test comes first, so a channel already held for a stream is not claimed a second
    // time. It reads the member lists, so AppendMipi must have run before. A channel of a MIPI
    // interface that no stream has claimed is treated like any other.
    if (IsMipiDmaChannel(c, nullptr) || ClaimDmaChannel(c) != 0) continue;
    lists->channels.push_back(c);
    lists->interrupts.push_back(ipu_desc_->interrupt_desc.GetDmaChannelInterruptId(c));
  }
  if (static_cast<int32_t>(lists->channels.size()) < core.num_dma_channels && !allow_partial) {
    LOG(ERROR) << "dma_ch"
               << ": unable to allocate " << core.num_dma_channels << " channels";
    GiveBack(lists);
    return OSK_RESOURCE_UNAVAILABLE;
  }
  return OSK_SUCCESS;
}

OskError SimpleIpuResourceAllocator::AllocateByCount(const OskCoreResourceCounts& core,
                                                     const OskMipiStreamCounts& mipi,
                                                     bool allow_partial) {
  // Ids still held from an earlier allocation would mix with the new ones in the member lists, so
  // a used object is refused.
  CHECK_EQ(kAllocNotAlloc, alloc_state_);
  MipiLists mipi_lists;
  if (AllocateMipiStreamsByCount(mipi, &mipi_lists) != OSK_SUCCESS) {
    // The callee has already given its streams back, so only the state is left to set.
    alloc_state_ = kAllocFailure;
    return OSK_RESOURCE_UNAVAILABLE;
  }
  // Has to come before the core pass, which looks up the reserved channels in the member lists.
  AppendMipi(&mipi_lists);
  CoreLists core_lists;
  if (AllocateCoreByCount(core, allow_partial, &core_lists) != OSK_SUCCESS) {
    // The core lists were emptied by the callee; what remains to be returned are the MIPI streams
    // appended above.
    GiveBackAll();
    alloc_state_ = kAllocFailure;
    return OSK_RESOURCE_UNAVAILABLE;
  }
  AppendCore(&core_lists);
  alloc_state_ = kAllocSuccess;
  return OSK_SUCCESS;
}

// Claims exactly the streams named. Unlike the version by count it has no substitute for a busy
// stream, so the first refusal returns all streams claimed so far.
OskError SimpleIpuResourceAllocator::AllocateSpecificMipiStreams(const OskSpecificMipiStreams& mipi,
                                                                 MipiLists* lists) {
  for (int output = 0; output < 2; ++output) {
    const int32_t count = output ? mipi.out_count : mipi.in_count;
    const int32_t* ids = output ? mipi.out : mipi.in;
    const auto& interfaces =
        output ? ipu_desc_->mipi_desc.output_interfaces : ipu_desc_->mipi_desc.input_interfaces;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t stream = ids[k];
      // Stays at -1 if the stream id lies in no interface's range.
      int32_t channel = -1;
      for (const auto& interface : interfaces) {
        if (stream >= interface.first_stream_index &&
            stream < interface.first_stream_index + interface.num_streams) {
          // Streams and channels run in parallel within an interface: with first stream 4 and
          // first channel 10, stream 6 uses channel 12.
          channel = interface.first_dma_channel_id + (stream - interface.first_stream_index);
          break;
        }
      }
      if (channel < 0) {
        LOG_UNREACHABLE() << (output ? "Invalid Mipi Output stream id: "
                                     : "Invalid Mipi Input stream id: ")
                          << stream;
      }
      bool ok = (output ? ClaimMipiOutput(stream) : ClaimMipiInput(stream)) == 0;
      if (ok) {
        (output ? lists->out_streams : lists->in_streams).push_back(stream);
        // The stream is already recorded at this point, so if its channel is refused, GiveBack
        // returns the stream and its interrupt.
        ok = ClaimDmaChannel(channel) == 0;
        if (ok) {
          (output ? lists->out_channels : lists->in_channels).push_back(channel);
          (output ? lists->out_interrupts : lists->in_interrupts)
              .push_back(ipu_desc_->interrupt_desc.GetDmaChannelInterruptId(channel));
        }
      }
      if (!ok) {
        LOG(ERROR) << "mipi"
                   << ": unable to allocate "
                   << " specific streams (& dma channels & "
                   << "interrupts) for mipi " << (output ? "output" : "input");
        GiveBack(lists);
        return OSK_RESOURCE_UNAVAILABLE;
      }
    }
  }
  return OSK_SUCCESS;
}

// An id outside the device's range is fatal, while a busy unit is an ordinary failure. The first
// refusal returns the units claimed so far, so on return lists is either complete or empty.
OskError SimpleIpuResourceAllocator::AllocateSpecificCore(const OskSpecificCoreResources& core,
                                                          CoreLists* lists) {
  const int32_t total_num_stps = ipu_desc_->num_stencil_processors;
  const int32_t total_num_lbps = ipu_desc_->num_line_buffer_pools;
  const int32_t total_num_dma_channels = ipu_desc_->dma_desc.num_channels;
  for (int32_t k = 0; k < core.stps_count; ++k) {
    const int32_t stp_id = core.stps[k];
    CHECK_GE(stp_id, first_stp_id);
    CHECK_LT(stp_id, first_stp_id + total_num_stps);
    if (ClaimStp(stp_id) != 0) {
      LOG(ERROR) << "stp"
                 << ": unable to allocate specific processors";
      GiveBack(lists);
      return OSK_RESOURCE_UNAVAILABLE;
    }
    lists->stps.push_back(stp_id);
    lists->interrupts.push_back(ipu_desc_->interrupt_desc.GetStpInterruptId(stp_id));
  }
  for (int32_t k = 0; k < core.lbps_count; ++k) {
    const int32_t lbp_id = core.lbps[k];
    CHECK_GE(lbp_id, 0);
    CHECK_LT(lbp_id, total_num_lbps);
    if (hal_->AllocateLineBufferPool(lbp_id) != 0) {
      LOG(ERROR) << "lbp"
                 << ": unable to allocate specific line buffer pools";
      GiveBack(lists);
      return OSK_RESOURCE_UNAVAILABLE;
    }
    lists->lbps.push_back(lbp_id);
  }
  for (int32_t k = 0; k < core.dma_channels_count; ++k) {
    const int32_t dma_channel_id = core.dma_channels[k];
    CHECK_GE(dma_channel_id, 0);
    CHECK_LT(dma_channel_id, total_num_dma_channels);
    // A channel serving one of this allocation's MIPI streams cannot be named as a core channel
    // too; such a request fails like one for a busy channel.
    if (IsMipiDmaChannel(dma_channel_id, nullptr) || ClaimDmaChannel(dma_channel_id) != 0) {
      LOG(ERROR) << "dma_ch"
                 << ": unable to allocate specific channels";
      GiveBack(lists);
      return OSK_RESOURCE_UNAVAILABLE;
    }
    lists->channels.push_back(dma_channel_id);
    lists->interrupts.push_back(ipu_desc_->interrupt_desc.GetDmaChannelInterruptId(dma_channel_id));
  }
  return OSK_SUCCESS;
}

// Follows the same order and clean-up as AllocateByCount, but without partial results.
OskError SimpleIpuResourceAllocator::AllocateSpecific(const OskSpecificCoreResources& core,
                                                      const OskSpecificMipiStreams& mipi) {
  CHECK_EQ(kAllocNotAlloc, alloc_state_);
  MipiLists mipi_lists;
  if (AllocateSpecificMipiStreams(mipi, &mipi_lists) != OSK_SUCCESS) {
    alloc_state_ = kAllocFailure;
    return OSK_RESOURCE_UNAVAILABLE;
  }
  AppendMipi(&mipi_lists);
  CoreLists core_lists;
  if (AllocateSpecificCore(core, &core_lists) != OSK_SUCCESS) {
    GiveBackAll();
    alloc_state_ = kAllocFailure;
    return OSK_RESOURCE_UNAVAILABLE;
  }
  AppendCore(&core_lists);
  alloc_state_ = kAllocSuccess;
  return OSK_SUCCESS;
}

OskError SimpleIpuResourceAllocator::AllocateAllWithTimeout(absl::Duration timeout) {
  CHECK_EQ(kAllocNotAlloc, alloc_state_);
  std::vector<int32_t> stps, lbps, channels;
  for (int32_t s = 0; s < ipu_desc_->num_stencil_processors; ++s) stps.push_back(first_stp_id + s);
  for (int32_t l = 0; l < ipu_desc_->num_line_buffer_pools; ++l) lbps.push_back(l);
  for (int32_t c = 0; c < ipu_desc_->dma_desc.num_channels; ++c) channels.push_back(c);
  const OskError r = WaitForSpecificCoreResources(stps, lbps, channels, timeout);
  alloc_state_ = r == OSK_SUCCESS ? kAllocSuccess : kAllocFailure;
  return r;
}

OskError SimpleIpuResourceAllocator::AllocateSpecificWithTimeout(
    const OskSpecificCoreResources& core, absl::Duration timeout) {
  CHECK_EQ(kAllocNotAlloc, alloc_state_);
  // A negative count is taken as 0, which gives an empty list instead of a range that ends before
  // it starts.
  const std::vector<int32_t> stps(core.stps, core.stps + std::max(core.stps_count, 0));
  const std::vector<int32_t> lbps(core.lbps, core.lbps + std::max(core.lbps_count, 0));
  const std::vector<int32_t> channels(core.dma_channels,
                                      core.dma_channels + std::max(core.dma_channels_count, 0));
  const OskError r = WaitForSpecificCoreResources(stps, lbps, channels, timeout);
  alloc_state_ = r == OSK_SUCCESS ? kAllocSuccess : kAllocFailure;
  return r;
}

// Requests the units and their interrupts in a single HAL call, so there is no half-claimed state
// to undo: on failure the member lists stay as they were. The ids have to be distinct, as a
// repeated one sets the same mask bit but is recorded twice.
OskError SimpleIpuResourceAllocator::WaitForSpecificCoreResources(
    const std::vector<int32_t>& stps, const std::vector<int32_t>& lbps,
    const std::vector<int32_t>& channels, absl::Duration timeout) {
  CHECK(ipu_desc_);
  CHECK(hal_);
  CHECK(timeout >= absl::ZeroDuration())
      << "Error: expected non-negative timeout; actual = " << timeout;
  const int32_t total_num_stps = ipu_desc_->num_stencil_processors;
  const int32_t total_num_lbps = ipu_desc_->num_line_buffer_pools;
  const int32_t total_num_dma_channels = ipu_desc_->dma_desc.num_channels;
  const auto& interrupts = ipu_desc_->interrupt_desc;
  // Every id lands in a 64-bit mask: ids past 63 cannot be named to the
  // driver at all.
  auto bit = [](int32_t id) {
    // Shifting a 64-bit value by 64 or more is undefined, so the check has to precede the shift.
    // Processors 1 and 3 give the mask 2 + 8 = 10.
    CHECK_LT(id, 64);
    return uint64_t{1} << id;
  };
  uint64_t stp_mask = 0, lbp_mask = 0, dma_mask = 0, interrupt_mask = 0;
  for (int32_t stp_id : stps) {
    CHECK_GE(stp_id, first_stp_id);
    CHECK_LT(stp_id, first_stp_id + total_num_stps);
    stp_mask |= bit(stp_id);
    interrupt_mask |= bit(interrupts.GetStpInterruptId(stp_id));
  }
  for (int32_t lbp_id : lbps) {
    CHECK_GE(lbp_id, 0);
    CHECK_LT(lbp_id, total_num_lbps);
    lbp_mask |= bit(lbp_id);
  }
  for (int32_t dma_channel_id : channels) {
    CHECK_GE(dma_channel_id, 0);
    CHECK_LT(dma_channel_id, total_num_dma_channels);
    // Returns before the driver has been asked for anything, so there is nothing to release.
    if (IsMipiDmaChannel(dma_channel_id, nullptr)) {
      LOG(ERROR) << "dma_ch"
                 << ": unable to allocate specific channel as"
                 << " it is allocated for MIPI";
      return OSK_RESOURCE_UNAVAILABLE;
    }
    dma_mask |= bit(dma_channel_id);
    interrupt_mask |= bit(interrupts.GetDmaChannelInterruptId(dma_channel_id));
  }
  // The timeout was checked not to be negative, so the cast to unsigned keeps its value. An
  // infinite duration saturates at the largest int64 value.
  const uint64_t timeout_ns = static_cast<uint64_t>(absl::ToInt64Nanoseconds(timeout));
  if (hal_->AllocateResources(stp_mask, lbp_mask, dma_mask, interrupt_mask, timeout_ns) != 0) {
    LOG(ERROR) << "WaitForSpecificCoreResources failed; timeout value: " << timeout;
    return OSK_RESOURCE_UNAVAILABLE;
  }
  // Ids are recorded only once the driver has granted them, in the order the caller gave.
  for (int32_t stp_id : stps) {
    stp_ids_.push_back(stp_id);
    core_interrupt_ids_.push_back(interrupts.GetStpInterruptId(stp_id));
  }
  for (int32_t lbp_id : lbps) lbp_ids_.push_back(lbp_id);
  for (int32_t c : channels) {
    dma_channel_ids_.push_back(c);
    core_interrupt_ids_.push_back(interrupts.GetDmaChannelInterruptId(c));
  }
  return OSK_SUCCESS;
}

// Connects the held DMA channels and MIPI streams to their interrupts; processor interrupts are
// held but not bound here. One failed binding undoes the entire allocation, so after OSK_FAILURE
// no unit is held. Calling it without a successful allocation is an ordinary error, not a fatal
// one.
OskError SimpleIpuResourceAllocator::BindInterrupts() {
  if (alloc_state_ != kAllocSuccess) return OSK_INVALID_ARGUMENT;
  const auto& interrupts = ipu_desc_->interrupt_desc;
  bool ok = true;
  for (int32_t c : dma_channel_ids_) {
    // Once ok is false, the && skips the HAL call here and in the loops that follow, so binding
    // stops at the first failure.
    ok = ok && hal_->BindDmaChannelInterrupt(0, c, interrupts.GetDmaChannelInterruptId(c)) == 0;
  }
  for (int32_t s : mipi_input_stream_ids_) {
    ok = ok && hal_->BindMipiInputStreamInterrupt(s, interrupts.GetMipiInputInterruptId(s)) == 0;
  }
  for (int32_t s : mipi_output_stream_ids_) {
    ok = ok && hal_->BindMipiOutputStreamInterrupt(s, interrupts.GetMipiOutputInterruptId(s)) == 0;
  }
  for (int32_t c : mipi_input_dma_channel_ids_) {
    ok = ok && hal_->BindDmaChannelInterrupt(0, c, interrupts.GetDmaChannelInterruptId(c)) == 0;
  }
  for (int32_t c : mipi_output_dma_channel_ids_) {
    ok = ok && hal_->BindDmaChannelInterrupt(0, c, interrupts.GetDmaChannelInterruptId(c)) == 0;
  }
  if (ok) return OSK_SUCCESS;
  // Unbinding has to go first: it walks the member lists, which GiveBackAll empties.
  UnbindAll();
  GiveBackAll();
  alloc_state_ = kAllocFailure;
  return OSK_FAILURE;
}

// Walks the same five lists as BindInterrupts with -1 in place of an interrupt id. Lists and state
// stay unchanged, so the units are still held afterwards.
void SimpleIpuResourceAllocator::UnbindAll() {
  // Unbinding what never got bound is harmless; the results are not needed.
  for (int32_t c : dma_channel_ids_) hal_->BindDmaChannelInterrupt(0, c, -1);
  for (int32_t s : mipi_input_stream_ids_) hal_->BindMipiInputStreamInterrupt(s, -1);
  for (int32_t s : mipi_output_stream_ids_) hal_->BindMipiOutputStreamInterrupt(s, -1);
  for (int32_t c : mipi_input_dma_channel_ids_) hal_->BindDmaChannelInterrupt(0, c, -1);
  for (int32_t c : mipi_output_dma_channel_ids_) hal_->BindDmaChannelInterrupt(0, c, -1);
}

// Looks in the member lists and, if pending is given, also in lists that have not been appended
// yet.
bool SimpleIpuResourceAllocator::IsMipiDmaChannel(int32_t channel, const MipiLists* pending) const {
  if (Contains(mipi_input_dma_channel_ids_, channel) ||
      Contains(mipi_output_dma_channel_ids_, channel)) {
    return true;
  }
  return pending != nullptr &&
         (Contains(pending->in_channels, channel) || Contains(pending->out_channels, channel));
}

// From here on the streams belong to the object: IsMipiDmaChannel sees their channels and
// GiveBackAll returns them.
void SimpleIpuResourceAllocator::AppendMipi(MipiLists* lists) {
  Append(&mipi_input_stream_ids_, &lists->in_streams);
  Append(&mipi_input_dma_channel_ids_, &lists->in_channels);
  Append(&mipi_input_interrupt_ids_, &lists->in_interrupts);
  Append(&mipi_output_stream_ids_, &lists->out_streams);
  Append(&mipi_output_dma_channel_ids_, &lists->out_channels);
  Append(&mipi_output_interrupt_ids_, &lists->out_interrupts);
}

void SimpleIpuResourceAllocator::AppendCore(CoreLists* lists) {
  Append(&stp_ids_, &lists->stps);
  Append(&lbp_ids_, &lists->lbps);
  Append(&dma_channel_ids_, &lists->channels);
  Append(&core_interrupt_ids_, &lists->interrupts);
}

// A claimed stream holds its own interrupt too, which no list records: it is
// given back with the stream.
void SimpleIpuResourceAllocator::GiveBack(MipiLists* lists) {
  const auto& interrupts = ipu_desc_->interrupt_desc;
  // Worked out before the first Release, which empties the stream lists these ids are derived
  // from.
  std::vector<int32_t> stream_interrupts;
  for (int32_t s : lists->in_streams) {
    stream_interrupts.push_back(interrupts.GetMipiInputInterruptId(s));
  }
  for (int32_t s : lists->out_streams) {
    stream_interrupts.push_back(interrupts.GetMipiOutputInterruptId(s));
  }
  Release(hal_, Kind::kMipiIn, &lists->in_streams);
  Release(hal_, Kind::kDma, &lists->in_channels);
  Release(hal_, Kind::kInterrupt, &lists->in_interrupts);
  Release(hal_, Kind::kMipiOut, &lists->out_streams);
  Release(hal_, Kind::kDma, &lists->out_channels);
  Release(hal_, Kind::kInterrupt, &lists->out_interrupts);
  Release(hal_, Kind::kInterrupt, &stream_interrupts);
}

// The interrupt list covers processors and channels together; pools have no entry in it.
void SimpleIpuResourceAllocator::GiveBack(CoreLists* lists) {
  Release(hal_, Kind::kStp, &lists->stps);
  Release(hal_, Kind::kLbp, &lists->lbps);
  Release(hal_, Kind::kDma, &lists->channels);
  Release(hal_, Kind::kInterrupt, &lists->interrupts);
}

// Swapping into local lists leaves the members empty, so the GiveBack functions serve both held
// and half-built allocations. The state is left for the caller to set.
void SimpleIpuResourceAllocator::GiveBackAll() {
  CoreLists core;
  core.stps.swap(stp_ids_);
  core.lbps.swap(lbp_ids_);
  core.channels.swap(dma_channel_ids_);
  core.interrupts.swap(core_interrupt_ids_);
  GiveBack(&core);
  MipiLists mipi;
  mipi.in_streams.swap(mipi_input_stream_ids_);
  mipi.in_channels.swap(mipi_input_dma_channel_ids_);
  mipi.in_interrupts.swap(mipi_input_interrupt_ids_);
  mipi.out_streams.swap(mipi_output_stream_ids_);
  mipi.out_channels.swap(mipi_output_dma_channel_ids_);
  mipi.out_interrupts.swap(mipi_output_interrupt_ids_);
  GiveBack(&mipi);
}

// Makes reading ids before an allocation, or after a failed allocation or binding, fatal instead
// of letting an empty list pass for a result.
void SimpleIpuResourceAllocator::CheckSucceeded() const { CHECK_EQ(kAllocSuccess, alloc_state_); }

// Refers to the member itself, not to a copy, so the list empties if the allocation is given back.
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetStpIds() const {
  CheckSucceeded();
  return stp_ids_;
}
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetLbpIds() const {
  CheckSucceeded();
  return lbp_ids_;
}
// Holds the core channels only; channels claimed for MIPI streams are kept in lists of their own.
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetDmaChannelIds() const {
  CheckSucceeded();
  return dma_channel_ids_;
}
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetMipiInputStreamIds() const {
  CheckSucceeded();
  return mipi_input_stream_ids_;
}
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetMipiOutputStreamIds() const {
  CheckSucceeded();
  return mipi_output_stream_ids_;
}
// Entry i is the channel of the stream at entry i of GetMipiInputStreamIds, because both lists are
// filled together.
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetMipiInputDmaChannelIds() const {
  CheckSucceeded();
  return mipi_input_dma_channel_ids_;
}
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetMipiOutputDmaChannelIds() const {
  CheckSucceeded();
  return mipi_output_dma_channel_ids_;
}
// These are the interrupts of the streams' DMA channels, in the order of the channels; the
// streams' own interrupts are not among them.
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetMipiInputInterruptIds() const {
  CheckSucceeded();
  return mipi_input_interrupt_ids_;
}
// As for the inputs, entry i belongs to the DMA channel at entry i, not to the stream itself.
const std::vector<int32_t>& SimpleIpuResourceAllocator::GetMipiOutputInterruptIds() const {
  CheckSucceeded();
  return mipi_output_interrupt_ids_;
}
