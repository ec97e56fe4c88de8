// A runner of independent items, which the engine's host may hand the line
// finder so that its passes over lines or bands of rows run on idle threads.
#ifndef OCR_SCENE_LINE_DETECTOR_ITEM_RUNNER_H_
#define OCR_SCENE_LINE_DETECTOR_ITEM_RUNNER_H_

#include <cstdint>
#include <functional>

namespace kyro {

// Runs item(0), ..., item(count - 1) and returns when all are done, some of
// them at once on other threads if it likes.
using ItemRunner = std::function<void(int32_t count, const std::function<void(int32_t)>& item)>;

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_ITEM_RUNNER_H_
