#include "platform/fake_link/fake_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/device/device.h"
#include "system/comm/quarn_comm_link_abi.h"

namespace {

using quarn::LinkBufferDescriptor;
using quarn::LinkMessageDescriptor;

constexpr uint32_t kService = 10;

// Raw ioctl helpers: 0 or errno.
int Call(int fd, unsigned long request, void* arg) {
  return platform::dev::Ioctl(fd, request, arg) == 0 ? 0 : errno;
}

LinkBufferDescriptor Buffer(uint64_t id, uint32_t kind, const void* address, int fd, uint32_t size,
                            uint32_t offset = 0, uint32_t width = 0, uint32_t stride = 0) {
  LinkBufferDescriptor d;
  memset(&d, 0, sizeof(d));
  d.message_id = id;
  d.kind = kind;
  d.address = reinterpret_cast<uintptr_t>(address);
  d.fd = fd;
  d.size = size;
  d.wait_timeout = -1;
  d.offset = offset;
  d.width = width ? width : size;
  d.stride = stride ? stride : d.width;
  return d;
}

class FakeLinkTest : public ::testing::Test {
 protected:
  FakeLinkTest() : link_("fake-link-test-" + std::to_string(getpid())) { link_.Register(); }
  ~FakeLinkTest() override {
    for (int fd : open_) platform::dev::Close(fd);
    link_.Unregister();
  }

  int OpenSide(const char* node, uint32_t service = kService) {
    int fd = platform::dev::Open(node, O_RDWR);
    EXPECT_GE(fd, 0);
    void* id = reinterpret_cast<void*>(static_cast<uintptr_t>(service));
    EXPECT_EQ(platform::dev::Ioctl(fd, quarn::kIoctlRegister, id), 0) << strerror(errno);
    open_.push_back(fd);
    return fd;
  }

  // Sends one message: body, then an optional DMA part described by `dma`.
  void SendOne(int fd, const std::vector<uint8_t>& body, LinkBufferDescriptor* dma,
               unsigned long dma_request = quarn::kIoctlSendDma) {
    LinkMessageDescriptor m;
    memset(&m, 0, sizeof(m));
    m.body_size = static_cast<uint32_t>(body.size());
    m.dma_size = dma ? dma->size : 0;
    ASSERT_EQ(Call(fd, quarn::kIoctlSendMessage, &m), 0);
    LinkBufferDescriptor b =
        Buffer(m.message_id, quarn::kLinkBufferBody, body.data(), -1, m.body_size);
    ASSERT_EQ(Call(fd, quarn::kIoctlWriteData, &b), 0);
    if (dma) {
      dma->message_id = m.message_id;
      ASSERT_EQ(Call(fd, dma_request, dma), 0);
    }
  }

  LinkMessageDescriptor Wait(int fd) {
    LinkMessageDescriptor m;
    memset(&m, 0, sizeof(m));
    m.wait_timeout = -1;
    EXPECT_EQ(Call(fd, quarn::kIoctlWaitMessage, &m), 0);
    return m;
  }

  // A client from another process, as phones are: a peer on the socket of
  // our own that connects until the server accepts it, for at most
  // `patience`. Whether it got in; `*sock` is then its socket.
  bool WaitForTurn(std::chrono::milliseconds patience, int* sock) {
    const std::string name = "calyra-quarncomm/fake-link-test-" + std::to_string(getpid()) + "/" +
                             std::to_string(kService);
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
      *sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr;
      memset(&addr, 0, sizeof(addr));
      addr.sun_family = AF_UNIX;
      memcpy(addr.sun_path + 1, name.data(), name.size());
      EXPECT_EQ(connect(*sock, reinterpret_cast<sockaddr*>(&addr),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                0);
      uint32_t verdict[10] = {};
      EXPECT_EQ(recv(*sock, verdict, sizeof(verdict), MSG_WAITALL), 40);
      if (verdict[0] == 3) return true;  // accepted
      close(*sock);
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  platform::FakeLink link_;
  std::vector<int> open_;
};

TEST_F(FakeLinkTest, DeliversBodiesAndPayloadsInOrderBothWays) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int client = OpenSide(quarn::kQuarnClientNode);
  std::vector<uint8_t> payload(1000);
  std::iota(payload.begin(), payload.end(), 0);
  for (uint8_t i = 0; i < 3; ++i) {
    LinkBufferDescriptor dma =
        Buffer(0, quarn::kLinkBufferVaddr, payload.data(), -1, static_cast<uint32_t>(i * 10));
    SendOne(client, {i, i, i}, i ? &dma : nullptr);
  }
  for (uint8_t i = 0; i < 3; ++i) {
    LinkMessageDescriptor m = Wait(server);
    ASSERT_EQ(m.body_size, 3u);
    EXPECT_EQ(m.dma_size, i * 10u);
    std::vector<uint8_t> body(3);
    LinkBufferDescriptor b = Buffer(m.message_id, 0, body.data(), -1, 3);
    ASSERT_EQ(Call(server, quarn::kIoctlReadData, &b), 0);
    EXPECT_EQ(body, std::vector<uint8_t>(3, i));
    if (i) {
      std::vector<uint8_t> got(m.dma_size);
      LinkBufferDescriptor d = Buffer(m.message_id, 1, got.data(), -1, m.dma_size);
      ASSERT_EQ(Call(server, quarn::kIoctlReceiveDma, &d), 0);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin()));
    }
  }
  EXPECT_EQ(link_.PendingPayloads(kService), 0u);

