#include "ocr/scene/line_detector/flood_fill.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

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
bool PushRuns(const uint32_t* row, int32_t words, int32_t y, int32_t a, int32_t b, SeedStack* stack,
              bool* pushed) {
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

// The clear runs of an image, row by row, and for each run the first run of
// the row below and of the row above that touches it 8-connected (its end
// reaches the run's start less one). Runs of one row are in column order.
// A fill reads a run's four fields together, so they are kept together.
struct Run {
  int32_t xl, xr;
  int32_t below, above;
};

class RunTable {
 public:
  RunTable() = default;
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;
  ~RunTable() { free(block_); }

  // False when the heap cannot hold the table.
  bool Build(const BitImage& image);

  int32_t RowBegin(int32_t y) const { return row_start_[y]; }
  int32_t RowEnd(int32_t y) const { return row_start_[y + 1]; }

  int32_t* row_start_ = nullptr;  // height + 1 entries
  Run* runs_ = nullptr;
  uint8_t* visited_ = nullptr;

 private:
  void* block_ = nullptr;
};

// Bit x of the result is set where a clear run of `clear` starts (bit x - 1
// is set, across the word boundary through `carry`, the previous word's
// top bit of `clear`).
inline uint32_t RunStarts(uint32_t clear, uint32_t carry) {
  return clear & ~((clear << 1) | carry);
}
// ... and where one ends (bit x + 1 set); `next` is the next word's bit 0
// of `clear` (0 past the row's end).
inline uint32_t RunEnds(uint32_t clear, uint32_t next) {
  return clear & ~((clear >> 1) | (next << 31));
}

bool RunTable::Build(const BitImage& image) {
  const int32_t words = image.width / 32;
  const int32_t height = image.height;
  int64_t total = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = image.Row(y);
    uint32_t carry = 0;
    for (int32_t i = 0; i < words; ++i) {
      const uint32_t clear = ~row[i];
      // Runs are sparse: most words hold no start at all.
      for (uint32_t starts = RunStarts(clear, carry); starts != 0; starts &= starts - 1) ++total;
      carry = clear >> 31;
    }
  }
  // Each run is at least one clear pixel followed by a set one, so the count
  // is below the pixel count; the table's size must fit the heap's.
  if (total >= INT32_MAX) return false;
  const size_t runs = static_cast<size_t>(total);
  // height + 1 row starts, padded to a Run's alignment.
  const size_t starts = (static_cast<size_t>(height) + 1 + 3) & ~size_t{3};
  const size_t bytes = sizeof(int32_t) * starts + sizeof(Run) * runs + runs;
  block_ = malloc(bytes);
  if (block_ == nullptr) return false;
  row_start_ = static_cast<int32_t*>(block_);
  runs_ = reinterpret_cast<Run*>(row_start_ + starts);
  visited_ = reinterpret_cast<uint8_t*>(runs_ + runs);
  std::memset(visited_, 0, runs);

  int32_t n = 0;
  for (int32_t y = 0; y < height; ++y) {
    row_start_[y] = n;
    const uint32_t* row = image.Row(y);
    uint32_t carry = 0;
    for (int32_t i = 0; i < words; ++i) {
      const uint32_t clear = ~row[i];
      const uint32_t next = i + 1 < words ? ~row[i + 1] & 1u : 0u;
      uint32_t starts = RunStarts(clear, carry);
      uint32_t ends = RunEnds(clear, next);
      carry = clear >> 31;
      // A run that began in an earlier word ends here first.
      if (ends != 0 && (starts == 0 || __builtin_ctz(ends) < __builtin_ctz(starts))) {
        runs_[n - 1].xr = i * 32 + __builtin_ctz(ends);
        ends &= ends - 1;
      }
      for (; starts != 0; starts &= starts - 1, ++n) {
        runs_[n].xl = i * 32 + __builtin_ctz(starts);
        if (ends != 0) {
          runs_[n].xr = i * 32 + __builtin_ctz(ends);
          ends &= ends - 1;
        }
      }
    }
  }
  row_start_[height] = n;

  // First touching run of the neighbouring row: the first whose right end
  // is at or past xl - 1 (it touches when its left end is within xr + 1).
  for (int32_t y = 0; y < height; ++y) {
    const int32_t begin = row_start_[y], end = row_start_[y + 1];
    int32_t jb = y + 1 < height ? row_start_[y + 1] : 0;
    const int32_t jb_end = y + 1 < height ? row_start_[y + 2] : 0;
    int32_t ja = y >= 1 ? row_start_[y - 1] : 0;
    const int32_t ja_end = y >= 1 ? row_start_[y] : 0;
    for (int32_t r = begin; r < end; ++r) {
      const int32_t reach = runs_[r].xl - 1;
      while (jb < jb_end && runs_[jb].xr < reach) ++jb;
      while (ja < ja_end && runs_[ja].xr < reach) ++ja;
      runs_[r].below = jb;
      runs_[r].above = ja;
    }
  }
  return true;
}

