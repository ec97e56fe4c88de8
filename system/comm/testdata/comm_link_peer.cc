// One side of a link exchange, run as its own process under the preload shim
// with the fake link driver (see quarn_comm_cross_process_test.cc).
//   comm_link_peer server: answers one message on channel 6 with "echo:" and
//                          the body, and its payload with every byte + 1.
//   comm_link_peer client: sends a message with a payload on channel 6 and
//                          checks the answer.
// Exits 0 when the exchange went as expected.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/comm/quarn_comm.h"
#include "system/comm/quarn_comm_pcie.h"

namespace {

constexpr uint32_t kService = 10;
constexpr size_t kPayloadSize = 100000;

bool WaitFor(const std::atomic<bool>& done) {
  for (int i = 0; i < 20000 && !done.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done.load();
}

class Echo : public quarn::MessageHandler {
 public:
  void HandleMessage(std::unique_ptr<quarn::Message>* holder, quarn::Comm* comm) override {
    const quarn::Message& m = **holder;
    std::vector<uint8_t> bytes(m.GetPayloadSize());
    auto in = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 0);
    if (bytes.empty() || comm->ReceivePayload(m, in.get()) != 0) {
      fprintf(stderr, "peer: no payload\n");
    }
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(b + 1);
    std::string body =
        "echo:" + std::string(static_cast<const char*>(m.GetBody()), m.GetBodySize());
    auto out = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 5);
    ok = comm->Send(6, body.data(), body.size(), out.get()) == 0;
    done = true;
  }
  std::atomic<bool> done{false};
  bool ok = false;
};

class Check : public quarn::MessageHandler {
 public:
  void HandleMessage(std::unique_ptr<quarn::Message>* holder, quarn::Comm* comm) override {
    const quarn::Message& m = **holder;
    std::string body(static_cast<const char*>(m.GetBody()), m.GetBodySize());
    std::vector<uint8_t> bytes(m.GetPayloadSize());
    auto in = quarn::HardwareBuffer::Create(bytes.data(), bytes.size() ? bytes.size() : 1, 0);
    bool payload_ok = bytes.size() == kPayloadSize && comm->ReceivePayload(m, in.get()) == 0;
    for (size_t i = 0; payload_ok && i < bytes.size(); ++i) {
      payload_ok = bytes[i] == static_cast<uint8_t>(i * 13 + 1);
    }
    ok = body == "echo:request" && m.GetPayloadId() == 5 && payload_ok;
    if (!ok) fprintf(stderr, "peer: unexpected answer '%s'\n", body.c_str());
    done = true;
  }
  std::atomic<bool> done{false};
  bool ok = false;
};

int Server() {
  auto comm = quarn::Comm::Create(quarn::kQuarnServer);
  Echo echo;
  comm->RegisterHandler(6, &echo);
  if (comm->Open(kService) != 0 || comm->StartReceiving() != 0) return 2;
  // Tell the parent the service is up.
  printf("ready\n");
  fflush(stdout);
  bool answered = WaitFor(echo.done) && echo.ok;
  comm->Close();
  return answered ? 0 : 1;
}

int Client() {
  auto comm = quarn::Comm::Create(quarn::kQuarnClient);
  Check check;
  comm->RegisterHandler(6, &check);
  if (comm->Open(kService, 0) != 0 || comm->StartReceiving() != 0) return 2;
  std::vector<uint8_t> bytes(kPayloadSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  auto payload = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 1);
  if (comm->Send(6, "request", 7, payload.get()) != 0) return 3;
  bool checked = WaitFor(check.done) && check.ok;
  comm->Close();
  return checked ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "server") == 0) return Server();
  if (argc == 2 && strcmp(argv[1], "client") == 0) return Client();
  fprintf(stderr, "usage: comm_link_peer server|client\n");
  return 64;
}
