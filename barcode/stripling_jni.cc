// The native methods of cam.jni.Stripling: wrap the caller's pixels, run the
// recognizer, and answer with an array of cam.jni.Barcode built field by
// field. Bad arguments from Java give null; they never abort the process.
#include <jni.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/charset.h"
#include "barcode/corner_points.h"
#include "barcode/iso8859_10.h"
#include "barcode/java_string_factory.h"
#include "barcode/recognizer.h"
#include "barcode/rgba_to_grey.h"
#include "jni/common/java_strings.h"
#include "platform/bitmap/bitmap.h"

namespace barcode {
namespace {

constexpr char kBarcode[] = "cam/jni/Barcode";
constexpr char kPoint[] = "android/graphics/Point";
constexpr char kString[] = "java/lang/String";

// Local references one result needs at most at a time (the Barcode, its
// sub-object, an array, an element, a string and class lookups), with room
// to spare; each result's frame is popped once it is stored.
constexpr jint kFrameCapacity = 32;

// The Java runtime converts decoded text, except ISO-8859-10: not every
// runtime has it (Android does, desktop JDKs do not), and a conversion the
// runtime refuses would fail the whole call, so it is decoded here.
class StriplingStringFactory : public JavaStringFactory {
 public:
  explicit StriplingStringFactory(JNIEnv* env) : JavaStringFactory(env) {}

