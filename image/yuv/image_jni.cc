// The native methods of cam.jni.ImageUtils and cam.jni.YuvUtils (libquilt and
// libpatchwork). Handles are addresses of image views that native code
// outside these libraries made and owns; 0 is refused with a report.
#include <jni.h>

#include <cstdint>

#include "image/tavik/t_image.h"
#include "image/tavik/t_image_utils.h"
#include "image/tavik/yuv_views.h"
#include "image/yuv/yuv_utils.h"

namespace {

template <typename T>
T* FromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

jboolean ToJava(bool ok) { return ok ? JNI_TRUE : JNI_FALSE; }

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_cam_jni_ImageUtils_copyContentsImpl(JNIEnv*, jclass, jlong src,
                                                                    jlong dst) {
  return ToJava(tavik::CopyContents(FromHandle<const tavik::InterleavedReadViewU8>(src),
                                    FromHandle<tavik::InterleavedWriteViewU8>(dst)));
}

JNIEXPORT jboolean JNICALL Java_cam_jni_YuvUtils_rgbToYuvImpl(JNIEnv*, jclass, jlong rgb,
                                                              jlong yuv) {
  return ToJava(tavik::RgbToYuv(FromHandle<const tavik::InterleavedReadViewU8>(rgb),
                                FromHandle<tavik::YuvWriteView>(yuv)));
}

JNIEXPORT jboolean JNICALL Java_cam_jni_YuvUtils_yuvToRgbImpl(JNIEnv*, jclass, jlong yuv,
                                                              jlong rgb) {
  return ToJava(tavik::YuvToRgb(FromHandle<const tavik::YuvReadView>(yuv),
                                FromHandle<tavik::InterleavedWriteViewU8>(rgb)));
}

}  // extern "C"
