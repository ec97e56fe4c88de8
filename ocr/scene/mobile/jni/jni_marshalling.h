// The Java side of the request marshalling: bitmaps and pixel arrays into
// recognition and detection requests, message byte arrays in and out.
//
// Nothing here throws or aborts on input from Java: a null or unusable
// argument is a failed request (code 3 in the result's QueryMetaResults) or,
// for message arrays, an absent message.
#ifndef OCR_SCENE_MOBILE_JNI_JNI_MARSHALLING_H_
#define OCR_SCENE_MOBILE_JNI_JNI_MARSHALLING_H_

#include <jni.h>

#include <string>
#include <vector>

#include "google/protobuf/message_lite.h"
#include "ocr/scene/mobile/jni/request_marshalling.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "platform/bitmap/bitmap.h"

namespace ocr {
namespace scene {
namespace mobile {

// A bitmap's information and its locked pixels, unlocked on destruction.
// pixels() is null when reading the information, the format (only RGBA 8888
// and RGB 565) or the lock failed; error() then holds the logged text.
class LockedBitmap {
 public:
  LockedBitmap(JNIEnv* env, jobject bitmap);
  ~LockedBitmap();
  LockedBitmap(const LockedBitmap&) = delete;
  LockedBitmap& operator=(const LockedBitmap&) = delete;

  const AndroidBitmapInfo& info() const { return info_; }
  const uint8_t* pixels() const { return pixels_; }
  const std::string& error() const { return error_; }

 private:
  JNIEnv* env_;
  jobject bitmap_;
  AndroidBitmapInfo info_ = {};
  const uint8_t* pixels_ = nullptr;
  std::string error_;
};

// Recognition and detection on a bitmap or on a Java array of pixels; see
// RecognizePixels and DetectPixels. Failures are reported in `meta`.
bool RecognizeBitmap(JNIEnv* env, jobject bitmap, const PixelRequest& request,
                     const RecognitionInput& input, QueryMetaResults* meta,
                     std::vector<LineBox>* lines);
bool RecognizeRawData(JNIEnv* env, jbyteArray pixels, int format, int width, int height,
                      const PixelRequest& request, const RecognitionInput& input,
                      QueryMetaResults* meta, std::vector<LineBox>* lines);
bool DetectBitmap(JNIEnv* env, jobject bitmap, const PixelRequest& request, QueryMetaResults* meta,
                  std::vector<DetectionBox>* detections);
bool DetectRawData(JNIEnv* env, jbyteArray pixels, int format, int width, int height,
                   const PixelRequest& request, QueryMetaResults* meta,
                   std::vector<DetectionBox>* detections);

// A new Java array of the result message (BuildResultTextImage /
// BuildResultDetectionBoxes), or of any message; null with a Java exception
// pending when the array cannot be made.
jbyteArray TextImageToJavaBytes(JNIEnv* env, const std::vector<LineBox>& lines,
                                const QueryMetaResults& meta);
jbyteArray DetectionBoxesToJavaBytes(JNIEnv* env, const std::vector<DetectionBox>& detections,
                                     const QueryMetaResults& meta);
jbyteArray MessageToJavaBytes(JNIEnv* env, const google::protobuf::MessageLite& message);

// Parses `array` into `message` (cleared first). A null array is an absent
// message: true, message empty. False, with the text in *error (logged),
// when the array's bytes cannot be had ("Failed to get TextImage info" by
// message type) or do not parse (WARNING "Failed to parse " and the type's
// name; the message is left empty).
// Required fields may be missing (the result conversion drops incomplete
// lines).
bool ParseMessageFromJava(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* message,
                          std::string* error);

}  // namespace mobile
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MOBILE_JNI_JNI_MARSHALLING_H_
