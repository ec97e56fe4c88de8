/*
 * Pins down how a status looks on the wire, comparing exact bytes where presence of a field
 * matters and using protoc as a second reader for a negative code. It also checks that host API
 * errors collapse into one.
 */
#include "common/end_point/status.h"

#include <gtest/gtest.h>

#include "common/end_point/status.pb.h"
#include "common/end_point/testing/protoc_decode.h"

namespace mosaro {
namespace {

TEST(StatusTest, OkTravelsAsBothFieldsPresent) {
  StatusProto proto;
  OkStatus().ToProto(&proto);
  // Tag 08 with varint 0 is the code, tag 12 with length 0 the empty message. The explicit 4 keeps
  // the embedded zero bytes in the string.
  EXPECT_EQ(proto.SerializeAsString(), std::string("\x08\x00\x12\x00", 4));
  EXPECT_TRUE(OkStatus().Ok());
  Status error = ErrorStatus("Send failed");
  EXPECT_FALSE(error.Ok());
  EXPECT_EQ(error.code(), 2);
  EXPECT_EQ(error.message(), "Send failed");
}

TEST(StatusTest, EveryHostApiFailureBecomesTheSameError) {
  for (OskError error : {1, 2, 4, -1, 0x7fffffff}) {
    StatusProto proto;
    OskErrorToStatus(error, &proto);
    EXPECT_EQ(proto.code(), 2) << error;
    EXPECT_EQ(proto.message(), "Osk call failed.") << error;
  }
  StatusProto ok;
  OskErrorToStatus(OSK_SUCCESS, &ok);
  EXPECT_TRUE(ok.has_code() && ok.has_message());
  EXPECT_EQ(ok.code(), 0);
  EXPECT_EQ(ok.message(), "");
}

TEST(StatusTest, UnknownFieldsSurviveAndNegativeCodesTakeTenBytes) {
  // Field 3, varint 7, after a code of 2.
  StatusProto proto;
  ASSERT_TRUE(proto.ParseFromString(std::string("\x08\x02\x18\x07", 4)));
  EXPECT_EQ(proto.SerializeAsString(), std::string("\x08\x02\x18\x07", 4));

  // ToProto leaves the parsed field 3 in place, so it is cleared along with the message to leave
  // the code alone: one tag byte plus ten varint bytes makes 11.
  Status(-1, "x").ToProto(&proto);
  proto.clear_message();
  proto.mutable_unknown_fields()->Clear();
  EXPECT_EQ(proto.SerializeAsString().size(), 11u);
  EXPECT_EQ(mosaro_testing::ProtocDecode("mosaro.StatusProto", proto.SerializeAsString()),
            "code: -1\n");
}

}  // namespace
}  // namespace mosaro
