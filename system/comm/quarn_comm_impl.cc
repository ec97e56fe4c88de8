/*
 * Runs the message service on top of a link object. The receiving thread loops over
 * HandleOneMessage, which takes a record from the link, fetches a DMA body, finds the channel's
 * handler and runs it, then cancels a payload left untaken. Handlers call back into ReceivePayload
 * or CancelPayload, which report through the current message id and the settled flag. The close
 * count ties each receiving thread to the opening it was started for.
 */
#include "system/comm/quarn_comm_impl.h"

#include <errno.h>
#include <google/protobuf/message_lite.h>

#include <utility>

#include "base/logging.h"
#include "system/comm/quarn_comm_pcie.h"
#include "system/comm/quarn_comm_pcie_ioctl.h"

namespace quarn {

std::unique_ptr<Comm> Comm::Create(int type) {
  return std::make_unique<CommImpl>(
      std::make_unique<QuarnCommPcie>(std::make_unique<QuarnCommPcieIoctlImpl>(), type));
}

CommImpl::CommImpl(std::unique_ptr<QuarnCommNative> link) : link_(std::move(link)) {
  handlers_.max_load_factor(1.0);
}

// Close returns early when the link is already down, so it cannot be relied on to join. Destroying
// a std::thread that is still joinable would terminate the process.
CommImpl::~CommImpl() {
  Close();
  // A thread that ended by itself after a failing pass is joined here.
  JoinReceiving();
}

int CommImpl::Open(uint32_t service_id, int64_t timeout_ms) {
  return link_->Open(service_id, timeout_ms);
}

int CommImpl::Open(uint32_t service_id) { return Open(service_id, 5000); }

int CommImpl::OpenPersistent(uint32_t service_id, bool log) {
  for (;;) {
    int result = Open(service_id, 0);
    if (result != 0) {
      if (log) {
        LOG(ERROR) << "OpenPersistent"
                   << " open service " << service_id << " failed, error " << result;
      }
      return result;
    }
    result = StartReceiving();
    if (result != 0) {
      if (log)
        LOG(ERROR) << "OpenPersistent"
                   << " start receiving failed, error " << result;
      return result;
    }
    // Joining first means no handler is running when the peer-left handler is called below. The
    // link may still be open if a failing message ended the thread; without Close the next Open
    // would answer -16.
    JoinReceiving();
    Close();
    // The peer's link went with it.
    if (peer_left_) peer_left_();
    if (log)
      LOG(WARNING) << "OpenPersistent"
                   << " service " << service_id << " down, reopening...";
  }
}

void CommImpl::Close() {
  if (!IsConnected()) return;
  // Counted before the link closes, so a receiving thread that returns to its loop test after a
  // quick reopen already sees the new value.
  ++close_count_;
  link_->Close();
  JoinReceiving();
}

bool CommImpl::IsConnected() { return link_->IsConnected(); }

int CommImpl::StartReceiving() {
  std::lock_guard<std::mutex> lock(thread_mu_);
  if (receiving_thread_.joinable()) {
    VLOG(1) << "QuarnCommImpl: Cleaning up zombie communication thread.";
    // Assigning a new thread over a joinable one would terminate the process, so the ended thread
    // is joined first.
    receiving_thread_.join();
  }
  if (!IsConnected()) {
    VLOG(1) << "QuarnCommImpl: Connection refused.";
    return -111;
  }
  VLOG(1) << "QuarnCommImpl: Starting new communication thread.";
  // The count is passed by value. Started at 2, the thread leaves its loop once a handler's Close
  // makes it 3, even if a reopen has made IsConnected true again.
  receiving_thread_ = std::thread(&CommImpl::ReceivingThreadMain, this, close_count_.load());
  return 0;
}

void CommImpl::JoinReceiving() {
  // The thread is moved out under the lock and joined without it, since a handler still running on
  // it may call Close and need the same lock. A second caller then finds nothing joinable and
  // returns without waiting.
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(thread_mu_);
    if (!receiving_thread_.joinable()) return;
    // A thread cannot join itself. The object stays joinable, for StartReceiving or the destructor
    // to join later.
    if (receiving_thread_.get_id() == std::this_thread::get_id()) {
      LOG(WARNING) << "JoinReceiving"
                   << " Handler thread trying to join itself, ignoring.";
      return;
    }
    thread = std::move(receiving_thread_);
  }
  thread.join();
}

