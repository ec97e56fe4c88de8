// The answers the server sends the phone, queued per channel, with a wait
// that ends on the answer, on a deadline, or as soon as the link has gone
// down (the server ended), whichever comes first.
#ifndef TOOLS_GLAZER_CLIENT_LINK_ANSWERS_H_
#define TOOLS_GLAZER_CLIENT_LINK_ANSWERS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/end_point/testing/service_harness.h"
#include "system/comm/quarn_comm.h"

namespace glazer_client {

class LinkAnswers : public quarn::MessageHandler {
 public:
  enum class Wait { kAnswered, kTimedOut, kLinkEnded };

  // Called on the comm's receiving thread; a payload is received in full.
  void HandleMessage(std::unique_ptr<quarn::Message>* holder, quarn::Comm* comm) override {
    const quarn::Message& m = **holder;
    mosaro_testing::Answer a;
    a.channel = m.GetChannelId();
    if (m.GetBody()) a.body.assign(static_cast<const char*>(m.GetBody()), m.GetBodySize());
    if (m.GetPayloadSize() > 0) {
      a.has_payload = true;
      a.payload.resize(m.GetPayloadSize());
      auto buffer = quarn::HardwareBuffer::Create(a.payload.data(), a.payload.size(), 0);
      comm->ReceivePayload(m, buffer.get());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
    ready_.notify_all();
  }

  // The link's receiving has ended: no answer comes any more, and every
  // wait, present or later, returns kLinkEnded once the queue holds nothing
  // for its channel.
  void LinkEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }

  // The oldest answer on `channel` into `*out` (kAnswered); kTimedOut after
  // `timeout`; kLinkEnded when the link went down first.
  Wait Next(int32_t channel, std::chrono::steady_clock::duration timeout,
            mosaro_testing::Answer* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto queued = answers_.end();
    auto find = [&] {
      for (queued = answers_.begin(); queued != answers_.end(); ++queued) {
        if (queued->channel == channel) return true;
      }
      return false;
    };
    if (!ready_.wait_for(lock, timeout, [&] { return find() || ended_; })) return Wait::kTimedOut;
    if (queued == answers_.end()) return Wait::kLinkEnded;
    *out = std::move(*queued);
    answers_.erase(queued);
    return Wait::kAnswered;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<mosaro_testing::Answer> answers_;
  bool ended_ = false;
};

}  // namespace glazer_client

#endif  // TOOLS_GLAZER_CLIENT_LINK_ANSWERS_H_
