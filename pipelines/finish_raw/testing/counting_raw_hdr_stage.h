// For tests of the finish pipelines over the recording seam: the raw HDR
// stage as the pipelines see it. Bounds queries go to the real stage (which
// writes the shapes it reads); real calls are only counted.
#ifndef PIPELINES_FINISH_RAW_TESTING_COUNTING_RAW_HDR_STAGE_H_
#define PIPELINES_FINISH_RAW_TESTING_COUNTING_RAW_HDR_STAGE_H_

#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

namespace finish_raw {
namespace testing {

// Installs the counting stage for its lifetime and zeroes the counts.
class CountingRawHdrStage {
 public:
  CountingRawHdrStage() : previous_(SetRawHdrStage(&Stage)) { queries_ = real_calls_ = 0; }
  ~CountingRawHdrStage() { SetRawHdrStage(previous_); }
  CountingRawHdrStage(const CountingRawHdrStage&) = delete;
  CountingRawHdrStage& operator=(const CountingRawHdrStage&) = delete;

  int queries() const { return queries_; }
  int real_calls() const { return real_calls_; }

 private:
  static int32_t Stage(void* user_context, int32_t use_ipu, int32_t use_bgu, halide_buffer_t* input,
                       int32_t width, int32_t height, int32_t curve_count,
                       halide_buffer_t* tonemap_curves, halide_buffer_t* weight_curves,
                       halide_buffer_t* inverse, halide_buffer_t* lcf_lerp_map, int32_t lerp_width,
                       int32_t lerp_height, halide_buffer_t* output) {
    if (input->host == nullptr && input->device == 0) {
      ++queries_;
      return tavik::ApplyRawHDR(user_context, use_ipu, use_bgu, input, width, height, curve_count,
                                tonemap_curves, weight_curves, inverse, lcf_lerp_map, lerp_width,
                                lerp_height, output);
    }
    ++real_calls_;
    return 0;
  }

  static inline int queries_ = 0, real_calls_ = 0;
  RawHdrStage previous_;
};

}  // namespace testing
}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_TESTING_COUNTING_RAW_HDR_STAGE_H_
