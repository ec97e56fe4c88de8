// Runs a server end point on its own thread over a private fake link and
// gives the test a phone-side client comm whose answers are queued.
#ifndef COMMON_END_POINT_TESTING_SERVICE_HARNESS_H_
#define COMMON_END_POINT_TESTING_SERVICE_HARNESS_H_

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/end_point/end_point.h"
#include "common/end_point/testing/answer_inbox.h"
#include "platform/fake_link/fake_link.h"
#include "system/comm/quarn_comm.h"
#include "system/comm/quarn_comm_pcie.h"

namespace mosaro_testing {

inline constexpr uint32_t kService = 10;
inline constexpr uint64_t kServerOnService10 = (uint64_t{kService} << 32) | quarn::kQuarnServer;

// The answers of the test's phone. The bound only keeps a broken build from
// hanging; a missing answer fails the test.
class AnswerQueue : public AnswerInbox {
 public:
  bool Next(int32_t channel, Answer* out) {
    return AnswerInbox::Next(channel, std::chrono::seconds(20), out) == Wait::kAnswered;
  }
};

// `endpoint` is opened with type 1, service 10 and 8 channels on a thread of
// its own; the client connects once the server is up.
class ServiceHarness {
 public:
  ServiceHarness(const char* test, mosaro::EndPoint* endpoint)
      : fake_(std::string(test) + "-" + std::to_string(getpid())), endpoint_(endpoint) {
    fake_.Register();
    server_ = std::thread([this] {
      open_status_ = endpoint_->Open(kServerOnService10, 8);
      server_ended_ = true;
    });
    Connect();
  }

  // The phone goes away and a new one connects in its place (answering into
  // the same queue).
  void Reconnect() {
    client_.reset();
    Connect();
  }

  // Ends the server's persistent open: with the node gone it cannot reopen.
  ~ServiceHarness() {
    client_.reset();
    fake_.SetNodePresent(platform::LinkSide::kServer, false);
    // A reopening that got the node before it went but registered after the
    // link went down would wait for a phone for ever: the link goes down
    // again until the open has ended.
    while (!server_ended_) {
      fake_.LinkDown(kService);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.join();
    fake_.Unregister();
  }

  quarn::Comm* client() { return client_.get(); }
  bool connected() { return client_ != nullptr && client_->IsConnected(); }
  AnswerQueue& answers() { return answers_; }
  platform::FakeLink& fake() { return fake_; }

 private:
  void Connect() {
    client_ = quarn::Comm::Create(quarn::kQuarnClient);
    for (int i = 0; i < 20000 && client_->Open(kService, 0) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int channel = 0; channel < 8; ++channel) client_->RegisterHandler(channel, &answers_);
    client_->StartReceiving();
  }

  platform::FakeLink fake_;
  mosaro::EndPoint* endpoint_;
  mosaro::Status open_status_;
  std::thread server_;
  std::atomic<bool> server_ended_{false};
  AnswerQueue answers_;
  std::unique_ptr<quarn::Comm> client_;
};

}  // namespace mosaro_testing

#endif  // COMMON_END_POINT_TESTING_SERVICE_HARNESS_H_
