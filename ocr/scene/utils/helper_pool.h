// Helper threads of the OCR library kept from call to call. Parallel steps
// of a page (image bands, the engine's line batches, the text classifier's
// crop groups) are short: a thread started and joined per call cost about as
// much as the work it took over (a tenth of a millisecond each on a virtual
// machine), and the caller sat idle meanwhile. Here the caller does a share
// of the items itself and the helpers stay alive between calls.
#ifndef OCR_SCENE_UTILS_HELPER_POOL_H_
#define OCR_SCENE_UTILS_HELPER_POOL_H_

#include <functional>

namespace ocr {
namespace scene {

// Runs item(0), ..., item(n - 1) and returns when every item that was
// started has finished: on the calling thread and on up to `helpers` kept
// helper threads. The caller starts on item 0 and then takes the rest in
// turn with the helpers, in index order; put the costliest item first.
// helpers <= 0 or n <= 1 runs the items on the caller, in order.
//
// Each call gets helpers of its own, idle ones or newly started ones, never
// ones busy with another call: items may run parallel calls themselves
// (nested calls), calls may come from many threads at once, and an item may
// wait for another item of its own call. When no thread can be started the
// caller runs the remaining items itself.
//
// Returns true when every item returned true. After an item returned false,
// items not yet started are skipped and the call returns false.
bool RunFallibleOnHelpers(int helpers, int n, const std::function<bool(int)>& item);

// As above for items that cannot fail: every item runs. (A separate name:
// a lambda returning bool would convert to either function type.)
void RunOnHelpers(int helpers, int n, const std::function<void(int)>& item);

// As RunOnHelpers for items that each take milliseconds (a line's whole
// reading): all `helpers` are offered the call however few the items, and
// the items go to the helpers that come first. A woken thread can wait
// milliseconds for its processor while the others run at once, and there an
// item taken by one late helper of exactly enough would wait as long; the
// extra helpers find no item left. Short items do better with RunOnHelpers:
// their extra wake-ups would cost more than they save.
void RunLongItemsOnHelpers(int helpers, int n, const std::function<void(int)>& item);

// Runs `fn` on a kept helper thread and returns without waiting for it: for
// work that nothing waits for, such as freeing what a finished request held,
// which then leaves the caller's time. `fn` runs on the caller when no
// helper can be had. It must own what it touches. When the library is
// unloaded before a helper took it, `fn` is neither run nor destroyed: what
// it holds stays allocated, as destructors may no longer be safe then.
void RunDetachedOnHelper(std::function<void()> fn);

// Ends the idle helpers and joins them; busy ones are not waited for, they
// end when their item is done (so that a caller holding a lock that an item
// needs cannot deadlock here). Later calls start new helpers. The OCR engine
// calls this when it is deinitialised. When the library is unloaded (or the
// process exits) the helpers are ended the same way, busy ones waited for
// too, and no new helper starts: calls made then run on their caller.
// Must not be called from an item.
void StopHelpers();

// Helper threads alive now (idle or busy), for tests.
int LiveHelpersForTesting();

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_HELPER_POOL_H_
