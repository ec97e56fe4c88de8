/*
 * Checks the arena by its exact mark values: capacity rounding, aligned and unaligned requests
 * from both ends, mark restoring and refusal when the ends would cross. Two further tests put real
 * users on top of it, a growing vector and the image buffers. The expected numbers follow from the
 * rounding formulas in MemStack, so a change of layout there shows up here.
 */
#include "ocr/scene/line_detector/mem_stack.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "ocr/scene/line_detector/image_buffer.h"

namespace kyro {
namespace {

TEST(MemStackTest, InitRoundsTheCapacityOrLeavesNoStorage) {
  struct Case {
    int64_t size;
    uint64_t capacity;
    bool storage;
  };
  const Case cases[] = {
      {5, 8, true},    {8, 8, true},    {1, 4, true},   {0, 0, false},
      {-1, 0, false},  {-4096, 0, false},
      {int64_t{1} << 62, 0, false},  // not allocatable: no storage, no throw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MemStack arena(c.size);
    EXPECT_EQ(arena.capacity(), c.capacity);
    EXPECT_EQ(arena.base() != nullptr, c.storage);
    EXPECT_EQ(arena.high_mark(), arena.capacity());
    EXPECT_EQ(arena.low_mark(), 0u);
    if (arena.base() != nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.base()) % 16, 0u);
    } else {
      // A request for 0 bytes fails here for lack of storage; an arena with storage answers it
      // with a pointer at the mark.
      EXPECT_EQ(arena.Alloc(0, 0), nullptr);
      EXPECT_EQ(arena.Alloc(1, 1), nullptr);
      EXPECT_EQ(arena.AllocAligned(1, 0), nullptr);
      EXPECT_EQ(arena.AllocAligned(1, 1), nullptr);
    }
  }
}

TEST(MemStackTest, CallerBufferIsNeverExceeded) {
  alignas(16) uint8_t buffer[11];
  // The arena starts without a block and then adopts the 11 bytes; rounding down to 8 leaves the
  // last 3 unused.
  MemStack arena(0);
  arena.Init(buffer, sizeof(buffer));
  EXPECT_FALSE(arena.owns_buffer());
  EXPECT_EQ(arena.base(), buffer);
  EXPECT_EQ(arena.capacity(), 8u);
  EXPECT_NE(arena.Alloc(8, 0), nullptr);
  EXPECT_EQ(arena.Alloc(1, 1), nullptr);
}

TEST(MemStackTest, AlignedAllocationsOfAFreshArena) {
  MemStack arena(256);
  uint8_t* top = static_cast<uint8_t*>(arena.AllocAligned(1, 1));
  EXPECT_EQ(arena.high_mark(), 224u);
  EXPECT_EQ(top, arena.base() + 224);
  uint8_t* bottom = static_cast<uint8_t*>(arena.AllocAligned(1, 0));
  EXPECT_EQ(bottom, arena.base());
  EXPECT_EQ(arena.low_mark(), 16u);
  // Moves low_mark to 19, so the next aligned request has to skip 13 bytes and start at 32.
  arena.Alloc(3, 0);
  EXPECT_EQ(arena.AllocAligned(1, 0), arena.base() + 32);
}

TEST(MemStackTest, PopRestoresOneEndAndLeavesTheOther) {
  MemStack arena(1024);
  // Leaves the marks off their starting values: 1024 - 48 - 15 = 961 gives high 960, and the next
  // line gives low 7.
  arena.AllocAligned(40, 1);
  arena.Alloc(7, 0);
  for (int from_top : {0, 1}) {
    SCOPED_TRACE(from_top);
    const uint64_t low = arena.low_mark(), high = arena.high_mark();
    arena.PushMark(from_top);
    arena.Alloc(5, from_top);
    arena.AllocAligned(33, from_top);
    // The nested mark checks last-in, first-out order: the first pop undoes just the 9 bytes, the
    // second goes back to the outer mark.
    arena.PushMark(from_top);
    arena.Alloc(9, from_top);
    arena.PopMark(from_top);
    arena.Alloc(1, from_top);
    arena.PopMark(from_top);
    EXPECT_EQ(arena.low_mark(), low);
    EXPECT_EQ(arena.high_mark(), high);
  }
  arena.PushMark(0);
  arena.Alloc(16, 0);
  const uint64_t high = arena.high_mark();
  // Taken from the top while a bottom mark is open. Popping the bottom must leave it in place: 960
  // - 16 - 15 = 929 gives 928, which is 32 lower.
  arena.AllocAligned(16, 1);
  arena.PopMark(0);
  EXPECT_EQ(arena.high_mark(), high - 32);
  arena.Reset();
  EXPECT_EQ(arena.low_mark(), 0u);
  EXPECT_EQ(arena.high_mark(), 1024u);
}

