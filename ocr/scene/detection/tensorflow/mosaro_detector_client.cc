/*
 * Runs quantized detector batches on the co-processor and falls back to the compiled CPU model
 * when that run fails and the manager allows the CPU. The constructor builds a wrapper over a
 * constant buffer, and a null wrapper afterwards means the co-processor path is off for the
 * client's whole life. Each inference asks the manager again which paths may run, copies the tiles
 * into a fresh hardware buffer, executes, and copies the grid back. Errors from both paths gather
 * in one status, which is returned only if neither path succeeds.
 */
#include "ocr/scene/detection/tensorflow/mosaro_detector_client.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/recognition/compute_resource_tags.h"

namespace ocr {
namespace scene {
namespace {

constexpr int32_t kDetectorModelKind = 5;
constexpr uint64_t kBufferUsage = 34;  // CPU reads and writes, rarely
constexpr int64_t kInputBytesPerTile = 256 * 256 * 1;
constexpr int64_t kOutputBytesPerTile = 16 * 16 * 7;
constexpr int32_t kConstantBufferBytes = 1024;

// The co-processor's network reads 256 x 256 grey tiles and writes a 16 x 16
// grid of 7 channels per tile; a compiled model of other shapes has no
// counterpart there.
bool HasCoprocessorShapes(const CompaxModelInterface& model) {
  // Sizes run from the innermost dimension outwards, so the output's 7 channels sit in sizes[0]
  // and the batch in sizes[3]. The two strides[3] checks demand that consecutive tiles lie exactly
  // 65536 and 1792 bytes apart, because the buffers are sized and copied as tightly packed tiles.
  Dims<4> in, out;
  model.InputDims(&in);
  model.OutputDims(&out);
  return in.sizes[0] == 1 && in.sizes[1] == 256 && in.sizes[2] == 256 && in.sizes[3] == 1 &&
         in.strides[3] == kInputBytesPerTile && out.sizes[0] == 7 && out.sizes[1] == 16 &&
         out.sizes[2] == 16 && out.sizes[3] == 1 && out.strides[3] == kOutputBytesPerTile &&
         model.IsQuantized();
}

// Copies min(buffer size, `bytes`) from `src` into the buffer; false when the
// buffer cannot be locked.
bool CopyIntoBuffer(mosaro::AndroidHardwareBuffer* buffer, const uint8_t* src, size_t bytes) {
  void* p = buffer->LockWithUsage(kBufferUsage);
  if (p == nullptr) return false;
  // The allocated buffer may be larger than asked for, so the smaller size bounds the copy: 65536
  // tile bytes into a 70000 byte buffer moves 65536.
  memcpy(p, src, std::min<size_t>(buffer->GetSize(), bytes));
  buffer->Unlock();
  return true;
}

bool CopyFromBuffer(mosaro::AndroidHardwareBuffer* buffer, uint8_t* dst, size_t bytes) {
  void* p = buffer->LockWithUsage(kBufferUsage);
  if (p == nullptr) return false;
  memcpy(dst, p, std::min<size_t>(buffer->GetSize(), bytes));
  buffer->Unlock();
  return true;
}

}  // namespace

MosaroDetectorClient::MosaroDetectorClient(const TensorflowTextDetectorClientSettings& settings,
                                           ComputeResourceManager* resource_manager)
    : MobileDetectorClient(settings, resource_manager) {
  // A null compiled model skips the shape check, and each early return leaves nnapi_wrapper_ null.
  if (model() != nullptr && !HasCoprocessorShapes(*model())) {
    LOG(ERROR) << "Model " << settings_.model() << " has no co-processor counterpart";
    return;
  }
  nnapi_wrapper_ = mosaro_nn::OcrNNApiWrapper::Create(kDetectorModelKind);
  if (nnapi_wrapper_ == nullptr) {
    LOG(ERROR) << "Cannot create mosaro detector!";
    return;
  }
  hardware_buffer_ = mosaro::AndroidHardwareBuffer::Create(kConstantBufferBytes, kBufferUsage);
  if (hardware_buffer_ == nullptr ||
      nnapi_wrapper_->BuildModelAndCompilation({hardware_buffer_.get()}) != 0) {
    LOG(ERROR) << "Cannot prepare mosaro detector!";
    nnapi_wrapper_.reset();
  }
}

// The wrapper goes first: its model was built over the constant buffer.
MosaroDetectorClient::~MosaroDetectorClient() {
  nnapi_wrapper_.reset();
  hardware_buffer_.reset();
}

bool MosaroDetectorClient::SupportsParallelBatches() const {
  // The manager is asked on each call, so the answer can change during the client's life.
  return !(resource_manager()->UseAccelerator() && nnapi_wrapper_ != nullptr);
}

util::Status MosaroDetectorClient::RunQuantizedInference(const uint8_t* input, uint8_t* output,
                                                         void* scratch, int32_t batch) const {
  util::Status status;
  const bool try_first = resource_manager()->UseAccelerator();
  const bool use_cpu = resource_manager()->AllowCpu();
  const std::string mosaro_tag = ComputeResourceTag(COMPUTE_RESOURCE_IPU);
  if (try_first && nnapi_wrapper_ != nullptr) {
    const int64_t in_bytes = kInputBytesPerTile * batch;
    const int64_t out_bytes = kOutputBytesPerTile * batch;
    int rc = -1;
    bool ran = false;
    std::unique_ptr<mosaro::AndroidHardwareBuffer> in_buffer, out_buffer;
    // At 65536 bytes per tile the limit is 32767 tiles; 32768 would need 2147483648 bytes, one
    // more than the int32_t size can hold. The output needs fewer bytes per tile, so this test
    // covers it too.
    if (batch > 0 && in_bytes <= INT32_MAX) {
      in_buffer =
          mosaro::AndroidHardwareBuffer::Create(static_cast<int32_t>(in_bytes), kBufferUsage);
      out_buffer =
          mosaro::AndroidHardwareBuffer::Create(static_cast<int32_t>(out_bytes), kBufferUsage);
    }
    if (in_buffer == nullptr || out_buffer == nullptr ||
        !CopyIntoBuffer(in_buffer.get(), input, in_bytes)) {
      util::Status e(13, "Mosaro buffers unavailable.");
      LOG(ERROR) << e;
      if (status.ok()) status = e;
      status = AppendStatusTag(status, mosaro_tag);
    } else {
      LOG(INFO) << "Using mosaro to infer in detector";
      rc = nnapi_wrapper_->ExecuteSync(batch, in_buffer.get(), out_buffer.get());
      if (rc != 0) {
        util::Status e(13, "Mosaro inference failed. Error code: " + std::to_string(rc));
        LOG(ERROR) << e;
        if (status.ok()) status = e;
        status = AppendStatusTag(status, mosaro_tag);
      }
      // After a failed run its error already stands, so a failed copy is reported only when the
      // run itself returned 0.
      if (!CopyFromBuffer(out_buffer.get(), output, out_bytes) && rc == 0) {
        util::Status e(13, "Mosaro output unavailable.");
        LOG(ERROR) << e;
        status = AppendStatusTag(e, mosaro_tag);
      } else {
        ran = rc == 0;
      }
    }
    in_buffer.reset();
    out_buffer.reset();
    if (ran) return util::Status();
  }
  if (use_cpu) {
    // A CPU success returns an OK status and drops the co-processor's error, which then survives
    // only in the log.
    if (RunOnCpu(input, output, scratch, batch)) return util::Status();
    util::Status e(13, "Model inference failed.");
    // The first error keeps its message; the CPU failure adds only its tag to it.
    if (status.ok()) status = e;
    status = AppendStatusTag(status, ComputeResourceTag(COMPUTE_RESOURCE_COMPILED_MODEL));
  }
  if (status.ok()) {
    // Neither path may run: succeeding here would hand back an output that
    // nothing wrote.
    status = util::Status(13, "No compute resource allowed for the detector.");
  }
  LOG(ERROR) << "Inference failed. null detector: " << (nnapi_wrapper_ == nullptr ? 1 : 0)
             << ", try_mosaro_first: " << (try_first ? 1 : 0) << ", use_cpu: " << (use_cpu ? 1 : 0)
             << ", status : " << status;
  return status;
}

}  // namespace scene
}  // namespace ocr
