#include "common/end_point/dma_service.h"

#include <cstring>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/dma_buffer_proto_conversion.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_device_internal.h"

namespace mosaro {

namespace {

// Handles cross the wire as 64-bit values; a narrower pointer could not
// carry them back.
int64_t ToWire(OskDeviceBufferHandle handle) {
  CHECK(sizeof(void*) == 8) << "This function can only be called in 64-bit mode.";
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}
OskDeviceBufferHandle FromWire(int64_t handle) {
  CHECK(sizeof(void*) == 8) << "This function can only be called in 64-bit mode.";
  return reinterpret_cast<OskDeviceBufferHandle>(static_cast<intptr_t>(handle));
}

}  // namespace

DmaService::DmaService() : EndPoint("service") { handles_.max_load_factor(1.0); }

void DmaService::PutFreshEntry(int64_t handle, uint64_t size) {
  DmaBufferEntry entry{size};
  auto it = handles_.find(handle);
  if (it != handles_.end()) {
    entry.owed_releases = it->second.owed_releases + (it->second.consumed ? 1 : 0);
  }
  handles_[handle] = entry;
}

DmaService::~DmaService() {
  std::lock_guard<std::mutex> lock(memory_checker_mutex_);
  memory_checker_.reset();
}

template <typename Request, typename Response>
void DmaService::Register(int32_t channel, Handler<Request> handler) {
  EndPoint::RegisterHandler<Request, Response>(
      channel, [this, handler](const Request& request, const quarn::Message& message) {
        return (this->*handler)(request, message);
      });
}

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

Status DmaService::ReceivePayloadLocked(const quarn::Message& message,
                                        const quarn::HardwareBuffer* buffer) {
  LockEndPoint();
  Status status = ReceivePayload(message, buffer);
  UnlockEndPoint();
  return status;
}

std::unique_ptr<quarn::HardwareBuffer> DmaService::MakePayload(int64_t handle,
                                                               const DmaBufferEntry& entry) {
  if (IsQuarnCommServer()) {
    int fd = -1;
    if (OskDeviceBuffer::TryGetShareFd(FromWire(handle), &fd) || fd < 0) return nullptr;
    return quarn::HardwareBuffer::Create(fd, entry.size, 0);
  }
  if (entry.host_address == nullptr) return nullptr;
  return quarn::HardwareBuffer::Create(entry.host_address, entry.size, 0);
}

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
  OskDeviceBufferHandle handle = nullptr;
  OskError error;
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    error = OskQuarnCreateDeviceBufferSimple(request.size_bytes(), 0, &handle);
    if (error == OSK_SUCCESS && handle != nullptr) {
      PutFreshEntry(ToWire(handle), request.size_bytes());
    }
  }
  if (error != OSK_SUCCESS || handle == nullptr) {
    // Nothing is recorded and no handle is given out.
    OskErrorToStatus(error == OSK_SUCCESS ? 1 : error, response.mutable_status());
    return Send(kCreateDmaBufferChannel, response, nullptr);
  }
  if (!path.empty()) {
    Status dispatched = DispatchBufferHandle(handle, path);
    if (!dispatched.Ok()) {
      {
        std::lock_guard<std::mutex> lock(handle_map_mutex_);
        handles_.erase(ToWire(handle));
        OskQuarnDeleteDeviceBuffer(handle);
      }
      return SendErrorResponse(kCreateDmaBufferChannel, &response, dispatched.message());
    }
  }
  OskErrorToStatus(error, response.mutable_status());
  response.set_buffer_handle(ToWire(handle));
  return Send(kCreateDmaBufferChannel, response, nullptr);
}

