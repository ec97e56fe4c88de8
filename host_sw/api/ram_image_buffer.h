// STP RAM images: the host-side copy of a stencil processor's instruction
// or vector memory, held in a device buffer in the order the memory takes
// the bytes, with the buffer description through which the upload code
// addresses it. Images are copyable: a copy shares the device buffer, which
// is deleted when the last copy goes. No lock of their own; every failing
// device-buffer call is fatal.
#ifndef HOST_SW_API_RAM_IMAGE_BUFFER_H_
#define HOST_SW_API_RAM_IMAGE_BUFFER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "hardware/interfaces/buffer_description.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/osk_api.h"

class StpRamImage {
 public:
  virtual ~StpRamImage() = default;

  // Locks the buffer for host access: the description gets memory space
  // HOST and the buffer's address, which stays valid while the buffer lives.
  virtual void Lock();
  virtual void Unlock();
  // The view the upload code writes vector-memory parameters through.
  virtual hardware::BufferDescription ImageDescriptionForHost() = 0;
  // A new ION buffer of `size_bytes` (heap type 2, user-space cache
  // management) replaces the current one.
  virtual void Allocate(uint64_t size_bytes);
  // The device-side description of a buffer of `size_bytes`: 16-bit
  // entries, 4 rows, tiled, carrying the buffer's shareable descriptor when
  // it has one.
  virtual void SetUpDescription(uint64_t size_bytes);

  const hardware::BufferDescription& description() const { return description_; }
  OskDeviceBufferHandle buffer() const { return buffer_.get(); }
  bool loaded() const { return loaded_; }
  bool locked() const { return locked_; }

 protected:
  StpRamImage() = default;
  StpRamImage(const StpRamImage&) = default;
  StpRamImage& operator=(const StpRamImage&) = default;

  // Deleted with OskQuarnDeleteDeviceBuffer by its last owner.
  std::shared_ptr<OskDeviceBuffer> buffer_;
  hardware::BufferDescription description_;
  bool loaded_ = false;
  bool locked_ = false;
};

class InstructionRamImage : public StpRamImage {
 public:
  InstructionRamImage() = default;
  InstructionRamImage(const InstructionRamImage&) = default;
  InstructionRamImage& operator=(const InstructionRamImage&) = default;

  // Fatal: an instruction image has no host view.
  hardware::BufferDescription ImageDescriptionForHost() override;

  // Fills a buffer of the program's size rounded up to 32 bytes with the
  // bytes reversed within each group of 16, as the instruction memory takes
  // them; padding repeats bytes of the program. `bytes` must not be empty.
  void Upload(const std::string& bytes);
  // Fills a buffer of `size_bytes` with the first `size_bytes` of the file
  // unchanged. False, with an ERROR line and the image as it was, when the
  // file does not open or reads shorter.
  bool LoadFromFile(const std::string& path, uint64_t size_bytes);
};

class VectorRamImage : public StpRamImage {
 public:
  VectorRamImage() = default;
  VectorRamImage(const VectorRamImage&) = default;
  VectorRamImage& operator=(const VectorRamImage&) = default;

  void Lock() override;
  hardware::BufferDescription ImageDescriptionForHost() override { return host_description_; }

  // Sets up an unlocked, loaded image of the vector memory that `stp`
  // describes.
  void Initialize(const hardware::StpDescription& stp);

 private:
  hardware::BufferDescription host_description_;
};

// `second` alone when it begins with "/", else first + "/" + second.
std::string JoinPath(const std::string& first, const std::string& second);

#endif  // HOST_SW_API_RAM_IMAGE_BUFFER_H_