// FloodFillComponent's walk over whole runs: the same seeds in the same
// order (a seed names the run that holds its pixel, and a run is clear in
// the image exactly while it is not visited), so the same runs, box and
// failure point. The image's runs are set as they are visited, as the fill
// sets them.
bool FillFromRun(BitImage* image, RunTable* table, int32_t seed_run, int32_t seed_y, RunList* runs,
                 Glyph* glyph, SeedStack* stack) {
  const int32_t height = image->height;
  const int32_t* row_start = table->row_start_;
  const Run* table_runs = table->runs_;
  uint8_t* visited = table->visited_;
  glyph->first_point = runs->count;
  Box box = Box::FromPoint({table_runs[seed_run].xl, seed_y});
  stack->Clear();
  bool ok = stack->Push(seed_run, seed_y);
  int32_t r, y;
  while (ok && stack->Pop(&r, &y)) {
    if (visited[r]) continue;
    visited[r] = 1;
    const Run run = table_runs[r];
    SetRange(image->Row(y), run.xl, run.xr);
    if (runs->count + 2 >= runs->capacity) {
      ok = false;
      break;
    }
    runs->points[runs->count++] = PackPoint(run.xr, y);
    runs->points[runs->count++] = PackPoint(run.xl, y);
    box.left = std::min(box.left, run.xl);
    box.right = std::max(box.right, run.xr);
    bool below = false, above = false;
    if (y + 1 < height) {
      for (int32_t j = run.below, end = row_start[y + 2]; j < end && table_runs[j].xl <= run.xr + 1;
           ++j) {
        if (visited[j]) continue;
        if (!stack->Push(j, y + 1)) {
          ok = false;
          break;
        }
        below = true;
      }
    }
    if (ok && y >= 1) {
      for (int32_t j = run.above, end = row_start[y]; j < end && table_runs[j].xl <= run.xr + 1;
           ++j) {
        if (visited[j]) continue;
        if (!stack->Push(j, y - 1)) {
          ok = false;
          break;
        }
        above = true;
      }
    }
    if (below) box.bottom = std::max(box.bottom, y + 1);
    if (above) box.top = std::min(box.top, y - 1);
  }
  glyph->box = box;
  if (!ok) return false;
  glyph->point_count = runs->count - glyph->first_point;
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

namespace {

// Sets the image's frame (first and last rows and columns); false when the
// image has no components at all.
bool SetFrame(BitImage* image) {
  const int32_t width = image->width;
  const int32_t height = image->height;
  if (image->words == nullptr || width < 32 || width % 32 != 0 || height < 1) return false;
  const int32_t words = width / 32;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = image->Row(y);
    row[0] |= 1u;
    row[words - 1] |= 0x80000000u;
  }
  std::fill(image->Row(0), image->Row(0) + words, ~0u);
  std::fill(image->Row(height - 1), image->Row(height - 1) + words, ~0u);
  return true;
}

// What the scan does with a filled component `g`, the pool's last glyph:
// counts it, gives it back when it is a single pixel or touches rect's
// margin (0: scan on), or when the pool is at max_components (sets
// *capped), or links it (0, or kComponentsArenaExhausted).
int32_t KeepOrGiveBack(Glyph* g, const Box& rect, BitImage* image, GlyphPool* pool,
                       int32_t* thin_count, int32_t* width1_count, int32_t* width2_count,
                       int32_t max_components, bool* capped) {
  const Box& b = g->box;
  const int32_t min_extent = std::min(b.bottom - b.top, b.right - b.left);
  const int32_t max_extent = std::max(b.bottom - b.top, b.right - b.left);
  if (min_extent <= 0) ++*thin_count;
  const bool inside = b.right < rect.right - 2 && b.left > rect.left + 1 &&
                      b.bottom < rect.bottom - 2 && b.top > rect.top + 1;
  if (max_extent <= 0 || !inside) {
    pool->GiveBackLast();
    return kComponentsDone;
  }
  if (pool->Size() >= static_cast<uint64_t>(std::max(max_components, 0))) {
    pool->GiveBackLast();
    *capped = true;
    return kComponentsDone;
  }
  if (min_extent == 1) ++*width1_count;
  if (min_extent == 2) ++*width2_count;
  g->links = GlyphLinks::New(image->arena);
  if (g->links == nullptr) {
    pool->GiveBackLast();
    return kComponentsArenaExhausted;
  }
  return kComponentsDone;
}

}  // namespace

