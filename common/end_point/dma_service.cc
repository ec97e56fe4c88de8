/*
 * Keeps a table from wire handles to device buffers and answers the phone's requests by looking a
 * handle up, acting on its device buffer and sending a response on the same channel. Entries enter
 * through PutFreshEntry and leave by a free, a release, a discard or the phone's departure; a
 * consumed entry stays as a marker without a buffer. One mutex guards the table and the list of
 * released buffers, and handlers of an existing handle hold it to their end. The Halide
 * conversions instead work on a copied entry or on a device buffer not yet recorded. The memory
 * checker has a mutex of its own.
 */
#include "common/end_point/dma_service.h"

#include <atomic>
#include <cstring>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/dma_buffer_proto_conversion.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_device_internal.h"

namespace mosaro {

namespace {

// The last wire handle given out by any service of this process. A handle
// that named a buffer's address could meet a consumed entry of an earlier
// buffer at the same address, which then took the new buffer's identity.
std::atomic<int64_t> last_wire_handle{0};

}  // namespace

DmaService::DmaService() : EndPoint("service") { handles_.max_load_factor(1.0); }

// The counter is atomic because each service has its own map mutex, so that mutex cannot order two
// services drawing handles at once. fetch_add returns the value before the addition, hence the +
// 1: with the counter at 41 the new handle is 42. The first handle is 1, so 0 never names a
// buffer.
int64_t DmaService::PutFreshEntry(OskDeviceBufferHandle device, uint64_t size) {
  const int64_t handle = last_wire_handle.fetch_add(1) + 1;
  // operator[] creates the entry from its defaults, so it starts unconsumed and without a host
  // address; only the two fields below need setting.
  DmaBufferEntry& entry = handles_[handle];
  entry.device = device;
  entry.size = size;
  return handle;
}

// Unknown and consumed handles both give null, so callers answer them alike. ReleaseDmaBuffer must
// tell them apart and searches the map itself.
DmaBufferEntry* DmaService::LiveEntry(int64_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() || it->second.consumed ? nullptr : &it->second;
}

// The copy lets callers do slow work such as a memcpy without holding the mutex. It does not keep
// the device buffer alive: the copied pointer is good only until someone deletes the buffer of
// that handle.
bool DmaService::CopyLiveEntry(int64_t handle, DmaBufferEntry* copy) {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  const DmaBufferEntry* entry = LiveEntry(handle);
  if (entry == nullptr) return false;
  *copy = *entry;
  return true;
}

OskDeviceBufferHandle DmaService::DmaDeviceBuffer(int64_t handle) {
  DmaBufferEntry entry;
  return CopyLiveEntry(handle, &entry) ? entry.device : nullptr;
}

// AllocatedMemoryStats holds this mutex during its check, so a check already running ends before
// the checker is destroyed.
DmaService::~DmaService() {
  std::lock_guard<std::mutex> lock(memory_checker_mutex_);
  memory_checker_.reset();
}

// Turns a member function pointer into the callable that EndPoint stores. The lambda captures
// `this`, so the service must outlive its registrations. The template can be defined here because
// it is private and instantiated just below.
template <typename Request, typename Response>
void DmaService::Register(int32_t channel, Handler<Request> handler) {
  EndPoint::RegisterHandler<Request, Response>(
      channel, [this, handler](const Request& request, const quarn::Message& message) {
        return (this->*handler)(request, message);
      });
}

// The compiler ties each request type to its handler's parameter, but nothing ties the response
// type or the channel to the handler. A wrong one would still compile, so check both by hand when
// adding a line.
void DmaService::RegisterDmaHandlers() {
  Register<CreateDmaBufferRequest, CreateDmaBufferResponse>(kCreateDmaBufferChannel,
                                                            &DmaService::CreateDmaBuffer);
  Register<LockDmaBufferRequest, LockDmaBufferResponse>(kLockDmaBufferChannel,
                                                        &DmaService::LockDmaBuffer);
  Register<UnlockDmaBufferRequest, UnlockDmaBufferResponse>(kUnlockDmaBufferChannel,
                                                            &DmaService::UnlockDmaBuffer);
  Register<FreeDmaBufferRequest, FreeDmaBufferResponse>(kFreeDmaBufferChannel,
                                                        &DmaService::FreeDmaBuffer);
  Register<ReleaseDmaBufferRequest, ReleaseDmaBufferResponse>(kReleaseDmaBufferChannel,
                                                              &DmaService::ReleaseDmaBuffer);
  Register<AllocatedMemoryStatsRequest, AllocatedMemoryStatsResponse>(
      kAllocatedMemoryStatsChannel, &DmaService::AllocatedMemoryStats);
}

// UnlockDmaBuffer calls this with the handle map locked, which fixes the lock order: handle map
// first, end point second. Taking them the other way round elsewhere could deadlock.
Status DmaService::ReceivePayloadLocked(const quarn::Message& message,
                                        const quarn::HardwareBuffer* buffer) {
  LockEndPoint();
  Status status = ReceivePayload(message, buffer);
  UnlockEndPoint();
  return status;
}

std::unique_ptr<quarn::HardwareBuffer> DmaService::MakePayload(int64_t handle,
                                                               const DmaBufferEntry& entry) {
  // On the comm server the payload is built from a file descriptor and needs no earlier lock. A
  // nonzero result or a descriptor still at -1 means the buffer cannot be shared.
  if (IsQuarnCommServer()) {
    int fd = -1;
    if (OskDeviceBuffer::TryGetShareFd(entry.device, &fd) || fd < 0) return nullptr;
    return quarn::HardwareBuffer::Create(fd, entry.size, 0);
  }
  if (entry.host_address == nullptr) return nullptr;
  return quarn::HardwareBuffer::Create(entry.host_address, entry.size, 0);
}

// Works in the order check path, create, record, dispatch, answer. Each failure answers the phone
// with an error status and no handle, and a failed dispatch also undoes the recording.
Status DmaService::CreateDmaBuffer(const CreateDmaBufferRequest& request,
                                   const quarn::Message& message) {
  CreateDmaBufferResponse response;
  std::vector<int32_t> path(request.buffer_id_path().begin(), request.buffer_id_path().end());
  // The owner's slots are checked before anything is made, so a bad path
  // from the phone leaves no buffer behind.
  if (!path.empty()) {
    Status checked = CheckBufferIdPath(path);
    if (!checked.Ok()) {
      return SendErrorResponse(kCreateDmaBufferChannel, &response, checked.message());
    }
  }
  OskDeviceBufferHandle device = nullptr;
  int64_t handle = 0;
  OskError error;
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    error = OskQuarnCreateDeviceBufferSimple(request.size_bytes(), 0, &device);
    if (error == OSK_SUCCESS && device != nullptr) {
      handle = PutFreshEntry(device, request.size_bytes());
    }
  }
  // A driver that reports success but yields no buffer is treated as a failure too; code 1 then
  // replaces the success code, so the phone does not see a success without a handle.
  if (error != OSK_SUCCESS || device == nullptr) {
    // Nothing is recorded and no handle is given out.
    OskErrorToStatus(error == OSK_SUCCESS ? 1 : error, response.mutable_status());
    return Send(kCreateDmaBufferChannel, response, nullptr);
  }
  if (!path.empty()) {
    // The map mutex is free here and the handle is already recorded, so the derived service may
    // look the new buffer up, for example with DmaBufferSize. Holding the mutex would deadlock
    // such a call, as std::mutex is not recursive.
    Status dispatched = DispatchBufferHandle(handle, path);
    if (!dispatched.Ok()) {
      {
        std::lock_guard<std::mutex> lock(handle_map_mutex_);
        handles_.erase(handle);
        OskQuarnDeleteDeviceBuffer(device);
      }
      return SendErrorResponse(kCreateDmaBufferChannel, &response, dispatched.message());
    }
  }
  OskErrorToStatus(error, response.mutable_status());
  response.set_buffer_handle(handle);
  return Send(kCreateDmaBufferChannel, response, nullptr);
}

