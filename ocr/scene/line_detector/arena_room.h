// Room checks before arena containers grow: their allocator cannot report a
// full arena, so the passes ask first and end with their status instead.
#ifndef OCR_SCENE_LINE_DETECTOR_ARENA_ROOM_H_
#define OCR_SCENE_LINE_DETECTOR_ARENA_ROOM_H_

#include <algorithm>
#include <cstdint>

#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// The arena of `ref` can give `bytes` more.
inline bool ArenaHasRoom(const MemStackRef& ref, uint64_t bytes) {
  const MemStack* s = ref.stack;
  return s != nullptr && s->low_mark() <= s->high_mark() &&
         s->high_mark() - s->low_mark() >= bytes;
}

// One more element fits in `v` (growth doubles the storage).
template <typename T>
bool VectorCanGrow(const ArenaVector<T>& v, uint64_t more = 1) {
  if (v.size() + more <= v.capacity()) return true;
  const uint64_t grown = std::max<uint64_t>(v.size() + std::max<uint64_t>(v.size(), 1),
                                            v.size() + more);
  return ArenaHasRoom(v.get_allocator().ref(), grown * sizeof(T));
}

// A list node (two links and the value) fits.
template <typename T>
bool ListCanGrow(const ArenaList<T>& l) {
  return ArenaHasRoom(l.get_allocator().ref(), 2 * sizeof(void*) + sizeof(T) + 16);
}

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_ARENA_ROOM_H_
