/*
 * Walks short line segments through a selector image and a colour image in step, and averages the
 * colour pixels whose selector value passes a threshold. The strip functions first build the map
 * from engine to colour coordinates, and without it no pixel is sampled. The text colour comes
 * from one walk along the middle of the quad. The ground colours come from overlapping pairs of
 * walks, one above and one below, whose failures are recorded and filled from neighbours once the
 * walks are done.
 */
#include "ocr/scene/line_detector/strip_colors.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ocr/scene/line_detector/arena_room.h"
#include "ocr/scene/line_detector/ocr_main.h"

namespace kyro {
namespace {

// Accepts null, so callers can pass optional images straight in. The size and the first plane are
// tested before any pixel is read.
bool HasPixels(const KYROImage* image) {
  return image != nullptr && image->width > 0 && image->height > 0 &&
         image->GetPlane(0) != nullptr && image->GetPlane(0)->data != nullptr;
}

// Treats the box as a segment, running from (left, top) at t = 0 to (right, bottom) at t = 1.
Point2f PointAt(const FloatBox& seg, float t) {
  return Lerp({seg.left, seg.top}, {seg.right, seg.bottom}, t);
}

// Truncated and clamped into the image.
void PixelOf(Point2f p, const KYROImage& image, int32_t* x, int32_t* y) {
  // Clamp in float first: the segment is clamped already, but NaN must not
  // reach the integer conversion.
  float fx = std::isnan(p.x) ? 0.0f : std::min(std::max(p.x, 0.0f), 1e9f);
  // The cap of 1e9 keeps the float inside int32 range, since converting a larger one is undefined.
  // The later min with the size less one handles points on the far edge: in a 48 wide image x =
  // 48.0 becomes 47.
  float fy = std::isnan(p.y) ? 0.0f : std::min(std::max(p.y, 0.0f), 1e9f);
  *x = std::min(static_cast<int32_t>(fx), image.width - 1);
  *y = std::min(static_cast<int32_t>(fy), image.height - 1);
}

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// Per-channel average of the given colours, opaque; the no-ground colour
// when there are none.
uint32_t AverageColor(const uint32_t* colors, int count) {
  // Also guards the divisions below against a zero count.
  if (count == 0) return kNoGroundColor;
  uint32_t sum[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) sum[k] += Channel(colors[i], 8 * k);
  }
  // Index 0 holds the lowest byte and index 2 bits 16 to 23, hence the reversed order here.
  return PackColor(255, static_cast<int32_t>(sum[2] / count), static_cast<int32_t>(sum[1] / count),
                   static_cast<int32_t>(sum[0] / count));
}

// Fills the failed entries of `fill` (see SampleStripGroundColors) with
// `other` (its failures in `other_failed`) as the array across.
void FillGaps(ArenaVector<uint32_t>* fill, std::vector<uint8_t>* failed,
              const ArenaVector<uint32_t>& other, const std::vector<uint8_t>& other_failed) {
  const size_t n = fill->size();
  for (size_t i = 0; i < n; ++i) {
    // Works left to right and clears each flag once filled, so a filled entry serves as left
    // neighbour for the next. If entries 1 and 2 failed, 1 takes entry 0 and the one across, then
    // 2 takes the new 1, the one across and entry 3. An entry with no source turns grey and counts
    // as valid from then on.
    if (!(*failed)[i]) continue;
    uint32_t c[3];
    int count = 0;
    if (i > 0 && !(*failed)[i - 1]) c[count++] = (*fill)[i - 1];
    if (!other_failed[i]) c[count++] = other[i];
    if (i + 1 < n && !(*failed)[i + 1]) c[count++] = (*fill)[i + 1];
    (*fill)[i] = AverageColor(c, count);
    (*failed)[i] = 0;
  }
}

}  // namespace

bool SampleSegmentColor(const KYROImage& color_image, const FloatBox& color_segment,
                        const KYROImage& selector, const FloatBox& selector_segment, bool invert,
                        int32_t threshold, uint32_t* out) {
  if (!HasPixels(&color_image) || !HasPixels(&selector)) return false;
  const FloatBox cbox{0.0f, 0.0f, static_cast<float>(color_image.width),
                      static_cast<float>(color_image.height)};
  const FloatBox sbox{0.0f, 0.0f, static_cast<float>(selector.width),
                      static_cast<float>(selector.height)};
  const FloatBox cs = cbox.ClampSegment(color_segment);
  const FloatBox ss = sbox.ClampSegment(selector_segment);
  const float len = Length({cs.right - cs.left, cs.bottom - cs.top});
  // One step is one pixel along the colour segment, so a length of 20 gives about 21 samples. The
  // selector is walked at the same t, whatever its own length.
  const float step = 1.0f / len;
  const uint32_t mask = invert ? 0xFF : 0;
  uint32_t sum[3] = {0, 0, 0};
  uint32_t count = 0;
  // The clamped segment is at most the image diagonal long: the walk ends.
  for (int64_t k = 0;; ++k) {
    // A segment of zero length makes step infinite, and 0 times infinity is NaN. Fixing t at 0 for
    // the first step still samples that single point, and the next t is infinite and ends the
    // walk.
    const float t = k == 0 ? 0.0f : static_cast<float>(k) * step;
    // Written as a negation so that a NaN t also stops the loop.
    if (!(t <= 1.0f)) break;
    int32_t sx, sy;
    PixelOf(PointAt(ss, t), selector, &sx, &sy);
    const uint32_t v = selector.GetPixelColor(sx, sy) & 0xFF;
    // XOR with 0xFF equals 255 - v, so inverting selects bright values: with threshold 64, v = 200
    // gives 55 and passes, while v = 191 gives 64 and does not.
    if ((v ^ mask) < static_cast<uint32_t>(threshold)) {
      int32_t cx, cy;
      PixelOf(PointAt(cs, t), color_image, &cx, &cy);
      const uint32_t c = color_image.GetPixelColor(cx, cy);
      for (int i = 0; i < 3; ++i) sum[i] += Channel(c, 8 * i);
      ++count;
    }
  }
  if (count == 0) return false;
  int32_t ch[3];
  for (int i = 0; i < 3; ++i) {
    ch[i] = std::min<int32_t>(static_cast<int32_t>(sum[i] / count) + (invert ? 2 : 0), 255);
  }
  *out = PackColor(255, ch[2], ch[1], ch[0]);
  return true;
}

bool StripColorMap(const OCRInput* in, Affine2f* map) {
  if (in == nullptr || !HasPixels(in->image) || !HasPixels(in->color_image)) return false;
  const float a = static_cast<float>(in->rotation_degrees) * 0.017453292f;
  const float c = std::cos(a), s = std::sin(a);
  const float w = static_cast<float>(in->image->width), h = static_cast<float>(in->image->height);
  const float W = static_cast<float>(in->color_image->width);
  const float H = static_cast<float>(in->color_image->height);
  map->m[0] = c;
  map->m[1] = -s;
  map->m[2] = s;
  map->m[3] = c;
  // These offsets send the frame centre to the colour image centre; nothing is scaled. A 640 by
  // 480 frame turned by 90 degrees into a 480 by 640 image gets offsets of about 0 and 640.
  map->m[4] = c * (-w / 2) + s * (-h / 2) + W / 2;
  map->m[5] = -s * (-w / 2) + c * (-h / 2) + H / 2;
  return true;
}

bool SampleStripTextColor(const uint8_t* option, const OCRInput* in, const KYROImage& first,
                          const KYROImage& second, const Quad& quad, uint8_t polarity,
                          Strip* strip) {
  Affine2f map;
  bool sampled = false;
  uint32_t color = 0;
  if (StripColorMap(in, &map)) {
    // Midpoints of the left and right sides, given corners in the order top left, top right,
    // bottom right, bottom left.
    const Point2f ml = Lerp(quad.corner[0], quad.corner[3], 0.5f);
    const Point2f mr = Lerp(quad.corner[1], quad.corner[2], 0.5f);
    sampled = SampleSegmentColor(*in->color_image,
                                 FloatBox::FromCorners(Affine2f::Apply(map, ml),
                                                       Affine2f::Apply(map, mr)),
                                 polarity ? first : second, FloatBox::FromCorners(ml, mr),
                                 polarity == 0, 64, &color);
  }
  // Tested after sampling, so the marker wins even when there was no map or no matching pixel.
  if (option != nullptr && *option) {
    strip->text_color = kMissingColor;
    return true;
  }
  if (sampled) {
    strip->text_color = color;
    return true;
  }
  strip->text_color = polarity ? 0xFF000000u : 0xFFFFFFFFu;
  return false;
}

