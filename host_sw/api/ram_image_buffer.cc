/*
 * Builds the images destined for a stencil processor's memories and keeps the shared device
 * buffer, its description and the lock flag in step. The order of calls matters: Allocate replaces
 * the buffer, SetUpDescription rebuilds the description from the size and the new buffer's
 * descriptor, and Lock then enters the host address into that description. Upload and LoadFromFile
 * go through these steps, copy the program in through the address and unlock. A vector image does
 * the first two and leaves locking to its caller.
 */
#include "host_sw/api/ram_image_buffer.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "base/logging.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/memory_allocator.h"

namespace {

// Heap type 2 with user-space cache management (flags bit 1): on the legacy
// ION interface unlocking an image cleans the CPU cache.
constexpr int32_t kRamImageHeapType = 2;
constexpr int32_t kRamImageFlags = 2;

}  // namespace

// The new buffer exists before the old one is released, and copies of this image keep the old one.
// The description still refers to the old buffer until SetUpDescription runs.
void StpRamImage::Allocate(uint64_t size_bytes) {
  OskDeviceBufferHandle handle = nullptr;
  const OskError err = OskQuarnCreateDeviceBufferManaged(
      GetSessionMemoryAllocator(), size_bytes, 64, kRamImageHeapType, kRamImageFlags, &handle);
  CHECK(OSK_SUCCESS == err);
  buffer_.reset(handle, [](OskDeviceBuffer* buffer) { OskQuarnDeleteDeviceBuffer(buffer); });
}

// Rebuilds the whole description, so an address entered by an earlier Lock is lost. The width is
// rounded up: 34 bytes are 17 entries, and (17 + 3) / 4 gives 5 columns.
void StpRamImage::SetUpDescription(uint64_t size_bytes) {
  // Two bytes an entry, four rows.
  const int64_t width = static_cast<int64_t>((size_bytes / 2 + 3) / 4);
  description_ = hardware::MakeBufferDescription(width, 4, 1, 16);
  description_.memory_space_ = hardware::BUFFER_MEMORY_SPACE_NONE;
  description_.shareable = false;
  description_.share_fd = -1;
  // Set after the description is made: its layout data are those of the
  // linear form.
  description_.layout_ = hardware::BUFFER_LAYOUT_TILED;
  int fd = -1;
  // A true result means that there is no descriptor, as for a malloc buffer; the description then
  // stays unshareable with descriptor -1.
  if (!OskDeviceBuffer::TryGetShareFd(buffer_.get(), &fd)) {
    description_.shareable = true;
    description_.share_offset = 0;
    description_.share_fd = fd;
  }
}

void StpRamImage::Lock() {
  void* address = nullptr;
  const OskError err = OskQuarnLockDeviceBuffer(buffer_.get(), &address);
  CHECK(OSK_SUCCESS == err);
  description_.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
  description_.base_address_ = reinterpret_cast<uintptr_t>(address);
  locked_ = true;
}

void StpRamImage::Unlock() {
  const OskError err = OskQuarnUnlockDeviceBuffer(buffer_.get());
  CHECK(OSK_SUCCESS == err);
  locked_ = false;
}

hardware::BufferDescription InstructionRamImage::ImageDescriptionForHost() {
  LOG_UNIMPLEMENTED() << "ImageDescriptionForHost should not be used for "
                      << "InstructionRam buffers";
  return description_;
}

void InstructionRamImage::Upload(const std::string& bytes) {
  CHECK(!bytes.empty());
  // The instruction memory takes 32-byte units.
  const int32_t count = static_cast<int32_t>(bytes.size());
  const int32_t n = (count + 31) / 32 * 32;
  Allocate(n);
  SetUpDescription(n);
  Lock();
  uint8_t* destination =
      reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(description_.base_address_));
  // `i ^ 15` mirrors the index within its group of 16, and the modulo folds indexes past the end
  // back into the program. With 20 bytes n is 32: byte 0 comes from 15, byte 16 from 31 % 20 = 11
  // and byte 28 from 19.
  for (int32_t i = 0; i < n; ++i) {
    destination[i] = static_cast<uint8_t>(bytes[(i ^ 15) % count]);
  }
  const OskError err = OskQuarnUnlockDeviceBuffer(buffer_.get());
  CHECK(OSK_SUCCESS == err);
  locked_ = false;
  loaded_ = true;
}

bool InstructionRamImage::LoadFromFile(const std::string& path, uint64_t size_bytes) {
  // The file is read before anything is allocated: a stored program that
  // reads short leaves the image as it was.
  std::vector<char> buffer(size_bytes, 0);
  std::ifstream fin(path, std::ios::binary);
  // A file that did not open fails here too, so one check covers both cases.
  if (!fin.read(buffer.data(), size_bytes)) {
    LOG(ERROR) << "fin.read(buffer.data(), size_bytes) Error reading: " << path << " "
               << size_bytes;
    return false;
  }
  Allocate(size_bytes);
  SetUpDescription(size_bytes);
  Lock();
  memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(description_.base_address_)), buffer.data(),
         size_bytes);
  const OskError err = OskQuarnUnlockDeviceBuffer(buffer_.get());
  CHECK(OSK_SUCCESS == err);
  locked_ = false;
  return true;
}

void VectorRamImage::Lock() {
  // Must come first, as it sets the address that both descriptions then share.
  StpRamImage::Lock();
  host_description_.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
  host_description_.base_address_ = description_.base_address_;
}

void VectorRamImage::Initialize(const hardware::StpDescription& stp) {
  host_description_ = hardware::MakeBufferDescription(stp.simd_width_, stp.simd_height_,
                                                      stp.private_memory_entries_, 16);
  host_description_.memory_space_ = hardware::BUFFER_MEMORY_SPACE_NONE;
  host_description_.shareable = false;
  host_description_.share_fd = -1;
  host_description_.layout_ = hardware::BUFFER_LAYOUT_TILED;
  // Follows the change to tiled, because the size computed next depends on the layout. A 16 x 16
  // array with 8 entries of 16 bits takes 4096 bytes, which SetUpDescription then describes as 512
  // columns by 4 rows.
  host_description_.ComputeLayout();
  const int64_t size = host_description_.ComputeSize();
  Allocate(size);
  SetUpDescription(size);
  loaded_ = true;
}

std::string JoinPath(const std::string& first, const std::string& second) {
  if (!second.empty() && second[0] == '/') return second;
  return first + "/" + second;
}
