/*
 * Keeps one exiting flag for the process; its release store and acquire load let a thread that
 * sees true also see the writes made before SetProcessExiting.
 */
#include "base/thread_support_process.h"

#include <unistd.h>

#include <atomic>

namespace base {
namespace {
std::atomic<bool> g_process_exiting{false};
}  // namespace

void SetProcessExiting() { g_process_exiting.store(true, std::memory_order_release); }

bool ProcessIsExiting() { return g_process_exiting.load(std::memory_order_acquire); }

int ProcessId() { return static_cast<int>(getpid()); }

}  // namespace base
