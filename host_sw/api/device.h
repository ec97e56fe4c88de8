// The device behind an OskDeviceHandle, as far as buffers and the job queue
// need it: whether it is initialised, its hardware access layer and its job
// queue. Acquisition, initialisation and release fill it.
#ifndef HOST_SW_API_DEVICE_H_
#define HOST_SW_API_DEVICE_H_

#include <memory>

#include "base/logging.h"
#include "compiler/common/hal_interface.h"
#include "host_sw/api/job_queue.h"
#include "host_sw/api/osk_api.h"

class OskAbstractDevice {
 public:
  OskAbstractDevice() = default;
  OskAbstractDevice(const OskAbstractDevice&) = delete;
  OskAbstractDevice& operator=(const OskAbstractDevice&) = delete;
  virtual ~OskAbstractDevice() = default;

  // The hardware access layer of an initialised device; fatal
  // ("Check failed: initialized_ ") before initialisation.
  HalInterface* hal() {
    CHECK(initialized_);
    return hal_.get();
  }
  JobQueue* job_queue() { return &job_queue_; }

 protected:
  bool initialized_ = false;
  std::unique_ptr<HalInterface> hal_;
  JobQueue job_queue_;
};

// The type that acquisition creates.
class OskDevice : public OskAbstractDevice {};

// The job queue of `device` (not null) waited for until empty.
OskError OskQuarnWaitForJobQueueEmpty(OskDeviceHandle device);

#endif  // HOST_SW_API_DEVICE_H_
