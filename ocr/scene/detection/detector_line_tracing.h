// Line tracing through the cell grid of box clustering: from a seed box, a
// straight text line is followed in one direction, collecting the boxes that
// lie on it. Each step looks a few cells ahead of the current point, takes
// the boxes close to the line and of a similar height, and walks them by
// their distance from the current point, accepting those ahead of it.
#ifndef OCR_SCENE_DETECTION_DETECTOR_LINE_TRACING_H_
#define OCR_SCENE_DETECTION_DETECTOR_LINE_TRACING_H_

#include <stdint.h>

#include <set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "ocr/scene/detection/detector_line_fitting_util.h"
#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// Cell keys are row + rows x column. They are kept in 64 bits so that no
// grid shape from the settings can overflow them; the grid is sparse.
using CellKey = int64_t;
// Per cell, the indices of the boxes whose centre lies in it, ascending.
using CellGrid = absl::flat_hash_map<CellKey, std::vector<int32_t>>;
using CellSet = absl::flat_hash_set<CellKey>;

inline CellKey MakeCellKey(int64_t column, int64_t row, int32_t rows) {
  return row + static_cast<int64_t>(rows) * column;
}

// A candidate box of one step: its centre, the centre's foot on the line,
// the foot's distance from the current point, and the box index.
struct LineCandidate {
  float center_x = 0, center_y = 0;
  float foot_x = 0, foot_y = 0;
  float distance = 0;
  int32_t index = 0;
};

// Adds the cell to both sets unless it was visited before in this direction.
void AddCandidateCell(int64_t column, int64_t row, std::set<CellKey>* step_cells,
                      CellSet* visited_cells, int32_t rows);

// Traces from box `seed` along `line` (direction (-ny, nx)) and inserts the
// accepted box indices into *chain; boxes already in it may be accepted
// again without growing it. *mean_width and *mean_height are the running
// means, updated with every acceptance. The line moves only with
// `refit_line`. `visited_cells` must be cleared by the caller between the two
// directions of one seed. Cell sizes must be positive.
void TraceLine(const std::vector<BoundingBox>& boxes, int32_t seed, float* mean_width,
               float* mean_height, const CellGrid& grid,
               const RegionProposalTextDetectorSettings& settings, int32_t cols, int32_t rows,
               float cell_width, float cell_height, LineAccumulator* line, std::set<int32_t>* chain,
               CellSet* visited_cells);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_DETECTOR_LINE_TRACING_H_
