// The phone side's receipt of the server's answers over a link client comm:
// each answer taken whole on the comm's receiving thread (its payload
// received in full) and queued, then taken by channel. Shared by the test
// harness and the phone-side client; it needs the comm alone.
#ifndef COMMON_END_POINT_TESTING_ANSWER_INBOX_H_
#define COMMON_END_POINT_TESTING_ANSWER_INBOX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/comm/quarn_comm.h"

namespace mosaro_testing {

// One answer as the client saw it; the payload is received in full.
struct Answer {
  int32_t channel = -1;
  std::string body;
  std::vector<uint8_t> payload;
  bool has_payload = false;
};

class AnswerInbox : public quarn::MessageHandler {
 public:
  enum class Wait { kAnswered, kTimedOut, kLinkEnded };

  // Called on the comm's receiving thread.
  void HandleMessage(std::unique_ptr<quarn::Message>* holder, quarn::Comm* comm) override {
    const quarn::Message& m = **holder;
    Answer a;
    a.channel = m.GetChannelId();
    if (m.GetBody()) a.body.assign(static_cast<const char*>(m.GetBody()), m.GetBodySize());
    if (m.GetPayloadSize() > 0) {
      a.has_payload = true;
      // A large payload's time is the first touch of the vector's fresh
      // pages, which the receive would pay without the fill.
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
  Wait Next(int32_t channel, std::chrono::steady_clock::duration timeout, Answer* out) {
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

  // Answers not yet taken.
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Answer> answers_;
  bool ended_ = false;
};

}  // namespace mosaro_testing

#endif  // COMMON_END_POINT_TESTING_ANSWER_INBOX_H_