void CommImpl::ReceivingThreadMain(uint64_t close_count) {
  while (IsConnected() && close_count_.load() == close_count) {
    int result = HandleOneMessage();
    // A peer that left does not end the thread: the next pass can serve the next client. Other
    // failures do end it, including -22 for a channel without a handler.
    if (result == 0 || result == -ECONNRESET) continue;
    if (result == -108) {
      VLOG(1) << "Receiving thread terminated: connection closed, errno ESHUTDOWN";
    } else {
      LOG(ERROR) << "Receiving thread terminated: receive message error, errno" << result;
    }
    return;
  }
}

void CommImpl::SettlePayload(const MessageImpl& message) {
  // Compared by id because a handler may have kept an earlier message: a call for message 5 while
  // 6 is being handled must not mark the payload of 6 as settled.
  if (message.record().message_id == current_message_id_.load()) {
    current_payload_settled_.store(true);
  }
}

int CommImpl::HandleOneMessage() {
  if (!IsConnected()) return -111;
  auto message = std::make_unique<MessageImpl>();
  int result = link_->ReceiveMessage(message->mutable_record());
  if (result == -108) {
    VLOG(1) << "QuarnComm closed";
    return -108;
  }
  if (result == -ECONNRESET) {
    if (peer_left_) peer_left_();
    return result;
  }
  if (result < 0) {
    LOG(ERROR) << "Could not receive message, error " << result;
    return result;
  }
  if (message->record().body == nullptr) {
    LOG(WARNING) << "Received empty message.";
    return 0;
  }

  if (message->IsBodyAsDma()) {
    const uint64_t size = message->GetBodySize();
    if (size == 0) return -22;
    // The limit is 16777216 bytes: a body of exactly that size is accepted, one byte more is
    // dropped. The result is then 0, so the receiving thread goes on to the next message.
    if (size > kMaxDmaBodySize) {
      // The size is the peer's word: refuse it rather than allocate it, and
      // discard the bytes so that they do not stay pending in the driver.
      LOG(ERROR) << "Message body of " << size << " bytes by DMA is over the limit of "
                 << kMaxDmaBodySize << ", dropped";
      link_->CancelDma(message->record());
      return 0;
    }
    // The body is fetched before the handler is looked up, so a message on an unregistered channel
    // leaves no body pending either.
    result = ReceiveBodyDma(message.get(), HardwareBuffer::Allocate(size, 0));
    if (result < 0) return result;
  }

  const int32_t channel = message->GetChannelId();
  MessageHandler* handler = nullptr;
  {
    // Held for the lookup alone: a handler may call RegisterHandler, which would deadlock on this
    // mutex if it were still locked.
    std::lock_guard<std::mutex> lock(handler_mu_);
    auto it = handlers_.find(channel);
    if (it != handlers_.end()) {
      handler = it->second;
    } else {
      LOG(ERROR) << "No handler on channel " << channel << " registered";
    }
  }
  if (handler == nullptr) {
    // The reconnect that follows would drop it too, but not every caller
    // reconnects: never leave it pending in the driver.
    if (message->GetPayloadSize() != 0) link_->CancelDma(message->record());
    return -22;
  }

  // A copy of the record outlives a message that the handler takes over and
  // deletes.
  const QuarnMessage record = message->record();
  // Read now, because `message` is null after the move below.
  const bool has_payload = message->GetPayloadSize() != 0;
  // Both values must be in place before the handler runs, since its payload calls compare against
  // the id and set the flag.
  current_message_id_.store(record.message_id);
  current_payload_settled_.store(false);
  std::unique_ptr<Message> holder = std::move(message);
  handler->HandleMessage(&holder, this);
  holder.reset();
  if (has_payload && !current_payload_settled_.load()) {
    // Left pending, the payload would stay in the driver for good.
    LOG(WARNING) << "Payload on channel " << channel << " not taken by its handler, cancelled";
    link_->CancelDma(record);
  }
  current_message_id_.store(0);
  return 0;
}

