// Splits the rows of a large image operation across the processors the
// process may run on. Small jobs (a line of text) stay on the calling thread:
// starting a thread costs tens of microseconds.
#ifndef OCR_SCENE_UTILS_ROW_BANDS_H_
#define OCR_SCENE_UTILS_ROW_BANDS_H_

#include <stdint.h>

#include <functional>

namespace ocr {
namespace scene {

// The most threads one call runs on.
constexpr int kMaxRowBands = 4;
// Work (in the caller's units, bytes written say) below which a band is not
// worth a thread of its own.
constexpr int64_t kMinBandWork = int64_t{1} << 18;

// Calls fn(begin, end) on disjoint bands that cover [0, rows) exactly, on as
// many threads as the process's processors allow (at most kMaxRowBands, the
// calling thread one of them) while each keeps at least min_work_per_band of
// the total `work`; with one thread, fn(0, rows) on the caller. Returns once
// all bands are done. fn must be safe to run on disjoint bands at once.
// rows <= 0 calls nothing.
void ForEachRowBand(int64_t rows, int64_t work, int64_t min_work_per_band,
                    const std::function<void(int64_t begin, int64_t end)>& fn);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_ROW_BANDS_H_
