// Fatal checks: a violated invariant logs one FATAL line and aborts. The
// macros (CHECK, CHECK_AT_LINE, CHECK_AS, CHECK_EXACT, CHECK_EQ, ...,
// CHECK_NOTNULL, PCHECK, DCHECK*; RAW_CHECK_AS for code that cannot use the
// logging library)
// produce the texts "Check failed: <expr> ", "Check failed: <text> ",
// "Check failed: <text>" (CHECK_EXACT, RAW_CHECK_AS),
// "Check failed: <a> <op> <b> (<va> vs. <vb>) " and
// "Check failed: '<expr>' Must be non NULL". A passing check builds nothing.
#ifndef BASE_CHECK_H_
#define BASE_CHECK_H_

#include <stdint.h>

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/internal/raw_logging.h"
#include "base/log_message.h"

namespace base_logging {

// A FATAL message: its destructor flushes and aborts.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  // Takes over a check string from MakeCheckOpString; the text starts with
  // "Check failed: ", the check string and " ". The string is never freed: the
  // process is about to end.
  LogMessageFatal(const char* file, int line, std::string* check_string);
  [[noreturn]] ~LogMessageFatal();
};

// Logs "Check failed: '<expression>' Must be non NULL" at file:line and aborts.
[[noreturn]] void CheckNotNullFailed(const char* file, int line, const char* expression);

template <typename T>
T CheckNotNull(const char* file, int line, const char* expression, T&& value) {
  if (value == nullptr) CheckNotNullFailed(file, line, expression);
  return std::forward<T>(value);
}

// Renders "<expression> (<left> vs. <right>)" for a failed comparison.
class CheckOpMessageBuilder {
 public:
  explicit CheckOpMessageBuilder(const char* expression);
  CheckOpMessageBuilder(const CheckOpMessageBuilder&) = delete;
  CheckOpMessageBuilder& operator=(const CheckOpMessageBuilder&) = delete;
  ~CheckOpMessageBuilder();
  std::ostream* ForVar1() { return stream_; }
  // Writes " vs. " and returns the stream for the right value.
  std::ostream* ForVar2();
  // Writes ")" and returns the whole text; the caller owns it.
  std::string* NewString();

 private:
  std::ostringstream* stream_;
};

// How one operand of a failed comparison prints.
template <typename T>
void CheckOpValue(std::ostream* os, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    *os << +static_cast<std::underlying_type_t<T>>(value);  // + : char-sized enums as numbers
  } else {
    *os << value;
  }
}
void CheckOpValue(std::ostream* os, char value);
void CheckOpValue(std::ostream* os, signed char value);
void CheckOpValue(std::ostream* os, unsigned char value);
void CheckOpValue(std::ostream* os, std::nullptr_t);
void CheckOpValue(std::ostream* os, const char* value);
inline void CheckOpValue(std::ostream* os, char* value) {
  CheckOpValue(os, static_cast<const char*>(value));
}

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* expression) {
  CheckOpMessageBuilder builder(expression);
  CheckOpValue(builder.ForVar1(), v1);
  CheckOpValue(builder.ForVar2(), v2);
  return builder.NewString();
}

// Check<Op>Impl(v1, v2, expression): null when the comparison holds, else the
// check string. The int overloads take operands by value, so that a static
// const member without a definition can be checked.
#define CALYRA_DEFINE_CHECK_OP_IMPL(name, op)                                           \
  template <typename T1, typename T2>                                                   \
  inline std::string* Check##name##Impl(const T1& v1, const T2& v2, const char* expr) { \
    if (__builtin_expect(!!(v1 op v2), 1)) return nullptr;                              \
    return MakeCheckOpString(v1, v2, expr);                                             \
  }                                                                                     \
  inline std::string* Check##name##Impl(int v1, int v2, const char* expr) {             \
    return Check##name##Impl<int, int>(v1, v2, expr);                                   \
  }

CALYRA_DEFINE_CHECK_OP_IMPL(Eq, ==)
CALYRA_DEFINE_CHECK_OP_IMPL(Ne, !=)
CALYRA_DEFINE_CHECK_OP_IMPL(Le, <=)
CALYRA_DEFINE_CHECK_OP_IMPL(Lt, <)
CALYRA_DEFINE_CHECK_OP_IMPL(Ge, >=)
CALYRA_DEFINE_CHECK_OP_IMPL(Gt, >)
#undef CALYRA_DEFINE_CHECK_OP_IMPL

}  // namespace base_logging

