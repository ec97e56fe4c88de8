// The string factory of the JNI layer: the Java runtime converts.
#ifndef BARCODE_JAVA_STRING_FACTORY_H_
#define BARCODE_JAVA_STRING_FACTORY_H_

#include <jni.h>

#include <string>

#include "barcode/string_factory.h"

namespace barcode {

// Converts through `new String(bytes, charsetName)` of the Java runtime.
// Belongs to one JNI call and its thread; `env` is borrowed and must outlive
// the factory.
class JavaStringFactory : public StringFactory {
 public:
  explicit JavaStringFactory(JNIEnv* env) : env_(env) {}

  // Id 14: the bytes with invalid sequences replaced by U+FFFD. Ids 1..13,
  // 15, 16: the Java conversion, as UTF-8; an empty text when a Java
  // exception is pending on entry or is raised on the way (it stays pending
  // for the JNI layer to see). Any other id: "Unknown encoding".
  std::string Convert(const std::string& bytes, int32_t charset) override;

 private:
  JNIEnv* env_;
};

}  // namespace barcode

#endif  // BARCODE_JAVA_STRING_FACTORY_H_
