// The native methods of cam.jni.ImageUtils and cam.jni.YuvUtils (libquilt and
// libpatchwork). Handles are addresses of image views that native code
// outside these libraries made and owns; 0 is refused with a report. The
// views' records come from the caller and are tested here first: a view
// without pixels or channels, or a YUV format code that names no chroma
// order, is refused with a report instead of answering true unwritten.
#include <jni.h>

#include <cstdint>

#include "image/tavik/t_image.h"
#include "image/tavik/t_image_utils.h"
#include "image/tavik/yuv_views.h"
#include "image/yuv/yuv_utils.h"
#include "image_proc/resample/jni_view_checks.h"

namespace {

template <typename T>
T* FromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

jboolean ToJava(bool ok) { return ok ? JNI_TRUE : JNI_FALSE; }

// A 0 handle passes: the operation itself reports it.
bool ImageHasSamples(const char* function, const char* what, jlong handle) {
  return handle == 0 ||
         tavik::CheckViewHasSamples(__FILE__, __LINE__, function, what,
                                    *FromHandle<const tavik::InterleavedReadViewU8>(handle));
}

// A source's format code picks the chroma order it is read in; a
// destination's only asks for one (NV21, else NV12), so only its planes are
// tested.
bool UsableYuvSource(const char* function, jlong handle) {
  return handle == 0 || tavik::CheckYuvView(__FILE__, __LINE__, function, "yuv image",
                                            *FromHandle<const tavik::YuvReadView>(handle));
}

bool UsableYuvDestination(const char* function, jlong handle) {
  return handle == 0 || tavik::CheckYuvPlanes(__FILE__, __LINE__, function, "yuv image",
                                              *FromHandle<const tavik::YuvReadView>(handle));
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_cam_jni_ImageUtils_copyContentsImpl(JNIEnv*, jclass, jlong src,
                                                                    jlong dst) {
  if (!ImageHasSamples("copyContentsImpl", "source", src) ||
      !ImageHasSamples("copyContentsImpl", "destination", dst)) {
    return JNI_FALSE;
  }
  return ToJava(tavik::CopyContents(FromHandle<const tavik::InterleavedReadViewU8>(src),
                                    FromHandle<tavik::InterleavedWriteViewU8>(dst)));
}

JNIEXPORT jboolean JNICALL Java_cam_jni_YuvUtils_rgbToYuvImpl(JNIEnv*, jclass, jlong rgb,
                                                              jlong yuv) {
  if (!ImageHasSamples("rgbToYuvImpl", "rgb image", rgb) ||
      !UsableYuvDestination("rgbToYuvImpl", yuv)) {
    return JNI_FALSE;
  }
  return ToJava(tavik::RgbToYuv(FromHandle<const tavik::InterleavedReadViewU8>(rgb),
                                FromHandle<tavik::YuvWriteView>(yuv)));
}

JNIEXPORT jboolean JNICALL Java_cam_jni_YuvUtils_yuvToRgbImpl(JNIEnv*, jclass, jlong yuv,
                                                              jlong rgb) {
  if (!UsableYuvSource("yuvToRgbImpl", yuv) || !ImageHasSamples("yuvToRgbImpl", "rgb image", rgb)) {
    return JNI_FALSE;
  }
  return ToJava(tavik::YuvToRgb(FromHandle<const tavik::YuvReadView>(yuv),
                                FromHandle<tavik::InterleavedWriteViewU8>(rgb)));
}

}  // extern "C"
