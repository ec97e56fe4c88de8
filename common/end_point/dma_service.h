// The DMA buffer service of channels 0-5: the phone creates device buffers on
// the co-processor, fills them (unlock with payload), reads them back (lock
// with payload), frees or releases them, and asks for memory statistics.
#ifndef COMMON_END_POINT_DMA_SERVICE_H_
#define COMMON_END_POINT_DMA_SERVICE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HalideRuntime.h"
#include "common/end_point/end_point.h"
#include "host_sw/api/device_buffer.h"
#include "system/utils/memory_checker.h"

namespace mosaro {

// Channels of the DMA buffer requests.
enum DmaChannel : int32_t {
  kCreateDmaBufferChannel = 0,
  kLockDmaBufferChannel = 1,
  kUnlockDmaBufferChannel = 2,
  kFreeDmaBufferChannel = 3,
  kReleaseDmaBufferChannel = 4,
  kAllocatedMemoryStatsChannel = 5,
};

struct DmaBufferEntry {
  // The device buffer the handle names. Its address is not the handle: a
  // freed buffer's address comes back for a later one while the old handle
  // may still be in the map (consumed, waiting for Release).
  OskDeviceBufferHandle device = nullptr;
  uint64_t size = 0;
  // Host address from the latest lock, null before.
  void* host_address = nullptr;
  // Set once a request has used up the buffer (see ConsumeDmaBuffer): only
  // Release still takes the handle.
  bool consumed = false;
};

class DmaService : public EndPoint {
 public:
  DmaService();
  // Deletes the memory leak checker, if any (its last check logs); leaves
  // the device buffers still in the map alone.
  virtual ~DmaService();

  // Makes `checker` (may be null) the source of the channel-5 statistics,
  // deleting an earlier one. The server runs without one.
  void SetMemoryLeakChecker(std::unique_ptr<ScopedMemoryLeakChecker> checker);

  // Registers the handlers of channels 0-5. Call before Open.
  void RegisterDmaHandlers();
  // Registers the derived service's own channels; nothing here.
  virtual void RegisterHandlers() {}
  // Whether a new buffer may go to `buffer_id_path` (not empty); asked
  // before the buffer is made, so that a refused path leaves nothing behind.
  virtual Status CheckBufferIdPath(const std::vector<int32_t>& buffer_id_path) {
    return OkStatus();
  }
  // Hands the wire handle of a new buffer created with a non-empty
  // `buffer_id_path` to the derived service. An error status makes the
  // creation fail and the buffer is deleted.
  virtual Status DispatchBufferHandle(int64_t handle,
                                      const std::vector<int32_t>& buffer_id_path) = 0;
  // Tells the derived service that the phone freed or released `handle`, or
  // left without doing so, so that nothing keeps it.
  // Called with the handle map locked: it must not call back into the
  // service.
  virtual void ForgetBufferHandle(int64_t handle) {}

  // Hands `buffer`'s bytes to the phone as a DMA buffer, recorded as live
  // with the buffer's span, and puts its wire handle into `*handle`; the
  // phone then locks it to fetch the bytes and frees it.
  // On the co-processor side nothing is copied: the DMA buffer is the
  // buffer's own IPU device buffer (its device side on the Halide IPU
  // interface, at offset 0), which from then on belongs to this service.
  // The caller must detach the buffer's device side
  // (halide_device_detach_native) instead of freeing it, or the phone's
  // free deletes it a second time. An error, with nothing recorded, when the
  // buffer has no IPU device side, starts inside its device buffer, or its
  // span does not fit it.
  // Elsewhere the bytes of the span (its host memory) are copied into a new
  // device buffer; an error, with nothing made or recorded, when the buffer
  // has no host memory or no computable span, or when the device buffer
  // cannot be made or filled.
  Status CopyToNewDmaBuffer(const halide_buffer_t* buffer, int64_t* handle);

  // Lends DMA buffer `handle` to `buffer` without a copy (co-processor
  // side): the DMA buffer becomes the buffer's IPU device side at offset 0,
  // its mapping the host memory when the buffer has none, and the buffer is
  // marked device dirty. The handle stays in the map: whoever frees the
  // buffer's device side (halide_device_free) deletes the DMA buffer, and
  // the phone must then release the handle (channel 4), not free it; a
  // buffer detached instead (halide_device_detach_native) leaves the DMA
  // buffer to the phone's free. An error, leaving `buffer` unchanged, when
  // the handle is not live, when the buffer has a negative stride or its
  // span does not fit the DMA buffer, when `buffer` already has a device
  // side, and off the co-processor side.
  Status WrapDmaBufferInHalideBuffer(halide_buffer_t* buffer, int64_t handle);

