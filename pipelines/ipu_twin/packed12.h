// Packed layout 2 of IPU buffers: 12 bits per sample, two samples in three
// bytes, little-endian (the pair is the 24-bit word s0 | s1 << 12), a row's
// samples in memory order (its row stride of them, interleaved channels
// included), row y at byte y * Packed12RowBytes(row stride). An odd last
// sample takes two bytes. Cluster models that read or write such buffers
// and the host code that crosses between packed and planar images use these
// helpers, so every side agrees on the bytes.
#ifndef PIPELINES_IPU_TWIN_PACKED12_H_
#define PIPELINES_IPU_TWIN_PACKED12_H_

#include <cstdint>

namespace ipu_twin {

// Bytes of a packed row of `samples` samples: (3 * samples + 1) / 2, which
// is (3L + 3) >> 2 for the L = 2 * samples bytes of the unpacked row.
inline int64_t Packed12RowBytes(int64_t samples) { return (3 * samples + 1) / 2; }

// Writes the low 12 bits of `count` samples into `row`.
void Pack12Row(const int16_t* samples, int64_t count, uint8_t* row);
// Reads `count` samples (0 to 4095) from `row`.
void Unpack12Row(const uint8_t* row, int64_t count, int16_t* samples);

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_PACKED12_H_