#define CHECK(condition)                                                                          \
  (condition)                                                                                     \
      ? static_cast<void>(0)                                                                      \
      : ::base_logging::LogMessageVoidify() & ::base_logging::LogMessageFatal(__FILE__, __LINE__) \
                                                  << "Check failed: " #condition " "

// As CHECK, for a check whose printed text is not its expression (a text
// that readers and tests match, kept while the code under it changed):
// prints "Check failed: " once, then `text` (a string literal) and " ".
#define CHECK_AS(condition, text)                                                                 \
  (condition)                                                                                     \
      ? static_cast<void>(0)                                                                      \
      : ::base_logging::LogMessageVoidify() & ::base_logging::LogMessageFatal(__FILE__, __LINE__) \
                                                  << "Check failed: " text " "

// As CHECK, reported from `line` of this file rather than the line it is on:
// for a check that log readers look up under a line it has moved from.
#define CHECK_AT_LINE(line, condition)                                                        \
  (condition)                                                                                 \
      ? static_cast<void>(0)                                                                  \
      : ::base_logging::LogMessageVoidify() & ::base_logging::LogMessageFatal(__FILE__, line) \
                                                  << "Check failed: " #condition " "

// As CHECK_AS, for a line that is "Check failed: " and `text` exactly, with no
// blank added: a text kept from a form that printed none, or a reason that a
// validator in `condition` wrote at run time (`text` is any streamable value,
// evaluated after `condition` and only when the check fails).
#define CHECK_EXACT(condition, text)                                                              \
  (condition)                                                                                     \
      ? static_cast<void>(0)                                                                      \
      : ::base_logging::LogMessageVoidify() & ::base_logging::LogMessageFatal(__FILE__, __LINE__) \
                                                  << "Check failed: " << (text)

// As CHECK_AS, through abseil's raw logger, which neither allocates nor locks:
// for code that runs where the logging library cannot (a thread being set up,
// the child of a fork, a failed allocation). A raw line has no streamed tail,
// so it is "Check failed: " and `text` (a string literal) exactly, with no
// blank added. A statement, not an expression.
#define RAW_CHECK_AS(condition, text)                                   \
  do {                                                                  \
    if (!(condition)) ABSL_RAW_LOG(FATAL, "%s", "Check failed: " text); \
  } while (false)

// As CHECK, with ": <error text> [<errno>]" appended.
#define PCHECK(condition)                                                                \
  (condition) ? static_cast<void>(0)                                                     \
              : ::base_logging::LogMessageVoidify() &                                    \
                    ::base_logging::LogMessageFatal(__FILE__, __LINE__).SetAppendErrno() \
                        << "Check failed: " #condition " "

#define CALYRA_CHECK_OP(name, op, val1, val2)                                            \
  while (std::string* calyra_check_result =                                              \
             ::base_logging::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2)) \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__, calyra_check_result)

#define CHECK_EQ(val1, val2) CALYRA_CHECK_OP(Eq, ==, val1, val2)
#define CHECK_NE(val1, val2) CALYRA_CHECK_OP(Ne, !=, val1, val2)
#define CHECK_LE(val1, val2) CALYRA_CHECK_OP(Le, <=, val1, val2)
#define CHECK_LT(val1, val2) CALYRA_CHECK_OP(Lt, <, val1, val2)
#define CHECK_GE(val1, val2) CALYRA_CHECK_OP(Ge, >=, val1, val2)
#define CHECK_GT(val1, val2) CALYRA_CHECK_OP(Gt, >, val1, val2)

// Returns its argument when it is not null.
#define CHECK_NOTNULL(val) ::base_logging::CheckNotNull(__FILE__, __LINE__, #val, (val))

// Debug-only checks: in builds with NDEBUG the operands are compiled but never
// evaluated.
#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#define DCHECK_NOTNULL(val) CHECK_NOTNULL(val)
#else
#define DCHECK(condition) \
  while (false) CHECK(condition)
#define DCHECK_EQ(val1, val2) \
  while (false) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) \
  while (false) CHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) \
  while (false) CHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) \
  while (false) CHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) \
  while (false) CHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) \
  while (false) CHECK_GT(val1, val2)
#define DCHECK_NOTNULL(val) (val)
#endif

// Markers for paths that must never run; more text may be streamed after them.
#define LOG_UNIMPLEMENTED() \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__) << "Unimplemented code "
#define LOG_UNREACHABLE() ::base_logging::LogMessageFatal(__FILE__, __LINE__) << "Unreachable code "

#endif  // BASE_CHECK_H_
