// Reading files under /proc, and the memory-map dump that ends every stack
// report of the thread library.
#ifndef BASE_THREAD_SUPPORT_PROC_FILES_H_
#define BASE_THREAD_SUPPORT_PROC_FILES_H_

#include <stddef.h>
#include <stdio.h>

#include <string>

namespace base {
namespace proc_file_settings {
// Lists every mapping in DumpMemoryMap, not only executable file mappings.
extern bool all_mappings_switch;  // false
}  // namespace proc_file_settings

// Receives one line of a dump (NUL-terminated, ending in its own newline).
using LineWriter = void (*)(const char* line, void* data);

// Writes "--- Memory map: ---\n", then one line per executable file mapping
// of the calling process (every mapping with the all-mappings switch):
// "  %08llx-%08llx: %s (@%llx)\n" (start, end, file, offset) or, for offset 0,
// "  %08llx-%08llx: %s\n". A file under a build directory (a path holding
// "-dbg/" or else "-opt/") is written as "$build" plus the rest after that
// directory, with "  build=%s\n" written whenever the directory changes.
// Writes nothing when the maps file cannot be opened.
void DumpMemoryMap(LineWriter writer, void* data);

// Where a LogMemoryMapLine line is reported from.
struct LogRecordSite {
  int severity;  // below 0 logs INFO; 4 and above log ERROR
  const char* file;
  int line;
};

// A LineWriter that logs `line` with the site given as `data` (a
// LogRecordSite*), so that a memory map shows up under its caller's location.
void LogMemoryMapLine(const char* line, void* data);

// Opens `path` for reading. On failure returns null and, when `log_failure`
// and verbose level 2 is on here, logs "<pattern>: Error opening file <path>
// for reading: <error text>" at INFO.
FILE* OpenProcFileForReading(const char* pattern, const char* path, bool log_failure);

// Reads the file `pattern` formatted with `pid` (0: this process) into
// *output, at most `max_bytes` bytes. Returns the bytes read, or -1 (with
// *output emptied) when the file cannot be opened. `output` must not be null.
int ReadProcFileToString(const char* pattern, int pid, int max_bytes, std::string* output);

// A fixed buffer that text is appended to; the last byte always stays NUL.
struct BoundedTextBuffer {
  // Storage of `size` bytes (at least 1) that outlives the buffer.
  BoundedTextBuffer(char* storage, size_t size);
  // Appends as much of the formatted text as fits.
  void Appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* text() const { return start; }
  size_t length() const { return static_cast<size_t>(pos - start); }

  char* start;
  char* pos;
  char* end;  // the last byte, kept NUL
};

}  // namespace base

#endif  // BASE_THREAD_SUPPORT_PROC_FILES_H_
