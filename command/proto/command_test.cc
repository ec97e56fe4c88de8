/*
 * Pins the wire format of the command and status messages, so that a schema change that alters
 * bytes on the wire fails here. The tests build messages, compare the serialised bytes or protoc's
 * text for them, and parse them back to check presence, unknown fields and required fields. Byte
 * strings are written by hand: a tag is the field number times 8 plus the wire type, stored as a
 * varint. ProtobufLog collects the library's log lines for the test that needs them.
 */
#include <string>
#include <vector>

#include "command/proto/command.pb.h"
#include "common/end_point/testing/protoc_decode.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::testing::HasSubstr;
using Status = CommandStatusMessage;

constexpr char kSchema[] = "command/proto/command.proto";

std::string Decode(const std::string& type, const std::string& bytes) {
  return mosaro_testing::ProtocDecode(type, bytes, kSchema);
}
// Decodes without the schema, so the expected texts show field numbers in place of names.
std::string DecodeRaw(const std::string& bytes) { return mosaro_testing::ProtocDecode("", bytes); }

// A read command has type 804 and its body in field 803; a write has them the other way round. In
// the bytes, a4 06 is 0x24 + 6 * 128 = 804, and the tag 9a 32 is 6426 = 803 * 8 + 2.
TEST(CommandProtoTest, PmonValueTypesAndMembersCross) {
  CommandMessage read;
  read.set_type(CommandMessage::PMON_READ_VAL);
  read.mutable_pmon_read_val()->mutable_id()->set_block(CommandMessage::PMON_BLOCK_STP);
  // type 804, body under 803 holding id { block: 5 }.
  EXPECT_EQ(read.SerializeAsString(), std::string("\x10\xa4\x06\x9a\x32\x04\x0a\x02\x08\x05", 10));
  EXPECT_THAT(Decode("ipu.CommandMessage", read.SerializeAsString()),
              HasSubstr("type: PMON_READ_VAL\npmon_read_val {\n  id {\n    block: PMON_BLOCK_STP"));

  CommandMessage write;
  write.set_type(CommandMessage::PMON_WRITE_VAL);
  // Touching the body is enough to select the member; with no field set it is sent with length 0.
  write.mutable_pmon_write_val();
  EXPECT_EQ(write.SerializeAsString(), std::string("\x10\xa3\x06\xa2\x32\x00", 6));
  EXPECT_EQ(DecodeRaw(write.SerializeAsString()), "2: 803\n804: \"\"\n");
  EXPECT_EQ(CommandMessage::kPmonReadValFieldNumber, 803);
  EXPECT_EQ(CommandMessage::kPmonWriteValFieldNumber, 804);
}

TEST(CommandProtoTest, EmptyBodyIsWrittenAndReadsBackAsPresent) {
  CommandMessage m;
  m.set_type(CommandMessage::STP_GET_STATE);
  // Zero is the default and is not written, which leaves the body empty. The member itself must
  // still reach the wire, here as tag 92 2c (field 706) with length 0, or the receiver could not
  // tell that a body was given.
  m.mutable_stp_get_state()->set_stp_id(0);
  const std::string bytes = m.SerializeAsString();
  EXPECT_EQ(bytes, std::string("\x10\xc2\x05\x92\x2c\x00", 6));
  CommandMessage back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_TRUE(back.has_stp_get_state());
  EXPECT_EQ(back.command_oneof_case(), CommandMessage::kStpGetState);
  EXPECT_THAT(Decode("ipu.CommandMessage", bytes), HasSubstr("stp_get_state {\n}"));
}

TEST(CommandProtoTest, RamKindsShareOneBody) {
  const CommandMessage::Type reads[] = {CommandMessage::STP_READ_SCRAM,
                                        CommandMessage::STP_READ_SDRAM,
                                        CommandMessage::STP_READ_IRAM};
  // The body is field 721 for all three types, so only the type tells the memories apart.
  for (CommandMessage::Type type : reads) {
    CommandMessage m;
    m.set_type(type);
    m.mutable_stp_read_ram()->set_size(4);
    EXPECT_THAT(DecodeRaw(m.SerializeAsString()), HasSubstr("721 {\n  2: 4\n}")) << type;
  }
  CommandMessage w;
  w.set_type(CommandMessage::STP_WRITE_IRAM);
  w.mutable_stp_write_ram()->set_data("ab");
  // Type 720 goes with body field 717, so a body's field number cannot be derived from the type.
  EXPECT_THAT(DecodeRaw(w.SerializeAsString()), HasSubstr("2: 720\n717 {\n  3: \"ab\"\n}"));
}

TEST(CommandProtoTest, SettingAnotherMemberClearsTheFirst) {
  CommandMessage m;
  m.mutable_ipu_init()->set_cfg_or_dev_path("/dev/mosaro");
  // Both members belong to one oneof, so choosing dma_setup discards the ipu_init body together
  // with its path.
  m.mutable_dma_setup()->set_chan_id(3);
  EXPECT_FALSE(m.has_ipu_init());
  EXPECT_EQ(m.command_oneof_case(), CommandMessage::kDmaSetup);
  m.Clear();
  EXPECT_EQ(m.command_oneof_case(), CommandMessage::COMMAND_ONEOF_NOT_SET);
}

