/*
 * Runs a server Comm and a client Comm against each other over the fixture's FakeLink and checks
 * delivered messages, return codes, log lines and leftover payloads. A test registers handlers,
 * opens both sides, sends from one side and then takes copies of what arrived out of a
 * RecordingHandler, which a receiving thread fills. Because of that second thread, tests
 * synchronise through Next, Drain or Eventually before they look at shared state. Tests about
 * reopening run the server's persistent open loop in a PersistentServer instead of calling
 * Connect.
 */
#include "system/comm/quarn_comm_impl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "platform/fake_link/fake_link.h"
#include "system/comm/comm_test_util.h"
#include "system/comm/quarn_comm_hardware_buffer_impl.h"
#include "system/comm/quarn_comm_link_abi.h"
#include "system/comm/quarn_comm_pcie.h"
#include "system/comm/testdata/comm_test.pb.h"

namespace quarn {
namespace {

using platform::LinkSide;
using quarn_test::Eventually;
using quarn_test::Logged;

// The expected log texts below spell this number out ("service 10", "service_id 10"), so changing
// it means changing them as well.
constexpr uint32_t kImplService = 10;

// What a handler saw of one message.
struct Seen {
  int32_t channel = 0;
  int32_t type = 0;
  int32_t payload_id = 0;
  std::string body;
  size_t payload_size = 0;
  std::vector<uint8_t> payload;  // when the handler received it
  int receive_result = 0;
};

// Records every message; optionally receives its payload into plain memory,
// or does something else with it first.
class RecordingHandler : public MessageHandler {
 public:
  // kReceive fetches the payload, kIgnore leaves it untouched, kWrongSizeThenCancel tries a buffer
  // that is too large and then cancels, and kTakeOver moves the message out of the holder without
  // fetching its payload.
  enum Mode { kReceive, kIgnore, kWrongSizeThenCancel, kTakeOver };
  explicit RecordingHandler(Mode mode = kReceive) : mode_(mode) {}

  void HandleMessage(std::unique_ptr<Message>* holder, Comm* comm) override {
    const Message& m = **holder;
    Seen s;
    s.channel = m.GetChannelId();
    s.type = m.GetType();
    s.payload_id = m.GetPayloadId();
    // GetBody is null for an empty body, in which case the string simply stays empty.
    if (m.GetBody()) s.body.assign(static_cast<const char*>(m.GetBody()), m.GetBodySize());
    s.payload_size = m.GetPayloadSize();
    if (s.payload_size && mode_ == kReceive) {
      s.payload.resize(s.payload_size);
      auto buffer = HardwareBuffer::Create(s.payload.data(), s.payload.size(), 0);
      s.receive_result = comm->ReceivePayload(m, buffer.get());
    } else if (s.payload_size && mode_ == kWrongSizeThenCancel) {
      // One byte too many, for example 301 for a payload of 300. The refused receive has to leave
      // the payload pending, or the cancel below could not return 0.
      std::vector<uint8_t> bigger(s.payload_size + 1);
      auto buffer = HardwareBuffer::Create(bigger.data(), bigger.size(), 0);
      s.receive_result = comm->ReceivePayload(m, buffer.get());
      pending_after_mismatch_ = -1;
      EXPECT_EQ(comm->CancelPayload(m), 0);
    }
    // Moved before the record is queued under the lock, so a test that has got this message from
    // Next can read kept_ without locking. Queued the other way round, the test could look too
    // early.
    if (mode_ == kTakeOver) kept_.push_back(std::move(*holder));
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(std::move(s));
    cv_.notify_all();
  }

  // Waits for the next message.
  Seen Next() {
    std::unique_lock<std::mutex> lock(mu_);
    bool got = cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !seen_.empty(); });
    EXPECT_TRUE(got) << "no message arrived";
    if (!got) return Seen();
    Seen s = std::move(seen_.front());
    seen_.pop_front();
    return s;
  }

