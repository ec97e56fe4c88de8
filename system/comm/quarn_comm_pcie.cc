/*
 * Carries messages over the driver's device node as a fixed series of requests. Send announces the
 * sizes, writes the body and then sends the DMA part; ReceiveMessage waits, reads the body and
 * leaves the DMA part for a later ReceiveDma or CancelDma. The message id obtained from the
 * announcement or the wait ties the later requests to their message. closed_, under state_mu_,
 * decides whether Open and Close act, while io_mu_ keeps the descriptor open during transfers.
 */
#include "system/comm/quarn_comm_pcie.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "system/comm/quarn_comm_link_abi.h"

namespace quarn {
namespace {

constexpr int kMessageHeaderBytes = 16;

// A contiguous transfer from or to plain memory: a body (kind 0) or a DMA part
// by virtual address (kind 1).
LinkBufferDescriptor PlainDescriptor(uint32_t kind, uint64_t message_id, int32_t timeout,
                                     uint64_t address, uint32_t size) {
  LinkBufferDescriptor d;
  // Clears whatever is not set below, such as offset, so that no stray stack bytes reach the
  // driver.
  memset(&d, 0, sizeof(d));
  d.message_id = message_id;
  d.address = address;
  d.fd = -1;
  d.kind = kind;
  d.size = size;
  d.wait_timeout = timeout;
  d.width = size;
  d.stride = size;
  return d;
}

LinkBufferDescriptor BodyDescriptor(uint64_t message_id, int32_t timeout, void* body,
                                    uint32_t size) {
  return PlainDescriptor(kLinkBufferBody, message_id, timeout, reinterpret_cast<uintptr_t>(body),
                         size);
}

LinkBufferDescriptor VaddrDescriptor(uint64_t message_id, int32_t timeout, uint64_t address,
                                     uint32_t size) {
  return PlainDescriptor(kLinkBufferVaddr, message_id, timeout, address, size);
}

LinkBufferDescriptor IonDescriptor(uint64_t message_id, int32_t timeout, int fd, uint32_t offset,
                                   uint32_t size, uint32_t width, uint32_t stride) {
  LinkBufferDescriptor d;
  memset(&d, 0, sizeof(d));
  d.message_id = message_id;
  d.address = 0;
  d.fd = fd;
  d.kind = kLinkBufferIon;
  d.size = size;
  d.wait_timeout = timeout;
  d.offset = offset;
  d.width = width;
  d.stride = stride;
  return d;
}

// Reads the low 32 bits as signed, so 0xffffffff becomes -1 and fails the callers' >= 0 test,
// while descriptor 0 passes it.
int IonFd(const QuarnMessage& m) { return static_cast<int32_t>(m.dma_address & 0xffffffffu); }

// The driver's records carry sizes and region fields in 32 bits; a larger
// value would silently move the wrong bytes.
bool DmaFitsDriver(const QuarnMessage& m) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return m.dma_size <= kMax && m.dma_offset <= kMax && m.dma_width <= kMax && m.dma_stride <= kMax;
}

int64_t ElapsedMs(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec - start.tv_sec) * 1000 +
         (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

QuarnCommPcie::QuarnCommPcie(std::unique_ptr<QuarnCommPcieIoctl> ioctl, int type)
    : ioctl_(std::move(ioctl)), type_(type) {}

QuarnCommPcie::~QuarnCommPcie() { Close(); }

// state_mu_ is held over the whole retry loop, so Close, IsConnected and a second Open wait until
// this call has a result. A result of -2 from the ioctl layer means that the node could not be
// opened and is tried again; other negative results end the loop at once.
int QuarnCommPcie::Open(uint32_t service_id, int64_t timeout_ms) {
  std::lock_guard<std::mutex> state(state_mu_);
  if (!closed_) {
    LOG(ERROR) << "Already open";
    return -16;
  }
  const char* node = type_ == kQuarnServer ? kQuarnServerNode : kQuarnClientNode;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int attempt = 1;; ++attempt) {
    std::unique_lock<std::shared_mutex> io(io_mu_);
    int result = ioctl_->Open(node, service_id);
    if (result >= 0) {
      closed_ = 0;
      return 0;
    }
    if (result != -2) {
      // The driver's reason (EBUSY: its server serves another client) stays
      // in errno for the caller.
      const int reason = errno;
      LOG(ERROR) << "Open"
                 << ": Failed to register service_id " << service_id
                 << ". Please check if the same service_id has not been registered before.";
      errno = reason;
      return result;
    }
    // Checked after an attempt, so at least one is made. The comparison is strict and in whole
    // milliseconds: with timeout_ms 100 the loop gives up at the first failed attempt about 101 ms
    // after the start.
    if (ElapsedMs(start) > timeout_ms) {
      LOG(ERROR) << "Open"
                 << ": Failed to open device " << node << ", retried " << attempt;
      return -62;
    }
    usleep(1000);
  }
}

void QuarnCommPcie::Close() {
  std::lock_guard<std::mutex> state(state_mu_);
  if (closed_) return;
  {
    // Exclusive, so running transfers finish before the descriptor goes. A thread waiting for a
    // message holds no lock and is ended by the shutdown inside ioctl_->Close().
    std::unique_lock<std::shared_mutex> io(io_mu_);
    ioctl_->Close();
  }
  closed_ = 1;
}

int QuarnCommPcie::Send(const QuarnMessage& message) {
  if (message.body_size > kMaxInlineMessageSize) {
    LOG(ERROR) << "message_buf_size larger than limit " << kMaxInlineMessageSize;
    return -7;
  }
  if (!DmaFitsDriver(message)) {
    LOG(ERROR) << "Send"
               << ": DMA size or region does not fit 32 bits, size " << message.dma_size;
    return -EINVAL;
  }
  // One shared hold spans all requests of the message, so Close cannot come between them; other
  // senders can, and the message id keeps their requests apart.
  std::shared_lock<std::shared_mutex> io(io_mu_);
  LinkMessageDescriptor announce;
  memset(&announce, 0, sizeof(announce));
  announce.body_size = static_cast<uint32_t>(message.body_size);
  announce.dma_size = static_cast<uint32_t>(message.dma_size);
  int result = ioctl_->SendMessage(&announce);
  if (result != 0) return result;
  const uint64_t id = announce.message_id;

  LinkBufferDescriptor body = BodyDescriptor(id, message.wait_timeout, message.body,
                                             static_cast<uint32_t>(message.body_size));
  result = ioctl_->WriteData(&body);
  if (result != 0) return result;

  if (message.dma_size == 0 || message.dma_kind == 0) return 0;
  const uint32_t size = static_cast<uint32_t>(message.dma_size);
  if (message.dma_kind == kDmaFromIon && IonFd(message) >= 0) {
    LinkBufferDescriptor dma = IonDescriptor(
        id, message.wait_timeout, IonFd(message), static_cast<uint32_t>(message.dma_offset), size,
        static_cast<uint32_t>(message.dma_width), static_cast<uint32_t>(message.dma_stride));
    return ioctl_->SendDma(&dma);
  }
  if (message.dma_kind == kDmaFromVaddr && message.dma_address != 0) {
    LinkBufferDescriptor dma = VaddrDescriptor(id, message.wait_timeout, message.dma_address, size);
    return ioctl_->SendDma(&dma);
  }
  return 0;
}

int QuarnCommPcie::ReceiveMessage(QuarnMessage* message) {
  LinkMessageDescriptor wait;
  memset(&wait, 0, sizeof(wait));
  wait.wait_timeout = message->wait_timeout;
  // No lock may be held here: Close needs io_mu_ exclusively and would be stuck behind a receive
  // that may never get a message.
  int result = ioctl_->WaitMessage(&wait);
  if (result == -108) {
    VLOG(1) << "ReceiveMessage"
            << "QuarnComm closed.";
    return -108;
  }
  if (result == -EBADF) {
    // The descriptor went away under the wait: the link was closed.
    errno = 108;
    return -108;
  }
  // Tested before the general error branch, so that a peer leaving is not logged as a failure.
  if (result == -ECONNRESET) {
    // The server's peer went away; the link stays up for the next one.
    VLOG(1) << "ReceiveMessage"
            << ": peer left";
    return -ECONNRESET;
  }
  if (result < 0) {
    LOG(ERROR) << "ReceiveMessage"
               << ": WaitMessage failed, error " << errno;
    return result;
  }
  // Old pointers are reported but not freed, and body is overwritten below, so callers should pass
  // an empty record.
  if (message->body != nullptr) {
    LOG(WARNING) << "ReceiveMessage"
                 << " message_buf not empty, this may lead to a memory leak";
  }
  if (message->dma_address != 0) {
    LOG(WARNING) << "ReceiveMessage"
                 << " dma_buf not empty, this may lead to a memory leak";
  }
  message->body = nullptr;
  message->body_size = wait.body_size;
  message->dma_size = wait.dma_size;
  message->message_id = wait.message_id;

  // Close may have run since the wait returned; QuarnCommPcieIoctlImpl then answers the requests
  // below with -EBADF.
  std::shared_lock<std::shared_mutex> io(io_mu_);
  // The body size comes from the peer: a body that cannot hold the message
  // header, or that the sender could never have sent inline, is dropped
  // unread. Its DMA part is discarded so that it does not stay pending.
  if (wait.body_size < kMessageHeaderBytes || wait.body_size > kMaxInlineMessageSize) {
    if (wait.body_size != 0) {
      LOG(ERROR) << "ReceiveMessage"
                 << ": dropping message with body size " << wait.body_size << ", expected "
                 << kMessageHeaderBytes << " to " << kMaxInlineMessageSize;
    }
    // The cancel needs message_id alone, and its result is ignored: the caller still gets 0 with
    // an empty record.
    if (wait.dma_size != 0) ReceiveDmaImpl(*message, /*cancel=*/true);
    message->body_size = 0;
    message->dma_size = 0;
    return 0;
  }

  message->body = malloc(wait.body_size);
  if (message->body == nullptr) {
    // Saved before the cancel, whose ioctl may change errno.
    int err = errno;
    message->body_size = 0;
    if (wait.dma_size != 0) ReceiveDmaImpl(*message, /*cancel=*/true);
    message->dma_size = 0;
    return -err;
  }
  LinkBufferDescriptor read =
      BodyDescriptor(wait.message_id, message->wait_timeout, message->body, wait.body_size);
  result = ioctl_->ReadData(&read);
  if (result != 0) {
    LOG(ERROR) << "ReceiveMessage"
               << "ReadData failed, error " << result;
    // The buffer is released here, so on failure the caller gets a null body and nothing to free.
    // The cancel's result is not kept; the read error is what is returned.
    free(message->body);
    message->body = nullptr;
    message->body_size = 0;
    if (message->dma_size != 0) {
      ReceiveDmaImpl(*message, /*cancel=*/true);
      message->dma_size = 0;
    }
  }
  return result;
}

int QuarnCommPcie::ReceiveDma(const QuarnMessage& message) {
  std::shared_lock<std::shared_mutex> io(io_mu_);
  return ReceiveDmaImpl(message, /*cancel=*/false);
}

int QuarnCommPcie::CancelDma(const QuarnMessage& message) {
  std::shared_lock<std::shared_mutex> io(io_mu_);
  return ReceiveDmaImpl(message, /*cancel=*/true);
}

int QuarnCommPcie::ReceiveDmaImpl(const QuarnMessage& message, bool cancel) {
  LinkBufferDescriptor d;
  if (!cancel) {
    if (!DmaFitsDriver(message)) {
      LOG(ERROR) << "ReceiveDmaImpl"
                 << ": DMA size or region does not fit 32 bits, size " << message.dma_size;
      return -EINVAL;
    }
    const uint32_t size = static_cast<uint32_t>(message.dma_size);
    if (message.dma_kind == kDmaFromIon && IonFd(message) >= 0) {
      d = IonDescriptor(message.message_id, message.wait_timeout, IonFd(message),
                        static_cast<uint32_t>(message.dma_offset), size,
                        static_cast<uint32_t>(message.dma_width),
                        static_cast<uint32_t>(message.dma_stride));
    } else if (message.dma_kind == kDmaFromVaddr && message.dma_address != 0) {
      d = VaddrDescriptor(message.message_id, message.wait_timeout, message.dma_address, size);
    } else {
      LOG(WARNING) << "ReceiveDmaImpl"
                   << ": Input QuarnMessage does not have a valid DMA configuration. Cancel the "
                      "DMA.";
      // Going on to the cancel keeps the part from staying pending. The caller sees 0 when the
      // discard succeeds, although no bytes were received.
      cancel = true;
    }
  }
  if (cancel) {
    VLOG(1) << "ReceiveDmaImpl"
            << " cancel receiving a DMA";
    // A discard names the message and passes address 0 and size 0. The record's own sizes are not
    // used, which is why the 32-bit check is skipped for it.
    d = VaddrDescriptor(message.message_id, 0, 0, 0);
  }
  int result = ioctl_->ReceiveDma(&d);
  if (result < 0)
    LOG(ERROR) << "ReceiveDmaImpl"
               << "ReceiveDma failed. error " << result;
  return result;
}

// True from a successful Open until Close; it does not tell whether a peer is there.
bool QuarnCommPcie::IsConnected() {
  std::lock_guard<std::mutex> state(state_mu_);
  return !closed_;
}

}  // namespace quarn
