#include "image/yuv/yuv_utils.h"

#include <algorithm>
#include <utility>

#include "image/tavik/halide_utils.h"
#include "image/tavik/tavik_log.h"
#include "image/yuv/color_matrix.h"
#include "image/yuv/rgb_to_yuv420_rows.h"
#include "image/yuv/yuv420_to_rgb_rows.h"
#include "image_proc/resample/halide_buffer_adapter.h"
#include "pipelines/halide_error_handler.h"
#include "rgb8_to_yuv420_halide.h"
#include "yuv420_to_rgb8_halide.h"

namespace tavik {
namespace {

// The lines the conversions report from; log readers key on them.
constexpr unsigned kLineRgbToYuvEmpty = 120;
constexpr unsigned kLineRgbToYuvOdd = 123;
constexpr unsigned kLineRgbToYuvSize = 128;
constexpr unsigned kLineRgbToYuvChannels = 133;
constexpr unsigned kLineRgbToYuvLuma = 140;
constexpr unsigned kLineRgbToYuvPipeline = 151;
constexpr unsigned kLineYuvToRgbEmpty = 238;
constexpr unsigned kLineYuvToRgbExtents = 242;
constexpr unsigned kLineYuvToRgbLuma = 250;
constexpr unsigned kLineYuvToRgbPipeline = 263;

constexpr int kMatrixShift = 12;
constexpr char kLumaPlaneMessage[] =
    "Yuv luma plane must have 1 channel and strides that fit 32 bits.";

// The plane goes to a two-dimensional buffer whose adapter treats anything
// else as a programming error; views from Java are tested here instead.
bool IsUsableLumaPlane(const InterleavedReadViewU8& luma) {
  return luma.num_channels() == 1 && FitsHalideDimensions(luma) && luma.IsSelfConsistent();
}

// Matrix element (column c, row r) at (c, r), dense, marked host-dirty.
Halide::Runtime::Buffer<int16_t> MatrixBuffer(const QuantizedColorMatrix& q) {
  Halide::Runtime::Buffer<int16_t> matrix(3, 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) matrix(c, r) = q.m[r * 3 + c];
  }
  matrix.set_host_dirty();
  return matrix;
}

// Fills `frame` (an Rgb420Frame or a Yuv420Frame) when the buffers have the
// layout the row-pair conversions are written for: packed RGB, a dense luma
// plane and a chroma plane of interleaved pairs, all of the frame's size from
// (0, 0), rows forward, at least 2 x 2, and of even sides where `even_sides`
// (the conversion to RGB). Anything else goes to the pipeline, which accepts
// or refuses it as before.
template <typename Frame>
bool AsRowPairFrame(const halide_buffer_t& rgb, const halide_buffer_t& luma,
                    const halide_buffer_t& chroma, const QuantizedColorMatrix& q, bool even_sides,
                    Frame* frame) {
  if (rgb.dimensions != 3 || luma.dimensions != 2 || chroma.dimensions != 3) return false;
  const int32_t w = rgb.dim[0].extent, h = rgb.dim[1].extent;
  const auto at = [](const halide_dimension_t& d, int32_t extent, int32_t stride) {
    return d.min == 0 && d.extent == extent && (stride == 0 ? d.stride > 0 : d.stride == stride);
  };
  if (w < 2 || h < 2 || (even_sides && (w % 2 != 0 || h % 2 != 0)) || !at(rgb.dim[0], w, 3) ||
      !at(rgb.dim[1], h, 0) || !at(rgb.dim[2], 3, 1) || !at(luma.dim[0], w, 1) ||
      !at(luma.dim[1], h, 0) || !at(chroma.dim[0], w / 2, 2) || !at(chroma.dim[1], h / 2, 0) ||
      !at(chroma.dim[2], 2, 1)) {
    return false;
  }
  frame->rgb = rgb.host;
  frame->rgb_row_bytes = rgb.dim[1].stride;
  frame->luma = luma.host;
  frame->luma_row_bytes = luma.dim[1].stride;
  frame->chroma = chroma.host;
  frame->chroma_row_bytes = chroma.dim[1].stride;
  frame->width = w;
  frame->height = h;
  std::copy(q.m, q.m + 9, frame->m);
  return true;
}

}  // namespace

Halide::Runtime::Buffer<uint8_t> LumaPlaneToHalideBuffer(const InterleavedReadViewU8& luma) {
  return SingleChannelToHalideBuffer(luma);
}

