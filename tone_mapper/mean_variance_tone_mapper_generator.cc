/*
 * Turns tile statistics into byte lookup tables. Generate checks the record and the buffer size
 * before it writes, then fills each tile's entry with one FillLumaLut curve and two
 * FillMeanVarianceLut lines. Both fillers pass their results through SaturateToByte, which makes
 * the conversion to a byte defined for NaN and infinities too.
 */
#include "tone_mapper/mean_variance_tone_mapper_generator.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"

namespace clipframe_tone_mapper {
namespace {

constexpr size_t kLutBytes = 256;
// Below this a chroma deviation is noise: shift only, do not stretch.
constexpr float kMinDeviation = 0.001f;

// Limits v to [0, 255] and truncates; a value that is not a number gives 0.
uint8_t SaturateToByte(float v) {
  // NaN would slip past both comparisons below and reach the cast, where its conversion is
  // undefined.
  if (std::isnan(v)) return 0;
  if (v > 255.0f) v = 255.0f;
  if (v < 0.0f) v = 0.0f;
  return static_cast<uint8_t>(v);
}

}  // namespace

size_t ToneMapTableBytes(uint64_t rows, uint64_t cols) {
  const uint64_t max = std::numeric_limits<size_t>::max();
  if (rows == 0 || cols == 0) return 0;
  // Dividing the limit avoids forming a product that could wrap; the zero test above keeps rows
  // usable as a divisor.
  if (cols > max / kToneMapEntryBytes / rows) return 0;
  return static_cast<size_t>(rows * cols * kToneMapEntryBytes);
}

void FillLumaLut(uint8_t* lut, float source_mean, float target_mean) {
  // This exponent sends the source mean to the target mean: for 100 to 150 it is about 0.567, and
  // 255 (100/255)^0.567 is about 150.
  double exponent = std::log(static_cast<double>(target_mean) / 255.0) /
                    std::log(static_cast<double>(source_mean) / 255.0);
  for (size_t k = 0; k < kLutBytes; ++k) {
    double v = 255.0 * std::pow(static_cast<double>(k) / 255.0, exponent);
    // Rounding to float first absorbs tiny double errors, so a result a hair below a whole number
    // is not truncated to the one beneath.
    lut[k] = SaturateToByte(static_cast<float>(v));
  }
}

void FillMeanVarianceLut(uint8_t* lut, float source_mean, float source_std, float target_mean,
                         float target_std) {
  for (size_t i = 0; i < kLutBytes; ++i) {
    float d = static_cast<float>(i) - source_mean;
    // With source 100 and 4, target 120 and 8, entry 102 lies 2 above the mean, is stretched to 4
    // and becomes 124.
    if (source_std > kMinDeviation) d = d / source_std * target_std;
    lut[i] = SaturateToByte(d + target_mean);
  }
}

bool MeanVarianceToneMapperGenerator::Generate(const ToneMapParameters& parameters, uint8_t* table,
                                               size_t table_bytes) {
  if (parameters.rows == 0 || parameters.cols == 0) {
    LOG(ERROR) << "Input tone map parameter is empty";
    return false;
  }
  size_t needed = ToneMapTableBytes(parameters.rows, parameters.cols);
  // A needed size of 0 means overflow here, as empty grids were refused above.
  if (table == nullptr || needed == 0 || table_bytes < needed) {
    LOG(ERROR) << "The tone map table holds " << table_bytes << " bytes, " << needed
               << " are needed";
    return false;
  }
  const ToneMapParameters& p = parameters;
  // A record that lost its arrays (moved from) has rows and cols but no storage.
  for (const ToneMapArray2D<float>* a :
       {&p.source_y_mean, &p.target_y_mean, &p.source_u_mean, &p.source_u_std, &p.source_v_mean,
        &p.source_v_std, &p.target_u_mean, &p.target_u_std, &p.target_v_mean, &p.target_v_std}) {
    if (a->rows() != p.rows || a->cols() != p.cols) {
      LOG(ERROR) << "Input tone map parameter is empty";
      return false;
    }
  }
  for (uint64_t r = 0; r < p.rows; ++r) {
    for (uint64_t c = 0; c < p.cols; ++c) {
      // In a grid 4 columns wide, tile (1, 2) is entry 6 and starts at byte 4608.
      uint8_t* entry = table + (c + r * p.cols) * kToneMapEntryBytes;
      FillLumaLut(entry, p.source_y_mean[r][c], p.target_y_mean[r][c]);
      FillMeanVarianceLut(entry + kLutBytes, p.source_u_mean[r][c], p.source_u_std[r][c],
                          p.target_u_mean[r][c], p.target_u_std[r][c]);
      FillMeanVarianceLut(entry + 2 * kLutBytes, p.source_v_mean[r][c], p.source_v_std[r][c],
                          p.target_v_mean[r][c], p.target_v_std[r][c]);
    }
  }
  return true;
}

}  // namespace clipframe_tone_mapper
