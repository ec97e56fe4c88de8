#include "platform/bitmap/bitmap.h"

#include <cstddef>
#include <mutex>

namespace {

struct Fields {
  jfieldID width = nullptr;
  jfieldID height = nullptr;
  jfieldID row_bytes = nullptr;
  jfieldID format = nullptr;
  jfieldID pixels = nullptr;
  jfieldID lock_count = nullptr;
  jfieldID fail_locks = nullptr;
};

// The fields of the stand-in class.
bool LookUpFields(JNIEnv* env, jclass cls, Fields* f) {
  f->width = env->GetFieldID(cls, "width", "I");
  f->height = env->GetFieldID(cls, "height", "I");
  f->row_bytes = env->GetFieldID(cls, "rowBytes", "I");
  f->format = env->GetFieldID(cls, "format", "I");
  f->pixels = env->GetFieldID(cls, "pixels", "Ljava/nio/ByteBuffer;");
  f->lock_count = env->GetFieldID(cls, "lockCount", "I");
  f->fail_locks = env->GetFieldID(cls, "failLocks", "Z");
  const bool ok = !env->ExceptionCheck();
  env->ExceptionClear();
  return ok;
}

// The last stand-in class seen (a global reference, which keeps it loaded
// and so its field IDs valid) and its fields. Finding the class by name took
// a good part of a recognition call's own time, three times a call; the
// class of a bitmap is compared with this one instead.
struct KnownClass {
  std::mutex mutex;
  jclass cls = nullptr;
  Fields fields;
};

KnownClass& TheKnownClass() {
  static KnownClass* known = new KnownClass;  // never destroyed: used up to exit
  return *known;
}

// The stand-in's fields, or false when `bitmap` is not a stand-in Bitmap.
// The class can be loaded by more than one loader: a bitmap of another
// loader's class is looked up by name, and its class is known from then on.
bool FieldsOf(JNIEnv* env, jobject bitmap, Fields* f) {
  jclass own = env->GetObjectClass(bitmap);
  if (own == nullptr) {
    env->ExceptionClear();
    return false;
  }
  KnownClass& known = TheKnownClass();
  {
    std::lock_guard<std::mutex> lock(known.mutex);
    if (known.cls != nullptr && env->IsSameObject(own, known.cls)) {
      *f = known.fields;
      env->DeleteLocalRef(own);
      return true;
    }
  }
  jclass cls = env->FindClass("android/graphics/Bitmap");
  if (cls == nullptr) {
    env->ExceptionClear();
    env->DeleteLocalRef(own);
    return false;
  }
  // The class is final: a stand-in bitmap's class is the class itself.
  bool ok = env->IsSameObject(own, cls) && LookUpFields(env, cls, f);
  if (ok) {
    jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
    if (global != nullptr) {
      std::lock_guard<std::mutex> lock(known.mutex);
      if (known.cls != nullptr) env->DeleteGlobalRef(known.cls);
      known.cls = global;
      known.fields = *f;
    }
  }
  env->DeleteLocalRef(cls);
  env->DeleteLocalRef(own);
  return ok;
}

}  // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
  Fields f;
  if (env == nullptr || bitmap == nullptr || info == nullptr || !FieldsOf(env, bitmap, &f)) {
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  jint width = env->GetIntField(bitmap, f.width);
  jint height = env->GetIntField(bitmap, f.height);
  jint row_bytes = env->GetIntField(bitmap, f.row_bytes);
  if (width < 0 || height < 0 || row_bytes < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  info->width = static_cast<uint32_t>(width);
  info->height = static_cast<uint32_t>(height);
  info->stride = static_cast<uint32_t>(row_bytes);
  info->format = env->GetIntField(bitmap, f.format);
  info->flags = 0;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

namespace {

std::mutex& LockCountMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: used up to exit
  return *mutex;
}

}  // namespace

extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** addr) {
  Fields f;
  if (env == nullptr || bitmap == nullptr || !FieldsOf(env, bitmap, &f)) {
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  if (env->GetBooleanField(bitmap, f.fail_locks)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jobject pixels = env->GetObjectField(bitmap, f.pixels);
  if (pixels == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  void* address = env->GetDirectBufferAddress(pixels);
  jlong capacity = env->GetDirectBufferCapacity(pixels);
  env->DeleteLocalRef(pixels);
  jlong needed = static_cast<jlong>(env->GetIntField(bitmap, f.height)) *
                 static_cast<jlong>(env->GetIntField(bitmap, f.row_bytes));
  if (address == nullptr || capacity < needed) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  {
    // Java threads may lock one bitmap at once; the count is updated as one step.
    std::lock_guard<std::mutex> lock(LockCountMutex());
    env->SetIntField(bitmap, f.lock_count, env->GetIntField(bitmap, f.lock_count) + 1);
  }
  if (addr != nullptr) *addr = address;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
  Fields f;
  if (env == nullptr || bitmap == nullptr || !FieldsOf(env, bitmap, &f)) {
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(LockCountMutex());
  jint locks = env->GetIntField(bitmap, f.lock_count);
  if (locks <= 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  env->SetIntField(bitmap, f.lock_count, locks - 1);
  return ANDROID_BITMAP_RESULT_SUCCESS;
}
