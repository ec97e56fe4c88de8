#include "nlp/vetch/components/lang_id/mobile/fast-exp.h"

#include <cstring>

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

const uint32_t kFastExpTable[128] = {
    0,       45549,   91345,   137391,  183686,  230233,  277032,  324086,  371395,  418961,
    466785,  514869,  563214,  611822,  660693,  709830,  759233,  808905,  858847,  909060,
    959545,  1010305, 1061340, 1112652, 1164243, 1216114, 1268267, 1320703, 1373423, 1426430,
    1479725, 1533309, 1587184, 1641351, 1695813, 1750570, 1805625, 1860979, 1916633, 1972590,
    2028850, 2085416, 2142289, 2199470, 2256963, 2314767, 2372885, 2431319, 2490070, 2549140,
    2608531, 2668245, 2728282, 2788646, 2849337, 2910358, 2971710, 3033396, 3095416, 3157773,
    3220469, 3283505, 3346884, 3410606, 3474675, 3539091, 3603857, 3668975, 3734447, 3800274,
    3866458, 3933002, 3999907, 4067176, 4134809, 4202810, 4271180, 4339922, 4409036, 4478526,
    4548394, 4618640, 4689268, 4760280, 4831677, 4903462, 4975636, 5048203, 5121164, 5194520,
    5268275, 5342431, 5416989, 5491952, 5567322, 5643101, 5719292, 5795897, 5872917, 5950356,
    6028215, 6106497, 6185204, 6264338, 6343902, 6423898, 6504329, 6585196, 6666502, 6748250,
    6830442, 6913080, 6996166, 7079704, 7163696, 7248143, 7333049, 7418416, 7504247, 7590543,
    7677309, 7764545, 7852255, 7940441, 8029106, 8118253, 8207884, 8298001,
};

float FastExp(float x) {
  // y's low bits hold x / ln 2 in 1/128 steps above the exponent bias
  // (65663 = 2^16 + 127): bits 7 and up become the float's exponent, the low
  // seven pick the mantissa from the table.
  const float y = x * 1.442695f + 65663.0f;
  uint32_t b;
  std::memcpy(&b, &y, sizeof(b));
  const uint32_t bits = ((b << 16) & 0x7F800000u) | kFastExpTable[b & 0x7F];
  float result;
  std::memcpy(&result, &bits, sizeof(result));
  return result;
}

std::vector<float> ComputeSoftmax(const std::vector<float>& scores, float scale) {
  std::vector<float> softmax;
  if (scores.empty()) return softmax;
  float max_score = -3.4028235e38f;
  for (float s : scores) {
    if (s > max_score) max_score = s;
  }
  softmax.reserve(scores.size());
  float denominator = 0;
  for (float s : scores) {
    const float delta = (s - max_score) * scale;
    // Below e^-16 of the best the value is taken as 0 without computing it.
    const float e = delta < -16.0f ? 0.0f : FastExp(delta);
    softmax.push_back(e);
    denominator += e;
  }
  for (float& e : softmax) e /= denominator;
  return softmax;
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
