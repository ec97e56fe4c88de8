// The link over the PCIe driver's device node, with the locking that lets one
// thread block in a receive while others send or close.
//
// The driver pairs the server with one client at a time: a client's Open
// fails registration (-1, errno EBUSY) while another client holds the
// service, and the
// server's ReceiveMessage answers -104 once when its client has left (after
// that client's last message), staying open for the next. What the server
// sends reaches only the client connected when it was sent.
#ifndef SYSTEM_COMM_QUARN_COMM_PCIE_H_
#define SYSTEM_COMM_QUARN_COMM_PCIE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "system/comm/quarn_comm_native.h"
#include "system/comm/quarn_comm_pcie_ioctl.h"

namespace quarn {

// Link types.
inline constexpr int kQuarnClient = 0;  // application-processor side
inline constexpr int kQuarnServer = 1;  // co-processor side

class QuarnCommPcie : public QuarnCommNative {
 public:
  // `ioctl` is the driver interface (owned); `type` is kQuarnServer or
  // kQuarnClient and chooses the node. Made closed.
  QuarnCommPcie(std::unique_ptr<QuarnCommPcieIoctl> ioctl, int type);
  QuarnCommPcie(const QuarnCommPcie&) = delete;
  QuarnCommPcie& operator=(const QuarnCommPcie&) = delete;
  // Closes, then releases the ioctl layer.
  ~QuarnCommPcie() override;

  int Open(uint32_t service_id, int64_t timeout_ms) override;
  void Close() override;
  int Send(const QuarnMessage& message) override;
  int ReceiveMessage(QuarnMessage* message) override;
  int ReceiveDma(const QuarnMessage& message) override;
  int CancelDma(const QuarnMessage& message) override;
  bool IsConnected() override;

 private:
  // Receives (or, with `cancel`, discards) the DMA part. Caller holds io_mu_
  // shared.
  int ReceiveDmaImpl(const QuarnMessage& message, bool cancel);

  std::unique_ptr<QuarnCommPcieIoctl> ioctl_;
  const int type_;
  // Lock order: state_mu_, then io_mu_. Open and Close hold io_mu_
  // exclusively; transfers hold it shared; waiting for a message holds
  // nothing, so that Close can shut the descriptor down under a blocked wait.
  std::mutex state_mu_;
  std::shared_mutex io_mu_;
  int closed_ = 1;  // guarded by state_mu_
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_PCIE_H_