Status DmaService::LockDmaBuffer(const LockDmaBufferRequest& request,
                                 const quarn::Message& message) {
  LockDmaBufferResponse response;
  // Held until the method returns, so `entry` stays valid and no free, release or consumption can
  // come between the lock and the answer.
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  DmaBufferEntry* entry = LiveEntry(request.buffer_handle());
  if (entry == nullptr) {
    return SendErrorResponse(kLockDmaBufferChannel, &response, "Quarn invalid DMA buffer");
  }
  void* address = nullptr;
  OskError error = OskQuarnLockDeviceBuffer(entry->device, &address);
  OskErrorToStatus(error, response.mutable_status());
  // Stored even when the lock failed. MakePayload reads this address off the comm server and
  // refuses a null one.
  entry->host_address = address;
  // A driver error still goes out as a normal response, with the driver's code in its status and
  // no payload.
  if (request.skip_buffer_transfer() || error != OSK_SUCCESS) {
    return Send(kLockDmaBufferChannel, response, nullptr);
  }
  std::unique_ptr<quarn::HardwareBuffer> payload = MakePayload(request.buffer_handle(), *entry);
  if (payload == nullptr) {
    // Replaces the success status set above, so the phone does not wait for bytes that will not
    // come.
    return SendErrorResponse(kLockDmaBufferChannel, &response, "Quarn cannot share DMA buffer");
  }
  return Send(kLockDmaBufferChannel, response, payload.get());
}

