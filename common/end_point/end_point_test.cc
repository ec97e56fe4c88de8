#include "common/end_point/end_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/service_harness.h"
#include "platform/android/log.h"
#include "system/comm/comm_test_util.h"

namespace mosaro {
namespace {

using mosaro_testing::Answer;
using mosaro_testing::ServiceHarness;
using quarn_test::Logged;

constexpr int kError = 6;

// Channels 0-6 answer each parsed request with the code it carried; a code
// of 13 makes the handler fail. Channel 7 has no handler. (Any schema does as
// a request here; this one has a sub-message, so a body can fail to parse.)
class EchoEndPoint : public EndPoint {
 public:
  EchoEndPoint() : EndPoint("echo") {
    for (int channel = 0; channel < 7; ++channel) {
      RegisterHandler<CreateDmaBufferResponse, FreeDmaBufferResponse>(
          channel,
          [this, channel](const CreateDmaBufferResponse& request, const quarn::Message& m) {
            ++calls;
            payload_status = ReceivePayloadUnlocked(m);
            if (request.status().code() == 13) return ErrorStatus("Send failed");
            FreeDmaBufferResponse response;
            Status(request.status().code(), "echo").ToProto(response.mutable_status());
            return Send(channel, response, nullptr);
          });
    }
  }
  Status ReceivePayloadUnlocked(const quarn::Message& m) {
    LockEndPoint();
    Status status = ReceivePayload(m, nullptr);
    UnlockEndPoint();
    return status;
  }
  std::atomic<int> calls{0};
  Status payload_status;
};

class EndPointTest : public ::testing::Test {
 protected:
  EndPointTest() { android_log::Clear(); }

  FreeDmaBufferResponse Call(int32_t channel, int32_t code) {
    CreateDmaBufferResponse request;
    request.mutable_status()->set_code(code);
    EXPECT_EQ(harness_.client()->Send(channel, request, nullptr), 0);
    Answer answer;
    EXPECT_TRUE(harness_.answers().Next(channel, &answer));
    FreeDmaBufferResponse response;
    EXPECT_TRUE(response.ParseFromString(answer.body));
    return response;
  }

  EchoEndPoint endpoint_;
  ServiceHarness harness_{"end_point", &endpoint_};
};

TEST_F(EndPointTest, ParsedRequestsReachTheirHandlerAndFailuresAreLogged) {
  EXPECT_EQ(Call(3, 5).status().code(), 5);
  // A message without payload: the handler's receive is refused.
  EXPECT_EQ(endpoint_.payload_status.message(), "Unable to receieve payload.");

  CreateDmaBufferResponse failing;
  failing.mutable_status()->set_code(13);
  ASSERT_EQ(harness_.client()->Send(2, failing, nullptr), 0);
  EXPECT_EQ(Call(2, 6).status().code(), 6);  // handled after the failing one
  EXPECT_TRUE(Logged(kError, "Error code 2Send failed"));
}

TEST_F(EndPointTest, UnparsableBodiesAreAnsweredAndNeverReachTheHandler) {
  // Field 1 carrying a truncated varint where the request has a sub-message;
  // and raw bytes, which are no protobuf body at all. Each with and without
  // an announced payload.
  HalideBuffer truncated;
  truncated.set_memory("\x08");
  std::vector<uint8_t> bytes(64, 0xab);
  auto payload = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 0);
  for (int i = 0; i < 4; ++i) {
    const quarn::HardwareBuffer* with = i % 2 ? payload.get() : nullptr;
    if (i < 2) {
      ASSERT_EQ(harness_.client()->Send(4, truncated, with), 0);
    } else {
      ASSERT_EQ(harness_.client()->Send(4, "\x08", 1, with), 0);
    }
    Answer answer;
    ASSERT_TRUE(harness_.answers().Next(4, &answer));
    FreeDmaBufferResponse response;
    ASSERT_TRUE(response.ParseFromString(answer.body));
    EXPECT_EQ(response.status().code(), 2);
    EXPECT_EQ(response.status().message(), kUnparsableRequest);
  }
  EXPECT_EQ(endpoint_.calls.load(), 0);
  EXPECT_EQ(harness_.fake().PendingPayloads(mosaro_testing::kService), 0u);
  EXPECT_EQ(Call(4, 1).status().code(), 1);  // still serving
}

TEST_F(EndPointTest, AChannelWithoutHandlerDropsTheMessageAndServingGoesOn) {
  std::vector<uint8_t> bytes(32, 1);
  auto payload = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 0);
  CreateDmaBufferResponse request;
  ASSERT_EQ(harness_.client()->Send(7, request, payload.get()), 0);
  EXPECT_EQ(Call(0, 9).status().code(), 9);
  EXPECT_TRUE(Logged(kError, "no handler for channel 7"));
  EXPECT_EQ(harness_.fake().PendingPayloads(mosaro_testing::kService), 0u);
  EXPECT_EQ(harness_.answers().Pending(), 0u);
}

// Open replaces the comm object while other threads keep sending through
// the end point: each send uses the object in place under the end-point
// mutex, and a replaced one is deleted only once no send can reach it.
TEST(EndPointRaceTest, SendsFromManyThreadsWhileOpenReplacesTheCommObject) {
  EchoEndPoint endpoint;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      FreeDmaBufferResponse response;
      Status(t, "race").ToProto(response.mutable_status());
      while (!stop.load()) {
        if (endpoint.Send(t % 8, response, nullptr).Ok()) ++sent;
        // Paced, so that eight senders still meet every open and close
        // without starving the opening thread on a small, busy machine
        // (under the thread sanitizer a spinning sender costs a core).
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ServiceHarness harness("end_point_race", &endpoint);
    Answer answer;
    // Sends reach the client of this round's open.
    EXPECT_TRUE(harness.answers().Next(round % 8, &answer));
  }
  stop = true;
  for (std::thread& t : senders) t.join();
  EXPECT_GT(sent.load(), 0);
}

TEST(EndPointDeathTest, LockedCallsNeedTheCallerToHoldTheMutex) {
  EndPoint endpoint("lonely");
  FreeDmaBufferResponse response;
  EXPECT_DEATH(endpoint.SendLocked(0, response, nullptr), "end-point mutex not held");
  // Held by another thread is not held by the caller.
  std::promise<void> locked, done;
  std::thread holder([&] {
    endpoint.LockEndPoint();
    locked.set_value();
    done.get_future().wait();
    endpoint.UnlockEndPoint();
  });
  locked.get_future().wait();
  EXPECT_DEATH(endpoint.SendLocked(0, response, nullptr), "end-point mutex not held");
  done.set_value();
  holder.join();
}

TEST(EndPointStandaloneTest, SlowSendLines) {
  std::vector<uint8_t> bytes(4000000);
  auto payload = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 0);
  EXPECT_EQ(LongSendLine("service", 2, payload.get()),
            "EndPoint=service, Long (i.e. >0.1ms) SendLocked() took 2ms, for a buffer of "
            "size=4000000, BW=2000MBps");
  EXPECT_EQ(LongSendLine("service", 0.25, nullptr),
            "EndPoint=service, Long (i.e. >0.1ms) SendLocked() took 0.25ms, for a buffer of "
            "size=NULL, BW=0MBps");
}

TEST(EndPointStandaloneTest, NoCommObjectMeansNoSend) {
  EndPoint endpoint("lonely");
  FreeDmaBufferResponse response;
  Status status = endpoint.Send(0, response, nullptr);
  EXPECT_EQ(status.code(), 2);
  EXPECT_EQ(status.message(), "QuarnComm client is not created");
}

}  // namespace
}  // namespace mosaro
