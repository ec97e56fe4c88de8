/*
 * Supplies device buffers backed by ION, malloc or remote memory through one allocator class. The
 * type given at construction decides what Init opens and which buffer is made later, so Init must
 * succeed before ION or remote buffers are requested. The session accessor makes a default
 * allocator on demand and stores it in the session, where later calls find it.
 */
#include "host_sw/api/memory_allocator.h"

#include <mutex>

#include "base/commandlineflags.h"
#include "base/logging.h"
#include "command/buffer/quarn_buffer.h"
#include "command/queue/command_queue_impl.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device_buffer_ion.h"
#include "host_sw/api/device_buffer_remote.h"
#include "host_sw/api/session.h"

DEFINE_bool(osk_force_malloc, false, "Force Ion allocations to be made from the malloc heap");

namespace {

class OskQuarnMemoryAllocator : public OskMemoryAllocator {
 public:
  explicit OskQuarnMemoryAllocator(OskMemoryAllocatorType type) : allocator_type_(type) {}

  // Returns 0 at once when no descriptor is held, as for malloc and remote types or after an
  // earlier successful close. A failed close keeps the descriptor, so a later call tries again. A
  // descriptor the caller passed to Init is closed here too.
  int Close() override {
    if (ion_fd_ < 0) return 0;
    CHECK_EQ(OSK_MEMORY_ALLOCATOR_ION, allocator_type_);
    if (ion_close(ion_fd_) != 0) return 1;
    ion_fd_ = -1;
    return 0;
  }

  std::unique_ptr<osk_internal::DeviceBuffer> CreateUnallocatedDeviceBuffer() override {
    if (allocator_type_ == OSK_MEMORY_ALLOCATOR_REMOTE) {
      return std::make_unique<osk_internal::DeviceBufferRemote>(buffer_factory_, transfer_factory_);
    }
    if (allocator_type_ == OSK_MEMORY_ALLOCATOR_MALLOC) {
      return std::make_unique<osk_internal::DeviceBufferMalloc>();
    }
    CHECK_EQ(OSK_MEMORY_ALLOCATOR_ION, allocator_type_);
    // Fatal when Init has not supplied a descriptor or Close has already given it up.
    CHECK_GE(ion_fd_, 0);
    return std::make_unique<osk_internal::DeviceBufferIon>(ion_fd_);
  }

  int Init(int ion_fd) override {
    if (allocator_type_ == OSK_MEMORY_ALLOCATOR_ION) {
      // Descriptor 0 is valid and is taken over as it stands; a negative argument is what triggers
      // the open.
      ion_fd_ = ion_fd >= 0 ? ion_fd : ion_open();
      return ion_fd_ < 0 ? 1 : 0;
    }
    if (allocator_type_ == OSK_MEMORY_ALLOCATOR_REMOTE) {
      // A remote allocator reaches the far side through the session's
      // command issuer (fatal when none is installed; the server installs
      // none).
      std::unique_ptr<ipu::CommandQueueInterface> queue =
          ipu::CreateCommandQueue(Session::Get().issuer());
      if (queue == nullptr) return 1;
      owned_factory_ = std::make_unique<ipu::QuarnBufferFactory>(std::move(queue));
      buffer_factory_ = owned_factory_.get();
      transfer_factory_ = owned_factory_.get();
    }
    return 0;
  }

 private:
  OskMemoryAllocatorType allocator_type_;
  int ion_fd_ = -1;
  // Both pointers view the object in owned_factory_ through its two interfaces. They stay null
  // until Init succeeds for a remote allocator and are valid for as long as this allocator lives.
  ipu::BufferFactoryInterface* buffer_factory_ = nullptr;
  ipu::BufferTransferFactoryInterface* transfer_factory_ = nullptr;
  std::unique_ptr<ipu::QuarnBufferFactory> owned_factory_;
};

}  // namespace

OskError OskQuarnGetMemoryAllocator(OskMemoryAllocatorType type, OskMemoryAllocator** allocator) {
  if (type == OSK_MEMORY_ALLOCATOR_DEFAULT) type = OSK_MEMORY_ALLOCATOR_ION;
  // Applied after DEFAULT is resolved, so the flag overrides whatever type was asked for, remote
  // included.
  if (FLAGS_osk_force_malloc) {
    VLOG(1) << "Memory allocator forced to malloc";
    type = OSK_MEMORY_ALLOCATOR_MALLOC;
  }
  VLOG(1) << "Memory Allocator type: " << static_cast<int>(type);
  auto made = std::make_unique<OskQuarnMemoryAllocator>(type);
  const int r = made->Init(-1);
  // On failure the unique_ptr destroys the allocator and the caller's pointer keeps its old value.
  if (r == 0) *allocator = made.release();
  return r;
}

OskMemoryAllocator* GetSessionMemoryAllocator() {
  // The mutex is never destroyed, so a call during process exit still finds it usable. It is held
  // across creation, which keeps two first callers from making an allocator each.
  static std::mutex* const mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*mutex);
  Session& session = Session::Get();
  if (session.mem_allocator_ == nullptr) {
    OskMemoryAllocator* allocator = nullptr;
    if (OskQuarnGetMemoryAllocator(OSK_MEMORY_ALLOCATOR_DEFAULT, &allocator) != OSK_SUCCESS) {
      LOG(ERROR) << "OskQuarnGetMemoryAllocator failed to create"
                 << " memory allocator";
      return nullptr;
    }
    CHECK(!session.mem_allocator_);
    session.mem_allocator_ = allocator;
  }
  return session.mem_allocator_;
}
