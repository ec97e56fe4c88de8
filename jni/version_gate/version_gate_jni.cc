// Native method of cam.jni.NativeLibraryLoader.
#include <jni.h>
#include <stdlib.h>

#include <string>

#include "jni/version_gate/version_check.h"
#include "platform/android/log.h"

namespace {

// The do/while wrapper makes the macro a single statement, so it works in an unbraced if/else.
// Logging at FATAL priority does not end the process by itself, hence the abort.
#define VERSION_GATE_CHECK(cond)                                                              \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      __android_log_print(ANDROID_LOG_FATAL, "native", "CHECK FAILED at %s:%d: %s", __FILE__, \
                          __LINE__, #cond);                                                   \
      abort();                                                                                \
    }                                                                                         \
  } while (0)

// The string's characters as JNI gives them (modified UTF-8); null gives "".
// Versions are ASCII, so the modified form changes nothing that could parse.
std::string JStringToStdString(JNIEnv* env, jstring text) {
  VERSION_GATE_CHECK(env);
  if (text == nullptr) return std::string();
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return std::string();  // OutOfMemoryError pending
  // The characters belong to the JVM and are valid only until the release below, so they are
  // copied first.
  std::string out(chars);
  env->ReleaseStringUTFChars(text, chars);
  return out;
}

}  // namespace

// The JVM finds this function by its name, which encodes the package, class and method. Renaming
// any of them on the Java side without changing it here breaks the lookup, and so does dropping
// the C linkage.
extern "C" JNIEXPORT jint JNICALL Java_cam_jni_NativeLibraryLoader_nativeCheckVersion(
    JNIEnv* env, jclass, jstring sdk_version, jstring apk_version) {
  // A null would otherwise become "", which has too few components and gives the same code;
  // returning here also skips the two log lines.
  if (sdk_version == nullptr || apk_version == nullptr) return version_gate::kBadVersion;
  std::string sdk = JStringToStdString(env, sdk_version);
  std::string apk = JStringToStdString(env, apk_version);
  return version_gate::CheckVersion(sdk, apk);
}
