// What the finish pipelines carry as their Halide user context.
#ifndef FINISH_RAW_FINISH_RAW_FINISH_USER_CONTEXT_H_
#define FINISH_RAW_FINISH_RAW_FINISH_USER_CONTEXT_H_

#include <cstdint>
#include <functional>

#include "image/timing_table.h"
#include "tonemap/image_saver.h"

namespace tavik {

// Every member is optional; the finish service passes no context at all.
// The pointed-to table and saver are not owned and must outlive the run.
struct FinishUserContext {
  int32_t stage = 0;  // progress stage: 0 while a stage runs, 4 once it ended
  // Called with (stage, fraction done); its result is not used.
  std::function<bool(int32_t, float)> progress;
  TimingTable* timing_table = nullptr;
  ImageSaver* image_saver = nullptr;
};

}  // namespace tavik

#endif  // FINISH_RAW_FINISH_RAW_FINISH_USER_CONTEXT_H_
