// Stand-in for the Android bitmap interface over the stand-in Java class
// android.graphics.Bitmap (see android/graphics/Bitmap.java): its size, row
// bytes, format code and a direct ByteBuffer of pixels.
//
// Locking hands out the buffer's address and counts the lock in the Java
// object, so tests can see that native code unlocks what it locks. A Java
// test can make the next locks fail (Bitmap.failLocks).
#ifndef PLATFORM_BITMAP_BITMAP_H_
#define PLATFORM_BITMAP_BITMAP_H_

#include <jni.h>
#include <stdint.h>

#define CALYRA_BITMAP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Format codes, as on the device.
enum AndroidBitmapFormat {
  ANDROID_BITMAP_FORMAT_NONE = 0,
  ANDROID_BITMAP_FORMAT_RGBA_8888 = 1,
  ANDROID_BITMAP_FORMAT_RGB_565 = 4,
  ANDROID_BITMAP_FORMAT_RGBA_4444 = 7,
  ANDROID_BITMAP_FORMAT_A_8 = 8,
  ANDROID_BITMAP_FORMAT_RGBA_F16 = 9,
};

// Result codes, as on the device.
enum {
  ANDROID_BITMAP_RESULT_SUCCESS = 0,
  ANDROID_BITMAP_RESULT_BAD_PARAMETER = -1,
  ANDROID_BITMAP_RESULT_JNI_EXCEPTION = -2,
  ANDROID_BITMAP_RESULT_ALLOCATION_FAILED = -3,
};

typedef struct {
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes from one row to the next
  int32_t format;   // an AndroidBitmapFormat
  uint32_t flags;
} AndroidBitmapInfo;

// Fills `info`; BAD_PARAMETER for a null env, bitmap or info, or an object
// that is not a stand-in bitmap.
CALYRA_BITMAP_EXPORT int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info);

// Sets `*addr` to the first pixel and counts the lock; BAD_PARAMETER for
// null arguments, a bitmap without a direct pixel buffer or one shorter than
// height * stride, or when the test has asked locks to fail.
CALYRA_BITMAP_EXPORT int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** addr);

// Releases one lock; BAD_PARAMETER when the bitmap is not locked.
CALYRA_BITMAP_EXPORT int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_BITMAP_BITMAP_H_
