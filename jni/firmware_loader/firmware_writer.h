// The three operations of the firmware loader library, free of JNI: the
// native methods of KelmNativeInterface convert their arguments and call these.
#ifndef JNI_FIRMWARE_LOADER_FIRMWARE_WRITER_H_
#define JNI_FIRMWARE_LOADER_FIRMWARE_WRITER_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/asset_manager/asset_manager.h"

namespace mosaro {

// One image to write: the asset's name and its slot type (0..3).
using AssetSlot = std::pair<std::string, uint32_t>;

// Copies each named asset of `assets` (not owned) into the update buffer, in
// order, and posts their records. Stops at the first failure; nothing is posted
// unless every image was written. Returns whether the update was posted.
// `images` must hold 1..4 entries with valid slots (the caller checks).
bool WriteAssetsToDevice(AAssetManager* assets, const std::vector<AssetSlot>& images);

// The driver's state, or -errno when the device cannot be opened or asked.
int32_t GetDeviceState();

// The driver's firmware version text (at most 24 bytes), or "" on failure.
std::string GetFirmwareVersion();

}  // namespace mosaro

#endif  // JNI_FIRMWARE_LOADER_FIRMWARE_WRITER_H_
