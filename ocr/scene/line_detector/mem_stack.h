// The engine's per-frame memory: a double-ended arena with saved marks.
//
// One MemStack serves one engine. Stages take long-lived frame buffers from
// the bottom end and scratch from the top end (or the other way round, as
// each MemStackRef says), bracket temporary work with PushMark/PopMark on
// the end they use, and the engine gives everything back at the end of the
// frame with Reset. Nothing is ever freed singly.
//
// Exhaustion is detected: an allocation that would let one end pass the
// other returns null and changes nothing, so a frame that does not fit fails
// with a status instead of writing past the block.
//
// Not thread-safe; an arena belongs to the thread running its engine's frame.
#ifndef OCR_SCENE_LINE_DETECTOR_MEM_STACK_H_
#define OCR_SCENE_LINE_DETECTOR_MEM_STACK_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

namespace kyro {

// n bytes aligned to 16 (contents not initialised), or null when the heap
// has no room. AlignedFree(null) does nothing.
void* AlignedAlloc(uint64_t n);
void AlignedFree(void* p);

class MemStack {
 public:
  // An arena of `size` bytes on the heap (see Init).
  explicit MemStack(int64_t size);
  MemStack(const MemStack&) = delete;
  MemStack& operator=(const MemStack&) = delete;
  virtual ~MemStack();

  // Capacity is `size` rounded up to a multiple of 4. Without `buffer` a heap
  // block of capacity + 64 bytes is taken and `base` is its first 16-byte
  // aligned byte. With `buffer` (not owned; it must outlive the arena) the
  // capacity is `size` rounded down instead, so that the arena never reaches
  // past the caller's bytes. A size that is not positive, or a block the
  // heap cannot give, leaves an arena without storage: capacity 0, base
  // null, and every allocation fails. Empties both mark stacks; low_mark 0,
  // high_mark = capacity.
  void Init(void* buffer, int64_t size);

  // Gives back every allocation of both ends and forgets the saved marks.
  void Reset();

  // Saves the current mark of one end (from_top != 0: the top end).
  void PushMark(int from_top);
  // Restores the last mark saved on that end; pairs with an earlier PushMark
  // on the same end (a pop without a saved mark does nothing).
  void PopMark(int from_top);

  // n bytes, not aligned: at base + low_mark (bottom; low_mark += n) or at
  // base + high_mark after high_mark -= n (top). Null, with nothing changed,
  // when the arena has no storage or the two ends would cross.
  void* Alloc(uint64_t n, int from_top);

  // n bytes at a 16-byte boundary. Bottom: starts at low_mark rounded up to
  // 16 and takes n rounded up to 16. Top: high_mark becomes
  // (high_mark - m16 - 15) rounded down to 16, m16 being n rounded up to 16.
  // Null, with nothing changed, as for Alloc.
  void* AllocAligned(uint64_t n, int from_top);

  uint8_t* base() const { return base_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t low_mark() const { return low_mark_; }
  uint64_t high_mark() const { return high_mark_; }
  bool owns_buffer() const { return owns_buffer_; }

 private:
  void FreeBlock();

  bool owns_buffer_ = false;
  void* block_ = nullptr;
  uint8_t* base_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t low_mark_ = 0;
  uint64_t high_mark_ = 0;
  std::vector<uint64_t> low_marks_;
  std::vector<uint64_t> high_marks_;
};

// Which arena, and which of its ends, a routine allocates from.
struct MemStackRef {
  MemStack* stack = nullptr;
  int32_t from_top = 0;

  void* Alloc(uint64_t n) const { return stack ? stack->Alloc(n, from_top) : nullptr; }
  void* AllocAligned(uint64_t n) const {
    return stack ? stack->AllocAligned(n, from_top) : nullptr;
  }
};

// Container allocator over one end of an arena: allocate takes
// MemStack::Alloc(n * sizeof(T)); deallocate does nothing, so storage left
// behind by a growth stays until the enclosing mark is popped or the arena
// is reset. The engine is built without exceptions, so an arena that cannot
// serve a container's growth ends the process rather than letting the
// container write through a null pointer; the engine sizes its containers
// by the glyphs of a frame, far below the arena.
template <typename T>
class MemStackAllocator {
 public:
  using value_type = T;

  explicit MemStackAllocator(MemStackRef ref) : ref_(ref) {}
  template <typename U>
  MemStackAllocator(const MemStackAllocator<U>& other) : ref_(other.ref()) {}

  T* allocate(std::size_t n) {
    void* p = ref_.Alloc(static_cast<uint64_t>(n) * sizeof(T));
    if (p == nullptr) std::abort();
    return static_cast<T*>(p);
  }
  void deallocate(T*, std::size_t) {}

  MemStackRef ref() const { return ref_; }

  template <typename U>
  bool operator==(const MemStackAllocator<U>& other) const {
    return ref_.stack == other.ref().stack && ref_.from_top == other.ref().from_top;
  }
  template <typename U>
  bool operator!=(const MemStackAllocator<U>& other) const {
    return !(*this == other);
  }

 private:
  MemStackRef ref_;
};

// The engine's growable arena arrays and lists.
template <typename T>
using ArenaVector = std::vector<T, MemStackAllocator<T>>;
template <typename T>
using ArenaList = std::list<T, MemStackAllocator<T>>;

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_MEM_STACK_H_
