// Test-only JNI helper: image views of the camera image library made for the
// Java callers, handed out as the 64-bit handles the image libraries take.
// Every handle is the address of a heap object of the view family, so one
// release path (the virtual destructor) serves all of them.
#include <jni.h>

#include <cstdint>
#include <vector>

#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"

namespace {

using tavik::InterleavedReadViewU8;
using tavik::InterleavedWriteViewU8;

// A view that owns the samples it views; rows may be padded.
class OwnedImage : public InterleavedWriteViewU8 {
 public:
  OwnedImage(int32_t w, int32_t h, int32_t c, int64_t row_stride)
      : bytes_(static_cast<size_t>(row_stride) * h, 0) {
    static_cast<InterleavedWriteViewU8&>(*this) =
        InterleavedWriteViewU8(bytes_.data(), w, h, c, c, row_stride, 1, row_stride * h);
  }

 private:
  std::vector<uint8_t> bytes_;
};

InterleavedWriteViewU8* View(jlong h) {
  return reinterpret_cast<InterleavedWriteViewU8*>(static_cast<intptr_t>(h));
}
tavik::YuvWriteView* Yuv(jlong h) {
  return reinterpret_cast<tavik::YuvWriteView*>(static_cast<intptr_t>(h));
}
template <typename T>
jlong Handle(T* object) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

}  // namespace

extern "C" {

// A zeroed image; rows `row_stride` samples apart (at least width * channels).
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newImage(JNIEnv*, jclass, jint w, jint h, jint c,
                                                         jlong row_stride) {
  if (w < 0 || h < 0 || c < 0 || row_stride < int64_t{w} * c) return 0;
  return Handle(new OwnedImage(w, h, c, row_stride));
}

// A dense image that owns its samples through the sample allocator.
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newTImage(JNIEnv*, jclass, jint w, jint h, jint c) {
  if (w < 0 || h < 0 || c < 0) return 0;
  return Handle(new tavik::TImage<uint8_t>(w, h, c));
}

// A view with any fields over the memory of `image` (which keeps owning it),
// recording the image's sample count as its own; image 0 gives a null base.
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newView(JNIEnv*, jclass, jlong image, jint w,
                                                        jint h, jint c, jlong xs, jlong ys,
                                                        jlong cs) {
  uint8_t* base = image != 0 ? View(image)->mutable_base() : nullptr;
  const int64_t samples = image != 0 ? View(image)->num_samples() : 0;
  return Handle(new InterleavedWriteViewU8(base, w, h, c, xs, ys, cs, samples));
}

JNIEXPORT void JNICALL Java_cam_jni_TestImages_free(JNIEnv*, jclass, jlong image) {
  delete static_cast<InterleavedReadViewU8*>(View(image));
}

// The samples of any image or view in (y, x, c) order, without padding.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_TestImages_samples(JNIEnv* env, jclass, jlong image) {
  const InterleavedWriteViewU8& v = *View(image);
  std::vector<jbyte> dense;
  dense.reserve(static_cast<size_t>(v.width()) * v.height() * v.num_channels());
  for (int y = 0; y < v.height(); ++y) {
    for (int x = 0; x < v.width(); ++x) {
      for (int k = 0; k < v.num_channels(); ++k) dense.push_back(static_cast<jbyte>(v.at(x, y, k)));
    }
  }
  jbyteArray out = env->NewByteArray(static_cast<jsize>(dense.size()));
  if (out != nullptr)
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(dense.size()), dense.data());
  return out;
}

// Writes samples given in (y, x, c) order; a wrong length writes nothing.
JNIEXPORT void JNICALL Java_cam_jni_TestImages_setSamples(JNIEnv* env, jclass, jlong image,
                                                          jbyteArray dense) {
  InterleavedWriteViewU8& v = *View(image);
  const jsize n = env->GetArrayLength(dense);
  if (n != int64_t{v.width()} * v.height() * v.num_channels()) return;
  std::vector<jbyte> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(dense, 0, n, bytes.data());
  size_t i = 0;
  for (int y = 0; y < v.height(); ++y) {
    for (int x = 0; x < v.width(); ++x) {
      for (int k = 0; k < v.num_channels(); ++k) v.at(x, y, k) = static_cast<uint8_t>(bytes[i++]);
    }
  }
}

// A YUV view over two images or views (which keep owning the planes).
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newYuv(JNIEnv*, jclass, jlong luma, jlong chroma,
                                                       jint format) {
  return Handle(
      new tavik::YuvWriteView(*View(luma), *View(chroma), static_cast<tavik::YuvFormat>(format)));
}

JNIEXPORT jint JNICALL Java_cam_jni_TestImages_yuvFormat(JNIEnv*, jclass, jlong yuv) {
  return Yuv(yuv)->yuv_format();
}

JNIEXPORT void JNICALL Java_cam_jni_TestImages_freeYuv(JNIEnv*, jclass, jlong yuv) {
  delete Yuv(yuv);
}

}  // extern "C"
