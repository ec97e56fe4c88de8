// Native methods of cam.jni.ClipframeToneMapNative.
//
// Bad arguments are logged at ERROR and thrown to Java as
// IllegalArgumentException (a bitmap whose pixels cannot be locked as
// IllegalStateException); every output is then left as it was (the result
// object untouched, the planes unwritten), and without the exception the
// caller could not tell. A frame that is well formed but cannot be measured
// only leaves the result untouched. A Java exception raised by a JNI call
// stays pending.
#include <jni.h>
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "base/logging.h"
#include "platform/bitmap/bitmap.h"
#include "tone_mapper/image_buffer.h"
#include "tone_mapper/mean_variance_parameter_extractor.h"
#include "tone_mapper/mean_variance_tone_mapper_generator.h"
#include "tone_mapper/rgba_frame_to_yuv.h"
#include "tone_mapper/tone_map_parameters.h"

namespace {

using clipframe_tone_mapper::MeanVarianceParameterExtractor;
using clipframe_tone_mapper::MeanVarianceToneMapperGenerator;
using clipframe_tone_mapper::ToneMapParameters;
using face_beautification::ImageBufferPlanar;

constexpr int32_t kTileRows = 3;
constexpr int32_t kTileColumns = 4;

// Logs `why` and throws it as a `exception_class` (a JNI class name), unless
// an exception is already pending. Always false.
bool Refuse(JNIEnv* env, const char* exception_class, const std::string& why) {
  LOG(ERROR) << why;
  if (env->ExceptionCheck()) return false;
  jclass k = env->FindClass(exception_class);
  if (k != nullptr) {
    env->ThrowNew(k, why.c_str());
    env->DeleteLocalRef(k);
  }
  return false;
}

bool RefuseArgument(JNIEnv* env, const std::string& why) {
  return Refuse(env, "java/lang/IllegalArgumentException", why);
}

// A direct buffer's memory, when it holds at least `needed` bytes.
struct Plane {
  uint8_t* data = nullptr;
  int64_t capacity = 0;
};

bool GetPlane(JNIEnv* env, jobject buffer, int64_t needed, const char* name, Plane* plane) {
  if (buffer != nullptr) {
    plane->data = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
    plane->capacity = env->GetDirectBufferCapacity(buffer);
  }
  if (plane->data == nullptr || plane->capacity < needed) {
    std::ostringstream why;
    why << "The " << name << " plane needs a direct buffer of at least " << needed << " bytes";
    return RefuseArgument(env, why.str());
  }
  return true;
}

// One plane of a frame as the extractor reads it: rows `width` bytes apart,
// the whole buffer as its single channel.
ImageBufferPlanar WrapPlane(const Plane& plane, int32_t width, int32_t height) {
  int32_t c_stride =
      static_cast<int32_t>(std::min<int64_t>(plane.capacity, std::numeric_limits<int32_t>::max()));
  return ImageBufferPlanar(plane.data, width, height, 1, 1, 1, width, c_stride);
}

// The Y, U and V planes of a YUV 4:2:0 frame of width x height, or false.
bool GetFrame(JNIEnv* env, const char* const names[3], jint width, jint height, jobject y,
              jobject u, jobject v, Plane planes[3]) {
  if (width <= 0 || height <= 0) {
    std::ostringstream why;
    why << "The " << names[0] << " plane of " << width << "x" << height << " has no pixels";
    return RefuseArgument(env, why.str());
  }
  int64_t luma = static_cast<int64_t>(width) * height;
  int64_t chroma = static_cast<int64_t>(width / 2) * (height / 2);
  return GetPlane(env, y, luma, names[0], &planes[0]) &&
         GetPlane(env, u, chroma, names[1], &planes[1]) &&
         GetPlane(env, v, chroma, names[2], &planes[2]);
}

}  // namespace

