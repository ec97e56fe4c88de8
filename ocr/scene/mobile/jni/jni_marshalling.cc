/*
 * Carries requests across the JNI boundary: Java bitmaps and byte arrays are borrowed as native
 * pixel or message memory, handed to the recognition and detection calls, and results go back as
 * new byte arrays of serialized messages. Two scoped holders, one for bitmaps and one for arrays,
 * keep the borrowed memory valid for the length of a call and give it back on every return path. A
 * null pointer from a holder means that nothing was obtained. The request functions then record
 * the failure in the result's metadata and return false, with any pending Java exception cleared.
 */
#include "ocr/scene/mobile/jni/jni_marshalling.h"

#include <limits>

#include "base/logging.h"
#include "ocr/scene/mobile/jni/pixels_to_pix.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

// The last component of the message's type name ("TextImage").
std::string ShortTypeName(const google::protobuf::MessageLite& message) {
  // Keeps what follows the last dot, so "ocr.scene.TextImage" gives "TextImage"; a name without a
  // package comes back whole.
  std::string name = message.GetTypeName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A Java byte array's elements, released without copying back.
class ArrayElements {
 public:
  // A null array and a failed GetByteArrayElements both leave data_ null and length_ 0, so callers
  // need only the one check on data().
  ArrayElements(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
    if (array_ != nullptr) {
      data_ = env_->GetByteArrayElements(array_, nullptr);
      if (data_ != nullptr) length_ = env_->GetArrayLength(array_);
    }
  }
  ~ArrayElements() {
    // JNI_ABORT frees the buffer without writing it back, which suits elements that are only read
    // here.
    if (data_ != nullptr) env_->ReleaseByteArrayElements(array_, data_, JNI_ABORT);
  }
  // A copy would release the same elements a second time.
  ArrayElements(const ArrayElements&) = delete;
  ArrayElements& operator=(const ArrayElements&) = delete;

  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(data_); }
  jsize length() const { return length_; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* data_ = nullptr;
  jsize length_ = 0;
};

// With an exception pending, few JNI calls are allowed, and it would be thrown in Java once the
// native method returns. Callers use this where the failure is reported by other means.
void ClearPendingException(JNIEnv* env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace

// Each check runs only if the ones before it passed, so the format and sizes are read from info_
// only after it was filled in. On every path either pixels_ is set or error_ holds a text, never
// both.
LockedBitmap::LockedBitmap(JNIEnv* env, jobject bitmap) : env_(env), bitmap_(bitmap) {
  if (bitmap == nullptr ||
      AndroidBitmap_getInfo(env, bitmap, &info_) != ANDROID_BITMAP_RESULT_SUCCESS) {
    error_ = "Failed to get bitmap info";
  } else if (info_.format != ANDROID_BITMAP_FORMAT_RGBA_8888 &&
             info_.format != ANDROID_BITMAP_FORMAT_RGB_565) {
    error_ = "Bitmap is of the wrong format: " + std::to_string(info_.format);
  } else if (info_.width > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
             info_.height > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
             info_.stride > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    // The sizes are unsigned 32-bit values which the callers cast to int; a width of 2147483648
    // would turn negative there, so it is refused before the pixels are locked.
    error_ = "Failed to get bitmap info";
  } else {
    void* addr = nullptr;
    if (AndroidBitmap_lockPixels(env, bitmap, &addr) != ANDROID_BITMAP_RESULT_SUCCESS ||
        addr == nullptr) {
      error_ = "Failed to lock bitmap pixels";
    } else {
      pixels_ = static_cast<const uint8_t*>(addr);
    }
  }
  if (!error_.empty()) {
    LOG(ERROR) << error_;
    ClearPendingException(env);
  }
}

LockedBitmap::~LockedBitmap() {
  // pixels_ is set only after a successful lock, so a bitmap refused earlier is not unlocked.
  if (pixels_ != nullptr) AndroidBitmap_unlockPixels(env_, bitmap_);
}

bool RecognizeBitmap(JNIEnv* env, jobject bitmap, const PixelRequest& request,
                     const RecognitionInput& input, QueryMetaResults* meta,
                     std::vector<LineBox>* lines) {
  // The lock is held until this function returns, so the pixels stay valid for the whole
  // recognition call.
  LockedBitmap locked(env, bitmap);
  if (locked.pixels() == nullptr) {
    ReportInvalidArgument(locked.error(), meta);
    return false;
  }
  const AndroidBitmapInfo& info = locked.info();
  // The stride goes along because a bitmap's rows may be longer than width times the bytes per
  // pixel.
  return RecognizeBitmapPixels(locked.pixels(), info.format, static_cast<int>(info.width),
                               static_cast<int>(info.height), static_cast<int>(info.stride),
                               request, input, meta, lines);
}

bool DetectBitmap(JNIEnv* env, jobject bitmap, const PixelRequest& request, QueryMetaResults* meta,
                  std::vector<DetectionBox>* detections) {
  LockedBitmap locked(env, bitmap);
  if (locked.pixels() == nullptr) {
    ReportInvalidArgument(locked.error(), meta);
    return false;
  }
  const AndroidBitmapInfo& info = locked.info();
  return DetectBitmapPixels(locked.pixels(), info.format, static_cast<int>(info.width),
                            static_cast<int>(info.height), static_cast<int>(info.stride), request,
                            meta, detections);
}

bool RecognizeRawData(JNIEnv* env, jbyteArray pixels, int format, int width, int height,
                      const PixelRequest& request, const RecognitionInput& input,
                      QueryMetaResults* meta, std::vector<LineBox>* lines) {
  ArrayElements elements(env, pixels);
  // Covers a null array as well as elements that could not be obtained; only the latter can leave
  // an exception to clear.
  if (elements.data() == nullptr) {
    ClearPendingException(env);
    ReportInvalidArgument("Failed to get data_array", meta);
    return false;
  }
  // The array's length is passed as the byte count; width, height and format are the caller's
  // claims and are not compared with it here.
  return RecognizePixels(elements.data(), elements.length(), format, width, height, request, input,
                         meta, lines);
}

bool DetectRawData(JNIEnv* env, jbyteArray pixels, int format, int width, int height,
                   const PixelRequest& request, QueryMetaResults* meta,
                   std::vector<DetectionBox>* detections) {
  ArrayElements elements(env, pixels);
  if (elements.data() == nullptr) {
    ClearPendingException(env);
    ReportInvalidArgument("Failed to get data_array", meta);
    return false;
  }
  return DetectPixels(elements.data(), elements.length(), format, width, height, request, meta,
                      detections);
}

jbyteArray MessageToJavaBytes(JNIEnv* env, const google::protobuf::MessageLite& message) {
  std::string bytes = message.SerializeAsString();
  // Array lengths are signed 32-bit, so a message above 2147483647 bytes cannot be represented and
  // the cast below would change its size.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  // An empty message still yields a zero-length array, so null is left to mean failure.
  if (!bytes.empty()) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<const jbyte*>(bytes.data()));
  }
  return array;
}

