// Writes the seed corpora of the end point's fuzz targets into a directory:
//   end_point_fuzz_seeds link|halide_buffer OUT_DIR
// link: the DMA service's requests in the link fuzzer's framing;
// halide_buffer: HalideBuffer messages of a few real buffers.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/dma_buffer_proto_conversion.h"

namespace {

// The stream is a temporary, so the file is flushed and closed before this returns. Binary mode
// keeps the serialised bytes untranslated.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Channel, payload flag, body length, body, payload.
std::string Frame(int channel, const google::protobuf::MessageLite& body,
                  const std::string& payload = "") {
  std::string b = body.SerializeAsString();
  std::string out;
  out.push_back(static_cast<char>(channel));
  out.push_back(payload.empty() ? 0 : 1);
  // The length takes a single byte, so a seed's body must stay below 256 bytes for the fuzzer to
  // split body and payload at the right place.
  out.push_back(static_cast<char>(b.size()));
  return out + b + payload;
}

void LinkSeeds(const std::string& dir) {
  mosaro::CreateDmaBufferRequest create;
  create.set_size_bytes(4096);
  Write(dir + "/create", Frame(0, create));
  // The message still holds its size of 4096, so the second seed is the same request plus the path
  // [1].
  create.add_buffer_id_path(1);
  Write(dir + "/create_in_slot", Frame(0, create));
  mosaro::LockDmaBufferRequest lock;
  lock.set_buffer_handle(0x1000);
  Write(dir + "/lock", Frame(1, lock));
  mosaro::UnlockDmaBufferRequest unlock;
  unlock.set_buffer_handle(0x1000);
  Write(dir + "/unlock_with_payload", Frame(2, unlock, std::string(64, '\x5a')));
  mosaro::FreeDmaBufferRequest free_request;
  free_request.set_buffer_handle(0x1000);
  Write(dir + "/free", Frame(3, free_request));
  mosaro::ReleaseDmaBufferRequest release;
  release.set_buffer_handle(0x1000);
  Write(dir + "/release", Frame(4, release));
  // An empty request serialises to no bytes, so this seed is just 5, 0, 0, the shortest input that
  // the link fuzzer does not skip.
  Write(dir + "/stats", Frame(5, mosaro::AllocatedMemoryStatsRequest()));
}

// Each dimension reads min, extent, stride, flags. In f32_crop the last element lies at 2*1 + 1*8
// = 10, so the memory covers 11 elements although only 6 belong to the shape. The scalar has no
// dimensions at all.
void HalideBufferSeeds(const std::string& dir) {
  struct Shape {
    const char* name;
    halide_type_t type;
    std::vector<halide_dimension_t> dims;
  } shapes[] = {
      {"u8_planar", halide_type_t(halide_type_uint, 8), {{0, 4, 1, 0}, {0, 3, 4, 0}, {0, 2, 12, 0}}},
      {"u16_interleaved", halide_type_t(halide_type_uint, 16), {{0, 5, 3, 0}, {0, 2, 15, 0}, {0, 3, 1, 0}}},
      {"f32_crop", halide_type_t(halide_type_float, 32), {{2, 3, 1, 0}, {1, 2, 8, 0}}},
      {"scalar", halide_type_t(halide_type_int, 32), {}},
  };
  for (const Shape& s : shapes) {
    halide_buffer_t buffer{};
    buffer.type = s.type;
    buffer.dimensions = static_cast<int32_t>(s.dims.size());
    // The shape is const while the buffer takes a mutable dim pointer, hence the copy, which must
    // outlive both conversions below.
    std::vector<halide_dimension_t> dims = s.dims;
    buffer.dim = dims.data();
    // Type and dimensions must be set by now, since the host memory is sized from them.
    uint64_t span = mosaro::DmaBufferSpanBytes(buffer);
    std::vector<uint8_t> host(span);
    for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(i * 7);
    buffer.host = host.data();
    mosaro::HalideBuffer message;
    mosaro::HalideBufferToProto(buffer, &message, false);
    Write(dir + "/" + s.name, message.SerializeAsString());
    mosaro::HalideBufferToProto(buffer, &message, true);
    Write(dir + "/" + s.name + "_shape_only", message.SerializeAsString());
  }
}

}  // namespace

// Exits with 2 on a wrong argument count or an unknown kind. OUT_DIR must already exist, as
// nothing here creates it.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s link|halide_buffer OUT_DIR\n", argv[0]);
    return 2;
  }
  std::string kind = argv[1];
  if (kind == "link") {
    LinkSeeds(argv[2]);
  } else if (kind == "halide_buffer") {
    HalideBufferSeeds(argv[2]);
  } else {
    return 2;
  }
  return 0;
}
