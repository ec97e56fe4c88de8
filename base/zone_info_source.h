// The base library's source of compiled zone data (TZif) for abseil's time
// zones. Unknown zones map to GMT; an embedded zone-data package is preferred
// when one is linked in, then abseil's own sources (zone files, Android's zone
// data), and last a built-in copy of the critical zone America/Los_Angeles, so
// that the local time zone loads even where no zone files exist.
//
// ZoneInfoSourceFactory is installed in abseil's factory hook by a definition
// of that hook with default visibility. The hook is a weak symbol of the shared
// abseil library that abseil reads through its GOT, so our definition takes
// over only where it is exported: in an executable that carries this library.
// In a shared library whose exports are limited (the JNI deliverables' version
// scripts keep only Java_* names) it stays local and abseil keeps its default.
#ifndef BASE_ZONE_INFO_SOURCE_H_
#define BASE_ZONE_INFO_SOURCE_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base_time {

using ZoneInfoSource = absl::time_internal::cctz::ZoneInfoSource;
using DefaultZoneInfoFactory =
    std::function<std::unique_ptr<ZoneInfoSource>(const std::string& name)>;

// One zone of a zone table; tables are sorted by name (byte-wise).
struct ZoneInfoEntry {
  const char* name;
  const char* data;  // The zone's TZif bytes.
  size_t size;
  uint64_t reserved[2];  // Not used.
};

// Reads the bytes [data, data + size), which must outlive the source.
class MemZoneInfoSource : public ZoneInfoSource {
 public:
  MemZoneInfoSource(const char* data, size_t size) : position_(data), end_(data + size) {}

  // Copies min(size, bytes left) bytes to ptr and returns that count.
  size_t Read(void* ptr, size_t size) override;
  // Advances by min(offset, bytes left); returns 0.
  int Skip(size_t offset) override;
  // The embedded package's version text, or "" when it has none.
  std::string Version() const override;

 private:
  const char* position_;
  const char* end_;
};

// A source over the built-in critical zone data; its version is "".
class CriticalZoneInfoSource : public MemZoneInfoSource {
 public:
  using MemZoneInfoSource::MemZoneInfoSource;
  std::string Version() const override { return std::string(); }
};

// The built-in data of `name` ("crit:" prefix allowed), or null when the zone
// is not built in. Logs the raw WARNING "Falling back to critical <name>
// zoneinfo data" when it answers.
std::unique_ptr<ZoneInfoSource> CriticalZoneInfoSourceFor(const std::string& name);

// The factory: "Etc/Unknown" is answered as "Etc/GMT"; then the embedded
// package (when linked in; "mem:" prefix allowed), then `default_factory`,
// then CriticalZoneInfoSourceFor. Returns an owned source, or null when no
// source has the zone. Keeps no state but the once-only notice of the package.
std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(
    const std::string& name, const DefaultZoneInfoFactory& default_factory);

}  // namespace base_time

// An optional zone-data package. Weak: when no object defines them they are
// null and the package is not used.
extern "C" {
// The package's table of zones, sorted by name.
__attribute__((weak)) const base_time::ZoneInfoEntry* CalyraEmbeddedZoneInfoTable();
// The number of entries of that table.
__attribute__((weak)) size_t CalyraEmbeddedZoneInfoTableSize();
// The package's version text, or null.
__attribute__((weak)) const char* CalyraEmbeddedZoneInfoVersion();
}

#endif  // BASE_ZONE_INFO_SOURCE_H_
