// Owning pointers for leptonica objects and accessors for the few struct
// fields the OCR code reads. Newer leptonica releases make Pix, Box, Boxa and
// Pta opaque; going through these keeps the rest of the code independent of
// the struct layouts.
//
// Threads: a Pix, Pixa, Box or Boxa is never shared between threads, not
// even for reading. Leptonica counts references with plain, non-atomic
// arithmetic; a clone (pixClone, a getter with L_CLONE) and a destroy change
// the count, and many leptonica functions clone their input inside (pixScale
// and pixScaleGeneral do, through pixConvertTo8Or32), so two threads reading
// one image can free it twice. Work handed to another thread gets its own
// copy (pixCopy, pixaCopy with L_COPY), made before that thread starts.
#ifndef OCR_SCENE_INTERNAL_LEPTONICA_UTIL_H_
#define OCR_SCENE_INTERNAL_LEPTONICA_UTIL_H_

#include <leptonica/allheaders.h>
#include <stdint.h>

#include <memory>

namespace ocr {
namespace scene {

struct LeptonicaDeleter {
  void operator()(Box* box) const { boxDestroy(&box); }
  void operator()(Boxa* boxa) const { boxaDestroy(&boxa); }
  void operator()(Pta* pta) const { ptaDestroy(&pta); }
  void operator()(Ptaa* ptaa) const { ptaaDestroy(&ptaa); }
  void operator()(Pix* pix) const { pixDestroy(&pix); }
  void operator()(Pixa* pixa) const { pixaDestroy(&pixa); }
  void operator()(PixColormap* colormap) const { pixcmapDestroy(&colormap); }
  void operator()(Numa* numa) const { numaDestroy(&numa); }
  void operator()(L_Bmf* bmf) const { bmfDestroy(&bmf); }
};
using BoxPtr = std::unique_ptr<Box, LeptonicaDeleter>;
using BoxaPtr = std::unique_ptr<Boxa, LeptonicaDeleter>;
using PtaPtr = std::unique_ptr<Pta, LeptonicaDeleter>;
using PtaaPtr = std::unique_ptr<Ptaa, LeptonicaDeleter>;
using PixPtr = std::unique_ptr<Pix, LeptonicaDeleter>;
// A Pixa. Not named PixaPtr: several files keep a PixaPtr of their own in
// an anonymous namespace, and the two would meet in one unity batch.
using PixArrayPtr = std::unique_ptr<Pixa, LeptonicaDeleter>;
// A colormap not (or no longer) attached to a Pix; an attached one is the
// Pix's.
using ColormapPtr = std::unique_ptr<PixColormap, LeptonicaDeleter>;
using NumaPtr = std::unique_ptr<Numa, LeptonicaDeleter>;
using BmfPtr = std::unique_ptr<L_Bmf, LeptonicaDeleter>;

// Leptonica's getters take non-const pointers although they only read.
inline int PtaCount(const Pta* pta) { return ptaGetCount(const_cast<Pta*>(pta)); }
inline int BoxaCount(const Boxa* boxa) { return boxaGetCount(const_cast<Boxa*>(boxa)); }
inline int PixWidth(const Pix* pix) { return pixGetWidth(const_cast<Pix*>(pix)); }
inline int PixHeight(const Pix* pix) { return pixGetHeight(const_cast<Pix*>(pix)); }
inline int PixDepth(const Pix* pix) { return pixGetDepth(const_cast<Pix*>(pix)); }

// The point at `index` (0, 0 when out of range).
inline void PtaPoint(const Pta* pta, int index, float* x, float* y) {
  *x = 0;
  *y = 0;
  ptaGetPt(const_cast<Pta*>(pta), index, x, y);
}

struct BoxGeometry {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
inline BoxGeometry GetBoxGeometry(const Box* box) {
  BoxGeometry g;
  boxGetGeometry(const_cast<Box*>(box), &g.x, &g.y, &g.w, &g.h);
  return g;
}
// The geometry of entry `index` of `boxa` (zeros when out of range); the
// clone it reads is released again.
inline BoxGeometry GetBoxGeometry(const Boxa* boxa, int index) {
  BoxPtr box(boxaGetBox(const_cast<Boxa*>(boxa), index, L_CLONE));
  return box != nullptr ? GetBoxGeometry(box.get()) : BoxGeometry();
}

// Writes all four fields as given. Leptonica's own setter treats -1 as "keep",
// and boxCreate cuts off negative parts; unclipped hulls need neither.
inline void SetBoxFields(Box* box, int32_t x, int32_t y, int32_t w, int32_t h) {
  box->x = x;
  box->y = y;
  box->w = w;
  box->h = h;
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LEPTONICA_UTIL_H_