  std::string Convert(const std::string& bytes, int32_t charset) override {
    if (charset == kCharsetIso8859_10) return Iso8859_10ToUtf8(bytes);
    return JavaStringFactory::Convert(bytes, charset);
  }
};

// Whether height rows of `stride` bytes, `width` of them used, fit in
// `available` bytes.
bool ValidLayout(jint width, jint height, jint stride, int64_t available) {
  if (width <= 0 || height <= 0 || stride < width) return false;
  return static_cast<int64_t>(height) * stride <= available;
}

// Builds the Java result objects. Every operation first checks for a
// pending Java exception and then does nothing, so after the first failure
// the rest stays unbuilt and the caller answers null. Temporary local
// references are deleted as soon as they are stored.
class ResultWriter {
 public:
  explicit ResultWriter(JNIEnv* env) : env_(env) {}
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // The Barcode[] of `results`; null when Java failed (the exception is
  // then pending).
  jobjectArray Write(const std::vector<BarcodeResult>& results) {
    if (results.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
    jobjectArray array = NewArray(kBarcode, results.size());
    for (size_t i = 0; i < results.size() && !Pending(); ++i) {
      if (env_->PushLocalFrame(kFrameCapacity) != 0) break;
      jobject barcode = NewBarcode(results[i]);
      // Moves the Barcode to the outer frame and frees everything else.
      barcode = env_->PopLocalFrame(barcode);
      Store(array, i, barcode);
    }
    return array;
  }

 private:
  bool Pending() { return env_->ExceptionCheck(); }

  // Deletes a local reference (allowed with an exception pending).
  void Drop(jobject ref) {
    if (ref != nullptr) env_->DeleteLocalRef(ref);
  }

  // A new object of class `name` made with its no-argument constructor.
  jobject New(const char* name) {
    if (Pending()) return nullptr;
    jclass cls = env_->FindClass(name);
    if (cls == nullptr) return nullptr;
    jobject obj = nullptr;
    jmethodID ctor = env_->GetMethodID(cls, "<init>", "()V");
    if (ctor != nullptr) obj = env_->NewObject(cls, ctor);
    Drop(cls);
    return obj;
  }

  jfieldID Field(jobject obj, const char* name, const char* sig) {
    if (obj == nullptr || Pending()) return nullptr;
    jclass cls = env_->GetObjectClass(obj);
    jfieldID id = env_->GetFieldID(cls, name, sig);
    Drop(cls);
    return id;
  }

  void SetInt(jobject obj, const char* name, int32_t value) {
    if (jfieldID id = Field(obj, name, "I")) env_->SetIntField(obj, id, value);
  }

  void SetBool(jobject obj, const char* name, bool value) {
    if (jfieldID id = Field(obj, name, "Z")) env_->SetBooleanField(obj, id, value);
  }

  void SetDouble(jobject obj, const char* name, double value) {
    if (jfieldID id = Field(obj, name, "D")) env_->SetDoubleField(obj, id, value);
  }

  // Stores `value` in the field and deletes the reference.
  void SetObject(jobject obj, const char* name, const char* sig, jobject value) {
    if (value != nullptr) {
      if (jfieldID id = Field(obj, name, sig)) env_->SetObjectField(obj, id, value);
    }
    Drop(value);
  }

  // Strings go through String(byte[], UTF-8): decoded text may hold NUL,
  // characters beyond the BMP or, after the parsers cut it at byte
  // positions, broken sequences, none of which NewStringUTF accepts.
  jstring NewString(const std::string& text) {
    if (Pending()) return nullptr;
    return calyra_jni::Utf8ToJavaString(env_, text.data(), text.size());
  }

  void SetString(jobject obj, const char* name, const std::string& value) {
    SetObject(obj, name, "Ljava/lang/String;", NewString(value));
  }

  jobjectArray NewArray(const char* element_class, size_t size) {
    if (Pending()) return nullptr;
    jclass cls = env_->FindClass(element_class);
    if (cls == nullptr) return nullptr;
    jobjectArray array = env_->NewObjectArray(static_cast<jsize>(size), cls, nullptr);
    Drop(cls);
    return array;
  }

  // Stores `value` at `index` and deletes the reference.
  void Store(jobjectArray array, size_t index, jobject value) {
    if (array != nullptr && value != nullptr && !Pending()) {
      env_->SetObjectArrayElement(array, static_cast<jsize>(index), value);
    }
    Drop(value);
  }

  jobjectArray NewStringArray(const std::vector<std::string>& texts) {
    jobjectArray array = NewArray(kString, texts.size());
    for (size_t i = 0; i < texts.size() && !Pending(); ++i) Store(array, i, NewString(texts[i]));
    return array;
  }

  // An array of `class_name` objects, one per item, each filled by `fill`.
  template <typename T, typename Fill>
  jobjectArray NewObjectArray(const char* class_name, const std::vector<T>& items, Fill fill) {
    jobjectArray array = NewArray(class_name, items.size());
    for (size_t i = 0; i < items.size() && !Pending(); ++i) {
      jobject element = New(class_name);
      if (element != nullptr) fill(element, items[i]);
      Store(array, i, element);
    }
    return array;
  }

  // "cam/jni/Barcode$<nested>".
  static std::string NestedClass(const char* nested) {
    return std::string(kBarcode) + "$" + nested;
  }

  // Stores a Barcode$<nested> array, one element per item filled by `fill`,
  // in field `field` of `owner`.
  template <typename T, typename Fill>
  void SetNestedArray(jobject owner, const char* field, const char* nested,
                      const std::vector<T>& items, Fill fill) {
    const std::string cls = NestedClass(nested);
    SetObject(owner, field, ("[L" + cls + ";").c_str(), NewObjectArray(cls.c_str(), items, fill));
  }

  // Stores a new Barcode$<nested> object, filled by `fill`, in field `field`
  // of `owner`.
  template <typename Fill>
  void SetNested(jobject owner, const char* field, const char* nested, Fill fill) {
    const std::string cls = NestedClass(nested);
    jobject obj = New(cls.c_str());
    if (obj != nullptr) fill(obj);
    SetObject(owner, field, ("L" + cls + ";").c_str(), obj);
  }

  void FillPhone(jobject obj, const Phone& phone) {
    SetInt(obj, "type", phone.type);
    SetString(obj, "number", phone.number);
  }

  void FillEmail(jobject obj, const Email& email) {
    SetInt(obj, "type", email.type);
    SetString(obj, "address", email.address);
    SetString(obj, "subject", email.subject);
    SetString(obj, "body", email.body);
  }

  void FillContactInfo(jobject obj, const ContactInfo& c) {
    SetNested(obj, "name", "PersonName", [&](jobject o) {
      SetString(o, "formattedName", c.name.formattedName);
      SetString(o, "pronunciation", c.name.pronunciation);
      SetString(o, "prefix", c.name.prefix);
      SetString(o, "first", c.name.first);
      SetString(o, "middle", c.name.middle);
      SetString(o, "last", c.name.last);
      SetString(o, "suffix", c.name.suffix);
    });
    SetString(obj, "organization", c.organization);
    SetString(obj, "title", c.title);
    SetNestedArray(obj, "phones", "Phone", c.phones,
                   [this](jobject o, const Phone& p) { FillPhone(o, p); });
    SetNestedArray(obj, "emails", "Email", c.emails,
                   [this](jobject o, const Email& e) { FillEmail(o, e); });
    SetNestedArray(obj, "addresses", "Address", c.addresses, [this](jobject o, const Address& a) {
      SetInt(o, "type", a.type);
      SetObject(o, "addressLines", "[Ljava/lang/String;", NewStringArray(a.addressLines));
    });
    SetObject(obj, "urls", "[Ljava/lang/String;", NewStringArray(c.urls));
  }

  void SetDateTime(jobject event, const char* field, const CalendarDateTime& t) {
    SetNested(event, field, "CalendarDateTime", [&](jobject o) {
      SetInt(o, "year", t.year);
      SetInt(o, "month", t.month);
      SetInt(o, "day", t.day);
      SetInt(o, "hours", t.hours);
      SetInt(o, "minutes", t.minutes);
      SetInt(o, "seconds", t.seconds);
      SetBool(o, "isUtc", t.isUtc);
      SetString(o, "rawValue", t.rawValue);
    });
  }

  void FillCalendarEvent(jobject obj, const CalendarEvent& e) {
    SetString(obj, "summary", e.summary);
    SetString(obj, "description", e.description);
    SetString(obj, "location", e.location);
    SetString(obj, "organizer", e.organizer);
    SetString(obj, "status", e.status);
    // Both always, even when the text gave no date.
    SetDateTime(obj, "start", e.start);
    SetDateTime(obj, "end", e.end);
  }

  void FillDriverLicense(jobject obj, const DriverLicense& d) {
    const struct {
      const char* name;
      const std::string& value;
    } kFields[] = {
        {"documentType", d.documentType},
        {"firstName", d.firstName},
        {"middleName", d.middleName},
        {"lastName", d.lastName},
        {"gender", d.gender},
        {"addressStreet", d.addressStreet},
        {"addressCity", d.addressCity},
        {"addressState", d.addressState},
        {"addressZip", d.addressZip},
        {"licenseNumber", d.licenseNumber},
        {"issueDate", d.issueDate},
        {"expiryDate", d.expiryDate},
        {"birthDate", d.birthDate},
        {"issuingCountry", d.issuingCountry},
    };
    for (const auto& f : kFields) SetString(obj, f.name, f.value);
  }

  // The sub-object `valueFormat` names, stored in its field of `barcode`.
  void SetContent(jobject barcode, const BarcodeResult& r) {
    switch (r.valueFormat) {
      case kValueContactInfo:
        SetNested(barcode, "contactInfo", "ContactInfo",
                  [&](jobject o) { FillContactInfo(o, r.contactInfo); });
        break;
      case kValueEmail:
        SetNested(barcode, "email", "Email", [&](jobject o) { FillEmail(o, r.email); });
        break;
      case kValuePhone:
        SetNested(barcode, "phone", "Phone", [&](jobject o) { FillPhone(o, r.phone); });
        break;
      case kValueSms:
        SetNested(barcode, "sms", "Sms", [&](jobject o) {
          SetString(o, "message", r.sms.message);
          SetString(o, "phoneNumber", r.sms.phoneNumber);
        });
        break;
      case kValueUrl:
        SetNested(barcode, "url", "UrlBookmark", [&](jobject o) {
          SetString(o, "title", r.url.title);
          SetString(o, "url", r.url.url);
        });
        break;
      case kValueWifi:
        SetNested(barcode, "wifi", "WiFi", [&](jobject o) {
          SetInt(o, "encryptionType", r.wifi.encryptionType);
          SetString(o, "ssid", r.wifi.ssid);
          SetString(o, "password", r.wifi.password);
        });
        break;
      case kValueGeo:
        SetNested(barcode, "geoPoint", "GeoPoint", [&](jobject o) {
          SetDouble(o, "lat", r.geoPoint.lat);
          SetDouble(o, "lng", r.geoPoint.lng);
        });
        break;
      case kValueCalendarEvent:
        SetNested(barcode, "calendarEvent", "CalendarEvent",
                  [&](jobject o) { FillCalendarEvent(o, r.calendarEvent); });
        break;
      case kValueDriverLicense:
        SetNested(barcode, "driverLicense", "DriverLicense",
                  [&](jobject o) { FillDriverLicense(o, r.driverLicense); });
        break;
      default:  // ISBN, product code and plain text carry no sub-object
        break;
    }
  }

  jobject NewBarcode(const BarcodeResult& r) {
    jobject obj = New(kBarcode);
    SetInt(obj, "format", r.format);
    SetString(obj, "rawValue", r.rawValue);
    SetString(obj, "displayValue", r.displayValue);
    SetInt(obj, "valueFormat", r.valueFormat);
    SetObject(obj, "cornerPoints", "[Landroid/graphics/Point;",
              NewObjectArray(kPoint, r.cornerPoints, [this](jobject o, const BarcodePoint& p) {
                SetInt(o, "x", TruncateToInt32(p.x));
                SetInt(o, "y", TruncateToInt32(p.y));
              }));
    SetContent(obj, r);
    return obj;
  }

  JNIEnv* env_;
};

// Null, after describing (printing and clearing) a pending exception.
jobjectArray Fail(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
  return nullptr;
}

// The common part of all five methods: options, recognition, results.
jobjectArray Recognize(JNIEnv* env, const BarcodeImage& image, jobject options) {
  int32_t formats = 0;
  if (options != nullptr) {
    jclass cls = env->GetObjectClass(options);
    jfieldID id = env->GetFieldID(cls, "barcodeFormats", "I");
    env->DeleteLocalRef(cls);
    if (id == nullptr) return Fail(env);
    formats = env->GetIntField(options, id);
  }
  StriplingStringFactory factory(env);
  RecognitionOptions request;
  request.barcode_formats = formats;
  request.string_factory = &factory;
  std::vector<BarcodeResult> results;
  RecognizeBarcodes(image, request, &results);
  jobjectArray array = ResultWriter(env).Write(results);
  if (array == nullptr || env->ExceptionCheck()) {
    if (array != nullptr) env->DeleteLocalRef(array);
    return Fail(env);
  }
  return array;
}

jobjectArray RecognizeArray(JNIEnv* env, jint width, jint height, jint stride, jbyteArray data,
                            jobject options) {
  if (data == nullptr || !ValidLayout(width, height, stride, env->GetArrayLength(data))) {
    return nullptr;
  }
  jbyte* pixels = env->GetByteArrayElements(data, nullptr);
  if (pixels == nullptr) return Fail(env);
  const BarcodeImage image{reinterpret_cast<const uint8_t*>(pixels), width, height, stride};
  jobjectArray array = Recognize(env, image, options);
  // Only read: nothing to copy back.
  env->ReleaseByteArrayElements(data, pixels, JNI_ABORT);
  return array;
}

jobjectArray RecognizeBuffer(JNIEnv* env, jint width, jint height, jint stride, jobject buffer,
                             jobject options) {
  if (buffer == nullptr) return nullptr;
  void* address = env->GetDirectBufferAddress(buffer);
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  if (address == nullptr || capacity < 0 || !ValidLayout(width, height, stride, capacity)) {
    return nullptr;
  }
  const BarcodeImage image{static_cast<const uint8_t*>(address), width, height, stride};
  return Recognize(env, image, options);
}

jobjectArray RecognizeBitmap(JNIEnv* env, jobject bitmap, jobject options) {
  if (bitmap == nullptr) return nullptr;
  AndroidBitmapInfo info;
  if (AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS) return nullptr;
  if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888) return nullptr;
  constexpr uint32_t kMaxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide ||
      static_cast<uint64_t>(info.stride) < 4 * static_cast<uint64_t>(info.width)) {
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(info.width) * info.height;
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS ||
      pixels == nullptr) {
    return nullptr;
  }
  std::vector<uint8_t> grey(static_cast<size_t>(size));
  RgbaToGrey(static_cast<const uint8_t*>(pixels), info.width, info.height, info.stride,
             grey.data());
  AndroidBitmap_unlockPixels(env, bitmap);
  const jint width = static_cast<jint>(info.width);
  const BarcodeImage image{grey.data(), width, static_cast<jint>(info.height), width};
  return Recognize(env, image, options);
}

}  // namespace
}  // namespace barcode

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_cam_jni_Stripling_recognizeBitmapNative(JNIEnv* env, jclass,
                                                                            jobject bitmap,
                                                                            jobject options) {
  return barcode::RecognizeBitmap(env, bitmap, options);
}

JNIEXPORT jobjectArray JNICALL Java_cam_jni_Stripling_recognizeNative(JNIEnv* env, jclass,
                                                                      jint width, jint height,
                                                                      jbyteArray data,
                                                                      jobject options) {
  return barcode::RecognizeArray(env, width, height, width, data, options);
}

JNIEXPORT jobjectArray JNICALL Java_cam_jni_Stripling_recognizeStridedNative(
    JNIEnv* env, jclass, jint width, jint height, jint stride, jbyteArray data, jobject options) {
  return barcode::RecognizeArray(env, width, height, stride, data, options);
}

JNIEXPORT jobjectArray JNICALL Java_cam_jni_Stripling_recognizeBufferNative(JNIEnv* env, jclass,
                                                                            jint width, jint height,
                                                                            jobject buffer,
                                                                            jobject options) {
  return barcode::RecognizeBuffer(env, width, height, width, buffer, options);
}

JNIEXPORT jobjectArray JNICALL Java_cam_jni_Stripling_recognizeStridedBufferNative(
    JNIEnv* env, jclass, jint width, jint height, jint stride, jobject buffer, jobject options) {
  return barcode::RecognizeBuffer(env, width, height, stride, buffer, options);
}

}  // extern "C"
