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

// A component's runs, counted and bounded while labelling; indexed by the
// component's first run in scan order (its label).
struct Extent {
  int32_t runs;
  int32_t left, top, right, bottom;
  int32_t first;  // its first entry in the point list; -1 while not written
};

// The clear runs of an image in scan order, labelled by 8-connected
// component: union-find over the runs of each pair of rows, where the root
// of a component is always its first run in scan order, so labels sort
// components as the scan meets them.
// The label arrays of the last call on this thread, kept for the next
// while they are no larger than a frame's worth, so that each frame does
// not allocate, grow and fault in fresh pages for them.
struct KeptLabelArrays {
  ~KeptLabelArrays() { Release(); }
  void Release() {
    free(row_start);
    free(xl);
    free(xr);
    free(label);
    free(block);
    Forget();
  }
  // Lets go of the arrays without freeing them (their new owner will).
  void Forget() {
    row_start = xl = xr = label = nullptr;
    block = nullptr;
    rows = capacity = 0;
    block_bytes = 0;
  }

  int32_t* row_start = nullptr;
  int64_t rows = 0;  // row_start has room for rows + 1 entries
  int32_t* xl = nullptr;
  int32_t* xr = nullptr;
  int32_t* label = nullptr;
  int64_t capacity = 0;  // runs xl, xr and label have room for
  void* block = nullptr;
  size_t block_bytes = 0;
};

// About 11 MB in all: a 1080p page has well under 2^18 runs.
constexpr int64_t kKeptRuns = int64_t{1} << 18;
constexpr int64_t kKeptRows = 1 << 16;

thread_local KeptLabelArrays kept_label_arrays;

class RunLabels {
 public:
  // Takes the thread's kept arrays, if any.
  RunLabels() {
    KeptLabelArrays& k = kept_label_arrays;
    row_start_ = k.row_start;
    rows_ = k.rows;
    xl_ = k.xl;
    xr_ = k.xr;
    label_ = k.label;
    capacity_ = k.capacity;
    block_ = k.block;
    block_bytes_ = k.block_bytes;
    k.Forget();
  }
  RunLabels(const RunLabels&) = delete;
  RunLabels& operator=(const RunLabels&) = delete;
  // Keeps the arrays for the thread's next call when they are small enough.
  ~RunLabels() {
    if (capacity_ <= kKeptRuns && rows_ <= kKeptRows) {
      KeptLabelArrays& k = kept_label_arrays;
      k.Release();
      k.row_start = row_start_;
      k.rows = rows_;
      k.xl = xl_;
      k.xr = xr_;
      k.label = label_;
      k.capacity = capacity_;
      k.block = block_;
      k.block_bytes = block_bytes_;
      return;
    }
    free(row_start_);
    free(xl_);
    free(xr_);
    free(label_);
    free(block_);
  }

  // False when the heap cannot hold the runs.
  bool Build(const BitImage& image);

  int32_t RowBegin(int32_t y) const { return row_start_[y]; }
  int32_t RowEnd(int32_t y) const { return row_start_[y + 1]; }
  int32_t components() const { return components_; }
  // The i-th component's label, in scan order.
  int32_t root(int32_t i) const { return roots_[i]; }

  int32_t* row_start_ = nullptr;  // height + 1 entries
  int32_t* xl_ = nullptr;
  int32_t* xr_ = nullptr;
  int32_t* label_ = nullptr;  // union-find parent; after Build, the root
  Extent* extent_ = nullptr;  // valid at roots
  int32_t* roots_ = nullptr;  // components() entries

 private:
  int32_t Find(int32_t r) {
    // Most runs of the row above point straight at their root.
    const int32_t parent = label_[r];
    if (label_[parent] == parent) return parent;
    while (label_[r] != r) {
      label_[r] = label_[label_[r]];
      r = label_[r];
    }
    return r;
  }
  // Joins each run of row [b, b_end) to the runs of the row above,
  // [a, a_end), that it touches.
  void JoinRows(int32_t a, int32_t a_end, int32_t b, int32_t b_end);
  // Points every run at its root and gives the roots their extents.
  void Settle(int32_t height);

  // Room for `need` runs in xl_, xr_ and label_; false when the heap has
  // none or the count would not fit.
  bool Reserve(int64_t need);

  int32_t components_ = 0;
  int64_t rows_ = 0;       // row_start_ has room for rows_ + 1 entries
  int64_t capacity_ = 0;   // runs xl_, xr_ and label_ have room for
  void* block_ = nullptr;  // extent_ and roots_
  size_t block_bytes_ = 0;
};

