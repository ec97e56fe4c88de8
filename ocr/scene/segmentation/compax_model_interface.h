// The compiled models: networks generated from trained graphs whose run is a
// fixed sequence of kernel calls, with every shape and quantisation constant in
// the code and the trained tensors in a separate weights blob.
//
// Clients never name a concrete class: they create a model by class name
// through CompaxModelRegistry (the loader does this and hands it its blob),
// then use only this interface. A model never allocates: every run works in a
// caller's scratch of ScratchSizePerBatchItem() times the batch, aligned to
// ScratchAlignment(), and a run returns false (without logging) when that
// scratch is misaligned or no weights were accepted yet.
//
// Weights blob (one file per model, "<ModelName()>_model.data"):
//   bytes 0-59   the model name followed by "_model", NUL-terminated unless it
//                fills all 60 bytes; bytes behind the NUL are not examined;
//   bytes 60-63  the data size, unsigned little-endian, equal to the model's;
//   bytes 64...  the data region: the constant tensors at fixed offsets that
//                are multiples of 64 (uint8 filters and int32 biases in
//                eight-bit models, float32 in float models).
#ifndef OCR_SCENE_SEGMENTATION_COMPAX_MODEL_INTERFACE_H_
#define OCR_SCENE_SEGMENTATION_COMPAX_MODEL_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "util/registration/registerer.h"

namespace gemmlowp {
class GemmContext;
}  // namespace gemmlowp

namespace ocr {
namespace scene {

// A tensor shape: sizes innermost first (for four dimensions: depth, width,
// height, batch) and strides in elements (1, depth, depth*width,
// depth*width*height for a dense tensor).
template <int N>
struct Dims {
  int sizes[N];
  int strides[N];
};

class CompaxModelInterface {
 public:
  virtual ~CompaxModelInterface() = default;

  // Bytes of scratch one batch item needs; a run over n items needs n times this.
  virtual int ScratchSizePerBatchItem() const = 0;
  // Required alignment of the scratch in bytes (64 for every model).
  virtual int ScratchAlignment() const = 0;
  // Number of output tensors (1 for every model).
  virtual int NumOutputs() const = 0;
  // Shape of the input for a batch of 1.
  virtual void InputDims(Dims<4>* dims) const = 0;
  // Shape of output `index` for a batch of 1; any index but 0 aborts with
  // "Out-of-bounds index".
  virtual void OutputDimsAt(int index, Dims<4>* dims) const = 0;
  virtual void OutputDims(Dims<4>* dims) const = 0;

  // Float runs over a batch: `input` holds batch times the input size
  // contiguously, output i is written to outputs[i] (batch times its size).
  // `scratch` (not owned) is ScratchSizePerBatchItem()*batch bytes at
  // ScratchAlignment(). False when the scratch is misaligned, no weights were
  // accepted, or the batch is negative or too large to address; then nothing
  // is written. Eight-bit models abort with "Not supported".
  virtual bool InvokeFloat(const float* input, float* const* outputs, void* scratch, int batch) {
    LOG(FATAL) << "Not supported";
    return false;
  }
  virtual bool InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) {
    LOG(FATAL) << "Not supported";
    return false;
  }
  // Eight-bit runs, as the float ones; `gemm` is the caller's context and is
  // used by every matrix product of the run. Float models abort with
  // "Not supported".
  virtual bool InvokeQuantized(const uint8_t* input, uint8_t* const* outputs, void* scratch,
                               gemmlowp::GemmContext* gemm, int batch) {
    LOG(FATAL) << "Not supported";
    return false;
  }
  virtual bool InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                                     gemmlowp::GemmContext* gemm, int batch) {
    LOG(FATAL) << "Not supported";
    return false;
  }

  // Float models answer zero point 0 and scale 1.0; eight-bit models abort.
  virtual void FloatQuantization(int32_t* zero_point, float* scale) const {
    LOG(FATAL) << "Not suppoted";
  }
  // Quantisation of eight-bit output `index` (real = scale * (byte - zero
  // point)); answered before any weights are loaded. Float models abort with
  // "Not supported"; an index other than 0 aborts with "Out-of-bounds index".
  virtual void OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const {
    LOG(FATAL) << "Not supported";
  }
  virtual void OutputQuantization(int32_t* zero_point, float* scale) const {
    LOG(FATAL) << "Not supported";
  }

  // True for eight-bit models.
  virtual bool IsQuantized() const = 0;
  // True for models whose recurrent state lives in the scratch between runs.
  virtual bool IsRecurrent() const = 0;
  // Initialises the recurrent state at the start of `scratch` for `batch`
  // items; does nothing in models without state.
  virtual void ResetState(void* scratch, int batch) = 0;

  // True for every model: the loader must supply a weights blob.
  virtual bool UsesExternalWeights() const = 0;
  // Checks a weights blob of `length` bytes (the whole file) and on success
  // takes ownership of it (it is released with free(), so it must come from
  // malloc or aligned_alloc) and frees the blob held before. On failure logs
  // the reason at ERROR, returns false and changes nothing: the caller keeps
  // the blob, and the model keeps (and still runs with) its earlier one.
  virtual bool SetExternalWeights(const void* blob, size_t length) = 0;

  // The model's name, from which the weights file name and the blob
  // signature are formed.
  virtual std::string ModelName() const = 0;
};

// The registry of compiled-model classes by class name. Each entry's factory
// returns a new model without weights, owned by the caller; the entry's file
// is the class's wrapper header.
using CompaxModelRegistry = registration::Registerer<CompaxModelInterface>;

// Keeps one class registered for as long as it lives (a static object of the
// defining source file): its destruction at exit removes the class again.
class CompaxModelRegistrar {
 public:
  CompaxModelRegistrar() = default;
  // Removes the class from the registry (and from RegisteredCompaxModelClasses).
  ~CompaxModelRegistrar();
  CompaxModelRegistrar(const CompaxModelRegistrar&) = delete;
  CompaxModelRegistrar& operator=(const CompaxModelRegistrar&) = delete;

 private:
  friend void RegisterCompaxModelClass(CompaxModelRegistrar*, const char*, const char*,
                                       CompaxModelInterface* (*)());
  std::string class_name_;
  std::optional<registration::Registrant<CompaxModelInterface>> registrant_;
};

// Registers `class_name` with `factory`, defined in `header_path`, for as long
// as `registrar` lives. A second registration of the name from the same header
// keeps the first factory; from another header it is fatal.
void RegisterCompaxModelClass(CompaxModelRegistrar* registrar, const char* class_name,
                              const char* header_path, CompaxModelInterface* (*factory)());

// The class names registered so far, sorted.
std::vector<std::string> RegisteredCompaxModelClasses();

// A new model of the registered class `model_name` (for example
// "CompaxLatinConv"), owned by the caller, with its weights loaded from
// `data_dir` when it keeps them outside the library: first, for float models
// only, "<ModelName()>_model.data_fp16" (the blob header followed by the
// single-precision data as half-precision values), else
// "<ModelName()>_model.data". Null, with an ERROR line, when the class is not
// registered (the line is the name alone), when a weights file is missing,
// shorter than its 64-byte header or of a size other than its header gives
// ("Wrong size, got N expected M"), or when the model refuses the blob; a
// half-precision blob that the model refuses is followed by the
// single-precision file. Every buffer allocated here and not accepted is
// freed. Safe on any thread.
std::unique_ptr<CompaxModelInterface> CreateCompaxModel(const std::string& model_name,
                                                        const std::string& data_dir);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_COMPAX_MODEL_INTERFACE_H_
