// YUV 4:2:0 images as a full-resolution luma plane and a half-resolution
// plane of two interleaved chroma samples.
#ifndef IMAGE_TAVIK_YUV_VIEWS_H_
#define IMAGE_TAVIK_YUV_VIEWS_H_

#include <cstdint>

#include "image/tavik/t_image.h"

namespace tavik {

// Order of the two chroma samples of a pixel pair.
enum YuvFormat : int32_t {
  kYuvFormatInvalid = 0,
  kYuvFormatNv12 = 1,  // U (Cb) first.
  kYuvFormatNv21 = 2,  // V (Cr) first.
};

// Read access to a YUV 4:2:0 image. The planes are not owned.
class YuvReadView {
 public:
  YuvReadView() = default;
  YuvReadView(const InterleavedReadViewU8& luma, const InterleavedReadViewU8& chroma,
              YuvFormat format)
      : luma_(luma), chroma_(chroma), yuv_format_(format) {}
  virtual ~YuvReadView() = default;

  const InterleavedReadViewU8& luma() const { return luma_; }
  const InterleavedReadViewU8& chroma() const { return chroma_; }
  YuvFormat yuv_format() const { return yuv_format_; }
  // The same planes under the names the image utilities use.
  const InterleavedReadViewU8& luma_read_view() const { return luma_; }
  const InterleavedReadViewU8& chroma_read_view() const { return chroma_; }
  // Records the chroma order of samples just written; the planes are unchanged.
  void set_yuv_format(YuvFormat format) { yuv_format_ = format; }

  // Crops the luma plane to (x0, y0) - (x1, y1) and the chroma plane to the
  // halves of those corners (quotients truncated toward zero, starts clamped
  // at 0). Channel counts are kept; a plane without samples is left alone.
  virtual void Crop(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

 protected:
  InterleavedReadViewU8 luma_;
  InterleavedReadViewU8 chroma_;
  YuvFormat yuv_format_ = kYuvFormatInvalid;
};

// Read and write access to a YUV 4:2:0 image; the writable plane views always
// view the same samples as the inherited read views.
class YuvWriteView : public YuvReadView {
 public:
  YuvWriteView() = default;
  YuvWriteView(const InterleavedWriteViewU8& luma, const InterleavedWriteViewU8& chroma,
               YuvFormat format)
      : YuvReadView(luma, chroma, format), mutable_luma_(luma), mutable_chroma_(chroma) {}
  ~YuvWriteView() override = default;

  const InterleavedWriteViewU8& mutable_luma() const { return mutable_luma_; }
  const InterleavedWriteViewU8& mutable_chroma() const { return mutable_chroma_; }
  const InterleavedWriteViewU8& luma_write_view() const { return mutable_luma_; }
  const InterleavedWriteViewU8& chroma_write_view() const { return mutable_chroma_; }

  void Crop(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override;

 private:
  InterleavedWriteViewU8 mutable_luma_;
  InterleavedWriteViewU8 mutable_chroma_;
};

}  // namespace tavik

#endif  // IMAGE_TAVIK_YUV_VIEWS_H_
