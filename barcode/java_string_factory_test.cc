// The Java string factory against the real Java runtime: every charset the
// decoders name must be one the runtime accepts, and what comes back must
// be the same text ICU reads from the bytes, as valid UTF-8.
#include "barcode/java_string_factory.h"

#include <jni.h>

#include <string>

#include "barcode/charset.h"
#include "barcode/icu_string_factory.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

JNIEnv* Env() {
  // One Java VM per process: created on first use, kept until exit.
  static JNIEnv* env = [] {
    JavaVM* vm = nullptr;
    JNIEnv* e = nullptr;
    JavaVMOption options[1];
    options[0].optionString = const_cast<char*>("-Xcheck:jni");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&e), &args) != JNI_OK)
      return (JNIEnv*)nullptr;
    return e;
  }();
  return env;
}

// This JDK lacks ISO-8859-10 (Android has it); that conversion fails like
// any unsupported charset: empty text, exception left pending.
bool JdkHas(int32_t charset) { return charset != kCharsetIso8859_10; }

TEST(JavaStringFactoryTest, MatchesIcuForEverySupportedCharset) {
  JNIEnv* env = Env();
  ASSERT_NE(env, nullptr);
  JavaStringFactory java(env);
  IcuStringFactory icu;
  const struct {
    int32_t charset;
    std::string bytes;
  } cases[] = {
      {1,
       "Gr\xfc\xdf"
       "e \xa9\x00z"},
      {2, "\xa1\xb1\xe8 ok"},
      {3, "\xa1\xfe"},
      {4, "\xa1\xbd"},
      {5, "\xb0\xd0"},
      {6, "\xc7\xe4"},
      {7, "\xc1\xe1"},
      {8, "\xe0\xfa"},
      {9, "\xd0\xfd"},
      {11, "\xa1\xe0"},
      {12, "\xa1\xff"},
      {13, "\xa4\xbc"},
      {15, "\x82\xa0\x93\xfa\xb1"},
      {16, "\xc4\xe3\xba\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    ASSERT_TRUE(JdkHas(c.charset));
    const std::string got = java.Convert(c.bytes, c.charset);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    EXPECT_EQ(got, icu.Convert(c.bytes, c.charset));
    EXPECT_TRUE(IsValidUtf8(got));
  }
  // A NUL byte stays one byte, not the runtime's two-byte internal form.
  EXPECT_EQ(java.Convert(std::string("a\0b", 3), 1), std::string("a\0b", 3));
}

TEST(JavaStringFactoryTest, Utf8AndUnknownIdsNeedNoRuntime) {
  JNIEnv* env = Env();
  ASSERT_NE(env, nullptr);
  JavaStringFactory java(env);
  EXPECT_EQ(java.Convert("\xe2\x82\xac", kCharsetUtf8), "\xe2\x82\xac");
  EXPECT_EQ(java.Convert("a\xc0\x80", kCharsetUtf8), "a\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(java.Convert("abc", kCharsetUnknown), "Unknown encoding");
  EXPECT_EQ(java.Convert("abc", 99), "Unknown encoding");
}

TEST(JavaStringFactoryTest, PendingExceptionGivesEmptyTextAndStaysPending) {
  JNIEnv* env = Env();
  ASSERT_NE(env, nullptr);
  JavaStringFactory java(env);
  jclass error = env->FindClass("java/lang/IllegalStateException");
  ASSERT_NE(error, nullptr);
  env->ThrowNew(error, "pending");
  EXPECT_EQ(java.Convert("\xe9", kCharsetIso8859_1), "");
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  // A charset the runtime lacks fails the same way.
  EXPECT_EQ(java.Convert("\xa1", kCharsetIso8859_10), "");
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
}

}  // namespace
}  // namespace barcode
