// Verbose logging: whether VLOG(level) at a call site is on. The level of a
// source module comes from the newest matching pattern of the module list
// (filled from the vmodule setting and by SetVLogLevel), else from the global
// verbose level. Each site caches its answer in one 32-bit word, refreshed
// whenever the generation moves.
#ifndef BASE_VLOG_IS_ON_H_
#define BASE_VLOG_IS_ON_H_

#include <stdint.h>

#include <atomic>
#include <string>

namespace base_logging {

namespace vlog_internal {
// Moves on every SetVLogLevel; its low 16 bits are never 0, so that a site word
// that was never computed (0) always reads as stale.
extern std::atomic<int32_t> generation;
extern std::atomic<int32_t> verbose_level;
constexpr int32_t kNoModuleLevel = -32768;
}  // namespace vlog_internal

// The global verbose level (default 0): applies to modules no pattern matches.
int32_t VerboseLevel();
void SetVerboseLevel(int32_t level);

// The vmodule setting (default empty): "pattern=level" items separated by
// commas. Plain storage; ApplyVModuleSetting puts it into effect.
std::string& VModuleSetting();

// Applies VModuleSetting() through ParseVModule; start-up runs it once from the
// "logging" module initialiser.
void ApplyVModuleSetting();

// Out-of-line part of VlogIsOn: recomputes the site's module level for `file`,
// caches it in *site and returns whether `level` is on. Keeps errno.
bool VLogIsOnForSite(std::atomic<int32_t>* site, int32_t level, const char* file);

// Whether a VLOG(level) at the site whose cached word is *site, in source file
// `file`, must be written.
inline bool VlogIsOn(std::atomic<int32_t>* site, int32_t level, const char* file) {
  int32_t word = site->load(std::memory_order_acquire);
  int32_t generation = vlog_internal::generation.load(std::memory_order_acquire);
  if (((word ^ generation) & 0xffff) != 0) return VLogIsOnForSite(site, level, file);
  int32_t module_level = word >> 16;
  if (module_level == vlog_internal::kNoModuleLevel) {
    module_level = vlog_internal::verbose_level.load(std::memory_order_relaxed);
  }
  return module_level >= level;
}

// Sets the level of a module pattern ('*' and '?' wildcards; a pattern with a
// '/' is matched against the path without extension) and returns the level that
// applied to it before. When an existing different pattern already matches
// `pattern`, nothing is recorded and that pattern's level is returned.
int32_t SetVLogLevel(const char* pattern, int32_t level);

// Applies "pattern=level,pattern=level" through SetVLogLevel; items whose level
// does not parse are skipped. Always returns true. `setting_name` names the
// setting (for the flag registry's validator form) and is not used otherwise.
bool ParseVModule(const char* setting_name, const std::string& text);

namespace vlog_internal {
// Whole-string glob match: '*' any run, '?' one character. Case-sensitive.
bool SafeFnMatch(const char* pattern, size_t pattern_length, const char* text, size_t text_length);
}  // namespace vlog_internal

}  // namespace base_logging

// True when VLOG(verboselevel) at this place would be written.
#define VLOG_IS_ON(verboselevel)                         \
  ::base_logging::VlogIsOn(                              \
      []() -> std::atomic<int32_t>* {                    \
        static std::atomic<int32_t> calyra_vlog_site{0}; \
        return &calyra_vlog_site;                        \
      }(),                                               \
      (verboselevel), __FILE__)

#endif  // BASE_VLOG_IS_ON_H_
