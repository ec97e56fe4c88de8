// Writes the link frame fuzzer's seeds: messages as our own sender frames
// them (a protobuf body, a raw body, a payload only, a body large enough to
// travel by DMA), each with the sizes the driver would announce.
//   link_frame_fuzz_seeds OUT_DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "system/comm/quarn_comm_hardware_buffer.h"
#include "system/comm/quarn_comm_message_impl.h"
#include "system/comm/testdata/comm_test.pb.h"

namespace {

void Write(const std::string& path, const quarn::MessageImpl& message, uint8_t action) {
  const quarn::QuarnMessage& r = message.record();
  const uint32_t sizes[2] = {static_cast<uint32_t>(r.body_size), static_cast<uint32_t>(r.dma_size)};
  std::string out(reinterpret_cast<const char*>(sizes), sizeof(sizes));
  out.push_back(static_cast<char>(action));
  out.append(static_cast<const char*>(r.body), r.body_size);
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  quarn_test::Blob blob;
  blob.set_name("frame");
  blob.set_data(std::string(40, 'x'));
  std::vector<uint8_t> payload(256, 3);
  auto buffer = quarn::HardwareBuffer::Create(payload.data(), payload.size(), 9);
  Write(dir + "/proto", quarn::MessageImpl(2, blob, nullptr), 0);
  for (uint8_t action = 0; action < 5; ++action) {
    Write(dir + "/proto_payload_" + std::to_string(action), quarn::MessageImpl(3, blob, buffer.get()),
          action);
  }
  const char raw[] = "raw bytes";
  Write(dir + "/raw", quarn::MessageImpl(1, raw, sizeof(raw), nullptr), 0);
  Write(dir + "/payload_only", quarn::MessageImpl(5, buffer.get()), 0);
  // Over the inline limit: the body goes as the DMA part.
  blob.set_data(std::string(13000, 'y'));
  Write(dir + "/body_as_dma", quarn::MessageImpl(4, blob, nullptr), 0);
  return 0;
}
