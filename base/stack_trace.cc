/*
 * Prints the stack of a dying process and supplies the handlers that end it. DumpStackTrace
 * formats one frame at a time in a local buffer and passes the line to a writer callback; the
 * abort and terminate paths use WriteToStderr, while PureVirtualHandler reports through
 * LogMessageFatal. Two process-wide atomics hold the state: whether names are looked up, and which
 * terminate handler was replaced and should run after ours.
 */
#include "base/stack_trace.h"

#include <cxxabi.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <typeinfo>

#include "absl/debugging/stacktrace.h"
#include "absl/debugging/symbolize.h"
#include "base/check.h"

namespace base_logging {
namespace {

constexpr int kMaxFrames = 32;
std::atomic<bool> symbolize{true};
std::atomic<std::terminate_handler> previous_terminate{nullptr};

}  // namespace

void WriteToStderr(const char* text, void* /*arg*/) {
  // A failing write sets errno, so the old value is put back for code that reads it after the
  // dump.
  int saved = errno;
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
  errno = saved;
}

void SetSymbolizeStackTrace(bool on) { symbolize.store(on, std::memory_order_relaxed); }
bool SymbolizeStackTrace() { return symbolize.load(std::memory_order_relaxed); }

// The function needs a frame of its own: GetStackTrace leaves out its direct caller, so if this
// were inlined, the skip counts would be off by one.
__attribute__((noinline)) void DumpStackTrace(int skip, StackTraceWriter writer, void* arg) {
  void* stack[kMaxFrames];
  int depth = absl::GetStackTrace(stack, kMaxFrames, skip);
  // Read once, so that all lines of one dump have the same form even if the setting changes
  // meanwhile.
  bool with_names = SymbolizeStackTrace();
  for (int i = 0; i < depth; ++i) {
    void* pc = stack[i];
    if (with_names) {
      char name[1024];
      const char* symbol = "(unknown)";
      // The return address may already belong to the next function; the call
      // instruction lies just before it.
      if (absl::Symbolize(static_cast<char*>(pc) - 1, name, sizeof(name)) ||
          absl::Symbolize(pc, name, sizeof(name))) {
        symbol = name;
      }
      char line[1024];
      snprintf(line, sizeof(line), "    @ %*p  %s\n", 18, pc, symbol);
      writer(line, arg);
    } else {
      char line[100];
      snprintf(line, sizeof(line), "    @ %*p\n", 18, pc);
      writer(line, arg);
    }
  }
}

void DumpStackTraceAndAbort() {
  // Skipping one more frame drops this function, so the dump starts at its caller.
  DumpStackTrace(1, WriteToStderr, nullptr);
  abort();
}

// While a constructor or destructor runs, the object's virtual table pointer refers to that
// constructor's or destructor's class, so the name printed is that class and not the most derived
// one.
void PureVirtualHandler(const void* object) {
  // Itanium C++ ABI: the type information sits just before the virtual table.
  const std::type_info* type = nullptr;
  if (object != nullptr) {
    const void* const* vtable = *static_cast<const void* const* const*>(object);
    if (vtable != nullptr) type = static_cast<const std::type_info*>(vtable[-1]);
  }
  const char* mangled = type != nullptr ? type->name() : nullptr;
  constexpr char kDoc[] =
      "see the C++ rules on virtual calls during construction and destruction ([class.cdtor])";
  // A null object, a null table pointer and absent type information all end in this message
  // without a class name.
  if (mangled == nullptr || mangled[0] == '\0') {
    LogMessageFatal(__FILE__, __LINE__) << "C++ pure virtual method invoked in "
                                        << "constructor/destructor; " << kDoc;
  } else {
    char name[128];
    int status = 0;
    // The result is allocated with malloc, so it is copied into name, cut at 127 characters, and
    // then freed. On failure the mangled name is printed and free receives null, which does
    // nothing.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    snprintf(name, sizeof(name), "%s", status == 0 && demangled != nullptr ? demangled : mangled);
    free(demangled);
    LogMessageFatal(__FILE__, __LINE__) << "C++ pure virtual method on class " << name
                                        << " invoked in constructor/destructor; " << kDoc;
  }
  abort();  // Not reached.
}

void UnhandledExceptionHandler() {
  WriteToStderr("Unhandled exception:\n", nullptr);
  DumpStackTrace(0, WriteToStderr, nullptr);
  std::terminate_handler previous = previous_terminate.load();
  if (previous != nullptr && previous != UnhandledExceptionHandler) previous();
  // Reached when there is no earlier handler, or when that handler returns.
  abort();
}

void InstallUnhandledExceptionHandler() {
  std::terminate_handler replaced = std::set_terminate(UnhandledExceptionHandler);
  // A second installation would otherwise remember ourselves and recurse.
  if (replaced != UnhandledExceptionHandler) previous_terminate.store(replaced);
}

}  // namespace base_logging
