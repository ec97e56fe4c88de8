/*
 * Serves memory from one block by moving two offsets toward each other, low_mark_ up from 0 and
 * high_mark_ down from capacity_, with the free bytes between them. Init chooses the block and
 * sets the marks, the Alloc calls move one mark, and PopMark or Reset moves it back. Giving memory
 * back changes offsets and leaves the contents alone, so pointers into the returned range must not
 * be used again.
 */
#include "ocr/scene/line_detector/mem_stack.h"

#include <malloc.h>

namespace kyro {

namespace {

constexpr uint64_t kRoundUp16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// Bytes a heap arena may hold: the rounding and the 64 alignment bytes must
// stay representable.
constexpr int64_t kMaxArenaSize = int64_t{1} << 48;

}  // namespace

void* AlignedAlloc(uint64_t n) {
  if (n > (uint64_t{1} << 48)) return nullptr;
  return memalign(16, static_cast<size_t>(n));
}

void AlignedFree(void* p) { free(p); }

MemStack::MemStack(int64_t size) {
  low_marks_.reserve(32);
  high_marks_.reserve(32);
  Init(nullptr, size);
}

MemStack::~MemStack() { FreeBlock(); }

// Frees block_, not base_: base_ may have been rounded up, and free needs the address malloc gave.
void MemStack::FreeBlock() {
  if (owns_buffer_) free(block_);
  block_ = nullptr;
  owns_buffer_ = false;
}

void MemStack::Init(void* buffer, int64_t size) {
  FreeBlock();
  base_ = nullptr;
  capacity_ = 0;
  if (size > 0 && size <= kMaxArenaSize) {
    if (buffer != nullptr) {
      capacity_ = static_cast<uint64_t>(size) & ~uint64_t{3};
      // AllocAligned rounds offsets, not addresses, so its results are 16-byte aligned when the
      // caller's buffer is.
      base_ = static_cast<uint8_t*>(buffer);
    } else {
      uint64_t capacity = (static_cast<uint64_t>(size) + 3) & ~uint64_t{3};
      // Rounding base_ up skips at most 15 bytes, so the whole capacity still fits behind it.
      block_ = malloc(static_cast<size_t>(capacity + 64));
      if (block_ != nullptr) {
        owns_buffer_ = true;
        capacity_ = capacity;
        uintptr_t a = reinterpret_cast<uintptr_t>(block_);
        base_ = reinterpret_cast<uint8_t*>((a + 15) & ~uintptr_t{15});
      }
    }
  }
  low_marks_.reserve(32);
  high_marks_.reserve(32);
  low_marks_.clear();
  high_marks_.clear();
  low_mark_ = 0;
  high_mark_ = capacity_;
}

void MemStack::Reset() {
  low_mark_ = 0;
  high_mark_ = capacity_;
  low_marks_.clear();
  high_marks_.clear();
}

void MemStack::PushMark(int from_top) {
  if (from_top != 0) {
    high_marks_.push_back(high_mark_);
  } else {
    low_marks_.push_back(low_mark_);
  }
}

void MemStack::PopMark(int from_top) {
  std::vector<uint64_t>& marks = from_top != 0 ? high_marks_ : low_marks_;
  if (marks.empty()) return;
  (from_top != 0 ? high_mark_ : low_mark_) = marks.back();
  marks.pop_back();
}

void* MemStack::Alloc(uint64_t n, int from_top) {
  if (base_ == nullptr || low_mark_ > high_mark_) return nullptr;
  uint64_t free_bytes = high_mark_ - low_mark_;
  if (n > free_bytes) return nullptr;
  if (from_top != 0) {
    high_mark_ -= n;
    return base_ + high_mark_;
  }
  uint8_t* p = base_ + low_mark_;
  low_mark_ += n;
  return p;
}

void* MemStack::AllocAligned(uint64_t n, int from_top) {
  // n is checked against capacity_ before rounding: UINT64_MAX - 3 would wrap to 0 and pass as an
  // empty request.
  if (base_ == nullptr || low_mark_ > high_mark_ || n > capacity_) return nullptr;
  uint64_t m16 = kRoundUp16(n);
  if (from_top != 0) {
    // The top end gives up 15 bytes more than alignment needs; kept so that
    // the arena's layout does not depend on who computes it.
    if (high_mark_ < m16 + 15) return nullptr;
    // With high_mark_ 256 and n = 1, 256 - 16 - 15 = 225 rounds down to 224.
    uint64_t top = (high_mark_ - m16 - 15) & ~uint64_t{15};
    if (top < low_mark_) return nullptr;
    high_mark_ = top;
    return base_ + high_mark_;
  }
  uint64_t start = kRoundUp16(low_mark_);
  // start can lie beyond high_mark_ (low 10, high 12 gives 16), so that is tested before the
  // unsigned subtraction.
  if (start > high_mark_ || m16 > high_mark_ - start) return nullptr;
  low_mark_ = start + m16;
  return base_ + start;
}

}  // namespace kyro
