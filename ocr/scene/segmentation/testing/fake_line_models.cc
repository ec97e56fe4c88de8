/*
 * Runs small models whose outputs can be worked out by hand, and logs how often and with what
 * batch they ran. A caller registers the factories, writes the weight blobs to a directory, and a
 * model then takes over its blob and reads the weights from behind the 64-byte header. An invoke
 * checks weights and scratch alignment, logs the run, and then computes. The log and the failure
 * switch are shared by the whole process, so tests need to reset them between cases. Recurrent
 * state lives in the caller's scratch, which must therefore be the same from step to step.
 */
#include "ocr/scene/segmentation/testing/fake_line_models.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ocr/scene/segmentation/compax_model_interface.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

constexpr int kHeight = 8, kFrames = 16, kFeatures = 3;

// `mu` guards `conv` and `lstm`; `fail` is atomic, so it can be switched without the lock while
// models run on other threads.
struct Runs {
  std::mutex mu;
  std::vector<int> conv;
  int lstm = 0;
  std::atomic<bool> fail{false};
};
Runs& TheRuns() {
  static Runs* runs = new Runs;
  return *runs;
}
// The run is recorded before the failure switch is read, so a run forced to fail still appears in
// the log with its batch.
bool CountConv(int batch) {
  std::lock_guard<std::mutex> lock(TheRuns().mu);
  TheRuns().conv.push_back(batch);
  return !TheRuns().fail.load();
}
bool CountLstm() {
  std::lock_guard<std::mutex> lock(TheRuns().mu);
  ++TheRuns().lstm;
  return !TheRuns().fail.load();
}

// Packs the dimensions with the first one varying fastest. For sizes {1, 8, 16} the strides are 1,
// 1, 8 and 128, so neighbouring frames lie 8 values apart, as the invoke methods index them.
void SetDims(Dims<4>* d, int s0, int s1, int s2) {
  d->sizes[0] = s0;
  d->sizes[1] = s1;
  d->sizes[2] = s2;
  d->sizes[3] = 1;
  d->strides[0] = 1;
  d->strides[1] = s0;
  d->strides[2] = s0 * s1;
  d->strides[3] = s0 * s1 * s2;
}

// The blob handling that every fake shares.
class FakeModel : public CompaxModelInterface {
 public:
  FakeModel(const char* name, bool quantized, bool recurrent, size_t data_size)
      : name_(name), quantized_(quantized), recurrent_(recurrent), data_size_(data_size) {}
  ~FakeModel() override { free(blob_); }

  int ScratchSizePerBatchItem() const override { return 64; }
  int ScratchAlignment() const override { return 64; }
  int NumOutputs() const override { return 1; }
  void OutputDimsAt(int index, Dims<4>* dims) const override { OutputDims(dims); }
  bool IsQuantized() const override { return quantized_; }
  bool IsRecurrent() const override { return recurrent_; }
  void ResetState(void* scratch, int batch) override {
    if (recurrent_) memset(scratch, 0, static_cast<size_t>(batch) * 64);
  }
  bool UsesExternalWeights() const override { return true; }
  // Accepts a blob if signature, recorded data size and total length all agree, and then owns it.
  // The blob must come from malloc, since it is released with free. On false the caller still owns
  // it and the earlier weights stay in use. For fake_sum_conv_quant the data is 3 bytes, so the
  // length must be 67.
  bool SetExternalWeights(const void* blob, size_t length) override {
    std::string signature = name_ + "_model";
    uint32_t size = 0;
    if (blob == nullptr || length < 64) return false;
    memcpy(&size, static_cast<const uint8_t*>(blob) + 60, 4);
    if (strncmp(static_cast<const char*>(blob), signature.c_str(), 60) != 0 || size != data_size_ ||
        length != 64 + data_size_) {
      return false;
    }
    free(blob_);
    blob_ = const_cast<void*>(blob);
    return true;
  }
  std::string ModelName() const override { return name_; }

 protected:
  virtual bool HasWeights() const { return blob_ != nullptr; }
  // Asks the virtual `HasWeights` instead of testing `blob_`, so a model with built-in weights can
  // pass. The invoke methods test this first, so a run refused here is not counted.
  bool Ready(const void* scratch) const {
    return HasWeights() && reinterpret_cast<uintptr_t>(scratch) % 64 == 0;
  }
  const uint8_t* data() const { return static_cast<const uint8_t*>(blob_) + 64; }
  const float* fdata() const { return reinterpret_cast<const float*>(data()); }

