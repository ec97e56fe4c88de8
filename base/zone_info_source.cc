/*
 * Finds a time zone's TZif bytes by name and hands them out as an in-memory source that is read
 * from front to back. The factory asks its sources in turn and takes the first that answers, with
 * the built-in zone last. Both tables go through the same binary search, so their names must be in
 * strcmp order. Sources point into the tables' data without copying it.
 */
#include "base/zone_info_source.h"

#include <string.h>

#include <algorithm>
#include <atomic>

#include "absl/base/internal/raw_logging.h"

namespace base_internal {
extern const unsigned char kCriticalZoneData[];
extern const size_t kCriticalZoneDataSize;
}  // namespace base_internal

namespace base_time {
namespace {

// Where the notices say they come from, whatever this file's layout.
constexpr const char* kSourceFile = "zone_info_source.cc";
constexpr int kEmbeddedNoticeLine = 76;
constexpr int kCriticalNoticeLine = 132;

bool StartsWith(const std::string& text, const char* prefix) {
  // compare clips the count to the text's length, so a name shorter than the prefix is simply
  // unequal.
  return text.compare(0, strlen(prefix), prefix) == 0;
}

const ZoneInfoEntry* FindEntry(const ZoneInfoEntry* table, size_t size, const std::string& name) {
  const ZoneInfoEntry* end = table + size;
  const ZoneInfoEntry* entry = std::lower_bound(
      table, end, name,
      [](const ZoneInfoEntry& e, const std::string& n) { return strcmp(e.name, n.c_str()) < 0; });
  // lower_bound gives the first name not less than the wanted one, which can be the table's end or
  // a neighbour: "Test/Alph" would land on "Test/Alpha".
  if (entry == end || strcmp(entry->name, name.c_str()) != 0) return nullptr;
  return entry;
}

bool EmbeddedPackagePresent() {
  // A weak function that nothing defines has a null address and must not be called, so both are
  // tested first.
  return CalyraEmbeddedZoneInfoTable != nullptr && CalyraEmbeddedZoneInfoTableSize != nullptr;
}

std::unique_ptr<ZoneInfoSource> EmbeddedZoneInfoSource(const std::string& name) {
  // Each call strips one prefix, so "mem:mem:Test/Alpha" also ends as "Test/Alpha".
  if (StartsWith(name, "mem:")) return EmbeddedZoneInfoSource(name.substr(4));
  static std::atomic<bool> noticed{false};
  // exchange lets one caller alone see false, even when threads race. The notice comes before the
  // lookup, so a name the package lacks can trigger it too.
  if (!noticed.exchange(true)) {
    absl::raw_logging_internal::RawLog(absl::LogSeverity::kInfo, kSourceFile, kEmbeddedNoticeLine,
                                       "Using embedded zoneinfo data");
  }
  const ZoneInfoEntry* table = CalyraEmbeddedZoneInfoTable();
  if (table == nullptr) return nullptr;
  const ZoneInfoEntry* entry = FindEntry(table, CalyraEmbeddedZoneInfoTableSize(), name);
  if (entry == nullptr) return nullptr;
  return std::make_unique<MemZoneInfoSource>(entry->data, entry->size);
}

}  // namespace

size_t MemZoneInfoSource::Read(void* ptr, size_t size) {
  const size_t count = std::min(size, static_cast<size_t>(end_ - position_));
  memcpy(ptr, position_, count);
  position_ += count;
  return count;
}

int MemZoneInfoSource::Skip(size_t offset) {
  position_ += std::min(offset, static_cast<size_t>(end_ - position_));
  return 0;
}

std::string MemZoneInfoSource::Version() const {
  // Tested apart from the table's functions, because a package can be present without a version
  // function.
  if (CalyraEmbeddedZoneInfoVersion == nullptr) return std::string();
  const char* version = CalyraEmbeddedZoneInfoVersion();
  return version != nullptr ? std::string(version) : std::string();
}

std::unique_ptr<ZoneInfoSource> CriticalZoneInfoSourceFor(const std::string& name) {
  if (StartsWith(name, "crit:")) return CriticalZoneInfoSourceFor(name.substr(5));
  // A further zone must go in at its place by name, or FindEntry can miss it.
  static const ZoneInfoEntry kCriticalZones[] = {
      {"America/Los_Angeles",
       reinterpret_cast<const char*>(base_internal::kCriticalZoneData),
       base_internal::kCriticalZoneDataSize,
       {0, 0}},
  };
  const ZoneInfoEntry* entry =
      FindEntry(kCriticalZones, sizeof(kCriticalZones) / sizeof(kCriticalZones[0]), name);
  if (entry == nullptr) return nullptr;
  absl::raw_logging_internal::RawLog(absl::LogSeverity::kWarning, kSourceFile, kCriticalNoticeLine,
                                     "Falling back to critical %s zoneinfo data", name.c_str());
  return std::make_unique<CriticalZoneInfoSource>(entry->data, entry->size);
}

std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(
    const std::string& name, const DefaultZoneInfoFactory& default_factory) {
  // Renamed before any source is asked, so the default factory sees "Etc/GMT".
  if (name == "Etc/Unknown") return ZoneInfoSourceFactory("Etc/GMT", default_factory);
  if (EmbeddedPackagePresent()) {
    if (auto source = EmbeddedZoneInfoSource(name)) return source;
  }
  // Calling an empty std::function throws, so an empty one is passed over.
  if (default_factory) {
    if (auto source = default_factory(name)) return source;
  }
  // Only this step strips "crit:"; the default factory has already been asked for the name with
  // its prefix.
  return CriticalZoneInfoSourceFor(name);
}

}  // namespace base_time

// abseil's factory hook. Default visibility, so that an executable exports it
// and it takes over the shared abseil library's weak default (see the header).
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
__attribute__((visibility("default"))) ZoneInfoSourceFactory zone_info_source_factory =
    base_time::ZoneInfoSourceFactory;
}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl
