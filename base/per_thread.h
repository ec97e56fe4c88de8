// Per-thread slots: each thread gets an array of kPerThreadSlots pointer-sized
// values behind one process-wide pthread key. A slot index is reserved for all
// threads at once, with an optional destructor that runs on a thread's value
// when that thread ends. The key is created during static initialisation.
#ifndef BASE_PER_THREAD_H_
#define BASE_PER_THREAD_H_

#include <pthread.h>

class PerThread {
 public:
  static constexpr int kPerThreadSlots = 512;

  // Called with a slot's value (never null) when its thread ends.
  using Destructor = void (*)(void* value);

  // Creates the process-wide key with KeyDest as its destructor, unless it
  // exists. Runs from a static initialiser; calling it again does nothing. A
  // failure to create the key is fatal (raw logger, then abort).
  static void InitKey();

  // The key's destructor, run on the exiting thread with its slot array (null
  // does nothing). While the destructors run the array is still the thread's,
  // so they may read and write slots. Up to 4 rounds walk the slots in index
  // order, clearing each non-null value whose index has a destructor and then
  // calling it; a round in which none ran ends early, and values stored after
  // the fourth round are dropped without a call. Destructors registered after
  // KeyDest started do not run for this thread. Frees the array.
  static void KeyDest(void** slots);

  // Reserves the lowest free slot index for every thread, with `destructor`
  // (may be null). Returns the index, or -1 when all kPerThreadSlots are in use.
  // Indices are never released.
  static int AllocateSlot(Destructor destructor);

  // The calling thread's array of kPerThreadSlots values, all null at first;
  // created on first use (from abseil's low-level allocator) and owned by the
  // thread until it ends. Returns null only when the array cannot be allocated.
  static void** Slots();

  // The key (0 before InitKey). For tests.
  static pthread_key_t key();
};

#endif  // BASE_PER_THREAD_H_
