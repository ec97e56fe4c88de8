// The exports of libscalix: the native methods of cam.jni.Resample. Handles
// are addresses of caller-owned image views.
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
  return tavik::ResampleLanczosImpl(*FromHandle<const tavik::InterleavedReadViewU8>(src), nullptr,
                                    FromHandle<tavik::InterleavedWriteViewU8>(dst), strength)
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_cam_jni_Resample_downsampleImpl(JNIEnv*, jclass, jlong src,
                                                                jint bits, jlong dst) {
  return tavik::Downsample(*FromHandle<const tavik::YuvReadView>(src), bits, nullptr,
                           FromHandle<tavik::YuvWriteView>(dst))
             ? JNI_TRUE
             : JNI_FALSE;
}

}  // extern "C"
