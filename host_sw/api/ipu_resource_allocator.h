// Claims the IPU units a device holds for its life: stencil processors
// (STPs), line-buffer pools (LBPs), core DMA channels with their interrupts,
// and optionally MIPI input and output streams with their DMA channels and
// interrupts. It remembers which ids it holds, binds channels and streams to
// their interrupts, and gives back everything an attempt had claimed when the
// attempt fails half-way.
//
// An allocator makes exactly one allocation (a second one is fatal). Its
// destructor gives nothing back through the HAL: a device drops it before the
// HAL, and the driver frees a descriptor's units when the descriptor closes.
// No lock: the acquiring thread uses it, later readers only read the lists.
#ifndef HOST_SW_API_IPU_RESOURCE_ALLOCATOR_H_
#define HOST_SW_API_IPU_RESOURCE_ALLOCATOR_H_

#include <cstdint>
#include <vector>

#include "absl/time/time.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/osk_api.h"

enum AllocState : int32_t {
  kAllocNotAlloc = 0,
  kAllocSuccess = 1,
  kAllocFailure = 2,
};

// The C records of a device description, used as they stand.
struct OskCoreResourceCounts {
  int32_t num_stps = 0;
  int32_t num_lbps = 0;
  int32_t num_dma_channels = 0;
};
struct OskSpecificCoreResources {
  const int32_t* stps = nullptr;
  int32_t stps_count = 0;
  const int32_t* lbps = nullptr;
  int32_t lbps_count = 0;
  const int32_t* dma_channels = nullptr;
  int32_t dma_channels_count = 0;
};
// One stream count per interface, inputs then outputs.
struct OskMipiStreamCounts {
  const int32_t* in = nullptr;
  int32_t in_count = 0;
  const int32_t* out = nullptr;
  int32_t out_count = 0;
};
struct OskSpecificMipiStreams {
  const int32_t* in = nullptr;
  int32_t in_count = 0;
  const int32_t* out = nullptr;
  int32_t out_count = 0;
};

class IpuResourceAllocator {
 public:
  // `ipu_desc` and `hal` are not owned and must outlive the allocator.
  IpuResourceAllocator(const hardware::IpuDescription* ipu_desc, HalInterface* hal)
      : ipu_desc_(ipu_desc), hal_(hal) {}
  IpuResourceAllocator(const IpuResourceAllocator&) = delete;
  IpuResourceAllocator& operator=(const IpuResourceAllocator&) = delete;
  virtual ~IpuResourceAllocator() = default;

  // Each returns 0, or 3 when the units cannot be had (with an ERROR line
  // naming the kind; whatever the attempt had claimed is given back). Each is
  // fatal unless the allocator has not allocated yet.
  //
  // Every STP, LBP and DMA channel, without waiting.
  virtual OskError AllocateAll() = 0;
  // Whatever STPs, LBPs and channels are free (possibly none); no MIPI.
  virtual OskError AllocateAvailable() = 0;
  // Whatever is free, and every MIPI stream (output interfaces that share DMA
  // channels contribute only the first interface's streams).
  virtual OskError AllocateAvailableWithAllMipiStreams() = 0;
  // Whatever is free, and the given MIPI stream counts.
  virtual OskError AllocateAvailableWithMipi(const OskMipiStreamCounts& mipi) = 0;
  // The lowest free ids first. Without `allow_partial`, fewer than asked
  // fails; with it, any number (including none) succeeds.
  virtual OskError AllocateByCount(const OskCoreResourceCounts& core,
                                   const OskMipiStreamCounts& mipi, bool allow_partial) = 0;
  // Exactly these ids; ids out of range or unknown MIPI stream ids are fatal.
  virtual OskError AllocateSpecific(const OskSpecificCoreResources& core,
                                    const OskSpecificMipiStreams& mipi) = 0;
  // Every STP, LBP and channel in one driver request that waits up to
  // `timeout` (fatal when negative) for all of them to be free.
  virtual OskError AllocateAllWithTimeout(absl::Duration timeout) = 0;
  virtual OskError AllocateSpecificWithTimeout(const OskSpecificCoreResources& core,
                                               absl::Duration timeout) = 0;
  // After a successful allocation: binds every held DMA channel and MIPI
  // stream to its interrupt. 2 when the allocation did not succeed; 1 when a
  // binding fails, after unbinding and giving back everything.
  virtual OskError BindInterrupts() = 0;

