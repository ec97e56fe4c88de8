// Result of every end-point handler, send and DMA-service operation.
#ifndef COMMON_END_POINT_STATUS_H_
#define COMMON_END_POINT_STATUS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "host_sw/api/device_buffer.h"

namespace mosaro {

class StatusProto;

// Code used by every error of the end point and the DMA buffer service.
inline constexpr int32_t kErrorCode = 2;

class Status {
 public:
  Status() = default;
  Status(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

  bool Ok() const { return code_ == 0; }
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

  // Sets code and message, both present even when OK.
  void ToProto(StatusProto* proto) const;

 private:
  int32_t code_ = 0;
  std::string message_;
};

inline Status OkStatus() { return Status(); }
inline Status ErrorStatus(std::string message) { return Status(kErrorCode, std::move(message)); }

// OSK_SUCCESS becomes an OK status; any other error code 2 "Osk call failed."
// (the host API's own code is not passed on).
void OskErrorToStatus(OskError error, StatusProto* proto);

}  // namespace mosaro

#endif  // COMMON_END_POINT_STATUS_H_
