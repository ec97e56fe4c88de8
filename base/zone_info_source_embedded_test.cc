// A binary that links an embedded zone-data package, so the factory prefers it.
#include <string>
#include <vector>

#include "base/zone_info_source.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

// Nothing here parses the bytes, so plain text will do. The table's sizes leave out the closing
// NUL.
const char kAlpha[] = "alpha bytes";
const char kBeta[] = "beta bytes";
// Sorted by name, as the package promises.
const base_time::ZoneInfoEntry kTable[] = {
    {"America/Los_Angeles", kBeta, sizeof(kBeta) - 1, {0, 0}},
    {"Test/Alpha", kAlpha, sizeof(kAlpha) - 1, {0, 0}},
};

}  // namespace

// Defining the header's weak functions gives them addresses, which is what turns the package on in
// this binary.
extern "C" const base_time::ZoneInfoEntry* CalyraEmbeddedZoneInfoTable() { return kTable; }
// Must equal the number of entries in kTable, since the search trusts it as the end.
extern "C" size_t CalyraEmbeddedZoneInfoTableSize() { return 2; }
extern "C" const char* CalyraEmbeddedZoneInfoVersion() { return "2099z"; }

namespace base_time {
namespace {

std::string ReadAll(ZoneInfoSource* source) {
  std::string bytes;
  // Smaller than the data, so one source takes several reads: the 11 bytes of kAlpha come as 4, 4
  // and 3, and then 0 ends the loop.
  char buffer[4];
  while (size_t n = source->Read(buffer, sizeof(buffer))) bytes.append(buffer, n);
  return bytes;
}

TEST(EmbeddedZoneInfoTest, PackageComesFirstAndIsAnnouncedOnce) {
  // The two misses end differently in the search, "Test/Alph" on a neighbour and "Test/Gamma" at
  // the table's end, and both must go on to the default factory.
  struct Case {
    const char* name;
    const char* bytes;  // Null: no source.
    bool default_asked;
  } cases[] = {
      {"Test/Alpha", kAlpha, false},         {"mem:Test/Alpha", kAlpha, false},
      {"America/Los_Angeles", kBeta, false},  // Ahead of the critical copy.
      {"Test/Alph", nullptr, true},          {"Test/Gamma", nullptr, true},
      {"mem:mem:Test/Alpha", kAlpha, false},
  };
  // Summed over the cases because the notice comes once per process. A test that used the factory
  // earlier in the same process would take it away from this one.
  int notices = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    auto none = [&](const std::string&) -> std::unique_ptr<ZoneInfoSource> {
      asked = true;
      return nullptr;
    };
    testing::internal::CaptureStderr();
    std::unique_ptr<ZoneInfoSource> source = ZoneInfoSourceFactory(c.name, none);
    std::string log = testing::internal::GetCapturedStderr();
    if (log.find(" zone_info_source.cc:76] RAW: Using embedded zoneinfo data") != std::string::npos)
      ++notices;
    EXPECT_EQ(asked, c.default_asked);
    if (c.bytes == nullptr) {
      EXPECT_EQ(source, nullptr);
      continue;
    }
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(ReadAll(source.get()), c.bytes);
    EXPECT_EQ(source->Version(), "2099z");
  }
  EXPECT_EQ(notices, 1);
}

TEST(EmbeddedZoneInfoTest, CriticalSourceHasNoVersion) {
  testing::internal::CaptureStderr();
  // Called directly, since the factory would answer this zone from the package, whose version is
  // not empty.
  std::unique_ptr<ZoneInfoSource> source = CriticalZoneInfoSourceFor("America/Los_Angeles");
  testing::internal::GetCapturedStderr();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Version(), "");
}

}  // namespace
}  // namespace base_time
