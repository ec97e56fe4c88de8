// Small compiled models with outputs known by construction, for the tests of
// the loader and the sequence-model clients. Each keeps its weights in a blob
// of the compiled-model format (64-byte header: name + "_model", data size at
// byte 60), whose data region the model reads.
//
//   class (model name)                        input      output      weights
//   FakeSumConv (fake_sum_conv)               {1,8,16}   {3,1,16}    3 floats w
//   FakeSumConvQuant (fake_sum_conv_quant)    {1,8,16}   {3,1,16}    3 bytes w
//   FakeColumnConv (fake_column_conv)         {1,8,16}   {3,16,1}    3 floats w
//   FakeMatrixLstm (fake_matrix_lstm)         {6,1,1}    {5,1,1}     5x6 floats M
//   FakeMatrixLstmQuant (fake_matrix_lstm_quant) {3,1,1} {20,1,1}    20x3 bytes M
//   FakeInternalConv (fake_internal_conv)     as FakeSumConv, weights built in
//
// The convolutional fakes read 16 frames of 8 pixels; feature f of frame t is
// w[f] times the sum of the frame's pixels (eight-bit: min(255, sum * w[f] /
// 32), zero point 3, scale 0.5). The LSTM fakes apply M to each step's input
// and keep one recurrent value per item in the scratch, the running sum of
// input 0, which they add to output 0 (eight-bit: each output byte is
// (M x input + state) mod 256, zero point 10, scale 0.01).
#ifndef OCR_SCENE_SEGMENTATION_TESTING_FAKE_LINE_MODELS_H_
#define OCR_SCENE_SEGMENTATION_TESTING_FAKE_LINE_MODELS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace ocr {
namespace scene {
namespace testing {

// Registers the fakes (once per process; later calls do nothing).
void RegisterFakeLineModels();

// A blob for `model_name` with `data` as its data region.
std::string FakeBlob(const std::string& model_name, const std::string& data);
// The data region of floats or bytes.
std::string FloatData(const std::vector<float>& values);
std::string ByteData(const std::vector<uint8_t>& values);

// The batch of every convolutional fake run since the last reset, in order.
std::vector<int> FakeConvRuns();
// Number of LSTM fake runs (one per step) since the last reset.
int FakeLstmRuns();
void ResetFakeRuns();
// While set, every fake run returns false (as a model with a misaligned
// scratch or without weights does).
void FailFakeRuns(bool fail);

// Writes the default weights of every fake into `dir` as
// "<model name>_model.data".
void WriteFakeWeights(const std::string& dir);

// The default weights.
std::vector<float> FakeConvWeights();         // {1, 2, 0.5}
std::vector<uint8_t> FakeConvQuantWeights();  // {4, 2, 1}
std::vector<float> FakeLstmMatrix();          // 5 x 6, row-major
std::vector<uint8_t> FakeLstmQuantMatrix();   // 20 x 3, row-major

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_FAKE_LINE_MODELS_H_
