/*
 * Runs a compiled detector model on a batch of tiles and returns its heat map raw or decoded into
 * boxes. The constructor loads the model and pairs up the heat-map scales and biases; RunInference
 * then checks the input against the model's size, runs it in float or quantised form, and converts
 * the result to floats. Quantised runs go through the virtual RunQuantizedInference, which can
 * call back into RunOnCpu. RunInference needs a loaded model and keeps its buffers local to the
 * call.
 */
#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "gemmlowp/public/gemmlowp.h"
#include "ocr/scene/detection/tensorflow/tensor_detector_util.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

// Memory from aligned_alloc must be released with free, not with delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

// `bytes` rounded up to the alignment (aligned_alloc wants a multiple), at
// least one alignment unit so that an empty batch still gets a buffer.
std::unique_ptr<uint8_t, FreeDeleter> AlignedBuffer(size_t bytes, size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  // For example, 100 bytes at alignment 64 become 163 / 64 * 64 = 128.
  size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded == 0) rounded = alignment;
  void* p = aligned_alloc(alignment, rounded);
  CHECK(p != nullptr);
  return std::unique_ptr<uint8_t, FreeDeleter>(static_cast<uint8_t*>(p));
}

}  // namespace

MobileDetectorClient::MobileDetectorClient(const TensorflowTextDetectorClientSettings& settings,
                                           ComputeResourceManager* resource_manager)
    : TensorDetectorClient(settings, resource_manager) {
  model_ = CreateCompaxModel(settings_.model(), detector_model_directory);
  if (model_ == nullptr) {
    LOG(ERROR) << "No model " << settings_.model();
    return;
  }
  const int num_channels =
      std::max(settings_.heatmap_input_scales_size(), settings_.heatmap_input_biases_size());
  // Each list must have one entry or as many as the longer list. An empty list beside a filled one
  // also stops here, since 0 is neither.
  CHECK(settings_.heatmap_input_scales_size() == 1 ||
        settings_.heatmap_input_scales_size() == num_channels);
  CHECK(settings_.heatmap_input_biases_size() == 1 ||
        settings_.heatmap_input_biases_size() == num_channels);
  const int s = settings_.heatmap_input_scales_size();
  const int b = settings_.heatmap_input_biases_size();
  if (s != 0 || b != 0) {
    for (int i = 0; i < num_channels; ++i) {
      // The min repeats a single entry for each channel: scales {2} with biases {1, 2, 3} give (2,
      // 1), (2, 2), (2, 3).
      scale_bias_.emplace_back(settings_.heatmap_input_scales(std::min(i, s - 1)),
                               settings_.heatmap_input_biases(std::min(i, b - 1)));
    }
  }
  if (settings_.uint8_input() && settings_.normalize_input()) {
    // Normalised samples lie in [-1, 1]; bytes cannot carry them.
    LOG(ERROR) << "Normalized input is not supported with uint8 input";
    // Leaves before initialized_ is set, although the model itself has been loaded.
    return;
  }
  initialized_ = true;
}

MobileDetectorClient::~MobileDetectorClient() = default;

bool MobileDetectorClient::RunOnCpu(const uint8_t* input, uint8_t* output, void* scratch,
                                    int32_t batch) const {
  // A context per call means that concurrent calls share no gemmlowp state.
  gemmlowp::GemmContext context;
  context.set_max_num_threads(1);
  context.set_l1_bytes_to_use(16384);
  context.set_l2_bytes_to_use(393216);
  context.set_l2_rhs_factor(0.75f);
  return model_->InvokeQuantizedSingle(input, output, scratch, &context, batch);
}

