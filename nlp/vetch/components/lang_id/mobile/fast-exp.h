// The exponential and softmax of the language identifier: a table
// approximation of e^x, good to about 0.2 % on the arguments it gets (-16 to 0).
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FAST_EXP_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FAST_EXP_H_

#include <stdint.h>

#include <vector>

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

// T[i] = floor((2^(i/128) - 1) * 2^23): the mantissa bits of 2^(i/128).
extern const uint32_t kFastExpTable[128];

float FastExp(float x);

// e^((s - max) * scale) / sum for each score s, in order; values whose
// exponent is below -16 are exactly 0. Empty in, empty out.
std::vector<float> ComputeSoftmax(const std::vector<float>& scores, float scale);

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FAST_EXP_H_
