// libFuzzer entry point: one input describes a tensor pack, which is written
// as a file, opened, indexed and read through every tensor it names.
//   byte 0: 0xff: the rest is the pack file as it is (almost any change
//           stops at the pack's designed fatal checks);
//           otherwise the rest is a list of records, each a name length, four
//           dimensions (a byte each), the name and the float data (short data
//           is padded with zeros), which the harness frames as a pack with
//           its magic numbers, lengths and padding.
// Framing the records lets most inputs get past the header and record
// checks, to the indexing and the reads; nothing may be read outside the
// mapping.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "nn/tensor_pack.h"
#include "tests/fuzz/memory_file.h"

namespace {

using norvane::tessel::kTensorDataAlignment;
using norvane::tessel::kTensorHeaderMagic;
using norvane::tessel::kTensorPackHeaderMagic;

// Records and elements per record are bounded so that one input stays small.
constexpr uint32_t kMaxRecords = 64;
constexpr uint64_t kMaxElements = 1 << 16;

template <typename T>
void Append(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// False when the description asks for more than the bounds.
bool Frame(const uint8_t* data, size_t size, std::string* pack) {
  std::string records;
  uint32_t count = 0;
  size_t at = 0;
  while (at + 5 <= size && count < kMaxRecords) {
    const size_t name_length = data[at] % 32;
    int32_t dims[4];
    uint64_t elements = 1;
    for (int d = 0; d < 4; ++d) {
      dims[d] = data[at + 1 + d];
      elements *= static_cast<uint64_t>(dims[d]);
    }
    if (elements > kMaxElements) return false;
    at += 5;
    std::string name(reinterpret_cast<const char*>(data + at), std::min(name_length, size - at));
    at += name.size();
    std::string bytes(reinterpret_cast<const char*>(data + at),
                      std::min<size_t>(elements * sizeof(float), size - at));
    at += bytes.size();
    bytes.resize(elements * sizeof(float), '\0');
    Append(&records, kTensorHeaderMagic);
    Append(&records, static_cast<uint32_t>(name.size()));
    Append(&records, static_cast<uint32_t>(bytes.size()));
    for (int32_t d : dims) Append(&records, d);
    records += name;
    // The data starts at the next file offset that is a multiple of 16; the
    // records begin after the 12-byte pack header.
    while ((12 + records.size()) % kTensorDataAlignment != 0) records.push_back('\0');
    records += bytes;
    ++count;
  }
  pack->clear();
  Append(pack, kTensorPackHeaderMagic);
  Append(pack, count);
  *pack += records;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] == 0xff) {
    bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else if (!Frame(data + 1, size - 1, &bytes)) {
    return 0;
  }
  // An empty file cannot be mapped and stops at once.
  if (bytes.empty()) return 0;
  fuzzing::MemoryFile file("tensor_pack_fuzzer", reinterpret_cast<const uint8_t*>(bytes.data()),
                           bytes.size());
  if (file.path().empty()) return 0;
  norvane::tessel::TensorPack pack(file.path());
  float sum = 0;
  for (const std::string& name : pack.Names()) {
    const auto* tensor = pack.Get(name);
    for (int32_t i = 0; i < tensor->count(); ++i) sum += tensor->data()[i];
  }
  // Every value is read, not optimised away.
  volatile float sink = sum;
  (void)sink;
  return 0;
}