  // Not guarded by mu_: read it after Next has returned the matching record.
  std::vector<std::unique_ptr<Message>> kept_;
  int pending_after_mismatch_ = 0;

 private:
  Mode mode_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Seen> seen_;
};

class CommTest : public ::testing::Test {
 protected:
  // The two Comm objects already exist when this body runs, but they are not opened until a test
  // does so, by which time the fake is registered. Clearing the log keeps lines of earlier tests
  // from satisfying Logged.
  CommTest() : fake_(quarn_test::PrivateNamespace("comm")) {
    fake_.Register();
    android_log::Clear();
  }
  ~CommTest() override {
    // Both sides are destroyed by hand because members would otherwise outlive this body and still
    // be using the link after Unregister.
    client_.reset();
    server_.reset();
    fake_.Unregister();
  }

  // Opens both sides and lets the server receive.
  void Connect() {
    ASSERT_EQ(server_->Open(kImplService), 0);
    ASSERT_EQ(client_->Open(kImplService), 0);
    ASSERT_EQ(server_->StartReceiving(), 0);
  }

  // Sends a message with no payload on channel 0 and waits until the server
  // handled it: everything sent before has then been handled completely.
  void Drain(RecordingHandler* probe) {
    // The probe must be the handler on channel 0 and have no unread records, otherwise Next would
    // return an older message and the body check would fail.
    ASSERT_EQ(client_->Send(0, "probe", 5, nullptr), 0);
    EXPECT_EQ(probe->Next().body, "probe");
  }

  // Declared before the two comms, so it is constructed before them and destroyed after them.
  platform::FakeLink fake_;
  std::unique_ptr<Comm> server_ = Comm::Create(kQuarnServer);
  std::unique_ptr<Comm> client_ = Comm::Create(kQuarnClient);
};

TEST_F(CommTest, MessagesOfEveryFormArriveWithTheirBodiesAndPayloads) {
  RecordingHandler handler;
  for (int channel = 0; channel < 8; ++channel) server_->RegisterHandler(channel, &handler);
  Connect();

  std::vector<uint8_t> pixels(5000);
  // Mixing in the high byte stops the pattern from repeating every 256 bytes: index 0 gives 0 but
  // index 256 gives 1, so data shifted by a whole block is noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i ^ (i >> 8));
  auto payload = HardwareBuffer::Create(pixels.data(), pixels.size(), 9);
  quarn_test::Blob blob;
  blob.set_name("finish");
  // With the 16-byte header this makes 20016 bytes, over the inline limit of 12288, and there is
  // no payload, so the body travels as the DMA part. The marks at both ends reveal a cut or
  // shifted transfer.
  std::string big(20000, 'q');
  big[0] = 'A';
  big[19999] = 'Z';

  ASSERT_EQ(client_->Send(6, blob, payload.get()), 0);
  ASSERT_EQ(client_->Send(7, big.data(), big.size(), nullptr), 0);
  ASSERT_EQ(client_->Send(1, payload.get()), 0);
  ASSERT_EQ(client_->Send(2, "", 0, nullptr), 0);

  Seen proto = handler.Next();
  EXPECT_EQ(proto.channel, 6);
  EXPECT_EQ(proto.type, kMessageTypeProto);
  EXPECT_EQ(proto.payload_id, 9);
  quarn_test::Blob back;
  ASSERT_TRUE(back.ParseFromString(proto.body));
  EXPECT_EQ(back.name(), "finish");
  EXPECT_EQ(proto.receive_result, 0);
  EXPECT_EQ(proto.payload, pixels);

  Seen large = handler.Next();  // body by DMA
  EXPECT_EQ(large.channel, 7);
  EXPECT_EQ(large.type, kMessageTypeRaw);
  EXPECT_EQ(large.body, big);
  // The DMA part was the body itself, so no payload may be announced to the handler.
  EXPECT_EQ(large.payload_size, 0u);

  Seen payload_only = handler.Next();
  EXPECT_EQ(payload_only.type, kMessageTypePayloadOnly);
  EXPECT_TRUE(payload_only.body.empty());
  EXPECT_EQ(payload_only.payload, pixels);

  Seen empty_body = handler.Next();
  EXPECT_EQ(empty_body.channel, 2);
  EXPECT_TRUE(empty_body.body.empty());
  // The last message has been handled by now, so the DMA parts of the three before it must have
  // been consumed.
  EXPECT_EQ(fake_.PendingPayloads(kImplService), 0u);

  // And back: the server answers the client.
  RecordingHandler client_handler;
  client_->RegisterHandler(6, &client_handler);
  ASSERT_EQ(client_->StartReceiving(), 0);
  ASSERT_EQ(server_->Send(6, "answer", 6, payload.get()), 0);
  Seen answer = client_handler.Next();
  EXPECT_EQ(answer.body, "answer");
  EXPECT_EQ(answer.payload, pixels);
}

