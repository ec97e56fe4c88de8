#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"

// The pipelines of the program's finish roads; CMake defines the names of
// those it links.
#if defined(GLAZER_LINKS_BAYER_FINISH)
#include "pipelines/finish_raw/bayer_finish_raw.h"
#endif
#if defined(GLAZER_LINKS_RGB_FINISH)
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#endif

namespace tavik {

FinishPipelines LinkedFinishPipelines() {
  FinishPipelines pipelines;
#if defined(GLAZER_LINKS_BAYER_FINISH)
  pipelines.bayer = ZavAroredOraZozevi;
#endif
#if defined(GLAZER_LINKS_RGB_FINISH)
  pipelines.rgb = IpuFinishRawRgbHalide;
#endif
  return pipelines;
}

}  // namespace tavik
