// KelmLoader: copies firmware images into the co-processor's update buffer
// and posts their table to the state-manager driver. One loader serves one
// update: PrepareUpdateBuffer, WriteAssetToBuffer once per image (at most
// four), then UpdateFirmware. Destroying the loader unmaps the buffer and
// closes every descriptor it opened.
//
// Results are 0 (or positive) for success and negative errno-style codes for
// failure; every failure also writes an error line to the Android log under
// the tag "QuarnServiceNative". Not thread-safe; holds no static state.
#ifndef JNI_FIRMWARE_LOADER_KELM_LOADER_H_
#define JNI_FIRMWARE_LOADER_KELM_LOADER_H_

#include <stddef.h>
#include <stdint.h>

#include "jni/firmware_loader/kelm_driver.h"
#include "platform/asset_manager/asset_manager.h"

namespace mosaro {

inline constexpr char kLogTag[] = "QuarnServiceNative";

class KelmLoader {
 public:
  KelmLoader();
  ~KelmLoader();
  KelmLoader(const KelmLoader&) = delete;
  KelmLoader& operator=(const KelmLoader&) = delete;

  // Opens the driver and ION, obtains the shared update buffer and maps it.
  // Returns 0, or the first failing step's code (-errno from open, ioctl or
  // mmap; -22 for an invalid mapping descriptor).
  int32_t PrepareUpdateBuffer();

  // Copies all of `asset` (not owned; the caller closes it) into the buffer
  // right after the images written so far and records it for `slot`.
  // Returns 0; -22 for a null asset, a fifth image, a slot >= 4 or an
  // unprepared buffer; -27 when the image does not fit (nothing is copied or
  // recorded); -5 when the asset ends before its length or fails to read.
  int32_t WriteAssetToBuffer(AAsset* asset, kelm_fw_slot slot);

  // Posts the records written so far. Returns 0; -22 when none was written;
  // -1 when the driver refuses the post.
  int32_t UpdateFirmware();

  // Driver and ION steps of PrepareUpdateBuffer, usable one by one.
  int32_t GetSharedIonBufferFd(int32_t kelm_fd, int32_t* shared_fd);
  int32_t ImportSharedIonBufferFd(int32_t ion_fd, int32_t shared_fd, int32_t* handle);
  // Returns the mapping descriptor (>= 0) or a negative code.
  int32_t GetIonMappingFd(int32_t ion_fd, const int32_t& handle);
  int32_t MapIonBuffer(int32_t map_fd, size_t length, uint8_t** buffer);

  // What has been written so far (for the caller's checks and for tests).
  const kelm_update_configs& configs() const { return configs_; }
  int32_t config_index() const { return config_index_; }
  size_t buffer_offset() const { return buffer_offset_; }

 private:
  uint8_t* buffer_;
  size_t buffer_offset_;
  kelm_update_configs configs_;
  int32_t config_index_;
  int32_t ion_fd_;
  int32_t map_fd_;
  int32_t kelm_fd_;
};

}  // namespace mosaro

#endif  // JNI_FIRMWARE_LOADER_KELM_LOADER_H_
