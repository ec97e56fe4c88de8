/*
 * Runs one batch of line images on the co-processor and turns its fixed-size records into the
 * float rows the base class reads. The constructor is a chain of early returns that sets ready_ at
 * its very end, so a client that stopped halfway must not be given to RunBatch. RunBatch writes
 * the pixels as bytes, executes synchronously, then decodes the output step by step with the
 * shapes and quantisation of the compiled models. When an allocation, a lock or the execution
 * fails it adds nothing to outputs, and the caller takes that as the failure.
 */
#include "ocr/scene/segmentation/mosaro_lstm_client.h"

#include <string.h>

#include "base/logging.h"
#include "ocr/scene/segmentation/compax_lstm_client.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/timer/cycle_timer.h"
#include "util/tracing/tracewell.h"

namespace ocr {
namespace scene {
namespace {

constexpr int32_t kLineModelKind = 6;
constexpr int32_t kModelBufferBytes = 1024;
// Hardware-buffer CPU usage: read and written rarely; written often; read
// often.
constexpr uint64_t kUsageRarely = 34;
constexpr uint64_t kUsageWriteOften = 48;
constexpr uint64_t kUsageReadOften = 3;
// Per item and step: 16 records of 4 bytes, 32 16-bit words.
constexpr int kBlockBytes = 64;
// The same 64 bytes counted in 16-bit words, the unit in which QuantizedTopKToSparse takes the
// distance between items. The two constants must change together.
constexpr int kBlockWords = 32;

}  // namespace

MosaroLstmClient::MosaroLstmClient(const TensorflowLstmClientSettings& settings)
    : TensorLstmClient(settings) {
  const std::string& dir = FLAGS_word_segmenter_data_dir;
  conv_model_ = CreateCompaxModel(settings_.conv_model_name(), dir);
  if (conv_model_ == nullptr) {
    LOG(ERROR) << "No conv model! " << settings_.conv_model_name();
    return;
  }
  if (conv_model_->IsRecurrent()) {
    LOG(ERROR) << "Bad conv model!";
    return;
  }
  lstm_model_ = CreateCompaxModel(settings_.lstm_model_name(), dir);
  if (lstm_model_ == nullptr) {
    LOG(ERROR) << "No lstm model! " << settings_.lstm_model_name();
    return;
  }
  if (!lstm_model_->IsRecurrent()) {
    LOG(ERROR) << "Bad lstm model!";
    return;
  }
  // Each step brings up to 16 records per item, decoded into one row.
  if (NumSparseOutputs() < 16 || settings_.min_char_score() <= 0) {
    LOG(ERROR) << "Mosaro recognizer needs num_sparse_outputs >= 16 and min_char_score > 0, got "
               << NumSparseOutputs() << " and " << settings_.min_char_score();
    return;
  }
  nn_api_ = mosaro_nn::OcrNNApiWrapper::Create(kLineModelKind);
  if (nn_api_ == nullptr) {
    LOG(ERROR) << "Can't create mosaro recognizer!";
    return;
  }
  model_buffer_a_ = mosaro::AndroidHardwareBuffer::Create(kModelBufferBytes, kUsageRarely);
  model_buffer_b_ = mosaro::AndroidHardwareBuffer::Create(kModelBufferBytes, kUsageRarely);
  if (model_buffer_a_ == nullptr || model_buffer_b_ == nullptr) {
    LOG(ERROR) << "Cannot prepare mosaro recognizer, no hardware buffer";
    // Drops the wrapper at once, so a client that stays not ready holds no co-processor objects. A
    // buffer that was created stays until destruction.
    nn_api_.reset();
    return;
  }
  const int error =
      nn_api_->BuildModelAndCompilation({model_buffer_a_.get(), model_buffer_b_.get()});
  if (error != 0) {
    LOG(ERROR) << "Cannot prepare mosaro recognizer, error " << error;
    nn_api_.reset();
    return;
  }
  ready_ = true;
}

MosaroLstmClient::~MosaroLstmClient() {
  // The co-processor model goes before the buffers it was built over.
  nn_api_.reset();
  model_buffer_b_.reset();
  model_buffer_a_.reset();
  lstm_model_.reset();
  conv_model_.reset();
}

void MosaroLstmClient::RunBatch(const NamedTensors& inputs,
                                const std::vector<std::string>& output_names,
                                const std::vector<std::string>& target_names,
                                std::vector<tf::Tensor>* outputs, bool* ok) {
  CHECK(ready_);
  CHECK(lstm_model_->IsQuantized());
  CHECK(conv_model_->IsQuantized());
  const tf::Tensor& input_tensor = inputs.at(0).second;
  const int batch = input_tensor.dim_size(0);
  // Each element becomes one byte, so the count is also the buffer size: 2 items of 112 x 24 take
  // 5376 bytes.
  const int32_t elements = input_tensor.NumElements();

  std::unique_ptr<mosaro::AndroidHardwareBuffer> input =
      mosaro::AndroidHardwareBuffer::Create(elements, kUsageWriteOften);
  // Returning here leaves ok as the caller set it. RunModelOnPixa starts it at true and notices
  // the failure by the empty outputs.
  if (input == nullptr) {
    LOG(ERROR) << "Cannot allocate the mosaro input buffer";
    return;
  }
  auto* in = static_cast<uint8_t*>(input->LockWithUsage(kUsageWriteOften));
  if (in == nullptr) {
    LOG(ERROR) << "Cannot lock the mosaro input buffer";
    return;
  }
  if (input_tensor.dtype() == tf::DT_FLOAT) {
    const float* values = input_tensor.data<float>();
    for (int32_t i = 0; i < elements; ++i) in[i] = PixelToByte(values[i]);
  } else {
    CHECK_EQ(input_tensor.dtype(), tf::DT_UINT8);
    CHECK(conv_model_->IsQuantized());
    memcpy(in, input_tensor.data<uint8_t>(), elements);
  }
  // CPU access has to end before ExecuteSync hands the buffer to the co-processor.
  input->Unlock();
  tracewell::RecordSample("ocrRecognitionCnnInferenceNumInferences", static_cast<float>(batch));

  Dims<4> conv_out_dims, lstm_out_dims;
  conv_model_->OutputDims(&conv_out_dims);
  CHECK_EQ(conv_out_dims.sizes[3], 1);
  // The output buffer is sized from this count before the run; the Latin models give 28.
  const int steps = conv_out_dims.sizes[2];
  lstm_model_->OutputDims(&lstm_out_dims);
  const int row = NumSparseOutputs() > 0 ? 2 * NumSparseOutputs() : 32;
  int32_t zero_point = 0;
  float scale = 0;
  lstm_model_->OutputQuantization(&zero_point, &scale);

  // One block per item and step: 2 items with 28 steps take 2 x 64 x 28 = 3584 bytes.
  std::unique_ptr<mosaro::AndroidHardwareBuffer> output =
      mosaro::AndroidHardwareBuffer::Create(batch * kBlockBytes * steps, kUsageReadOften);
  if (output == nullptr) {
    LOG(ERROR) << "Cannot allocate the mosaro output buffer";
    return;
  }
  CycleTimer timer;
  timer.Start();
  const int result = nn_api_->ExecuteSync(batch, input.get(), output.get());
  tracewell::RecordSample("ocrRecognitionMosaroExecuteElapsedTime",
                          static_cast<float>(timer.GetMs()));
  if (result != 0) {
    LOG(ERROR) << "ExecuteSync failed : " << result;
    return;
  }

  timer.Start();
  const auto* records = static_cast<const uint8_t*>(output->LockWithUsage(kUsageReadOften));
  if (records == nullptr) {
    LOG(ERROR) << "Cannot lock the mosaro output buffer";
    return;
  }
  // Time-major: item b of step t is row t * batch + b, as ComputeScores indexes two-dimensional
  // outputs.
  tf::Tensor scores(tf::DT_FLOAT, {steps * batch, row});
  for (int t = 0; t < steps; ++t) {
    CHECK(settings_.min_char_score() > 0)
        << "IPU returns data in sparse format min_char_score unset.";
    CHECK_GT(NumSparseOutputs(), 0);
    // With a batch of 2 and rows of 32 floats, step 1 reads from byte 128 and writes from float
    // 64.
    QuantizedTopKToSparse(records + static_cast<size_t>(t) * batch * kBlockBytes, kBlockWords,
                          batch, zero_point, NumSparseOutputs(),
                          scores.data<float>() + static_cast<size_t>(t) * batch * row, scale,
                          settings_.min_char_score());
  }
  // The records pointer is valid while the buffer is locked, so the unlock waits for the last
  // step.
  output->Unlock();
  outputs->push_back(scores);
  tracewell::RecordSample("ocrRecognitionMosaroDequantizeElapsedTime",
                          static_cast<float>(timer.GetMs()));
  *ok = true;
}

}  // namespace scene
}  // namespace ocr
