// Decisions about which modules may claim which signals, and about alternate
// signal stacks. The settings are library variables; nothing in this system
// turns the signal-claim switch on, so only the "hup" and "pipe" modules may
// claim signals and no alternate stacks are made.
#ifndef BASE_THREAD_SUPPORT_SIGNALS_H_
#define BASE_THREAD_SUPPORT_SIGNALS_H_

#include <stdint.h>

#include <string>

namespace base {
namespace signal_settings {
extern bool signal_claim_switch;  // false
extern std::string claim_list;    // "failure,profiling,rtselectserver,stackdump"
extern bool on_stack_switch;      // true
}  // namespace signal_settings

// Whether `module` may claim signal `signal_number`. "hup" and "pipe" start
// from yes; any other module gets no while the claim switch is off. With the
// switch on, each comma-separated claim-list entry equal to the module name or
// to the signal number in decimal allows it, or denies it with a leading "-";
// later entries override earlier ones.
bool SignalClaimAllowed(const std::string& module, int signal_number);

// SignalClaimAllowed, and the signal's current disposition is the default or
// ignore (nobody else handles it yet).
bool ShouldInstallSignalHandler(const std::string& module, int signal_number);

// True when the Go runtime is present (weak x_cgo_init resolves); otherwise
// only with the on-stack switch on and for signals 4, 5, 6, 7, 8, 11 and 15.
bool SignalNeedsAlternateStack(int signal_number);

// False while the claim switch is off; else whether the claim list is not
// empty and the on-stack switch is on.
bool AlternateSignalStacksWanted();

// 65536 rounded up to whole pages, times StackSizeMultiplier().
int AlternateSignalStackSize();

// The multiplier for thread and signal stacks, read once. The process's malloc
// extension here never reports one, so it is 1.
uint64_t StackSizeMultiplier();

}  // namespace base

#endif  // BASE_THREAD_SUPPORT_SIGNALS_H_
