/*
 * Serializes named float tensors into one byte string and, on request, writes it to a file. A pack
 * opens with an 8-byte magic and the tensor count; then each tensor has a header, its name, zero
 * padding up to the data alignment, and its values. Integers and float bits go out least
 * significant byte first, whatever the host's byte order.
 */
#include "nn/toolkit/tensor_pack_writer.h"

#include <string.h>

#include <limits>

#include "nn/tensor_pack.h"
#include "util/files/file.h"

namespace norvane {
namespace tessel {
namespace {

// For example, 0x01020304 is stored as the bytes 04 03 02 01.
void PutU32(uint32_t v, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

util::Status Invalid(const std::string& message) {
  return util::Status(util::error::INVALID_ARGUMENT, message);
}

}  // namespace

// An error part-way leaves what was encoded so far in *bytes, so the content counts only when the
// status is OK.
util::Status EncodeTensorPack(const std::vector<PackTensor>& tensors, std::string* bytes) {
  bytes->clear();
  if (tensors.size() > std::numeric_limits<uint32_t>::max()) return Invalid("too many tensors");
  for (int i = 0; i < 8; ++i) {
    bytes->push_back(static_cast<char>((kTensorPackHeaderMagic >> (8 * i)) & 0xff));
  }
  PutU32(static_cast<uint32_t>(tensors.size()), bytes);
  for (const PackTensor& t : tensors) {
    uint64_t count = 1;
    for (int32_t d : {t.batch, t.height, t.width, t.depth}) {
      if (d < 0) return Invalid("negative dimension in tensor " + t.name);
      count *= static_cast<uint64_t>(d);
      // Tested after each factor: count is then below 2^30 and the next d below 2^31, so the
      // product cannot wrap 64 bits. This also refuses 65536 x 65536 x 0, though it would hold no
      // values.
      if (count > std::numeric_limits<uint32_t>::max() / sizeof(float)) {
        return Invalid("tensor " + t.name + " is too large for a pack");
      }
    }
    if (count != t.values.size()) {
      return Invalid("tensor " + t.name + " has " + std::to_string(t.values.size()) +
                     " values for " + std::to_string(count) + " elements");
    }
    if (t.name.size() > std::numeric_limits<uint32_t>::max()) return Invalid("name too long");
    // The first header starts at byte 12 and takes 28 bytes, so a one-letter name ends at 41 and
    // padding starts there. The size field covers the values alone.
    PutU32(kTensorHeaderMagic, bytes);
    PutU32(static_cast<uint32_t>(t.name.size()), bytes);
    PutU32(static_cast<uint32_t>(count * sizeof(float)), bytes);
    for (int32_t d : {t.batch, t.height, t.width, t.depth}) PutU32(static_cast<uint32_t>(d), bytes);
    bytes->append(t.name);
    while (bytes->size() % kTensorDataAlignment != 0) bytes->push_back('\0');
    for (float v : t.values) {
      uint32_t bits;
      memcpy(&bits, &v, sizeof(bits));
      PutU32(bits, bytes);
    }
  }
  return util::Status();
}

util::Status WriteTensorPack(const std::string& path, const std::vector<PackTensor>& tensors) {
  std::string bytes;
  // Encoding finishes in memory first, so invalid tensors leave the file at path untouched.
  util::Status status = EncodeTensorPack(tensors, &bytes);
  if (!status.ok()) return status;
  return file::SetContents(path, bytes, file::Defaults());
}

}  // namespace tessel
}  // namespace norvane
