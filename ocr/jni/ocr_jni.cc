// The native methods of cam.jni.NativeOcr. Each converts its Java arguments,
// calls the engine host or the request marshalling, and converts the result
// back. No C++ exception leaves a method: running out of memory answers the
// method's failure value. The generated header makes the compiler check every
// name and signature against the Java class.
#include <jni.h>

#include <new>
#include <string>
#include <vector>

#include "base/logging.h"
#include "cam_jni_NativeOcr.h"
#include "jni/common/java_strings.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/mobile/jni/jni_marshalling.h"
#include "ocr/scene/mobile/jni/request_marshalling.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "platform/bitmap/bitmap.h"
#include "util/tracing/tracewell.h"

namespace {

using ocr::scene::ComputeResourcePreferences;
using ocr::scene::DetectionBox;
using ocr::scene::DetectionBoxes;
using ocr::scene::LineBox;
using ocr::scene::OcrEngineMeasurements;
using ocr::scene::QueryMetaResults;
using ocr::scene::TextBox;
using ocr::scene::TextImage;
namespace mobile = ocr::scene::mobile;

// Runs `fn`, answering `failure` when it runs out of memory.
template <typename T, typename Fn>
T Guarded(T failure, Fn fn) {
  // The exception has to stop here, because C++ exceptions must not unwind into the Java VM.
  // Callers name T explicitly: from a plain nullptr it would be deduced as std::nullptr_t instead
  // of jbyteArray.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "Out of memory in a native method";
    return failure;
  }
}

// Separate from Guarded because a void method has no failure value to pass or return; the log line
// is then the only sign of the failure.
template <typename Fn>
void GuardedVoid(Fn fn) {
  try {
    fn();
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "Out of memory in a native method";
  }
}

// The request's assist boxes, options and detections from the optional
// message arrays; false (and the failure in `meta`) when one does not parse.
bool ReadRecognitionInput(JNIEnv* env, jbyteArray assist, jbyteArray detections,
                          mobile::RecognitionInput* input, QueryMetaResults* meta) {
  // The detections are parsed only when the assist message was read, so `error` describes the
  // first failure. `input` is filled after both succeed and is untouched when the result is false.
  TextImage assist_image;
  DetectionBoxes given;
  std::string error;
  if (!mobile::ParseMessageFromJava(env, assist, &assist_image, &error) ||
      !mobile::ParseMessageFromJava(env, detections, &given, &error)) {
    meta->set_status_code(3);
    meta->set_status_message(error);
    return false;
  }
  input->assist_boxes.assign(assist_image.assist_boxes().begin(),
                             assist_image.assist_boxes().end());
  // The query options travel inside the assist image, so a caller that passes no assist array gets
  // the defaults of an empty message.
  input->options = assist_image.query_options();
  input->detections.assign(given.detection_boxes().begin(), given.detection_boxes().end());
  return true;
}

// Gathers the six numbers in the order in which the native methods receive them. They all have the
// same type, so the compiler does not notice two swapped arguments.
mobile::PixelRequest Request(jint downscale, jint rotation, jint left, jint top, jint width,
                             jint height) {
  mobile::PixelRequest r;
  r.downscale = downscale;
  r.rotation = rotation;
  r.left = left;
  r.top = top;
  r.width = width;
  r.height = height;
  return r;
}

// Common path of the bitmap recognitions. A message that does not parse skips the engine but still
// produces a reply: no lines, and the failure in `meta`. Java can thus tell bad input from running
// out of memory, which gives null.
jbyteArray RecognizeBitmapMethod(JNIEnv* env, jobject bitmap, const mobile::PixelRequest& request,
                                 jbyteArray assist, jbyteArray detections) {
  return Guarded<jbyteArray>(nullptr, [&] {
    std::vector<LineBox> lines;
    QueryMetaResults meta;
    mobile::RecognitionInput input;
    if (ReadRecognitionInput(env, assist, detections, &input, &meta)) {
      mobile::RecognizeBitmap(env, bitmap, request, input, &meta, &lines);
    }
    return mobile::TextImageToJavaBytes(env, lines, meta);
  });
}

