#include "ocr/scene/line_detector/flood_fill.h"

#include <algorithm>
#include <cstdlib>

namespace kyro {

namespace {

constexpr int64_t kInitialSeeds = 4096;

// Sets bits xl..xr of a row.
void SetRange(uint32_t* row, int32_t xl, int32_t xr) {
  int32_t wl = xl >> 5, wr = xr >> 5;
  uint32_t first = ~0u << (xl & 31);
  uint32_t last = ~0u >> (31 - (xr & 31));
  if (wl == wr) {
    row[wl] |= first & last;
    return;
  }
  row[wl] |= first;
  for (int32_t i = wl + 1; i < wr; ++i) row[i] = ~0u;
  row[wr] |= last;
}

// Column of the first set bit at or after x, or `width` when none.
int32_t NextSet(const uint32_t* row, int32_t words, int32_t x) {
  int32_t wi = x >> 5;
  uint32_t m = row[wi] & (~0u << (x & 31));
  while (m == 0) {
    if (++wi >= words) return words * 32;
    m = row[wi];
  }
  return wi * 32 + __builtin_ctz(m);
}

// Column of the first clear bit at or after x and at most limit, or -1.
int32_t NextClear(const uint32_t* row, int32_t words, int32_t x, int32_t limit) {
  int32_t wi = x >> 5;
  uint32_t m = ~row[wi] & (~0u << (x & 31));
  while (m == 0) {
    if (++wi >= words || wi * 32 > limit) return -1;
    m = ~row[wi];
  }
  int32_t c = wi * 32 + __builtin_ctz(m);
  return c <= limit ? c : -1;
}

// Column of the last set bit at or before x, or -1 when none.
int32_t PrevSet(const uint32_t* row, int32_t x) {
  int32_t wi = x >> 5;
  uint32_t m = row[wi] & (~0u >> (31 - (x & 31)));
  while (m == 0) {
    if (--wi < 0) return -1;
    m = row[wi];
  }
  return wi * 32 + 31 - __builtin_clz(m);
}

// Pushes the leftmost pixel of every maximal clear run of row y within
// columns a..b. False when the stack cannot grow.
bool PushRuns(const uint32_t* row, int32_t words, int32_t y, int32_t a, int32_t b,
              SeedStack* stack, bool* pushed) {
  int32_t pos = a;
  while (pos <= b) {
    int32_t c = NextClear(row, words, pos, b);
    if (c < 0) break;
    if (!stack->Push(c, y)) return false;
    *pushed = true;
    pos = NextSet(row, words, c) + 1;
  }
  return true;
}

}  // namespace

SeedStack::SeedStack() {
  seeds_ = static_cast<int32_t*>(malloc(sizeof(int32_t) * 2 * kInitialSeeds));
  if (seeds_ != nullptr) capacity_ = kInitialSeeds;
}

SeedStack::~SeedStack() { free(seeds_); }

bool SeedStack::Push(int32_t x, int32_t y) {
  if (size_ == capacity_) {
    int64_t grown = std::max<int64_t>(capacity_ * 2, kInitialSeeds);
    void* p = realloc(seeds_, sizeof(int32_t) * 2 * static_cast<size_t>(grown));
    if (p == nullptr) return false;
    seeds_ = static_cast<int32_t*>(p);
    capacity_ = grown;
  }
  seeds_[2 * size_] = x;
  seeds_[2 * size_ + 1] = y;
  ++size_;
  peak_ = std::max(peak_, size_);
  return true;
}

bool SeedStack::Pop(int32_t* x, int32_t* y) {
  if (size_ == 0) return false;
  --size_;
  *x = seeds_[2 * size_];
  *y = seeds_[2 * size_ + 1];
  return true;
}

bool FloodFillComponent(BitImage* image, Point2i seed, RunList* runs, Glyph* glyph,
                        SeedStack* stack) {
  const int32_t words = image->width / 32;
  const int32_t height = image->height;
  const int32_t last_column = image->width - 1;
  glyph->first_point = runs->count;
  Box box = Box::FromPoint(seed);
  stack->Clear();
  bool ok = stack->Push(seed.x, seed.y);
  int32_t x, y;
  while (ok && stack->Pop(&x, &y)) {
    uint32_t* row = image->Row(y);
    if (row[x >> 5] >> (x & 31) & 1) continue;
    int32_t xr = NextSet(row, words, x) - 1;
    int32_t xl = PrevSet(row, x) + 1;
    SetRange(row, xl, xr);
    if (runs->count + 2 >= runs->capacity) {
      ok = false;
      break;
    }
    runs->points[runs->count++] = PackPoint(xr, y);
    runs->points[runs->count++] = PackPoint(xl, y);
    box.left = std::min(box.left, xl);
    box.right = std::max(box.right, xr);
    // 8-connectivity: the window reaches one pixel past each end.
    const int32_t a = std::max(xl - 1, 0);
    const int32_t b = std::min(xr + 1, last_column);
    bool below = false, above = false;
    if (y + 1 < height) ok = PushRuns(image->Row(y + 1), words, y + 1, a, b, stack, &below);
    if (ok && y >= 1) ok = PushRuns(image->Row(y - 1), words, y - 1, a, b, stack, &above);
    if (below) box.bottom = std::max(box.bottom, y + 1);
    if (above) box.top = std::min(box.top, y - 1);
  }
  glyph->box = box;
  if (!ok) return false;
  glyph->point_count = runs->count - glyph->first_point;
  return true;
}

int32_t FindComponents(BitImage* image, const Box& rect, int32_t* points, int32_t capacity,
                       int32_t* count, GlyphPool* pool, uint8_t polarity, int32_t* thin_count,
                       int32_t* width1_count, int32_t* width2_count, int32_t max_components) {
  const int32_t width = image->width;
  const int32_t height = image->height;
  if (image->words == nullptr || width < 32 || width % 32 != 0 || height < 1) {
    return kComponentsDone;
  }
  const int32_t words = width / 32;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = image->Row(y);
    row[0] |= 1u;
    row[words - 1] |= 0x80000000u;
  }
  std::fill(image->Row(0), image->Row(0) + words, ~0u);
  std::fill(image->Row(height - 1), image->Row(height - 1) + words, ~0u);

