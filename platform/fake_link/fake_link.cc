#include "platform/fake_link/fake_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/device/device.h"
#include "system/comm/quarn_comm_link_abi.h"

namespace platform {
// Named rather than unnamed: FakeLink::Core holds these types in its fields.
namespace fake_link_internal {

using quarn::LinkBufferDescriptor;
using quarn::LinkMessageDescriptor;

// Bounds on what a peer may announce in a frame; far above any real use.
constexpr uint64_t kMaxFrameBody = 1 << 20;
constexpr uint64_t kMaxFrameDma = uint64_t{1} << 30;

constexpr uint32_t kFrameMessage = 1;
constexpr uint32_t kFrameLinkDown = 2;
// The server's answer to a client that connected: its turn has come, or
// another client holds the service.
constexpr uint32_t kFrameAccepted = 3;
constexpr uint32_t kFrameRefused = 4;

// Clients that arrived while the previous one was leaving wait for their
// turn; more than this are refused.
constexpr size_t kMaxWaitingClients = 4;
// The request log keeps at most this many numbers, the newest.
constexpr size_t kMaxLoggedRequests = 1 << 16;
// Messages a receiver holds that it has not waited for; the peer's further
// frames stay in the socket until it waits, so a peer that keeps sending
// while the receiver is busy (or blocked in a send to it) cannot grow them.
constexpr size_t kMaxInboxFrames = 64;

// How long a server's peer may hold the service without using it (see
// fake_link.h), unless CALYRA_FAKE_LINK_PEER_TIMEOUT_MS says otherwise.
constexpr int64_t kDefaultPeerTimeoutMs = 5000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Ms(int64_t ms) { return std::to_string(ms) + " ms"; }

int64_t PeerTimeoutFromEnvironment() {
  const char* e = getenv("CALYRA_FAKE_LINK_PEER_TIMEOUT_MS");
  if (e == nullptr || e[0] == '\0') return kDefaultPeerTimeoutMs;
  char* end = nullptr;
  const long long ms = strtoll(e, &end, 10);
  // A value that is not a positive number keeps the default: a peer must
  // never be held for good by a typo, nor cut off at once.
  if (*end != '\0' || ms < 1) return kDefaultPeerTimeoutMs;
  return ms;
}

// What crosses the socket between the two sides, followed by the body bytes
// and, unless they come as a descriptor, the DMA bytes.
struct WireHeader {
  uint32_t kind;
  uint32_t has_dma;
  uint64_t message_id;
  uint64_t body_size;
  uint64_t dma_size;
  // The DMA bytes are a sealed shared memory whose descriptor rides with the
  // header (SCM_RIGHTS), not a part of the stream.
  uint32_t dma_in_descriptor;
  uint32_t reserved;
};

// What the receiver needs of a shared DMA part: nothing can shrink it under
// its mapping (which would fault on read) or change it after it was sent.
constexpr int kDmaSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A DMA part's bytes: owned, or lent by the sender for as long as its send
// ioctl runs (its own memory, or a mapping of its ION region), or, at the
// receiver, a mapping of the shared memory it came in; a mapping is released
// with the part. Owned bytes are all written (copied in or read from the socket)
// before they are read, so none is cleared first: clearing a picture's worth
// of fresh memory cost as much as moving it.
class DmaBytes {
 public:
  DmaBytes() = default;
  DmaBytes(DmaBytes&& other) noexcept { *this = std::move(other); }
  DmaBytes& operator=(DmaBytes&& other) noexcept {
    if (this != &other) {
      Release();
      owned_ = std::move(other.owned_);
      data_ = other.data_;
      size_ = other.size_;
      mapping_ = other.mapping_;
      mapping_size_ = other.mapping_size_;
      other.data_ = nullptr;
      other.size_ = 0;
      other.mapping_ = nullptr;
      other.mapping_size_ = 0;
    }
    return *this;
  }
  DmaBytes(const DmaBytes&) = delete;
  DmaBytes& operator=(const DmaBytes&) = delete;
  ~DmaBytes() { Release(); }

