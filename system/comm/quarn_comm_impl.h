// The comm service over one QuarnCommPcie link.
#ifndef SYSTEM_COMM_QUARN_COMM_IMPL_H_
#define SYSTEM_COMM_QUARN_COMM_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "system/comm/quarn_comm.h"
#include "system/comm/quarn_comm_message_impl.h"
#include "system/comm/quarn_comm_native.h"

namespace quarn {

// Largest message body accepted by DMA. The size is announced by the peer;
// bodies are requests and answers (bulk data travels as payloads), so this is
// far above any real one.
inline constexpr uint64_t kMaxDmaBodySize = 16 << 20;

class CommImpl : public Comm {
 public:
  // Over `link` (owned), normally a QuarnCommPcie of the comm's type.
  explicit CommImpl(std::unique_ptr<QuarnCommNative> link);
  CommImpl(const CommImpl&) = delete;
  CommImpl& operator=(const CommImpl&) = delete;
  ~CommImpl() override;

  int Open(uint32_t service_id, int64_t timeout_ms) override;
  int Open(uint32_t service_id) override;
  int OpenPersistent(uint32_t service_id, bool log) override;
  void Close() override;
  bool IsConnected() override;
  int StartReceiving() override;
  void JoinReceiving() override;
  int Send(int32_t channel, const HardwareBuffer* payload) override;
  int Send(int32_t channel, const void* body, size_t size, const HardwareBuffer* payload) override;
  int Send(int32_t channel, const google::protobuf::MessageLite& proto,
           const HardwareBuffer* payload) override;
  int ReceivePayload(const Message& message, const HardwareBuffer* buffer) override;
  int CancelPayload(const Message& message) override;
  void RegisterHandler(int32_t channel, MessageHandler* handler) override;
  void SetPeerLeftHandler(std::function<void()> handler) override;

  // One pass of the receiving thread: receive one message (its DMA body
  // first, when it has one) and run its channel's handler. 0 to go on; -111
  // not connected; -108 link shut down; -104 the server's peer left (the
  // peer-left handler has run); -22 empty DMA body or no handler for the
  // channel; another link error. Public for tests that drive the comm
  // without a receiving thread.
  int HandleOneMessage();

 private:
  void ReceivingThreadMain(uint64_t close_count);
  int ReceiveBodyDma(MessageImpl* message, std::unique_ptr<HardwareBuffer> buffer);
  // Records that the payload of `message` was received or cancelled.
  void SettlePayload(const MessageImpl& message);

  std::unique_ptr<QuarnCommNative> link_;
  // Set before the receiving thread starts; called only on it (or on the
  // persistent open's thread once that receiving thread has ended).
  std::function<void()> peer_left_;

  // Guards the map only; never held across a handler call.
  std::mutex handler_mu_;
  std::unordered_map<int32_t, MessageHandler*> handlers_;

  // Guards the thread object, which the open loop, Close and the destructor
  // may reach from different threads.
  std::mutex thread_mu_;
  std::thread receiving_thread_;

  // The message whose handler runs now, and whether its payload was received
  // or cancelled; a payload left pending is cancelled when the handler
  // returns. Written by the receiving thread, read by handlers' calls.
  std::atomic<uint64_t> current_message_id_{0};
  // Counts closes. A receiving thread serves only the opening it was started
  // for: after a handler closed the comm, a quick reopen must not let the old
  // thread (which nobody joins any more) read from the new link.
  std::atomic<uint64_t> close_count_{0};
  std::atomic<bool> current_payload_settled_{false};
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_IMPL_H_
