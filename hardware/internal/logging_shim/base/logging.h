// Stand-in for base/logging.h, used only while the real base library is not
// in the tree (hardware/CMakeLists.txt adds this folder to the include path
// only then). It prints the same check texts and aborts the same way, so the
// death tests written against it hold for the real one.
#ifndef HARDWARE_INTERNAL_LOGGING_SHIM_BASE_LOGGING_H_
#define HARDWARE_INTERNAL_LOGGING_SHIM_BASE_LOGGING_H_

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace logging_shim {

class Message {
 public:
  Message(const char* file, int line, bool fatal) : fatal_(fatal) {
    stream_ << file << ":" << line << " ";
  }
  ~Message() {
    stream_ << "\n";
    std::fputs(stream_.str().c_str(), stderr);
    if (fatal_) std::abort();
  }
  std::ostream& stream() { return stream_; }

 private:
  bool fatal_;
  std::ostringstream stream_;
};

struct Voidify {
  void operator&(std::ostream&) {}
};

template <typename A, typename B>
std::string* CheckOpString(const A& a, const B& b, const char* expr) {
  std::ostringstream s;
  s << expr << " (";
  if constexpr (std::is_enum_v<A>)
    s << static_cast<long long>(a);
  else
    s << a;
  s << " vs. ";
  if constexpr (std::is_enum_v<B>)
    s << static_cast<long long>(b);
  else
    s << b;
  s << ")";
  return new std::string(s.str());
}

}  // namespace logging_shim

#define LOG(sev) ::logging_shim::Message(__FILE__, __LINE__, #sev[0] == 'F').stream()
#define VLOG_IS_ON(n) ((n) <= 0)
#define VLOG(n) !VLOG_IS_ON(n) ? (void)0 : ::logging_shim::Voidify() & LOG(INFO)
#define CHECK(c) (c) ? (void)0 : ::logging_shim::Voidify() & LOG(FATAL) << "Check failed: " #c " "
#define CALYRA_SHIM_CHECK_OP(op, a, b)                                                            \
  for (std::string* _s = ((a)op(b)) ? nullptr                                                     \
                                    : ::logging_shim::CheckOpString((a), (b), #a " " #op " " #b); \
       _s != nullptr; _s = nullptr)                                                               \
  LOG(FATAL) << "Check failed: " << *_s << " "
#define CHECK_EQ(a, b) CALYRA_SHIM_CHECK_OP(==, a, b)
#define CHECK_NE(a, b) CALYRA_SHIM_CHECK_OP(!=, a, b)
#define CHECK_LT(a, b) CALYRA_SHIM_CHECK_OP(<, a, b)
#define CHECK_LE(a, b) CALYRA_SHIM_CHECK_OP(<=, a, b)
#define CHECK_GT(a, b) CALYRA_SHIM_CHECK_OP(>, a, b)
#define CHECK_GE(a, b) CALYRA_SHIM_CHECK_OP(>=, a, b)

#endif  // HARDWARE_INTERNAL_LOGGING_SHIM_BASE_LOGGING_H_