  AllocState alloc_state() const { return alloc_state_; }

 protected:
  AllocState alloc_state_ = kAllocNotAlloc;
  const hardware::IpuDescription* ipu_desc_;
  HalInterface* hal_;
  std::vector<int32_t> stp_ids_;
  std::vector<int32_t> lbp_ids_;
  std::vector<int32_t> dma_channel_ids_;
  std::vector<int32_t> core_interrupt_ids_;
  std::vector<int32_t> mipi_input_stream_ids_;
  std::vector<int32_t> mipi_output_stream_ids_;
  std::vector<int32_t> mipi_input_dma_channel_ids_;
  std::vector<int32_t> mipi_output_dma_channel_ids_;
  std::vector<int32_t> mipi_input_interrupt_ids_;
  std::vector<int32_t> mipi_output_interrupt_ids_;
};

class SimpleIpuResourceAllocator : public IpuResourceAllocator {
 public:
  using IpuResourceAllocator::IpuResourceAllocator;

  OskError AllocateAll() override;
  OskError AllocateAvailable() override;
  OskError AllocateAvailableWithAllMipiStreams() override;
  OskError AllocateAvailableWithMipi(const OskMipiStreamCounts& mipi) override;
  OskError AllocateByCount(const OskCoreResourceCounts& core, const OskMipiStreamCounts& mipi,
                           bool allow_partial) override;
  OskError AllocateSpecific(const OskSpecificCoreResources& core,
                            const OskSpecificMipiStreams& mipi) override;
  OskError AllocateAllWithTimeout(absl::Duration timeout) override;
  OskError AllocateSpecificWithTimeout(const OskSpecificCoreResources& core,
                                       absl::Duration timeout) override;
  OskError BindInterrupts() override;

  // The held ids in allocation order; each is fatal unless the allocation
  // succeeded ("kAllocSuccess == alloc_state_").
  const std::vector<int32_t>& GetStpIds() const;
  const std::vector<int32_t>& GetLbpIds() const;
  const std::vector<int32_t>& GetDmaChannelIds() const;
  const std::vector<int32_t>& GetMipiInputStreamIds() const;
  const std::vector<int32_t>& GetMipiOutputStreamIds() const;
  const std::vector<int32_t>& GetMipiInputDmaChannelIds() const;
  const std::vector<int32_t>& GetMipiOutputDmaChannelIds() const;
  const std::vector<int32_t>& GetMipiInputInterruptIds() const;
  const std::vector<int32_t>& GetMipiOutputInterruptIds() const;

 private:
  // Lists of one attempt, appended to the held lists once it succeeds.
  struct MipiLists {
    std::vector<int32_t> in_streams, in_channels, in_interrupts;
    std::vector<int32_t> out_streams, out_channels, out_interrupts;
  };
  struct CoreLists {
    std::vector<int32_t> stps, lbps, channels, interrupts;
  };

  // Each claims a unit with its interrupt: 0, or the (agreeing) error.
  int ClaimStp(int32_t stp_id);
  int ClaimDmaChannel(int32_t channel);
  int ClaimMipiInput(int32_t stream);
  int ClaimMipiOutput(int32_t stream);

  OskError AllocateMipiStreamsByCount(const OskMipiStreamCounts& mipi, MipiLists* lists);
  OskError AllocateCoreByCount(const OskCoreResourceCounts& core, bool allow_partial,
                               CoreLists* lists);
  OskError AllocateSpecificMipiStreams(const OskSpecificMipiStreams& mipi, MipiLists* lists);
  OskError AllocateSpecificCore(const OskSpecificCoreResources& core, CoreLists* lists);
  OskError WaitForSpecificCoreResources(const std::vector<int32_t>& stps,
                                        const std::vector<int32_t>& lbps,
                                        const std::vector<int32_t>& channels,
                                        absl::Duration timeout);

  bool IsMipiDmaChannel(int32_t channel, const MipiLists* pending) const;
  void AppendMipi(MipiLists* lists);
  void AppendCore(CoreLists* lists);
  void GiveBack(MipiLists* lists);
  void GiveBack(CoreLists* lists);
  void GiveBackAll();
  void UnbindAll();
  void CheckSucceeded() const;
};

#endif  // HOST_SW_API_IPU_RESOURCE_ALLOCATOR_H_
