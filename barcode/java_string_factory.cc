/*
 * The Java runtime does the decoding: a String is constructed through JNI from a byte array and a
 * charset name, and its UTF-16 units are copied out and re-encoded as UTF-8. An id without a name
 * or an oversized input gives kUnknownEncoding, while a failed JNI step gives an empty string.
 * Exceptions are never cleared here, so they stay pending for the caller.
 */
#include "barcode/java_string_factory.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "barcode/charset.h"

namespace barcode {

namespace {

// Deletes a local reference when the conversion is done, so that a decoder
// converting many segments in one call does not exhaust the local frame.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject obj) : env_(env), obj_(obj) {}
  // Copying is disabled because two owners would delete the same local reference twice.
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() {
    // JNI allows this call while an exception is pending, so the early returns below can still
    // release their references.
    if (obj_ != nullptr) env_->DeleteLocalRef(obj_);
  }
  jobject get() const { return obj_; }

 private:
  JNIEnv* env_;
  jobject obj_;
};

}  // namespace

std::string JavaStringFactory::Convert(const std::string& bytes, int32_t charset) {
  if (charset == kCharsetUtf8) return SanitizeUtf8(bytes);
  const char* name = CharsetName(charset);
  if (name == nullptr) return kUnknownEncoding;
  // Most JNI functions must not be called with an exception pending, so one raised earlier ends
  // the conversion here.
  if (env_->ExceptionCheck()) return std::string();
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    return kUnknownEncoding;
  }
  LocalRef string_class(env_, env_->FindClass("java/lang/String"));
  if (string_class.get() == nullptr || env_->ExceptionCheck()) return std::string();
  // The signature selects the constructor String(byte[], String charsetName).
  jmethodID ctor = env_->GetMethodID(static_cast<jclass>(string_class.get()), "<init>",
                                     "([BLjava/lang/String;)V");
  if (ctor == nullptr || env_->ExceptionCheck()) return std::string();
  LocalRef charset_name(env_, env_->NewStringUTF(name));
  if (charset_name.get() == nullptr || env_->ExceptionCheck()) return std::string();
  const jsize length = static_cast<jsize>(bytes.size());
  LocalRef array(env_, env_->NewByteArray(length));
  if (array.get() == nullptr || env_->ExceptionCheck()) return std::string();
  env_->SetByteArrayRegion(static_cast<jbyteArray>(array.get()), 0, length,
                           reinterpret_cast<const jbyte*>(bytes.data()));
  if (env_->ExceptionCheck()) return std::string();
  // The constructor throws when the runtime lacks the named charset; that also ends in an empty
  // string.
  LocalRef text(env_, env_->NewObject(static_cast<jclass>(string_class.get()), ctor, array.get(),
                                      charset_name.get()));
  if (text.get() == nullptr || env_->ExceptionCheck()) return std::string();
  // Read UTF-16 rather than the runtime's modified UTF-8, whose forms for
  // U+0000 and for characters above U+FFFF are not valid UTF-8.
  jstring js = static_cast<jstring>(text.get());
  const jsize units = env_->GetStringLength(js);
  std::vector<jchar> buffer(static_cast<size_t>(units > 0 ? units : 0));
  if (units > 0) env_->GetStringRegion(js, 0, units, buffer.data());
  if (env_->ExceptionCheck()) return std::string();
  std::string out;
  static_assert(sizeof(jchar) == sizeof(uint16_t), "jchar is UTF-16");
  AppendUtf16AsUtf8(reinterpret_cast<const uint16_t*>(buffer.data()), buffer.size(), &out);
  return out;
}

}  // namespace barcode