  // Copies the bytes of DMA buffer `handle` into the host memory of
  // `buffer`. An error, copying nothing, when the handle is not live or the
  // buffer's span is larger than the DMA buffer or cannot be computed.
  Status CopyDmaBufferToHalideBuffer(int64_t handle, halide_buffer_t* buffer);

  // The recorded size of DMA buffer `handle` into `*size`; false when the
  // handle is not live or its buffer was consumed.
  bool DmaBufferSize(int64_t handle, uint64_t* size);
  // Marks the buffer of `handle` consumed by a request, deleting it first
  // when `delete_buffer` (false when the consumer already deleted it). The
  // handle stays in the map until the phone releases it on channel 4;
  // Free, Lock and Unlock then answer the invalid-handle texts without
  // touching it. A handle that is not live or already consumed is left
  // alone.
  void ConsumeDmaBuffer(int64_t handle, bool delete_buffer);
  // Deletes the buffer of `handle` and forgets the handle (the derived
  // service's slots included), as the phone's Free does: for a result whose
  // answer could not be sent, which no phone will ever free. False, doing
  // nothing, when the handle is not live or its buffer was consumed.
  bool DiscardDmaBuffer(int64_t handle);
  // Handles in the map, consumed ones included.
  size_t DmaBufferCount();
  // The device buffer of `handle`; null when the handle is not live or its
  // buffer was consumed. The buffer stays the service's.
  OskDeviceBufferHandle DmaDeviceBuffer(int64_t handle);

  // The phone has left: every handle it still had is forgotten (the derived
  // service's slots included, through ForgetBufferHandle) and its buffer
  // deleted unless a request consumed it; so is every buffer it released
  // while it was connected. A handle is thus only good on the connection
  // that made it, and a phone that dies mid-request, or lets go of its
  // buffers by releasing them, leaves nothing taken.
  void PeerLeft() override;

  // Puts code 2 `text` into `response`'s status and sends it on `channel`.
  template <typename Response>
  Status SendErrorResponse(int32_t channel, Response* response, const std::string& text) {
    ErrorStatus(text).ToProto(response->mutable_status());
    return Send(channel, *response, nullptr);
  }
  // ReceivePayload with the end-point mutex taken around it.
  Status ReceivePayloadLocked(const quarn::Message& message, const quarn::HardwareBuffer* buffer);

 private:
  template <typename Request>
  using Handler = Status (DmaService::*)(const Request&, const quarn::Message&);
  template <typename Request, typename Response>
  void Register(int32_t channel, Handler<Request> handler);

  Status CreateDmaBuffer(const class CreateDmaBufferRequest& request, const quarn::Message& m);
  Status LockDmaBuffer(const class LockDmaBufferRequest& request, const quarn::Message& m);
  Status UnlockDmaBuffer(const class UnlockDmaBufferRequest& request, const quarn::Message& m);
  Status FreeDmaBuffer(const class FreeDmaBufferRequest& request, const quarn::Message& m);
  Status ReleaseDmaBuffer(const class ReleaseDmaBufferRequest& request, const quarn::Message& m);
  Status AllocatedMemoryStats(const class AllocatedMemoryStatsRequest& request,
                              const quarn::Message& m);

  // A payload over the buffer's bytes: its shared descriptor on the
  // co-processor side, its locked address elsewhere. Null when it cannot be
  // shared (or was never locked off the co-processor side).
  std::unique_ptr<quarn::HardwareBuffer> MakePayload(int64_t handle, const DmaBufferEntry& entry);
  // Records `device` under a handle never given out before in this process
  // and returns it. handle_map_mutex_ held.
  int64_t PutFreshEntry(OskDeviceBufferHandle device, uint64_t size);
  // The entry of `handle` when it is in the map and not consumed, else null;
  // good until the map changes. handle_map_mutex_ held.
  DmaBufferEntry* LiveEntry(int64_t handle);
  // A copy of the live entry of `handle`, taken under handle_map_mutex_
  // (which the caller must not hold); false when there is none.
  bool CopyLiveEntry(int64_t handle, DmaBufferEntry* copy);

  std::mutex handle_map_mutex_;
  // Keyed by wire handles from a process-wide counter (see PutFreshEntry).
  std::unordered_map<int64_t, DmaBufferEntry> handles_;
  // Device buffers of this connection whose handles the phone released
  // while they were still whole: Release only forgets the handle, but every
  // buffer recorded here was made for the phone and nobody else holds it,
  // so it goes when the phone leaves. Under handle_map_mutex_.
  std::vector<OskDeviceBufferHandle> released_;
  std::mutex memory_checker_mutex_;
  std::unique_ptr<ScopedMemoryLeakChecker> memory_checker_;  // under memory_checker_mutex_
};

}  // namespace mosaro

#endif  // COMMON_END_POINT_DMA_SERVICE_H_