bool RgbToYuv(const InterleavedReadViewU8* rgb, YuvWriteView* yuv) {
  if (rgb == nullptr || yuv == nullptr || rgb->base() == nullptr ||
      yuv->luma_write_view().base() == nullptr || yuv->chroma_write_view().base() == nullptr) {
    // A null plane would make the pipeline answer a bounds query and succeed.
    ReportFailure(__FILE__, kLineRgbToYuvEmpty, "RgbToYuv", "RgbToYuv received empty rgb or yuv.");
    return false;
  }
  const ColorMatrix forward = ForwardColorMatrix(yuv->yuv_format());
  if (rgb->width() % 2 != 0 || rgb->height() % 2 != 0) {
    ReportFailure(__FILE__, kLineRgbToYuvOdd, "RgbToYuv",
                  "Rgb image must have even width and height to be converted into Yuv format.");
    return false;
  }
  const InterleavedReadViewU8& luma_plane = yuv->luma_write_view();
  if (rgb->width() != yuv->luma_read_view().width() ||
      rgb->height() != yuv->luma_read_view().height()) {
    ReportFailure(__FILE__, kLineRgbToYuvSize, "RgbToYuv",
                  "Output yuv image must match the dimension of the input rgb image.");
    return false;
  }
  if (rgb->num_channels() != 3) {
    ReportFailure(__FILE__, kLineRgbToYuvChannels, "RgbToYuv",
                  "Input Rgb image must have 3 channels.");
    return false;
  }
  if (!IsUsableLumaPlane(luma_plane)) {
    ReportFailure(__FILE__, kLineRgbToYuvLuma, "RgbToYuv", kLumaPlaneMessage);
    return false;
  }
  Halide::Runtime::Buffer<uint8_t> luma = LumaPlaneToHalideBuffer(luma_plane);
  Halide::Runtime::Buffer<uint8_t> chroma, input;
  if (!ToHalideBuffer(yuv->chroma_write_view(), &chroma) || !ToHalideBuffer(*rgb, &input)) {
    return false;  // reported by the adapter
  }
  const QuantizedColorMatrix q = QuantizeColorMatrix(forward, kMatrixShift);
  Halide::Runtime::Buffer<int16_t> matrix = MatrixBuffer(q);
  pipelines::InstallHalideErrorHandler();
  Rgb420Frame frame;
  if (Rgb420RowsAvailable() &&
      AsRowPairFrame(*input.raw_buffer(), *luma.raw_buffer(), *chroma.raw_buffer(), q,
                     /*even_sides=*/false, &frame)) {
    // The pipeline's bytes, each input row unpacked once.
    Rgb420Rows(frame);
  } else if (Rgb8ToYuv420Halide(nullptr, input.raw_buffer(), matrix.raw_buffer(), luma.raw_buffer(),
                                chroma.raw_buffer()) != 0) {
    ReportFailure(__FILE__, kLineRgbToYuvPipeline, "RgbToYuv", "Rgb8ToYuv420Halide failed!");
    return false;
  }
  yuv->set_yuv_format(q.output_space == kColorSpaceYuvNv12   ? kYuvFormatNv12
                      : q.output_space == kColorSpaceYuvNv21 ? kYuvFormatNv21
                                                             : kYuvFormatInvalid);
  return true;
}

bool YuvToRgb(const YuvReadView* yuv, InterleavedWriteViewU8* rgb) {
  if (yuv == nullptr || rgb == nullptr || rgb->base() == nullptr ||
      yuv->luma_read_view().base() == nullptr || yuv->chroma_read_view().base() == nullptr) {
    ReportFailure(__FILE__, kLineYuvToRgbEmpty, "YuvToRgb", "YuvToRgb received empty yuv or rgb.");
    return false;
  }
  const InterleavedReadViewU8& luma_plane = yuv->luma_read_view();
  if (luma_plane.width() != rgb->width() || luma_plane.height() != rgb->height() ||
      rgb->num_channels() != 3) {
    ReportFailure(__FILE__, kLineYuvToRgbExtents, "YuvToRgb",
                  "YuvToRgb expected destination extents (%d, %d, 3) but got a buffer with "
                  "extents (%d, %d, %d).",
                  luma_plane.width(), luma_plane.height(), rgb->width(), rgb->height(),
                  rgb->num_channels());
    return false;
  }
  const ColorMatrix inverse = InverseColorMatrix(yuv->yuv_format());
  if (!IsUsableLumaPlane(luma_plane)) {
    ReportFailure(__FILE__, kLineYuvToRgbLuma, "YuvToRgb", kLumaPlaneMessage);
    return false;
  }
  Halide::Runtime::Buffer<uint8_t> luma = LumaPlaneToHalideBuffer(luma_plane);
  Halide::Runtime::Buffer<uint8_t> chroma, output;
  if (!ToHalideBuffer(yuv->chroma_read_view(), &chroma) || !ToHalideBuffer(*rgb, &output)) {
    return false;  // reported by the adapter
  }
  const QuantizedColorMatrix q = QuantizeColorMatrix(inverse, kMatrixShift);
  Yuv420Frame frame;
  if (Yuv420RowsAvailable(q.m) &&
      AsRowPairFrame(*output.raw_buffer(), *luma.raw_buffer(), *chroma.raw_buffer(), q,
                     /*even_sides=*/true, &frame)) {
    // The pipeline's bytes, each chroma row's products formed once.
    Yuv420Rows(frame);
    return true;
  }
  Halide::Runtime::Buffer<int16_t> matrix = MatrixBuffer(q);
  pipelines::InstallHalideErrorHandler();
  if (Yuv420ToRgb8Halide(nullptr, luma.raw_buffer(), chroma.raw_buffer(), matrix.raw_buffer(),
                         output.raw_buffer()) != 0) {
    ReportFailure(__FILE__, kLineYuvToRgbPipeline, "YuvToRgb", "Yuv420ToRgb8Halide failed!");
    return false;
  }
  return true;
}

}  // namespace tavik
