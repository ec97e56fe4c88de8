/*
 * Converts by calling String.getBytes and the String(byte[], charset) constructor through JNI,
 * copying the bytes through a Java array. Local references are deleted along the way, so a caller
 * may convert many strings in one native call.
 */
#include "jni/common/java_strings.h"

namespace calyra_jni {
namespace {

// Java's name for the charset; every JVM supports it.
constexpr char kUtf8[] = "UTF-8";

}  // namespace

bool JavaStringToUtf8(JNIEnv* env, jstring text, std::string* out) {
  if (text == nullptr) return false;
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return false;
  jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B");
  env->DeleteLocalRef(string_class);
  if (get_bytes == nullptr) return false;
  jstring charset = env->NewStringUTF(kUtf8);
  if (charset == nullptr) return false;
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(text, get_bytes, charset));
  env->DeleteLocalRef(charset);
  // The exception test comes first because GetArrayLength may not be called while one is pending.
  if (env->ExceptionCheck() || bytes == nullptr) return false;
  jsize n = env->GetArrayLength(bytes);
  out->assign(static_cast<size_t>(n), '\0');
  // *out already has n bytes, so Java copies straight into it; an empty array needs no copy.
  if (n > 0) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(&(*out)[0]));
  env->DeleteLocalRef(bytes);
  return true;
}

jstring Utf8ToJavaString(JNIEnv* env, const char* bytes, size_t size) {
  if (size > 0x7fffffff) return nullptr;  // no Java array holds it
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (array == nullptr) return nullptr;
  if (size > 0) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(size),
                            reinterpret_cast<const jbyte*>(bytes));
  }
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  jmethodID init = env->GetMethodID(string_class, "<init>", "([BLjava/lang/String;)V");
  // A failed GetMethodID leaves an exception pending, and NewStringUTF may not be called then.
  // Both failures fall through to the shared cleanup, since DeleteLocalRef is allowed with an
  // exception pending.
  jstring charset = init == nullptr ? nullptr : env->NewStringUTF(kUtf8);
  jstring result = nullptr;
  if (charset != nullptr) {
    result = static_cast<jstring>(env->NewObject(string_class, init, array, charset));
    env->DeleteLocalRef(charset);
  }
  env->DeleteLocalRef(string_class);
  env->DeleteLocalRef(array);
  if (env->ExceptionCheck()) return nullptr;
  return result;
}

}  // namespace calyra_jni