// Appends the clear runs of `row` from index n; returns the new count.
// The row's frame bits (its first and last columns, which FindComponents
// sets) keep every run inside it, so the columns where the clear bits
// change pair up: a run's first column, then the one after its last. They
// are found 64 columns at a time and written to `edges`, which has room
// for the row's width + 8 entries; the few writes past the last change are
// overwritten or never read.
int32_t RowRuns(const uint32_t* row, int32_t words, int32_t n, int32_t* xl, int32_t* xr,
                int32_t* label, int32_t* edges) {
  int32_t k = 0;
  uint64_t carry = 0;  // the clear bit left of the chunk
  // The changes of one chunk of columns from `base`, eight at a time, so
  // that a chunk costs one well-predicted branch rather than one a change;
  // once they are used up, the top bit stands in and is not counted.
  auto take = [&](uint64_t changes, int32_t base) {
    while (changes != 0) {
      for (int u = 0; u < 8; ++u) {
        edges[k] = base + __builtin_ctzll(changes | (uint64_t{1} << 63));
        k += changes != 0;
        changes &= changes - 1;
      }
    }
  };
  int32_t i = 0;
  for (; i + 2 <= words; i += 2) {
    const uint64_t clear = ~(uint64_t{row[i]} | uint64_t{row[i + 1]} << 32);
    take(clear ^ (clear << 1 | carry), i * 32);
    carry = clear >> 63;
  }
  if (i < words) {
    const uint64_t clear = ~uint64_t{row[i]} & 0xFFFFFFFFu;
    take((clear ^ (clear << 1 | carry)) & 0xFFFFFFFFu, i * 32);
  }
  for (int32_t r = 0; 2 * r + 1 < k; ++r) {
    xl[n + r] = edges[2 * r];
    xr[n + r] = edges[2 * r + 1] - 1;
    label[n + r] = n + r;
  }
  return n + k / 2;
}

void RunLabels::JoinRows(int32_t a, int32_t a_end, int32_t b, int32_t b_end) {
  for (; b < b_end; ++b) {
    const int32_t reach_left = xl_[b] - 1, reach_right = xr_[b] + 1;
    while (a < a_end && xr_[a] < reach_left) ++a;
    // The runs from a on that start within reach touch b. The first gives
    // b, still its own root, that run's root (always the smaller index).
    int32_t j = a;
    if (j >= a_end || xl_[j] > reach_right) continue;
    // b's root stays in hand: joining each further run links the larger of
    // the two roots under the smaller, so a root is still its component's
    // first run.
    int32_t root = Find(j);
    for (++j; j < a_end && xl_[j] <= reach_right; ++j) {
      const int32_t other = Find(j);
      if (other < root) {
        label_[root] = other;
        root = other;
      } else if (other > root) {
        label_[other] = root;
      }
    }
    label_[b] = root;
  }
}

void RunLabels::Settle(int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t r = row_start_[y], end = row_start_[y + 1]; r < end; ++r) {
      const int32_t root = label_[label_[r]];
      label_[r] = root;
      Extent& e = extent_[root];
      if (root == r) {
        e = {1, xl_[r], y, xr_[r], y, -1};
        roots_[components_++] = r;
      } else {
        ++e.runs;
        e.left = std::min(e.left, xl_[r]);
        e.right = std::max(e.right, xr_[r]);
        e.bottom = y;
      }
    }
  }
}

bool RunLabels::Reserve(int64_t need) {
  if (need <= capacity_) return true;
  // Twice the runs must count as point entries in 32 bits.
  if (need >= INT32_MAX / 2) return false;
  const int64_t grown = std::min<int64_t>(std::max(need, 2 * capacity_), INT32_MAX / 2);
  for (int32_t** array : {&xl_, &xr_, &label_}) {
    void* p = realloc(*array, sizeof(int32_t) * static_cast<size_t>(grown));
    if (p == nullptr) return false;
    *array = static_cast<int32_t*>(p);
  }
  capacity_ = grown;
  return true;
}

bool RunLabels::Build(const BitImage& image) {
  const int32_t words = image.width / 32;
  const int32_t height = image.height;
  if (rows_ < height) {
    free(row_start_);
    rows_ = 0;
    row_start_ = static_cast<int32_t*>(malloc(sizeof(int32_t) * (static_cast<size_t>(height) + 1)));
    if (row_start_ == nullptr) return false;
    rows_ = height;
  }
  // A page has about a run per word; a row has at most 16 per word.
  if (!Reserve(int64_t{words} * height)) return false;
  // A row's changes: on the stack for rows up to 4096 pixels (every frame
  // of the engine, and the many small images of block characters).
  int32_t stack_edges[4096 + 8];
  const size_t edge_room = static_cast<size_t>(words) * 32 + 8;
  int32_t* edges = edge_room <= sizeof(stack_edges) / sizeof(int32_t)
                       ? stack_edges
                       : static_cast<int32_t*>(malloc(sizeof(int32_t) * edge_room));
  if (edges == nullptr) return false;
  auto release_edges = [&]() {
    if (edges != stack_edges) free(edges);
  };
  int32_t n = 0;
  for (int32_t y = 0; y < height; ++y) {
    if (!Reserve(int64_t{n} + int64_t{words} * 16)) {
      release_edges();
      return false;
    }
    row_start_[y] = n;
    n = RowRuns(image.Row(y), words, n, xl_, xr_, label_, edges);
    // Join the runs that touch the row above, 8-connected: their column
    // ranges overlap once widened by one.
    if (y >= 1) JoinRows(row_start_[y - 1], row_start_[y], row_start_[y], n);
  }
  release_edges();
  row_start_[height] = n;
  const size_t runs = static_cast<size_t>(n);
  const size_t bytes = std::max<size_t>((sizeof(Extent) + sizeof(int32_t)) * runs, 1);
  if (block_bytes_ < bytes) {
    free(block_);
    block_bytes_ = 0;
    block_ = malloc(bytes);
    if (block_ == nullptr) return false;
    block_bytes_ = bytes;
  }
  extent_ = static_cast<Extent*>(block_);
  roots_ = reinterpret_cast<int32_t*>(extent_ + runs);
  // Roots precede their runs, so one pass in order settles every label, and
  // a component's rows arrive in order.
  Settle(height);
  return true;
}

