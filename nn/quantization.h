// Conversions between float values and eight-bit codes over a range, as the
// eight-bit products use them. All callers pass levels = 256.
#ifndef NN_QUANTIZATION_H_
#define NN_QUANTIZATION_H_

#include <stdint.h>

#include <vector>

namespace norvane {
namespace tessel {

// Codes of `count` floats over [min, max] (values are clamped first; codes
// saturate to 0..255). Needs max > min.
void QuantizeRange(uint8_t* out, const float* in, int32_t count, int32_t levels, float min,
                   float max);
// `in` cut into mins.size() equal slices of total/mins.size() values (the
// remainder is left alone); slice j over [mins[j], maxs[j]]. maxs must be as
// long as mins.
void QuantizeSlices(uint8_t* out, const float* in, int32_t total, const std::vector<float>& mins,
                    const std::vector<float>& maxs, int32_t levels);
// Floats of `count` codes over [min, max].
void DequantizeRange(float* out, const uint8_t* in, int32_t count, int32_t levels, float min,
                     float max);
// `in` as total/mins.size() rows of mins.size() channels, channel fastest;
// channel j over [mins[j], maxs[j]].
void DequantizeSlices(float* out, const uint8_t* in, int32_t total, const std::vector<float>& mins,
                      const std::vector<float>& maxs, int32_t levels);

namespace internal {

// Rounds half away from zero and saturates to the int32 range (NaN gives 0),
// so that ranges from a model can never make a conversion undefined.
int32_t RoundToInt32(float value);

}  // namespace internal
}  // namespace tessel
}  // namespace norvane

#endif  // NN_QUANTIZATION_H_
