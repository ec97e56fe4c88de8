// libFuzzer entry point: one input is one message from the phone to a server
// end point running the DMA buffer service over the fake link.
//   byte 0: channel (mod 6: the five DMA channels and the statistics one)
//   byte 1: bit 0 set: the bytes after the body travel as the payload
//   byte 2: body length (at most what is left)
//   then the body, then the payload
// A body that parses as protobuf wire data travels as a protobuf message (an
// empty message's unknown fields carry it unchanged); any other body travels
// as raw bytes, which the end point must refuse.
// Every buffer the input made is freed again, so that inputs stay independent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/service_harness.h"
#include "common/end_point/testing/slot_table_service.h"
#include "platform/fake_ion/fake_ion.h"

namespace {

struct Server {
  Server() {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    service.RegisterDmaHandlers();
  }
  mosaro_testing::SlotTableService service;
  mosaro_testing::ServiceHarness harness{"link_message_fuzzer", &service};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lives for the process: the fuzzer never returns through exit handlers
  // that would tear the link down under a running receiver.
  static Server* server = new Server;
  if (size < 3) return 0;
  const int32_t channel = data[0] % 6;
  const bool with_payload = (data[1] & 1) != 0;
  const size_t body_size = std::min<size_t>(data[2], size - 3);
  const uint8_t* body = data + 3;
  std::vector<uint8_t> payload(body + body_size, data + size);

  quarn::Comm* client = server->harness.client();
  std::unique_ptr<quarn::HardwareBuffer> buffer;
  if (with_payload && !payload.empty()) {
    buffer = quarn::HardwareBuffer::Create(payload.data(), payload.size(), 0);
  }
  mosaro::AllocatedMemoryStatsRequest as_proto;
  const int sent = as_proto.ParseFromArray(body, static_cast<int>(body_size))
                       ? client->Send(channel, as_proto, buffer.get())
                       : client->Send(channel, body, body_size, buffer.get());
  if (sent != 0) __builtin_trap();  // the link itself must take any body
  mosaro_testing::Answer answer;
  // Every request on these channels is answered, parsable or not.
  if (!server->harness.answers().Next(channel, &answer)) __builtin_trap();

  mosaro::CreateDmaBufferResponse created;
  if (channel == 0 && created.ParseFromString(answer.body) && created.buffer_handle() != 0) {
    mosaro::FreeDmaBufferRequest free_request;
    free_request.set_buffer_handle(created.buffer_handle());
    client->Send(3, free_request, nullptr);
    server->harness.answers().Next(3, &answer);
  }
  return 0;
}