extern "C" JNIEXPORT void JNICALL
Java_cam_jni_ClipframeToneMapNative_extractMeanVarianceMappingNative(
    JNIEnv* env, jclass, jint src_width, jint src_height, jobject src_y, jobject src_u,
    jobject src_v, jint tgt_width, jint tgt_height, jobject tgt_y, jobject tgt_u, jobject tgt_v,
    jobject result) {
  if (result == nullptr) {
    RefuseArgument(env, "No result object for the tone map");
    return;
  }
  jclass result_class = env->GetObjectClass(result);
  jfieldID rows_field = env->GetFieldID(result_class, "rows", "I");
  jfieldID columns_field = rows_field ? env->GetFieldID(result_class, "columns", "I") : nullptr;
  jfieldID data_field = columns_field ? env->GetFieldID(result_class, "data", "[B") : nullptr;
  env->DeleteLocalRef(result_class);
  if (data_field == nullptr) return;  // NoSuchFieldError pending

  static const char* const kSourceNames[3] = {"source y", "source u", "source v"};
  static const char* const kTargetNames[3] = {"target y", "target u", "target v"};
  Plane source[3], target[3];
  if (!GetFrame(env, kSourceNames, src_width, src_height, src_y, src_u, src_v, source) ||
      !GetFrame(env, kTargetNames, tgt_width, tgt_height, tgt_y, tgt_u, tgt_v, target)) {
    return;
  }
  ImageBufferPlanar source_y = WrapPlane(source[0], src_width, src_height);
  ImageBufferPlanar source_u = WrapPlane(source[1], src_width / 2, src_height / 2);
  ImageBufferPlanar source_v = WrapPlane(source[2], src_width / 2, src_height / 2);
  ImageBufferPlanar target_y = WrapPlane(target[0], tgt_width, tgt_height);
  ImageBufferPlanar target_u = WrapPlane(target[1], tgt_width / 2, tgt_height / 2);
  ImageBufferPlanar target_v = WrapPlane(target[2], tgt_width / 2, tgt_height / 2);

  MeanVarianceParameterExtractor extractor(kTileRows, kTileColumns);
  ToneMapParameters parameters;
  // A failed measurement leaves statistics undefined: no table from them.
  if (!extractor.Extract(&source_y, &source_u, &source_v, &target_y, &target_u, &target_v,
                         &parameters)) {
    return;
  }

  const jint rows = static_cast<jint>(parameters.rows);
  const jint columns = static_cast<jint>(parameters.cols);
  const size_t table_bytes =
      clipframe_tone_mapper::ToneMapTableBytes(parameters.rows, parameters.cols);
  jbyteArray table = env->NewByteArray(static_cast<jsize>(table_bytes));
  if (table == nullptr) return;  // OutOfMemoryError pending
  jbyte* elements = env->GetByteArrayElements(table, nullptr);
  if (elements == nullptr) {
    env->DeleteLocalRef(table);
    return;
  }
  bool generated = MeanVarianceToneMapperGenerator::Generate(
      parameters, reinterpret_cast<uint8_t*>(elements), table_bytes);
  env->ReleaseByteArrayElements(table, elements, generated ? 0 : JNI_ABORT);
  if (generated) {
    env->SetIntField(result, rows_field, rows);
    env->SetIntField(result, columns_field, columns);
    env->SetObjectField(result, data_field, table);
  }
  env->DeleteLocalRef(table);
}

extern "C" JNIEXPORT void JNICALL Java_cam_jni_ClipframeToneMapNative_argbToYuv(
    JNIEnv* env, jclass, jobject bitmap, jobject y, jobject u, jobject v) {
  AndroidBitmapInfo info;
  if (bitmap == nullptr || AndroidBitmap_getInfo(env, bitmap, &info) != 0) {
    RefuseArgument(env, "Cannot read the bitmap's description");
    return;
  }
  if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888) {
    std::ostringstream why;
    why << "The bitmap's format " << info.format << " is not RGBA_8888";
    RefuseArgument(env, why.str());
    return;
  }
  const int64_t width = info.width;
  const int64_t height = info.height;
  const int64_t kMax = std::numeric_limits<int32_t>::max();
  // Strides and extents of the pipelines' buffers are 32-bit.
  if (width <= 0 || height <= 0 || width * 4 > kMax || height > kMax || info.stride > kMax ||
      info.stride < width * 4) {
    std::ostringstream why;
    why << "The bitmap of " << width << "x" << height << " with rows of " << info.stride
        << " bytes cannot be converted";
    RefuseArgument(env, why.str());
    return;
  }
  const int64_t chroma_width = width / 2;
  const int64_t chroma_height = height / 2;
  Plane luma, chroma_u, chroma_v;
  if (!GetPlane(env, y, width * height, "y", &luma) ||
      !GetPlane(env, u, chroma_width * chroma_height, "u", &chroma_u) ||
      !GetPlane(env, v, chroma_width * chroma_height, "v", &chroma_v)) {
    return;
  }
  void* pixels = nullptr;
  const int locked = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (locked != 0 || pixels == nullptr) {
    if (locked == 0) AndroidBitmap_unlockPixels(env, bitmap);
    Refuse(env, "java/lang/IllegalStateException", "Cannot lock the bitmap's pixels");
    return;
  }

  tone_mapper::RgbaFrameToYuv(static_cast<uint8_t*>(pixels), static_cast<int32_t>(width),
                              static_cast<int32_t>(height), static_cast<int32_t>(info.stride),
                              luma.data, chroma_u.data, chroma_v.data);

  AndroidBitmap_unlockPixels(env, bitmap);
}
