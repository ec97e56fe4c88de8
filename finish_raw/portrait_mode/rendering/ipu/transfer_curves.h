// The depth blur's transfer curves between 8-bit display codes and 12-bit
// linear light, and their lookup tables.
#ifndef FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_TRANSFER_CURVES_H_
#define FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_TRANSFER_CURVES_H_

#include <cstdint>

namespace lumiform {
namespace depth_blur {

constexpr int kPreblurLutSize = 256;
constexpr int kPostblurLutSize = 4096;

// Linear to display value, 0..1 each: the sRGB curve form (exponent 2.4, knee
// 0.0031308) with offset and slope chosen so that both segments meet with equal
// value and slope.
double EncodeGamma(double linear);
// The inverse of EncodeGamma.
double DecodeGamma(double encoded);

// Entry i: the 12-bit linear value (0..4095) of display code i, rounded.
void MakePreblurLut(uint16_t lut[kPreblurLutSize]);
// Entry i: 16 times the display value of 12-bit linear level i, plus a
// rounding offset of 8 (so 8..4088).
void MakePostblurLut(uint16_t lut[kPostblurLutSize]);

}  // namespace depth_blur
}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_TRANSFER_CURVES_H_