  SendOne(server, {7}, nullptr);
  EXPECT_EQ(Wait(client).body_size, 1u);
}

TEST_F(FakeLinkTest, RegionTransfersMoveRowsAndShortFormsAreContiguous) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int client = OpenSide(quarn::kQuarnClientNode);
  // Sender: 3 rows of 4 bytes, 10 bytes apart, from offset 2.
  int src = memfd_create("src", MFD_CLOEXEC);
  std::vector<uint8_t> image(64);
  std::iota(image.begin(), image.end(), 0);
  ASSERT_EQ(pwrite(src, image.data(), image.size(), 0), 64);
  LinkBufferDescriptor dma = Buffer(0, quarn::kLinkBufferIon, nullptr, src, 12, 2, 4, 10);
  SendOne(client, {1}, &dma, quarn::kIoctlSendDmaRegion);
  LinkMessageDescriptor m = Wait(server);
  ASSERT_EQ(m.dma_size, 12u);

  // Receiver: the same rows 8 bytes apart from offset 1 of a zeroed buffer.
  int dst = memfd_create("dst", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(dst, 32), 0);
  LinkBufferDescriptor wrong_size = Buffer(m.message_id, quarn::kLinkBufferIon, nullptr, dst, 8);
  EXPECT_EQ(Call(server, quarn::kIoctlReceiveDma, &wrong_size), EINVAL);
  LinkBufferDescriptor outside =
      Buffer(m.message_id, quarn::kLinkBufferIon, nullptr, dst, 12, 30, 4, 8);
  EXPECT_EQ(Call(server, quarn::kIoctlReceiveDmaRegion, &outside), EFAULT);
  EXPECT_EQ(link_.PendingPayloads(kService), 1u);  // failed receives leave it pending
  LinkBufferDescriptor rows =
      Buffer(m.message_id, quarn::kLinkBufferIon, nullptr, dst, 12, 1, 4, 8);
  ASSERT_EQ(Call(server, quarn::kIoctlReceiveDmaRegion, &rows), 0);
  std::vector<uint8_t> got(32);
  ASSERT_EQ(pread(dst, got.data(), 32, 0), 32);
  std::vector<uint8_t> want(32, 0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) want[1 + r * 8 + c] = static_cast<uint8_t>(2 + r * 10 + c);
  }
  EXPECT_EQ(got, want);

  // The short form ignores the region fields: bytes 0..11 of the source.
  LinkBufferDescriptor flat = Buffer(0, quarn::kLinkBufferIon, nullptr, src, 12, 2, 4, 10);
  SendOne(client, {2}, &flat, quarn::kIoctlSendDma);
  m = Wait(server);
  std::vector<uint8_t> contiguous(12);
  LinkBufferDescriptor into = Buffer(m.message_id, 1, contiguous.data(), -1, 12);
  ASSERT_EQ(Call(server, quarn::kIoctlReceiveDma, &into), 0);
  EXPECT_TRUE(std::equal(contiguous.begin(), contiguous.end(), image.begin()));
  close(src);
  close(dst);
}

// A payload is the sender's bytes at the moment of the send, from plain
// memory and from an ION region alike: a sender that reuses its memory right
// after the ioctl does not change what the receiver gets.
TEST_F(FakeLinkTest, PayloadIsTheSendersBytesAtTheSend) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int client = OpenSide(quarn::kQuarnClientNode);
  constexpr uint32_t kSize = 3 << 20;
  std::vector<uint8_t> original(kSize);
  for (uint32_t i = 0; i < kSize; ++i) original[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  std::vector<uint8_t> memory = original;
  LinkBufferDescriptor from_memory = Buffer(0, quarn::kLinkBufferVaddr, memory.data(), -1, kSize);
  SendOne(client, {1}, &from_memory);
  std::fill(memory.begin(), memory.end(), 0);

  int ion = memfd_create("ion", MFD_CLOEXEC);
  ASSERT_EQ(pwrite(ion, original.data(), kSize, 0), static_cast<ssize_t>(kSize));
  LinkBufferDescriptor from_ion = Buffer(0, quarn::kLinkBufferIon, nullptr, ion, kSize);
  SendOne(client, {2}, &from_ion);
  ASSERT_EQ(pwrite(ion, memory.data(), kSize, 0), static_cast<ssize_t>(kSize));
  ASSERT_EQ(ftruncate(ion, 0), 0);

  for (int i = 0; i < 2; ++i) {
    LinkMessageDescriptor m = Wait(server);
    ASSERT_EQ(m.dma_size, kSize);
    std::vector<uint8_t> got(kSize);
    LinkBufferDescriptor d = Buffer(m.message_id, quarn::kLinkBufferVaddr, got.data(), -1, kSize);
    ASSERT_EQ(Call(server, quarn::kIoctlReceiveDma, &d), 0);
    EXPECT_TRUE(got == original) << "message " << i;
  }
  close(ion);
}

