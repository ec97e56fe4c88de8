// A named server-side end point of one link service: opens the service,
// dispatches every message of its channels to the handler registered for the
// channel on the receiving thread, and sends responses under one mutex.
#ifndef COMMON_END_POINT_END_POINT_H_
#define COMMON_END_POINT_END_POINT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/logging.h"
#include "common/end_point/status.h"
#include "common/end_point/status.pb.h"
#include "system/comm/quarn_comm.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace mosaro {

// Answer text of a request whose body does not parse as the channel's type.
inline constexpr char kUnparsableRequest[] = "Unable to parse request.";

class EndPoint {
 public:
  using Handler = std::function<void(const quarn::Message&)>;

  explicit EndPoint(std::string name);
  // Deletes the comm object (closing the link, joining the receiving thread).
  // No Open may still be running: the persistent open serves for good, so
  // the end point must outlive the thread that opened it.
  virtual ~EndPoint();
  EndPoint(const EndPoint&) = delete;
  EndPoint& operator=(const EndPoint&) = delete;

  // Routes `channel` to `handler`, replacing an earlier one.
  void RegisterHandler(int32_t channel, Handler handler);

  // Routes `channel` to `function`, called with the parsed request. A body
  // that does not parse never reaches it: the error is logged, the payload
  // cancelled and, when `Response` is given, a Response whose status is
  // code 2 kUnparsableRequest is sent back on the channel. A returned status
  // that is not OK is logged ("Error code " code message).
  template <typename Request, typename Response = void>
  void RegisterHandler(int32_t channel,
                       std::function<Status(const Request&, const quarn::Message&)> function);

  // Low 32 bits of `type_and_service`: comm type (1 server, 0 client); high
  // 32 bits: service id. Makes a new comm object, which replaces (and
  // deletes, once nothing uses it) any earlier one, registers the dispatcher
  // on channels 0..count-1 and keeps the service open for good; returns only
  // on failure. Sends from other threads may run at any time meanwhile: they
  // use the comm object in place when they take the end-point mutex.
  Status Open(uint64_t type_and_service, int32_t channel_count);

  // Sends `proto` on `channel` with an optional payload (read only during the
  // call) under the end-point mutex.
  Status Send(int32_t channel, const google::protobuf::MessageLite& proto,
              const quarn::HardwareBuffer* payload);
  // As Send; the calling thread must hold the end-point mutex (fatal check).
  Status SendLocked(int32_t channel, const google::protobuf::MessageLite& proto,
                    const quarn::HardwareBuffer* payload);
  // Receives the payload of `message` into `buffer`; the calling thread must
  // hold the end-point mutex (fatal check).
  Status ReceivePayload(const quarn::Message& message, const quarn::HardwareBuffer* buffer);

  // Takes and releases the end-point mutex, recording the owning thread so
  // that the locked calls can check it is the caller.
  void LockEndPoint();
  void UnlockEndPoint();

  const std::string& name() const { return name_; }

 protected:
  // Called on the receiving thread when the phone has left (the connection
  // closed, or the link went down): no handler runs meanwhile, and the next
  // phone's first message is dispatched only after it returns. Nothing here.
  virtual void PeerLeft() {}

 private:
  void Dispatch(const quarn::Message& message);
  void CheckEndPointHeld() const;
  // Cancels the payload of a message that no handler will take.
  void DropPayload(const quarn::Message& message);

  std::string name_;
  std::mutex handler_map_mutex_;
  std::unordered_map<int32_t, Handler> handlers_;
  std::mutex end_point_mutex_;
  std::atomic<std::thread::id> end_point_owner_{};
  quarn::FunctionHandler dispatcher_;
  // Read and replaced only under the end-point mutex. Shared, so that Open
  // keeps serving on its own copy and a replaced object is deleted outside
  // the mutex (its destructor joins a receiving thread that sends under it).
  std::shared_ptr<quarn::Comm> comm_;
};

// Sends slower than this many milliseconds are logged.
inline constexpr double kLongSendMs = 0.1;
// The INFO line of a slow send: elapsed time, payload size ("NULL" without a
// payload) and bandwidth in MB/s (0 without payload bytes).
std::string LongSendLine(const std::string& name, double elapsed_ms,
                         const quarn::HardwareBuffer* payload);

// True when "/dev/quarncomm-server" exists, that is, on the co-processor side:
// IsQuarnServer, asked once per process.
bool IsQuarnCommServer();

template <typename Request, typename Response>
void EndPoint::RegisterHandler(
    int32_t channel, std::function<Status(const Request&, const quarn::Message&)> function) {
  RegisterHandler(channel, [this, channel, function](const quarn::Message& message) {
    Request request;
    if (!message.ToProto(&request)) {
      LOG(ERROR) << "EndPoint=" << name_ << ", channel " << channel
                 << ": request does not parse, dropped";
      DropPayload(message);
      if constexpr (!std::is_void_v<Response>) {
        Response response;
        ErrorStatus(kUnparsableRequest).ToProto(response.mutable_status());
        Send(channel, response, nullptr);
      }
      return;
    }
    Status status = function(request, message);
    if (!status.Ok()) LOG(ERROR) << "Error code " << status.code() << status.message();
  });
}

}  // namespace mosaro

#endif  // COMMON_END_POINT_END_POINT_H_