// Checks that a contiguous payload is scattered into rows of a larger buffer and that the bytes
// around the rows stay untouched.
TEST_F(CommTest, PayloadIntoAnIonRegion) {
  RecordingHandler probe;
  server_->RegisterHandler(0, &probe);
  // An ordinary memory file serves as the ION descriptor. ftruncate fills it with zeros, which the
  // gap checks at the end rely on.
  int ion = memfd_create("ion", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(ion, 1024), 0);
  // The rows start at bytes 100, 140, 180 and 220, which gives 4 * 16 = 64 bytes of data.
  HardwareBufferImpl region(ion, 100, 64, 16, 40, 0);  // 4 rows of 16, 40 apart
  class IonHandler : public MessageHandler {
   public:
    explicit IonHandler(const HardwareBuffer* into) : into_(into) {}
    void HandleMessage(std::unique_ptr<Message>* m, Comm* comm) override {
      result = comm->ReceivePayload(**m, into_);
    }
    const HardwareBuffer* into_;
    // Starts at a value other than 0 so that a handler that was not called fails the test.
    int result = 1;
  } ion_handler(&region);
  server_->RegisterHandler(3, &ion_handler);
  Connect();
  std::vector<uint8_t> rows(64);
  // Values run from 1 to 64, so no payload byte can be mistaken for the zero fill.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i + 1);
  auto payload = HardwareBuffer::Create(rows.data(), rows.size(), 0);
  ASSERT_EQ(client_->Send(3, payload.get()), 0);
  // Waits until the ION handler has returned, which makes both its result and the file contents
  // ready to read from this thread.
  Drain(&probe);
  EXPECT_EQ(ion_handler.result, 0);
  std::vector<uint8_t> memory(1024);
  ASSERT_EQ(pread(ion, memory.data(), memory.size(), 0), 1024);
  for (int r = 0; r < 4; ++r) {
    EXPECT_TRUE(std::equal(rows.begin() + r * 16, rows.begin() + r * 16 + 16,
                           memory.begin() + 100 + r * 40))
        << r;
  }
  // Byte 99 lies just before the first row and byte 116 is the first one after it (100 + 16), so a
  // write outside the row would show here.
  EXPECT_EQ(memory[99], 0);
  EXPECT_EQ(memory[116], 0);
  close(ion);
}

