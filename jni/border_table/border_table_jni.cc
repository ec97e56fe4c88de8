// Native methods of cam.jni.LevelDbTable.
#include <jni.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "jni/border_table/level_db_table.h"
#include "jni/common/java_strings.h"

namespace {

using border_table::LevelDbTableHandle;

// A handle crosses to Java as the address, zero-extended on 32-bit builds.
jlong ToJava(LevelDbTableHandle* handle) {
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(handle));
}

LevelDbTableHandle* FromJava(jlong handle) {
  return reinterpret_cast<LevelDbTableHandle*>(static_cast<uintptr_t>(handle));
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_cam_jni_LevelDbTable_nativeLoad(JNIEnv* env, jclass, jstring path,
                                                             jboolean hashed_keys) {
  // The path's standard UTF-8 bytes are the file name (not JNI's modified form).
  std::string file;
  if (!calyra_jni::JavaStringToUtf8(env, path, &file)) return 0;
  if (file.find('\0') != std::string::npos) return 0;  // would name another file
  std::unique_ptr<LevelDbTableHandle> handle =
      border_table::OpenLevelDbTable(file, hashed_keys == JNI_TRUE);
  return handle == nullptr ? 0 : ToJava(handle.release());
}

JNIEXPORT jbyteArray JNICALL Java_cam_jni_LevelDbTable_nativeGet(JNIEnv* env, jclass, jlong handle,
                                                                 jbyteArray key) {
  if (handle == 0 || key == nullptr) return nullptr;
  jsize size = env->GetArrayLength(key);
  jbyte* bytes = env->GetByteArrayElements(key, nullptr);
  if (bytes == nullptr) return nullptr;
  std::string value;
  bool found = border_table::LookUp(*FromJava(handle), reinterpret_cast<const char*>(bytes),
                                    static_cast<size_t>(size), &value);
  env->ReleaseByteArrayElements(key, bytes, JNI_ABORT);
  if (!found || value.size() > 0x7fffffff) return nullptr;
  jbyteArray result = env->NewByteArray(static_cast<jsize>(value.size()));
  if (result == nullptr) return nullptr;  // OutOfMemoryError pending
  env->SetByteArrayRegion(result, 0, static_cast<jsize>(value.size()),
                          reinterpret_cast<const jbyte*>(value.data()));
  return result;
}

JNIEXPORT void JNICALL Java_cam_jni_LevelDbTable_nativeClose(JNIEnv*, jclass, jlong handle) {
  delete FromJava(handle);  // 0 is a null pointer: nothing to do
}

}  // extern "C"
