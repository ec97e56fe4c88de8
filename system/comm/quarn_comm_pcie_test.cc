/*
 * Runs a server and a client link against a fake driver in one process and checks results, log
 * texts and the requests that reach the driver. The links use the real ioctl layer, so calls pass
 * through platform::dev to the fake that the fixture registers. Messages go from client to server,
 * and tests that exchange them open both ends first. The fake's request log, pending-payload count
 * and announced-size override show or change what happens on the driver's side.
 */
#include "system/comm/quarn_comm_pcie.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "platform/device/device.h"
#include "platform/fake_link/fake_link.h"
#include "system/comm/comm_test_util.h"
#include "system/comm/quarn_comm_hardware_buffer_impl.h"
#include "system/comm/quarn_comm_link_abi.h"
#include "system/comm/quarn_comm_message_impl.h"

namespace quarn {
namespace {

using platform::LinkSide;
using quarn_test::Logged;

// The number also appears as text in the expected registration error, so both must change
// together.
constexpr uint32_t kService = 10;

std::unique_ptr<QuarnCommPcie> MakeLink(int type) {
  return std::make_unique<QuarnCommPcie>(std::make_unique<QuarnCommPcieIoctlImpl>(), type);
}

class QuarnCommPcieTest : public ::testing::Test {
 protected:
  QuarnCommPcieTest() : fake_(quarn_test::PrivateNamespace("pcie")) {
    fake_.Register();
    android_log::Clear();
  }
  ~QuarnCommPcieTest() override { fake_.Unregister(); }

  // A failed ASSERT leaves this helper but not the calling test. Taking the log at the end
  // discards whatever opening recorded, so a test starts with its own requests.
  void OpenBoth() {
    ASSERT_EQ(server_->Open(kService, 1000), 0);
    ASSERT_EQ(client_->Open(kService, 1000), 0);
    fake_.TakeRequestLog();
  }

  // Receives the next message on the server into `m`.
  int Receive(MessageImpl* m) { return server_->ReceiveMessage(m->mutable_record()); }

  // Declared before the links, so it is destroyed after them and still exists when their
  // destructors close.
  platform::FakeLink fake_;
  std::unique_ptr<QuarnCommPcie> server_ = MakeLink(kQuarnServer);
  std::unique_ptr<QuarnCommPcie> client_ = MakeLink(kQuarnClient);
};

TEST_F(QuarnCommPcieTest, BodyBufferLimitIsCheckedBeforeTheDriver) {
  OpenBoth();
  // Sizes include the header: 16 is an empty body, 12288 the largest accepted buffer and 12289 the
  // first refused.
  struct Case {
    size_t body_buffer;
    int result;
  } cases[] = {{16, 0}, {12288, 0}, {12289, -7}, {100000, -7}};
  for (const Case& c : cases) {
    MessageImpl m(1, nullptr, c.body_buffer - 16, nullptr);
    m.mutable_record()->dma_size = 0;  // keep even a large body inline
    // The refused sizes are mere claims: Send turns them down on this number before it reads the
    // body.
    m.mutable_record()->body_size = c.body_buffer;
    std::vector<unsigned long> before = fake_.TakeRequestLog();
    EXPECT_EQ(client_->Send(m.record()), c.result) << c.body_buffer;
    std::vector<unsigned long> log = fake_.TakeRequestLog();
    if (c.result == 0) {
      EXPECT_EQ(log, (std::vector<unsigned long>{kIoctlSendMessage, kIoctlWriteData}));
      MessageImpl got;
      ASSERT_EQ(Receive(&got), 0);
      EXPECT_EQ(got.record().body_size, c.body_buffer);
    } else {
      EXPECT_TRUE(log.empty()) << c.body_buffer;
      EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "message_buf_size larger than limit 12288"));
    }
  }
}

TEST_F(QuarnCommPcieTest, DmaRegionsChooseShortOrLongRequests) {
  OpenBoth();
  int src = memfd_create("src", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(src, 4096), 0);
  std::vector<uint8_t> bytes(4096);
  // Byte i holds i * 7 modulo 256, so a misplaced offset shows: byte 0 is 0, byte 16 is 112.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(pwrite(src, bytes.data(), bytes.size(), 0), 4096);
  int dst = memfd_create("dst", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(dst, 4096), 0);

  // The short request is expected when the region starts at offset 0 and both width and stride
  // equal the size. Narrow rows lie without gaps yet still take the long form; spaced rows put
  // 1024 / 256 = 4 rows at 0, 300, 600 and 900.
  struct Case {
    const char* name;
    uint64_t offset, size, width, stride;
    unsigned long request;
  } cases[] = {
      {"whole buffer", 0, 1024, 1024, 1024, kIoctlSendDma},
      {"offset", 16, 1024, 1024, 1024, kIoctlSendDmaRegion},
      {"narrow rows", 0, 1024, 256, 256, kIoctlSendDmaRegion},
      {"spaced rows", 0, 1024, 256, 300, kIoctlSendDmaRegion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HardwareBufferImpl out(src, c.offset, c.size, c.width, c.stride, 0);
    MessageImpl m(2, &out);
    ASSERT_EQ(client_->Send(m.record()), 0);
    std::vector<unsigned long> log = fake_.TakeRequestLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], c.request);

    MessageImpl got;
    ASSERT_EQ(Receive(&got), 0);
    ASSERT_EQ(got.GetPayloadSize(), c.size);
    // Receive into the same region of the other buffer.
    QuarnMessage into = got.record();
    HardwareBufferImpl in(dst, c.offset, c.size, c.width, c.stride, 0);
    into.dma_address = static_cast<uint32_t>(in.GetIonFd());
    into.dma_kind = kDmaFromIon;
    into.dma_offset = c.offset;
    into.dma_width = c.width;
    into.dma_stride = c.stride;
    // Drops the requests made by Receive, so that the log below holds those of ReceiveDma alone.
    fake_.TakeRequestLog();
    ASSERT_EQ(server_->ReceiveDma(into), 0);
    log = fake_.TakeRequestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.request == kIoctlSendDma ? kIoctlReceiveDma : kIoctlReceiveDmaRegion);
    // Compares row by row at the same positions in source and destination: with stride 300, row 3
    // is read at 900.
    for (uint64_t row = 0; row < c.size / c.width; ++row) {
      std::vector<uint8_t> line(c.width);
      const uint64_t at = c.offset + row * c.stride;
      ASSERT_EQ(pread(dst, line.data(), c.width, at), static_cast<ssize_t>(c.width));
      EXPECT_TRUE(std::equal(line.begin(), line.end(), bytes.begin() + at)) << row;
    }
  }
  close(src);
  close(dst);
}

TEST_F(QuarnCommPcieTest, MessageWithoutDmaPartSendsNoDmaRequest) {
  OpenBoth();
  char memory[32];
  // Each case lacks one thing that Send needs for a DMA part: a size, a kind or an address.
  struct Case {
    uint64_t dma_size;
    int32_t kind;
    uint64_t address;
  } cases[] = {{0, kDmaFromVaddr, reinterpret_cast<uintptr_t>(memory)},
               {32, 0, reinterpret_cast<uintptr_t>(memory)},
               {32, kDmaFromVaddr, 0}};
  for (const Case& c : cases) {
    MessageImpl m(1, "x", 1, nullptr);
    m.mutable_record()->dma_size = c.dma_size;
    m.mutable_record()->dma_kind = c.kind;
    m.mutable_record()->dma_address = c.address;
    // The driver is told of a DMA part that never comes; only the requests
    // matter here.
    client_->Send(m.record());
    std::vector<unsigned long> log = fake_.TakeRequestLog();
    EXPECT_EQ(log, (std::vector<unsigned long>{kIoctlSendMessage, kIoctlWriteData}));
  }
}

TEST_F(QuarnCommPcieTest, OpenTimesOutWhileTheNodeIsAbsent) {
  fake_.SetNodePresent(LinkSide::kServer, false);
  EXPECT_EQ(server_->Open(kService, 100), -62);
  EXPECT_FALSE(server_->IsConnected());
  bool found = false;
  // The attempt count depends on timing, so the number after the prefix is parsed instead of
  // matching a fixed text.
  for (const android_log::Record& r : android_log::Records()) {
    const std::string prefix = "Open: Failed to open device /dev/quarncomm-server, retried ";
    size_t at = r.text.find(prefix);
    if (at == std::string::npos) continue;
    found = true;
    // One attempt per millisecond, at least the first and one past 100 ms.
    EXPECT_GT(atoi(r.text.c_str() + at + prefix.size()), 1);
  }
  EXPECT_TRUE(found);

  // A zero time-out still tries once.
  android_log::Clear();
  EXPECT_EQ(server_->Open(kService, 0), -62);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "/dev/quarncomm-server, retried "));

  fake_.SetNodePresent(LinkSide::kServer, true);
  // The timed-out calls left the link closed, so the same object can open now.
  EXPECT_EQ(server_->Open(kService, 0), 0);
}

TEST_F(QuarnCommPcieTest, SecondOpenIsRefusedAndTheLinkStaysOpen) {
  ASSERT_EQ(server_->Open(kService, 0), 0);
  // Refused on the link's own state before the driver is asked, so the first registration stays in
  // force; the send below proves it.
  EXPECT_EQ(server_->Open(kService, 0), -16);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Already open"));
  EXPECT_TRUE(server_->IsConnected());
  ASSERT_EQ(client_->Open(kService, 0), 0);
  MessageImpl m(0, "hi", 2, nullptr);
  EXPECT_EQ(client_->Send(m.record()), 0);
}

TEST_F(QuarnCommPcieTest, FailedRegistrationClosesTheNodeAtOnce) {
  ASSERT_EQ(server_->Open(kService, 0), 0);
  auto second = MakeLink(kQuarnServer);
  // Count descriptors held by the fake through the seam: none may be left.
  std::vector<int> before;
  for (int fd = 0; fd < 1024; ++fd) {
    if (platform::FakeDeviceForFd(fd)) before.push_back(fd);
  }
  EXPECT_EQ(second->Open(kService, 0), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "Open: Failed to register service_id 10. Please check if the same "
                     "service_id has not been registered before."));
  EXPECT_FALSE(second->IsConnected());
  std::vector<int> after;
  for (int fd = 0; fd < 1024; ++fd) {
    if (platform::FakeDeviceForFd(fd)) after.push_back(fd);
  }
  EXPECT_EQ(before, after);
  // Closing the first server frees the service, and the refused link object can be used again.
  server_->Close();
  EXPECT_EQ(second->Open(kService, 0), 0);
}

TEST_F(QuarnCommPcieTest, DescriptorZeroIsClosedToo) {
  // Make the fake hand out descriptor 0.
  int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  close(0);
  {
    // The inner scope lets the destructor close the descriptor. POSIX hands out the lowest free
    // number, hence 0 after close(0), and the second assertion confirms that the fake follows
    // suit.
    QuarnCommPcieIoctlImpl ioctl;
    ASSERT_EQ(ioctl.Open(kQuarnServerNode, kService), 0);
    ASSERT_NE(platform::FakeDeviceForFd(0), nullptr);
  }
  EXPECT_EQ(platform::FakeDeviceForFd(0), nullptr);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  // Puts the saved standard input back at 0 for the tests that follow.
  dup2(saved_stdin, 0);
  close(saved_stdin);
}

TEST_F(QuarnCommPcieTest, CloseEndsABlockedReceiveWithShutdown) {
  OpenBoth();
  int result = 0;
  // `result` is written in the thread and read after join, which orders the two accesses.
  std::thread receiver([&] {
    MessageImpl m;
    result = Receive(&m);
  });
  // The waiter may block before or after Close runs; either way it ends.
  server_->Close();
  receiver.join();
  EXPECT_EQ(result, -108);
  EXPECT_FALSE(server_->IsConnected());
  MessageImpl m;
  EXPECT_EQ(Receive(&m), -108);  // closed descriptor: -9 becomes -108
}

