// The native message record and the link interface that the comm service
// drives: open with retry, close, send one message, receive one, and receive
// or cancel its DMA part.
#ifndef SYSTEM_COMM_QUARN_COMM_NATIVE_H_
#define SYSTEM_COMM_QUARN_COMM_NATIVE_H_

#include <cstdint>

namespace quarn {

// DMA kinds of QuarnMessage::dma_kind.
inline constexpr int32_t kDmaFromVaddr = 1;
inline constexpr int32_t kDmaFromIon = 2;

// One message as the link layer sees it. Owned by the MessageImpl that embeds
// it; the body buffer is malloc'ed and freed by that owner, the DMA memory is
// never owned by the record.
struct QuarnMessage {
  void* body = nullptr;    // 16-byte header and inline body
  uint64_t body_size = 0;  // bytes of `body`, header included
  // Kind 1: virtual address of the DMA bytes. Kind 2: the low 32 bits hold
  // the ION descriptor.
  uint64_t dma_address = 0;
  int32_t dma_kind = kDmaFromVaddr;
  uint64_t dma_offset = 0;    // kind 2: byte offset into the ION buffer
  uint64_t dma_width = 0;     // kind 2: bytes per row
  uint64_t dma_stride = 0;    // kind 2: bytes between row starts
  uint64_t dma_size = 0;      // bytes of the DMA part; 0 = none
  uint64_t message_id = 0;    // assigned by the driver
  int32_t wait_timeout = -1;  // milliseconds handed to the driver; -1 no limit
};

// Results are 0 or a negated errno value.
class QuarnCommNative {
 public:
  virtual ~QuarnCommNative() = default;

  // Opens this side's node and registers `service_id`, retrying every
  // millisecond while the node cannot be opened. Returns 0; -16 when already
  // open; -62 when the node stayed absent past `timeout_ms`; -1 when the
  // registration was refused (the link stays closed).
  virtual int Open(uint32_t service_id, int64_t timeout_ms) = 0;
  // Closes when open; a receive blocked in another thread returns -108.
  virtual void Close() = 0;
  // Sends the body buffer and, when the record describes one, the DMA part.
  // Returns 0; -7 when the body buffer is over 12288 bytes (nothing reaches
  // the driver); -22 when a DMA field does not fit the driver's 32 bits;
  // otherwise the driver's negated errno. The record's memory only has to
  // live for the call.
  virtual int Send(const QuarnMessage& message) = 0;
  // Fills the empty record `message` with the next incoming message and its
  // body (malloc'ed, owned by the record's owner from then on). Blocks
  // without holding any lock. Returns 0; -108 when the link was shut down or
  // closed; -104 on the server side when the peer left (everything it sent
  // has been received; the link stays open for the next peer); a negated
  // errno otherwise. A body shorter than the 16-byte
  // header or longer than 12288 bytes is refused: it is not read, the DMA
  // part is cancelled, and the record comes back with no body (result 0).
  virtual int ReceiveMessage(QuarnMessage* message) = 0;
  // Receives the DMA part of `message` into the memory the record describes
  // (kind 1 address or kind 2 ION region of dma_size bytes); an invalid
  // description cancels instead. The message must have announced a DMA part.
  virtual int ReceiveDma(const QuarnMessage& message) = 0;
  // Discards the DMA part of `message`.
  virtual int CancelDma(const QuarnMessage& message) = 0;
  virtual bool IsConnected() = 0;
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_NATIVE_H_
