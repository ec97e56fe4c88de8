/*
 * Removes known endings from names; StripSplitSuffix looks for the ending first, because
 * StripSuffix is fatal without it.
 */
#include "host_sw/api/buffer_name.h"

#include <cstring>

#include "base/logging.h"

std::string StripSuffix(const std::string& s, const std::string& suffix) {
  // The size test comes first, so the subtraction cannot wrap for a short string.
  const bool ends_with =
      s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  CHECK_AS(ends_with, "ends_with(s, suffix)");
  return s.substr(0, s.size() - suffix.size());
}

std::string StripSplitSuffix(const std::string& name) {
  for (const char* suffix : {".splitted_one", ".splitted_two"}) {
    const size_t n = std::strlen(suffix);
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) {
      return StripSuffix(name, suffix);
    }
  }
  return name;
}