// The peer is another process and may be hostile: a DMA part handed over as
// a descriptor is taken only when it is a sealed memory of the announced
// size; anything else ends that peer's connection (the server sees it leave)
// and nothing of it is kept.
TEST_F(FakeLinkTest, SharedPayloadFromAPeerIsTakenOnlyWhenSealedAndOfItsSize) {
  const int server = OpenSide(quarn::kQuarnServerNode);
  // The frame header as the fake writes it.
  struct Header {
    uint32_t kind, has_dma;
    uint64_t message_id, body_size, dma_size;
    uint32_t dma_in_descriptor, reserved;
  };
  constexpr uint32_t kSize = 8192;
  std::vector<uint8_t> bytes(kSize);
  std::iota(bytes.begin(), bytes.end(), 0);
  enum Kind { kSealed, kUnsealed, kShorter, kPlainFile, kNone };
  struct Case {
    const char* name;
    Kind kind;
    bool taken;
  };
  const Case cases[] = {{"sealed memory", kSealed, true},
                        {"memory not sealed", kUnsealed, false},
                        {"sealed memory shorter than announced", kShorter, false},
                        {"a file, not a memory", kPlainFile, false},
                        {"no descriptor though one is announced", kNone, false}};
  const std::string name = "calyra-quarncomm/fake-link-test-" + std::to_string(getpid()) + "/" +
                           std::to_string(kService);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int shared = -1;
    if (c.kind == kPlainFile) {
      char path[] = "/tmp/fake_link_test_XXXXXX";
      shared = mkstemp(path);
      unlink(path);
    } else if (c.kind != kNone) {
      shared = memfd_create("peer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    }
    if (shared >= 0) {
      const uint32_t written = c.kind == kShorter ? kSize / 2 : kSize;
      ASSERT_EQ(pwrite(shared, bytes.data(), written, 0), static_cast<ssize_t>(written));
      if (c.kind == kSealed || c.kind == kShorter) {
        ASSERT_EQ(fcntl(shared, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
      }
    }
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that kept an earlier case's peer never answers this one.
    timeval patience = {10, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&addr),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    Header verdict;
    ASSERT_EQ(recv(peer, &verdict, sizeof(verdict), MSG_WAITALL),
              static_cast<ssize_t>(sizeof(verdict)));
    Header h = {1, 1, 77, 1, kSize, 1, 0};
    iovec iov[2] = {{&h, sizeof(h)}, {bytes.data(), 1}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    if (shared >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(cm), &shared, sizeof(int));
    }
    ASSERT_EQ(sendmsg(peer, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(h) + 1));
    if (shared >= 0) close(shared);

    LinkMessageDescriptor m;
    memset(&m, 0, sizeof(m));
    m.wait_timeout = 10000;
    if (c.taken) {
      ASSERT_EQ(Call(server, quarn::kIoctlWaitMessage, &m), 0);
      ASSERT_EQ(m.dma_size, kSize);
      std::vector<uint8_t> got(kSize);
      LinkBufferDescriptor d = Buffer(m.message_id, quarn::kLinkBufferVaddr, got.data(), -1, kSize);
      ASSERT_EQ(Call(server, quarn::kIoctlReceiveDma, &d), 0);
      EXPECT_TRUE(got == bytes);
    }
    close(peer);
    EXPECT_EQ(Call(server, quarn::kIoctlWaitMessage, &m), ECONNRESET);
    EXPECT_EQ(link_.PendingPayloads(kService), 0u);
  }
}

TEST_F(FakeLinkTest, CancelDropsPayloadAndShortReadIsRefusedWithoutWritingPastIt) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int client = OpenSide(quarn::kQuarnClientNode);
  std::vector<uint8_t> payload(100, 9);
  LinkBufferDescriptor dma = Buffer(0, 1, payload.data(), -1, 100);
  SendOne(client, std::vector<uint8_t>(40, 5), &dma);
  LinkMessageDescriptor m = Wait(server);
  EXPECT_EQ(link_.PendingPayloads(kService), 1u);
  std::vector<uint8_t> small(20 + 8, 0xee);  // 20 usable bytes, then a guard
  LinkBufferDescriptor b = Buffer(m.message_id, 0, small.data(), -1, 20);
  EXPECT_EQ(Call(server, quarn::kIoctlReadData, &b), EMSGSIZE);
  EXPECT_EQ(small, std::vector<uint8_t>(28, 0xee));
  LinkBufferDescriptor cancel = Buffer(m.message_id, 1, nullptr, -1, 0);
  EXPECT_EQ(Call(server, quarn::kIoctlReceiveDma, &cancel), 0);
  EXPECT_EQ(link_.PendingPayloads(kService), 0u);
  EXPECT_EQ(Call(server, quarn::kIoctlReceiveDma, &cancel), EINVAL);  // nothing left
}

TEST_F(FakeLinkTest, RegistrationRules) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int second = platform::dev::Open(quarn::kQuarnServerNode, O_RDWR);
  ASSERT_GE(second, 0);
  void* id = reinterpret_cast<void*>(static_cast<uintptr_t>(kService));
  EXPECT_EQ(Call(second, quarn::kIoctlRegister, id), EBUSY);
  platform::dev::Close(second);

  int lonely = platform::dev::Open(quarn::kQuarnClientNode, O_RDWR);
  void* other = reinterpret_cast<void*>(static_cast<uintptr_t>(kService + 1));
  EXPECT_EQ(Call(lonely, quarn::kIoctlRegister, other), ECONNREFUSED);
  platform::dev::Close(lonely);

  link_.SetNodePresent(platform::LinkSide::kServer, false);
  EXPECT_EQ(platform::dev::Open(quarn::kQuarnServerNode, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  link_.SetNodePresent(platform::LinkSide::kServer, true);
  (void)server;
}

TEST_F(FakeLinkTest, ShutdownLinkDownAndPollReadiness) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int client = OpenSide(quarn::kQuarnClientNode);
  pollfd p = {server, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  SendOne(client, {1}, nullptr);
  // Delivery runs on the fake's reader thread: wait for it through poll.
  ASSERT_EQ(poll(&p, 1, -1), 1);
  Wait(server);
  EXPECT_EQ(poll(&p, 1, 0), 0);

  LinkMessageDescriptor m;
  memset(&m, 0, sizeof(m));
  m.wait_timeout = -1;
  int result = -1;
  std::thread waiter([&] { result = Call(server, quarn::kIoctlWaitMessage, &m); });
  EXPECT_EQ(Call(server, quarn::kIoctlShutdown, nullptr), 0);
  waiter.join();
  EXPECT_EQ(result, ESHUTDOWN);

  link_.LinkDown(kService);
  EXPECT_EQ(Call(client, quarn::kIoctlWaitMessage, &m), ENOLINK);
  LinkMessageDescriptor send;
  memset(&send, 0, sizeof(send));
  EXPECT_EQ(Call(client, quarn::kIoctlSendMessage, &send), ENOLINK);
}

TEST_F(FakeLinkTest, InjectedFaultsAndBodySizesHitOnlyTheNamedCalls) {
  int server = OpenSide(quarn::kQuarnServerNode);
  int client = OpenSide(quarn::kQuarnClientNode);
  link_.TakeRequestLog();
  link_.FailNextIoctl(quarn::kIoctlSendMessage, EIO);
  LinkMessageDescriptor m;
  memset(&m, 0, sizeof(m));
  EXPECT_EQ(Call(client, quarn::kIoctlSendMessage, &m), EIO);
  SendOne(client, {1, 2, 3}, nullptr);
  link_.AnnounceNextBodySize(platform::LinkSide::kServer, 99999);
  EXPECT_EQ(Wait(server).body_size, 99999u);
  SendOne(client, {1, 2, 3}, nullptr);
  EXPECT_EQ(Wait(server).body_size, 3u);
  std::vector<unsigned long> log = link_.TakeRequestLog();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log.front(), quarn::kIoctlSendMessage);
}

// The server serves one client at a time: a second client is refused while
// the first is connected, and one that comes while the first is leaving is
// let in only after the server has read the first's last message and seen
// it leave; nothing announced to the first reaches the second.
TEST_F(FakeLinkTest, OneClientAtATime) {
  const int server = OpenSide(quarn::kQuarnServerNode);
  void* id = reinterpret_cast<void*>(static_cast<uintptr_t>(kService));
  LinkMessageDescriptor m;
  memset(&m, 0, sizeof(m));
  m.wait_timeout = 2000;

  // While the first is connected, a second is refused at once.
  const int first = OpenSide(quarn::kQuarnClientNode);
  const int refused = platform::dev::Open(quarn::kQuarnClientNode, O_RDWR);
  ASSERT_GE(refused, 0);
  EXPECT_EQ(Call(refused, quarn::kIoctlRegister, id), EBUSY);
  platform::dev::Close(refused);

  // The server announces a message to the first, which then leaves after
  // sending one last message.
  LinkMessageDescriptor announced;
  memset(&announced, 0, sizeof(announced));
  announced.body_size = 1;
  ASSERT_EQ(Call(server, quarn::kIoctlSendMessage, &announced), 0);
  SendOne(first, {42}, nullptr);
  platform::dev::Close(first);
  open_.erase(std::find(open_.begin(), open_.end(), first));

  // A client arriving now waits for its turn: the server has not yet read
  // what the first sent, nor seen it leave.
  const int second = platform::dev::Open(quarn::kQuarnClientNode, O_RDWR);
  ASSERT_GE(second, 0);
  open_.push_back(second);
  std::atomic<int> registered{-1};
  std::thread registering([&] { registered = Call(second, quarn::kIoctlRegister, id); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(registered.load(), -1) << "let in before the server saw the first client leave";

  // The first's last message comes first, then its leaving, once.
  EXPECT_EQ(Wait(server).body_size, 1u);
  EXPECT_EQ(Call(server, quarn::kIoctlWaitMessage, &m), ECONNRESET);
  registering.join();
  EXPECT_EQ(registered.load(), 0);
  m.wait_timeout = 0;
  EXPECT_EQ(Call(server, quarn::kIoctlWaitMessage, &m), ETIMEDOUT);

  // What was announced to the first goes nowhere; the second gets only what
  // is sent to it.
  const uint8_t byte = 1;
  LinkBufferDescriptor late = Buffer(announced.message_id, quarn::kLinkBufferBody, &byte, -1, 1);
  EXPECT_EQ(Call(server, quarn::kIoctlWriteData, &late), ENOTCONN);
  SendOne(server, {2, 2}, nullptr);
  EXPECT_EQ(Wait(second).body_size, 2u);
  pollfd p = {second, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

// A server that keeps sending while its clients go away and new ones take
// their place; its receiving thread sees each one leave. A connection's
// socket is closed by whichever of its users lets go last (its read loop, a
// send in flight, the close), so the close must be ordered after every send
// on it: the thread-sanitizer build of this test checks that order.
TEST_F(FakeLinkTest, ServerSendsWhileClientsComeAndGo) {
  const int server = OpenSide(quarn::kQuarnServerNode);
  std::atomic<bool> stop{false};
  std::atomic<int> left{0};
  std::thread receiver([&] {
    for (;;) {
      LinkMessageDescriptor m;
      memset(&m, 0, sizeof(m));
      m.wait_timeout = -1;
      const int err = Call(server, quarn::kIoctlWaitMessage, &m);
      if (err == ECONNRESET) {
        ++left;
      } else if (err != 0) {
        return;  // shut down
      }
    }
  });
  std::thread sender([&] {
    const uint8_t byte = 7;
    while (!stop.load()) {
      LinkMessageDescriptor m;
      memset(&m, 0, sizeof(m));
      m.body_size = 1;
      // ENOTCONN between clients, and for a send that loses its client.
      if (Call(server, quarn::kIoctlSendMessage, &m) != 0) {
        std::this_thread::yield();
        continue;
      }
      LinkBufferDescriptor b = Buffer(m.message_id, quarn::kLinkBufferBody, &byte, -1, 1);
      Call(server, quarn::kIoctlWriteData, &b);
    }
  });
  constexpr int kClients = 50;
  for (int i = 0; i < kClients; ++i) {
    const int client = platform::dev::Open(quarn::kQuarnClientNode, O_RDWR);
    ASSERT_GE(client, 0);
    void* id = reinterpret_cast<void*>(static_cast<uintptr_t>(kService));
    ASSERT_EQ(platform::dev::Ioctl(client, quarn::kIoctlRegister, id), 0) << strerror(errno);
    // One message through proves the server was sending on this connection.
    LinkMessageDescriptor m;
    memset(&m, 0, sizeof(m));
    m.wait_timeout = 20000;
    EXPECT_EQ(Call(client, quarn::kIoctlWaitMessage, &m), 0) << "client " << i;
    platform::dev::Close(client);
  }
  stop = true;
  sender.join();
  for (int i = 0; i < 200 && left.load() < kClients; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left.load(), kClients);
  EXPECT_EQ(Call(server, quarn::kIoctlShutdown, nullptr), 0);
  receiver.join();
}

// The link keeps time in whole milliseconds, so a time-out it measures may
// end up to one millisecond before the same span by the test's clock.
constexpr auto kLinkClockStep = std::chrono::milliseconds(1);

// The request log is kept only once asked for, and only the newest numbers.
// A peer that holds the server without using it is cut off after the peer
// time-out, as if it had closed, and a client that keeps trying gets in; a
// silent peer that nobody waits for, or one the server is still working
// for, keeps the service. The clients that want in come from another
// process, as phones do: peers on the socket of our own.
TEST_F(FakeLinkTest, PeersThatHoldTheServerWithoutUsingItAreCutOff) {
  constexpr auto kTimeout = std::chrono::milliseconds(100);
  link_.SetPeerTimeout(kTimeout);
  const int server = OpenSide(quarn::kQuarnServerNode);
  const std::string name = "calyra-quarncomm/fake-link-test-" + std::to_string(getpid()) + "/" +
                           std::to_string(kService);
  constexpr uint32_t kAccepted = 3;
  // A peer on the socket and the kind of the server's verdict on it.
  auto raw_peer = [&](int* sock) {
    *sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    EXPECT_EQ(connect(*sock, reinterpret_cast<sockaddr*>(&addr),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    uint32_t verdict[10] = {};
    EXPECT_EQ(recv(*sock, verdict, sizeof(verdict), MSG_WAITALL), 40);
    return verdict[0];
  };
  // Connects until accepted, for at most `patience`: whether it got in.
  auto wait_for_turn = [&](std::chrono::milliseconds patience, int* sock) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (raw_peer(sock) != kAccepted) {
      close(*sock);
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  auto server_wait = [&](int timeout_ms) {
    LinkMessageDescriptor m;
    memset(&m, 0, sizeof(m));
    m.wait_timeout = timeout_ms;
    return Call(server, quarn::kIoctlWaitMessage, &m);
  };

  // Half a frame: cut off once the time-out has passed, whether or not
  // anyone waits; the server sees the peer leave.
  int half = -1;
  ASSERT_EQ(raw_peer(&half), kAccepted);
  const char part[10] = {1};
  // Taken before the bytes leave: the link's clock for them starts later.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(send(half, part, sizeof(part), MSG_NOSIGNAL), 10);
  EXPECT_EQ(server_wait(5000), ECONNRESET);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout - kLinkClockStep);
  char byte;
  EXPECT_EQ(recv(half, &byte, 1, 0), 0) << "the half-sent peer is still connected";
  close(half);

  // A client that sends nothing keeps the service while nobody else wants
  // it.
  const int silent = OpenSide(quarn::kQuarnClientNode);
  EXPECT_EQ(server_wait(static_cast<int>(kTimeout.count() * 3)), ETIMEDOUT);
  // Another client waits: the silent one is cut off, its own wait ends as
  // for a link that went down, and the waiting one gets in.
  int next = -1;
  std::atomic<bool> got_in{false};
  std::thread waiting([&] { got_in = wait_for_turn(std::chrono::milliseconds(5000), &next); });
  EXPECT_EQ(server_wait(5000), ECONNRESET);
  waiting.join();
  EXPECT_TRUE(got_in.load());
  LinkMessageDescriptor m;
  memset(&m, 0, sizeof(m));
  m.wait_timeout = 1000;
  EXPECT_EQ(Call(silent, quarn::kIoctlWaitMessage, &m), ENOLINK);
  close(next);
  EXPECT_EQ(server_wait(5000), ECONNRESET);
  platform::dev::Close(silent);
  open_.erase(std::find(open_.begin(), open_.end(), silent));

  // A client whose message the server is working on (it has not come back
  // to wait) is not cut off for its silence, however long others wait.
  const int working_for = OpenSide(quarn::kQuarnClientNode);
  SendOne(working_for, {7}, nullptr);
  EXPECT_EQ(server_wait(1000), 0);
  int refused = -1;
  EXPECT_FALSE(wait_for_turn(kTimeout * 4, &refused));
  SendOne(server, {8}, nullptr);
  EXPECT_EQ(Wait(working_for).body_size, 1u);
}

// A client that never reads its answers: once the link to it is full, the
// server's send blocks, and it is cut off a time-out later, waiting client or
// none; the send fails instead of holding the server for good, and the
// client still gets what reached it before its waits end.
TEST_F(FakeLinkTest, ClientThatLeavesItsAnswersUnreadIsCutOff) {
  constexpr auto kTimeout = std::chrono::milliseconds(200);
  link_.SetPeerTimeout(kTimeout);
  const int server = OpenSide(quarn::kQuarnServerNode);
  const int deaf = OpenSide(quarn::kQuarnClientNode);
  const std::vector<uint8_t> body(quarn::kMaxInlineMessageSize, 5);
  const auto start = std::chrono::steady_clock::now();
  int err = 0;
  int sent = 0;
  for (; sent < 100000 && err == 0; ++sent) {
    LinkMessageDescriptor m;
    memset(&m, 0, sizeof(m));
    m.body_size = static_cast<uint32_t>(body.size());
    err = Call(server, quarn::kIoctlSendMessage, &m);
    LinkBufferDescriptor b =
        Buffer(m.message_id, quarn::kLinkBufferBody, body.data(), -1, m.body_size);
    if (err == 0) err = Call(server, quarn::kIoctlWriteData, &b);
  }
  EXPECT_EQ(err, ENOTCONN) << "after " << sent << " answers";
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout - kLinkClockStep);
  LinkMessageDescriptor w;
  memset(&w, 0, sizeof(w));
  w.wait_timeout = 5000;
  EXPECT_EQ(Call(server, quarn::kIoctlWaitMessage, &w), ECONNRESET);
  int received = 0;
  for (;; ++received) {
    memset(&w, 0, sizeof(w));
    w.wait_timeout = 5000;
    err = Call(deaf, quarn::kIoctlWaitMessage, &w);
    if (err != 0) break;
  }
  EXPECT_EQ(err, ENOLINK);
  EXPECT_GT(received, 0);
  EXPECT_LT(received, sent);
}

// A client that keeps the server busy, a request at a time, keeps it while
// nobody else wants it. Once another client has waited for the time-out,
// the busy one is cut off between two of its requests: the waiting one gets
// in, and the busy one had the answer of every request the server took.
TEST_F(FakeLinkTest, BusyClientMakesWayBetweenRequestsForOneThatWaits) {
  constexpr auto kTimeout = std::chrono::milliseconds(200);
  link_.SetPeerTimeout(kTimeout);
  const int server = OpenSide(quarn::kQuarnServerNode);
  const int busy = OpenSide(quarn::kQuarnClientNode);
  std::atomic<int> taken{0}, answered{0};
  std::atomic<int> client_error{0}, server_error{0}, left{0};
  std::thread server_loop([&] {
    for (;;) {
      LinkMessageDescriptor m;
      memset(&m, 0, sizeof(m));
      m.wait_timeout = -1;
      const int err = Call(server, quarn::kIoctlWaitMessage, &m);
      if (err == ECONNRESET) {
        ++left;
        continue;
      }
      if (err != 0) {
        server_error = err;
        return;
      }
      ++taken;
      uint8_t byte = 0;
      LinkBufferDescriptor b = Buffer(m.message_id, quarn::kLinkBufferBody, &byte, -1, 1);
      Call(server, quarn::kIoctlReadData, &b);
      SendOne(server, {byte}, nullptr);
    }
  });
  std::thread client_loop([&] {
    for (uint8_t i = 0;; ++i) {
      LinkMessageDescriptor m;
      memset(&m, 0, sizeof(m));
      m.body_size = 1;
      int err = Call(busy, quarn::kIoctlSendMessage, &m);
      LinkBufferDescriptor b = Buffer(m.message_id, quarn::kLinkBufferBody, &i, -1, 1);
      if (err == 0) err = Call(busy, quarn::kIoctlWriteData, &b);
      memset(&m, 0, sizeof(m));
      m.wait_timeout = 5000;
      if (err == 0) err = Call(busy, quarn::kIoctlWaitMessage, &m);
      if (err != 0) {
        client_error = err;
        return;
      }
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::this_thread::sleep_for(kTimeout * 3);
  EXPECT_EQ(client_error.load(), 0) << "cut off while nobody waited";
  EXPECT_GT(answered.load(), 0);
  int next = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForTurn(std::chrono::milliseconds(10000), &next));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout);
  client_loop.join();
  EXPECT_EQ(client_error.load(), ENOLINK);
  EXPECT_EQ(taken.load(), answered.load());
  EXPECT_EQ(left.load(), 1);
  // The one that got in is served; its leaving is seen too.
  const uint8_t ask[41] = {1};  // a frame header (kind 1, 1 body byte), then the byte
  uint64_t body_size = 1;
  uint8_t frame[41];
  memcpy(frame, ask, sizeof(frame));
  memcpy(frame + 16, &body_size, sizeof(body_size));
  ASSERT_EQ(send(next, frame, sizeof(frame), MSG_NOSIGNAL), 41);
  for (int i = 0; i < 500 && taken.load() == answered.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(taken.load(), answered.load() + 1);
  close(next);
  for (int i = 0; i < 500 && left.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left.load(), 2);
  EXPECT_EQ(Call(server, quarn::kIoctlShutdown, nullptr), 0);
  server_loop.join();
  EXPECT_EQ(server_error.load(), ESHUTDOWN);
}

// Messages the receiver has not waited for are held up to a bound; the
// sender's further ones wait in the link and arrive, in order, as the
// receiver catches up.
TEST_F(FakeLinkTest, ReceiverHoldsABoundedNumberOfUnwaitedMessages) {
  const int server = OpenSide(quarn::kQuarnServerNode);
  const int client = OpenSide(quarn::kQuarnClientNode);
  std::vector<uint8_t> payload(64, 9);
  constexpr int kSent = 100;
  for (int i = 0; i < kSent; ++i) {
    LinkBufferDescriptor dma = Buffer(0, quarn::kLinkBufferVaddr, payload.data(), -1, 64);
    SendOne(client, {static_cast<uint8_t>(i)}, &dma);
  }
  for (int i = 0; i < 500 && link_.PendingPayloads(kService) < 64; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Held there, however long the receiver takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(link_.PendingPayloads(kService), 64u);
  for (int i = 0; i < kSent; ++i) {
    LinkMessageDescriptor m = Wait(server);
    uint8_t byte = 0;
    LinkBufferDescriptor b = Buffer(m.message_id, quarn::kLinkBufferBody, &byte, -1, 1);
    ASSERT_EQ(Call(server, quarn::kIoctlReadData, &b), 0);
    ASSERT_EQ(byte, static_cast<uint8_t>(i));
    LinkBufferDescriptor cancel = Buffer(m.message_id, quarn::kLinkBufferVaddr, nullptr, -1, 0);
    ASSERT_EQ(Call(server, quarn::kIoctlReceiveDma, &cancel), 0);
  }
  EXPECT_EQ(link_.PendingPayloads(kService), 0u);
}

TEST_F(FakeLinkTest, RequestLogIsBoundedAndKeptOnlyWhenAsked) {
  unsetenv("ANDROID_LOG_CAPTURE");
  platform::FakeLink quiet("fake-link-quiet-" + std::to_string(getpid()));
  quiet.Register();
  const int fd = platform::dev::Open(quarn::kQuarnServerNode, O_RDWR);
  ASSERT_GE(fd, 0);
  LinkMessageDescriptor m;
  memset(&m, 0, sizeof(m));
  EXPECT_EQ(Call(fd, quarn::kIoctlSendMessage, &m), ENOTCONN);
  EXPECT_TRUE(quiet.TakeRequestLog().empty());
  for (int i = 0; i < (1 << 16) + 5; ++i) Call(fd, quarn::kIoctlSendMessage, &m);
  Call(fd, quarn::kIoctlWaitMessage, &m);
  std::vector<unsigned long> log = quiet.TakeRequestLog();
  ASSERT_EQ(log.size(), size_t{1} << 16);
  EXPECT_EQ(log.back(), quarn::kIoctlWaitMessage);
  platform::dev::Close(fd);
  quiet.Unregister();
  link_.Register();
  setenv("ANDROID_LOG_CAPTURE", "1", 1);
}

}  // namespace
