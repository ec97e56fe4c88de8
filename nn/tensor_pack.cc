#include "nn/tensor_pack.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "base/logging.h"

namespace norvane {
namespace tessel {
namespace {

// Fixed fields are read byte by byte: records need not be aligned, and the
// file is little-endian whatever the host.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t ReadU64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadU32(p)) | static_cast<uint64_t>(ReadU32(p + 4)) << 32;
}

// A file that ends before the records do fails the same end-of-file check as
// one with bytes left over (the offsets do not meet the file length); this
// says which read ran past the end.
std::string PastTheEnd(uint64_t offset, uint64_t length, const char* what) {
  return "(" + std::string(what) + " at offset " + std::to_string(offset) +
         " runs past the end of the file, " + std::to_string(length) + " bytes)";
}

}  // namespace

TensorPack::TensorPack(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  CHECK(fd_ != -1) << path;
  struct stat sb;
  CHECK(fstat(fd_, &sb) != -1);
  CHECK(sb.st_size >= 0 && static_cast<uint64_t>(sb.st_size) <= SIZE_MAX)
      << "Tensor pack too large to map: " << path;
  length_ = static_cast<size_t>(sb.st_size);
  mmapped_array_ = mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd_, 0);
  CHECK(mmapped_array_ != (reinterpret_cast<void*>(-1))) << path;
  CHECK(madvise(mmapped_array_, length_, 1) == 0);
  const uint8_t* base = static_cast<const uint8_t*>(mmapped_array_);
  CHECK_AS((reinterpret_cast<uintptr_t>(base) & 0xf) == 0,
           "reinterpret_cast<uintptr_t>(p) & 0xf == 0");

  const uint64_t length = length_;
  CHECK_AS(length >= kTensorPackHeaderSize, "p == mmapped_array_ + length_")
      << PastTheEnd(0, length, "the pack header");
  const uint64_t magic_number = ReadU64(base);
  CHECK(magic_number == kTensorPackHeaderMagic)
      << "Magic number incorrect. Are you reading & writing between "
      << "architectures with different endianness?";
  const uint32_t count = ReadU32(base + 8);

  uint64_t p = kTensorPackHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // Every size is compared with what is left of the file before it is used,
    // in 64-bit arithmetic, so no field can move a read past the mapping.
    CHECK_AS(length - p >= kTensorRecordHeaderSize, "p == mmapped_array_ + length_")
        << PastTheEnd(p, length, "a record header");
    const uint8_t* record = base + p;
    {
      const uint32_t magic_number = ReadU32(record);
      CHECK(magic_number == kTensorHeaderMagic) << "in the record at offset " << p;
    }
    const uint32_t name_length = ReadU32(record + 4);
    const uint32_t data_length = ReadU32(record + 8);
    int32_t dims[4];
    for (int d = 0; d < 4; ++d) dims[d] = static_cast<int32_t>(ReadU32(record + 12 + 4 * d));

    const uint64_t name_start = p + kTensorRecordHeaderSize;
    CHECK_AS(length - name_start >= name_length, "p == mmapped_array_ + length_")
        << PastTheEnd(name_start, length, "a tensor name");
    std::string name(reinterpret_cast<const char*>(base + name_start), name_length);
    const uint64_t name_end = name_start + name_length;
    const uint64_t data_start =
        (name_end + kTensorDataAlignment - 1) / kTensorDataAlignment * kTensorDataAlignment;
    CHECK_AS(data_start <= length && length - data_start >= data_length,
             "p == mmapped_array_ + length_")
        << PastTheEnd(data_start, length, "tensor data");
    // A shape larger than its data would let readers run past the record.
    // A zero anywhere makes the tensor empty, whatever the dimensions before
    // it: the product stops early only when no dimension is zero.
    uint64_t elements = 1;
    for (int d = 0; d < 4; ++d) {
      CHECK_GE(dims[d], 0) << "Tensor " << name << " has a negative dimension";
      if (dims[d] == 0) elements = 0;
    }
    for (int d = 0; d < 4 && elements != 0; ++d) {
      elements *= static_cast<uint64_t>(dims[d]);
      if (elements > data_length) break;  // also keeps the product from overflowing
    }
    CHECK(data_length % sizeof(float) == 0 && elements == data_length / sizeof(float))
        << "Tensor " << name << " of shape " << dims[0] << "x" << dims[1] << "x" << dims[2] << "x"
        << dims[3] << " does not match its " << data_length << " data bytes";

    float* data = reinterpret_cast<float*>(const_cast<uint8_t*>(base + data_start));
    auto tensor = Tensor<float>::Borrow(dims[0], dims[1], dims[2], dims[3], data);
    tensors_.emplace(std::move(name), std::move(tensor));  // the first of a name stays
    p = data_start + data_length;
  }
  CHECK_AS(p == length, "p == mmapped_array_ + length_")
      << "(" << length - p << " bytes after the last record)";
}

TensorPack::~TensorPack() {
  const int errc = munmap(mmapped_array_, length_);
  CHECK(errc == 0);
  mmapped_array_ = nullptr;
  length_ = 0;
  CHECK(close(fd_) == 0);
  fd_ = 0;
  tensors_.clear();
}

std::vector<std::string> TensorPack::Names() const {
  std::vector<std::string> names;
  names.reserve(tensors_.size());
  for (const auto& it : tensors_) names.push_back(it.first);
  return names;
}

const Tensor<float>* TensorPack::Get(const std::string& name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : it->second.get();
}

void TensorPack::Release() const { CHECK(madvise(mmapped_array_, length_, 4) == 0); }

}  // namespace tessel
}  // namespace norvane