TEST(CommandProtoTest, UnknownNumbersSurviveARoundTrip) {
  // type = 999, not in the enum.
  const std::string type_999("\x10\xe7\x07", 3);
  CommandMessage m;
  ASSERT_TRUE(m.ParseFromString(type_999));
  // The bytes e7 07 are 0x67 + 7 * 128 = 999. The enum is open, so the number stays in the type
  // field itself.
  EXPECT_EQ(static_cast<int>(m.type()), 999);
  EXPECT_EQ(m.SerializeAsString(), type_999);

  // dma_setup (404) { buf_desc (5) { width (1) = 2, field 11 = 7 } }: the
  // unused number 11 stays with the message as an unknown field.
  const std::string desc("\x08\x02\x58\x07", 4);
  CommandMessage::DmaSetup::BufferDesc d;
  ASSERT_TRUE(d.ParseFromString(desc));
  EXPECT_EQ(d.width(), 2);
  EXPECT_EQ(d.GetReflection()->GetUnknownFields(d).field_count(), 1);
  EXPECT_EQ(d.SerializeAsString(), desc);
  // Tag a2 19 is 3234 = 404 * 8 + 2. The 6 bytes that follow are tag 2a (field 5), length 4 and
  // the four bytes of desc.
  const std::string command = std::string("\xa2\x19\x06\x2a\x04", 5) + desc;
  // Parsing clears the message first, so the type 999 from above does not show up in the output.
  ASSERT_TRUE(m.ParseFromString(command));
  EXPECT_EQ(m.SerializeAsString(), command);
  EXPECT_EQ(CommandMessage::DmaSetup::BufferDesc::descriptor()->FindFieldByNumber(11), nullptr);
}

TEST(CommandProtoTest, EnumValuesThatMatter) {
  EXPECT_EQ(CommandMessage::PMON_MODE_INCREMENTED, 2);
  EXPECT_EQ(CommandMessage::PMON_MODE_INCREMENT, 7);
  // These totals change with every addition to the schema and have to be updated along with it.
  EXPECT_EQ(CommandMessage::Type_descriptor()->value_count(), 51);
  EXPECT_EQ(CommandMessage::descriptor()->oneof_decl(0)->field_count(), 37);
  // 60 messages in the file: count them through the descriptors.
  std::vector<const google::protobuf::Descriptor*> todo;
  const google::protobuf::FileDescriptor* file = CommandMessage::descriptor()->file();
  for (int i = 0; i < file->message_type_count(); ++i) todo.push_back(file->message_type(i));
  int messages = 0;
  // Walks the nested messages with an explicit stack. A descriptor is pushed once, by the file or
  // by its parent, so none is counted twice.
  while (!todo.empty()) {
    const google::protobuf::Descriptor* d = todo.back();
    todo.pop_back();
    ++messages;
    for (int i = 0; i < d->nested_type_count(); ++i) todo.push_back(d->nested_type(i));
  }
  EXPECT_EQ(messages, 60);
  EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::SPEED);
}

// Protobuf's log lines, captured while alive.
class ProtobufLog {
 public:
  ProtobufLog() {
    // The destination is set before the handler is installed, and the destructor undoes the two in
    // reverse order, so the handler is not left installed without a place to write.
    lines_ = &storage_;
    previous_ = google::protobuf::SetLogHandler(&Handler);
  }
  ~ProtobufLog() {
    google::protobuf::SetLogHandler(previous_);
    lines_ = nullptr;
  }
  std::string text() const {
    std::string all;
    for (const std::string& l : storage_) all += l + "\n";
    return all;
  }

 private:
  // Static because the library takes a plain function pointer. It finds the live object through
  // lines_, so only one ProtobufLog may exist at a time.
  static void Handler(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    if (lines_ != nullptr) lines_->push_back(message);
  }
  static std::vector<std::string>* lines_;
  std::vector<std::string> storage_;
  google::protobuf::LogHandler* previous_;
};
std::vector<std::string>* ProtobufLog::lines_ = nullptr;

TEST(CommandProtoTest, StringsMustBeUtf8) {
  // ipu_init (200) { cfg_or_dev_path (1) = "\xff" }
  CommandMessage m;
  // The byte ff cannot occur in UTF-8, so the parse fails although the tags and lengths are
  // correct.
  EXPECT_FALSE(m.ParseFromString(std::string("\xc2\x0c\x03\x0a\x01\xff", 6)));

  struct Case {
    const char* field;
    void (*set)(CommandMessage*);
  };
  const Case cases[] = {
      {"ipu.CommandMessage.IpuInit.cfg_or_dev_path",
       [](CommandMessage* c) { c->mutable_ipu_init()->set_cfg_or_dev_path("\xff"); }},
      {"ipu.CommandMessage.StpSetProgramName.program_name",
       [](CommandMessage* c) { c->mutable_stp_set_program_name()->set_program_name("\xff"); }},
      {"ipu.CommandMessage.PmonWriteConfig.label",
       [](CommandMessage* c) { c->mutable_pmon_write_config()->set_label("\xff"); }},
  };
  for (const Case& c : cases) {
    CommandMessage bad;
    c.set(&bad);
    // Made anew for each case and before serialising, so the text holds only what this message
    // caused.
    ProtobufLog log;
    const std::string bytes = bad.SerializeAsString();
    EXPECT_THAT(bytes, HasSubstr("\xff")) << c.field;  // still written
    EXPECT_THAT(log.text(), HasSubstr(c.field));
  }
  // Bytes fields take anything.
  m.Clear();
  // The explicit length keeps the zero byte, which would otherwise end the string.
  m.mutable_lbp_write_ram()->set_data("\xff\x00", 2);
  CommandMessage back;
  EXPECT_TRUE(back.ParseFromString(m.SerializeAsString()));
}

