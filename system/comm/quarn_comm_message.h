// A received message as handlers see it: channel, type, payload id, body, and
// the size of the DMA payload that the sender announced.
#ifndef SYSTEM_COMM_QUARN_COMM_MESSAGE_H_
#define SYSTEM_COMM_QUARN_COMM_MESSAGE_H_

#include <cstddef>
#include <cstdint>

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace quarn {

// Message types of the header.
inline constexpr int32_t kMessageTypeRaw = 0;          // raw body bytes
inline constexpr int32_t kMessageTypeProto = 1;        // serialised protobuf body
inline constexpr int32_t kMessageTypePayloadOnly = 2;  // no body

class Message {
 public:
  virtual ~Message() = default;

  // Parses a protobuf body into `proto`. False, with an ERROR line, when the
  // message is not of type 1 or `proto` is null; the parser's result
  // otherwise.
  virtual bool ToProto(google::protobuf::MessageLite* proto) const = 0;
  virtual int32_t GetChannelId() const = 0;
  virtual int32_t GetType() const = 0;
  // Id of the hardware buffer that the sender attached as payload, 0 if none.
  virtual int32_t GetPayloadId() const = 0;
  // The body bytes, null when there are none. Valid while the message lives;
  // a body that came by DMA lives as long as the message object.
  virtual const void* GetBody() const = 0;
  virtual size_t GetBodySize() const = 0;
  // Bytes of the announced DMA payload, 0 without one (and for a body that
  // came by DMA). Receive it with Comm::ReceivePayload or drop it with
  // Comm::CancelPayload.
  virtual size_t GetPayloadSize() const = 0;
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_MESSAGE_H_