Status DmaService::UnlockDmaBuffer(const UnlockDmaBufferRequest& request,
                                   const quarn::Message& message) {
  UnlockDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  DmaBufferEntry* entry = LiveEntry(request.buffer_handle());
  if (entry == nullptr) {
    return SendErrorResponse(kUnlockDmaBufferChannel, &response, "Quarn invalid DMA buffer");
  }
  // The payload is received before the unlock because it is written through the buffer's mapping
  // or descriptor while the lock still holds. With skip_buffer_transfer the request only unlocks.
  if (!request.skip_buffer_transfer()) {
    std::unique_ptr<quarn::HardwareBuffer> payload = MakePayload(request.buffer_handle(), *entry);
    if (payload == nullptr) {
      return SendErrorResponse(kUnlockDmaBufferChannel, &response, "Quarn cannot share DMA buffer");
    }
    // The payload must be exactly the buffer's size; anything else is
    // refused by the comm and the buffer stays locked.
    if (!ReceivePayloadLocked(message, payload.get()).Ok()) {
      return SendErrorResponse(kUnlockDmaBufferChannel, &response,
                               "Quarn could not receive DMA payload");
    }
  }
  OskErrorToStatus(OskQuarnUnlockDeviceBuffer(entry->device), response.mutable_status());
  return Send(kUnlockDmaBufferChannel, response, nullptr);
}

Status DmaService::FreeDmaBuffer(const FreeDmaBufferRequest& request,
                                 const quarn::Message& message) {
  FreeDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  // A consumed buffer is already deleted; its handle waits for Release.
  const DmaBufferEntry* entry = LiveEntry(request.buffer_handle());
  if (entry == nullptr) {
    return SendErrorResponse(kFreeDmaBufferChannel, &response, "Quarn invalid DMA buffer to free");
  }
  // The driver's result goes into the status, but the handle is dropped whatever that result is.
  // `entry` points into the map and must not be used after the erase below.
  OskErrorToStatus(OskQuarnDeleteDeviceBuffer(entry->device), response.mutable_status());
  ForgetBufferHandle(request.buffer_handle());
  handles_.erase(request.buffer_handle());
  return Send(kFreeDmaBufferChannel, response, nullptr);
}

Status DmaService::ReleaseDmaBuffer(const ReleaseDmaBufferRequest& request,
                                    const quarn::Message& message) {
  ReleaseDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  // Searches the map directly instead of through LiveEntry, because a consumed handle must be
  // accepted here; this is how the phone gets rid of it.
  auto it = handles_.find(request.buffer_handle());
  if (it == handles_.end()) {
    return SendErrorResponse(kReleaseDmaBufferChannel, &response,
                             "Quarn invalid DMA buffer to release");
  }
  ForgetBufferHandle(it->first);
  // Forgotten, not deleted: the buffer stays until the phone leaves.
  if (!it->second.consumed && it->second.device != nullptr) {
    released_.push_back(it->second.device);
  }
  // Comes last because the lines above still read the handle and the device through the iterator.
  handles_.erase(it);
  OkStatus().ToProto(response.mutable_status());
  return Send(kReleaseDmaBufferChannel, response, nullptr);
}

Status DmaService::AllocatedMemoryStats(const AllocatedMemoryStatsRequest& request,
                                        const quarn::Message& message) {
  AllocatedMemoryStatsResponse response;
  // Held across the check so that SetMemoryLeakChecker cannot replace and delete the checker while
  // it runs. The handle map is not locked, so buffer requests are not held up by it.
  std::lock_guard<std::mutex> lock(memory_checker_mutex_);
  if (memory_checker_ == nullptr) {
    return SendErrorResponse(kAllocatedMemoryStatsChannel, &response,
                             "Quarn DMA service no memory leak checker");
  }
  MemoryReport report;
  memory_checker_->Check(&report);
  OkStatus().ToProto(response.mutable_status());
  response.set_sys_memory_bytes_at_start(report.sys_memory_bytes_at_start);
  response.set_ion_memory_bytes_at_start(report.ion_memory_bytes_at_start);
  response.set_sys_memory_bytes_now(report.sys_memory_bytes_now);
  response.set_ion_memory_bytes_now(report.ion_memory_bytes_now);
  return Send(kAllocatedMemoryStatsChannel, response, nullptr);
}

