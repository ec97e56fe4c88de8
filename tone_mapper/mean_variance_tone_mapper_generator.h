// Builds the tone-map table from per-tile statistics: for each tile a luma
// power curve that moves the source mean to the target mean, and two chroma
// lines that match mean and standard deviation.
#ifndef TONE_MAPPER_MEAN_VARIANCE_TONE_MAPPER_GENERATOR_H_
#define TONE_MAPPER_MEAN_VARIANCE_TONE_MAPPER_GENERATOR_H_

#include <stddef.h>
#include <stdint.h>

#include "tone_mapper/tone_map_parameters.h"

namespace clipframe_tone_mapper {

// Bytes of one tile's entry: the Y, U and V lookup tables, 256 bytes each.
constexpr size_t kToneMapEntryBytes = 768;

// Bytes of the table for a grid, or 0 when the size does not fit a size_t.
size_t ToneMapTableBytes(uint64_t rows, uint64_t cols);

class MeanVarianceToneMapperGenerator {
 public:
  // Writes rows x cols entries into `table`, tile (r, c) at byte
  // (c + r cols) x 768: bytes 0..255 map luma, 256..511 U, 512..767 V.
  // Returns false, writing nothing, for an empty record (logging "Input tone
  // map parameter is empty") or when table_bytes is below
  // ToneMapTableBytes(rows, cols). Statistics that are not finite give
  // clamped tables, never undefined conversions.
  static bool Generate(const ToneMapParameters& parameters, uint8_t* table, size_t table_bytes);
};

// The 256-byte luma table of a tile: 255 (k/255)^e with
// e = ln(target/255) / ln(source/255), limited to [0, 255] and truncated.
void FillLumaLut(uint8_t* lut, float source_mean, float target_mean);

// The 256-byte chroma table: (i - source_mean) / source_std x target_std +
// target_mean, unscaled when source_std is at most 0.001, limited to
// [0, 255] and truncated.
void FillMeanVarianceLut(uint8_t* lut, float source_mean, float source_std, float target_mean,
                         float target_std);

}  // namespace clipframe_tone_mapper

#endif  // TONE_MAPPER_MEAN_VARIANCE_TONE_MAPPER_GENERATOR_H_
