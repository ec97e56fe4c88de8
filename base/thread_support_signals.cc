/*
 * Answers whether a module may handle a signal and whether handlers need an alternate stack, from
 * three process-wide settings. ShouldInstallSignalHandler asks SignalClaimAllowed first and then
 * looks at the signal's current disposition; nothing is installed here. The settings are plain
 * variables read without a lock, so they must not be changed while another thread is asking.
 */
#include "base/thread_support_signals.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"

// Being weak, it has a null address when nothing in the program defines it, and the program still
// links.
extern "C" void x_cgo_init() __attribute__((weak));

namespace base {
namespace signal_settings {
bool signal_claim_switch = false;
std::string claim_list = "failure,profiling,rtselectserver,stackdump";
bool on_stack_switch = true;
}  // namespace signal_settings

bool SignalClaimAllowed(const std::string& module, int signal_number) {
  bool allowed = module == "hup" || module == "pipe";
  // "hup" and "pipe" go on to the list even with the switch off, so an entry "-pipe" still denies
  // pipe.
  if (!allowed && !signal_settings::signal_claim_switch) return false;
  const std::string number = std::to_string(signal_number);
  for (absl::string_view entry : absl::StrSplit(signal_settings::claim_list, ',')) {
    bool allow = true;
    if (absl::ConsumePrefix(&entry, "-")) allow = false;
    if (entry == module || entry == number) allowed = allow;
  }
  return allowed;
}

bool ShouldInstallSignalHandler(const std::string& module, int signal_number) {
  if (!SignalClaimAllowed(module, signal_number)) return false;
  struct sigaction current;
  // A null new action makes this a pure query; it fails for an invalid signal number.
  if (sigaction(signal_number, nullptr, &current) != 0) return false;
  // This flag means a handler is set through sa_sigaction, so sa_handler is not the member to
  // read.
  if (current.sa_flags & SA_SIGINFO) return false;
  return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
}

bool SignalNeedsAlternateStack(int signal_number) {
  if (&x_cgo_init != nullptr) return true;
  if (!signal_settings::on_stack_switch) return false;
  switch (signal_number) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 15:
      return true;
    default:
      return false;
  }
}

bool AlternateSignalStacksWanted() {
  if (!signal_settings::signal_claim_switch) return false;
  return !signal_settings::claim_list.empty() && signal_settings::on_stack_switch;
}

uint64_t StackSizeMultiplier() {
  static const uint64_t multiplier = 1;
  return multiplier;
}

int AlternateSignalStackSize() {
  const int page = getpagesize();
  // Adding page - 1 makes the truncating division round up: with 4096-byte pages, 69631 / 4096 is
  // 16, which gives 65536.
  const int rounded = (65536 + page - 1) / page * page;
  return static_cast<int>(rounded * StackSizeMultiplier());
}

}  // namespace base