void DmaService::SetMemoryLeakChecker(std::unique_ptr<ScopedMemoryLeakChecker> checker) {
  // Declared outside the inner block so that the old checker is destroyed after the mutex is
  // released; its last check then does not block a statistics request.
  std::unique_ptr<ScopedMemoryLeakChecker> earlier;
  {
    std::lock_guard<std::mutex> lock(memory_checker_mutex_);
    earlier = std::move(memory_checker_);
    memory_checker_ = std::move(checker);
  }
}

// Either adopts the buffer's own device buffer or fills a new one from host memory. `*handle` is
// written only on success, so a caller's value survives every error.
Status DmaService::CopyToNewDmaBuffer(const halide_buffer_t* buffer, int64_t* handle) {
  uint64_t size = 0;
  if (buffer == nullptr || !DmaBufferSpanBytes(*buffer, &size)) {
    return ErrorStatus("HalideBuffer has no host memory to copy");
  }
  if (IsQuarnCommServer()) {
    OskDeviceBufferHandle device =
        halide_ipu_get_device_handle(nullptr, const_cast<halide_buffer_t*>(buffer));
    if (device == nullptr) return ErrorStatus("HalideBuffer has no IPU device buffer");
    // The phone reads the device buffer from its start: the buffer's bytes
    // must begin there and lie within it.
    if (IPU::get_device_offset(nullptr, buffer) != 0 || size > device->GetSizeBytes()) {
      // For a 1000 x 480 uint16 image the span is 960000 bytes, so a device buffer of 480000 bytes
      // is refused. So is a crop starting at row 120, whose offset is 120 * 1000 * 2 = 240000
      // rather than 0.
      return ErrorStatus("HalideBuffer does not fit its IPU device buffer");
    }
    // Locked only for the insertion: until a handle exists, no request can reach this buffer.
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    *handle = PutFreshEntry(device, size);
    return OkStatus();
  }
  if (buffer->host == nullptr) return ErrorStatus("HalideBuffer has no host memory to copy");
  OskDeviceBufferHandle device = nullptr;
  if (OskQuarnCreateDeviceBufferSimple(size, 0, &device) != OSK_SUCCESS || device == nullptr) {
    return ErrorStatus("Unable to create DMA buffer");
  }
  void* address = nullptr;
  if (OskQuarnLockDeviceBuffer(device, &address) != OSK_SUCCESS || address == nullptr) {
    // No handle names the new buffer yet, so nobody else could delete it; each failure from here
    // on must do so itself.
    OskQuarnDeleteDeviceBuffer(device);
    return ErrorStatus("Unable to lock DMA buffer");
  }
  std::memcpy(address, buffer->host, size);
  // Unlocked before it is recorded, since the phone starts with a lock of its own. That lock also
  // fills in the entry's host address, which stays null until then.
  if (OskQuarnUnlockDeviceBuffer(device) != OSK_SUCCESS) {
    OskQuarnDeleteDeviceBuffer(device);
    return ErrorStatus("Unable to unlock DMA buffer");
  }
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  *handle = PutFreshEntry(device, size);
  return OkStatus();
}

