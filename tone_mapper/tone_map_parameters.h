// Per-tile statistics of a source and a target frame, from which the
// tone-map tables are built.
#ifndef TONE_MAPPER_TONE_MAP_PARAMETERS_H_
#define TONE_MAPPER_TONE_MAP_PARAMETERS_H_

#include <stdint.h>

#include "tone_mapper/tone_map_array_2d.h"

namespace clipframe_tone_mapper {

struct ToneMapParameters {
  // The empty record: a 0 x 0 grid, no storage.
  ToneMapParameters() = default;
  // Every array allocated at rows x cols; contents undefined until filled.
  ToneMapParameters(uint64_t rows, uint64_t cols);

  ToneMapParameters(ToneMapParameters&&) = default;
  ToneMapParameters& operator=(ToneMapParameters&&) = default;

  uint64_t rows = 0;
  uint64_t cols = 0;
  ToneMapArray2D<float> source_y_mean;
  ToneMapArray2D<float> target_y_mean;
  ToneMapArray2D<float> source_u_mean;
  ToneMapArray2D<float> source_u_std;
  ToneMapArray2D<float> source_v_mean;
  ToneMapArray2D<float> source_v_std;
  ToneMapArray2D<float> target_u_mean;
  ToneMapArray2D<float> target_u_std;
  ToneMapArray2D<float> target_v_mean;
  ToneMapArray2D<float> target_v_std;
  // Bins of source Y, U and V, each divided by the tile's area.
  ToneMapArray2D<HistogramCell> source_histograms;
};

}  // namespace clipframe_tone_mapper

#endif  // TONE_MAPPER_TONE_MAP_PARAMETERS_H_
