// Descriptions of 8-bit image memory owned by someone else (usually a Java
// direct buffer), handed to the tone mapper's pipelines as `buffer_t` views.
#ifndef TONE_MAPPER_IMAGE_BUFFER_H_
#define TONE_MAPPER_IMAGE_BUFFER_H_

#include <stdint.h>

#include "tone_mapper/legacy_buffer.h"

namespace face_beautification {

// Layout codes: how channels lie in memory.
enum ImageLayout : int32_t {
  kInterleavedLayout = 0,  // the channels of a pixel side by side
  kPlanarLayout = 1,       // one plane per channel
  kPlanarLayoutAlt = 2,    // planar too; copied as kPlanarLayout is
};

// Corners of a crop, both inclusive; `tag` travels with the rectangle and is
// not used here.
struct CropRect {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  int32_t tag;
};

// Element (x, y, c) lies at data + (x x_stride + y y_stride + c c_stride)
// elements of bytes_per_element bytes each.
class ImageBuffer {
 public:
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  // Frees `data` with std::free when owns_data() is set.
  virtual ~ImageBuffer();

  // host = data, extents (width, height, channels), strides (x_stride,
  // y_stride, c_stride), elem_size = bytes_per_element; all else 0.
  virtual buffer_t ToHalideBuffer() const = 0;

  // Copies this image into `destination` by the destination's layout:
  //  - planar (1 or 2): the c_stride x channels x bytes_per_element bytes
  //    from `data` into the destination's data, provided the destination
  //    describes at least that many bytes (its own c_stride x channels x
  //    bytes_per_element);
  //  - interleaved (0): element by element with PlanarToPixelHalide; this
  //    image is its planar input and the destination, seen as (channel, x,
  //    y), its output, so the runtime refuses a source that does not cover
  //    the destination;
  //  - any other layout: nothing.
  // Returns true when the copy ran; false (writing nothing) otherwise,
  // including for a null destination or null data.
  virtual bool CopyTo(ImageBuffer* destination) const = 0;

  // A view of the sub-rectangle `rect`, whose corners are first clamped into
  // the image (x into 0..width-1, y into 0..height-1): host at the clamped
  // top-left corner, extents (x1-x0+1, y1-y0+1, channels), the strides and
  // elem_size of ToHalideBuffer(). A rectangle whose corners cross after
  // clamping gives a non-positive extent, which every pipeline refuses; an
  // image without pixels gives a view with no extent.
  virtual buffer_t CropToHalideBuffer(const CropRect& rect) const = 0;

  uint8_t* data() const { return data_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t channels() const { return channels_; }
  int32_t bytes_per_element() const { return bytes_per_element_; }
  int32_t x_stride() const { return x_stride_; }
  int32_t y_stride() const { return y_stride_; }
  int32_t c_stride() const { return c_stride_; }
  int32_t layout() const { return layout_; }
  bool owns_data() const { return owns_data_; }
  // Hands `data` to this buffer (true: it must come from std::malloc).
  void set_owns_data(bool owns) { owns_data_ = owns; }

 protected:
  ImageBuffer(uint8_t* data, int32_t width, int32_t height, int32_t channels,
              int32_t bytes_per_element, int32_t x_stride, int32_t y_stride, int32_t c_stride,
              int32_t layout);

  // Shared by the subclasses: the views described above.
  buffer_t ToHalideBufferImpl() const;
  buffer_t CropToHalideBufferImpl(const CropRect& rect) const;
  bool CopyToImpl(ImageBuffer* destination) const;

 private:
  uint8_t* data_;
  int32_t width_;
  int32_t height_;
  int32_t channels_;
  int32_t bytes_per_element_;
  int32_t x_stride_;
  int32_t y_stride_;
  int32_t c_stride_;
  int32_t layout_;
  bool owns_data_ = false;
};

// A planar image: layout 1, not owning its data.
class ImageBufferPlanar : public ImageBuffer {
 public:
  ImageBufferPlanar(uint8_t* data, int32_t width, int32_t height, int32_t channels,
                    int32_t bytes_per_element, int32_t x_stride, int32_t y_stride,
                    int32_t c_stride);

  buffer_t ToHalideBuffer() const override;
  bool CopyTo(ImageBuffer* destination) const override;
  buffer_t CropToHalideBuffer(const CropRect& rect) const override;
};

}  // namespace face_beautification

#endif  // TONE_MAPPER_IMAGE_BUFFER_H_
