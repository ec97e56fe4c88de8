// The engine's own image: a size, a pixel format and a list of planes whose
// pixels the image owns (Create) or borrows (Wrap). The detector wrapper
// hands the page to the engine as one, and the strip colour sampling reads
// colours from one.
#ifndef OCR_SCENE_LINE_DETECTOR_KYRO_IMAGE_H_
#define OCR_SCENE_LINE_DETECTOR_KYRO_IMAGE_H_

#include <cstdint>
#include <vector>

namespace kyro {

// Pixel format codes; most read as four characters written out big-endian.
constexpr int32_t kFormat24 = 24;
constexpr int32_t kFormatBGRA = 0x42475241;        // "BGRA"
constexpr int32_t kFormatRGBA = 0x52474241;        // "RGBA"
constexpr int32_t kFormatCbCr = 0x43624372;        // "CbCr"
constexpr int32_t kFormatXA8F = 0x78413866;        // "xA8f"
constexpr int32_t kFormatXL8F = 0x784C3866;        // "xL8f"
constexpr int32_t kFormatGray8 = 0x78593876;       // "xY8v"
constexpr int32_t kFormatYCbCr420 = 0x34323076;    // "420v": two planes, never created

// Bytes per pixel of a single-plane format: 3, 4, 2 or 1; 0 for the 4:2:0
// format and for every code not listed above.
int32_t BytesPerPixel(int32_t format);

// alpha << 24 | c16 << 16 | c8 << 8 | c0, each argument clamped to 0..255.
uint32_t PackColor(int32_t alpha, int32_t c16, int32_t c8, int32_t c0);

class KYROImage {
 public:
  struct Plane {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t bytes_per_pixel = 0;
    int32_t stride = 0;  // always width * bytes_per_pixel: rows are packed
    // 4:2:0 chroma plane only: 0 when the pair is (Cr, Cb), 1 for (Cb, Cr).
    int32_t chroma_swapped = 0;
    uint8_t* data = nullptr;
  };

  KYROImage();
  KYROImage(const KYROImage&) = delete;
  KYROImage& operator=(const KYROImage&) = delete;
  virtual ~KYROImage();

  // Frees what the image owned, then allocates one plane of
  // width * BytesPerPixel(format) * height bytes (16-byte aligned, not
  // initialised) and owns it. A format outside the table gives a plane of 0
  // bytes per pixel and stride 0. When the size is negative or the heap
  // cannot give the bytes the image is left with no plane (and owns
  // nothing); callers check GetPlane(0).
  void Create(int32_t width, int32_t height, int32_t format);

  // Frees what the image owned, then borrows `data` as its one plane (stride
  // width * bytes per pixel). The caller keeps the pixels alive while the
  // image is in use.
  void Wrap(uint8_t* data, int32_t width, int32_t height, int32_t format);

  // The plane at `index`, or null when there is none.
  Plane* GetPlane(int index);
  const Plane* GetPlane(int index) const;

  // The packed colour of pixel (x, y), which must lie inside the image:
  // kFormat24 gives byte0 << 16 | byte1 << 8 | byte2, kFormatRGBA the stored
  // word, kFormatGray8 grey in all three channels, kFormatYCbCr420 (plane 0
  // luma, plane 1 one chroma pair per 2 x 2 block) its BT.601 colour, all
  // opaque. 0 for the formats that carry no colour here (BGRA, CbCr, xA8f,
  // xL8f, unknown codes) and for an image whose planes do not match.
  uint32_t GetPixelColor(int32_t x, int32_t y) const;

  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  std::vector<Plane> planes;
  bool owns_pixels = false;
  // Reserved; set to 0 and never read by the engine.
  uint64_t reserved_value = 0;
  uint8_t reserved_flag = 0;
  int32_t reserved_word = 0;

 private:
  void Release();
};

// Fills the rectangle x, y, w, h (each origin clamped into the image, then
// the size added and clamped again) with `colour`: three bytes c16, c8, c0
// for kFormat24, the word for kFormatRGBA, grey (c16 + c0 + 2 * c8) >> 2 for
// kFormatXA8F and kFormatGray8, nothing for the other formats. False, with
// nothing changed, when the image is null, has format 0, a size that is not
// positive, or not exactly one plane; true otherwise.
bool FillRect(KYROImage* image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_KYRO_IMAGE_H_
