// Native methods of cam.jni.KelmNativeInterface.
#include <jni.h>

#include <string>
#include <vector>

#include "jni/common/java_strings.h"
#include "jni/firmware_loader/firmware_writer.h"
#include "jni/firmware_loader/kelm_driver.h"
#include "jni/firmware_loader/kelm_loader.h"
#include "platform/android/log.h"
#include "platform/asset_manager/asset_manager.h"

namespace {

using mosaro::AssetSlot;
using mosaro::kLogTag;

// The (name, slot) pairs, or an empty list when a slot type is invalid.
// Names are taken as standard UTF-8, the bytes the asset manager matches; a
// null name, or one holding a NUL, becomes "", which no asset has.
std::vector<AssetSlot> convertUpdateArguments(JNIEnv* env, jobjectArray names, jintArray slot_types,
                                              jsize count) {
  std::vector<AssetSlot> pairs;
  jint* slots = env->GetIntArrayElements(slot_types, nullptr);
  if (slots == nullptr) return pairs;
  bool ok = true;
  for (jsize i = 0; i < count; ++i) {
    auto name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    std::string bytes;
    if (name != nullptr && !calyra_jni::JavaStringToUtf8(env, name, &bytes)) ok = false;
    if (name != nullptr) env->DeleteLocalRef(name);
    if (!ok) break;
    // A NUL would cut the name short and open another asset: no asset has it.
    if (bytes.find('\0') != std::string::npos) bytes.clear();
    // Compared unsigned, so negative types are refused too.
    if (static_cast<uint32_t>(slots[i]) >= mosaro::MAX_NR_KELM_FW_SLOTS) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Invalid slot type %d", slots[i]);
      ok = false;
      break;
    }
    pairs.emplace_back(std::move(bytes), static_cast<uint32_t>(slots[i]));
  }
  env->ReleaseIntArrayElements(slot_types, slots, 0);
  if (!ok) pairs.clear();
  return pairs;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_cam_jni_KelmNativeInterface_getDeviceState(JNIEnv*, jobject) {
  return mosaro::GetDeviceState();
}

JNIEXPORT jboolean JNICALL Java_cam_jni_KelmNativeInterface_writeAssetsToDevice(
    JNIEnv* env, jobject, jobject asset_manager, jobjectArray names, jintArray slot_types) {
  jsize name_count = names == nullptr ? 0 : env->GetArrayLength(names);
  jsize slot_count = slot_types == nullptr ? 0 : env->GetArrayLength(slot_types);
  if (name_count == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "No assets specified");
    return JNI_FALSE;
  }
  if (name_count > mosaro::MAX_NR_KELM_FW_SLOTS || name_count != slot_count) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                        "Invalid asset/slot configuration, #names: %d, #slots: %d",
                        static_cast<int>(name_count), static_cast<int>(slot_count));
    return JNI_FALSE;
  }
  std::vector<AssetSlot> pairs = convertUpdateArguments(env, names, slot_types, name_count);
  if (pairs.empty()) return JNI_FALSE;
  AAssetManager* assets = AAssetManager_fromJava(env, asset_manager);
  if (assets == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Failed to convert AssetManager");
    return JNI_FALSE;
  }
  return mosaro::WriteAssetsToDevice(assets, pairs) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_cam_jni_KelmNativeInterface_getFirmwareVersion(JNIEnv* env,
                                                                              jobject) {
  // Driver bytes need not be valid (modified) UTF-8: decode them leniently.
  std::string version = mosaro::GetFirmwareVersion();
  return calyra_jni::Utf8ToJavaString(env, version.data(), version.size());
}

}  // extern "C"