 private:
  const std::string name_;
  const bool quantized_, recurrent_;
  const size_t data_size_;
  void* blob_ = nullptr;
};

// Computes weighted pixel sums per frame. `columns_` changes just the reported output shape, {3,
// 16, 1} or {3, 1, 16}; in both, frame t starts 3 * t values in, so one loop serves both.
class SumConv : public FakeModel {
 public:
  SumConv(const char* name, bool quantized, bool columns)
      : FakeModel(name, quantized, false, kFeatures * (quantized ? 1 : 4)), columns_(columns) {}
  void InputDims(Dims<4>* d) const override { SetDims(d, 1, kHeight, kFrames); }
  void OutputDims(Dims<4>* d) const override {
    if (columns_) {
      SetDims(d, kFeatures, kFrames, 1);
    } else {
      SetDims(d, kFeatures, 1, kFrames);
    }
  }
  void OutputQuantization(int32_t* zero_point, float* scale) const override {
    if (!IsQuantized()) return CompaxModelInterface::OutputQuantization(zero_point, scale);
    *zero_point = 3;
    *scale = 0.5f;
  }
  bool InvokeFloatSingle(const float* in, float* out, void* scratch, int batch) override {
    if (IsQuantized()) return CompaxModelInterface::InvokeFloatSingle(in, out, scratch, batch);
    if (!Ready(scratch) || !CountConv(batch)) return false;
    for (int b = 0; b < batch; ++b) {
      for (int t = 0; t < kFrames; ++t) {
        float sum = 0;
        for (int r = 0; r < kHeight; ++r) sum += in[(b * kFrames + t) * kHeight + r];
        for (int f = 0; f < kFeatures; ++f) {
          out[(b * kFrames + t) * kFeatures + f] = Weight(f) * sum;
        }
      }
    }
    return true;
  }
  bool InvokeFloat(const float* in, float* const* outs, void* scratch, int batch) override {
    return InvokeFloatSingle(in, outs[0], scratch, batch);
  }
  bool InvokeQuantizedSingle(const uint8_t* in, uint8_t* out, void* scratch,
                             gemmlowp::GemmContext* gemm, int batch) override {
    if (!IsQuantized()) {
      return CompaxModelInterface::InvokeQuantizedSingle(in, out, scratch, gemm, batch);
    }
    if (!Ready(scratch) || !CountConv(batch)) return false;
    for (int b = 0; b < batch; ++b) {
      for (int t = 0; t < kFrames; ++t) {
        int sum = 0;
        for (int r = 0; r < kHeight; ++r) sum += in[(b * kFrames + t) * kHeight + r];
        for (int f = 0; f < kFeatures; ++f) {
          // The division truncates: a sum of 100 with weight 2 gives 200 / 32 = 6. The largest sum
          // is 8 * 255 = 2040, which at weight 4 gives exactly 255, so the default weights do not
          // need the clamp; a weight of 5 would, at 318.
          out[(b * kFrames + t) * kFeatures + f] =
              static_cast<uint8_t>(std::min(255, sum * data()[f] / 32));
        }
      }
    }
    return true;
  }
  bool InvokeQuantized(const uint8_t* in, uint8_t* const* outs, void* scratch,
                       gemmlowp::GemmContext* gemm, int batch) override {
    return InvokeQuantizedSingle(in, outs[0], scratch, gemm, batch);
  }

 protected:
  virtual float Weight(int f) const { return fdata()[f]; }

 private:
  const bool columns_;
};

// A model whose weights are part of the library: the loader touches no file.
class InternalConv : public SumConv {
 public:
  InternalConv() : SumConv("fake_internal_conv", false, false) {}
  bool UsesExternalWeights() const override { return false; }

 protected:
  // No blob is needed here, and the base class's null test would refuse the run without one.
  bool HasWeights() const override { return true; }
  float Weight(int f) const override { return FakeConvWeights()[f]; }
};

