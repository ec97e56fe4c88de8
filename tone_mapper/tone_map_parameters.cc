/*
 * Gives one rows x cols pair to the grid fields and all eleven arrays, so one tile index addresses
 * every statistic; nothing is cleared.
 */
#include "tone_mapper/tone_map_parameters.h"

namespace clipframe_tone_mapper {

// A 3 x 4 grid takes 12 x 3072 bytes for histograms.
ToneMapParameters::ToneMapParameters(uint64_t rows_in, uint64_t cols_in)
    : rows(rows_in),
      cols(cols_in),
      source_y_mean(rows_in, cols_in),
      target_y_mean(rows_in, cols_in),
      source_u_mean(rows_in, cols_in),
      source_u_std(rows_in, cols_in),
      source_v_mean(rows_in, cols_in),
      source_v_std(rows_in, cols_in),
      target_u_mean(rows_in, cols_in),
      target_u_std(rows_in, cols_in),
      target_v_mean(rows_in, cols_in),
      target_v_std(rows_in, cols_in),
      source_histograms(rows_in, cols_in) {}

}  // namespace clipframe_tone_mapper