TEST(CommandStatusProtoTest, ResultsUseTheNumbersOfWhatTheyAnswer) {
  Status unset;
  EXPECT_EQ(unset.error(), Status::ERROR_UNKNOWN);

  Status iram;
  iram.set_error(Status::ERROR_NONE);
  iram.mutable_stp_read_ram()->set_data("xy");
  // The text stops at field number 1 because raw decoding can take "xy" for a nested message: 0x78
  // is the tag of a varint field 15 and 0x79 its value, 121.
  EXPECT_THAT(DecodeRaw(iram.SerializeAsString()), HasSubstr("2: 1\n721 {\n  1"));
  EXPECT_THAT(Decode("ipu.CommandStatusMessage", iram.SerializeAsString()),
              HasSubstr("stp_read_ram {\n  data: \"xy\""));

  Status pmon;
  pmon.mutable_pmon_read_val()->mutable_pmon_val()->set_count(9);
  EXPECT_EQ(DecodeRaw(pmon.SerializeAsString()), "803 {\n  1 {\n    1: 9\n  }\n}\n");
  EXPECT_THAT(Decode("ipu.CommandStatusMessage", pmon.SerializeAsString()),
              HasSubstr("pmon_read_val {\n  pmon_val {\n    count: 9"));

  // A result with every field unset is still written, as an empty body.
  Status state;
  state.mutable_stp_get_state();
  EXPECT_EQ(state.SerializeAsString(), std::string("\x92\x2c\x00", 3));
  // pmon_read_val without pmon_val is a valid message.
  Status no_val;
  no_val.mutable_pmon_read_val();
  Status back;
  ASSERT_TRUE(back.ParseFromString(no_val.SerializeAsString()));
  EXPECT_TRUE(back.has_pmon_read_val());
  EXPECT_FALSE(back.pmon_read_val().has_pmon_val());
}

TEST(CommandStatusProtoTest, HardwareConfigWithoutHardwareIdFailsOnlyTheCheckedParse) {
  Status status;
  status.set_cmd_id(4);
  status.mutable_ipu_get_hw_config();  // hardware_id (required) missing
  EXPECT_FALSE(status.IsInitialized());
  // The partial form is used because SerializeAsString expects required fields to be set.
  const std::string bytes = status.SerializePartialAsString();
  EXPECT_EQ(bytes, std::string("\x08\x04\xd2\x0c\x00", 5));
  Status back;
  EXPECT_FALSE(back.ParseFromString(bytes));
  EXPECT_TRUE(back.ParsePartialFromString(bytes));
  EXPECT_TRUE(back.has_ipu_get_hw_config());

  // The check for required fields goes down into nested messages, so one status without its id
  // fails the whole batch even though the second status is complete.
  CommandStatusMessages batch;
  batch.set_q_id(2);
  *batch.add_statuses() = status;
  batch.add_statuses()->set_error(Status::ERROR_NONE);
  const std::string batch_bytes = batch.SerializePartialAsString();
  CommandStatusMessages batch_back;
  EXPECT_FALSE(batch_back.ParseFromString(batch_bytes));
  EXPECT_TRUE(batch_back.ParsePartialFromString(batch_bytes));
  EXPECT_EQ(batch_back.statuses_size(), 2);

  // With the id the status is initialised and parses checked.
  status.mutable_ipu_get_hw_config()->set_hardware_id(6);
  EXPECT_TRUE(back.ParseFromString(status.SerializeAsString()));
}

TEST(CommandStatusProtoTest, MergeSwitchesTheMember) {
  Status target;
  target.set_cmd_id(1);
  target.mutable_buf_alloc()->set_handle(3);
  Status source;
  source.set_error(Status::ERROR_FAILED);
  source.mutable_stp_get_all_state()->set_enabled_mask(6);
  // Only what the source has set is carried over: cmd_id is unset there and stays 1, the error is
  // replaced, and the source's oneof member displaces buf_alloc.
  target.MergeFrom(source);
  EXPECT_EQ(target.cmd_id(), 1u);
  EXPECT_EQ(target.error(), Status::ERROR_FAILED);
  EXPECT_FALSE(target.has_buf_alloc());
  EXPECT_EQ(target.stp_get_all_state().enabled_mask(), 6u);
}

}  // namespace
}  // namespace ipu
