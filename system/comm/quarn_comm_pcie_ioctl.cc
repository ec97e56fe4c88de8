#include "system/comm/quarn_comm_pcie_ioctl.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdint>

#include "platform/device/device.h"

namespace quarn {

QuarnCommPcieIoctlImpl::~QuarnCommPcieIoctlImpl() {
  // Descriptor 0 is a valid descriptor too.
  if (fd_.load() >= 0) Close();
}

int QuarnCommPcieIoctlImpl::Open(const std::string& path, uint32_t service_id) {
  int fd = platform::dev::Open(path.c_str(), O_RDWR);
  if (fd < 0) return -2;
  void* id = reinterpret_cast<void*>(static_cast<uintptr_t>(service_id));
  int result = platform::dev::Ioctl(fd, kIoctlRegister, id);
  if (result < 0) {
    // An unregistered descriptor is of no use; keeping it would also keep the
    // node busy until the next Open or destruction.
    int saved = errno;
    platform::dev::Close(fd);
    errno = saved;
    return result;
  }
  fd_.store(fd);
  return result;
}

void QuarnCommPcieIoctlImpl::Close() {
  int fd = fd_.load();
  if (fd < 0) return;
  // Shut down first so that a thread blocked in WaitMessage returns.
  platform::dev::Ioctl(fd, kIoctlShutdown, nullptr);
  fd_.store(-1);
  platform::dev::Close(fd);
}

int QuarnCommPcieIoctlImpl::Transfer(unsigned long request, void* record) {
  // A closed link is answered here: an ioctl on descriptor -1 is answered
  // EBADF by the kernel, but ENOSYS by an emulator that does not know the
  // request, and the callers tell a closed link by EBADF.
  int fd = fd_.load();
  if (fd < 0) return -EBADF;
  if (platform::dev::Ioctl(fd, request, record) == -1) return -errno;
  return 0;
}

int QuarnCommPcieIoctlImpl::SendMessage(LinkMessageDescriptor* descriptor) {
  return Transfer(kIoctlSendMessage, descriptor);
}

int QuarnCommPcieIoctlImpl::WriteData(LinkBufferDescriptor* descriptor) {
  return Transfer(kIoctlWriteData, descriptor);
}

int QuarnCommPcieIoctlImpl::SendDma(LinkBufferDescriptor* descriptor) {
  return Transfer(NeedsRegionForm(*descriptor) ? kIoctlSendDmaRegion : kIoctlSendDma, descriptor);
}

int QuarnCommPcieIoctlImpl::WaitMessage(LinkMessageDescriptor* descriptor) {
  return Transfer(kIoctlWaitMessage, descriptor);
}

int QuarnCommPcieIoctlImpl::ReadData(LinkBufferDescriptor* descriptor) {
  return Transfer(kIoctlReadData, descriptor);
}

int QuarnCommPcieIoctlImpl::ReceiveDma(LinkBufferDescriptor* descriptor) {
  return Transfer(NeedsRegionForm(*descriptor) ? kIoctlReceiveDmaRegion : kIoctlReceiveDma,
                  descriptor);
}

}  // namespace quarn