// Multiplies each input by a fixed matrix and carries one number per item between calls, at the
// start of that item's 64-byte scratch slot. One call is one time step. The scratch must be
// cleared with `ResetState` before a sequence and left untouched until it ends. The data size is
// outputs * inputs * element size: 120 bytes for floats, 60 for the eight-bit form.
class MatrixLstm : public FakeModel {
 public:
  MatrixLstm(const char* name, bool quantized)
      : FakeModel(name, quantized, true, quantized ? 20 * 3 : 5 * 6 * 4),
        inputs_(quantized ? 3 : 6),
        outputs_(quantized ? 20 : 5) {}
  void InputDims(Dims<4>* d) const override { SetDims(d, inputs_, 1, 1); }
  void OutputDims(Dims<4>* d) const override { SetDims(d, outputs_, 1, 1); }
  void OutputQuantization(int32_t* zero_point, float* scale) const override {
    if (!IsQuantized()) return CompaxModelInterface::OutputQuantization(zero_point, scale);
    *zero_point = 10;
    *scale = 0.01f;
  }
  bool InvokeFloatSingle(const float* in, float* out, void* scratch, int batch) override {
    if (IsQuantized()) return CompaxModelInterface::InvokeFloatSingle(in, out, scratch, batch);
    if (!Ready(scratch) || !CountLstm()) return false;
    for (int b = 0; b < batch; ++b) {
      float* state = reinterpret_cast<float*>(static_cast<uint8_t*>(scratch) + 64 * b);
      const float* x = in + b * inputs_;
      for (int c = 0; c < outputs_; ++c) {
        float sum = 0;
        for (int k = 0; k < inputs_; ++k) sum += fdata()[c * inputs_ + k] * x[k];
        // The state is read here and updated after the loop, so a step's output reflects the first
        // inputs of earlier steps but not its own. With x[0] of 1, 2, 3 after a reset, output 0
        // gains 0, 1 and 3.
        out[b * outputs_ + c] = sum + (c == 0 ? *state : 0.0f);
      }
      *state += x[0];
    }
    return true;
  }
  bool InvokeFloat(const float* in, float* const* outs, void* scratch, int batch) override {
    return InvokeFloatSingle(in, outs[0], scratch, batch);
  }
  bool InvokeQuantizedSingle(const uint8_t* in, uint8_t* out, void* scratch,
                             gemmlowp::GemmContext* gemm, int batch) override {
    if (!IsQuantized()) {
      return CompaxModelInterface::InvokeQuantizedSingle(in, out, scratch, gemm, batch);
    }
    if (!Ready(scratch) || !CountLstm()) return false;
    for (int b = 0; b < batch; ++b) {
      uint32_t* state = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(scratch) + 64 * b);
      const uint8_t* x = in + b * inputs_;
      for (int c = 0; c < outputs_; ++c) {
        // Unlike in the float form, the state enters each output. Unsigned wraparound keeps the
        // result right modulo 256 however long the sequence; a sum of 300 is stored as 44.
        uint32_t sum = *state;
        for (int k = 0; k < inputs_; ++k) sum += data()[c * inputs_ + k] * x[k];
        out[b * outputs_ + c] = static_cast<uint8_t>(sum & 0xFF);
      }
      *state += x[0];
    }
    return true;
  }
  bool InvokeQuantized(const uint8_t* in, uint8_t* const* outs, void* scratch,
                       gemmlowp::GemmContext* gemm, int batch) override {
    return InvokeQuantizedSingle(in, outs[0], scratch, gemm, batch);
  }

 private:
  const int inputs_, outputs_;
};

// Plain functions, because the registration table holds function pointers without arguments. Where
// weights are external, the name must match the one in `WriteFakeWeights`, or the blob's signature
// is refused.
CompaxModelInterface* NewSumConv() { return new SumConv("fake_sum_conv", false, false); }
CompaxModelInterface* NewSumConvQuant() { return new SumConv("fake_sum_conv_quant", true, false); }
CompaxModelInterface* NewColumnConv() { return new SumConv("fake_column_conv", false, true); }
CompaxModelInterface* NewMatrixLstm() { return new MatrixLstm("fake_matrix_lstm", false); }
CompaxModelInterface* NewMatrixLstmQuant() {
  return new MatrixLstm("fake_matrix_lstm_quant", true);
}
CompaxModelInterface* NewInternalConv() { return new InternalConv; }

}  // namespace