// Bodies that cannot hold a header or could never travel inline are dropped
// unread, and their DMA part does not stay pending.
TEST_F(QuarnCommPcieTest, RefusesBodySizesOutsideTheHeaderAndInlineLimits) {
  OpenBoth();
  char payload[64] = {};
  auto buffer = HardwareBuffer::Create(payload, sizeof(payload), 0);
  // 8 and 15 fall short of the 16-byte header, while 12289 and 0xffffffff exceed the limit of
  // 12288. A size of 0 is dropped as well, but without an error log.
  struct Case {
    uint32_t announced;
    bool error_logged;
  } cases[] = {{0, false}, {8, true}, {15, true}, {12289, true}, {0xffffffffu, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    android_log::Clear();
    MessageImpl out(3, "body", 4, buffer.get());
    ASSERT_EQ(client_->Send(out.record()), 0);
    // Changes what the server's wait will report, so it has to come before Receive; the message
    // itself was sent with its real size.
    fake_.AnnounceNextBodySize(LinkSide::kServer, c.announced);
    MessageImpl got;
    EXPECT_EQ(Receive(&got), 0);
    EXPECT_EQ(got.record().body, nullptr);
    EXPECT_EQ(got.record().body_size, 0u);
    EXPECT_EQ(got.record().dma_size, 0u);
    EXPECT_EQ(fake_.PendingPayloads(kService), 0u);
    EXPECT_EQ(Logged(ANDROID_LOG_ERROR, "dropping message with body size"), c.error_logged);
  }
  // The link still works.
  MessageImpl out(3, "next", 4, nullptr);
  ASSERT_EQ(client_->Send(out.record()), 0);
  MessageImpl got;
  ASSERT_EQ(Receive(&got), 0);
  EXPECT_EQ(got.GetBodySize(), 4u);
}

TEST_F(QuarnCommPcieTest, FailedBodyReadCancelsTheDmaPart) {
  OpenBoth();
  char payload[64] = {};
  auto buffer = HardwareBuffer::Create(payload, sizeof(payload), 0);
  // A body longer than announced: the driver refuses to write past the
  // buffer, the read fails and nothing stays pending.
  MessageImpl out(3, std::string(100, 'a').data(), 100, buffer.get());
  ASSERT_EQ(client_->Send(out.record()), 0);
  // 40 lies between 16 and 12288, so it passes the size check and the mismatch appears in the
  // read: the real buffer has 16 + 100 = 116 bytes.
  fake_.AnnounceNextBodySize(LinkSide::kServer, 40);
  MessageImpl got;
  EXPECT_EQ(Receive(&got), -EMSGSIZE);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "ReceiveMessageReadData failed, error -90"));
  EXPECT_EQ(got.record().body, nullptr);
  EXPECT_EQ(got.record().dma_size, 0u);
  EXPECT_EQ(fake_.PendingPayloads(kService), 0u);
}

TEST_F(QuarnCommPcieTest, InvalidDmaDescriptionCancelsInstead) {
  OpenBoth();
  char payload[16] = {};
  auto buffer = HardwareBuffer::Create(payload, sizeof(payload), 0);
  MessageImpl out(3, nullptr, 0, buffer.get());
  ASSERT_EQ(client_->Send(out.record()), 0);
  MessageImpl got;
  ASSERT_EQ(Receive(&got), 0);
  // Receive fetches the body but leaves the DMA part pending until ReceiveDma or CancelDma settles
  // it.
  ASSERT_EQ(fake_.PendingPayloads(kService), 1u);
  // The received record has a DMA size but no destination, so the part is discarded and the result
  // of that discard is returned.
  EXPECT_EQ(server_->ReceiveDma(got.record()), 0);  // address 0: nowhere to go
  EXPECT_TRUE(Logged(ANDROID_LOG_WARN,
                     "ReceiveDmaImpl: Input QuarnMessage does not have a valid DMA "
                     "configuration. Cancel the DMA."));
  EXPECT_EQ(fake_.PendingPayloads(kService), 0u);
}

}  // namespace
}  // namespace quarn
