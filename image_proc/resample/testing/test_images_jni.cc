// Test-only JNI helper: owned image views for the Java caller, handed out as
// the 64-bit handles libscalix takes.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image_proc/resample/image_views.h"

namespace {

// The view comes first: a handle is the view's address, which is also the
// record's.
struct OwnedImage {
  tavik::ReadWriteTImageView view;
  std::vector<uint8_t> bytes;
};

OwnedImage* Image(jlong h) { return reinterpret_cast<OwnedImage*>(static_cast<intptr_t>(h)); }
jlong Handle(OwnedImage* im) { return static_cast<jlong>(reinterpret_cast<intptr_t>(&im->view)); }
jlong Handle(tavik::YuvWriteView* v) { return static_cast<jlong>(reinterpret_cast<intptr_t>(v)); }

}  // namespace

extern "C" {

// A dense image; rows padded to `row_stride` samples (at least width * channels).
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newImage(JNIEnv*, jclass, jint w, jint h, jint c,
                                                         jlong row_stride) {
  if (w < 0 || h < 0 || c < 0 || row_stride < int64_t{w} * c) return 0;
  auto* im = new OwnedImage;
  im->bytes.assign(static_cast<size_t>(row_stride) * h, 0);
  im->view = {w, h, c, c, row_stride, 1, im->bytes.data()};
  return Handle(im);
}

// A view with any fields over the memory of `image` (which keeps owning it).
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newView(JNIEnv*, jclass, jlong image, jint w,
                                                        jint h, jint c, jlong xs, jlong ys,
                                                        jlong cs) {
  auto* im = new OwnedImage;
  im->view = {w, h, c, xs, ys, cs, image != 0 ? Image(image)->bytes.data() : nullptr};
  return Handle(im);
}

JNIEXPORT void JNICALL Java_cam_jni_TestImages_free(JNIEnv*, jclass, jlong image) {
  delete Image(image);
}

// Dense samples of an image made by newImage, rows in order.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_TestImages_samples(JNIEnv* env, jclass, jlong image) {
  const auto& v = Image(image)->view;
  const jsize row = v.width * v.channels;
  jbyteArray out = env->NewByteArray(row * v.height);
  for (int y = 0; y < v.height; ++y) {
    env->SetByteArrayRegion(out, y * row, row,
                            reinterpret_cast<const jbyte*>(v.base + y * v.y_stride));
  }
  return out;
}

JNIEXPORT void JNICALL Java_cam_jni_TestImages_setSamples(JNIEnv* env, jclass, jlong image,
                                                          jbyteArray dense) {
  const auto& v = Image(image)->view;
  const jsize row = v.width * v.channels;
  if (env->GetArrayLength(dense) != row * v.height) return;
  for (int y = 0; y < v.height; ++y) {
    env->GetByteArrayRegion(dense, y * row, row, reinterpret_cast<jbyte*>(v.base + y * v.y_stride));
  }
}

// A YUV view over two images made by newImage (which keep owning the planes).
JNIEXPORT jlong JNICALL Java_cam_jni_TestImages_newYuv(JNIEnv*, jclass, jlong luma, jlong chroma,
                                                       jint format) {
  auto* yuv = new tavik::YuvWriteView;
  yuv->luma_rw = Image(luma)->view;
  yuv->chroma_rw = Image(chroma)->view;
  const auto ro = [](const tavik::ReadWriteTImageView& v) {
    return tavik::ReadOnlyTImageView{v.width, v.height, v.channels, v.x_stride,
                                     v.y_stride, v.channel_stride, v.base};
  };
  yuv->luma = ro(yuv->luma_rw);
  yuv->chroma = ro(yuv->chroma_rw);
  yuv->format = format;
  return Handle(yuv);
}

JNIEXPORT jint JNICALL Java_cam_jni_TestImages_yuvFormat(JNIEnv*, jclass, jlong yuv) {
  return reinterpret_cast<tavik::YuvWriteView*>(static_cast<intptr_t>(yuv))->format;
}

JNIEXPORT void JNICALL Java_cam_jni_TestImages_freeYuv(JNIEnv*, jclass, jlong yuv) {
  delete reinterpret_cast<tavik::YuvWriteView*>(static_cast<intptr_t>(yuv));
}

}  // extern "C"
