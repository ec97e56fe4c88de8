/*
 * Reads files under /proc and formats text into bounded buffers. DumpMemoryMap parses
 * /proc/self/maps line by line with ParseMapsLine and hands finished lines to the caller's
 * LineWriter; LogMemoryMapLine is one such writer, turning a line into a log record.
 * ReadProcFileToString expands a pattern with a process id, opens the result through
 * OpenProcFileForReading and reads up to a byte limit. BoundedTextBuffer keeps a cursor into
 * storage the caller owns and cuts off text that does not fit.
 */
#include "base/thread_support_proc_files.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/logging.h"

namespace base {
namespace proc_file_settings {
bool all_mappings_switch = false;
}  // namespace proc_file_settings

namespace {

constexpr size_t kDumpBufferBytes = 4346;

// One mapping of /proc/self/maps.
struct Mapping {
  unsigned long long start = 0, end = 0, offset = 0;
  char perms[8] = {0};
  // Points into the buffer given to ParseMapsLine, so it is valid only until that buffer is filled
  // again.
  const char* file = "";
};

// Parses "start-end perms offset dev inode   file". False for lines that do
// not have that shape; `line` is modified to end the file name.
bool ParseMapsLine(char* line, Mapping* m) {
  int file_pos = 0;
  unsigned long long inode = 0;
  char dev[16];
  // %n records where the file name starts but is not counted in the result, so 6 means every field
  // was read. The space before it also swallows the newline of an unnamed mapping, whose name
  // becomes empty. The widths 7 and 15 leave room for the NUL in perms and dev.
  if (sscanf(line, "%llx-%llx %7s %llx %15s %llu %n", &m->start, &m->end, m->perms, &m->offset, dev,
             &inode, &file_pos) < 6) {
    return false;
  }
  char* file = line + file_pos;
  char* nl = strchr(file, '\n');
  if (nl != nullptr) *nl = '\0';
  m->file = file;
  return true;
}

}  // namespace

void DumpMemoryMap(LineWriter writer, void* data) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return;
  std::unique_ptr<char[]> line(new char[kDumpBufferBytes]);
  std::unique_ptr<char[]> build_dir(new char[kDumpBufferBytes]);
  std::unique_ptr<char[]> input(new char[kDumpBufferBytes]);
  std::unique_ptr<char[]> renamed(new char[kDumpBufferBytes]);
  build_dir[0] = '\0';
  writer("--- Memory map: ---\n", data);
  while (fgets(input.get(), kDumpBufferBytes, maps) != nullptr) {
    Mapping m;
    if (!ParseMapsLine(input.get(), &m)) continue;
    if (!proc_file_settings::all_mappings_switch && (m.perms[2] != 'x' || m.file[0] == '\0')) {
      continue;
    }
    const char* file = m.file;
    const char* marker = strstr(file, "-dbg/");
    if (marker == nullptr) marker = strstr(file, "-opt/");
    if (marker != nullptr) {
      // For "/src/out-opt/lib/a.so" the directory is the first 12 characters, "/src/out-opt", and
      // the name becomes "$build/lib/a.so".
      const char* slash = marker + 4;  // the '/' of the marker
      const size_t dir_len = std::min<size_t>(slash - file, kDumpBufferBytes - 1);
      // strncmp alone would also accept a remembered directory that merely begins with this one;
      // the NUL test makes the lengths equal.
      if (strncmp(build_dir.get(), file, dir_len) != 0 || build_dir[dir_len] != '\0') {
        memcpy(build_dir.get(), file, dir_len);
        build_dir[dir_len] = '\0';
        snprintf(line.get(), kDumpBufferBytes, "  build=%s\n", build_dir.get());
        writer(line.get(), data);
      }
      snprintf(renamed.get(), kDumpBufferBytes, "$build%s", slash);
      file = renamed.get();
    }
    if (m.offset != 0) {
      snprintf(line.get(), kDumpBufferBytes, "  %08llx-%08llx: %s (@%llx)\n", m.start, m.end, file,
               m.offset);
    } else {
      snprintf(line.get(), kDumpBufferBytes, "  %08llx-%08llx: %s\n", m.start, m.end, file);
    }
    writer(line.get(), data);
  }
  fclose(maps);
}

void LogMemoryMapLine(const char* line, void* data) {
  const LogRecordSite* site = static_cast<const LogRecordSite*>(data);
  int severity = site->severity;
  if (severity < 0) severity = base_logging::INFO;
  if (severity > 3) severity = base_logging::ERROR;
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  base_logging::LogMessage(site->file, site->line, severity).stream() << text;
}

FILE* OpenProcFileForReading(const char* pattern, const char* path, bool log_failure) {
  FILE* f = fopen(path, "r");
  if (f == nullptr && log_failure && VLOG_IS_ON(2)) {
    // Saved first, because calls made while logging may change errno.
    const int error = errno;
    LOG(INFO) << pattern << ": Error opening file " << path
              << " for reading: " << base_logging::StrError(error);
  }
  return f;
}

int ReadProcFileToString(const char* pattern, int pid, int max_bytes, std::string* output) {
  CHECK(output != nullptr);
  char path[4096];
  // Only the process id is substituted; a pattern that does not fit is a
  // programming error.
  const int n = snprintf(path, sizeof(path), pattern, pid == 0 ? static_cast<int>(getpid()) : pid);
  CHECK(n >= 0 && n < static_cast<int>(sizeof(path))) << "path too long: " << pattern;
  FILE* f = OpenProcFileForReading(pattern, path, true);
  // Emptied before the open is checked, so a failure does not leave the caller's old text behind.
  output->clear();
  if (f == nullptr) return -1;
  // A negative limit acts as 0: the file is still opened, and the result is 0, or -1 if that
  // fails.
  if (max_bytes < 0) max_bytes = 0;
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(max_bytes) + 1]);
  int total = 0;
  while (total < max_bytes) {
    const size_t got = fread(buffer.get(), 1, static_cast<size_t>(max_bytes - total), f);
    // End of file and a read error both end the loop, and the bytes gathered so far are returned.
    if (got == 0) break;
    output->append(buffer.get(), got);
    total += static_cast<int>(got);
  }
  fclose(f);
  return total;
}

BoundedTextBuffer::BoundedTextBuffer(char* storage, size_t size)
    : start(storage), pos(storage), end(storage + size - 1) {
  *start = '\0';
  *end = '\0';
}

void BoundedTextBuffer::Appendf(const char* format, ...) {
  const size_t room = static_cast<size_t>(end - pos) + 1;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(pos, room, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so the step is capped. With "abc" in 8 bytes, room
  // is 5; appending "123456" returns 6, but pos moves by 4 and lands on end.
  pos += std::min<size_t>(static_cast<size_t>(n), room - 1);
  *end = '\0';
}

}  // namespace base