  RunList runs{points, capacity, *count};
  SeedStack stack;
  int32_t status = kComponentsDone;
  bool capped = false;
  const int32_t y_end = std::min(rect.bottom, height);
  for (int32_t y = std::max(rect.top, 0); y < y_end && status == kComponentsDone && !capped;
       ++y) {
    const uint32_t* row = image->Row(y);
    int32_t x = 0;
    while (x < width) {
      x = NextClear(row, words, x, width - 1);
      if (x < 0) break;
      Glyph* g = pool->Take();
      if (g == nullptr) {
        status = kComponentsPoolFull;
        break;
      }
      *g = Glyph();
      g->polarity = polarity;
      if (!FloodFillComponent(image, {x, y}, &runs, g, &stack)) {
        status = kComponentsRunListFull;
        break;
      }
      const Box& b = g->box;
      const int32_t min_extent = std::min(b.bottom - b.top, b.right - b.left);
      const int32_t max_extent = std::max(b.bottom - b.top, b.right - b.left);
      if (min_extent <= 0) ++*thin_count;
      const bool inside = b.right < rect.right - 2 && b.left > rect.left + 1 &&
                          b.bottom < rect.bottom - 2 && b.top > rect.top + 1;
      if (max_extent <= 0 || !inside) {
        pool->GiveBackLast();
        ++x;
        continue;
      }
      if (pool->Size() >= static_cast<uint64_t>(std::max(max_components, 0))) {
        pool->GiveBackLast();
        capped = true;
        break;
      }
      if (min_extent == 1) ++*width1_count;
      if (min_extent == 2) ++*width2_count;
      g->links = GlyphLinks::New(image->arena);
      if (g->links == nullptr) {
        pool->GiveBackLast();
        status = kComponentsArenaExhausted;
        break;
      }
      ++x;
    }
  }
  *count = runs.count;
  return status;
}

}  // namespace kyro