  void Reset(size_t size) {
    Release();
    if (size != 0) owned_.reset(new uint8_t[size]);
    data_ = owned_.get();
    size_ = size;
  }
  void Assign(const uint8_t* src, size_t size) {
    Reset(size);
    if (size != 0) memcpy(owned_.get(), src, size);
  }
  // `size` bytes at `src`, not copied; `mapping` (may be null) is unmapped
  // when the part goes.
  void Lend(const uint8_t* src, size_t size, void* mapping, size_t mapping_size) {
    Release();
    data_ = const_cast<uint8_t*>(src);
    size_ = size;
    mapping_ = mapping;
    mapping_size_ = mapping_size;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release() {
    if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
    owned_.reset();
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mapping_size_ = 0;
  }
  std::unique_ptr<uint8_t[]> owned_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
};

struct Frame {
  uint64_t message_id = 0;
  std::vector<uint8_t> body;
  bool has_dma = false;
  DmaBytes dma;
};

// One connected socket; closed when the last user lets go. Every user lets
// go with mu_ held (or after joining the threads that used it), so the close
// and the freeing of write_mu follow each read and send on it through that
// lock, whichever thread turns out to be the last.
struct Connection {
  explicit Connection(int s) : sock(s) {}
  ~Connection() { ::close(sock); }
  const int sock;
  std::mutex write_mu;  // one frame at a time
  // Written by the read loop, read by the server's watchdog (NowMs values):
  // when the frame being read began to arrive (0 between frames).
  std::atomic<int64_t> frame_started_ms{0};
  // Set by a send to the peer, read by the server's watchdog: when the send
  // under way began (0 when none), so that a peer that leaves its answers
  // unread until the socket is full is seen holding the sender.
  std::atomic<int64_t> send_started_ms{0};
  // Server side: the peer's process (0 unknown), set before the connection
  // is shared.
  pid_t peer_pid = 0;
};

struct Outgoing {
  uint32_t body_size = 0;
  uint32_t dma_size = 0;
  bool body_written = false;
  Frame frame;
  // The peer it was announced to: it goes to that one or nowhere.
  std::shared_ptr<Connection> conn;
};

struct Endpoint {
  int fd = -1;  // the eventfd handed out
  LinkSide side = LinkSide::kClient;
  uint32_t service = 0;
  bool registered = false;
  bool shutdown = false;
  bool down = false;
  bool closed = false;
  bool readable = false;  // the eventfd holds a count
  std::deque<Frame> inbox;
  bool has_current = false;  // body of the last waited message, until read
  uint64_t current_id = 0;
  std::vector<uint8_t> current_body;
  std::map<uint64_t, DmaBytes> pending_dma;
  std::map<uint64_t, Outgoing> outgoing;
  std::shared_ptr<Connection> conn;
  int listen_sock = -1;
  std::vector<std::thread> threads;
  // Read loops that have ended, to be joined by the accept loop.
  std::vector<std::thread::id> ended_threads;
  // Server: the peer went away and the server's waits have not said so yet.
  bool peer_left = false;
  // Server: clients whose turn comes once the server has seen the current
  // peer leave, oldest first.
  std::deque<std::shared_ptr<Connection>> waiting;
  // Server: waiting in WaitMessage with nothing to read since idle_since_ms
  // (NowMs); cleared when a wait hands out a message.
  bool idle = false;
  int64_t idle_since_ms = 0;
  // Server: when a client was last refused because the peer held the
  // service (0 never); such a client is taken to wait for its turn.
  int64_t last_refused_ms = 0;
  // Server: when a client was first refused while the current peer held the
  // service (0 none); the peer's turn ends a time-out later.
  int64_t first_refused_ms = 0;
  // Server: the process of the peer last cut off while another client
  // waited (0 none), and when; it is refused until another client has got
  // in, for at most the peer time-out.
  pid_t cut_pid = 0;
  int64_t cut_ms = 0;
};

// The process at the other end of `sock`, 0 when unknown.
pid_t PeerPid(int sock) {
  ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

// Whether the peer of `sock` has closed its end (what it sent before may
// still be unread).
bool PeerHungUp(int sock) {
  pollfd p = {sock, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool CaptureFromEnvironment() {
  const char* e = getenv("ANDROID_LOG_CAPTURE");
  return e != nullptr && strcmp(e, "1") == 0;
}

bool WriteAll(int sock, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(sock, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int sock, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(sock, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A sealed shared memory holding `size` bytes from `src`, or -1 (the caller
// then streams the bytes).
int SealedCopy(const uint8_t* src, size_t size) {
  int fd = memfd_create("fake-link-dma", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, src + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != size || fcntl(fd, F_ADD_SEALS, kDmaSeals | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The header, with `fd` (when >= 0) passed alongside its first byte.
bool WriteHeader(int sock, const WireHeader& h, int fd) {
  if (fd < 0) return WriteAll(sock, &h, sizeof(h));
  iovec iov = {const_cast<WireHeader*>(&h), sizeof(h)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  memset(control, 0, sizeof(control));
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  // The descriptor went with the first byte; the rest is plain stream.
  return WriteAll(sock, reinterpret_cast<const char*>(&h) + n, sizeof(h) - static_cast<size_t>(n));
}

// Reads the header and takes the descriptors that came with it: the first in
// `*fd` (-1 when none), any more closed; false when more than one came or
// the stream ended.
bool ReadHeader(int sock, WireHeader* h, int* fd) {
  *fd = -1;
  bool extra = false;
  char* p = reinterpret_cast<char*>(h);
  size_t left = sizeof(*h);
  while (left > 0) {
    iovec iov = {p, left};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (msg.msg_flags & MSG_CTRUNC) extra = true;  // the kernel closed what did not fit
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int got;
        memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        if (*fd < 0) {
          *fd = got;
        } else {
          ::close(got);
          extra = true;
        }
      }
    }
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (left == 0 && !extra) return true;
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
  return false;
}

// Maps the shared DMA part `fd` of `size` bytes into `out`; false when it is
// not a sealed memory of exactly that size. Takes `fd`.
bool MapSharedDma(int fd, uint64_t size, DmaBytes* out) {
  struct stat st;
  const int seals = fcntl(fd, F_GET_SEALS);  // fails on anything but a sealable memory
  bool ok = size != 0 && seals >= 0 && (seals & kDmaSeals) == kDmaSeals && fstat(fd, &st) == 0 &&
            static_cast<uint64_t>(st.st_size) == size;
  void* m = MAP_FAILED;
  if (ok) {
    m = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  }
  ::close(fd);
  if (m == MAP_FAILED) return false;
  out->Lend(static_cast<const uint8_t*>(m), static_cast<size_t>(size), m,
            static_cast<size_t>(size));
  return true;
}

// A DMA part goes as shared memory: one copy in here and one out at the
// receiver's ReceiveDma, where the socket cost a copy on each side of it and
// a freshly faulted buffer for the receiver (most of a 12 MP request's
// upload and fetch time). Streamed only when no shared memory can be had.
bool SendFrame(Connection* conn, uint32_t kind, const Frame& frame) {
  WireHeader h;
  memset(&h, 0, sizeof(h));
  h.kind = kind;
  h.has_dma = frame.has_dma ? 1 : 0;
  h.message_id = frame.message_id;
  h.body_size = frame.body.size();
  h.dma_size = frame.dma.size();
  const int shared = frame.dma.size() != 0 ? SealedCopy(frame.dma.data(), frame.dma.size()) : -1;
  h.dma_in_descriptor = shared >= 0 ? 1 : 0;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(conn->write_mu);
    // Only the writes are timed: they wait for the peer to read.
    conn->send_started_ms.store(NowMs());
    ok = WriteHeader(conn->sock, h, shared) &&
         WriteAll(conn->sock, frame.body.data(), frame.body.size()) &&
         (shared >= 0 || WriteAll(conn->sock, frame.dma.data(), frame.dma.size()));
    conn->send_started_ms.store(0);
  }
  if (shared >= 0) ::close(shared);
  return ok;
}

// The region of an ION buffer that a descriptor names: rows of `width` bytes,
// `stride` apart, from `offset`. The short ioctl forms always mean one
// contiguous run from the start.
struct Region {
  uint64_t offset, width, stride, rows;
};

int CheckRegion(int fd, const LinkBufferDescriptor& d, bool region_form, Region* r) {
  if (region_form) {
    *r = {d.offset, d.width, d.stride, 0};
  } else {
    *r = {0, d.size, d.size, 0};
  }
  if (d.size == 0) return 0;
  if (r->width == 0 || r->stride < r->width || d.size % r->width != 0) return EINVAL;
  r->rows = d.size / r->width;
  struct stat st;
  if (fstat(fd, &st) != 0) return EBADF;
  const uint64_t end = r->offset + (r->rows - 1) * r->stride + r->width;
  if (end > static_cast<uint64_t>(st.st_size)) return EFAULT;
  return 0;
}

int GatherIon(const LinkBufferDescriptor& d, bool region_form, DmaBytes* out) {
  Region r;
  if (int err = CheckRegion(d.fd, d, region_form, &r)) return err;
  out->Reset(d.size);
  for (uint64_t row = 0; row < r.rows; ++row) {
    ssize_t n = pread(d.fd, out->data() + row * r.width, r.width, r.offset + row * r.stride);
    if (n != static_cast<ssize_t>(r.width)) return EFAULT;
  }
  return 0;
}

// A contiguous ION region lent to `out` through a mapping, without a copy;
// false (nothing lent) when the region has gaps or cannot be mapped, for
// GatherIon to copy it.
bool LendIon(const LinkBufferDescriptor& d, bool region_form, DmaBytes* out) {
  Region r;
  if (CheckRegion(d.fd, d, region_form, &r) != 0 || d.size == 0) return false;
  if (r.rows > 1 && r.stride != r.width) return false;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = r.offset / page * page;
  const size_t length = static_cast<size_t>(r.offset - start + d.size);
  void* m =
      mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, d.fd, static_cast<off_t>(start));
  if (m == MAP_FAILED) return false;
  out->Lend(static_cast<const uint8_t*>(m) + (r.offset - start), d.size, m, length);
  return true;
}

int ScatterIon(const LinkBufferDescriptor& d, bool region_form, const DmaBytes& in) {
  Region r;
  if (int err = CheckRegion(d.fd, d, region_form, &r)) return err;
  for (uint64_t row = 0; row < r.rows; ++row) {
    ssize_t n = pwrite(d.fd, in.data() + row * r.width, r.width, r.offset + row * r.stride);
    if (n != static_cast<ssize_t>(r.width)) return EFAULT;
  }
  return 0;
}

}  // namespace fake_link_internal

using namespace fake_link_internal;  // NOLINT: this file's own helpers

class FakeLink::Core {
 public:
  explicit Core(std::string ns)
      : ns_(std::move(ns)), peer_timeout_ms_(PeerTimeoutFromEnvironment()) {}

  ~Core() {
    std::vector<int> fds;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& e : endpoints_) fds.push_back(e.first);
    }
    for (int fd : fds) Close(fd);
  }

  class Node : public FakeDevice {
   public:
    Node(Core* core, LinkSide side) : core_(core), side_(side) {}
    int Open(int) override { return core_->Open(side_); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
      return core_->Ioctl(fd, request, arg);
    }
    int Close(int fd) override {
      core_->Close(fd);
      return FakeDevice::Close(fd);
    }
    bool Present() override { return core_->present_[static_cast<int>(side_)].load(); }

   private:
    Core* const core_;
    const LinkSide side_;
  };

  Node server_node{this, LinkSide::kServer};
  Node client_node{this, LinkSide::kClient};
  std::atomic<bool> present_[2] = {{true}, {true}};

  int Open(LinkSide side) {
    if (!present_[static_cast<int>(side)].load()) {
      errno = ENOENT;
      return -1;
    }
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -1;
    auto ep = std::make_shared<Endpoint>();
    ep->fd = fd;
    ep->side = side;
    std::lock_guard<std::mutex> lock(mu_);
    endpoints_[fd] = ep;
    return fd;
  }

  // Forgets the descriptor and stops its threads; the caller closes it.
  void Close(int fd) {
    std::shared_ptr<Endpoint> ep;
    std::vector<std::thread> threads;
    std::shared_ptr<Connection> conn;
    std::deque<std::shared_ptr<Connection>> waiting;
    int listen_sock = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = endpoints_.find(fd);
      if (it == endpoints_.end()) return;
      ep = it->second;
      endpoints_.erase(it);
      ep->closed = true;
      ep->inbox.clear();
      ep->pending_dma.clear();
      ep->outgoing.clear();
      threads = std::move(ep->threads);
      conn = std::move(ep->conn);
      waiting.swap(ep->waiting);
      listen_sock = ep->listen_sock;
      ep->listen_sock = -1;
      cv_.notify_all();
    }
    if (listen_sock >= 0) ::shutdown(listen_sock, SHUT_RDWR);
    if (conn) ::shutdown(conn->sock, SHUT_RDWR);
    for (auto& t : threads) t.join();
    if (listen_sock >= 0) ::close(listen_sock);
    // A send in flight may still hold the connection. Clients still waiting
    // for their turn see the server go.
    std::lock_guard<std::mutex> lock(mu_);
    conn.reset();
    waiting.clear();
  }

  int Ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock<std::mutex> lock(mu_);
    if (logging_) {
      log_.push_back(request);
      if (log_.size() > kMaxLoggedRequests) log_.pop_front();
    }
    auto fault = faults_.find(request);
    if (fault != faults_.end()) {
      int err = fault->second.first;
      if (--fault->second.second <= 0) faults_.erase(fault);
      errno = err;
      return -1;
    }
    auto it = endpoints_.find(fd);
    if (it == endpoints_.end()) {
      errno = EBADF;
      return -1;
    }
    std::shared_ptr<Endpoint> ep = it->second;
    int err = Dispatch(lock, ep, request, arg);
    if (err != 0) {
      errno = err;
      return -1;
    }
    return 0;
  }

  void FailNext(unsigned long request, int error, int count) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_[request] = {error, count};
  }

  void AnnounceNext(LinkSide side, uint32_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    announce_[static_cast<int>(side)] = {true, size};
  }

  void LinkDown(uint32_t service) {
    std::vector<std::shared_ptr<Connection>> conns;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& e : endpoints_) {
        Endpoint& ep = *e.second;
        if (!ep.registered || ep.service != service) continue;
        MarkDown(&ep);
        if (ep.conn) conns.push_back(ep.conn);
        for (auto& w : ep.waiting) ::shutdown(w->sock, SHUT_RDWR);
        ep.waiting.clear();
        // No new client may pair with a server that is down. Under the lock:
        // Close closes the listener once it has taken it from the endpoint.
        if (ep.listen_sock >= 0) ::shutdown(ep.listen_sock, SHUT_RDWR);
      }
    }
    for (auto& c : conns) {
      SendFrame(c.get(), kFrameLinkDown, Frame());
      ::shutdown(c->sock, SHUT_RDWR);
    }
    std::lock_guard<std::mutex> lock(mu_);
    conns.clear();
  }

  size_t Pending(uint32_t service) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (auto& e : endpoints_) {
      const Endpoint& ep = *e.second;
      if (!ep.registered || ep.service != service) continue;
      n += ep.pending_dma.size();
      for (const Frame& f : ep.inbox) n += f.has_dma ? 1 : 0;
    }
    return n;
  }

