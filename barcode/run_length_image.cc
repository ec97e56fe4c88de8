#include "barcode/run_length_image.h"

#include <cstring>

namespace barcode {

void RunList::Reset(int32_t line_length) {
  lengths.clear();
  starts.clear();
  if (line_length > 0) {
    lengths.reserve(line_length / 8);
    starts.reserve(line_length / 8);
  }
}

void RunList::Reversed(RunList* out) const {
  out->index = index;
  const size_t n = lengths.size();
  if (n == 0) {
    out->lengths.clear();
    out->starts.clear();
    return;
  }
  const int32_t end = starts.back() + lengths.back();
  // A list with an even count ends dark, so the mirror begins dark and needs
  // an empty light run in front; the original's empty leading light run
  // would end the mirror and is dropped.
  const size_t front = n % 2 == 0 ? 1 : 0;
  const size_t kept = lengths[0] == 0 ? n - 1 : n;
  out->lengths.resize(front + kept);
  out->starts.resize(front + kept);
  int32_t* length = out->lengths.data();
  int32_t* start = out->starts.data();
  if (front) *length++ = *start++ = 0;
  for (size_t k = n; k-- > n - kept;) {
    *length++ = lengths[k];
    *start++ = end - starts[k] - lengths[k];
  }
}

void RunLengthImage::Clear() {
  transposed = false;
  flipped = false;
  width = height = stride = 0;
  std::vector<uint8_t>().swap(bits);
  std::vector<RunList>().swap(row_runs);
  std::vector<RunList>().swap(column_runs);
}

void RunLengthImage::Init(int32_t w, int32_t h) {
  width = w;
  height = h;
  stride = (w + 7) >> 3;
  bits.assign(static_cast<size_t>(h) * stride, 0);
  // Lists already there are emptied rather than replaced: an image binarised
  // again keeps their storage, and a frame's second pass allocates nothing.
  const auto reset = [](std::vector<RunList>* lists, int32_t count) {
    lists->resize(count);
    for (RunList& r : *lists) {
      r.index = -1;
      r.lengths.clear();
      r.starts.clear();
    }
  };
  reset(&row_runs, h);
  reset(&column_runs, w);
}

namespace {

// Pixels [64 * word, 64 * word + 64) of a packed row, the first in bit 63;
// pixels past `width` read as light.
inline uint64_t Word(const uint8_t* row, int32_t stride, int32_t width, int32_t word) {
  const int32_t first = word * 8;
  uint64_t w = 0;
  if (first + 8 <= stride) {
    std::memcpy(&w, row + first, sizeof(w));
    w = __builtin_bswap64(w);
  } else {
    for (int32_t b = first; b < stride; ++b)
      w |= static_cast<uint64_t>(row[b]) << (56 - 8 * (b - first));
  }
  const int32_t valid = width - word * 64;
  if (valid < 64) w &= ~(~uint64_t{0} >> valid);
  return w;
}

// Ends the current run of `r` at `pos` and starts the next one there.
inline void Switch(RunList* r, int32_t pos) {
  r->lengths.push_back(pos - r->starts.back());
  r->starts.push_back(pos);
}

}  // namespace

// Both encoders work on colour changes rather than pixels: a change is a set
// bit in a word XOR-ed with its neighbour (the pixel before it along the
// row, or the row above for columns), and each set bit closes one run.
void RunLengthImage::ComputeRowRuns() {
  const int32_t words = (width + 63) / 64;
  // A row's runs go to small scratch arrays (unchecked stores) and into its
  // lists a block at a time, instead of two checked appends per run. A word
  // closes at most 64 runs, so the scratch is emptied whenever fewer than
  // 65 places are left.
  constexpr size_t kScratch = 1024;
  int32_t scratch_lengths[kScratch], scratch_starts[kScratch];
  for (int32_t y = 0; y < height; ++y) {
    RunList& r = row_runs[y];
    r.Reset(width);
    r.index = y;
    const uint8_t* row = bits.data() + static_cast<size_t>(y) * stride;
    int32_t* length = scratch_lengths;
    int32_t* start = scratch_starts;
    auto flush = [&] {
      r.lengths.insert(r.lengths.end(), scratch_lengths, length);
      r.starts.insert(r.starts.end(), scratch_starts, start);
      length = scratch_lengths;
      start = scratch_starts;
    };
    int32_t last = 0;
    *start++ = 0;
    uint64_t before = 0;  // the pixel left of the word, in bit 63; a line starts light
    for (int32_t k = 0; k < words; ++k) {
      if (start + 65 > scratch_starts + kScratch) flush();
      const uint64_t w = Word(row, stride, width, k);
      uint64_t changes = w ^ ((w >> 1) | before);
      // A dark last pixel would show a change just past the width.
      const int32_t valid = width - k * 64;
      if (valid < 64) changes &= ~(~uint64_t{0} >> valid);
      while (changes != 0) {
        const int lead = __builtin_clzll(changes);
        const int32_t pos = k * 64 + lead;
        *length++ = pos - last;
        *start++ = pos;
        last = pos;
        changes &= ~(uint64_t{1} << (63 - lead));
      }
      before = w << 63;
    }
    *length++ = width - last;
    flush();
  }
}

void RunLengthImage::ComputeColumnRuns(bool all_columns) {
  const int32_t step = all_columns ? 1 : 4;
  for (int32_t x = 0; x < width; x += step) {
    RunList& r = column_runs[x];
    r.Reset(height);
    r.index = x;
    r.starts.push_back(0);
  }
  // Columns 0, 4, 8, ... are bits 63, 59, 55, ... of every word.
  const uint64_t columns = all_columns ? ~uint64_t{0} : 0x8888888888888888ULL;
  // A strip of 64 columns at a time, top to bottom: the lists a row's
  // changes go to are then those of one strip, which stay in the cache,
  // rather than those of every column of the image in turn.
  const int32_t words = (width + 63) / 64;
  for (int32_t k = 0; k < words; ++k) {
    uint64_t above = 0;  // the row above; the first row follows a light one
    RunList* strip = column_runs.data() + static_cast<size_t>(k) * 64;
    for (int32_t y = 0; y < height; ++y) {
      const uint64_t w = Word(bits.data() + static_cast<size_t>(y) * stride, stride, width, k);
      uint64_t changes = (w ^ above) & columns;
      above = w;
      while (changes != 0) {
        const int lead = __builtin_clzll(changes);
        Switch(strip + lead, y);
        changes &= ~(uint64_t{1} << (63 - lead));
      }
    }
  }
  for (int32_t x = 0; x < width; x += step) {
    RunList& r = column_runs[x];
    r.lengths.push_back(height - r.starts.back());
  }
}

const RunList& RunLengthImage::LineRuns(int32_t line) const {
  const std::vector<RunList>& lines = transposed ? column_runs : row_runs;
  return flipped ? lines[lines.size() - 1 - line] : lines[line];
}

}  // namespace barcode
