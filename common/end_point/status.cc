/*
 * Fills the wire message from a Status; host API results go through the same conversion, so both
 * fields get set.
 */
#include "common/end_point/status.h"

#include "common/end_point/status.pb.h"

namespace mosaro {

void Status::ToProto(StatusProto* proto) const {
  proto->set_code(code_);
  proto->set_message(message_);
}

void OskErrorToStatus(OskError error, StatusProto* proto) {
  if (error == OSK_SUCCESS) {
    OkStatus().ToProto(proto);
  } else {
    ErrorStatus("Osk call failed.").ToProto(proto);
  }
}

}  // namespace mosaro
