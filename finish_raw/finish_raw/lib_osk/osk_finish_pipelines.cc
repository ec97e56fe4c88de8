#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"

namespace tavik {

// The generated raw-finish pipelines are not built yet; each one, once it
// exists, is named here and linked into the program.
FinishPipelines LinkedFinishPipelines() { return FinishPipelines{}; }

}  // namespace tavik
