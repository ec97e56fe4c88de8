// Process start-up. A program's main calls, first thing:
//
//   InitCalyraWithUsage("usage: prog [flags] files...", &argc, &argv, true);
//
// which parses the command-line flags (removing them from argv when
// `remove_flags`), handles help requests, applies the process settings
// (nice level, memory locking), logs the command line, runs every "module"
// initialiser (base/calyrainit.h) and returns. Command-line errors end the
// process with status 1; a second call is fatal.
#ifndef BASE_INIT_H_
#define BASE_INIT_H_

#include <cstdint>
#include <string>

#include "base/calyrainit.h"
#include "base/commandlineflags.h"

namespace base {

// Process settings of start-up. They are library variables, not registered
// flags; code may assign them before start-up.
namespace init_settings {
extern int32_t nice_level;       // 0: no change
extern std::string user;         // never changed, only noted
extern std::string group;        // "=uid" means the same as user
extern std::string chroot_dir;   // never changed, only noted
extern std::string mlock_style;  // empty: take CALYRA_MLOCK_HINT
extern bool quiet;               // suppresses the informational start-up lines
}  // namespace init_settings

// Start-up; see the file comment. `usage` may be null. `argc`/`argv` are
// updated as ParseCommandLineFlags describes. Returns only on success.
void InitCalyra(const char* usage, int* argc, char*** argv, bool remove_flags,
                bool privilege_notes);
// InitCalyra with the privilege notes on.
void InitCalyraWithUsage(const char* usage, int* argc, char*** argv, bool remove_flags);

// The current directory into `dir`; false (and `dir` untouched) on failure.
bool GetCurrentDir(std::string* dir);

// The start time as ctime text without its line end; empty before start-up.
const std::string& StartTimeText();

// The version of the kernel as far as this platform tells it.
struct KernelVersion {
  std::string text;
  int32_t major = -1;
  int32_t minor = -1;
  int32_t revision = -1;
  int32_t patch_major = -1;
  int32_t patch_minor = -1;
};
// Built once, without a version file.
const KernelVersion& GetKernelVersion();

// Valid memory-lock styles: "", "none", "startup", "all", "executable",
// "executable-all", "executable-hot".
bool IsValidMLockStyle(const std::string& style);
// Applies a memory-lock style as start-up does: an invalid style is logged at
// ERROR and treated as empty; "executable"/"executable-hot" lock the program's
// file-backed mappings less the excluded ranges, "executable-all" locks them
// all, the rest lock nothing. A failed lock is logged.
void ApplyMLockStyle(std::string style);

}  // namespace base

#endif  // BASE_INIT_H_
