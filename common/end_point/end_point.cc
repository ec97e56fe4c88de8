/*
 * Carries messages between one link service and the handlers registered per channel. Open installs
 * a new comm object, points its channels at the shared dispatcher and then serves on the calling
 * thread; Dispatch looks up the handler of each arriving message and runs it. Answers go back
 * through Send, or through SendLocked when the caller already holds the end-point mutex. That
 * mutex guards the comm object and is not recursive, while the handler map has a mutex of its own.
 */
#include "common/end_point/end_point.h"

#include <unistd.h>

#include <chrono>
#include <sstream>

#include "apps/halide/common/runtime_utils.h"
#include "platform/device/device.h"
#include "system/comm/quarn_comm_link_abi.h"

namespace mosaro {

EndPoint::EndPoint(std::string name)
    : name_(std::move(name)),
      dispatcher_([this](const quarn::Message& message) { Dispatch(message); }) {
  handlers_.max_load_factor(1.0);
}

EndPoint::~EndPoint() {
  // Declared outside the locked section, so the comm object dies at the end of this body: after
  // the unlock, yet while the dispatcher and handler map its receiving thread uses still exist.
  std::shared_ptr<quarn::Comm> comm;
  LockEndPoint();
  comm.swap(comm_);
  UnlockEndPoint();
}

void EndPoint::RegisterHandler(int32_t channel, Handler handler) {
  std::lock_guard<std::mutex> lock(handler_map_mutex_);
  handlers_[channel] = std::move(handler);
}

Status EndPoint::Open(uint64_t type_and_service, int32_t channel_count) {
  // For example, 0x0000000500000001 gives type 1 and service 5.
  int type = static_cast<int>(type_and_service & 0xffffffffu);
  uint32_t service = static_cast<uint32_t>(type_and_service >> 32);
  std::shared_ptr<quarn::Comm> comm(quarn::Comm::Create(type));
  // After the swap this holds the replaced object, and comm_ the new one. A failed Create leaves
  // comm_ null, so later sends return an error.
  std::shared_ptr<quarn::Comm> earlier = comm;
  LockEndPoint();
  earlier.swap(comm_);
  UnlockEndPoint();
  earlier.reset();  // outside the mutex: deleting it joins its receiving thread
  if (comm == nullptr) return ErrorStatus("Unable to create quarn_comm EndPoint.");
  // Channels and the leave handler are set before OpenPersistent, which does not return while it
  // serves.
  for (int32_t channel = 0; channel < channel_count; ++channel) {
    comm->RegisterHandler(channel, &dispatcher_);
  }
  comm->SetPeerLeftHandler([this] { PeerLeft(); });
  if (comm->OpenPersistent(service, true) != 0) return ErrorStatus("Unable to open service.");
  return OkStatus();
}

void EndPoint::LockEndPoint() {
  end_point_mutex_.lock();
  end_point_owner_.store(std::this_thread::get_id());
}

void EndPoint::UnlockEndPoint() {
  // Cleared before unlocking; afterwards it could wipe the id the next owner has just stored and
  // make that owner's check fail.
  end_point_owner_.store(std::thread::id());
  end_point_mutex_.unlock();
}

// A mutex held by any thread is not enough: the caller must be its owner.
void EndPoint::CheckEndPointHeld() const {
  CHECK(end_point_owner_.load() == std::this_thread::get_id())
      << "end-point mutex not held by the calling thread";
}

Status EndPoint::Send(int32_t channel, const google::protobuf::MessageLite& proto,
                      const quarn::HardwareBuffer* payload) {
  LockEndPoint();
  Status status = SendLocked(channel, proto, payload);
  UnlockEndPoint();
  return status;
}

Status EndPoint::SendLocked(int32_t channel, const google::protobuf::MessageLite& proto,
                            const quarn::HardwareBuffer* payload) {
  CheckEndPointHeld();
  auto start = std::chrono::steady_clock::now();
  if (comm_ == nullptr) return ErrorStatus("QuarnComm client is not created");
  int result = comm_->Send(channel, proto, payload);
  double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (elapsed_ms > kLongSendMs) LOG(INFO) << LongSendLine(name_, elapsed_ms, payload);
  return result == 0 ? OkStatus() : ErrorStatus("Send failed");
}

std::string LongSendLine(const std::string& name, double elapsed_ms,
                         const quarn::HardwareBuffer* payload) {
  double bandwidth = 0;
  if (payload != nullptr && payload->GetSize() != 0) {
    // Bytes per second over a million: 4096 bytes in 2 ms give 2.048.
    bandwidth = payload->GetSize() / (elapsed_ms / 1000.0) / 1000000.0;
  }
  std::ostringstream line;
  line << "EndPoint=" << name << ", Long (i.e. >" << kLongSendMs << "ms) "
       << "SendLocked() took " << elapsed_ms << "ms, for a buffer of size=";
  if (payload != nullptr) {
    line << payload->GetSize();
  } else {
    line << "NULL";
  }
  line << ", BW=" << bandwidth << "MBps";
  return line.str();
}

Status EndPoint::ReceivePayload(const quarn::Message& message,
                                const quarn::HardwareBuffer* buffer) {
  CheckEndPointHeld();
  if (comm_ == nullptr) return ErrorStatus("QuarnComm client is not created");
  if (comm_->ReceivePayload(message, buffer) != 0) {
    return ErrorStatus("Unable to receieve payload.");
  }
  return OkStatus();
}

// Takes the end-point mutex itself, so a caller already holding it would deadlock.
void EndPoint::DropPayload(const quarn::Message& message) {
  if (message.GetPayloadSize() == 0) return;
  LockEndPoint();
  if (comm_ != nullptr) comm_->CancelPayload(message);
  UnlockEndPoint();
}

void EndPoint::Dispatch(const quarn::Message& message) {
  int32_t channel = message.GetChannelId();
  // Copied out so that it runs without the map mutex: a handler may register others, and replacing
  // it meanwhile does not destroy the running one.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(handler_map_mutex_);
    auto it = handlers_.find(channel);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    // A peer must not be able to end the service by naming a channel that
    // nothing serves: drop the message and keep receiving.
    LOG(ERROR) << "EndPoint=" << name_ << ", no handler for channel " << channel
               << ", message dropped";
    DropPayload(message);
    return;
  }
  handler(message);
}

// One answer for the whole process: the run-time utilities ask the device
// seam once.
bool IsQuarnCommServer() { return IsQuarnServer(); }

}  // namespace mosaro
