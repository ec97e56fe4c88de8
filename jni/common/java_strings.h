// Java strings as standard UTF-8 bytes, in both directions.
//
// JNI's own GetStringUTFChars and NewStringUTF speak modified UTF-8, in which
// a supplementary character is two 3-byte surrogates and NUL is two bytes;
// paths and names built from it would name the wrong file, and NewStringUTF
// must never see bytes that are not valid modified UTF-8. These go through
// java.lang.String's own UTF-8 conversion instead.
#ifndef JNI_COMMON_JAVA_STRINGS_H_
#define JNI_COMMON_JAVA_STRINGS_H_

#include <jni.h>

#include <cstddef>
#include <string>

namespace calyra_jni {

// Stores the UTF-8 bytes of `text` in *out (unpaired surrogates become '?').
// Returns false for a null `text`, and when Java fails (an exception, such as
// OutOfMemoryError, is then left pending for the caller to return to).
bool JavaStringToUtf8(JNIEnv* env, jstring text, std::string* out);

// A new Java string decoded from `size` bytes of UTF-8 at `bytes` (malformed
// sequences become U+FFFD). Null when Java fails, with the exception pending.
jstring Utf8ToJavaString(JNIEnv* env, const char* bytes, size_t size);

}  // namespace calyra_jni

#endif  // JNI_COMMON_JAVA_STRINGS_H_
