/*
 * Tests the zone sources in a binary without an embedded package: the built-in zone, the in-memory
 * reader's limits, the order in which the factory asks, and abseil's own loading through the hook.
 * Small default factories record the names they are given, and captured stderr shows whether the
 * built-in data answered. Some tests compare with the system's files under /usr/share/zoneinfo, so
 * those must be installed, and the Los Angeles file must equal the built-in bytes.
 */
#include "base/zone_info_source.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/testing/scratch_dir.h"

namespace base_time {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char kZoneFile[] = "/usr/share/zoneinfo/America/Los_Angeles";

std::string FileBytes(const char* path) {
  // A file that cannot be opened gives an empty string, not an error, so a caller that depends on
  // the data has to check its size.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadAll(ZoneInfoSource* source) {
  std::string bytes;
  char buffer[100];
  while (size_t n = source->Read(buffer, sizeof(buffer))) bytes.append(buffer, n);
  return bytes;
}

// A default factory that knows no zone and remembers what it was asked.
struct NoZones {
  // A pointer, because std::function stores its own copy of this object and the names must still
  // reach the test's vector.
  std::vector<std::string>* asked;
  std::unique_ptr<ZoneInfoSource> operator()(const std::string& name) const {
    asked->push_back(name);
    return nullptr;
  }
};

TEST(CriticalZoneInfoSourceTest, HoldsTheSystemZoneFile) {
  testing::internal::CaptureStderr();
  std::unique_ptr<ZoneInfoSource> source = CriticalZoneInfoSourceFor("America/Los_Angeles");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(source, nullptr);
  EXPECT_THAT(log, HasSubstr(" zone_info_source.cc:132] RAW: Falling back to critical "
                             "America/Los_Angeles zoneinfo data"));
  const std::string expected = FileBytes(kZoneFile);
  // A TZif header alone takes 44 bytes, so this rules out an empty or headless file before the
  // bytes are compared.
  ASSERT_GT(expected.size(), 44u);
  // The fifth byte is the format version; from version 2 on, the file also carries a block with
  // 64-bit times.
  EXPECT_EQ(expected.compare(0, 5, "TZif2") == 0 || expected.compare(0, 5, "TZif3") == 0, true);
  EXPECT_EQ(ReadAll(source.get()), expected);
  EXPECT_EQ(source->Version(), "");
}

TEST(CriticalZoneInfoSourceTest, NamesAndPrefix) {
  testing::internal::CaptureStderr();
  EXPECT_NE(CriticalZoneInfoSourceFor("crit:America/Los_Angeles"), nullptr);
  EXPECT_EQ(CriticalZoneInfoSourceFor("America/New_York"), nullptr);
  // One character short here and one too many below: both land beside the entry in the search and
  // must fail the full comparison.
  EXPECT_EQ(CriticalZoneInfoSourceFor("America/Los_Angele"), nullptr);
  EXPECT_EQ(CriticalZoneInfoSourceFor("America/Los_Angeles2"), nullptr);
  EXPECT_EQ(CriticalZoneInfoSourceFor(""), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST(MemZoneInfoSourceTest, ReadAndSkipStopAtTheEnd) {
  const char data[] = "0123456789";
  // The size of 10 leaves out the string's closing NUL.
  MemZoneInfoSource source(data, 10);
  char buffer[16] = {};
  EXPECT_EQ(source.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "012");
  EXPECT_EQ(source.Skip(2), 0);
  // Three bytes read and two skipped leave five of the ten, so a request for 16 gets 5.
  EXPECT_EQ(source.Read(buffer, 16), 5u);
  EXPECT_EQ(std::string(buffer, 5), "56789");
  EXPECT_EQ(source.Read(buffer, 16), 0u);
  EXPECT_EQ(source.Skip(100), 0);
  EXPECT_EQ(source.Read(buffer, 1), 0u);

  MemZoneInfoSource skipped(data, 10);
  EXPECT_EQ(skipped.Skip(1000), 0);  // Past the end: clamped, not beyond.
  EXPECT_EQ(skipped.Read(buffer, 16), 0u);
  EXPECT_EQ(skipped.Version(), "");  // No embedded package in this binary.
}

TEST(ZoneInfoSourceFactoryTest, OrderOfSources) {
  // With a default factory that finds nothing, only the built-in zone can answer. "crit:" reaches
  // the default factory unstripped and is removed later, while "mem:" is never removed without a
  // package, so that name fails.
  struct Case {
    std::string name;
    bool found;
    std::vector<std::string> asked;  // Names the default factory saw.
  } cases[] = {
      {"America/Los_Angeles", true, {"America/Los_Angeles"}},
      {"crit:America/Los_Angeles", true, {"crit:America/Los_Angeles"}},
      {"Europe/Paris", false, {"Europe/Paris"}},
      {"Etc/Unknown", false, {"Etc/GMT"}},
      {"mem:America/Los_Angeles", false, {"mem:America/Los_Angeles"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    testing::internal::CaptureStderr();
    std::unique_ptr<ZoneInfoSource> source = ZoneInfoSourceFactory(c.name, NoZones{&asked});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(source != nullptr, c.found);
    EXPECT_EQ(asked, c.asked);
    // The warning must appear exactly where a source was found, since the built-in data is the
    // only one that can answer here.
    EXPECT_EQ(log.find("Falling back to critical") != std::string::npos, c.found);
    EXPECT_EQ(log.find("Using embedded zoneinfo data"), std::string::npos);
  }
}

TEST(ZoneInfoSourceFactoryTest, DefaultSourceWinsOverTheCriticalOne) {
  const char data[] = "from default";
  auto default_factory = [&](const std::string&) -> std::unique_ptr<ZoneInfoSource> {
    // The source only points at data, which lives until the end of the test and so outlasts it.
    return std::make_unique<MemZoneInfoSource>(data, sizeof(data) - 1);
  };
  testing::internal::CaptureStderr();
  std::unique_ptr<ZoneInfoSource> source =
      ZoneInfoSourceFactory("America/Los_Angeles", default_factory);
  // Silence shows that the built-in data was not used, for it logs a warning whenever it answers.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(ReadAll(source.get()), "from default");
}

TEST(ZoneInfoSourceFactoryTest, EtcUnknownGivesTheDataOfEtcGmt) {
  std::vector<std::string> gmt_names;
  auto files = [&](const std::string& name) -> std::unique_ptr<ZoneInfoSource> {
    gmt_names.push_back(name);
    // Static, so the bytes outlive this call; the returned source points into the string and is
    // read after the lambda has returned.
    static const std::string gmt = FileBytes("/usr/share/zoneinfo/Etc/GMT");
    if (name != "Etc/GMT") return nullptr;
    return std::make_unique<MemZoneInfoSource>(gmt.data(), gmt.size());
  };
  std::unique_ptr<ZoneInfoSource> source = ZoneInfoSourceFactory("Etc/Unknown", files);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(ReadAll(source.get()), FileBytes("/usr/share/zoneinfo/Etc/GMT"));
  // One entry means that the default factory was asked once and never saw "Etc/Unknown".
  EXPECT_EQ(gmt_names, std::vector<std::string>{"Etc/GMT"});
}

// Through abseil: the hook is installed in this executable, so a zone that no
// file holds still loads from the built-in data.
TEST(InstalledFactoryTest, AbseilLoadsTheCriticalZoneWithoutZoneFiles) {
  const util::ScratchDir empty("zone_info_test_");
  ASSERT_FALSE(empty.path().empty());
  const char* empty_dir = empty.path().c_str();
  const char* saved = getenv("TZDIR");
  // Copied, because the setenv below may invalidate the text that getenv returned.
  std::string saved_value = saved != nullptr ? saved : "";
  // abseil looks for zone files under TZDIR, so an empty directory leaves it none to load.
  setenv("TZDIR", empty_dir, 1);

  testing::internal::CaptureStderr();
  absl::TimeZone los_angeles, paris, prefixed;
  const bool loaded = absl::LoadTimeZone("America/Los_Angeles", &los_angeles);
  // Neither the directory nor the built-in data holds this zone, so its failure shows that the
  // system's zone files were out of reach.
  const bool paris_loaded = absl::LoadTimeZone("Europe/Paris", &paris);
  const bool prefixed_loaded = absl::LoadTimeZone("crit:America/Los_Angeles", &prefixed);
  std::string log = testing::internal::GetCapturedStderr();

  // Put back before the assertions, because a failed ASSERT returns from the test at once and
  // would leave TZDIR changed for later tests.
  if (saved != nullptr) {
    setenv("TZDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TZDIR");
  }

  ASSERT_TRUE(loaded);
  EXPECT_FALSE(paris_loaded);
  ASSERT_TRUE(prefixed_loaded);
  EXPECT_THAT(log, HasSubstr("Falling back to critical America/Los_Angeles zoneinfo data"));
  // 2020-07-01 12:00 UTC is 05:00 PDT; 2020-01-01 12:00 UTC is 04:00 PST.
  const absl::Time summer = absl::FromUnixSeconds(1593604800);
  const absl::Time winter = absl::FromUnixSeconds(1577880000);
  // One time on each side of the clock change, seven hours behind UTC in July and eight in
  // January, tests the zone's rules and not just a fixed offset.
  for (const absl::TimeZone& zone : {los_angeles, prefixed}) {
    EXPECT_EQ(absl::FormatTime("%H:%M %Z", summer, zone), "05:00 PDT");
    EXPECT_EQ(absl::FormatTime("%H:%M %Z", winter, zone), "04:00 PST");
  }
}

}  // namespace
}  // namespace base_time
