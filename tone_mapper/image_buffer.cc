/*
 * Turns a strided image description into buffer_t views and copies one image into another. A copy
 * follows the destination's layout: planar memory is moved as one block after a size comparison,
 * while interleaved memory is filled by the PlanarToPixelHalide pipeline from a view of each
 * image. Views borrow the pixel memory, so the data must outlive them.
 */
#include "tone_mapper/image_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tone_mapper/pipelines.h"

namespace face_beautification {
namespace {

// Bytes that a planar description spans: c_stride x channels x
// bytes_per_element, or -1 when a factor is negative.
int64_t PlanarBytes(const ImageBuffer& image) {
  int64_t c_stride = image.c_stride();
  int64_t channels = image.channels();
  int64_t element = image.bytes_per_element();
  // Tested one by one, because two negative factors would multiply to a positive size.
  if (c_stride < 0 || channels < 0 || element < 0) return -1;
  return c_stride * channels * element;  // each factor < 2^31: fits in 63 bits
}

// With hi below 0 the result is still 0, so the crop has to handle an image without pixels before
// it clamps.
int32_t ClampTo(int32_t value, int32_t hi) { return std::max(0, std::min(value, hi)); }

}  // namespace

ImageBuffer::ImageBuffer(uint8_t* data, int32_t width, int32_t height, int32_t channels,
                         int32_t bytes_per_element, int32_t x_stride, int32_t y_stride,
                         int32_t c_stride, int32_t layout)
    : data_(data),
      width_(width),
      height_(height),
      channels_(channels),
      bytes_per_element_(bytes_per_element),
      x_stride_(x_stride),
      y_stride_(y_stride),
      c_stride_(c_stride),
      layout_(layout) {}

ImageBuffer::~ImageBuffer() {
  if (owns_data_) std::free(data_);
}

buffer_t ImageBuffer::ToHalideBufferImpl() const {
  return tone_mapper::DescribeHost(
      data_, bytes_per_element_,
      {{width_, x_stride_}, {height_, y_stride_}, {channels_, c_stride_}});
}

buffer_t ImageBuffer::CropToHalideBufferImpl(const CropRect& rect) const {
  buffer_t view = ToHalideBufferImpl();
  if (width_ <= 0 || height_ <= 0) {
    // Nothing to clamp into: an empty view rather than a corner outside.
    view.extent[0] = 0;
    view.extent[1] = 0;
    return view;
  }
  int32_t x0 = ClampTo(rect.x0, width_ - 1);
  int32_t x1 = ClampTo(rect.x1, width_ - 1);
  int32_t y0 = ClampTo(rect.y0, height_ - 1);
  int32_t y1 = ClampTo(rect.y1, height_ - 1);
  // With a y stride of 700 and one-byte elements, a corner at (10, 20) lies 10 + 20 * 700 = 14010
  // bytes in. The widening comes before the products, which could exceed 32 bits.
  int64_t offset = (static_cast<int64_t>(x0) * x_stride_ + static_cast<int64_t>(y0) * y_stride_) *
                   bytes_per_element_;
  view.host = data_ + offset;
  // Both corners are inclusive, hence the + 1: columns 10 to 19 make 10. min stays 0, so
  // coordinates in the view count from the crop's corner.
  view.extent[0] = x1 - x0 + 1;
  view.extent[1] = y1 - y0 + 1;
  return view;
}

bool ImageBuffer::CopyToImpl(ImageBuffer* destination) const {
  if (destination == nullptr || data_ == nullptr || destination->data_ == nullptr) return false;
  switch (destination->layout_) {
    case kPlanarLayout:
    case kPlanarLayoutAlt: {
      int64_t bytes = PlanarBytes(*this);
      // The copy is sized by the source; the destination must have room.
      if (bytes < 0 || PlanarBytes(*destination) < bytes) return false;
      // The block keeps the source's plane spacing and row padding; the destination's strides are
      // not applied. memmove permits the two images to overlap.
      std::memmove(destination->data_, data_, static_cast<size_t>(bytes));
      return true;
    }
    case kInterleavedLayout: {
      buffer_t input = ToHalideBufferImpl();
      // The pipeline writes (channel, x, y) with the channel dense; the
      // destination's own view lists x first, so it is reordered here.
      buffer_t output = destination->ToHalideBufferImpl();
      // The swaps turn (x, y, c) into (c, y, x) and then (c, x, y). A packed 37 x 5 image of 3
      // one-byte channels goes from extents 37, 5, 3 to 3, 37, 5 and from strides 3, 111, 1 to 1,
      // 3, 111.
      std::swap(output.extent[0], output.extent[2]);
      std::swap(output.stride[0], output.stride[2]);
      std::swap(output.extent[1], output.extent[2]);
      std::swap(output.stride[1], output.stride[2]);
      return tone_mapper::PlanarToPixelHalide(&input, &output) == 0;
    }
    default:
      return false;
  }
}

ImageBufferPlanar::ImageBufferPlanar(uint8_t* data, int32_t width, int32_t height, int32_t channels,
                                     int32_t bytes_per_element, int32_t x_stride, int32_t y_stride,
                                     int32_t c_stride)
    : ImageBuffer(data, width, height, channels, bytes_per_element, x_stride, y_stride, c_stride,
                  kPlanarLayout) {}

buffer_t ImageBufferPlanar::ToHalideBuffer() const { return ToHalideBufferImpl(); }

bool ImageBufferPlanar::CopyTo(ImageBuffer* destination) const { return CopyToImpl(destination); }

buffer_t ImageBufferPlanar::CropToHalideBuffer(const CropRect& rect) const {
  return CropToHalideBufferImpl(rect);
}

}  // namespace face_beautification