  void SetPeerTimeout(int64_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    peer_timeout_ms_ = ms;
    cv_.notify_all();
  }

  std::vector<unsigned long> TakeLog() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<unsigned long> out(log_.begin(), log_.end());
    log_.clear();
    logging_ = true;
    return out;
  }

 private:
  std::string SocketName(uint32_t service) const {
    return "calyra-quarncomm/" + ns_ + "/" + std::to_string(service);
  }

  sockaddr_un Address(uint32_t service, socklen_t* len) const {
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::string name = SocketName(service);
    size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
    memcpy(addr.sun_path + 1, name.data(), n);  // abstract: leading NUL
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
  }

  // Caller holds mu_.
  void Signal(Endpoint* ep) {
    if (ep->readable || ep->closed) return;
    uint64_t one = 1;
    if (::write(ep->fd, &one, sizeof(one)) == sizeof(one)) ep->readable = true;
  }
  void Unsignal(Endpoint* ep) {
    if (!ep->readable || !ep->inbox.empty() || ep->shutdown || ep->down || ep->peer_left) return;
    uint64_t count;
    if (::read(ep->fd, &count, sizeof(count)) == sizeof(count)) ep->readable = false;
  }
  // With `drop_waiting`, messages not yet waited for are lost with the link;
  // without, they were delivered before the peer went away and stay readable.
  void MarkDown(Endpoint* ep, bool drop_waiting = true) {
    ep->down = true;
    if (drop_waiting) ep->inbox.clear();
    Signal(ep);
    cv_.notify_all();
  }

