// libFuzzer entry point: one input is one message as a hostile peer puts it
// on the link, seen by the server side's comm through a scripted driver.
//   bytes 0-3: body size the driver announces (LE), 4-7: DMA part size it
//   announces, byte 8: what the handler does with a payload (see Action);
//   then the body bytes the driver delivers (16-byte frame header first)
// Nothing here is produced by our own client: the announced sizes, the
// header's channel, type, payload id and body-as-DMA flag are the peer's.
// The driver writes no more than the receiver asks for, and only into the
// memory the receiver names; a DMA receive of another size than announced is
// refused as the real driver refuses it. The handler takes payloads into
// plain memory only.
#include <errno.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "system/comm/quarn_comm.h"
#include "system/comm/quarn_comm_impl.h"
#include "system/comm/quarn_comm_pcie.h"
#include "system/comm/quarn_comm_pcie_ioctl.h"
#include "system/comm/testdata/comm_test.pb.h"

namespace {

// The largest payload the handler takes into memory; bigger ones are
// cancelled (a real handler checks sizes against its own limits too).
constexpr size_t kMaxTakenPayload = 1 << 20;

enum Action : uint8_t {
  kReceive = 0,       // into a buffer of the announced size
  kReceiveShort = 1,  // into a buffer one byte short (must be refused)
  kCancel = 2,
  kLeavePending = 3,  // the comm must cancel it after the handler
  kTakeOver = 4,      // the handler keeps the message past its call
  kActionCount = 5,
};

struct Script {
  uint32_t body_size = 0;
  uint32_t dma_size = 0;
  const uint8_t* body = nullptr;
  size_t body_bytes = 0;
  bool delivered = false;
  bool dma_pending = false;
};

class ScriptedIoctl : public quarn::QuarnCommPcieIoctl {
 public:
  explicit ScriptedIoctl(Script* script) : script_(script) {}
  int Open(const std::string&, uint32_t) override { return 0; }
  void Close() override {}
  int SendMessage(quarn::LinkMessageDescriptor*) override { return 0; }
  int WriteData(quarn::LinkBufferDescriptor*) override { return 0; }
  int SendDma(quarn::LinkBufferDescriptor*) override { return 0; }
  int WaitMessage(quarn::LinkMessageDescriptor* d) override {
    if (script_->delivered) return -108;  // one message per input, then shut down
    script_->delivered = true;
    script_->dma_pending = script_->dma_size != 0;
    d->message_id = 7;
    d->body_size = script_->body_size;
    d->dma_size = script_->dma_size;
    return 0;
  }
  int ReadData(quarn::LinkBufferDescriptor* d) override {
    if (d->kind != quarn::kLinkBufferBody || d->address == 0) return -EINVAL;
    if (d->size > script_->body_size) return -EMSGSIZE;
    // Whatever the peer really wrote, at most `size` bytes land.
    const size_t n = std::min<size_t>(d->size, script_->body_bytes);
    uint8_t* to = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(d->address));
    if (n != 0) std::memcpy(to, script_->body, n);
    std::memset(to + n, 0, d->size - n);
    return 0;
  }
  int ReceiveDma(quarn::LinkBufferDescriptor* d) override {
    if (!script_->dma_pending) return -ENOENT;
    if (d->address == 0 && d->size == 0) {
      script_->dma_pending = false;  // cancelled
      return 0;
    }
    if (d->size != script_->dma_size || d->kind != quarn::kLinkBufferVaddr) return -EINVAL;
    script_->dma_pending = false;
    // Every byte the receiver named is written: a buffer shorter than the
    // size it gave is a sanitizer report.
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(d->address)), 0xa5, d->size);
    return 0;
  }

 private:
  Script* script_;
};

class Handler : public quarn::MessageHandler {
 public:
  explicit Handler(Action action) : action_(action) {}
  void HandleMessage(std::unique_ptr<quarn::Message>* holder, quarn::Comm* comm) override {
    const quarn::Message& m = **holder;
    // Every accessor, every body byte.
    uint32_t sum = static_cast<uint32_t>(m.GetChannelId()) + static_cast<uint32_t>(m.GetType()) +
                   static_cast<uint32_t>(m.GetPayloadId());
    const uint8_t* body = static_cast<const uint8_t*>(m.GetBody());
    if (body != nullptr) {
      for (size_t i = 0; i < m.GetBodySize(); ++i) sum += body[i];
    }
    quarn_test::Blob proto;
    m.ToProto(&proto);
    volatile uint32_t sink = sum;
    (void)sink;
    const size_t payload = m.GetPayloadSize();
    if (payload != 0) {
      if (payload > kMaxTakenPayload) {
        comm->CancelPayload(m);
      } else if (action_ == kReceive || action_ == kReceiveShort) {
        const size_t size = action_ == kReceive ? payload : payload - 1;
        std::vector<uint8_t> bytes(std::max<size_t>(size, 1));
        auto buffer = quarn::HardwareBuffer::Create(bytes.data(), size, 0);
        const int result = comm->ReceivePayload(m, buffer.get());
        // A buffer that does not match the announced size is refused.
        if (action_ == kReceiveShort && result == 0) __builtin_trap();
      } else if (action_ == kCancel) {
        comm->CancelPayload(m);
      }
    }
    if (action_ == kTakeOver) kept_ = std::move(*holder);
  }
  std::unique_ptr<quarn::Message> kept_;

 private:
  Action action_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  Script script;
  std::memcpy(&script.body_size, data, 4);
  std::memcpy(&script.dma_size, data + 4, 4);
  const Action action = static_cast<Action>(data[8] % kActionCount);
  script.body = data + 9;
  script.body_bytes = size - 9;

  quarn::CommImpl comm(std::make_unique<quarn::QuarnCommPcie>(
      std::make_unique<ScriptedIoctl>(&script), quarn::kQuarnServer));
  if (comm.Open(10, 0) != 0) __builtin_trap();
  Handler handler(action);
  // Channels a real server serves, and a few beyond; the rest have none.
  for (int32_t channel = 0; channel < 8; ++channel) comm.RegisterHandler(channel, &handler);
  comm.HandleOneMessage();
  // Nothing announced may stay pending once the message was handled (or
  // refused): the driver would keep it for good.
  if (script.dma_pending) __builtin_trap();
  handler.kept_.reset();
  comm.Close();
  return 0;
}
