// The native methods of cam.jni.BufferUtils (libquilt only): direct NIO
// buffers as addresses and capacities, and buffers over native memory.
#include <jni.h>

#include <cstdint>

extern "C" {

// The buffer's address, 0 when it is not a direct buffer (or is null).
JNIEXPORT jlong JNICALL Java_cam_jni_BufferUtils_getDirectBufferAddressImpl(JNIEnv* env, jclass,
                                                                            jobject buffer) {
  if (buffer == nullptr) return 0;
  return static_cast<jlong>(reinterpret_cast<intptr_t>(env->GetDirectBufferAddress(buffer)));
}

// The buffer's capacity, -1 when it is not a direct buffer (or is null).
JNIEXPORT jlong JNICALL Java_cam_jni_BufferUtils_getDirectBufferCapacityImpl(JNIEnv* env, jclass,
                                                                             jobject buffer) {
  if (buffer == nullptr) return -1;
  return env->GetDirectBufferCapacity(buffer);
}

// A direct buffer over `capacity` bytes at `address`, neither copied nor
// owned. A negative capacity, or memory at address 0, gives null: a buffer
// over either would fault on its first access.
JNIEXPORT jobject JNICALL Java_cam_jni_BufferUtils_byteBufferViewOfNativePointerImpl(
    JNIEnv* env, jclass, jlong address, jint capacity) {
  if (capacity < 0 || (address == 0 && capacity > 0)) return nullptr;
  return env->NewDirectByteBuffer(reinterpret_cast<void*>(static_cast<intptr_t>(address)),
                                  static_cast<jlong>(capacity));
}

}  // extern "C"
