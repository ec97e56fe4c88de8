#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"

// The pipelines of the program's finish roads; CMake defines the names of
// those it links.
#if defined(GLAZER_LINKS_BAYER_FINISH)
#include "pipelines/finish_raw/bayer_finish_raw.h"
#endif
#if defined(GLAZER_LINKS_RGB_FINISH)
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#endif

#if defined(GLAZER_LINKS_BAYER_FINISH) || defined(GLAZER_LINKS_RGB_FINISH)
#include "finish_raw/finish_raw/finish_raw_externs.h"
#endif

namespace tavik {

#if defined(GLAZER_LINKS_BAYER_FINISH) || defined(GLAZER_LINKS_RGB_FINISH)
namespace {
// Both pipelines call the raw HDR stage on the IPU with the output's size.
bool PipelinePlanFits(int32_t width, int32_t height, int32_t curve_count, bool use_bgu) {
  return RawHdrIpuPlanFits(width, height, curve_count, use_bgu ? 1 : 0);
}
}  // namespace
#endif

FinishPipelines LinkedFinishPipelines() {
  FinishPipelines pipelines;
#if defined(GLAZER_LINKS_BAYER_FINISH)
  pipelines.bayer = ZavAroredOraZozevi;
#endif
#if defined(GLAZER_LINKS_RGB_FINISH)
  pipelines.rgb = IpuFinishRawRgbHalide;
#endif
#if defined(GLAZER_LINKS_BAYER_FINISH) || defined(GLAZER_LINKS_RGB_FINISH)
  pipelines.plan_fits = PipelinePlanFits;
#endif
  return pipelines;
}

}  // namespace tavik