bool SampleStripGroundColors(const OCRInput* in, const KYROImage& first, const KYROImage& second,
                             const Quad& quad, int32_t n, uint8_t polarity, Strip* strip) {
  Affine2f map;
  if (!StripColorMap(in, &map) || n < 1) return false;
  // Widened before adding 1, so the largest n cannot overflow.
  const uint64_t count = static_cast<uint64_t>(n) + 1;
  // All room checks come before the first resize, which keeps the strip unchanged on failure. The
  // arena check covers the four arrays together, not each one alone.
  if (!VectorCanGrow(strip->top_points, count) || !VectorCanGrow(strip->top_colors, count) ||
      !VectorCanGrow(strip->bottom_points, count) || !VectorCanGrow(strip->bottom_colors, count) ||
      !ArenaHasRoom(strip->top_points.get_allocator().ref(),
                    count * (2 * sizeof(Point2f) + 2 * sizeof(uint32_t)))) {
    return false;
  }
  strip->top_points.resize(count);
  strip->top_colors.resize(count);
  strip->bottom_points.resize(count);
  strip->bottom_colors.resize(count);
  const KYROImage& selector = polarity ? first : second;
  const Point2f tl = quad.corner[0], tr = quad.corner[1], br = quad.corner[2],
                bl = quad.corner[3];
  const float N = 1.0f / static_cast<float>(n);
  std::vector<uint8_t> top_failed(count, 0), bottom_failed(count, 0);
  bool any_failed = false;
  for (uint64_t k = 0; k < count; ++k) {
    const float kf = static_cast<float>(k);
    // Each window reaches half a step either side of point k, cut to the quad's ends. For n = 2
    // they are 0 to 0.25, 0.25 to 0.75 and 0.75 to 1.
    const float S = std::min(std::max((kf - 0.5f) * N, 0.0f), 1.0f);
    const float U = std::min(std::max((kf + 0.5f) * N, 0.0f), 1.0f);
    const Point2f up{0.0f, -1.0f}, down{0.0f, 1.0f};
    // Sampling lies one unit outside the quad along the y axis, while the stored points below stay
    // on its edges.
    const Point2f t0 = Lerp(tl, tr, S) + up, t1 = Lerp(tl, tr, U) + up;
    const Point2f b0 = Lerp(bl, br, S) + down, b1 = Lerp(bl, br, U) + down;
    uint32_t c = kMissingColor;
    // The inversion is the opposite of the one used for text: polarity 1 accepts values of 128 and
    // up in `first`, polarity 0 values below 128 in `second`.
    if (!SampleSegmentColor(*in->color_image,
                            FloatBox::FromCorners(Affine2f::Apply(map, t0),
                                                  Affine2f::Apply(map, t1)),
                            selector, FloatBox::FromCorners(t0, t1), polarity != 0, 128, &c)) {
      c = kMissingColor;
      top_failed[k] = 1;
      any_failed = true;
    }
    strip->top_colors[k] = c;
    c = kMissingColor;
    if (!SampleSegmentColor(*in->color_image,
                            FloatBox::FromCorners(Affine2f::Apply(map, b0),
                                                  Affine2f::Apply(map, b1)),
                            selector, FloatBox::FromCorners(b0, b1), polarity != 0, 128, &c)) {
      c = kMissingColor;
      bottom_failed[k] = 1;
      any_failed = true;
    }
    strip->bottom_colors[k] = c;
    strip->top_points[k] = Lerp(tl, tr, kf * N);
    strip->bottom_points[k] = Lerp(bl, br, kf * N);
  }
  if (any_failed) {
    // The order matters: this call leaves no top entry marked as failed, so every bottom gap then
    // has at least the colour across to draw on.
    FillGaps(&strip->top_colors, &top_failed, strip->bottom_colors, bottom_failed);
    FillGaps(&strip->bottom_colors, &bottom_failed, strip->top_colors, top_failed);
  }
  return true;
}

}  // namespace kyro