jbyteArray TextImageToJavaBytes(JNIEnv* env, const std::vector<LineBox>& lines,
                                const QueryMetaResults& meta) {
  return MessageToJavaBytes(env, BuildResultTextImage(lines, meta));
}

jbyteArray DetectionBoxesToJavaBytes(JNIEnv* env, const std::vector<DetectionBox>& detections,
                                     const QueryMetaResults& meta) {
  return MessageToJavaBytes(env, BuildResultDetectionBoxes(detections, meta));
}

bool ParseMessageFromJava(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* message,
                          std::string* error) {
  // Clearing comes before the null check, so an absent message does not keep fields from an
  // earlier use of the object.
  message->Clear();
  if (array == nullptr) return true;
  ArrayElements elements(env, array);
  if (elements.data() == nullptr) {
    ClearPendingException(env);
    *error = "Failed to get " + ShortTypeName(*message) + " info";
    LOG(ERROR) << *error;
    return false;
  }
  if (!message->ParsePartialFromArray(elements.data(), elements.length())) {
    // A failed parse can leave the fields read before the error in place; clearing them keeps a
    // caller from using half a message.
    message->Clear();
    *error = "Failed to parse " + message->GetTypeName();
    LOG(WARNING) << *error;
    return false;
  }
  return true;
}

}  // namespace mobile
}  // namespace scene
}  // namespace ocr
