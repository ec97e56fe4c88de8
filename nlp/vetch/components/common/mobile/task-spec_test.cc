/*
 * Pins down the serialized form of the task messages by comparing them with bytes written out by
 * hand and by letting protoc decode them from the schema. It also covers required fields, unknown
 * fields kept through parsing, and how TaskContext stores and converts its text parameters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "nlp/vetch/components/common/mobile/feature-extractor.pb.h"
#include "nlp/vetch/components/common/mobile/task-context.h"
#include "nlp/vetch/components/common/mobile/task-spec.pb.h"

namespace nlp_vetch {
namespace mobile {
namespace {

// Passes the bytes to protoc through a temporary file and returns the text it prints, which gives
// a reading of the message that does not depend on the generated classes.
std::string RunProtocDecode(const std::string& message_type, const std::string& bytes) {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
  char path[] = "/tmp/task_spec_testXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    // The inner block closes the stream, which puts the bytes on disk before protoc opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  const std::string command = std::string(PROTOC_PATH) + " -I" + VETCH_PROTO_DIR +
                              " --decode=" + message_type + " task-spec.proto < " + path;
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buf[256];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) text += buf;
  // pclose waits for protoc and returns its status; the output has been read to its end by then.
  EXPECT_EQ(pclose(pipe), 0) << command;
  unlink(path);
  return text;
}

TEST(TaskSpecTest, ParameterIsAGroupOnTheWire) {
  TaskSpec task;
  TaskSpec::Parameter* p = task.add_parameter();
  p->set_name("a");
  p->set_value("b");
  const std::string bytes = task.SerializeAsString();
  // A tag is the field number times 8 plus the wire type: 0x1B is field 3 starting a group, 0x1C
  // the same field ending it, and 0x22 and 0x2A are the strings in fields 4 and 5. The literal is
  // split because "\x01a" would be read as one longer hex escape.
  EXPECT_EQ(bytes, std::string("\x1B\x22\x01"
                               "a"
                               "\x2A\x01"
                               "b"
                               "\x1C"));
  const std::string text = RunProtocDecode("nlp_vetch.mobile.TaskSpec", bytes);
  EXPECT_NE(text.find("Parameter {"), std::string::npos) << text;
  EXPECT_NE(text.find("name: \"a\""), std::string::npos) << text;
  EXPECT_NE(text.find("value: \"b\""), std::string::npos) << text;
  EXPECT_EQ(task.GetTypeName(), "nlp_vetch.mobile.TaskSpec");
  EXPECT_EQ(p->GetTypeName(), "nlp_vetch.mobile.TaskSpec.Parameter");
}

TEST(TaskSpecTest, InputPartIsAGroupOnTheWire) {
  TaskSpec task;
  TaskInput* input = task.add_input();
  input->set_name("n");
  input->add_part()->set_location("l");
  // input (field 6, length 8): name, then Part's start tag 51, location (7), end tag 52.
  EXPECT_EQ(task.SerializeAsString(), std::string("\x32\x08\x0A\x01n\x33\x3A\x01l\x34", 10));
  EXPECT_TRUE(task.IsInitialized());
  task.add_output();
  EXPECT_FALSE(task.IsInitialized());  // TaskOutput.name is required
}

TEST(TaskSpecTest, DescriptorWithoutTypeParsesButIsNotInitialized) {
  FeatureFunctionDescriptor d;
  d.set_name("n");
  d.set_argument(3);
  // The Partial calls skip the check for required fields, so a descriptor without its type can be
  // written and read back.
  const std::string bytes = d.SerializePartialAsString();
  FeatureFunctionDescriptor parsed;
  EXPECT_TRUE(parsed.ParsePartialFromString(bytes));
  EXPECT_FALSE(parsed.IsInitialized());
  parsed.set_type("t");
  EXPECT_TRUE(parsed.IsInitialized());
  // IsInitialized also looks into nested messages, so one incomplete child makes the parent
  // incomplete.
  parsed.add_feature();  // a nested feature without type
  EXPECT_FALSE(parsed.IsInitialized());
}

TEST(TaskSpecTest, UnknownFieldsSurviveARoundTrip) {
  TaskSpec task;
  task.set_spec_name("s");
  // Field 99 (varint 5) and field 100 (bytes "xy") are unknown to TaskSpec.
  const std::string unknown("\x98\x06\x05\xA2\x06\x02xy", 8);
  const std::string bytes = task.SerializeAsString() + unknown;
  TaskSpec parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.spec_name(), "s");
  // Unknown fields are written after the known ones, so the result matches only because they were
  // appended at the end.
  EXPECT_EQ(parsed.SerializeAsString(), bytes);
}

TEST(TaskContextTest, SetParameterReplacesAndGetConverts) {
  TaskContext context;
  context.SetParameter("x", "1");
  context.SetParameter("x", "2.5");
  // The second call replaced the value, so there is still one parameter.
  ASSERT_EQ(context.task_spec().parameter_size(), 1);
  EXPECT_EQ(context.Get("x", ""), "2.5");
  EXPECT_DOUBLE_EQ(context.Get("x", 9.0), 2.5);
  EXPECT_EQ(context.Get("missing", "d"), "d");
  EXPECT_DOUBLE_EQ(context.Get("missing", 9.0), 9.0);
  context.SetParameter("word", "abc");
  EXPECT_DOUBLE_EQ(context.Get("word", 9.0), 0.0);  // not a number: 0, no error
  context.SetParameter("b", "true");
  EXPECT_TRUE(context.Get("b", false));
  context.SetParameter("b", "yes");
  EXPECT_FALSE(context.Get("b", true));
  EXPECT_TRUE(context.Get("missing", true));
}

}  // namespace
}  // namespace mobile
}  // namespace nlp_vetch
