// The exports of libscalix: the native methods of cam.jni.Resample. Handles
// are addresses of caller-owned image views; a 0 handle stands for an empty
// view, which every operation refuses. What Java passes is tested here
// before a driver runs: every refusal is reported and answers false.
#include <jni.h>

#include <cmath>
#include <cstdint>

#include "image/tavik/t_image.h"
#include "image/tavik/tavik_log.h"
#include "image/tavik/yuv_views.h"
#include "image_proc/resample/jni_view_checks.h"
#include "image_proc/resample/resample.h"

namespace {

template <typename T>
T* FromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_cam_jni_Resample_resampleLanczosImpl(JNIEnv*, jclass, jlong src,
                                                                     jlong dst, jfloat strength) {
  // An infinite strength leaves no finite sharpened value (infinite, or NaN
  // where the neighbours agree): the pipeline would answer true over samples
  // that do not come from the image. NaN keeps its documented meaning (each
  // window's centre sample).
  if (std::isinf(strength)) {
    tavik::ReportFailure(__FILE__, __LINE__, "resampleLanczosImpl",
                         "post_sharpen_strength %f is infinite.", static_cast<double>(strength));
    return JNI_FALSE;
  }
  const tavik::InterleavedReadViewU8 empty;
  const tavik::InterleavedReadViewU8* src_view =
      src != 0 ? FromHandle<const tavik::InterleavedReadViewU8>(src) : &empty;
  return tavik::ResampleLanczosImpl(*src_view, nullptr,
                                    FromHandle<tavik::InterleavedWriteViewU8>(dst), strength)
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_cam_jni_Resample_downsampleImpl(JNIEnv*, jclass, jlong src,
                                                                jint bits, jlong dst) {
  // Shift counts beyond 31 would be taken modulo 32: bits 33 would pass the
  // extent check of a half-size destination and copy its format code.
  if (bits < 0 || bits > 31) {
    tavik::ReportFailure(__FILE__, __LINE__, "downsampleImpl",
                         "bits %d is outside 1 to 4; nothing downsampled.", static_cast<int>(bits));
    return JNI_FALSE;
  }
  const tavik::YuvReadView empty_src;
  tavik::YuvWriteView empty_dst;
  const tavik::YuvReadView* src_view =
      src != 0 ? FromHandle<const tavik::YuvReadView>(src) : &empty_src;
  tavik::YuvWriteView* dst_view = dst != 0 ? FromHandle<tavik::YuvWriteView>(dst) : &empty_dst;
  // The destination's own format code is overwritten, so only its planes
  // are tested; the source's code is copied and must name a chroma order.
  if (!tavik::CheckYuvView(__FILE__, __LINE__, "downsampleImpl", "source", *src_view) ||
      !tavik::CheckYuvPlanes(__FILE__, __LINE__, "downsampleImpl", "destination", *dst_view)) {
    return JNI_FALSE;
  }
  return tavik::Downsample(*src_view, bits, nullptr, dst_view) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