void RegisterFakeLineModels() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Entry {
      const char* name;
      CompaxModelInterface* (*factory)();
    };
    static const Entry entries[] = {
        {"FakeSumConv", NewSumConv},
        {"FakeSumConvQuant", NewSumConvQuant},
        {"FakeColumnConv", NewColumnConv},
        {"FakeMatrixLstm", NewMatrixLstm},
        {"FakeMatrixLstmQuant", NewMatrixLstmQuant},
        {"FakeInternalConv", NewInternalConv},
    };
    // Registered until the process ends.
    static CompaxModelRegistrar registrars[sizeof(entries) / sizeof(entries[0])];
    for (size_t i = 0; i < sizeof(entries) / sizeof(entries[0]); ++i) {
      RegisterCompaxModelClass(&registrars[i], entries[i].name, __FILE__, entries[i].factory);
    }
  });
}

std::vector<int> FakeConvRuns() {
  std::lock_guard<std::mutex> lock(TheRuns().mu);
  return TheRuns().conv;
}

int FakeLstmRuns() {
  std::lock_guard<std::mutex> lock(TheRuns().mu);
  return TheRuns().lstm;
}

// Leaves the failure switch as it is; a test that set it must clear it with `FailFakeRuns(false)`.
void ResetFakeRuns() {
  std::lock_guard<std::mutex> lock(TheRuns().mu);
  TheRuns().conv.clear();
  TheRuns().lstm = 0;
}

void FailFakeRuns(bool fail) { TheRuns().fail.store(fail); }

std::string FakeBlob(const std::string& model_name, const std::string& data) {
  std::string blob(64, '\0');
  std::string signature = model_name + "_model";
  // Capped at 60 bytes so that a long name cannot run into the size field.
  memcpy(&blob[0], signature.data(), std::min<size_t>(signature.size(), 60));
  uint32_t size = static_cast<uint32_t>(data.size());
  memcpy(&blob[60], &size, 4);
  return blob + data;
}

std::string FloatData(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

std::string ByteData(const std::vector<uint8_t>& values) {
  return std::string(values.begin(), values.end());
}

std::vector<float> FakeConvWeights() { return {1.0f, 2.0f, 0.5f}; }
std::vector<uint8_t> FakeConvQuantWeights() { return {4, 2, 1}; }

std::vector<float> FakeLstmMatrix() {
  std::vector<float> m(5 * 6);
  for (int c = 0; c < 5; ++c) {
    for (int k = 0; k < 6; ++k) {
      // Entries are multiples of 0.25, which floats hold exactly. Row 4, column 5 is 0.25 * 5 * 3
      // - 1 = 2.75. Subtracting 1 in the last three columns keeps them from repeating the first
      // three.
      m[c * 6 + k] = 0.25f * static_cast<float>((c + 1) * (k % 3 + 1)) - (k >= 3 ? 1.0f : 0.0f);
    }
  }
  return m;
}

std::vector<uint8_t> FakeLstmQuantMatrix() {
  std::vector<uint8_t> m(20 * 3);
  for (int c = 0; c < 20; ++c) {
    // Entries stay within 0 to 10: row 0 is 1, 4, 7 and row 1 is 8, 0, 3.
    for (int k = 0; k < 3; ++k) m[c * 3 + k] = static_cast<uint8_t>((c * 7 + k * 3 + 1) % 11);
  }
  return m;
}

// The internal model has no entry, since it reads no blob. A failed write aborts the process.
void WriteFakeWeights(const std::string& dir) {
  struct File {
    const char* model;
    std::string data;
  };
  const File files[] = {
      {"fake_sum_conv", FloatData(FakeConvWeights())},
      {"fake_sum_conv_quant", ByteData(FakeConvQuantWeights())},
      {"fake_column_conv", FloatData(FakeConvWeights())},
      {"fake_matrix_lstm", FloatData(FakeLstmMatrix())},
      {"fake_matrix_lstm_quant", ByteData(FakeLstmQuantMatrix())},
  };
  for (const File& f : files) {
    CHECK(file::SetContents(file::JoinPath(dir, std::string(f.model) + "_model.data"),
                            FakeBlob(f.model, f.data), file::Defaults())
              .ok());
  }
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
