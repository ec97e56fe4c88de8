/*
 * Pins the tag text for each kind and the way a status ends up in a QueryMetaResults, including
 * reuse of one result object and a null one. The kinds appear as plain numbers, so a renumbered
 * enum fails here too.
 */
#include "ocr/scene/recognition/compute_resource_tags.h"

#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace {

TEST(ComputeResourceTagTest, TagsByKind) {
  EXPECT_EQ(ComputeResourceTag(1), "[mosaro_quarn]");
  EXPECT_EQ(ComputeResourceTag(2), "[compax_model]");
  for (int kind : {0, 3, -1, 100}) EXPECT_EQ(ComputeResourceTag(kind), "") << kind;
}

TEST(SetQueryMetaResultsFromStatusTest, Cases) {
  // One status with what a fresh result must hold after it; `message` is the expected output,
  // which differs from the input where a failure has no text.
  struct Case {
    util::Status status;
    std::string message;
    int code;
    std::vector<int> resources;
  } cases[] = {
      {util::Status(13, ""), "error", 13, {}},
      {util::Status(13, "x [compax_model] y [mosaro_quarn]"),
       "x [compax_model] y [mosaro_quarn]",
       13,
       {1, 2}},
      {util::Status(3, "only [mosaro_quarn]"), "only [mosaro_quarn]", 3, {1}},
      {util::Status(), "", 0, {}},
  };
  for (const Case& c : cases) {
    // A new object for each case, because the resource list only grows from call to call.
    QueryMetaResults meta;
    SetQueryMetaResultsFromStatus(c.status, &meta);
    EXPECT_EQ(meta.status_message(), c.message);
    EXPECT_EQ(meta.status_code(), c.code);
    std::vector<int> got(meta.failed_compute_resources().begin(),
                         meta.failed_compute_resources().end());
    EXPECT_EQ(got, c.resources) << c.message;
  }
}

TEST(SetQueryMetaResultsFromStatusTest, OkAfterFailureKeepsEntries) {
  QueryMetaResults meta;
  SetQueryMetaResultsFromStatus(util::Status(13, "[mosaro_quarn] failed"), &meta);
  SetQueryMetaResultsFromStatus(util::Status(), &meta);
  // OK clears the message field itself, while the 1 from the first call stays in the list.
  EXPECT_FALSE(meta.has_status_message());
  EXPECT_EQ(meta.status_code(), 0);
  ASSERT_EQ(meta.failed_compute_resources_size(), 1);
  EXPECT_EQ(meta.failed_compute_resources(0), 1);
  SetQueryMetaResultsFromStatus(util::Status(13, "x"), nullptr);  // no effect, no crash
}

}  // namespace
}  // namespace scene
}  // namespace ocr
