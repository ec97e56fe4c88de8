// One method per ioctl of the co-processor link driver, on one open
// descriptor. Used only by QuarnCommPcie, which does all locking.
#ifndef SYSTEM_COMM_QUARN_COMM_PCIE_IOCTL_H_
#define SYSTEM_COMM_QUARN_COMM_PCIE_IOCTL_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "system/comm/quarn_comm_link_abi.h"

namespace quarn {

class QuarnCommPcieIoctl {
 public:
  virtual ~QuarnCommPcieIoctl() = default;

  // Opens `path` read-write and registers `service_id` on it. Returns 0 on
  // success; -2 when the node cannot be opened (whatever the reason); -1 when
  // the registration is refused, in which case nothing stays open.
  virtual int Open(const std::string& path, uint32_t service_id) = 0;
  // Shuts the descriptor down (ending every wait on it with -108) and closes
  // it. Nothing happens when nothing is open.
  virtual void Close() = 0;

  // The transfers. Each returns 0 or the negated errno of the failed ioctl.
  // The descriptors are the driver's records; SendDma and ReceiveDma pick the
  // short or the region form from the record (NeedsRegionForm).
  virtual int SendMessage(LinkMessageDescriptor* descriptor) = 0;
  virtual int WriteData(LinkBufferDescriptor* descriptor) = 0;
  virtual int SendDma(LinkBufferDescriptor* descriptor) = 0;
  // Blocks until a message arrives, the descriptor is shut down (-108) or
  // closed (-9). Safe to call while another thread runs Close.
  virtual int WaitMessage(LinkMessageDescriptor* descriptor) = 0;
  virtual int ReadData(LinkBufferDescriptor* descriptor) = 0;
  virtual int ReceiveDma(LinkBufferDescriptor* descriptor) = 0;
};

// The driver's ioctls through the device seam (platform::dev).
class QuarnCommPcieIoctlImpl : public QuarnCommPcieIoctl {
 public:
  QuarnCommPcieIoctlImpl() = default;
  QuarnCommPcieIoctlImpl(const QuarnCommPcieIoctlImpl&) = delete;
  QuarnCommPcieIoctlImpl& operator=(const QuarnCommPcieIoctlImpl&) = delete;
  // Closes the descriptor when one is open.
  ~QuarnCommPcieIoctlImpl() override;

  int Open(const std::string& path, uint32_t service_id) override;
  void Close() override;
  int SendMessage(LinkMessageDescriptor* descriptor) override;
  int WriteData(LinkBufferDescriptor* descriptor) override;
  int SendDma(LinkBufferDescriptor* descriptor) override;
  int WaitMessage(LinkMessageDescriptor* descriptor) override;
  int ReadData(LinkBufferDescriptor* descriptor) override;
  int ReceiveDma(LinkBufferDescriptor* descriptor) override;

 private:
  int Transfer(unsigned long request, void* record);

  // -1 while nothing is open. Atomic because WaitMessage reads it on the
  // receiving thread while Close resets it.
  std::atomic<int> fd_{-1};
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_PCIE_IOCTL_H_
