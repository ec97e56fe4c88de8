// The message channel of one link service as its users see it.
//
// A Comm opens a numbered service on the link, runs one receiving thread that
// reads messages one at a time and hands each to the handler registered for
// its channel, sends messages (inline body, or body by DMA when too large)
// with an optional DMA payload, and lets a handler receive or cancel the
// payload of the message it handles. OpenPersistent keeps a service open for
// good, reopening the link whenever it goes down.
//
// What a peer can rely on: the server side serves one peer (client) at a
// time. A client's Open is refused while another client is connected (-1,
// registration refused, errno EBUSY: the server is serving another client;
// ECONNREFUSED instead when no server is there); one that opens while the
// previous client is leaving is let in once the server has received everything the previous one
// sent and has seen it leave. An answer goes only to the client that was connected when the server
// sent it, never to a later one. When a client leaves (closes, or its process dies), the server's
// receiving thread calls the peer-left handler before it reads the next client's first message, so
// that nothing the old client made (buffers, handles) stays valid for the
// next. No client holds the server for good: one that leaves a message
// half sent for the link's peer time-out, that leaves the server's answers
// unread until a send to it has not ended for that long, or that sends
// nothing for that long while the server waits for it and another client is
// refused, is disconnected by the link as if it had closed (the server's
// peer-left handler runs; the client's receiving ends as for a link that
// went down), and a refused client that keeps opening gets in. So is a busy
// client once a refused one has kept opening for the time-out, at the
// server's next wait between two of its messages. A client the server is
// still answering is never cut off. The time-out is the link driver's:
// seconds (the fake driver's default is 5 s, see
// platform/fake_link/fake_link.h).
//
// Results are 0 or a negated errno value: -111 not connected, -108 link shut
// down, -22 invalid argument, -62 node absent past the open time-out, -16
// already open, -7 body over the inline limit.
#ifndef SYSTEM_COMM_QUARN_COMM_H_
#define SYSTEM_COMM_QUARN_COMM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "system/comm/quarn_comm_hardware_buffer.h"
#include "system/comm/quarn_comm_message.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace quarn {

class Comm;

// Receives the messages of one or more channels. Runs on the receiving
// thread, one message at a time.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // `message` holds the received message; the handler may move it out to
  // keep it (its body stays valid with it). Whatever is left there is
  // deleted after the call. A payload that the handler has neither received
  // (Comm::ReceivePayload) nor cancelled (Comm::CancelPayload) by the time it
  // returns is cancelled then, even when the handler kept the message.
  virtual void HandleMessage(std::unique_ptr<Message>* message, Comm* comm) = 0;
};

// A handler made of one callable; the message stays with the caller.
class FunctionHandler : public MessageHandler {
 public:
  using Function = std::function<void(const Message&)>;
  explicit FunctionHandler(Function function) : function_(std::move(function)) {}
  void HandleMessage(std::unique_ptr<Message>* message, Comm* comm) override {
    function_(**message);
  }

 private:
  Function function_;
};

class Comm {
 public:
  // kQuarnServer (1, "/dev/quarncomm-server") or kQuarnClient (0,
  // "/dev/quarncomm-client"). Made closed; the caller owns the result.
  static std::unique_ptr<Comm> Create(int type);

  // Closes (joining the receiving thread), then releases the link.
  virtual ~Comm() = default;

  // Opens `service_id` on the link, retrying every millisecond while the node
  // is absent. 0; -16 already open; -62 node absent past `timeout_ms`; -1
  // registration refused, errno then saying why (EBUSY: the server is
  // serving another client).
  virtual int Open(uint32_t service_id, int64_t timeout_ms) = 0;
  // Open with a 5000 ms time-out.
  virtual int Open(uint32_t service_id) = 0;
  // Loops for good: open (time-out 0), start receiving, wait for the
  // receiving thread to end (link down, shut down, or a failing message),
  // close, and open again. Returns only when an open or a start fails, with
  // that result; `log` logs those failures and each reopening. Occupies the
  // calling thread.
  virtual int OpenPersistent(uint32_t service_id, bool log) = 0;
  // Closes the link (a blocked receive ends with -108) and joins the
  // receiving thread. Nothing when not connected. May be called from a
  // handler: the receiving thread then ends by itself.
  virtual void Close() = 0;
  virtual bool IsConnected() = 0;
  // Starts the receiving thread (joining one that ended but was not joined).
  // 0, or -111 when not connected.
  virtual int StartReceiving() = 0;
  // Waits until the receiving thread has ended. Nothing without a thread;
  // refused with a warning on the receiving thread itself.
  virtual void JoinReceiving() = 0;

  // Sends a payload-only message on `channel`. -111 when not connected, else
  // the link's result. `payload` (may be null) is only read during the call:
  // the caller may delete it when the call returns.
  virtual int Send(int32_t channel, const HardwareBuffer* payload) = 0;
  // Sends `size` raw body bytes. A body over 12272 bytes travels by DMA when
  // there is no payload; with a payload it must fit inline (else -7).
  virtual int Send(int32_t channel, const void* body, size_t size,
                   const HardwareBuffer* payload) = 0;
  // Sends a serialised protobuf body; same size rules.
  virtual int Send(int32_t channel, const google::protobuf::MessageLite& proto,
                   const HardwareBuffer* payload) = 0;

  // Receives the payload of `message` (which this comm delivered) into
  // `buffer`, which must be valid and of exactly GetPayloadSize bytes; a
  // null `buffer` cancels the payload. -22 when no payload was announced, on
  // a size mismatch or an invalid buffer (the payload then stays pending).
  virtual int ReceivePayload(const Message& message, const HardwareBuffer* buffer) = 0;
  // Discards the payload of `message`. -22 when none was announced.
  virtual int CancelPayload(const Message& message) = 0;
  // Runs `handler` (may be empty) on the receiving thread whenever the
  // server's peer leaves, and after a persistent open's link went down and
  // was closed: in both cases nothing from the old peer will arrive any
  // more and no handler is running. Set it before the comm is opened.
  virtual void SetPeerLeftHandler(std::function<void()> handler) = 0;
  // Routes `channel` to `handler` (not owned; must outlive this comm object),
  // replacing an earlier handler with a warning. A null handler is refused.
  // May be called at any time, also from a handler.
  virtual void RegisterHandler(int32_t channel, MessageHandler* handler) = 0;
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_H_
