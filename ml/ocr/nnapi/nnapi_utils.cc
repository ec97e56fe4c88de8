/*
 * Decides whether the device model is on a configured list, builds operand types for the
 * neural-network API, and compiles models through it. The system libraries are opened at run time,
 * so a device without them yields null pointers and messages instead of a load failure. Library
 * handles, the property reader and the model list are function-local statics, set up once on first
 * use and kept for the life of the process.
 */
#include "ml/ocr/nnapi/nnapi_utils.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "platform/nnapi/system_properties.h"

namespace mosaro_nn {
namespace {

using PropertyGetFunction = decltype(&__system_property_get);

// The lookup runs once and its outcome is kept, a null for failure included, so a failed lookup is
// not retried.
PropertyGetFunction PropertyReader() {
  static const PropertyGetFunction function = []() -> PropertyGetFunction {
    void* lib = dlopen("libc.so", RTLD_LAZY | RTLD_GLOBAL);
    if (lib == nullptr) return nullptr;
    auto f = reinterpret_cast<PropertyGetFunction>(dlsym(lib, "__system_property_get"));
    // The C library stays loaded, so the address outlives the handle.
    dlclose(lib);
    return f;
  }();
  return function;
}

// The variable is read on the first call only, and later changes to it have no effect. "A,,B"
// gives two models; an unset variable gives none, so no device is supported. The vector is never
// freed, which keeps the reference valid during process exit.
const std::vector<std::string>& SupportedModels() {
  static const std::vector<std::string>* models = [] {
    const char* list = getenv("CALYRA_NNAPI_SUPPORTED_MODELS");
    return new std::vector<std::string>(
        absl::StrSplit(list != nullptr ? list : "", ',', absl::SkipEmpty()));
  }();
  return *models;
}

// The handle is never closed, so addresses resolved from it stay valid. A failed open is
// remembered and reported once.
void* NnApiLibrary() {
  static void* const library = [] {
    void* lib = dlopen("libneuralnetworks.so", RTLD_LAZY);
    if (lib == nullptr) {
      fprintf(stderr, "nnapi error: unable to open library %s\n", "libneuralnetworks.so");
    }
    return lib;
  }();
  return library;
}

ANeuralNetworksOperandType Scalar(int32_t type) {
  ANeuralNetworksOperandType t;
  t.type = type;
  t.dimensionCount = 0;
  t.dimensions = nullptr;
  t.scale = 0.0f;
  t.zeroPoint = 0;
  return t;
}

}  // namespace

bool IsSupportedDevice() {
  PropertyGetFunction get = PropertyReader();
  if (get == nullptr) return false;
  char model[PROP_VALUE_MAX];
  memset(model, 0, sizeof(model));
  // The getter returns the value's length, so a missing or empty property ends here.
  if (get("ro.product.model", model) < 1) return false;
  model[PROP_VALUE_MAX - 1] = '\0';
  for (const std::string& supported : SupportedModels()) {
    if (supported == model) return true;
  }
  return false;
}

int CheckNnApiResult(int code) {
  if (code != ANEURALNETWORKS_NO_ERROR) LOG(ERROR) << "NN API fail, error code " << code;
  return code;
}

ANeuralNetworksOperandType MakeInt32ScalarOperandType() { return Scalar(ANEURALNETWORKS_INT32); }

ANeuralNetworksOperandType MakeOemScalarOperandType() { return Scalar(ANEURALNETWORKS_OEM_SCALAR); }

// The result points into `dims` without copying it. The vector must outlive the type and must not
// be resized meanwhile; a temporary would leave it dangling.
ANeuralNetworksOperandType MakeOemByteTensorOperandType(const std::vector<uint32_t>& dims) {
  ANeuralNetworksOperandType t = Scalar(ANEURALNETWORKS_TENSOR_OEM_BYTE);
  t.dimensionCount = static_cast<uint32_t>(dims.size());
  t.dimensions = dims.data();
  return t;
}

void MakeWeightOperandTypes(const std::vector<mosaro::AndroidHardwareBuffer*>& buffers,
                            std::vector<uint32_t>* sizes,
                            std::vector<ANeuralNetworksOperandType>* types) {
  // Both vectors get their final size before the loop because each type keeps a pointer into
  // `sizes`. Buffers of 64 and 128 bytes give sizes {64, 128} and two one-dimensional types
  // pointing at those elements. Growing `sizes` later could move them and invalidate the types.
  sizes->resize(buffers.size());
  types->resize(buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    (*sizes)[i] = buffers[i]->GetSize();
    ANeuralNetworksOperandType t = Scalar(ANEURALNETWORKS_TENSOR_OEM_BYTE);
    t.dimensionCount = 1;
    t.dimensions = &(*sizes)[i];
    (*types)[i] = t;
  }
}

// The steps must run in this order, and the first failure returns its code. If the model cannot be
// finished, `compilation` is left untouched; if only the last step fails, it already holds the
// created object, which the caller must still free.
int FinishAndCompile(ANeuralNetworksModel* model, ANeuralNetworksCompilation** compilation) {
  int status = TracedStep("NNModel_finish", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksModel_finish(model));
  });
  if (status != 0) return status;
  status = TracedStep("NNCompilation_create", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksCompilation_create(model, compilation));
  });
  if (status != 0) return status;
  return TracedStep("NNCompilation_finish", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksCompilation_finish(*compilation));
  });
}

namespace internal {

void* ResolveNnApiEntry(const char* name) {
  void* lib = NnApiLibrary();
  // dlsym must not see a null handle, which on some platforms means a search of all loaded
  // libraries.
  void* address = lib != nullptr ? dlsym(lib, name) : nullptr;
  if (address == nullptr) fprintf(stderr, "nnapi error: unable to open function %s\n", name);
  return address;
}

}  // namespace internal

namespace nnapi {

// Defines an object with the same name as the C function. The leading :: makes decltype take the
// global function's type, and as decltype evaluates nothing, no link-time reference to the library
// arises.
#define CALYRA_NNAPI_DEFINE_ENTRY(name) const internal::NnApiEntry<decltype(&::name)> name(#name);
CALYRA_NNAPI_ENTRIES(CALYRA_NNAPI_DEFINE_ENTRY)
#undef CALYRA_NNAPI_DEFINE_ENTRY

}  // namespace nnapi
}  // namespace mosaro_nn
