/*
 * Carries out the firmware operations: writing an update, reading the driver's state and reading
 * its version text. An update goes through a local KelmLoader, which prepares the buffer, takes
 * the assets one by one and posts the records at the end. The two queries open the device
 * themselves and close it before they return, so no state is kept between calls.
 */
#include "jni/firmware_loader/firmware_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "jni/firmware_loader/kelm_driver.h"
#include "jni/firmware_loader/kelm_loader.h"
#include "platform/android/log.h"
#include "platform/device/device.h"

namespace mosaro {

#define KELM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kLogTag, __VA_ARGS__)
#define KELM_LOGI(...) __android_log_print(ANDROID_LOG_INFO, kLogTag, __VA_ARGS__)

bool WriteAssetsToDevice(AAssetManager* assets, const std::vector<AssetSlot>& images) {
  // Its destructor unmaps the buffer and closes the descriptors on every way out, so it must
  // outlive the post below.
  KelmLoader loader;
  int32_t result = loader.PrepareUpdateBuffer();
  if (result < 0) KELM_LOGE("Failed to prepare update buffer (%d)", result);
  // A negative result, from the preparation or from the last asset, ends the loop and also skips
  // the post.
  for (size_t i = 0; result >= 0 && i < images.size(); ++i) {
    const char* name = images[i].first.c_str();
    int slot = static_cast<int>(images[i].second);
    KELM_LOGI("Writing asset %s as slot type %d", name, slot);
    AAsset* asset = AAssetManager_open(assets, name, AASSET_MODE_STREAMING);
    if (asset == nullptr) {
      KELM_LOGE("Failed to open asset %s", name);
      result = -EINVAL;
      break;
    }
    result = loader.WriteAssetToBuffer(asset, static_cast<kelm_fw_slot>(images[i].second));
    if (result < 0) KELM_LOGE("Failed to write asset %s (%d)", name, result);
    // Reached after a failed write too, so an opened asset is closed either way.
    AAsset_close(asset);
  }
  if (result >= 0) {
    result = loader.UpdateFirmware();
    if (result < 0) KELM_LOGE("Update finalization failed (%d)", result);
  }
  return result >= 0;
}

int32_t GetDeviceState() {
  int fd = platform::dev::Open(kKelmDeviceFile, O_RDONLY);
  if (fd < 0) return -errno;
  // Zeroed, and 8 bytes as the request's encoded size says; the state is
  // the int32 at its start.
  union {
    int32_t state;
    uint64_t raw;
  } arg = {};
  arg.raw = 0;
  int32_t value;
  if (platform::dev::Ioctl(fd, KELM_SM_IOC_GET_STATE, &arg) < 0) {
    // errno is saved before Close, which may overwrite it.
    value = -errno;
  } else {
    value = arg.state;
  }
  platform::dev::Close(fd);
  return value;
}

std::string GetFirmwareVersion() {
  int fd = platform::dev::Open(kKelmDeviceFile, O_RDONLY);
  if (fd < 0) {
    KELM_LOGE("Failed to open kelm device.");
    return "";
  }
  // One byte more than the driver fills, so the text is always terminated.
  char version[kFirmwareVersionBytes + 1];
  memset(version, 0, sizeof version);
  if (platform::dev::Ioctl(fd, KELM_SM_IOC_GET_FW_VER, version) < 0) {
    KELM_LOGE("Failed to fetch firmware version.");
    platform::dev::Close(fd);
    return "";
  }
  platform::dev::Close(fd);
  // Stops at the first NUL; a version that fills all 24 bytes comes back whole.
  return std::string(version, strlen(version));
}

}  // namespace mosaro
