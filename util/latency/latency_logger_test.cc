/*
 * Checks the logger's size limit, the encoded form of its messages and the validity rules of the
 * annotation protos.
 */
#include "util/latency/latency_logger.h"

#include "gtest/gtest.h"
#include "util/latency/logs_annotations.pb.h"

namespace nlp {
namespace glossar {
namespace logging {
namespace {

TEST(LatencyLoggerTest, KeepsFirstTwoThousandInOrder) {
  LatencyLogger logger;
  // The loop makes 2001 calls. The last one kept has i = 1999 and ends at 2000; the call with i =
  // 2000 is dropped.
  for (int i = 0; i < 2001; ++i) logger.LogSessionMetric(EventLatency::LINE_DETECTION, i, i + 1);
  ASSERT_EQ(logger.event_latencies().size(), 2000);
  EXPECT_EQ(logger.event_latencies().Get(0).duration().start_time_ms(), 0);
  EXPECT_EQ(logger.event_latencies().Get(1999).duration().end_time_ms(), 2000);
}

TEST(LatencyLoggerTest, WireForm) {
  // event = 12 (outside the enum) stays an unknown varint field 1.
  const std::string bytes("\x08\x0c", 2);
  EventLatency e;
  ASSERT_TRUE(e.ParseFromString(bytes));
  EXPECT_FALSE(e.has_event());
  EXPECT_EQ(e.SerializeAsString(), bytes);
  Duration d;
  d.set_end_time_ms(5);
  // Byte 0x18 is the tag for field 3 as a varint, and 5 is its value; the unset start time takes
  // no bytes.
  EXPECT_EQ(d.SerializeAsString(), std::string("\x18\x05", 2));
  EXPECT_EQ(e.GetTypeName(), "nlp.glossar.logging.EventLatency");
}

TEST(LogsAnnotationsTest, DetailsNeedBothStringsAndTheEnumItsRanges) {
  logs_proto::MessageDetails details;
  details.add_type()->set_name("a");
  EXPECT_FALSE(details.IsInitialized());
  details.mutable_type(0)->set_value("b");
  EXPECT_TRUE(details.IsInitialized());
  // Runs past both ends of the enum so that the gaps between its ranges are checked too.
  for (int v = -1; v <= 210; ++v) {
    bool valid = (v >= 0 && v <= 16) || (v >= 20 && v <= 24) || (v >= 30 && v <= 35) ||
                 (v >= 50 && v <= 57) || v == 100 || (v >= 200 && v <= 207);
    EXPECT_EQ(logs_proto::DataAnnotation_IsValid(v), valid) << v;
  }
}

}  // namespace
}  // namespace logging
}  // namespace glossar
}  // namespace nlp