// However a handler treats its payload, nothing may stay pending in the link once the server has
// finished with the message.
TEST_F(CommTest, ReceivePayloadChecksAndTheHandlerLeavesNothingPending) {
  struct Case {
    const char* name;
    RecordingHandler::Mode mode;
  } cases[] = {{"ignored", RecordingHandler::kIgnore},
               {"wrong size, then cancelled", RecordingHandler::kWrongSizeThenCancel},
               {"kept by the handler", RecordingHandler::kTakeOver}};
  RecordingHandler probe;
  server_->RegisterHandler(0, &probe);
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  for (size_t i = 0; i < 3; ++i) {
    handlers.push_back(std::make_unique<RecordingHandler>(cases[i].mode));
    // Case i uses channel i + 1, since channel 0 belongs to the probe.
    server_->RegisterHandler(static_cast<int32_t>(i + 1), handlers.back().get());
  }
  Connect();
  std::vector<uint8_t> bytes(300, 3);
  auto payload = HardwareBuffer::Create(bytes.data(), bytes.size(), 0);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(client_->Send(static_cast<int32_t>(i + 1), "x", 1, payload.get()), 0);
    Seen s = handlers[i]->Next();
    EXPECT_EQ(s.payload_size, 300u);
    if (cases[i].mode == RecordingHandler::kWrongSizeThenCancel) {
      EXPECT_EQ(s.receive_result, -22);
    }
    // Next can return while the handler is still on its way out. The probe is handled after the
    // server has finished with this message, so the pending count is final.
    Drain(&probe);
    EXPECT_EQ(fake_.PendingPayloads(kImplService), 0u);
  }
  // The kept message's body is still readable.
  ASSERT_EQ(handlers[2]->kept_.size(), 1u);
  EXPECT_EQ(handlers[2]->kept_[0]->GetBodySize(), 1u);
}

// The server is not opened here, yet -22 is expected and not the -111 of a closed comm: bad
// arguments are reported first.
TEST_F(CommTest, PayloadCallsOnMessagesWithoutPayload) {
  MessageImpl no_payload(0, "x", 1, nullptr);
  char memory[4];
  auto buffer = HardwareBuffer::Create(memory, sizeof(memory), 0);
  EXPECT_EQ(server_->ReceivePayload(no_payload, buffer.get()), -22);
  EXPECT_EQ(server_->CancelPayload(no_payload), -22);
  MessageImpl with_payload(0, buffer.get());
  // Asks for 2^63 - 1 bytes, which cannot be allocated, to get a buffer that is not usable.
  auto empty = HardwareBuffer::Allocate(~uint64_t{0} >> 1, 0);  // invalid
  EXPECT_EQ(server_->ReceivePayload(with_payload, empty.get()), -22);
}

TEST_F(CommTest, LargeDmaBodyWhoseHandlerKeepsTheMessage) {
  RecordingHandler keeper(RecordingHandler::kTakeOver);
  server_->RegisterHandler(5, &keeper);
  Connect();
  std::string big(30000, 'k');
  ASSERT_EQ(client_->Send(5, big.data(), big.size(), nullptr), 0);
  EXPECT_EQ(keeper.Next().body, big);
  // Closing before the body is read shows that a body received by DMA belongs to the message and
  // does not depend on the open link.
  server_->Close();
  ASSERT_EQ(keeper.kept_.size(), 1u);
  const Message& kept = *keeper.kept_[0];
  ASSERT_EQ(kept.GetBodySize(), big.size());
  EXPECT_EQ(std::string(static_cast<const char*>(kept.GetBody()), kept.GetBodySize()), big);
}

TEST_F(CommTest, SendOnAClosedCommDoesNotReachTheDriver) {
  // Empties the request log, so the final check sees just the requests made by the calls below.
  fake_.TakeRequestLog();
  char memory[4];
  auto buffer = HardwareBuffer::Create(memory, sizeof(memory), 0);
  quarn_test::Blob blob;
  EXPECT_EQ(client_->Send(0, buffer.get()), -111);
  EXPECT_EQ(client_->Send(0, "x", 1, nullptr), -111);
  EXPECT_EQ(client_->Send(0, blob, nullptr), -111);
  EXPECT_EQ(client_->StartReceiving(), -111);
  EXPECT_TRUE(fake_.TakeRequestLog().empty());
}

// A payload occupies the single DMA part, so the body has to fit inline: 16 + 12272 is exactly
// 12288 and passes, while one byte more is refused with -7.
TEST_F(CommTest, InlineLimitWithPayload) {
  RecordingHandler handler;
  server_->RegisterHandler(1, &handler);
  Connect();
  char memory[8] = {};
  auto buffer = HardwareBuffer::Create(memory, sizeof(memory), 0);
  // Drops the requests made while connecting, so the loop below looks at those from here on.
  fake_.TakeRequestLog();
  std::string body(12273, 'b');
  EXPECT_EQ(client_->Send(1, body.data(), body.size(), buffer.get()), -7);
  // The server's receiving thread waits meanwhile; no send reached the driver.
  for (unsigned long request : fake_.TakeRequestLog()) EXPECT_NE(request, kIoctlSendMessage);
  body.resize(12272);
  EXPECT_EQ(client_->Send(1, body.data(), body.size(), buffer.get()), 0);
  EXPECT_EQ(handler.Next().body.size(), 12272u);
}

// A null handler is refused with an error line, and of two handlers registered on one channel the
// later one receives the messages.
TEST_F(CommTest, RegisteringHandlers) {
  RecordingHandler first, second;
  server_->RegisterHandler(4, nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "channel 4 handler is null"));
  server_->RegisterHandler(4, &first);
  server_->RegisterHandler(4, &second);
  EXPECT_TRUE(Logged(ANDROID_LOG_WARN, "Channel 4 already registered and will be overridden."));
  Connect();
  ASSERT_EQ(client_->Send(4, "to second", 9, nullptr), 0);
  EXPECT_EQ(second.Next().body, "to second");
}

TEST_F(CommTest, DmaBodyOverTheCapIsCancelledAndTheThreadGoesOn) {
  RecordingHandler handler;
  server_->RegisterHandler(0, &handler);
  // The peer's header claims a body by DMA of cap + 1 bytes: drive the link
  // directly to send such a header with a matching DMA part.
  Connect();
  auto peer =
      std::make_unique<QuarnCommPcie>(std::make_unique<QuarnCommPcieIoctlImpl>(), kQuarnClient);
  client_.reset();  // one client per service
  ASSERT_EQ(peer->Open(kImplService, 1000), 0);
  // The raw record points into the message built from these bytes, so that message has to stay
  // alive until the send has returned.
  std::vector<char> huge(kMaxDmaBodySize + 1, 'h');
  MessageImpl m(0, huge.data(), huge.size(), nullptr);
  ASSERT_TRUE(m.IsBodyAsDma());
  ASSERT_EQ(peer->Send(m.record()), 0);
  MessageImpl probe(0, "probe", 5, nullptr);
  ASSERT_EQ(peer->Send(probe.record()), 0);
  // Both messages go to channel 0, so getting the probe first proves that the oversized one was
  // not handed to the handler.
  EXPECT_EQ(handler.Next().body, "probe");
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "is over the limit"));
  EXPECT_EQ(fake_.PendingPayloads(kImplService), 0u);
  EXPECT_TRUE(server_->IsConnected());
}