// All checks that can refuse the buffer come before the wrap, which is the first step that changes
// it.
Status DmaService::WrapDmaBufferInHalideBuffer(halide_buffer_t* buffer, int64_t handle) {
  if (!IsQuarnCommServer()) return ErrorStatus("IPU device handles are not available");
  if (buffer == nullptr || buffer->device != 0) {
    return ErrorStatus("HalideBuffer cannot take a DMA buffer");
  }
  DmaBufferEntry entry;
  if (!CopyLiveEntry(handle, &entry)) return ErrorStatus("Quarn invalid DMA buffer");
  const uint64_t size = entry.size;
  OskDeviceBufferHandle device = entry.device;
  uint64_t span = 0;
  // A 1000 x 480 uint16 image spans 960000 bytes, so a DMA buffer of 959998 bytes is refused,
  // while a larger one is accepted and its tail goes unused.
  if (!DmaBufferSpanBytes(*buffer, &span) || span > size) {
    return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  // The runtime takes a negative stride for a broken invariant; from a
  // request it is only a shape the device side cannot hold.
  for (int i = 0; i < buffer->dimensions; ++i) {
    if (buffer->dim[i].stride < 0) return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  // Read before the wrap, so the choice below rests on what the caller passed and not on anything
  // the runtime may have set.
  const bool had_host = buffer->host != nullptr;
  // The runtime checks the span against the device buffer itself too.
  if (halide_ipu_wrap_device_handle(nullptr, buffer, device, 0) != 0) {
    return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  if (!had_host) {
    void* address = nullptr;
    // The buffer is already wrapped, so a failed lock stops the process instead of returning an
    // error with `buffer` changed. The address goes only to the caller's buffer; `entry` is a copy
    // and the map does not learn of it.
    CHECK_EQ(OskQuarnLockDeviceBuffer(device, &address), OSK_SUCCESS);
    buffer->host = static_cast<uint8_t*>(address);
  }
  // Tells Halide that the newest data is on the device side, so it does not upload the host side
  // over it.
  buffer->flags |= halide_buffer_flag_device_dirty;
  return OkStatus();
}

Status DmaService::CopyDmaBufferToHalideBuffer(int64_t handle, halide_buffer_t* buffer) {
  DmaBufferEntry entry;
  if (!CopyLiveEntry(handle, &entry)) return ErrorStatus("Quarn invalid DMA buffer");
  const uint64_t size = entry.size;
  OskDeviceBufferHandle device = entry.device;
  uint64_t span = 0;
  if (buffer == nullptr || buffer->host == nullptr || !DmaBufferSpanBytes(*buffer, &span) ||
      span > size) {
    return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  void* address = nullptr;
  // Asks the device buffer for its current mapping and takes no lock itself.
  CHECK_EQ(OskGetDeviceBufferHostAddress(device, &address), OSK_SUCCESS);
  // A buffer the phone never locked has no host mapping yet.
  if (address == nullptr) return ErrorStatus("Quarn invalid DMA buffer");
  // Copies the span, not the whole DMA buffer: a 600-byte image over a 1000-byte buffer takes its
  // first 600 bytes.
  std::memcpy(buffer->host, address, span);
  // Makes Halide upload the new bytes before a device stage next reads the buffer.
  buffer->flags |= halide_buffer_flag_host_dirty;
  return OkStatus();
}

bool DmaService::DmaBufferSize(int64_t handle, uint64_t* size) {
  DmaBufferEntry entry;
  if (!CopyLiveEntry(handle, &entry)) return false;
  *size = entry.size;
  return true;
}

void DmaService::ConsumeDmaBuffer(int64_t handle, bool delete_buffer) {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  // A second call finds no live entry and returns, so this method deletes a buffer at most once.
  // The derived service is not told here; ForgetBufferHandle follows when the handle is released
  // or the phone leaves.
  DmaBufferEntry* entry = LiveEntry(handle);
  if (entry == nullptr) return;
  if (delete_buffer) OskQuarnDeleteDeviceBuffer(entry->device);
  entry->consumed = true;
  entry->host_address = nullptr;
  // The pipeline may have deleted it already; its address may come back.
  entry->device = nullptr;
}

bool DmaService::DiscardDmaBuffer(int64_t handle) {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  const DmaBufferEntry* entry = LiveEntry(handle);
  if (entry == nullptr) return false;
  OskQuarnDeleteDeviceBuffer(entry->device);
  // Still under the map mutex, so the derived service drops the handle before another request can
  // see the map without it.
  ForgetBufferHandle(handle);
  handles_.erase(handle);
  return true;
}

void DmaService::PeerLeft() {
  size_t deleted = 0;
  std::vector<OskDeviceBufferHandle> released;
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    // Consumed entries have no buffer left to delete, but the derived service must still forget
    // their handles. The map is cleared after the loop because erasing inside it would invalidate
    // the iteration.
    for (const auto& [handle, entry] : handles_) {
      if (!entry.consumed) {
        OskQuarnDeleteDeviceBuffer(entry.device);
        ++deleted;
      }
      ForgetBufferHandle(handle);
    }
    handles_.clear();
    // The swap leaves the member empty for the next connection and keeps the list for the log line
    // below, which runs without the mutex.
    released.swap(released_);
    for (OskDeviceBufferHandle device : released) OskQuarnDeleteDeviceBuffer(device);
  }
  // With three handles in the map, one of them consumed, and one buffer released earlier, this
  // logs 2 and the next message logs 1.
  if (deleted != 0) {
    LOG(INFO) << "The phone left with " << deleted << " DMA buffers not freed; deleted them";
  }
  if (!released.empty()) {
    LOG(INFO) << "The phone left " << released.size()
              << " DMA buffers it had released; deleted them";
  }
}

// A buffer created and then consumed still counts as 1; the count falls to 0 once the phone
// releases the handle.
size_t DmaService::DmaBufferCount() {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  return handles_.size();
}

}  // namespace mosaro
