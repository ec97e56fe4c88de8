// The exports of libscalix: the native methods of cam.jni.Resample. Handles
// are addresses of caller-owned image views; a 0 handle stands for an empty
// view, which every operation refuses.
#include <jni.h>

#include <cstdint>

#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"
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
  const tavik::YuvReadView empty_src;
  tavik::YuvWriteView empty_dst;
  const tavik::YuvReadView* src_view =
      src != 0 ? FromHandle<const tavik::YuvReadView>(src) : &empty_src;
  tavik::YuvWriteView* dst_view = dst != 0 ? FromHandle<tavik::YuvWriteView>(dst) : &empty_dst;
  return tavik::Downsample(*src_view, bits, nullptr, dst_view) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
