// The interfaces of the co-processor state-manager driver ("/dev/kelm_sm")
// and of the ION allocator ("/dev/ion") that the firmware loader uses. The
// numbers and layouts are the drivers' and must not change.
#ifndef JNI_FIRMWARE_LOADER_KELM_DRIVER_H_
#define JNI_FIRMWARE_LOADER_KELM_DRIVER_H_

#include <stddef.h>
#include <stdint.h>

namespace mosaro {

inline constexpr char kKelmDeviceFile[] = "/dev/kelm_sm";
inline constexpr char kIonDeviceFile[] = "/dev/ion";

// Marks a descriptor that is not open.
inline constexpr int32_t kInvalidFileDescriptor = -77;

// The update buffer that the driver exports as a shared ION buffer.
inline constexpr size_t kUpdateBufferSize = 0x4000000;  // 64 MiB

enum kelm_fw_slot : uint32_t {
  KELM_FW_SLOT_SBL = 0,
  KELM_FW_SLOT_KERNEL = 1,
  KELM_FW_SLOT_DTB = 2,
  KELM_FW_SLOT_RAMDISK = 3,
  MAX_NR_KELM_FW_SLOTS = 4,
};

// One image in the update buffer. The driver's layout is the 64-bit one
// (offset is an unsigned long, size a size_t there), so the fields are fixed
// at 64 bits to keep it on every build.
struct kelm_update_config {
  uint32_t slot_type;  // kelm_fw_slot
  uint32_t padding;
  uint64_t offset;  // byte offset of the image in the update buffer
  uint64_t size;    // image size in bytes
};
static_assert(sizeof(kelm_update_config) == 24, "driver record layout");

struct kelm_update_configs {
  kelm_update_config config[MAX_NR_KELM_FW_SLOTS];
};
static_assert(sizeof(kelm_update_configs) == 96, "driver record layout");

// Requests on "/dev/kelm_sm" (type 'T'). GET_STATE and GET_UPDATE_BUF carry an
// int32 in an argument whose encoded size is 8 bytes.
inline constexpr unsigned long KELM_SM_IOC_GET_STATE = 0x80085401;
inline constexpr unsigned long KELM_SM_IOC_GET_UPDATE_BUF = 0x80085407;
inline constexpr unsigned long KELM_SM_IOC_POST_UPDATE_BUF = 0x40085408;
inline constexpr unsigned long KELM_SM_IOC_GET_FW_VER = 0x80185409;
inline constexpr size_t kFirmwareVersionBytes = 24;

// The Linux ION interface record and the two requests used.
struct ion_fd_data {
  int32_t handle;
  int32_t fd;
};
static_assert(sizeof(ion_fd_data) == 8, "ION record layout");
inline constexpr unsigned long ION_IOC_MAP = 0xc0084902;
inline constexpr unsigned long ION_IOC_IMPORT = 0xc0084905;

}  // namespace mosaro

#endif  // JNI_FIRMWARE_LOADER_KELM_DRIVER_H_