// Writes the runs of every component given a first entry, in scan order,
// and sets their pixels, as the fill would have; kEveryRun when every
// component has one.
template <bool kEveryRun>
void WriteRuns(BitImage* image, const RunLabels& labels, int32_t* points) {
  const int32_t* const label = labels.label_;
  const int32_t* const xl = labels.xl_;
  const int32_t* const xr = labels.xr_;
  Extent* const extent = labels.extent_;
  for (int32_t y = 0; y < image->height; ++y) {
    uint32_t* row = image->Row(y);
    for (int32_t r = labels.RowBegin(y), end = labels.RowEnd(y); r < end; ++r) {
      // The cursor in a local: the point stores cannot then make the
      // compiler read it back.
      Extent& e = extent[label[r]];
      const int32_t first = e.first;
      if (first < 0) continue;
      points[first] = PackPoint(xr[r], y);
      points[first + 1] = PackPoint(xl[r], y);
      e.first = first + 2;
      if (!kEveryRun) SetRange(row, xl[r], xr[r]);
    }
  }
  // Every pixel was ground or in a component.
  if (kEveryRun) {
    std::fill(image->words, image->words + static_cast<size_t>(image->width / 32) * image->height,
              ~0u);
  }
}

}  // namespace

SeedStack::SeedStack() {
  seeds_ = static_cast<int32_t*>(malloc(sizeof(int32_t) * 2 * kInitialSeeds));
  if (seeds_ != nullptr) capacity_ = kInitialSeeds;
}

SeedStack::~SeedStack() { free(seeds_); }

bool SeedStack::Grow() {
  int64_t grown = std::max<int64_t>(capacity_ * 2, kInitialSeeds);
  void* p = realloc(seeds_, sizeof(int32_t) * 2 * static_cast<size_t>(grown));
  if (p == nullptr) return false;
  seeds_ = static_cast<int32_t*>(p);
  capacity_ = grown;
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
  // A component's label is its first run in scan order, the fill's seed, as
  // long as the scan starts above every component (row 0 is frame).
  RunLabels labels;
  if (rect.top > 1 || !labels.Build(*image)) {
    return FindComponentsByFill(image, rect, points, capacity, count, pool, polarity, thin_count,
                                width1_count, width2_count, max_components);
  }
  int32_t status = kComponentsDone;
  bool capped = false;
  int32_t next = *count;
  int32_t written = 0;          // components given their entries
  Glyph* unfinished = nullptr;  // the component the run list has no room for
  Point2i unfinished_seed;
  const int32_t y_end = std::min(rect.bottom, image->height);
  // Components in scan order; rect.top <= 1 leaves none above the scan.
  for (int32_t i = 0; i < labels.components(); ++i) {
    const int32_t r = labels.root(i);
    Extent& e = labels.extent_[r];
    const int32_t y = e.top;
    if (y >= y_end) break;
    Glyph* g = pool->Take();
    if (g == nullptr) {
      status = kComponentsPoolFull;
      break;
    }
    *g = Glyph();
    g->polarity = polarity;
    // The fill stops at the first run that would leave fewer than 2
    // entries of room.
    if (next + 2 * int64_t{e.runs} >= capacity) {
      unfinished = g;
      unfinished_seed = {labels.xl_[r], y};
      status = kComponentsRunListFull;
      break;
    }
    g->box = {e.left, y, e.right, e.bottom};
    g->first_point = next;
    g->point_count = 2 * e.runs;
    e.first = next;
    next += 2 * e.runs;
    ++written;
    status = KeepOrGiveBack(g, rect, image, pool, thin_count, width1_count, width2_count,
                            max_components, &capped);
    if (status != kComponentsDone || capped) break;
  }
  if (written == labels.components()) {
    WriteRuns<true>(image, labels, points);
  } else {
    WriteRuns<false>(image, labels, points);
  }
  if (unfinished != nullptr) {
    // The fill's partial box, runs and pixels of the component it stops in.
    RunList runs{points, capacity, next};
    SeedStack stack;
    FloodFillComponent(image, unfinished_seed, &runs, unfinished, &stack);
    next = runs.count;
  }
  *count = next;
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
