#include "ocr/scene/segmentation/compax_model_interface.h"

#include <stdlib.h>
#include <string.h>

#include <set>

#include "ocr/scene/segmentation/half_float.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

// Registration runs in static initialisers, one at a time, before any lookup;
// the set is never destroyed so that late exit handlers may still use it.
std::set<std::string>& ClassNames() {
  static std::set<std::string>* const names = new std::set<std::string>;
  return *names;
}

}  // namespace

CompaxModelRegistrar::~CompaxModelRegistrar() {
  if (registrant_.has_value()) {
    registrant_.reset();
    ClassNames().erase(class_name_);
  }
}

void RegisterCompaxModelClass(CompaxModelRegistrar* registrar, const char* class_name,
                              const char* header_path, CompaxModelInterface* (*factory)()) {
  registrar->class_name_ = class_name;
  registrar->registrant_.emplace(registrar->class_name_, header_path, factory);
  ClassNames().insert(registrar->class_name_);
}

namespace {

constexpr size_t kHeaderBytes = 64;

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// `bytes` bytes at `alignment` (a power of two), rounded up for
// aligned_alloc; null when the allocation fails.
Buffer AlignedBuffer(size_t bytes, int alignment) {
  size_t align = alignment >= static_cast<int>(sizeof(void*)) ? alignment : sizeof(void*);
  size_t rounded = (bytes + align - 1) / align * align;
  if (rounded == 0) rounded = align;
  return Buffer(static_cast<uint8_t*>(aligned_alloc(align, rounded)));
}

// The data size L of a blob header: bytes 60-63, little-endian, signed.
int32_t HeaderDataSize(const std::string& file) {
  const auto* b = reinterpret_cast<const unsigned char*>(file.data()) + 60;
  uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  int32_t l;
  memcpy(&l, &v, sizeof(l));
  return l;
}

// Whether a weights file has the size its header gives: 64 + L for a
// single-precision file, 64 + L/2 for a half-precision one, whose L must also
// be a whole number of floats. A file shorter than the header, or with a
// negative L, never has (L is read signed, so a crafted L could otherwise
// match a short file and make the copy overrun the buffer).
bool SizeMatches(const std::string& file, bool half) {
  int64_t expected = kHeaderBytes;
  bool valid = false;
  if (file.size() >= kHeaderBytes) {
    int32_t l = HeaderDataSize(file);
    expected += half ? l / 2 : l;
    valid = l >= 0 && (!half || l % 4 == 0) && expected == static_cast<int64_t>(file.size());
  }
  if (!valid) LOG(ERROR) << "Wrong size, got " << file.size() << " expected " << expected;
  return valid;
}

// Offers `buffer` of `length` bytes to the model; on success the model owns
// it and the buffer is released here.
bool OfferWeights(CompaxModelInterface* model, Buffer* buffer, size_t length) {
  if (!model->SetExternalWeights(buffer->get(), length)) return false;
  (void)buffer->release();
  return true;
}

}  // namespace

std::unique_ptr<CompaxModelInterface> CreateCompaxModel(const std::string& model_name,
                                                        const std::string& data_dir) {
  if (!CompaxModelRegistry::IsValidName(model_name)) {
    LOG(ERROR) << model_name;
    return nullptr;
  }
  std::unique_ptr<CompaxModelInterface> model(
      CompaxModelRegistry::FindOrDie(model_name).factory->Run());
  CHECK(model != nullptr);
  if (!model->UsesExternalWeights()) return model;

  const std::string stem = file::JoinPath(data_dir, model->ModelName() + "_model.data");
  // Halves widen to floats, so the half-precision file serves float models
  // only: an eight-bit model would take its bytes as weights.
  if (!model->IsQuantized()) {
    const std::string path = stem + "_fp16";
    std::string file;
    if (file::GetContents(path, &file, file::Defaults()).ok()) {
      if (!SizeMatches(file, true)) return nullptr;
      const size_t length = kHeaderBytes + static_cast<size_t>(HeaderDataSize(file));
      Buffer buffer = AlignedBuffer(length, model->ScratchAlignment());
      if (buffer == nullptr) {
        LOG(ERROR) << "Failed loading weights from " << path;
        return nullptr;
      }
      memcpy(buffer.get(), file.data(), kHeaderBytes);
      const auto* halves = reinterpret_cast<const unsigned char*>(file.data()) + kHeaderBytes;
      uint8_t* out = buffer.get() + kHeaderBytes;
      for (size_t i = 0; i < (length - kHeaderBytes) / 4; ++i) {
        uint16_t h = static_cast<uint16_t>(halves[2 * i] | halves[2 * i + 1] << 8);
        uint32_t bits = HalfToFloatBits(h);
        memcpy(out + 4 * i, &bits, 4);
      }
      LOG(INFO) << "Loaded fp16 weights from " << path;
      if (OfferWeights(model.get(), &buffer, length)) return model;
    }
  }

  std::string file;
  if (!file::GetContents(stem, &file, file::Defaults()).ok()) {
    LOG(ERROR) << "Failed loading weights from " << stem;
    return nullptr;
  }
  if (!SizeMatches(file, false)) return nullptr;
  Buffer buffer = AlignedBuffer(file.size(), model->ScratchAlignment());
  if (buffer == nullptr) {
    LOG(ERROR) << "Failed loading weights from " << stem;
    return nullptr;
  }
  memcpy(buffer.get(), file.data(), file.size());
  LOG(INFO) << "Loaded weights from " << stem;
  if (OfferWeights(model.get(), &buffer, file.size())) return model;
  LOG(ERROR) << "Failed setting weights from external weights source.";
  return nullptr;
}

std::vector<std::string> RegisteredCompaxModelClasses() {
  return std::vector<std::string>(ClassNames().begin(), ClassNames().end());
}

}  // namespace scene
}  // namespace ocr