// The two ends may meet exactly; one byte more fails and changes nothing.
TEST(MemStackTest, ExhaustionIsRefusedAtTheExactBoundary) {
  struct Case {
    const char* name;
    uint64_t bottom;  // Alloc from the bottom first
    uint64_t top;     // then Alloc from the top
    bool aligned;     // the last request aligned (same end as `top_end`)
    int top_end;
    uint64_t fits;  // largest last request that succeeds
  };
  const Case cases[] = {
      {"bottom unaligned", 10, 6, false, 0, 48},
      {"top unaligned", 10, 6, false, 1, 48},
      // low 10 -> start 16; high 58: 58 - 16 = 42 -> 32 bytes fit (m16 32).
      {"bottom aligned", 10, 6, true, 0, 32},
      // high 58: (58 - m16 - 15) & ~15 >= 10 -> m16 <= 27 -> 16 (n <= 16).
      {"top aligned", 10, 6, true, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte too many can cost a whole 16-byte step: for the aligned top case 17 rounds to 32,
    // and 58 - 32 - 15 = 11 rounds down to 0, below low 10.
    for (uint64_t extra : {uint64_t{0}, uint64_t{1}}) {
      MemStack arena(64);
      ASSERT_NE(arena.Alloc(c.bottom, 0), nullptr);
      ASSERT_NE(arena.Alloc(c.top, 1), nullptr);
      const uint64_t low = arena.low_mark(), high = arena.high_mark();
      const uint64_t n = c.fits + extra;
      void* p = c.aligned ? arena.AllocAligned(n, c.top_end) : arena.Alloc(n, c.top_end);
      if (extra == 0) {
        EXPECT_NE(p, nullptr);
        EXPECT_LE(arena.low_mark(), arena.high_mark());
      } else {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(arena.low_mark(), low);
        EXPECT_EQ(arena.high_mark(), high);
      }
    }
  }
  // Sizes near the top of uint64_t would wrap if added to a mark or rounded up, and would then
  // look small enough to fit.
  MemStack arena(64);
  EXPECT_EQ(arena.Alloc(UINT64_MAX, 0), nullptr);
  EXPECT_EQ(arena.AllocAligned(UINT64_MAX - 3, 1), nullptr);
  EXPECT_EQ(arena.high_mark(), 64u);
}

TEST(MemStackTest, ArenaContainersGrowInTheArena) {
  MemStack arena(4096);
  ArenaVector<int32_t> v{MemStackAllocator<int32_t>(MemStackRef{&arena, 0})};
  for (int i = 0; i < 100; ++i) v.push_back(i);
  EXPECT_EQ(v[99], 99);
  // 100 entries need 400 bytes. Storage left behind by earlier growth adds to that by an amount
  // the standard library decides, so this is a lower bound.
  EXPECT_GE(arena.low_mark(), 400u);
  EXPECT_EQ(arena.high_mark(), 4096u);
}

TEST(ImageBufferTest, InitTakesItsBytesFromTheArenaOrTheHeap) {
  MemStack arena(256);
  MemStackRef top{&arena, 1};
  BitImage bits;
  ASSERT_NE(BitImage::Init(&bits, 64, 3, &top), nullptr);
  // 64 x 3 bits are 24 bytes, taken aligned from the top: 256 - 32 - 15.
  EXPECT_EQ(arena.high_mark(), (256u - 32 - 15) & ~15u);
  EXPECT_FALSE(bits.owns_data);
  // The image keeps the address of the MemStackRef, not a copy, so the reference must live as long
  // as the image may use it.
  EXPECT_EQ(bits.arena, &top);

  ByteImage bytes;
  MemStackRef bottom{&arena, 0};
  ASSERT_NE(ByteImage::Init(&bytes, 10, 3, &bottom), nullptr);
  EXPECT_EQ(arena.low_mark(), 32u);
  // 300 bytes are asked for with 208 - 32 = 176 free. The failure also empties the image that held
  // the 10 x 3 buffer, while those 32 bytes stay taken in the arena.
  EXPECT_EQ(ByteImage::Init(&bytes, 100, 3, &bottom), nullptr);  // no room
  EXPECT_EQ(bytes.data, nullptr);
  EXPECT_EQ(bytes.width, 0);
  EXPECT_EQ(arena.low_mark(), 32u);
  EXPECT_EQ(ByteImage::Init(&bytes, -1, 3, &bottom), nullptr);

  BitImage heap_bits;
  ASSERT_NE(BitImage::Init(&heap_bits, 64, 3, nullptr), nullptr);
  EXPECT_TRUE(heap_bits.owns_data);
  // A heap buffer is outside the reach of Reset, so it has to be released singly.
  ReleaseImageBuffer(&heap_bits);
  EXPECT_EQ(heap_bits.words, nullptr);
  ByteImage heap_bytes;
  ASSERT_NE(ByteImage::Init(&heap_bytes, 7, 7, nullptr), nullptr);
  EXPECT_TRUE(heap_bytes.owns_data);
  ReleaseImageBuffer(&heap_bytes);
}

}  // namespace
}  // namespace kyro