Status DmaService::LockDmaBuffer(const LockDmaBufferRequest& request,
                                 const quarn::Message& message) {
  LockDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(request.buffer_handle());
  if (it == handles_.end() || it->second.consumed) {
    return SendErrorResponse(kLockDmaBufferChannel, &response, "Quarn invalid DMA buffer");
  }
  void* address = nullptr;
  OskError error = OskQuarnLockDeviceBuffer(FromWire(it->first), &address);
  OskErrorToStatus(error, response.mutable_status());
  it->second.host_address = address;
  if (request.skip_buffer_transfer() || error != OSK_SUCCESS) {
    return Send(kLockDmaBufferChannel, response, nullptr);
  }
  std::unique_ptr<quarn::HardwareBuffer> payload = MakePayload(it->first, it->second);
  if (payload == nullptr) {
    return SendErrorResponse(kLockDmaBufferChannel, &response, "Quarn cannot share DMA buffer");
  }
  return Send(kLockDmaBufferChannel, response, payload.get());
}

Status DmaService::UnlockDmaBuffer(const UnlockDmaBufferRequest& request,
                                   const quarn::Message& message) {
  UnlockDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(request.buffer_handle());
  if (it == handles_.end() || it->second.consumed) {
    return SendErrorResponse(kUnlockDmaBufferChannel, &response, "Quarn invalid DMA buffer");
  }
  if (!request.skip_buffer_transfer()) {
    std::unique_ptr<quarn::HardwareBuffer> payload = MakePayload(it->first, it->second);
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
  OskErrorToStatus(OskQuarnUnlockDeviceBuffer(FromWire(it->first)), response.mutable_status());
  return Send(kUnlockDmaBufferChannel, response, nullptr);
}

Status DmaService::FreeDmaBuffer(const FreeDmaBufferRequest& request,
                                 const quarn::Message& message) {
  FreeDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(request.buffer_handle());
  // A consumed buffer is already deleted; its handle waits for Release.
  if (it == handles_.end() || it->second.consumed) {
    return SendErrorResponse(kFreeDmaBufferChannel, &response, "Quarn invalid DMA buffer to free");
  }
  OskErrorToStatus(OskQuarnDeleteDeviceBuffer(FromWire(it->first)), response.mutable_status());
  ForgetBufferHandle(it->first);
  handles_.erase(it);
  return Send(kFreeDmaBufferChannel, response, nullptr);
}

Status DmaService::ReleaseDmaBuffer(const ReleaseDmaBufferRequest& request,
                                    const quarn::Message& message) {
  ReleaseDmaBufferResponse response;
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(request.buffer_handle());
  if (it == handles_.end()) {
    return SendErrorResponse(kReleaseDmaBufferChannel, &response,
                             "Quarn invalid DMA buffer to release");
  }
  if (it->second.owed_releases > 0) {
    // The release of an earlier, consumed buffer of the same value.
    --it->second.owed_releases;
  } else {
    ForgetBufferHandle(it->first);
    handles_.erase(it);
  }
  OkStatus().ToProto(response.mutable_status());
  return Send(kReleaseDmaBufferChannel, response, nullptr);
}

Status DmaService::AllocatedMemoryStats(const AllocatedMemoryStatsRequest& request,
                                        const quarn::Message& message) {
  AllocatedMemoryStatsResponse response;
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
  std::unique_ptr<ScopedMemoryLeakChecker> earlier;
  {
    std::lock_guard<std::mutex> lock(memory_checker_mutex_);
    earlier = std::move(memory_checker_);
    memory_checker_ = std::move(checker);
  }
}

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
      return ErrorStatus("HalideBuffer does not fit its IPU device buffer");
    }
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    PutFreshEntry(ToWire(device), size);
    *handle = ToWire(device);
    return OkStatus();
  }
  if (buffer->host == nullptr) return ErrorStatus("HalideBuffer has no host memory to copy");
  OskDeviceBufferHandle device = nullptr;
  if (OskQuarnCreateDeviceBufferSimple(size, 0, &device) != OSK_SUCCESS || device == nullptr) {
    return ErrorStatus("Unable to create DMA buffer");
  }
  void* address = nullptr;
  if (OskQuarnLockDeviceBuffer(device, &address) != OSK_SUCCESS || address == nullptr) {
    OskQuarnDeleteDeviceBuffer(device);
    return ErrorStatus("Unable to lock DMA buffer");
  }
  std::memcpy(address, buffer->host, size);
  if (OskQuarnUnlockDeviceBuffer(device) != OSK_SUCCESS) {
    OskQuarnDeleteDeviceBuffer(device);
    return ErrorStatus("Unable to unlock DMA buffer");
  }
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    PutFreshEntry(ToWire(device), size);
  }
  *handle = ToWire(device);
  return OkStatus();
}