int32_t FindComponents(BitImage* image, const Box& rect, int32_t* points, int32_t capacity,
                       int32_t* count, GlyphPool* pool, uint8_t polarity, int32_t* thin_count,
                       int32_t* width1_count, int32_t* width2_count, int32_t max_components) {
  if (!SetFrame(image)) return kComponentsDone;
  RunTable table;
  if (!table.Build(*image)) {
    return FindComponentsByFill(image, rect, points, capacity, count, pool, polarity, thin_count,
                                width1_count, width2_count, max_components);
  }
  RunList runs{points, capacity, *count};
  SeedStack stack;
  int32_t status = kComponentsDone;
  bool capped = false;
  const int32_t y_end = std::min(rect.bottom, image->height);
  for (int32_t y = std::max(rect.top, 0); y < y_end && status == kComponentsDone && !capped; ++y) {
    // A component's first pixel in scan order is the left end of its first
    // run: the scan meets runs in the fill's seed order.
    for (int32_t r = table.RowBegin(y), end = table.RowEnd(y); r < end; ++r) {
      if (table.visited_[r]) continue;
      Glyph* g = pool->Take();
      if (g == nullptr) {
        status = kComponentsPoolFull;
        break;
      }
      *g = Glyph();
      g->polarity = polarity;
      if (!FillFromRun(image, &table, r, y, &runs, g, &stack)) {
        status = kComponentsRunListFull;
        break;
      }
      status = KeepOrGiveBack(g, rect, image, pool, thin_count, width1_count, width2_count,
                              max_components, &capped);
      if (status != kComponentsDone || capped) break;
    }
  }
  *count = runs.count;
  return status;
}

int32_t FindComponentsByFill(BitImage* image, const Box& rect, int32_t* points, int32_t capacity,
                             int32_t* count, GlyphPool* pool, uint8_t polarity, int32_t* thin_count,
                             int32_t* width1_count, int32_t* width2_count, int32_t max_components) {
  if (!SetFrame(image)) return kComponentsDone;
  const int32_t width = image->width;
  const int32_t words = width / 32;
  RunList runs{points, capacity, *count};
  SeedStack stack;
  int32_t status = kComponentsDone;
  bool capped = false;
  const int32_t y_end = std::min(rect.bottom, image->height);
  for (int32_t y = std::max(rect.top, 0); y < y_end && status == kComponentsDone && !capped; ++y) {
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
      status = KeepOrGiveBack(g, rect, image, pool, thin_count, width1_count, width2_count,
                              max_components, &capped);
      if (status != kComponentsDone || capped) break;
      ++x;
    }
  }
  *count = runs.count;
  return status;
}

}  // namespace kyro