int CommImpl::ReceiveBodyDma(MessageImpl* message, std::unique_ptr<HardwareBuffer> buffer) {
  CHECK(!buffer->IsIonBuffer());
  if (!buffer->IsValid()) {
    // The allocation failed, so the announced bytes are discarded instead of staying pending; the
    // error then ends the receiving thread.
    link_->CancelDma(message->record());
    return -ENOMEM;
  }
  // ReceiveDma is given just the record, so the buffer has to be attached to the message first.
  message->AdoptDmaBody(std::move(buffer));
  int result = link_->ReceiveDma(message->record());
  // The result of the cancel is ignored; the caller gets the error of the receive.
  if (result < 0) link_->CancelDma(message->record());
  return result;
}

int CommImpl::Send(int32_t channel, const HardwareBuffer* payload) {
  if (!IsConnected()) return -111;
  MessageImpl message(channel, payload);
  return link_->Send(message.record());
}

int CommImpl::Send(int32_t channel, const void* body, size_t size, const HardwareBuffer* payload) {
  if (!IsConnected()) return -111;
  MessageImpl message(channel, body, size, payload);
  return link_->Send(message.record());
}

int CommImpl::Send(int32_t channel, const google::protobuf::MessageLite& proto,
                   const HardwareBuffer* payload) {
  // Tested before the message is built, so nothing is serialised for a closed comm. A link that
  // goes down after this point shows in the result of the link's own Send.
  if (!IsConnected()) return -111;
  MessageImpl message(channel, proto, payload);
  return link_->Send(message.record());
}

int CommImpl::ReceivePayload(const Message& message, const HardwareBuffer* buffer) {
  if (message.GetPayloadSize() == 0) return -22;
  if (buffer == nullptr) return CancelPayload(message);
  // The sizes must be equal, not just large enough: a 4096-byte payload is refused for an
  // 8192-byte buffer.
  if (buffer->GetSize() != message.GetPayloadSize() || !buffer->IsValid()) return -22;
  const MessageImpl* message_impl = dynamic_cast<const MessageImpl*>(&message);
  CHECK(message_impl != nullptr);
  // The destination is written into a copy, so the caller's message keeps its own record. If the
  // receive fails, the payload stays unsettled and is cancelled when the handler returns.
  QuarnMessage record = message_impl->record();
  DescribeDmaBuffer(*buffer, &record);
  int result = link_->ReceiveDma(record);
  if (result == 0) SettlePayload(*message_impl);
  return result;
}

int CommImpl::CancelPayload(const Message& message) {
  if (message.GetPayloadSize() == 0) return -22;
  const MessageImpl* message_impl = dynamic_cast<const MessageImpl*>(&message);
  CHECK(message_impl != nullptr);
  int result = link_->CancelDma(message_impl->record());
  // Marked only on success; after a failed cancel, HandleOneMessage tries once more when the
  // handler returns.
  if (result == 0) SettlePayload(*message_impl);
  return result;
}

void CommImpl::SetPeerLeftHandler(std::function<void()> handler) {
  peer_left_ = std::move(handler);
}

void CommImpl::RegisterHandler(int32_t channel, MessageHandler* handler) {
  if (handler == nullptr) {
    LOG(ERROR) << "channel " << channel << " handler is null";
    return;
  }
  std::lock_guard<std::mutex> lock(handler_mu_);
  auto it = handlers_.find(channel);
  if (it != handlers_.end()) {
    LOG(WARNING) << "Channel " << channel << " already registered and will be overridden.";
    // Takes effect at the next lookup; a call already running finishes in the old handler, which
    // must stay alive until then.
    it->second = handler;
  } else {
    handlers_.emplace(channel, handler);
  }
}

}  // namespace quarn
