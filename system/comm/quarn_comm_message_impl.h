// The message implementation: for sending it builds the wire form (a body
// buffer that starts with the 16-byte MessageHeader, then the inline body) and
// the native record that describes it and its DMA part; for receiving, the
// link fills its record.
#ifndef SYSTEM_COMM_QUARN_COMM_MESSAGE_IMPL_H_
#define SYSTEM_COMM_QUARN_COMM_MESSAGE_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "system/comm/quarn_comm_hardware_buffer.h"
#include "system/comm/quarn_comm_message.h"
#include "system/comm/quarn_comm_native.h"

namespace quarn {

// At offset 0 of every body buffer, little-endian; the peer reads the same
// layout.
struct MessageHeader {
  int32_t channel_id;
  int32_t type;         // kMessageType*
  int32_t payload_id;   // HardwareBuffer::GetId of the payload, 0 without one
  uint8_t body_as_dma;  // 1 when the body travels as the DMA part
  uint8_t padding[3];
};
static_assert(sizeof(MessageHeader) == 16, "wire header size");

// Points the DMA fields of `record` (address, kind, and for an ION buffer
// offset, width and stride) at `buffer`; the size is left alone.
void DescribeDmaBuffer(const HardwareBuffer& buffer, QuarnMessage* record);

class MessageImpl : public Message {
 public:
  // An empty record, for the link's ReceiveMessage to fill.
  MessageImpl();
  // A payload-only message (type 2). `payload` may be null; it is described,
  // not owned, and must live until the message has been sent.
  MessageImpl(int32_t channel_id, const HardwareBuffer* payload);
  // A protobuf body (type 1). Without a payload, a body that does not fit
  // inline (16 + size over 12288 bytes) is set to travel as the DMA part.
  MessageImpl(int32_t channel_id, const google::protobuf::MessageLite& proto,
              const HardwareBuffer* payload);
  // A raw body (type 0) of `size` bytes copied from `body` (left unset when
  // `body` is null). Same large-body rule.
  MessageImpl(int32_t channel_id, const void* body, size_t size, const HardwareBuffer* payload);
  MessageImpl(const MessageImpl&) = delete;
  MessageImpl& operator=(const MessageImpl&) = delete;
  // Frees the body buffer and a body received by DMA.
  ~MessageImpl() override;

  bool ToProto(google::protobuf::MessageLite* proto) const override;
  // A record too short for the header (which the link never delivers) reads
  // as channel -1, type -1, payload id 0 and no body.
  int32_t GetChannelId() const override;
  int32_t GetType() const override;
  int32_t GetPayloadId() const override;
  const void* GetBody() const override;
  size_t GetBodySize() const override;
  size_t GetPayloadSize() const override;

  // Whether the header says the body travels as the DMA part.
  bool IsBodyAsDma() const;
  // Sets the body to travel as the DMA part (only the header stays inline).
  // False, with an ERROR line, when a payload is attached; true when already
  // set.
  bool SendBodyAsDma();

  // The native record; the link fills it on receive and reads it on send.
  const QuarnMessage& record() const { return record_; }
  QuarnMessage* mutable_record() { return &record_; }

  // Takes ownership of the buffer a DMA body was received into and points
  // the record's DMA address at it, so that GetBody returns the received
  // bytes for as long as this message lives.
  void AdoptDmaBody(std::unique_ptr<HardwareBuffer> buffer);

 private:
  bool Allocate(size_t size);
  void* GetBodyMutable();
  const MessageHeader* header() const;
  MessageHeader* mutable_header();
  void SetHeader(int32_t channel_id, int32_t type);
  void AttachPayload(const HardwareBuffer* payload);
  void ApplyLargeBodyRule();

  QuarnMessage record_;
  std::unique_ptr<HardwareBuffer> dma_body_;
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_MESSAGE_IMPL_H_