// The persistent open loop on its own thread; stopped by making the node
// absent and taking the link down.
class PersistentServer {
 public:
  // The thread starts in the constructor body, after all members are initialised, even though
  // ended_ and result_ are declared after thread_.
  PersistentServer(Comm* comm, platform::FakeLink* fake) : comm_(comm), fake_(fake) {
    thread_ = std::thread([this] {
      result_ = comm_->OpenPersistent(kImplService, true);
      ended_ = true;
    });
  }
  // Declare this object after the handlers and state its comm uses: locals are destroyed in
  // reverse order, so the loop is stopped before they go away.
  ~PersistentServer() { Stop(); }
  // May be called again, as the destructor does after an explicit Stop: the thread is then no
  // longer joinable and the stored result is returned.
  int Stop() {
    if (thread_.joinable()) {
      // The node has to go before the link does, otherwise the loop would just open the service
      // again and keep running.
      fake_->SetNodePresent(LinkSide::kServer, false);
      // A reopening that got the node before it went but registered after
      // the link went down would wait for a client for ever: the link goes
      // down again until the loop has seen it.
      while (!ended_) {
        fake_->LinkDown(kImplService);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      thread_.join();
      // Makes the node available again for later openings by the same test.
      fake_->SetNodePresent(LinkSide::kServer, true);
    }
    return result_;
  }

 private:
  Comm* comm_;
  platform::FakeLink* fake_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int result_ = 0;
};

// Opens the client once the (re)opened server accepts it.
bool ConnectClient(Comm* client) {
  // Retried because the loop opens the server on its own thread, and the client may get here
  // before it.
  return Eventually([client] { return client->Open(kImplService, 0) == 0; });
}

TEST_F(CommTest, UnknownChannelCancelsThePayloadAndCostsAReconnect) {
  RecordingHandler handler;
  for (int channel = 0; channel < 8; ++channel) server_->RegisterHandler(channel, &handler);
  PersistentServer loop(server_.get(), &fake_);
  ASSERT_TRUE(ConnectClient(client_.get()));
  char memory[32] = {};
  auto payload = HardwareBuffer::Create(memory, sizeof(memory), 0);
  // Handlers exist for channels 0 to 7, so 9 has none. The receiving thread ends with -22 and the
  // loop must then reopen the service.
  ASSERT_EQ(client_->Send(9, "lost", 4, payload.get()), 0);
  ASSERT_TRUE(Eventually(
      [] { return Logged(ANDROID_LOG_WARN, "OpenPersistent service 10 down, reopening..."); }));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "No handler on channel 9 registered"));
  EXPECT_TRUE(
      Logged(ANDROID_LOG_ERROR, "Receiving thread terminated: receive message error, errno-22"));

  // The server is back: a new client gets through.
  client_ = Comm::Create(kQuarnClient);
  ASSERT_TRUE(ConnectClient(client_.get()));
  ASSERT_EQ(client_->Send(3, "again", 5, nullptr), 0);
  EXPECT_EQ(handler.Next().body, "again");
  EXPECT_EQ(loop.Stop(), -62);
}

// One client at a time: a second is refused while the first is connected;
// the first's leaving runs the peer-left handler after its last message, and
// the next client is served on the same opening.
TEST_F(CommTest, AClientLeavingRunsThePeerLeftHandlerAndTheNextIsServed) {
  RecordingHandler handler;
  server_->RegisterHandler(0, &handler);
  std::mutex mu;
  std::vector<std::string> events;
  // The callback does not run on the test's thread, so the event list is shared under the mutex.
  server_->SetPeerLeftHandler([&] {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("left");
  });
  PersistentServer loop(server_.get(), &fake_);
  ASSERT_TRUE(ConnectClient(client_.get()));
  std::unique_ptr<Comm> second = Comm::Create(kQuarnClient);
  EXPECT_EQ(second->Open(kImplService, 0), -1);
  // Busy, which a phone can tell from no server at all.
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Failed to register service_id 10"));

  ASSERT_EQ(client_->Send(0, "last words", 10, nullptr), 0);
  // Closes straight after sending: the message already on its way must still be delivered.
  client_->Close();
  EXPECT_EQ(handler.Next().body, "last words");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return events.size() == 1;
  }));
  ASSERT_TRUE(ConnectClient(second.get()));
  ASSERT_EQ(second->Send(0, "next", 4, nullptr), 0);
  EXPECT_EQ(handler.Next().body, "next");
  // These three lines must be absent, since a client that leaves in an orderly way is not a link
  // failure and must not cost a reopening.
  EXPECT_FALSE(Logged(ANDROID_LOG_WARN, "reopening"));
  EXPECT_FALSE(Logged(ANDROID_LOG_ERROR, "Receiving thread terminated"));
  EXPECT_FALSE(Logged(ANDROID_LOG_ERROR, "WaitMessage failed"));

  // A link that goes down runs it too, once the old opening is closed.
  fake_.LinkDown(kImplService);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return events.size() == 2;
  }));
  EXPECT_EQ(loop.Stop(), -62);
}