Status DmaService::WrapDmaBufferInHalideBuffer(halide_buffer_t* buffer, int64_t handle) {
  if (!IsQuarnCommServer()) return ErrorStatus("IPU device handles are not available");
  if (buffer == nullptr || buffer->device != 0) {
    return ErrorStatus("HalideBuffer cannot take a DMA buffer");
  }
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.consumed) return ErrorStatus("Quarn invalid DMA buffer");
    size = it->second.size;
  }
  uint64_t span = 0;
  if (!DmaBufferSpanBytes(*buffer, &span) || span > size) {
    return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  // The runtime takes a negative stride for a broken invariant; from a
  // request it is only a shape the device side cannot hold.
  for (int i = 0; i < buffer->dimensions; ++i) {
    if (buffer->dim[i].stride < 0) return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  const bool had_host = buffer->host != nullptr;
  OskDeviceBufferHandle device = FromWire(handle);
  // The runtime checks the span against the device buffer itself too.
  if (halide_ipu_wrap_device_handle(nullptr, buffer, device, 0) != 0) {
    return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  if (!had_host) {
    void* address = nullptr;
    CHECK_EQ(OskQuarnLockDeviceBuffer(device, &address), OSK_SUCCESS);
    buffer->host = static_cast<uint8_t*>(address);
  }
  buffer->flags |= halide_buffer_flag_device_dirty;
  return OkStatus();
}

Status DmaService::CopyDmaBufferToHalideBuffer(int64_t handle, halide_buffer_t* buffer) {
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.consumed) return ErrorStatus("Quarn invalid DMA buffer");
    size = it->second.size;
  }
  uint64_t span = 0;
  if (buffer == nullptr || buffer->host == nullptr || !DmaBufferSpanBytes(*buffer, &span) ||
      span > size) {
    return ErrorStatus("HalideBuffer does not fit its DMA buffer");
  }
  void* address = nullptr;
  CHECK_EQ(OskGetDeviceBufferHostAddress(FromWire(handle), &address), OSK_SUCCESS);
  // A buffer the phone never locked has no host mapping yet.
  if (address == nullptr) return ErrorStatus("Quarn invalid DMA buffer");
  std::memcpy(buffer->host, address, span);
  buffer->flags |= halide_buffer_flag_host_dirty;
  return OkStatus();
}

bool DmaService::DmaBufferSize(int64_t handle, uint64_t* size) {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.consumed) return false;
  *size = it->second.size;
  return true;
}

void DmaService::ConsumeDmaBuffer(int64_t handle, bool delete_buffer) {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.consumed) return;
  if (delete_buffer) OskQuarnDeleteDeviceBuffer(FromWire(handle));
  it->second.consumed = true;
  it->second.host_address = nullptr;
}

bool DmaService::DiscardDmaBuffer(int64_t handle) {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.consumed) return false;
  OskQuarnDeleteDeviceBuffer(FromWire(handle));
  ForgetBufferHandle(handle);
  handles_.erase(it);
  return true;
}

void DmaService::PeerLeft() {
  size_t deleted = 0;
  {
    std::lock_guard<std::mutex> lock(handle_map_mutex_);
    for (const auto& [handle, entry] : handles_) {
      if (!entry.consumed) {
        OskQuarnDeleteDeviceBuffer(FromWire(handle));
        ++deleted;
      }
      ForgetBufferHandle(handle);
    }
    handles_.clear();
  }
  if (deleted != 0) {
    LOG(INFO) << "The phone left with " << deleted << " DMA buffers not freed; deleted them";
  }
}

size_t DmaService::DmaBufferCount() {
  std::lock_guard<std::mutex> lock(handle_map_mutex_);
  return handles_.size();
}

}  // namespace mosaro