  int Dispatch(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Endpoint>& ep,
               unsigned long request, void* arg) {
    switch (request) {
      case quarn::kIoctlRegister:
        return Register(lock, ep, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
      case quarn::kIoctlShutdown:
        ep->shutdown = true;
        Signal(ep.get());
        cv_.notify_all();
        return 0;
      case quarn::kIoctlSendMessage:
        return SendMessage(ep.get(), static_cast<LinkMessageDescriptor*>(arg));
      case quarn::kIoctlWriteData:
        return WriteData(lock, ep.get(), static_cast<LinkBufferDescriptor*>(arg));
      case quarn::kIoctlSendDma:
      case quarn::kIoctlSendDmaRegion:
        return SendDma(lock, ep.get(), static_cast<LinkBufferDescriptor*>(arg),
                       request == quarn::kIoctlSendDmaRegion);
      case quarn::kIoctlWaitMessage:
        return WaitMessage(lock, ep, static_cast<LinkMessageDescriptor*>(arg));
      case quarn::kIoctlReadData:
        return ReadData(ep.get(), static_cast<LinkBufferDescriptor*>(arg));
      case quarn::kIoctlReceiveDma:
      case quarn::kIoctlReceiveDmaRegion:
        return ReceiveDma(ep.get(), static_cast<LinkBufferDescriptor*>(arg),
                          request == quarn::kIoctlReceiveDmaRegion);
      default:
        return ENOTTY;
    }
  }

  int Register(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Endpoint>& ep,
               uint32_t service) {
    if (ep->registered) return EINVAL;
    for (auto& e : endpoints_) {
      const Endpoint& other = *e.second;
      if (other.registered && other.side == ep->side && other.service == service) return EBUSY;
    }
    socklen_t len;
    sockaddr_un addr = Address(service, &len);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    if (ep->side == LinkSide::kServer) {
      if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(sock, 4) != 0) {
        int err = errno == EADDRINUSE ? EBUSY : errno;
        ::close(sock);
        return err;
      }
      ep->listen_sock = sock;
      ep->threads.emplace_back(&Core::AcceptLoop, this, ep, sock);
      ep->threads.emplace_back(&Core::Watchdog, this, ep);
    } else {
      // The connection is the endpoint's from the start, so that a Close
      // during the wait below ends it.
      auto conn = std::make_shared<Connection>(sock);
      ep->conn = conn;
      lock.unlock();
      // connect() on a Unix socket does not wait for the server to accept:
      // the server's verdict says whether this client has the service.
      int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), len);
      int err = rc == 0 ? 0 : (errno == ENOENT ? ECONNREFUSED : errno);
      if (rc == 0) {
        WireHeader verdict;
        if (!ReadAll(sock, &verdict, sizeof(verdict))) {
          err = ECONNREFUSED;  // the server went away
        } else if (verdict.kind == kFrameRefused) {
          err = EBUSY;  // another client holds the service
        } else if (verdict.kind != kFrameAccepted) {
          err = EPROTO;
        }
      }
      lock.lock();
      if (err != 0 || ep->closed) {
        if (ep->conn == conn) ep->conn.reset();
        conn.reset();  // under mu_, see Connection
        return ep->closed ? EBADF : err;
      }
      ep->threads.emplace_back(&Core::ReadLoop, this, ep, conn);
    }
    ep->registered = true;
    ep->service = service;
    return 0;
  }

  void AcceptLoop(std::shared_ptr<Endpoint> ep, int listen_sock) {
    for (;;) {
      int s = ::accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      JoinEndedThreads(ep.get());
      std::lock_guard<std::mutex> lock(mu_);
      auto conn = std::make_shared<Connection>(s);
      if (ep->closed || ep->down) return;
      conn->peer_pid = PeerPid(s);
      const int64_t now = NowMs();
      // A phone cut off so that a waiting one could come, and back at once,
      // waits behind it: else it would take the service again before the
      // other's next try.
      const bool made_way =
          ep->cut_pid != 0 && conn->peer_pid == ep->cut_pid && now - ep->cut_ms < peer_timeout_ms_;
      if (made_way || (ep->conn && !PeerHungUp(ep->conn->sock))) {
        // One peer at a time: the current one still holds the service.
        // A wait starts with the first refusal, or afresh once the earlier
        // waiter has stopped trying.
        if (ep->first_refused_ms == 0 || now - ep->last_refused_ms >= peer_timeout_ms_) {
          ep->first_refused_ms = now;
        }
        ep->last_refused_ms = now;
        SendFrame(conn.get(), kFrameRefused, Frame());
        continue;
      }
      if (ep->conn || ep->peer_left || !ep->waiting.empty()) {
        // The current peer is leaving; this one's turn comes once the
        // server has seen it go, so that nothing meant for the old peer
        // reaches the new one.
        if (ep->waiting.size() >= kMaxWaitingClients) {
          SendFrame(conn.get(), kFrameRefused, Frame());
        } else {
          ep->waiting.push_back(std::move(conn));
        }
        continue;
      }
      Attach(ep, std::move(conn));
    }
  }

  // Makes `conn` the server's peer and tells it so. Caller holds mu_.
  void Attach(const std::shared_ptr<Endpoint>& ep, std::shared_ptr<Connection> conn) {
    ep->conn = conn;
    // The new peer's silence and turn count from its arrival.
    ep->idle_since_ms = NowMs();
    ep->first_refused_ms = 0;
    // The one that made way may come again once another has had its turn.
    ep->cut_pid = 0;
    // A client that has gone meanwhile fails this; its read loop then ends
    // at once and the server sees it leave.
    SendFrame(conn.get(), kFrameAccepted, Frame());
    ep->threads.emplace_back(&Core::ReadLoop, this, ep, std::move(conn));
  }

  // Joins the read loops of connections that have ended.
  void JoinEndedThreads(Endpoint* ep) {
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (std::thread::id id : ep->ended_threads) {
        for (auto it = ep->threads.begin(); it != ep->threads.end(); ++it) {
          if (it->get_id() == id) {
            ended.push_back(std::move(*it));
            ep->threads.erase(it);
            break;
          }
        }
      }
      ep->ended_threads.clear();
    }
    for (auto& t : ended) t.join();
  }

  // A server's peer is cut off, as if it had closed, when it leaves a frame
  // half sent for the peer time-out, when the server has waited that long
  // for it while another client was refused, when a send to it has not
  // ended for that long (it leaves its answers unread), or, once another
  // client has waited that long, as soon as the server is between its
  // messages: one stopped, silent, deaf or busy phone must not keep every
  // other out. A phone the server is working for or answering is never cut.
  void Watchdog(std::shared_ptr<Endpoint> ep) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!ep->closed) {
      const int64_t timeout = peer_timeout_ms_;
      cv_.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(timeout / 4, 5, 250)));
      if (ep->closed || ep->down || !ep->conn) continue;
      const int64_t now = NowMs();
      const int64_t started = ep->conn->frame_started_ms.load();
      const int64_t sending = ep->conn->send_started_ms.load();
      const bool half_sent = started != 0 && now - started >= timeout;
      const bool unread = sending != 0 && now - sending >= timeout;
      const bool waiting_idle =
          started == 0 && sending == 0 && ep->idle && ep->inbox.empty() && !ep->peer_left;
      const bool silent = waiting_idle && now - ep->idle_since_ms >= timeout &&
                          ep->last_refused_ms != 0 && now - ep->last_refused_ms < timeout;
      if (half_sent) {
        CutPeer(ep.get(), "left a frame half sent for " + Ms(timeout));
      } else if (unread) {
        CutPeer(ep.get(), "left its answers unread for " + Ms(timeout));
      } else if (silent) {
        CutPeer(ep.get(), "sent nothing for " + Ms(timeout) + " while another client waited");
      } else if (waiting_idle && TurnIsOver(*ep, now)) {
        CutPeer(ep.get(), "kept another client waiting for " + Ms(timeout));
      }
    }
  }

  // Whether another client has waited for the peer time-out while the
  // current peer held the service, and still waits. Caller holds mu_.
  bool TurnIsOver(const Endpoint& ep, int64_t now) const {
    return ep.first_refused_ms != 0 && now - ep.first_refused_ms >= peer_timeout_ms_ &&
           now - ep.last_refused_ms < peer_timeout_ms_;
  }

  // Disconnects the server's peer: its read loop and any send to it end as
  // for a peer that closed, what it sent that the server has not waited for
  // yet is dropped (nobody could be answered for it), and the server's next
  // wait says it left. The refused client gets in on its next register.
  // Says on standard error whom it cut off and why. Caller holds mu_.
  void CutPeer(Endpoint* ep, const std::string& why) {
    fprintf(stderr, "fake link: the peer of service %u %s; disconnected\n", ep->service,
            why.c_str());
    // Cut off while another waits: the peer's process comes after it (see
    // AcceptLoop). Clients of this process are told apart by nothing.
    const int64_t now = NowMs();
    const bool someone_waits =
        ep->last_refused_ms != 0 && now - ep->last_refused_ms < peer_timeout_ms_;
    const pid_t pid = ep->conn->peer_pid;
    ep->cut_pid = someone_waits && pid > 0 && pid != getpid() ? pid : 0;
    ep->cut_ms = now;
    ::shutdown(ep->conn->sock, SHUT_RDWR);
    ep->conn->frame_started_ms.store(0);
    ep->conn.reset();  // under mu_, see Connection
    ep->inbox.clear();
    ep->peer_left = true;
    ep->last_refused_ms = 0;
    ep->first_refused_ms = 0;
    Signal(ep);
    cv_.notify_all();
  }

  // Waits until `sock` has bytes to read or has ended; false when the wait
  // itself fails.
  static bool AwaitBytes(int sock) {
    pollfd p = {sock, POLLIN, 0};
    for (;;) {
      const int n = ::poll(&p, 1, -1);
      if (n >= 0) return true;
      if (errno != EINTR) return false;
    }
  }

  void ReadLoop(std::shared_ptr<Endpoint> ep, std::shared_ptr<Connection> conn) {
    for (;;) {
      {
        // The peer's next frame waits in the socket while the inbox is full.
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] {
          return ep->closed || ep->down || ep->conn != conn || ep->inbox.size() < kMaxInboxFrames;
        });
      }
      WireHeader h;
      Frame frame;
      int shared = -1;
      // A frame is under way from its first byte; the watchdog times it.
      bool ok = AwaitBytes(conn->sock);
      if (ok) conn->frame_started_ms.store(NowMs());
      ok = ok && ReadHeader(conn->sock, &h, &shared) && h.body_size <= kMaxFrameBody &&
           h.dma_size <= kMaxFrameDma && (shared >= 0) == (h.dma_in_descriptor != 0);
      if (ok && shared >= 0) {
        ok = MapSharedDma(shared, h.dma_size, &frame.dma);
        shared = -1;
      } else if (ok) {
        frame.dma.Reset(h.dma_size);
      }
      if (shared >= 0) ::close(shared);
      if (ok) {
        frame.message_id = h.message_id;
        frame.has_dma = h.has_dma != 0;
        frame.body.resize(h.body_size);
        ok = ReadAll(conn->sock, frame.body.data(), frame.body.size()) &&
             (h.dma_in_descriptor != 0 || ReadAll(conn->sock, frame.dma.data(), frame.dma.size()));
      }
      conn->frame_started_ms.store(0);
      std::lock_guard<std::mutex> lock(mu_);
      if (!ok) {
        if (ep->conn == conn) {
          ep->conn.reset();
          if (ep->closed) {
          } else if (ep->side == LinkSide::kClient) {
            // The server going away takes the link down.
            MarkDown(ep.get(), false);
          } else {
            // A client going away leaves the server up; its next wait, once
            // what the client sent is read, says that the peer left.
            ep->peer_left = true;
            Signal(ep.get());
            cv_.notify_all();
          }
        }
        if (!ep->closed && ep->side == LinkSide::kServer) {
          ep->ended_threads.push_back(std::this_thread::get_id());
        }
        conn.reset();  // under mu_, see Connection
        return;
      }
      // A peer cut off meanwhile is no longer heard.
      if (ep->closed || ep->conn != conn) continue;
      if (h.kind == kFrameLinkDown) {
        MarkDown(ep.get());
      } else if (h.kind == kFrameMessage && !ep->down) {
        ep->inbox.push_back(std::move(frame));
        Signal(ep.get());
        cv_.notify_all();
      }
    }
  }

  int SendMessage(Endpoint* ep, LinkMessageDescriptor* d) {
    if (ep->shutdown) return ESHUTDOWN;
    if (ep->down) return ENOLINK;
    if (!ep->registered || !ep->conn) return ENOTCONN;
    if (d->body_size > quarn::kMaxInlineMessageSize) return EMSGSIZE;
    const uint64_t id = next_id_++;
    Outgoing& out = ep->outgoing[id];
    out.conn = ep->conn;
    out.body_size = d->body_size;
    out.dma_size = d->dma_size;
    out.frame.message_id = id;
    d->message_id = id;
    return 0;
  }

  int WriteData(std::unique_lock<std::mutex>& lock, Endpoint* ep, LinkBufferDescriptor* d) {
    auto it = ep->outgoing.find(d->message_id);
    if (it == ep->outgoing.end() || it->second.body_written) return EINVAL;
    Outgoing& out = it->second;
    // A failed transfer ends the message: the sender does not retry it, and
    // a kept one would hold its peer's connection open.
    if (d->kind != quarn::kLinkBufferBody || d->size != out.body_size) return Drop(ep, it, EINVAL);
    if (d->size != 0 && d->address == 0) return Drop(ep, it, EFAULT);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(d->address));
    out.frame.body.assign(src, src + d->size);
    out.body_written = true;
    if (out.dma_size == 0) return Transmit(lock, ep, it);
    return 0;
  }

  int SendDma(std::unique_lock<std::mutex>& lock, Endpoint* ep, LinkBufferDescriptor* d,
              bool region_form) {
    auto it = ep->outgoing.find(d->message_id);
    if (it == ep->outgoing.end() || !it->second.body_written) return EINVAL;
    Outgoing& out = it->second;
    if (out.dma_size == 0 || d->size != out.dma_size) return Drop(ep, it, EINVAL);
    if (d->kind == quarn::kLinkBufferVaddr && d->address != 0) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(d->address));
      // The send ends before the ioctl returns: the sender's memory is read
      // while it still holds it, as a copy would have been.
      out.frame.dma.Lend(src, d->size, nullptr, 0);
    } else if (d->kind == quarn::kLinkBufferIon && d->fd >= 0) {
      if (!LendIon(*d, region_form, &out.frame.dma)) {
        if (int err = GatherIon(*d, region_form, &out.frame.dma)) return Drop(ep, it, err);
      }
    } else {
      return Drop(ep, it, EINVAL);
    }
    out.frame.has_dma = true;
    return Transmit(lock, ep, it);
  }

  // Forgets an outgoing message; returns `err`. Caller holds mu_.
  int Drop(Endpoint* ep, std::map<uint64_t, Outgoing>::iterator it, int err) {
    ep->outgoing.erase(it);
    return err;
  }

  int Transmit(std::unique_lock<std::mutex>& lock, Endpoint* ep,
               std::map<uint64_t, Outgoing>::iterator it) {
    Frame frame = std::move(it->second.frame);
    std::shared_ptr<Connection> conn = std::move(it->second.conn);
    ep->outgoing.erase(it);
    // An answer goes to the peer it was announced to, or nowhere.
    if (!conn || conn != ep->conn) {
      conn.reset();  // under mu_, see Connection
      return ENOTCONN;
    }
    lock.unlock();
    bool ok = SendFrame(conn.get(), kFrameMessage, frame);
    lock.lock();
    conn.reset();
    return ok ? 0 : ENOTCONN;
  }

  int WaitMessage(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Endpoint>& shared,
                  LinkMessageDescriptor* d) {
    Endpoint* ep = shared.get();
    auto ready = [ep] {
      return ep->closed || ep->shutdown || ep->down || !ep->inbox.empty() || ep->peer_left;
    };
    // Between two messages of a peer whose turn is over: the waiting client
    // comes next, the rest of what the peer sent is not served.
    if (ep->side == LinkSide::kServer && ep->conn && !ep->down && !ep->peer_left &&
        TurnIsOver(*ep, NowMs())) {
      CutPeer(ep, "kept another client waiting for " + Ms(peer_timeout_ms_));
    }
    // The server has dealt with what it had: from here its peer's silence
    // counts against the peer (see Watchdog).
    if (!ep->idle && ep->inbox.empty()) {
      ep->idle = true;
      ep->idle_since_ms = NowMs();
    }
    if (d->wait_timeout < 0) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(d->wait_timeout), ready)) {
      return ETIMEDOUT;
    }
    if (ep->closed) return EBADF;
    if (ep->shutdown) return ESHUTDOWN;
    if (ep->inbox.empty() && ep->peer_left && !ep->down) {
      // Everything the old peer sent has been read: the next one may come.
      ep->peer_left = false;
      if (!ep->waiting.empty()) {
        std::shared_ptr<Connection> next = std::move(ep->waiting.front());
        ep->waiting.pop_front();
        Attach(shared, std::move(next));
      }
      Unsignal(ep);
      return ECONNRESET;
    }
    if (ep->inbox.empty()) return ENOLINK;  // down
    Frame frame = std::move(ep->inbox.front());
    ep->inbox.pop_front();
    if (ep->inbox.size() + 1 == kMaxInboxFrames) cv_.notify_all();  // the read loop goes on
    ep->idle = false;
    Unsignal(ep);
    ep->has_current = true;
    ep->current_id = frame.message_id;
    ep->current_body = std::move(frame.body);
    d->message_id = frame.message_id;
    d->body_size = static_cast<uint32_t>(ep->current_body.size());
    d->dma_size = frame.has_dma ? static_cast<uint32_t>(frame.dma.size()) : 0;
    if (frame.has_dma) ep->pending_dma[frame.message_id] = std::move(frame.dma);
    auto& announce = announce_[static_cast<int>(ep->side)];
    if (announce.first) {
      d->body_size = announce.second;
      announce.first = false;
    }
    return 0;
  }

  int ReadData(Endpoint* ep, LinkBufferDescriptor* d) {
    if (!ep->has_current || ep->current_id != d->message_id) return EINVAL;
    std::vector<uint8_t> body = std::move(ep->current_body);
    ep->has_current = false;
    if (d->size < body.size()) return EMSGSIZE;
    if (!body.empty() && d->address == 0) return EFAULT;
    if (!body.empty()) {
      memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(d->address)), body.data(), body.size());
    }
    return 0;
  }

  int ReceiveDma(Endpoint* ep, LinkBufferDescriptor* d, bool region_form) {
    auto it = ep->pending_dma.find(d->message_id);
    if (it == ep->pending_dma.end()) return EINVAL;
    if (d->address == 0 && d->size == 0 && d->kind != quarn::kLinkBufferIon) {
      ep->pending_dma.erase(it);
      return 0;
    }
    const DmaBytes& data = it->second;
    if (d->size != data.size()) return EINVAL;
    if (d->kind == quarn::kLinkBufferVaddr && d->address != 0) {
      memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(d->address)), data.data(), data.size());
    } else if (d->kind == quarn::kLinkBufferIon && d->fd >= 0) {
      if (int err = ScatterIon(*d, region_form, data)) return err;
    } else {
      return EINVAL;
    }
    ep->pending_dma.erase(it);
    return 0;
  }

  const std::string ns_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, std::shared_ptr<Endpoint>> endpoints_;
  std::map<unsigned long, std::pair<int, int>> faults_;  // request -> (errno, count)
  std::pair<bool, uint32_t> announce_[2] = {{false, 0}, {false, 0}};
  std::deque<unsigned long> log_;
  bool logging_ = CaptureFromEnvironment();
  int64_t peer_timeout_ms_;  // under mu_
  uint64_t next_id_ = 1;
};

