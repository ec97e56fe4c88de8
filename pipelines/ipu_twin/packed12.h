// Packed layout 2 of IPU buffers: 12 bits per sample, two samples in three
// bytes, little-endian (the pair is the 24-bit word s0 | s1 << 12), a row's
// L samples in memory order (interleaved channels included, L even). The
// buffer's row stride counts the 16-bit elements of the packed memory,
// Packed12RowStride(L), so that row y lies at byte 2 * y * dim[1].stride,
// where the IPU's DMA puts it, and a plane of a planar buffer at its channel
// stride likewise. An odd last sample takes two bytes. Cluster models that read or write such
// buffers and the host code that crosses between packed and planar images use these helpers, so
// every side agrees on the bytes.
#ifndef PIPELINES_IPU_TWIN_PACKED12_H_
#define PIPELINES_IPU_TWIN_PACKED12_H_

#include <cstdint>

namespace ipu_twin {

// Bytes of a packed row of `samples` samples: (3 * samples + 1) / 2, which
// is (3L + 3) >> 2 for the L = 2 * samples bytes of the unpacked row.
inline int64_t Packed12RowBytes(int64_t samples) { return (3 * samples + 1) / 2; }

// Row stride in 16-bit elements of a packed row of `samples` samples:
// (3L + 3) >> 2 with L the sample count rounded up to even.
inline int32_t Packed12RowStride(int64_t samples) {
  return static_cast<int32_t>((3 * ((samples + 1) & ~int64_t{1}) + 3) >> 2);
}

// Writes the low 12 bits of `count` samples into `row`.
void Pack12Row(const int16_t* samples, int64_t count, uint8_t* row);
// Reads `count` samples (0 to 4095) from `row`.
void Unpack12Row(const uint8_t* row, int64_t count, int16_t* samples);

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_PACKED12_H_
