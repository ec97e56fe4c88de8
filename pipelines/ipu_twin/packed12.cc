/*
 * Converts sample rows between 16-bit storage and the packed 12-bit form, taking two samples per
 * three bytes and giving an odd last sample two bytes of its own.
 */
#include "pipelines/ipu_twin/packed12.h"

namespace ipu_twin {

void Pack12Row(const int16_t* samples, int64_t count, uint8_t* row) {
  int64_t i = 0;
  for (; i + 1 < count; i += 2, row += 3) {
    // The masks drop sign-extension bits that would otherwise spill into the neighbour. Samples
    // 0xabc and 0x123 make 0x123abc, stored as bc 3a 12.
    uint32_t pair = (static_cast<uint32_t>(samples[i]) & 0xfff) |
                    ((static_cast<uint32_t>(samples[i + 1]) & 0xfff) << 12);
    row[0] = static_cast<uint8_t>(pair);
    row[1] = static_cast<uint8_t>(pair >> 8);
    row[2] = static_cast<uint8_t>(pair >> 16);
  }
  if (i < count) {
    uint32_t last = static_cast<uint32_t>(samples[i]) & 0xfff;
    row[0] = static_cast<uint8_t>(last);
    row[1] = static_cast<uint8_t>(last >> 8);
  }
}

void Unpack12Row(const uint8_t* row, int64_t count, int16_t* samples) {
  int64_t i = 0;
  for (; i + 1 < count; i += 2, row += 3) {
    uint32_t pair = row[0] | (uint32_t{row[1]} << 8) | (uint32_t{row[2]} << 16);
    samples[i] = static_cast<int16_t>(pair & 0xfff);
    samples[i + 1] = static_cast<int16_t>(pair >> 12);
  }
  if (i < count) samples[i] = static_cast<int16_t>((row[0] | (uint32_t{row[1]} << 8)) & 0xfff);
}

}  // namespace ipu_twin
