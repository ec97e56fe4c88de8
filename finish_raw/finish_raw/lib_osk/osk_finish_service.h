// The finish service of the co-processor server: a DMA buffer service
// (channels 0-5) with five input slots that the phone fills ahead of a
// request, a finish handler on channel 6 and a depth-blur handler on
// channel 7. Every request runs on the end point's receiving thread.
//
// A request that breaks one of the service's limits is answered with ret -1
// and no output, after an ERROR line naming the limit; nothing is run, no
// slot is emptied and the IPU is not acquired. Besides each image field's
// type, shape and bytes, the limits are: a finish's output_width and
// output_height at least 1, equal to output_meta's extents, held by the
// frame (whose Bayer planes are half the size); no image whose elements overlap (a y stride below a
// row, say); and a result of more than 1024 bytes, since smaller buffers cannot travel back over
// the link; every float of a request (scalars and float tables) finite, the field named when not;
// values no capture can give refused, also named: a negative channel gain, shot-noise factor,
// read-noise variance, normalized_max_exposure or gain-map sample (the planes the pipeline reads of
// the slot's gain map are looked at too), a colour-matrix entry beyond 64 in magnitude, a
// noise_sigma_max outside 0 to 127; a
// finish of 1 to 5 tone curves whose size the pipelines' IPU level plans cover ("No IPU level plan
// for W x H": small and long, thin pictures, see FinishPipelines::plan_fits); a depth blur whose
// disparity, mask and output are the image's even size, with the image's channels and 256 blur
// radii. All of them are checked before anything is allocated. A request that passes them empties
// the slots it uses, consumes their buffers (their handles then wait in the DMA service's map for
// the phone's Release on channel 4) and answers the pipeline's result with the handle of a DMA
// buffer holding the output; an answer with a negative ret (a failed depth blur, a Halide error of
// the finish) carries no handle, its output freed at once. A finish pipeline's positive code is
// answered with the buffer, whatever it holds. An answer that cannot be sent frees that buffer at
// once. A phone that gave up waiting but stays connected gets the answer late and frees the result
// itself (channel 3): the link has no way to cancel a request that runs, and none is needed, since
// requests are served one at a time, in order.
#ifndef FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_SERVICE_H_
#define FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_SERVICE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/end_point/dma_service.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"

namespace tavik {

namespace osk {
class FinishRequest;
class FinishResponse;
class DepthBlurRequest;
class DepthBlurResponse;
}  // namespace osk

enum OskFinishBufferId : int32_t {
  kGainMap = 0,
  kFrame = 1,
  kImage = 2,
  kDisparity = 3,
  kMask = 4,
  kMaxInputBuffers = 5,
};

// Channels of the two requests.
inline constexpr int32_t kFinishChannel = 6;
inline constexpr int32_t kDepthBlurChannel = 7;

class OskFinishService : public mosaro::DmaService {
 public:
  // Every slot empty; `pipelines` are the finish roads it may run.
  explicit OskFinishService(FinishPipelines pipelines = LinkedFinishPipelines());
  ~OskFinishService() override = default;

  // Channels 6 and 7. Call before Open (after RegisterDmaHandlers).
  void RegisterHandlers() override;
  // OK when `buffer_id_path` names an empty slot 0-4 as its first element;
  // else code 2 "Quarn invalid buffer id path" or "Quarn buffer slot taken".
  mosaro::Status CheckBufferIdPath(const std::vector<int32_t>& buffer_id_path) override;
  // Stores `handle` in the slot of `buffer_id_path` after the same checks;
  // a refused path stores nothing.
  mosaro::Status DispatchBufferHandle(int64_t handle,
                                      const std::vector<int32_t>& buffer_id_path) override;

  // Empties the slot that holds `handle`, if any: the phone freed or
  // released its buffer.
  void ForgetBufferHandle(int64_t handle) override;

  // The handlers, callable directly (the registered handlers copy the
  // request, call these and send the response on the request's channel).
  void OskFinishOnQuarn(const osk::FinishRequest& request, osk::FinishResponse* response);
  void OskDepthBlurOnQuarn(const osk::DepthBlurRequest& request, osk::DepthBlurResponse* response);

  // The wire handle in `slot` (0 when empty). For tests and the handlers'
  // thread; any thread may read it.
  int64_t SlotHandle(int slot) const;

  // Whether a request is running a pipeline now. Shut-down waits for it to
  // end before it frees the precompiled graphs the pipeline may be using.
  static bool PipelineRunning();
  // Blocks further requests from starting a pipeline and waits until no
  // pipeline runs. Returns with the block held for good: the process is
  // about to end.
  static void StopPipelines();

 private:
  // Sends `response` on `channel`; when that fails, the result buffer
  // `result_handle` (0 for none) is freed, since the phone never learns it.
  mosaro::Status Answer(int32_t channel, const google::protobuf::MessageLite& response,
                        int64_t result_handle);

  FinishPipelines pipelines_;
  // Handles owned by the DMA service's map; 0 is empty. Written on the
  // receiving thread only; atomic so that tests may watch them.
  std::array<std::atomic<int64_t>, kMaxInputBuffers> input_handles_{};
};

// Creates the service, registers channels 0-7 and opens it as the link's
// server on service 10 with 8 channels. Does not return while the link
// works; returns null after an ERROR line with the status's message when the
// service cannot be opened or receiving cannot start.
std::unique_ptr<OskFinishService> CreateOskFinishService();

}  // namespace tavik

#endif  // FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_SERVICE_H_