// The counterpart for pixels in a Java array. `format`, `width` and `height` describe the whole
// image, while the box to recognise is in `request`. Failures are reported as in
// RecognizeBitmapMethod.
jbyteArray RecognizeRawMethod(JNIEnv* env, jbyteArray pixels, jint format, jint width, jint height,
                              const mobile::PixelRequest& request, jbyteArray assist,
                              jbyteArray detections) {
  return Guarded<jbyteArray>(nullptr, [&] {
    std::vector<LineBox> lines;
    QueryMetaResults meta;
    mobile::RecognitionInput input;
    if (ReadRecognitionInput(env, assist, detections, &input, &meta)) {
      mobile::RecognizeRawData(env, pixels, format, width, height, request, input, &meta, &lines);
    }
    return mobile::TextImageToJavaBytes(env, lines, meta);
  });
}

// A string argument as UTF-8; false for null (or when Java fails).
bool ReadString(JNIEnv* env, jstring s, std::string* out) {
  if (calyra_jni::JavaStringToUtf8(env, s, out)) return true;
  // A pending Java exception must be cleared before further JNI calls, and would otherwise be
  // thrown in Java when the native method returns. The caller answers with its failure value
  // instead.
  if (env->ExceptionCheck()) env->ExceptionClear();
  LOG(ERROR) << "A string argument is null or cannot be read";
  return false;
}

// Shared by the three methods that return compute resource preferences. `getter` fills an empty
// message, which is serialised for Java afterwards, so the methods differ only in the engine call
// they pass.
template <typename Getter>
jbyteArray PreferencesMethod(JNIEnv* env, Getter getter) {
  return Guarded<jbyteArray>(nullptr, [&] {
    ComputeResourcePreferences prefs;
    getter(&prefs);
    return mobile::MessageToJavaBytes(env, prefs);
  });
}

}  // namespace

extern "C" {

// Starts the engine with type 0, which equals calling nativeInitializeWithTypeAndResult with 0.
// JNI's default lookup finds the function by its exported name, so renaming the Java package,
// class or method means renaming it here too.
JNIEXPORT jboolean JNICALL Java_cam_jni_NativeOcr_nativeInitializeWithResult(JNIEnv* env, jclass,
                                                                             jstring data_dir) {
  return Guarded<jboolean>(JNI_FALSE, [&] {
    std::string dir;
    if (!ReadString(env, data_dir, &dir)) return JNI_FALSE;
    return mobile::StartEngine(dir, 0) ? JNI_TRUE : JNI_FALSE;
  });
}

// JNI_FALSE covers three cases that Java cannot tell apart: an unreadable directory string, an
// engine that did not start, and running out of memory. The log tells the first and the last.
JNIEXPORT jboolean JNICALL Java_cam_jni_NativeOcr_nativeInitializeWithTypeAndResult(
    JNIEnv* env, jclass, jstring data_dir, jint engine_type) {
  return Guarded<jboolean>(JNI_FALSE, [&] {
    std::string dir;
    if (!ReadString(env, data_dir, &dir)) return JNI_FALSE;
    return mobile::StartEngine(dir, engine_type) ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jboolean JNICALL Java_cam_jni_NativeOcr_nativeInitializeWithConfig(JNIEnv* env, jclass,
                                                                             jstring data_dir,
                                                                             jstring label) {
  return Guarded<jboolean>(JNI_FALSE, [&] {
    std::string dir, text;
    // Both strings must be readable before anything starts; when the directory fails, the label is
    // not read.
    if (!ReadString(env, data_dir, &dir) || !ReadString(env, label, &text)) return JNI_FALSE;
    return mobile::StartOcr(dir, text) ? JNI_TRUE : JNI_FALSE;
  });
}

// Takes no string or array, so nothing has to be converted and `env` stays unnamed.
JNIEXPORT jboolean JNICALL Java_cam_jni_NativeOcr_nativeSetEngineType(JNIEnv*, jclass,
                                                                      jint engine_type) {
  return Guarded<jboolean>(
      JNI_FALSE, [&] { return mobile::SetEngineType(engine_type) ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_cam_jni_NativeOcr_nativeSetEngineConfig(JNIEnv* env, jclass,
                                                                        jstring label) {
  // A null or unreadable label returns before SetOcrConfig, so the configuration is not touched by
  // such a call.
  return Guarded<jboolean>(JNI_FALSE, [&] {
    std::string text;
    if (!ReadString(env, label, &text)) return JNI_FALSE;
    return mobile::SetOcrConfig(text) ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeSetEnableProcessing(JNIEnv*, jclass,
                                                                        jboolean enabled) {
  // A jboolean is an eight-bit number, so it is compared with JNI_FALSE and any nonzero value
  // counts as true.
  GuardedVoid([&] { mobile::EngineSetEnableProcessing(enabled != JNI_FALSE); });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeDeinitialize(JNIEnv*, jclass) {
  GuardedVoid([] { mobile::DeinitializeEngine(); });
}

// Recognises the whole bitmap. The box is made from the bitmap's own size, so a 640 x 480 bitmap
// is requested as left 0, top 0, width 640, height 480.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeRecognize(JNIEnv* env, jclass,
                                                                    jobject bitmap) {
  return Guarded<jbyteArray>(nullptr, [&]() -> jbyteArray {
    // Filled by AndroidBitmap_getInfo, which the null test in front of it keeps from running
    // without a bitmap. The sizes are unsigned 32-bit numbers: above 0x7fffffff they would turn
    // negative as jint, so they are refused.
    AndroidBitmapInfo info;
    if (bitmap == nullptr ||
        AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS ||
        info.width > 0x7fffffffu || info.height > 0x7fffffffu) {
      // Cleared first, since the reply below is built through JNI calls that must not run with an
      // exception pending.
      if (env->ExceptionCheck()) env->ExceptionClear();
      QueryMetaResults meta;
      mobile::ReportInvalidArgument("Failed to get bitmap info", &meta);
      return mobile::TextImageToJavaBytes(env, {}, meta);
    }
    // RecognizeBitmapMethod has its own guard, so running out of memory during recognition is
    // already answered there; the outer guard covers the error reply above.
    return RecognizeBitmapMethod(
        env, bitmap,
        Request(0, 0, 0, 0, static_cast<jint>(info.width), static_cast<jint>(info.height)), nullptr,
        nullptr);
  });
}

// Recognises one box of the bitmap with downscale and rotation 0 and without assist or detections.
// Unlike nativeRecognize it does not query the bitmap's size here, as the caller supplies the box.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeRecognizeWithBox(
    JNIEnv* env, jclass, jobject bitmap, jint left, jint top, jint width, jint height) {
  return RecognizeBitmapMethod(env, bitmap, Request(0, 0, left, top, width, height), nullptr,
                               nullptr);
}

// The full form of the bitmap recognition. nativeRecognizeWithBox is the same call with zeros and
// nulls for the values it does not take.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeRecognizeWithBoxAndAssistAndDetections(
    JNIEnv* env, jclass, jobject bitmap, jint downscale, jint rotation, jint left, jint top,
    jint width, jint height, jbyteArray assist, jbyteArray detections) {
  return RecognizeBitmapMethod(env, bitmap, Request(downscale, rotation, left, top, width, height),
                               assist, detections);
}

// `width` and `height` are the size of the image in `pixels`, `box_width` and `box_height` that of
// the part to recognise. They sit apart in the argument list and must not be exchanged.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeRecognizeRawDataWithBox(
    JNIEnv* env, jclass, jbyteArray pixels, jint format, jint width, jint height, jint downscale,
    jint rotation, jint left, jint top, jint box_width, jint box_height) {
  return RecognizeRawMethod(env, pixels, format, width, height,
                            Request(downscale, rotation, left, top, box_width, box_height), nullptr,
                            nullptr);
}

// Adds the assist message, which also carries the query options, to the raw-data recognition. The
// detections stay null.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeRecognizeRawDataWithBoxAndAssist(
    JNIEnv* env, jclass, jbyteArray pixels, jint format, jint width, jint height, jint downscale,
    jint rotation, jint left, jint top, jint box_width, jint box_height, jbyteArray assist) {
  return RecognizeRawMethod(env, pixels, format, width, height,
                            Request(downscale, rotation, left, top, box_width, box_height), assist,
                            nullptr);
}

// The full form of the raw-data recognition; the two methods above reach the same helper with null
// for what they lack.
JNIEXPORT jbyteArray JNICALL
Java_cam_jni_NativeOcr_nativeRecognizeRawDataWithBoxAndAssistAndDetections(
    JNIEnv* env, jclass, jbyteArray pixels, jint format, jint width, jint height, jint downscale,
    jint rotation, jint left, jint top, jint box_width, jint box_height, jbyteArray assist,
    jbyteArray detections) {
  return RecognizeRawMethod(env, pixels, format, width, height,
                            Request(downscale, rotation, left, top, box_width, box_height), assist,
                            detections);
}

// Detection takes neither assist boxes nor given detections, so it skips ReadRecognitionInput. The
// reply is built whatever DetectBitmap reports, with its status in `meta` beside the boxes found.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeDetectTextLines(
    JNIEnv* env, jclass, jobject bitmap, jint downscale, jint rotation, jint left, jint top,
    jint width, jint height) {
  return Guarded<jbyteArray>(nullptr, [&] {
    std::vector<DetectionBox> detections;
    QueryMetaResults meta;
    mobile::DetectBitmap(env, bitmap, Request(downscale, rotation, left, top, width, height), &meta,
                         &detections);
    return mobile::DetectionBoxesToJavaBytes(env, detections, meta);
  });
}

// Same steps as nativeDetectTextLines for pixels in an array. The image size goes to the engine
// host directly and the box through the request.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeDetectTextLinesFromRawData(
    JNIEnv* env, jclass, jbyteArray pixels, jint format, jint width, jint height, jint downscale,
    jint rotation, jint left, jint top, jint box_width, jint box_height) {
  return Guarded<jbyteArray>(nullptr, [&] {
    std::vector<DetectionBox> detections;
    QueryMetaResults meta;
    mobile::DetectRawData(env, pixels, format, width, height,
                          Request(downscale, rotation, left, top, box_width, box_height), &meta,
                          &detections);
    return mobile::DetectionBoxesToJavaBytes(env, detections, meta);
  });
}

JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeApplyCorrections(
    JNIEnv* env, jclass, jbyteArray lines_bytes, jbyteArray corrections_bytes) {
  return Guarded<jbyteArray>(nullptr, [&] {
    // A message that is absent or does not parse counts as empty: the
    // lines come back as given (or none).
    TextImage with_lines, with_corrections;
    // Required by the parser but not read afterwards, because a failed parse is accepted here,
    // unlike in ReadRecognitionInput.
    std::string error;
    mobile::ParseMessageFromJava(env, lines_bytes, &with_lines, &error);
    mobile::ParseMessageFromJava(env, corrections_bytes, &with_corrections, &error);
    std::vector<LineBox> lines(with_lines.lines().begin(), with_lines.lines().end());
    // The corrections arrive in the `assist_boxes` field of the second message; its `lines` are
    // ignored.
    std::vector<TextBox> corrections(with_corrections.assist_boxes().begin(),
                                     with_corrections.assist_boxes().end());
    // Works on `lines` in place, which is why they were copied out of the parsed message into a
    // vector.
    mobile::EngineApplyCorrections(corrections, &lines);
    // The reply gets fresh meta results, so a status contained in the incoming message is not
    // passed on.
    return mobile::TextImageToJavaBytes(env, lines, QueryMetaResults());
  });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeStartEngineStats(JNIEnv*, jclass) {
  GuardedVoid([] { mobile::EngineStartStats(); });
}

// Returns the measurements as a serialised message; null means that memory ran out.
JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeGetEngineStats(JNIEnv* env, jclass) {
  return Guarded<jbyteArray>(nullptr, [&] {
    OcrEngineMeasurements stats;
    mobile::EngineGetStats(&stats);
    return mobile::MessageToJavaBytes(env, stats);
  });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeStopEngineStats(JNIEnv*, jclass) {
  GuardedVoid([] { mobile::EngineStopStats(); });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeSetTracewellTracingEnabled(JNIEnv*, jclass,
                                                                               jboolean enabled) {
  // Goes straight to the tracing library instead of through the engine host, so it is a separate
  // setting from the engine statistics above.
  GuardedVoid([&] { tracewell::SetTracingEnabled(enabled != JNI_FALSE); });
}

JNIEXPORT jint JNICALL Java_cam_jni_NativeOcr_nativeGetNumThreads(JNIEnv*, jclass) {
  // The failure value is -1 and not 0, so that running out of memory does not look like a count of
  // zero threads.
  return Guarded<jint>(-1, [] { return mobile::EngineGetNumThreads(); });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeSetNumThreads(JNIEnv*, jclass,
                                                                  jint num_threads) {
  GuardedVoid([&] {
    // Logged before the call, so the requested number is on record even when the call fails.
    LOG(INFO) << "JNI setNumThreads " << num_threads;
    mobile::EngineSetNumThreads(num_threads);
  });
}

JNIEXPORT jint JNICALL Java_cam_jni_NativeOcr_nativeGetDetectorMaxImageSize(JNIEnv*, jclass) {
  // -1 reports running out of memory, as in nativeGetNumThreads.
  return Guarded<jint>(-1, [] { return mobile::EngineGetDetectorMaxImageSize(); });
}

JNIEXPORT void JNICALL Java_cam_jni_NativeOcr_nativeSetDetectorMaxImageSize(JNIEnv*, jclass,
                                                                            jint size) {
  GuardedVoid([&] {
    LOG(INFO) << "JNI setDetectorMaxImageSize " << size;
    mobile::EngineSetDetectorMaxImageSize(size);
  });
}

JNIEXPORT jbyteArray JNICALL
Java_cam_jni_NativeOcr_nativeGetDefaultComputeResourcePreferences(JNIEnv* env, jclass) {
  // The lambda captures nothing: the message to fill comes in as `p` and lives in
  // PreferencesMethod until it has been serialised.
  return PreferencesMethod(env, [](ComputeResourcePreferences* p) {
    mobile::EngineGetDefaultComputeResourcePreferences(p);
  });
}

JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeGetAvailableComputeResources(JNIEnv* env,
                                                                                       jclass) {
  return PreferencesMethod(
      env, [](ComputeResourcePreferences* p) { mobile::EngineGetAvailableComputeResources(p); });
}

JNIEXPORT jbyteArray JNICALL Java_cam_jni_NativeOcr_nativeGetComputeResourcePreferences(JNIEnv* env,
                                                                                        jclass) {
  return PreferencesMethod(
      env, [](ComputeResourcePreferences* p) { mobile::EngineGetComputeResourcePreferences(p); });
}

JNIEXPORT void JNICALL
Java_cam_jni_NativeOcr_nativeSetComputeResourcePreferences(JNIEnv* env, jclass, jbyteArray bytes) {
  GuardedVoid([&] {
    // Absent or unreadable preferences leave the engine's as they are.
    if (bytes == nullptr) return;
    ComputeResourcePreferences prefs;
    std::string error;
    // Returning here keeps a partly read message from reaching the engine. The method is void, so
    // Java does not learn of the refusal; reading the preferences back is the way to check.
    if (!mobile::ParseMessageFromJava(env, bytes, &prefs, &error)) return;
    mobile::EngineSetComputeResourcePreferences(prefs);
  });
}

JNIEXPORT jint JNICALL Java_cam_jni_NativeOcr_nativeMosaroAcquireWakelock(JNIEnv*, jclass) {
  // The failure value is 0 here, not the -1 of the integer getters above; otherwise the engine
  // host's number is returned unchanged.
  return Guarded<jint>(0, [] { return mobile::EngineAcquireWakelock(); });
}

JNIEXPORT jint JNICALL Java_cam_jni_NativeOcr_nativeMosaroReleaseWakelock(JNIEnv*, jclass) {
  return Guarded<jint>(0, [] { return mobile::EngineReleaseWakelock(); });
}

}  // extern "C"
