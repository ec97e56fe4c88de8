#include "tone_mapper/rgba_frame_to_yuv.h"

#include <algorithm>
#include <limits>

#include "HalideRuntime.h"
#include "tone_mapper/pipelines.h"

namespace tone_mapper {
namespace {

// Luma rows a band: the pipelines' own row task, so that each call of a
// band is one task and the runtime splits nothing further (split bands had
// their luma and chroma rows taken by different threads). Eight rows of a
// 4032-pixel frame (126 KB) stay in a core's cache between the two calls.
// Even, so that a band's chroma rows read only its own input rows.
constexpr int32_t kBandRows = 8;

bool FitsInt32(int64_t bytes) { return bytes <= std::numeric_limits<int32_t>::max(); }

struct Frame {
  uint8_t* pixels;
  int32_t width, height, row_bytes;
  uint8_t *y, *u, *v;

  buffer_t Input(int32_t first_row, int32_t rows) const {
    return DescribeHost(pixels + static_cast<int64_t>(first_row) * row_bytes, 1,
                        {{4, 1}, {width, 4}, {rows, row_bytes}});
  }
  buffer_t Luma(int32_t first_row, int32_t rows) const {
    return DescribeHost(y + static_cast<int64_t>(first_row) * width, 1,
                        {{width, 1}, {rows, width}});
  }
  buffer_t Chroma(uint8_t* plane, int32_t first_row, int32_t rows) const {
    return DescribeHost(plane + static_cast<int64_t>(first_row) * (width / 2), 1,
                        {{width / 2, 1}, {rows, width / 2}});
  }
};

// One band's luma, then its chroma from the rows the luma call has just
// brought into cache. The pipelines accept every band of a frame the caller
// let through, so their codes carry nothing.
int ConvertBand(void* /*user_context*/, int band, uint8_t* closure) {
  const Frame& f = *reinterpret_cast<const Frame*>(closure);
  const int32_t first = band * kBandRows;
  const int32_t rows = std::min(kBandRows, f.height - first);
  buffer_t in = f.Input(first, rows), out_y = f.Luma(first, rows);
  RgbaToYHalide(&in, &out_y);
  // The last band of an odd height may end with a luma row of no chroma row.
  const int32_t chroma_rows = std::min(kBandRows / 2, f.height / 2 - first / 2);
  if (chroma_rows > 0) {
    buffer_t out_u = f.Chroma(f.u, first / 2, chroma_rows);
    buffer_t out_v = f.Chroma(f.v, first / 2, chroma_rows);
    RgbaToUvHalide(&in, &out_u, &out_v);
  }
  return 0;
}

}  // namespace

void RgbaFrameToYuv(uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes, uint8_t* y,
                    uint8_t* u, uint8_t* v) {
  Frame frame{pixels, width, height, row_bytes, y, u, v};
  // The chroma pipeline refuses planes narrower than 4 pixels; the runtime
  // refuses buffers of more than 2^31-1 bytes, which a band might not be;
  // a frame of one row has chroma planes of no rows.
  const bool whole_frame_only = width / 2 < 4 || height / 2 < 1 ||
                                !FitsInt32(static_cast<int64_t>(row_bytes) * height) ||
                                !FitsInt32(static_cast<int64_t>(width) * height);
  if (whole_frame_only) {
    buffer_t in = frame.Input(0, height), out_y = frame.Luma(0, height);
    buffer_t out_u = frame.Chroma(u, 0, height / 2), out_v = frame.Chroma(v, 0, height / 2);
    // A pipeline that refuses its buffers has logged why and written nothing.
    RgbaToYHalide(&in, &out_y);
    RgbaToUvHalide(&in, &out_u, &out_v);
    return;
  }
  // Bands go to the runtime's worker threads, each band's two calls on one
  // thread: with the frame's rows split inside each call instead, every
  // band would wait for the pool twice and its chroma rows run where its
  // luma had not.
  const int bands = (height + kBandRows - 1) / kBandRows;
  halide_do_par_for(nullptr, ConvertBand, 0, bands, reinterpret_cast<uint8_t*>(&frame));
}

}  // namespace tone_mapper