FakeLink::FakeLink(std::string link_namespace)
    : core_(std::make_unique<Core>(std::move(link_namespace))) {}

FakeLink::~FakeLink() { Unregister(); }

std::string FakeLink::NamespaceFromEnvironment() {
  const char* ns = getenv("CALYRA_FAKE_LINK_NAMESPACE");
  return ns != nullptr && ns[0] != '\0' ? ns : "default";
}

void FakeLink::Register() {
  RegisterFakeDevice(quarn::kQuarnServerNode, &core_->server_node);
  RegisterFakeDevice(quarn::kQuarnClientNode, &core_->client_node);
}

void FakeLink::Unregister() {
  if (FakeDeviceForPath(quarn::kQuarnServerNode) == &core_->server_node) {
    RegisterFakeDevice(quarn::kQuarnServerNode, nullptr);
  }
  if (FakeDeviceForPath(quarn::kQuarnClientNode) == &core_->client_node) {
    RegisterFakeDevice(quarn::kQuarnClientNode, nullptr);
  }
}

void FakeLink::SetNodePresent(LinkSide side, bool present) {
  core_->present_[static_cast<int>(side)].store(present);
}

void FakeLink::FailNextIoctl(unsigned long request, int error, int count) {
  core_->FailNext(request, error, count);
}

void FakeLink::AnnounceNextBodySize(LinkSide receiver, uint32_t body_size) {
  core_->AnnounceNext(receiver, body_size);
}

void FakeLink::LinkDown(uint32_t service_id) { core_->LinkDown(service_id); }

void FakeLink::SetPeerTimeout(std::chrono::milliseconds timeout) {
  core_->SetPeerTimeout(std::max<int64_t>(timeout.count(), 1));
}

size_t FakeLink::PendingPayloads(uint32_t service_id) { return core_->Pending(service_id); }

std::vector<unsigned long> FakeLink::TakeRequestLog() { return core_->TakeLog(); }

}  // namespace platform
