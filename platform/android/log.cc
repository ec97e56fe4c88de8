/*
 * Formats log lines, keeps them in a bounded in-memory ring while capture is on, and echoes them
 * to standard error. The printf-style entry point formats its text and hands it to
 * __android_log_write, which appends to the ring under the ring's mutex and, once that is
 * released, consults the atomic echo flag. The capture controls take the same mutex, so they can
 * run while other threads log.
 */
#include "platform/android/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace android_log {
namespace {

struct Ring {
  std::mutex mu;
  bool capture = [] {
    const char* e = getenv("ANDROID_LOG_CAPTURE");
    return e != nullptr && strcmp(e, "1") == 0;
  }();
  std::deque<Record> records;
  size_t bytes = 0;

  void Add(int prio, const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(mu);
    if (!capture) return;
    records.push_back({prio, tag, text});
    bytes += records.back().tag.size() + records.back().text.size();
    // The byte bound spares the newest record: of two texts of 8 MiB + 1 byte the first is
    // dropped, while a single text of 16 MiB + 1 byte stays, alone.
    while (records.size() > kMaxCapturedRecords ||
           (bytes > kMaxCapturedBytes && records.size() > 1)) {
      bytes -= records.front().tag.size() + records.front().text.size();
      records.pop_front();
    }
  }
  void ClearLocked() {
    records.clear();
    bytes = 0;
  }
};

Ring& TheRing() {
  static Ring* ring = new Ring;
  return *ring;
}
std::atomic<int>& Echo() {
  static std::atomic<int> echo{[] {
    const char* e = getenv("ANDROID_LOG_ECHO");
    return e == nullptr || strcmp(e, "0") != 0 ? 1 : 0;
  }()};
  return echo;
}

}  // namespace

void SetCapture(bool capture) {
  Ring& ring = TheRing();
  std::lock_guard<std::mutex> lock(ring.mu);
  ring.capture = capture;
  if (!capture) ring.ClearLocked();
}

std::vector<Record> Records() {
  Ring& ring = TheRing();
  std::lock_guard<std::mutex> lock(ring.mu);
  return std::vector<Record>(ring.records.begin(), ring.records.end());
}

void Clear() {
  Ring& ring = TheRing();
  std::lock_guard<std::mutex> lock(ring.mu);
  ring.ClearLocked();
  ring.capture = true;
}

void SetEcho(bool echo) { Echo().store(echo ? 1 : 0); }

}  // namespace android_log

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  android_log::TheRing().Add(prio, tag, text);
  if (android_log::Echo().load()) {
    // Mimics logcat's brief form so that the echo is recognisable in test output.
    static const char kLetters[] = "??VDIWEFS";
    char letter = prio >= 0 && prio <= 8 ? kLetters[prio] : '?';
    size_t n = strlen(text);
    fprintf(stderr, "[logcat %c/%s] %s%s", letter, tag, text,
            n > 0 && text[n - 1] == '\n' ? "" : "\n");
  }
  return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  char stack_buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf consumes ap, so a second pass over the arguments needs its own copy, taken
  // beforehand.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(stack_buf, sizeof(stack_buf), fmt, ap);
  va_end(ap);
  int result;
  // vsnprintf returns the length without the terminator: n = 1023 still fits the 1024-byte buffer,
  // while n = 1024 was cut short and is formatted again into 1025 bytes.
  if (n >= 0 && static_cast<size_t>(n) >= sizeof(stack_buf)) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), fmt, copy);
    big.resize(static_cast<size_t>(n));
    result = __android_log_write(prio, tag, big.c_str());
  } else {
    result = __android_log_write(prio, tag, n < 0 ? "" : stack_buf);
  }
  va_end(copy);
  return result;
}