// `status` is read as well as written: an error already in it is kept, and although the model
// still runs, nothing is appended to `outputs`.
void MobileDetectorClient::RunInference(const NamedTensors& inputs,
                                        const std::vector<std::string>& output_names,
                                        std::vector<tf::Tensor>* outputs,
                                        util::Status* status) const {
  CHECK(model_ != nullptr);
  CycleTimer timer;
  timer.Start();
  const std::vector<std::pair<std::string, tf::Tensor>>* tf_inputs = &inputs;
  CHECK_EQ(tf_inputs->size(), 1);
  const tf::Tensor& input_tensor = inputs[0].second;
  CHECK_EQ(input_tensor.dims(), 4);
  const int32_t batch = input_tensor.dim_size(0);
  Dims<4> in_dims;
  model_->InputDims(&in_dims);
  // The model describes a single image; the batch size is passed to the run separately.
  CHECK_EQ(in_dims.sizes[3], 1);
  // The single-image path hands the whole scaled page to the model, whose
  // input is a fixed tile: a page of another size is the caller's input and
  // answers an error, never a stop.
  if (in_dims.sizes[0] != input_tensor.dim_size(3) ||
      in_dims.sizes[1] != input_tensor.dim_size(2) ||
      in_dims.sizes[2] != input_tensor.dim_size(1)) {
    if (status->ok()) {
      *status = util::Status(
          3, "Input of " + std::to_string(input_tensor.dim_size(2)) + " x " +
                 std::to_string(input_tensor.dim_size(1)) + " x " +
                 std::to_string(input_tensor.dim_size(3)) + " does not fit the model's " +
                 std::to_string(in_dims.sizes[1]) + " x " + std::to_string(in_dims.sizes[2]) +
                 " x " + std::to_string(in_dims.sizes[0]));
    }
    return;
  }
  Dims<4> out_dims;
  model_->OutputDims(&out_dims);
  CHECK_EQ(out_dims.sizes[3], 1);
  const int channels = out_dims.sizes[0];
  const int width = out_dims.sizes[1];
  const int height = out_dims.sizes[2];
  // The step between batch items serves as the element count of one image's heat map.
  const size_t per_image = static_cast<size_t>(out_dims.strides[3]);
  const size_t elements = per_image * batch;

  auto scratch = AlignedBuffer(static_cast<size_t>(model_->ScratchSizePerBatchItem()) * batch,
                               model_->ScratchAlignment());
  std::vector<float> heatmap(elements, 0.0f);
  if (model_->IsQuantized()) {
    std::vector<uint8_t> bytes(elements, 0);
    CHECK_EQ(input_tensor.dtype(), tf::DT_UINT8) << "Quantized model supports uint8 input only";
    util::Status run =
        RunQuantizedInference(input_tensor.data<uint8_t>(), bytes.data(), scratch.get(), batch);
    // The first error wins, so a failed run does not replace one the caller passed in.
    if (status->ok() && !run.ok()) *status = run;
    int32_t zero_point = 0;
    float scale = 1.0f;
    model_->OutputQuantization(&zero_point, &scale);
    const size_t count = static_cast<size_t>(channels) * batch * width * height;
    for (size_t i = 0; i < std::min(count, elements); ++i) {
      // Undoes the quantisation: with zero point 0 and scale 6/255, byte 255 becomes 6. The
      // product is formed in double and rounded to float once.
      heatmap[i] = static_cast<float>(
          static_cast<double>(static_cast<int32_t>(bytes[i]) - zero_point) * scale);
    }
  } else {
    CHECK_EQ(input_tensor.dtype(), tf::DT_FLOAT);
    if (!model_->InvokeFloatSingle(input_tensor.data<float>(), heatmap.data(), scratch.get(),
                                   batch)) {
      if (status->ok()) *status = util::Status(2, "model inference failed");
    }
  }
  // The model is done with its scratch, so it is freed before the output is copied or decoded.
  scratch.reset();
  if (!status->ok()) return;

  // The raw path needs exactly this one name, and returns the values without scale and bias. Other
  // name lists get decoded boxes.
  if (output_names.size() == 1 && output_names[0] == "heatmap") {
    tf::Tensor out(tf::DT_FLOAT, {batch, height, width, channels});
    if (out.NumElements() > 0) {
      memcpy(out.data<float>(), heatmap.data(),
             std::min(out.TotalBytes(), heatmap.size() * sizeof(float)));
    }
    outputs->push_back(std::move(out));
  } else {
    if (!scale_bias_.empty()) {
      // Works on a copy, because a single pair is widened to all channels here and the member must
      // stay as configured.
      std::vector<std::pair<float, float>> sb = scale_bias_;
      if (sb.size() != static_cast<size_t>(channels)) {
        if (sb.size() != 1) {
          LOG(FATAL) << "Mismatch scale-bias size " << sb.size() << " num_channels " << channels;
        }
        sb.assign(channels, sb[0]);
      }
      for (size_t p = 0; p + channels <= heatmap.size(); p += channels) {
        for (int c = 0; c < channels; ++c) {
          // The bias is added before scaling: value 3 with scale 2 and bias 1 gives (3 + 1) * 2 =
          // 8.
          heatmap[p + c] = (heatmap[p + c] + sb[c].second) * sb[c].first;
        }
      }
    }
    Dims<4> dims = out_dims;
    // The model's dimensions describe one image, so the real batch size is put in for the decoder
    // to cover all tiles.
    dims.sizes[3] = batch;
    DecodeHeatmap(heatmap.data(), dims, settings_.heatmap_stride(), anchor_widths_, anchor_heights_,
                  settings_.exp_box_size(), settings_.sigmoid_scores(), settings_.threshold(),
                  settings_.max_center_shift(), settings_.center_offset_x(),
                  settings_.center_offset_y(), outputs);
  }
  VLOG(1) << "Inference batch " << batch << " time " << timer.GetSeconds() * 1000.0;
}

}  // namespace scene
}  // namespace ocr
