/*
 * Checks for a positive page size; sysconf returns -1 on failure.
 */
#include "host_sw/api/page_size.h"

#include "gtest/gtest.h"

namespace {

TEST(PageSizeTest, Positive) { EXPECT_GT(GetPageSize(), 0); }

}  // namespace