TEST_F(CommTest, LinkDownMakesThePersistentOpenLogAndReopen) {
  RecordingHandler handler;
  server_->RegisterHandler(0, &handler);
  PersistentServer loop(server_.get(), &fake_);
  ASSERT_TRUE(ConnectClient(client_.get()));
  ASSERT_EQ(client_->Send(0, "before", 6, nullptr), 0);
  EXPECT_EQ(handler.Next().body, "before");

  fake_.LinkDown(kImplService);
  ASSERT_TRUE(Eventually(
      [] { return Logged(ANDROID_LOG_WARN, "OpenPersistent service 10 down, reopening..."); }));
  // The client's old opening stays dead after the link failure. It has to be closed and opened
  // again before it can send.
  EXPECT_EQ(client_->Send(0, "x", 1, nullptr), -ENOLINK);
  client_->Close();
  ASSERT_TRUE(ConnectClient(client_.get()));
  ASSERT_EQ(client_->Send(0, "after", 5, nullptr), 0);
  EXPECT_EQ(handler.Next().body, "after");

  EXPECT_EQ(loop.Stop(), -62);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "OpenPersistent open service 10 failed, error -62"));
}

TEST_F(CommTest, CloseFromAHandlerAndRestartAfterTheThreadEnded) {
  class Closer : public MessageHandler {
   public:
    // Runs on the receiving thread, which cannot join itself. Close therefore leaves the finished
    // thread to be joined later.
    void HandleMessage(std::unique_ptr<Message>*, Comm* comm) override { comm->Close(); }
  } closer;
  RecordingHandler handler;
  server_->RegisterHandler(1, &closer);
  server_->RegisterHandler(2, &handler);
  Connect();
  ASSERT_EQ(client_->Send(1, "close", 5, nullptr), 0);
  ASSERT_TRUE(Eventually([this] { return !server_->IsConnected(); }));
  EXPECT_TRUE(Eventually([] {
    return Logged(ANDROID_LOG_WARN,
                  "JoinReceiving Handler thread trying to join itself, ignoring.");
  }));

  // Reopen: the ended thread is joined first, a new one runs.
  client_->Close();
  ASSERT_EQ(server_->Open(kImplService), 0);
  ASSERT_EQ(server_->StartReceiving(), 0);
  ASSERT_EQ(client_->Open(kImplService), 0);
  ASSERT_EQ(client_->Send(2, "new thread", 10, nullptr), 0);
  EXPECT_EQ(handler.Next().body, "new thread");
}

// StartReceiving is not called, so the test's own thread handles one message per call and can
// check the result directly.
TEST_F(CommTest, HandleOneMessageResults) {
  // The cast is needed to call HandleOneMessage on the implementation class.
  auto* server = static_cast<CommImpl*>(server_.get());
  EXPECT_EQ(server->HandleOneMessage(), -111);
  RecordingHandler handler;
  server_->RegisterHandler(0, &handler);
  ASSERT_EQ(server_->Open(kImplService), 0);
  ASSERT_EQ(client_->Open(kImplService), 0);
  ASSERT_EQ(client_->Send(0, "one", 3, nullptr), 0);
  EXPECT_EQ(server->HandleOneMessage(), 0);
  EXPECT_EQ(handler.Next().body, "one");
  ASSERT_EQ(client_->Send(1, "nobody", 6, nullptr), 0);
  // Channel 1 has no handler. This is the same -22 that ends the receiving thread when one is
  // running.
  EXPECT_EQ(server->HandleOneMessage(), -22);
  std::thread closer([this] { server_->Close(); });
  // Joining makes sure the close is complete before the next call, which must then report -111 as
  // it did before the first opening.
  closer.join();
  EXPECT_EQ(server->HandleOneMessage(), -111);
}

}  // namespace
}  // namespace quarn
