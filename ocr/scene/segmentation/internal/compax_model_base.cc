/*
 * Takes ownership of an external weights blob after checking it, and gates each run on those
 * weights being present. SetExternalWeights reads the header, then the bias values, and replaces
 * the held blob only once every check has passed, so a rejected blob leaves the earlier weights in
 * use and stays with the caller. ReadyToRun then depends on that stored state, and on BatchBytes
 * for the scratch size.
 */
#include "ocr/scene/segmentation/internal/compax_model_base.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "base/logging.h"

namespace ocr {
namespace scene {
namespace internal {
namespace {

constexpr size_t kHeaderSize = 64;
constexpr size_t kSignatureField = 60;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Copying the bits keeps the two's complement value: bytes FF FF FF FF give -1.
int32_t ReadLeInt32(const uint8_t* p) {
  const uint32_t u = ReadLe32(p);
  int32_t v;
  memcpy(&v, &u, sizeof(v));
  return v;
}

}  // namespace

bool BatchBytes(size_t per_item, int n, size_t* bytes) {
  if (n < 0) return false;
  // Dividing first avoids a product that has already wrapped. With a 32-bit size_t and per_item
  // 2^30 the quotient is 3, so n = 4 is refused instead of yielding 0 bytes.
  if (per_item != 0 && static_cast<size_t>(n) > std::numeric_limits<size_t>::max() / per_item) {
    return false;
  }
  *bytes = per_item * static_cast<size_t>(n);
  return true;
}

CompaxModelBase::~CompaxModelBase() { free(blob_); }

bool CompaxModelBase::SetExternalWeights(const void* blob, size_t length) {
  const char* file = model_blob_.source_file;
  using base_logging::ERROR;
  using base_logging::LogMessage;
  if (blob == nullptr) {
    LogMessage(file, __LINE__, ERROR) << "Null external weights file pointer";
    return false;
  }
  // Later steps rely on this: the header reads stay inside the blob, and length - kHeaderSize
  // cannot wrap.
  if (length < kHeaderSize) {
    LogMessage(file, __LINE__, ERROR)
        << "External weights data is too short for its header (got " << length
        << " bytes, expected at least " << kHeaderSize << ")";
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(blob);
  const std::string signature = std::string(model_blob_.model_name) + "_model";
  // The comparison includes the terminating zero when the signature is shorter than the field, so
  // a longer name with the same beginning is refused.
  if (strncmp(reinterpret_cast<const char*>(bytes), signature.c_str(), kSignatureField) != 0) {
    LogMessage(file, __LINE__, ERROR) << "External weights data does not start with the expected "
                                      << "signature: " << signature;
    return false;
  }
  const uint32_t size = ReadLe32(bytes + kSignatureField);
  if (size != model_blob_.data_size) {
    LogMessage(file, __LINE__, ERROR) << "External weights data has the wrong size "
                                      << "(got " << size << ", expected " << model_blob_.data_size << ")";
    return false;
  }
  // The size field alone would let a truncated file through, after which
  // every run would read past its end.
  if (length - kHeaderSize < size) {
    LogMessage(file, __LINE__, ERROR) << "External weights data is truncated (got " << length
                                      << " bytes, expected " << kHeaderSize + size << ")";
    return false;
  }
  const uint8_t* data = bytes + kHeaderSize;
  if (reinterpret_cast<uintptr_t>(data) % 8 != 0) {
    LogMessage(file, __LINE__, ERROR) << "external_weights_file_contents is not properly aligned. ";
    return false;
  }
  for (int t = 0; t < model_blob_.num_biases; ++t) {
    const BiasTensor& bias = model_blob_.biases[t];
    // For depth 100 the limit is 2147483647 - 6502500 = 2140981147. Being 64-bit, it also lets v
    // be compared without overflow.
    const int64_t limit = MaxBiasMagnitude(bias.depth);
    for (uint32_t i = 0; i < bias.count; ++i) {
      const int32_t v = ReadLeInt32(data + bias.offset + 4 * i);
      if (v > limit || v < -limit) {
        LogMessage(file, __LINE__, ERROR)
            << "External weights data holds a bias out of range (" << v << " at data offset "
            << bias.offset + 4 * i << ", limit " << limit << ")";
        return false;
      }
    }
  }
  // From here the model owns the blob, which must therefore come from malloc or a compatible
  // allocator.
  free(blob_);
  blob_ = const_cast<void*>(blob);
  weights_ = data;
  return true;
}

bool CompaxModelBase::ReadyToRun(const void* scratch, int batch, int positions_per_item) const {
  if (weights_ == nullptr || reinterpret_cast<uintptr_t>(scratch) % 64 != 0) return false;
  size_t bytes;
  // Only the fit matters here; the byte count itself is dropped.
  if (!BatchBytes(ScratchSizePerBatchItem(), batch, &bytes)) return false;
  // Division again avoids overflow: with 1000 positions, a batch of 2147483 passes and 2147484
  // fails.
  return batch <= std::numeric_limits<int>::max() / positions_per_item;
}

void CompaxModelBase::DieOutOfBounds() const {
  base_logging::LogMessageFatal(model_blob_.source_file, __LINE__) << "Out-of-bounds index";
  abort();  // Not reached: the fatal message aborts.
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr
